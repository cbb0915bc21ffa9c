#include "track/trackmetadata.h"

#include <gtest/gtest.h>

#include <QFile>

#include "sources/metadatasource.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"
#include "track/trackrecord.h"

using kwelo::Bpm;
using kwelo::Duration;
using kwelo::TrackInfo;
using kwelo::TrackMetadata;
using kwelo::TrackRecord;
using kwelo::audio::StreamInfo;

namespace {

StreamInfo streamInfo(unsigned sampleRate, Duration duration, unsigned channels = 2) {
    return StreamInfo(kwelo::audio::SignalInfo(kwelo::audio::ChannelCount(channels),
                              kwelo::audio::SampleRate(sampleRate)),
            kwelo::audio::Bitrate(320), duration);
}

TEST(TrackInfoTest, ArtistAndTitleFromFileName) {
    struct Case {
        const char* fileName;
        bool split;
        const char* artist;
        const char* title;
        bool result;
    };
    const Case cases[] = {
            {"Artist - Title.mp3", true, "Artist", "Title", true},
            {"Artist - Title.mp3", false, "", "Artist - Title", true},
            {"A - B - C.flac", true, "", "A - B - C", true},
            {"Artist_-_Title.mp3", true, "Artist", "Title", true},
            {" - Title.mp3", true, "", "- Title", true},
            {"a.b.c.mp3", false, "", "a.b.c", true},
            {".mp3", true, "", "", false},
    };
    for (const auto& c : cases) {
        TrackInfo info;
        EXPECT_EQ(c.result, info.parseArtistTitleFromFileName(c.fileName, c.split)) << c.fileName;
        EXPECT_EQ(QString(c.artist), info.getArtist()) << c.fileName;
        EXPECT_EQ(QString(c.title), info.getTitle()) << c.fileName;
    }
}

TEST(TrackInfoTest, CompareBpmByTheGivenComparison) {
    TrackInfo lhs;
    TrackInfo rhs;
    lhs.setBpm(Bpm(127.6));
    rhs.setBpm(Bpm(128.4));
    EXPECT_TRUE(lhs.compareEq(rhs, Bpm::Comparison::Integer));
    EXPECT_FALSE(lhs.compareEq(rhs, Bpm::Comparison::Exact));
    // A null and an empty text are equal.
    lhs.setComment(QString());
    rhs.setComment(QString(""));
    EXPECT_TRUE(lhs.compareEq(rhs, Bpm::Comparison::Integer));
    rhs.setComment("c");
    EXPECT_FALSE(lhs.compareEq(rhs, Bpm::Comparison::Integer));
}

TEST(TrackMetadataTest, FileTagsIgnoreTheStreamInfo) {
    TrackMetadata lhs;
    TrackMetadata rhs;
    rhs.setStreamInfo(streamInfo(44100, Duration::fromSeconds(10)));
    EXPECT_FALSE(lhs.anyFileTagsModified(rhs));
    EXPECT_NE(lhs, rhs);
    rhs.refAlbumInfo().setTitle("Album");
    EXPECT_TRUE(lhs.anyFileTagsModified(rhs));
}

TEST(TrackMetadataTest, NormalizeBeforeExport) {
    TrackMetadata metadata;
    metadata.refTrackInfo().setBpm(Bpm(123.456789));
    metadata.refTrackInfo().setReplayGain(kwelo::ReplayGain(0.5, 0.123456789f));
    metadata.normalizeBeforeExport();
    EXPECT_EQ(123.457, metadata.getTrackInfo().getBpm().value());
    const auto replayGain = metadata.getTrackInfo().getReplayGain();
    EXPECT_EQ(kwelo::ReplayGain::normalizeRatio(0.5), replayGain.getRatio());
    EXPECT_EQ(kwelo::ReplayGain::peakFromString("0.123457"), replayGain.getPeak());

    // Undefined values stay undefined.
    TrackMetadata empty;
    empty.normalizeBeforeExport();
    EXPECT_FALSE(empty.getTrackInfo().getBpm().isValid());
    EXPECT_EQ(kwelo::ReplayGain(), empty.getTrackInfo().getReplayGain());
}

TEST(TrackMetadataTest, CalendarYear) {
    struct Case {
        const char* text;
        int year;
        bool ok;
    };
    const Case cases[] = {
            {"2001-05-12", 2001, true},
            {"2001-05-12T10:00:00", 2001, true},
            {"1999", 1999, true},
            {" 1999 - remaster", 1999, true},
            {"0", 0, false},
            {"abc", 0, false},
            {"", 0, false},
            {"-5", 0, false},
    };
    for (const auto& c : cases) {
        bool ok = !c.ok;
        EXPECT_EQ(c.year, TrackMetadata::parseCalendarYear(c.text, &ok)) << c.text;
        EXPECT_EQ(c.ok, ok) << c.text;
    }
    bool ok = true;
    EXPECT_EQ(QString(), TrackMetadata::formatCalendarYear("abc", &ok));
    EXPECT_FALSE(ok);
    EXPECT_EQ(QString("2001"), TrackMetadata::formatCalendarYear("2001-05-12"));
    EXPECT_FALSE(TrackMetadata::parseDateTime("1999").isValid());
}

TEST(TrackMetadataTest, Texts) {
    TrackMetadata metadata;
    EXPECT_EQ(QString(), metadata.getBitrateText());
    metadata.setStreamInfo(streamInfo(44100, Duration::fromMillis(2500)));
    EXPECT_EQ(QString("320"), metadata.getBitrateText());
    EXPECT_EQ(kwelo::DurationBase::formatTime(3, Duration::Precision::Seconds),
            metadata.getDurationText(Duration::Precision::Seconds));
    EXPECT_EQ(kwelo::DurationBase::formatTime(2.5, Duration::Precision::Milliseconds),
            metadata.getDurationText(Duration::Precision::Milliseconds));
}

TEST(TrackMetadataTest, StreamInfoFromSource) {
    TrackMetadata metadata;
    metadata.setStreamInfo(streamInfo(44100, Duration::fromSeconds(10)));
    EXPECT_FALSE(metadata.updateStreamInfoFromSource(metadata.getStreamInfo()));
    const StreamInfo changed = streamInfo(44100, Duration::fromSeconds(11));
    EXPECT_TRUE(metadata.updateStreamInfoFromSource(changed));
    EXPECT_EQ(changed, metadata.getStreamInfo());
}

// ---- record ----

TEST(TrackRecordTest, NewRecord) {
    const TrackRecord record(TrackId(5));
    EXPECT_FALSE(record.getSourceSynchronizedAt().isValid());
    EXPECT_FALSE(record.hasStreamInfoFromSource());
    EXPECT_EQ(kwelo::audio::FramePos(0), record.getMainCuePosition());
    EXPECT_EQ(-1.0f, record.getMetadata().getTrackInfo().getReplayGain().getPeak());
    EXPECT_EQ(TrackRecord(TrackId(5)), record);
    EXPECT_NE(TrackRecord(TrackId(6)), record);
}

TEST(TrackRecordTest, SourceSynchronizedAt) {
    kwelo::test::LogCapture capture;
    TrackRecord record;
    EXPECT_FALSE(record.updateSourceSynchronizedAt(QDateTime()));
    EXPECT_FALSE(record.isHeaderParsed());
    EXPECT_EQ(1, capture.debugAsserts().size());

    const QDateTime t = QDateTime::currentDateTimeUtc();
    EXPECT_TRUE(record.updateSourceSynchronizedAt(t));
    EXPECT_TRUE(record.isHeaderParsed());
    EXPECT_FALSE(record.updateSourceSynchronizedAt(t));
    EXPECT_TRUE(record.updateSourceSynchronizedAt(t.addSecs(-10)));
    EXPECT_TRUE(capture.contains(QtWarningMsg, "Backdating source synchronization time from"));
}

TEST(TrackRecordTest, SourceSyncStatus) {
    kwelo::test::LogCapture capture;
    kwelo::test::TempDir dir;
    const QString path = dir.writeFile("a.mp3", "x");
    const kwelo::FileInfo fileInfo(path);
    const kwelo::FileInfo missing(dir.filePath("missing.mp3"));

    TrackRecord record;
    EXPECT_EQ(TrackRecord::SourceSyncStatus::Void, record.checkSourceSyncStatus(missing));
    record.setHeaderParsed(true);
    EXPECT_EQ(TrackRecord::SourceSyncStatus::Undated, record.checkSourceSyncStatus(fileInfo));

    const QDateTime fileTime = kwelo::MetadataSource::getFileSynchronizedAt(QFile(path));
    record.updateSourceSynchronizedAt(fileTime);
    EXPECT_EQ(TrackRecord::SourceSyncStatus::Synchronized, record.checkSourceSyncStatus(fileInfo));
    record.updateSourceSynchronizedAt(fileTime.addSecs(-60));
    EXPECT_EQ(TrackRecord::SourceSyncStatus::Outdated, record.checkSourceSyncStatus(fileInfo));
    EXPECT_EQ(TrackRecord::SourceSyncStatus::Undefined, record.checkSourceSyncStatus(missing));
    EXPECT_TRUE(capture.contains(
            QtWarningMsg, "Failed to obtain synchronization time stamp for not existing file"));
}

TEST(TrackRecordTest, ReplaceMetadataFromSource) {
    TrackRecord record;
    TrackMetadata metadata;
    metadata.refTrackInfo().setTitle("T");
    const QDateTime t = QDateTime::currentDateTimeUtc();
    EXPECT_TRUE(record.replaceMetadataFromSource(TrackMetadata(metadata), t));
    EXPECT_FALSE(record.replaceMetadataFromSource(TrackMetadata(metadata), t));
    // Only the time changed.
    EXPECT_TRUE(record.replaceMetadataFromSource(TrackMetadata(metadata), t.addSecs(1)));

    // The opened stream wins over the tags.
    record.updateStreamInfoFromSource(streamInfo(44100, Duration::fromSeconds(100)));
    metadata.setStreamInfo(streamInfo(48000, Duration::fromSeconds(100)));
    record.replaceMetadataFromSource(TrackMetadata(metadata), t.addSecs(2));
    EXPECT_EQ(44100u, record.getMetadata().getStreamInfo().getSignalInfo().getSampleRate().value());
}

TEST(TrackRecordTest, MergeExtraMetadata) {
    TrackMetadata imported;
    imported.refTrackInfo().setTrackTotal("12");
    imported.refTrackInfo().setTrackNumber("7");

    TrackRecord withNumber;
    withNumber.refMetadata().refTrackInfo().setTrackTotal(TrackRecord::kTrackTotalPlaceholder);
    withNumber.refMetadata().refTrackInfo().setTrackNumber("3");
    EXPECT_FALSE(withNumber.mergeExtraMetadataFromSource(imported));
    EXPECT_EQ(QString("12"), withNumber.getMetadata().getTrackInfo().getTrackTotal());
    EXPECT_EQ(QString("3"), withNumber.getMetadata().getTrackInfo().getTrackNumber());

    TrackRecord withoutNumber;
    withoutNumber.refMetadata().refTrackInfo().setTrackTotal(TrackRecord::kTrackTotalPlaceholder);
    EXPECT_TRUE(withoutNumber.mergeExtraMetadataFromSource(imported));
    EXPECT_EQ(QString("7"), withoutNumber.getMetadata().getTrackInfo().getTrackNumber());

    TrackRecord stored;
    EXPECT_FALSE(stored.mergeExtraMetadataFromSource(imported));
    EXPECT_EQ(QString(), stored.getMetadata().getTrackInfo().getTrackTotal());
}

TEST(TrackRecordTest, InvalidStreamPropertiesKeepTheHeldOnes) {
    kwelo::test::LogCapture capture;
    TrackRecord record;
    record.refMetadata().setStreamInfo(streamInfo(44100, Duration::fromSeconds(100)));
    EXPECT_FALSE(
            record.updateStreamInfoFromSource(streamInfo(44100, Duration::fromSeconds(100), 0)));
    EXPECT_EQ(2, record.getStreamInfoFromSource()->getSignalInfo().getChannelCount().value());
    ASSERT_EQ(1, capture.debugAsserts().size());

    EXPECT_TRUE(record.updateStreamInfoFromSource(streamInfo(44100, Duration::fromSeconds(101))));
    EXPECT_TRUE(capture.contains(QtWarningMsg, "Varying stream properties:"));
    EXPECT_EQ(Duration::fromSeconds(101), record.getMetadata().getStreamInfo().getDuration());
}

TEST(TrackRecordTest, GlobalKeyFromText) {
    TrackRecord record;
    using Result = TrackRecord::UpdateResult;
    EXPECT_EQ(Result::Rejected,
            record.updateGlobalKeyNormalizeText("nothing", kwelo::track::io::key::USER));
    EXPECT_EQ(Result::Updated,
            record.updateGlobalKeyNormalizeText("A minor", kwelo::track::io::key::USER));
    const QString normalized = record.getMetadata().getTrackInfo().getKeyText();
    EXPECT_NE(QString("A minor"), normalized);
    EXPECT_EQ(Result::Unchanged,
            record.updateGlobalKeyNormalizeText("8A", kwelo::track::io::key::USER));
    EXPECT_EQ(normalized, record.getMetadata().getTrackInfo().getKeyText());

    EXPECT_EQ(Result::Updated,
            record.updateGlobalKeyNormalizeText("C major", kwelo::track::io::key::FILE_METADATA));
    EXPECT_EQ(QString("C major"), record.getMetadata().getTrackInfo().getKeyText());

    EXPECT_EQ(
            Result::Updated, record.updateGlobalKeyNormalizeText("", kwelo::track::io::key::USER));
    EXPECT_EQ(QString(), record.getMetadata().getTrackInfo().getKeyText());
}

}  // namespace

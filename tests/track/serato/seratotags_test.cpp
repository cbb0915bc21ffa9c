#include "track/serato/seratotags.h"

#include <gtest/gtest.h>

#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "track/serato/seratocueinfoimporter.h"

namespace {

using kwelo::CueInfo;
using kwelo::CueType;
using kwelo::RgbColor;
using kwelo::SeratoTags;

CueInfo hotcue(int index,
        double millis,
        const QString& label = QString(),
        RgbColor::optional_t color = RgbColor(0xC02626)) {
    return CueInfo(CueType::HotCue, millis, std::nullopt, index, label, color);
}

TEST(SeratoTagsTest, StatusesAndEquality) {
    SeratoTags tags;
    EXPECT_TRUE(tags.isEmpty());
    EXPECT_FALSE(tags.hasFailedParse());
    EXPECT_FALSE(tags.importBeats());
    EXPECT_FALSE(tags.createCueInfoImporter());
    EXPECT_FALSE(tags.getTrackColor());
    // A tag whose payload did not parse protects the file's data.
    tags.setMarkers2ParserStatus(SeratoTags::ParserStatus::Failed);
    EXPECT_TRUE(tags.hasFailedParse());
    // Statuses are not compared.
    EXPECT_EQ(SeratoTags(), tags);
    // Even an unlocked BPM lock is data.
    tags.setBpmLocked(false);
    EXPECT_FALSE(tags.isEmpty());
    EXPECT_NE(SeratoTags(), tags);
}

TEST(SeratoTagsTest, MarkersDecideTheFirstFiveHotcues) {
    SeratoTags tags;
    tags.refMarkers2()->setCues(
            {hotcue(0, 100, "zero"), hotcue(1, 200, "one"), hotcue(6, 600, "six")});
    // Markers2 alone comes through unchanged.
    EXPECT_EQ(3, tags.getCueInfos().size());

    tags.refMarkers()->setCues(
            {CueInfo(CueType::HotCue, 250, std::nullopt, 1, QString(), RgbColor(0x173BA2))});
    const QList<CueInfo> cues = tags.getCueInfos();
    ASSERT_EQ(2, cues.size());
    EXPECT_EQ(CueInfo(CueType::HotCue, 250, std::nullopt, 1, "one", RgbColor(0x173BA2)), cues[0]);
    EXPECT_EQ(hotcue(6, 600, "six"), cues[1]);
    EXPECT_TRUE(tags.createCueInfoImporter());
}

TEST(SeratoTagsTest, LoopsAreNumberedAfterHotcues) {
    SeratoTags tags;
    const CueInfo loop(CueType::Loop, 1000, 2000, 3, "loop", RgbColor(0xC02626));
    tags.refMarkers2()->setCues({loop});
    const QList<CueInfo> cues = tags.getCueInfos();
    ASSERT_EQ(1, cues.size());
    EXPECT_EQ(11, cues[0].getHotCueIndex());

    SeratoTags written;
    written.setCueInfos(cues, 0);
    const QList<CueInfo> loops = written.getMarkers2().getCues();
    ASSERT_EQ(1, loops.size());
    EXPECT_EQ(loop, loops[0]);
}

TEST(SeratoTagsTest, InvalidCuesAreDropped) {
    const struct {
        CueInfo cue;
        bool imported;
    } cases[] = {
            {hotcue(0, 0, QString(), RgbColor(0x000000)), false},
            {hotcue(0, 0, QString(), RgbColor(0xC02626)), true},
            {hotcue(0, 1, QString(), RgbColor(0x000000)), true},
            {CueInfo(CueType::Loop, 100, 0, 0, QString(), RgbColor(0xC02626)), false},
    };
    for (const auto& c : cases) {
        kwelo::test::LogCapture capture;
        EXPECT_EQ(c.imported, SeratoTags::isCueInfoValid(c.cue));
        EXPECT_EQ(!c.imported, capture.contains(QtWarningMsg, "Discard"));
    }
}

TEST(SeratoTagsTest, SetCueInfosWithOffset) {
    SeratoTags tags;
    kwelo::test::LogCapture capture;
    tags.setCueInfos({hotcue(0, 1000),
                             CueInfo(CueType::MainCue, 5, std::nullopt, 0, QString(), std::nullopt),
                             hotcue(9, 3000)},
            -26);
    EXPECT_TRUE(capture.contains(QtWarningMsg, "Skipping incompatible cue type"));
    EXPECT_TRUE(capture.debugAsserts().isEmpty());
    const QList<CueInfo> cues = tags.getMarkers2().getCues();
    ASSERT_EQ(1, cues.size());
    EXPECT_EQ(1026, cues[0].getStartPositionMillis());
    ASSERT_EQ(14, tags.getMarkers().getEntries().size());
    EXPECT_EQ(1026u, tags.getMarkers().getEntries()[0]->getStartPosition());
}

TEST(SeratoTagsTest, TrackColor) {
    SeratoTags tags;
    tags.refMarkers2()->setTrackColor(kwelo::SeratoStoredTrackColor(0xFF0000));
    ASSERT_TRUE(tags.getTrackColor());
    EXPECT_EQ(RgbColor::optional(0x98999A), *tags.getTrackColor());
    // The older tag goes first, even when it holds "no colour".
    tags.refMarkers()->setTrackColor(kwelo::SeratoStoredTrackColor(0xFFFFFF));
    ASSERT_TRUE(tags.getTrackColor());
    EXPECT_FALSE(*tags.getTrackColor());

    tags.setTrackColor(RgbColor(0x98999A));
    EXPECT_EQ(0xFF0000u, tags.getMarkers().getTrackColor()->value());
    EXPECT_EQ(0xFF0000u, tags.getMarkers2().getTrackColor()->value());
}

TEST(SeratoTagsTest, BeatsImporterFromGrid) {
    SeratoTags tags;
    ASSERT_TRUE(kwelo::SeratoBeatGrid::parse(tags.refBeatGrid(),
            QByteArray::fromHex("0100 00000001 00000000 42F00000 00"),
            kwelo::taglib::FileType::MPEG));
    const auto pImporter = tags.importBeats();
    ASSERT_TRUE(pImporter);
    EXPECT_FALSE(pImporter->isEmpty());
}

TEST(SeratoTagsTest, TimingOffset) {
    const struct {
        const char* fileType;
        const char* decoder;
        quint32 sampleRate;
        double offset;
    } cases[] = {
            {"mp3", "FFmpeg", 44100, -26},
            {"mp3", "FFmpeg", 48000, -24},
            {"mp3", "FFmpeg", 32000, 0},
            {"MP3", "FFmpeg", 44100, 0},
            {"flac", "FFmpeg", 44100, 0},
            {"mp3", "Other", 44100, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileType);
        SCOPED_TRACE(c.sampleRate);
        const kwelo::audio::SignalInfo signalInfo(
                kwelo::audio::ChannelCount(2), kwelo::audio::SampleRate(c.sampleRate));
        kwelo::test::LogCapture capture;
        if (QLatin1String(c.fileType) == QLatin1String("mp3")) {
            EXPECT_EQ(c.offset,
                    SeratoTags::guessTimingOffsetMillisForDecoder(QStringLiteral("/no/such.mp3"),
                            QString::fromLatin1(c.decoder), signalInfo.getSampleRate()));
        }
        if (QLatin1String(c.decoder) == QLatin1String("FFmpeg")) {
            // FFmpeg is the MP3 decoder here.
            EXPECT_EQ(c.offset, SeratoTags::guessTimingOffsetMillis(QStringLiteral("/no/such.mp3"),
                                        QString::fromLatin1(c.fileType), signalInfo));
        }
        EXPECT_EQ(c.sampleRate == 32000 && QLatin1String(c.fileType) == QLatin1String("mp3"),
                capture.contains(
                        QtWarningMsg, "Unknown timing offset for Serato tags with sample rate"));
    }
    // With CoreAudio the encoding decides; a missing file gives no offset.
    kwelo::test::LogCapture capture;
    EXPECT_EQ(0, SeratoTags::guessTimingOffsetMillisForDecoder(QStringLiteral("/no/such.mp3"),
                         QStringLiteral("Apple CoreAudio"), kwelo::audio::SampleRate(44100)));
}

}  // namespace

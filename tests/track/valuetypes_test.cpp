#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"
#include "track/playcounter.h"
#include "track/tracknumbers.h"
#include "track/trackref.h"

namespace {

TEST(TrackNumbersTest, ParseFromString) {
    struct Case {
        const char* text;
        int actual;
        int total;
        TrackNumbers::ParseResult result;
    };
    const Case cases[] = {
            {"3/12", 3, 12, TrackNumbers::ParseResult::Valid},
            {"/12", 0, 12, TrackNumbers::ParseResult::Valid},
            {"3/", 3, 0, TrackNumbers::ParseResult::Valid},
            {"", 0, 0, TrackNumbers::ParseResult::Empty},
            {" 3 / 12 ", 3, 12, TrackNumbers::ParseResult::Valid},
            {"x/12", 0, 12, TrackNumbers::ParseResult::Invalid},
            {"3/y", 3, 0, TrackNumbers::ParseResult::Invalid},
            {"-1", -1, 0, TrackNumbers::ParseResult::Invalid},
            {"1/-2", 1, -2, TrackNumbers::ParseResult::Invalid},
            {"99999999999", 0, 0, TrackNumbers::ParseResult::Invalid},
    };
    for (const auto& c : cases) {
        TrackNumbers parsed(7, 7);
        EXPECT_EQ(c.result, TrackNumbers::parseFromString(c.text, &parsed)) << c.text;
        EXPECT_EQ(c.actual, parsed.getActual()) << c.text;
        EXPECT_EQ(c.total, parsed.getTotal()) << c.text;
    }
}

TEST(TrackNumbersTest, SplitKeepsBlanks) {
    QString actual;
    QString total = "old";
    TrackNumbers::splitString(" 3 ", &actual, &total);
    EXPECT_EQ(QString(" 3 "), actual);
    EXPECT_TRUE(total.isEmpty());
    TrackNumbers::splitString("1/2/3", &actual, nullptr);
    EXPECT_EQ(QString("1"), actual);
}

TEST(TrackNumbersTest, ToStringsPadsToTheTotal) {
    struct Case {
        int actual;
        int total;
        const char* actualText;
        const char* totalText;
    };
    const Case cases[] = {
            {3, 12, "03", "12"},
            {0, 12, "00", "12"},
            {3, 0, "3", ""},
            {12, 3, "12", "3"},
            {-4, 100, "000", "100"},
    };
    for (const auto& c : cases) {
        QString actual;
        QString total;
        TrackNumbers(c.actual, c.total).toStrings(&actual, &total);
        EXPECT_EQ(QString(c.actualText), actual);
        EXPECT_EQ(QString(c.totalText), total);
    }
}

TEST(TrackNumbersTest, Join) {
    EXPECT_EQ(QString("3"), TrackNumbers::joinAsString("3", ""));
    EXPECT_EQ(QString("3/12"), TrackNumbers::joinAsString("3", "12"));
}

TEST(PlayCounterTest, PlayAndUnplay) {
    PlayCounter counter(2);
    counter.updateLastPlayedNowAndTimesPlayed(true);
    EXPECT_EQ(3, counter.getTimesPlayed());
    EXPECT_TRUE(counter.isPlayed());
    const QDateTime lastPlayed = counter.getLastPlayedAt();
    EXPECT_TRUE(lastPlayed.isValid());

    counter.updateLastPlayedNowAndTimesPlayed(false);
    EXPECT_EQ(2, counter.getTimesPlayed());
    EXPECT_FALSE(counter.isPlayed());
    EXPECT_EQ(lastPlayed, counter.getLastPlayedAt());

    // Not played: nothing to take back.
    counter.updateLastPlayedNowAndTimesPlayed(false);
    EXPECT_EQ(2, counter.getTimesPlayed());
}

TEST(PlayCounterTest, NeverBelowZero) {
    kwelo::test::LogCapture capture;
    PlayCounter counter(0);
    counter.setPlayedFlag(true);
    counter.updateLastPlayedNowAndTimesPlayed(false);
    EXPECT_EQ(0, counter.getTimesPlayed());
    ASSERT_EQ(1, capture.debugAsserts().size());
    EXPECT_TRUE(capture.debugAsserts()[0].text.contains("m_timesPlayed > 0"));
}

TEST(TrackRefTest, FromFileInfo) {
    kwelo::test::TempDir dir;
    const QString path = dir.writeFile("a.mp3", "x");
    const QString indirect = dir.filePath("link.mp3");
    ASSERT_TRUE(QFile::link(path, indirect));
    const TrackRef ref = TrackRef::fromFileInfo(kwelo::FileInfo(indirect), TrackId(5));
    EXPECT_EQ(indirect, ref.getLocation());
    EXPECT_EQ(QFileInfo(path).canonicalFilePath(), ref.getCanonicalLocation());
    EXPECT_TRUE(ref.isValid());

    const TrackRef withNewId(ref, TrackId(7));
    EXPECT_EQ(ref.getLocation(), withNewId.getLocation());
    EXPECT_EQ(ref.getCanonicalLocation(), withNewId.getCanonicalLocation());
    EXPECT_EQ(TrackId(7), withNewId.getId());

    // A missing file has no canonical location; without id it is no reference.
    const TrackRef missing = TrackRef::fromFileInfo(kwelo::FileInfo(dir.filePath("b.mp3")));
    EXPECT_TRUE(missing.hasLocation());
    EXPECT_FALSE(missing.hasCanonicalLocation());
    EXPECT_FALSE(missing.isValid());
}

TEST(TrackRefTest, IdWithoutLocationIsInconsistent) {
    kwelo::test::LogCapture capture;
    const TrackRef ref(TrackRef(), TrackId(3));
    EXPECT_FALSE(ref.verifyConsistency());
    EXPECT_FALSE(capture.debugAsserts().isEmpty());
}

}  // namespace

#include <QHash>

#include "track/syncmetadataparams.h"

namespace {

TEST(SyncTrackMetadataParamsTest, ReadFromSettings) {
    UserSettings settings{QString(), QString(), QString()};
    SyncTrackMetadataParams params = SyncTrackMetadataParams::readFromUserSettings(settings);
    EXPECT_FALSE(params.resetMissingTagMetadataOnImport);
    EXPECT_FALSE(params.syncSeratoMetadata);
    settings.setValue(ConfigKey("[Library]", "ResetMissingTagMetadataOnImport"), true);
    settings.setValue(ConfigKey("[Library]", "SeratoMetadataExport"), true);
    params = SyncTrackMetadataParams::readFromUserSettings(settings);
    EXPECT_TRUE(params.resetMissingTagMetadataOnImport);
    EXPECT_TRUE(params.syncSeratoMetadata);
}

}  // namespace

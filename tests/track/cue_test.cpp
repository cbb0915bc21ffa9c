#include "track/cue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>

#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "track/cueinfoimporter.h"
#include "util/color/predefinedcolorpalettes.h"

using kwelo::CueInfo;
using kwelo::CueType;
using kwelo::RgbColor;
using kwelo::audio::FramePos;
using kwelo::audio::SampleRate;

namespace {

const SampleRate k44100(44100);

TEST(CueTest, LibraryConstructorDerivesTheEndFromTheLength) {
    const Cue withoutLength(DbId(1), CueType::HotCue, FramePos(100), 0, 0, "a", RgbColor(0));
    EXPECT_FALSE(withoutLength.getEndPosition().isValid());
    EXPECT_EQ(0, withoutLength.getLengthFrames());
    EXPECT_FALSE(withoutLength.isDirty());

    const Cue withoutStart(DbId(2), CueType::Loop, FramePos(), 500, 1, "b", RgbColor(0));
    EXPECT_EQ(FramePos(500), withoutStart.getEndPosition());
    EXPECT_EQ(500, withoutStart.getLengthFrames());

    const Cue loop(DbId(3), CueType::Loop, FramePos(100), 50, 2, "c", RgbColor(0));
    EXPECT_EQ(FramePos(150), loop.getEndPosition());
    EXPECT_EQ(50, loop.getLengthFrames());
}

TEST(CueTest, DescriptionRoundTrip) {
    const CueInfo info(CueType::Loop, 1000.0, 2000.0, 3, "loop", std::nullopt);
    const Cue cue(info, k44100, true);
    EXPECT_EQ(FramePos(44100), cue.getPosition());
    EXPECT_EQ(FramePos(88200), cue.getEndPosition());
    EXPECT_EQ(3, cue.getHotCue());
    EXPECT_TRUE(cue.isDirty());
    // No colour in the description: the default cue colour.
    EXPECT_EQ(kwelo::PredefinedColorPalettes::kDefaultCueColor, cue.getColor());

    const CueInfo back = cue.getCueInfo(k44100);
    EXPECT_EQ(CueType::Loop, back.getType());
    EXPECT_EQ(std::optional<double>(1000.0), back.getStartPositionMillis());
    EXPECT_EQ(std::optional<double>(2000.0), back.getEndPositionMillis());
    EXPECT_EQ(std::optional<int>(3), back.getHotCueIndex());
    EXPECT_EQ(QString("loop"), back.getLabel());
    // A cue always yields a colour and never flags.
    EXPECT_EQ(kwelo::PredefinedColorPalettes::kDefaultCueColor, back.getColor());
    EXPECT_EQ(kwelo::CueFlags(), back.flags());
}

TEST(CueTest, DescriptionHotcueIndex) {
    const Cue none(CueType::MainCue, Cue::kNoHotCue, FramePos(0), FramePos(), RgbColor(1));
    EXPECT_FALSE(none.getCueInfo(k44100).getHotCueIndex());
    const Cue first(CueType::HotCue, 0, FramePos(0), FramePos(), RgbColor(1));
    EXPECT_EQ(std::optional<int>(0), first.getCueInfo(k44100).getHotCueIndex());
}

TEST(CueTest, InvalidSampleRateGivesNoPositions) {
    kwelo::test::LogCapture capture;
    const Cue cue(CueInfo(CueType::Loop, 1000.0, 2000.0, 0, "", std::nullopt), SampleRate(), false);
    EXPECT_FALSE(cue.getPosition().isValid());
    EXPECT_FALSE(cue.getEndPosition().isValid());

    const Cue stored(CueType::Loop, 0, FramePos(10), FramePos(20), RgbColor(0));
    const CueInfo info = stored.getCueInfo(SampleRate());
    EXPECT_FALSE(info.getStartPositionMillis());
    EXPECT_FALSE(info.getEndPositionMillis());
    EXPECT_FALSE(capture.debugAsserts().isEmpty());
}

TEST(CueTest, ContentSettersChangeOnlyOnNewValues) {
    Cue cue(DbId(1), CueType::HotCue, FramePos(10), 0, 0, "", RgbColor(0));
    QSignalSpy updated(&cue, &Cue::updated);
    const quint64 revision = *cue.projectCaptureRevision();

    cue.setLabel("label");
    cue.setLabel("label");
    EXPECT_EQ(1, updated.count());
    EXPECT_EQ(revision + 1, *cue.projectCaptureRevision());
    EXPECT_TRUE(cue.isDirty());

    cue.setDirty(false);
    cue.setStartPosition(FramePos(10));
    cue.setEndPosition(FramePos());
    cue.setStartAndEndPosition(FramePos(10), FramePos());
    cue.setColor(RgbColor(0));
    cue.setType(CueType::HotCue);
    EXPECT_EQ(1, updated.count());
    EXPECT_FALSE(cue.isDirty());

    cue.setStartAndEndPosition(FramePos(10), FramePos(20));
    EXPECT_EQ(2, updated.count());
    EXPECT_TRUE(cue.isDirty());
}

TEST(CueTest, SetHotCueMarksDirtyWithoutSignal) {
    kwelo::test::LogCapture capture;
    Cue cue(DbId(1), CueType::HotCue, FramePos(10), 0, 1, "", RgbColor(0));
    QSignalSpy updated(&cue, &Cue::updated);

    cue.setHotCue(-1);
    EXPECT_EQ(1, cue.getHotCue());
    EXPECT_EQ(1, capture.debugAsserts().size());

    cue.setHotCue(1);
    EXPECT_FALSE(cue.isDirty());

    const quint64 revision = *cue.projectCaptureRevision();
    cue.setHotCue(3);
    EXPECT_EQ(3, cue.getHotCue());
    // The library saves only dirty cues: a renumbered cue must be one.
    EXPECT_TRUE(cue.isDirty());
    EXPECT_EQ(revision + 1, *cue.projectCaptureRevision());
    EXPECT_EQ(0, updated.count());
}

TEST(CueTest, ShiftAlwaysCountsAsChange) {
    Cue cue(DbId(1), CueType::HotCue, FramePos(10), 0, 0, "", RgbColor(0));
    QSignalSpy updated(&cue, &Cue::updated);
    cue.shiftPositionFrames(100);
    EXPECT_EQ(FramePos(110), cue.getPosition());
    EXPECT_FALSE(cue.getEndPosition().isValid());
    EXPECT_TRUE(cue.isDirty());
    EXPECT_EQ(1, updated.count());

    cue.setDirty(false);
    cue.shiftPositionFrames(0);
    EXPECT_TRUE(cue.isDirty());
    EXPECT_EQ(2, updated.count());
}

TEST(CueTest, PointerDeletesLaterInTheCuesThread) {
    QPointer<Cue> pCue;
    {
        CuePointer ptr(new Cue(CueType::HotCue, 0, FramePos(1), FramePos(), RgbColor(0)));
        pCue = ptr.get();
    }
    EXPECT_FALSE(pCue.isNull());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(pCue.isNull());
}

TEST(CueInfoTest, EndPositionRule) {
    struct Case {
        CueType type;
        std::optional<double> end;
        bool reported;
    };
    const Case cases[] = {
            {CueType::Loop, std::nullopt, true},
            {CueType::Loop, 2.0, false},
            {CueType::Jump, std::nullopt, true},
            {CueType::N60dBSound, std::nullopt, true},
            {CueType::HotCue, 2.0, true},
            {CueType::MainCue, 2.0, true},
            {CueType::MainCue, std::nullopt, false},
            {CueType::Intro, std::nullopt, false},
            {CueType::Outro, 2.0, false},
            {CueType::Invalid, 2.0, false},
            {CueType::Beat, std::nullopt, true},
    };
    for (const auto& c : cases) {
        kwelo::test::LogCapture capture;
        const CueInfo info(c.type, 1.0, c.end, std::nullopt, QString(), std::nullopt);
        EXPECT_EQ(c.reported, !capture.debugAsserts().isEmpty()) << static_cast<int>(c.type);
        // Stored in any case.
        EXPECT_EQ(c.end, info.getEndPositionMillis());
    }
    kwelo::test::LogCapture capture;
    CueInfo mainCue(CueType::MainCue, 1.0, std::nullopt, std::nullopt, "", std::nullopt);
    mainCue.setEndPositionMillis(5.0);
    ASSERT_EQ(1, capture.debugAsserts().size());
    EXPECT_TRUE(capture.debugAsserts()[0].text.contains("!endPositionMillis"));
}

class OffsetImporter : public kwelo::CueInfoImporter {
  public:
    OffsetImporter(QList<CueInfo> cueInfos, double offset) :
            CueInfoImporter(std::move(cueInfos)),
            m_offset(offset) {
    }
    double guessTimingOffsetMillis(
            const QString&, const QString&, const kwelo::audio::SignalInfo&) const override {
        return m_offset;
    }

  private:
    double m_offset;
};

TEST(CueInfoImporterTest, TimingOffsetMovesCopies) {
    const QList<CueInfo> cueInfos{
            CueInfo(CueType::Loop, 1000.0, 2000.0, 8, "", std::nullopt),
            CueInfo(CueType::HotCue, 500.0, std::nullopt, 0, "", std::nullopt),
    };
    OffsetImporter shifted(cueInfos, -26);
    EXPECT_TRUE(shifted.hasCueOfType(CueType::Loop));
    EXPECT_FALSE(shifted.hasCueOfType(CueType::MainCue));
    const auto imported = shifted.importCueInfosAndApplyTimingOffset("x.mp3", "mp3", {});
    ASSERT_EQ(2, imported.size());
    EXPECT_EQ(std::optional<double>(974.0), imported[0].getStartPositionMillis());
    EXPECT_EQ(std::optional<double>(1974.0), imported[0].getEndPositionMillis());
    EXPECT_EQ(std::optional<double>(474.0), imported[1].getStartPositionMillis());
    EXPECT_FALSE(imported[1].getEndPositionMillis());
    // The importer's own list is untouched: no second shift.
    EXPECT_EQ(imported, shifted.importCueInfosAndApplyTimingOffset("x.mp3", "mp3", {}));

    OffsetImporter unshifted(cueInfos, 0);
    EXPECT_EQ(cueInfos, unshifted.importCueInfosAndApplyTimingOffset("x.mp3", "mp3", {}));
    EXPECT_EQ(2, unshifted.size());
}

}  // namespace

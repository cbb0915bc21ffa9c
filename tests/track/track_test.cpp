#include "track/track.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QThread>
#include <thread>

#include "sources/metadatasource.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"
#include "track/keyfactory.h"
#include "tracktestsupport.h"

using kwelo::Bpm;
using kwelo::CueType;
using kwelo::RgbColor;
using kwelo::audio::FramePos;
using kwelo::audio::SampleRate;
using kwelo::test::TrackSignalLog;

namespace {

const kwelo::audio::StreamInfo kStreamInfo44100(
        kwelo::audio::SignalInfo(kwelo::audio::ChannelCount(2), SampleRate(44100)),
        kwelo::audio::Bitrate(256),
        kwelo::Duration::fromSeconds(180));

// A track that reports dirty/changed/clean: a valid id.
TrackPointer newTrackWithId(const QString& path = QStringLiteral("/music/a.mp3"), int id = 1) {
    TrackPointer pTrack = Track::newTemporary(path);
    pTrack->initId(TrackId(id));
    return pTrack;
}

BeatsPointer grid(double bpm) {
    return kwelo::Beats::fromConstTempo(SampleRate(44100), FramePos(0), Bpm(bpm));
}

TEST(TrackTest, TrimmedFieldChangeSignalsInOrder) {
    TrackPointer pTrack = newTrackWithId();
    TrackSignalLog log(pTrack.get());

    pTrack->setArtist("  Artist  ");
    EXPECT_EQ(QString("Artist"), pTrack->getArtist());
    EXPECT_EQ(QStringList({"dirty:1", "changed:1", "artistChanged:Artist", "infoChanged"}),
            log.take());

    // The same value, trimmed or not: nothing at all.
    pTrack->setArtist("Artist");
    pTrack->setArtist(" Artist ");
    EXPECT_TRUE(log.take().isEmpty());

    // Already dirty: only changed.
    pTrack->setTitle(" Title");
    EXPECT_EQ(QStringList({"changed:1", "titleChanged:Title", "infoChanged"}), log.take());
}

TEST(TrackTest, TextSettersTrimOrKeep) {
    struct Case {
        void (Track::*setter)(const QString&);
        QString (Track::*getter)() const;
        bool trimmed;
    };
    const Case cases[] = {
            {&Track::setArtist, &Track::getArtist, true},
            {&Track::setTitle, &Track::getTitle, true},
            {&Track::setAlbum, &Track::getAlbum, true},
            {&Track::setAlbumArtist, &Track::getAlbumArtist, true},
            {&Track::setComposer, &Track::getComposer, true},
            {&Track::setGrouping, &Track::getGrouping, true},
            {&Track::setYear, &Track::getYear, true},
            {&Track::setTrackNumber, &Track::getTrackNumber, true},
            {&Track::setTrackTotal, &Track::getTrackTotal, true},
            {&Track::setComment, &Track::getComment, false},
    };
    for (const auto& c : cases) {
        TrackPointer pTrack = newTrackWithId();
        (pTrack.get()->*c.setter)("  x  ");
        EXPECT_EQ(c.trimmed ? QString("x") : QString("  x  "), (pTrack.get()->*c.getter)());
    }
    TrackPointer pTrack = newTrackWithId();
    EXPECT_TRUE(pTrack->updateGenre(" Techno "));
    EXPECT_EQ(QString(" Techno "), pTrack->getGenre());
    EXPECT_FALSE(pTrack->updateGenre(" Techno "));
}

TEST(TrackTest, TemporaryTrackNeverReportsDirtyChangedOrClean) {
    TrackPointer pTrack = Track::newTemporary(QStringLiteral("/music/t.mp3"));
    TrackSignalLog log(pTrack.get());
    pTrack->setArtist("A");
    pTrack->setRating(3);
    pTrack->markDirty();
    EXPECT_TRUE(pTrack->isDirty());
    pTrack->markClean();
    EXPECT_FALSE(pTrack->isDirty());
    EXPECT_EQ(QStringList({"artistChanged:A", "infoChanged", "ratingUpdated:3"}), log.take());
}

TEST(TrackTest, MarkCleanOnlyAfterDirty) {
    TrackPointer pTrack = newTrackWithId();
    TrackSignalLog log(pTrack.get());
    pTrack->markClean();
    EXPECT_TRUE(log.take().isEmpty());
    pTrack->markDirty();
    pTrack->markClean();
    EXPECT_EQ(QStringList({"dirty:1", "changed:1", "clean:1"}), log.take());
}

TEST(TrackTest, InfoTexts) {
    TrackPointer pTrack = newTrackWithId(QStringLiteral("/music/file name.mp3"));
    EXPECT_EQ(QString("file name.mp3"), pTrack->getInfo());
    EXPECT_EQ(QString("file name.mp3"), pTrack->getTitleInfo());
    pTrack->setArtist("A");
    EXPECT_EQ(QString("A - "), pTrack->getInfo());
    EXPECT_EQ(QString(), pTrack->getTitleInfo());
    pTrack->setArtist("");
    pTrack->setTitle("T");
    EXPECT_EQ(QString("T"), pTrack->getInfo());
    EXPECT_EQ(QString("T"), pTrack->getTitleInfo());
}

TEST(TrackTest, TypeSetterReturnsThePreviousType) {
    TrackPointer pTrack = newTrackWithId();
    EXPECT_EQ(QString(), pTrack->setType("mp3"));
    EXPECT_EQ(QString("mp3"), pTrack->setType("mp3"));
    EXPECT_EQ(QString("mp3"), pTrack->setType("flac"));
}

TEST(TrackTest, Durations) {
    TrackPointer pTrack = newTrackWithId();
    QSignalSpy durationChanged(pTrack.get(), &Track::durationChanged);
    pTrack->setDuration(1.9999999999);
    EXPECT_EQ(1999999999,
            pTrack->getRecord().getMetadata().getStreamInfo().getDuration().toIntegerNanos());
    EXPECT_EQ(1, durationChanged.count());
    pTrack->setDuration(2.5);
    EXPECT_EQ(3, pTrack->getDurationSecondsInt());
    pTrack->setDuration(2.4);
    EXPECT_EQ(2, pTrack->getDurationSecondsInt());
}

TEST(TrackTest, StreamValuesFromTheFileWin) {
    kwelo::test::LogCapture capture;
    TrackPointer pTrack = newTrackWithId();
    pTrack->updateStreamInfoFromSource(kwelo::audio::StreamInfo(kStreamInfo44100));
    pTrack->setBitrate(320);
    EXPECT_EQ(256, pTrack->getBitrate());
    EXPECT_TRUE(capture.contains(QtWarningMsg, "Cannot override stream bitrate:"));
    pTrack->setDuration(10.0);
    EXPECT_EQ(180.0, pTrack->getDuration());
    EXPECT_TRUE(capture.contains(QtWarningMsg, "Cannot override stream duration:"));
    EXPECT_EQ(2, capture.debugAsserts().size());
}

TEST(TrackTest, InitIdKeepsTheFirstValidId) {
    kwelo::test::LogCapture capture;
    TrackPointer pTrack = newTrackWithId(QStringLiteral("/music/a.mp3"), 4);
    pTrack->initId(TrackId(4));
    EXPECT_TRUE(capture.debugAsserts().isEmpty());
    pTrack->initId(TrackId(5));
    EXPECT_EQ(TrackId(4), pTrack->getId());
    EXPECT_TRUE(capture.contains(QtWarningMsg, "Cannot change id from"));
    pTrack->resetId();
    EXPECT_FALSE(pTrack->getId().isValid());
}

TEST(TrackTest, RevisionAdvancesOnEveryChangeAndNeverWaits) {
    TrackPointer pTrack = newTrackWithId();
    const quint64 revision = *pTrack->projectCaptureRevision();
    pTrack->markDirty();
    pTrack->markDirty();
    EXPECT_EQ(revision + 2, *pTrack->projectCaptureRevision());
    pTrack->markClean();
    pTrack->markForMetadataExport();
    EXPECT_EQ(revision + 2, *pTrack->projectCaptureRevision());

    // loopRemove() is emitted with the lock held: ask from another thread
    // meanwhile.
    pTrack->createAndAddCue(CueType::Loop, 0, FramePos(1), FramePos(2));
    std::optional<quint64> revisionSeenElsewhere = 0;
    QObject::connect(pTrack.get(), &Track::loopRemove, [&]() {
        std::thread other([&]() { revisionSeenElsewhere = pTrack->projectCaptureRevision(); });
        other.join();
    });
    pTrack->removeCuesOfType(CueType::Loop);
    EXPECT_FALSE(revisionSeenElsewhere.has_value());
}

// ---- cues ----

TEST(TrackCueTest, MainCuePositionFollowsTheMainCue) {
    TrackPointer pTrack = newTrackWithId();
    TrackSignalLog log(pTrack.get());
    pTrack->setMainCuePosition(FramePos(0));
    EXPECT_TRUE(log.take().isEmpty());

    pTrack->setMainCuePosition(FramePos(100));
    CuePointer pMainCue = pTrack->findCueByType(CueType::MainCue);
    ASSERT_TRUE(pMainCue);
    EXPECT_EQ(FramePos(100), pMainCue->getPosition());
    EXPECT_EQ(RgbColor(0xFF8000), pMainCue->getColor());
    EXPECT_EQ(QStringList({"dirty:1", "changed:1", "cuesUpdated"}), log.take());

    pTrack->setMainCuePosition(FramePos(200));
    EXPECT_EQ(FramePos(200), pMainCue->getPosition());
    EXPECT_EQ(1, pTrack->getCuePoints().size());

    pTrack->setMainCuePosition(FramePos());
    EXPECT_FALSE(pTrack->findCueByType(CueType::MainCue));

    pTrack->setMainCuePosition(FramePos(300));
    pTrack->removeCue(pTrack->findCueByType(CueType::MainCue));
    // Frame 0, not the invalid position.
    EXPECT_EQ(FramePos(0), pTrack->getMainCuePosition());
}

TEST(TrackCueTest, RemoveCuesOfType) {
    TrackPointer pTrack = newTrackWithId();
    pTrack->createAndAddCue(CueType::Loop, 1, FramePos(1), FramePos(2));
    pTrack->createAndAddCue(CueType::HotCue, 0, FramePos(1), FramePos());
    pTrack->createAndAddCue(CueType::Loop, Cue::kNoHotCue, FramePos(5), FramePos(6));
    TrackSignalLog log(pTrack.get());
    pTrack->removeCuesOfType(CueType::Loop);
    EXPECT_EQ(QStringList({"loopRemove", "changed:1", "cuesUpdated"}), log.take());
    EXPECT_EQ(1, pTrack->getCuePoints().size());
    pTrack->removeCuesOfType(CueType::Loop);
    EXPECT_TRUE(log.take().isEmpty());
}

TEST(TrackCueTest, RemoveTempLoopKeepsSavedLoops) {
    TrackPointer pTrack = newTrackWithId();
    CuePointer pSaved = pTrack->createAndAddCue(CueType::Loop, 2, FramePos(1), FramePos(2));
    pTrack->createAndAddCue(CueType::Loop, Cue::kNoHotCue, FramePos(5), FramePos(6));
    pTrack->removeTempLoopCue();
    EXPECT_EQ(QList<CuePointer>({pSaved}), pTrack->getCuePoints());
}

TEST(TrackCueTest, CreateRefusesInvalidArguments) {
    kwelo::test::LogCapture capture;
    TrackPointer pTrack = newTrackWithId();
    EXPECT_FALSE(pTrack->createAndAddCue(CueType::HotCue, -2, FramePos(1), FramePos()));
    EXPECT_FALSE(pTrack->createAndAddCue(CueType::HotCue, 0, FramePos(), FramePos()));
    EXPECT_TRUE(pTrack->getCuePoints().isEmpty());
    EXPECT_FALSE(pTrack->isDirty());
    EXPECT_EQ(2, capture.debugAsserts().size());
}

TEST(TrackCueTest, CueUpdatesMarkTheTrackDirty) {
    TrackPointer pTrack = newTrackWithId();
    CuePointer pCue = pTrack->createAndAddCue(CueType::HotCue, 0, FramePos(1), FramePos());
    pTrack->markClean();
    TrackSignalLog log(pTrack.get());
    pCue->setLabel("x");
    EXPECT_EQ(QStringList({"dirty:1", "changed:1", "cuesUpdated"}), log.take());
    // A removed cue is no longer heard.
    pTrack->removeCue(pCue);
    log.take();
    pCue->setLabel("y");
    EXPECT_TRUE(log.take().isEmpty());
}

TEST(TrackCueTest, SortHotcuesByPosition) {
    struct Case {
        Track::HotcueSortMode mode;
        QList<int> expected;  // indexes of the cues at 100, 200, 300
    };
    const Case cases[] = {
            {Track::HotcueSortMode::KeepOffsets, {2, 5, 7}},
            {Track::HotcueSortMode::RemoveOffsets, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        TrackPointer pTrack = newTrackWithId();
        CuePointer pAt300 = pTrack->createAndAddCue(CueType::HotCue, 2, FramePos(300), FramePos());
        CuePointer pAt100 = pTrack->createAndAddCue(CueType::Loop, 5, FramePos(100), FramePos(150));
        CuePointer pAt200 = pTrack->createAndAddCue(CueType::HotCue, 7, FramePos(200), FramePos());
        CuePointer pMain =
                pTrack->createAndAddCue(CueType::MainCue, Cue::kNoHotCue, FramePos(50), FramePos());
        for (const auto& pCue : {pAt300, pAt100, pAt200}) {
            pCue->setDirty(false);
        }
        pTrack->markClean();
        QSignalSpy cuesUpdated(pTrack.get(), &Track::cuesUpdated);
        pTrack->setHotcueIndicesSortedByPosition(c.mode);
        EXPECT_EQ(c.expected,
                QList<int>({pAt100->getHotCue(), pAt200->getHotCue(), pAt300->getHotCue()}));
        EXPECT_EQ(Cue::kNoHotCue, pMain->getHotCue());
        EXPECT_EQ(1, cuesUpdated.count());
        EXPECT_TRUE(pTrack->isDirty());
        // Renumbered cues are saved.
        EXPECT_TRUE(pAt100->isDirty());
    }
}

TEST(TrackCueTest, SortKeepsIndexOrderAtEqualPositions) {
    TrackPointer pTrack = newTrackWithId();
    CuePointer pB = pTrack->createAndAddCue(CueType::HotCue, 4, FramePos(10), FramePos());
    CuePointer pA = pTrack->createAndAddCue(CueType::HotCue, 1, FramePos(10), FramePos());
    pTrack->setHotcueIndicesSortedByPosition(Track::HotcueSortMode::RemoveOffsets);
    EXPECT_EQ(0, pA->getHotCue());
    EXPECT_EQ(1, pB->getHotCue());
}

TEST(TrackCueTest, SwapHotcues) {
    TrackPointer pTrack = newTrackWithId();
    CuePointer pOne = pTrack->createAndAddCue(CueType::HotCue, 1, FramePos(10), FramePos());
    CuePointer pFour = pTrack->createAndAddCue(CueType::HotCue, 4, FramePos(20), FramePos());
    pOne->setDirty(false);
    pFour->setDirty(false);
    pTrack->markClean();
    TrackSignalLog log(pTrack.get());

    pTrack->swapHotcues(1, 4);
    EXPECT_EQ(4, pOne->getHotCue());
    EXPECT_EQ(1, pFour->getHotCue());
    // Both the cues and the track must be saved again.
    EXPECT_TRUE(pOne->isDirty());
    EXPECT_TRUE(pFour->isDirty());
    EXPECT_EQ(QStringList({"dirty:1", "changed:1", "cuesUpdated"}), log.take());

    // Only one of them exists.
    pTrack->swapHotcues(4, 6);
    EXPECT_EQ(6, pOne->getHotCue());
    pTrack->swapHotcues(2, 3);
    EXPECT_EQ(QStringList({"changed:1", "cuesUpdated"}), log.take());
}

TEST(TrackCueTest, SwapHotcuesRefusals) {
    kwelo::test::LogCapture capture;
    TrackPointer pTrack = newTrackWithId();
    CuePointer pMain =
            pTrack->createAndAddCue(CueType::MainCue, Cue::kNoHotCue, FramePos(1), FramePos());
    CuePointer pThree = pTrack->createAndAddCue(CueType::HotCue, 3, FramePos(2), FramePos());
    pTrack->markClean();
    pTrack->swapHotcues(3, 3);
    pTrack->swapHotcues(-1, -1);
    // The main cue is no hotcue and never becomes one.
    pTrack->swapHotcues(-1, 3);
    EXPECT_EQ(Cue::kNoHotCue, pMain->getHotCue());
    EXPECT_EQ(3, pThree->getHotCue());
    EXPECT_FALSE(pTrack->isDirty());
    EXPECT_EQ(3, capture.debugAsserts().size());
    EXPECT_TRUE(capture.contains(QtWarningMsg, "Track::swapHotcues rejected,"));
}

TEST(TrackCueTest, ShiftNeedsTheStreamSampleRate) {
    kwelo::test::LogCapture capture;
    TrackPointer pTrack = newTrackWithId();
    CuePointer pCue = pTrack->createAndAddCue(CueType::HotCue, 0, FramePos(1000), FramePos());
    pTrack->shiftCuePositionsMillis(10);
    EXPECT_EQ(FramePos(1000), pCue->getPosition());
    EXPECT_EQ(1, capture.debugAsserts().size());

    pTrack->updateStreamInfoFromSource(kwelo::audio::StreamInfo(kStreamInfo44100));
    pTrack->shiftCuePositionsMillis(10);
    EXPECT_EQ(FramePos(1441), pCue->getPosition());
}

class ListImporter : public kwelo::CueInfoImporter {
  public:
    using CueInfoImporter::CueInfoImporter;
};

TEST(TrackCueTest, ImportWaitsForTheSampleRate) {
    TrackPointer pTrack = newTrackWithId();
    auto pImporter = std::make_unique<ListImporter>(QList<kwelo::CueInfo>{
            kwelo::CueInfo(CueType::HotCue, 1000.0, std::nullopt, 0, "a", std::nullopt)});
    EXPECT_EQ(Track::ImportStatus::Pending, pTrack->importCueInfos(std::move(pImporter)));
    EXPECT_EQ(Track::ImportStatus::Pending, pTrack->getCueImportStatus());
    EXPECT_TRUE(pTrack->getCuePoints().isEmpty());

    TrackSignalLog log(pTrack.get());
    pTrack->updateStreamInfoFromSource(kwelo::audio::StreamInfo(kStreamInfo44100));
    EXPECT_EQ(Track::ImportStatus::Complete, pTrack->getCueImportStatus());
    ASSERT_EQ(1, pTrack->getCuePoints().size());
    EXPECT_EQ(FramePos(44100), pTrack->getCuePoints()[0]->getPosition());
    EXPECT_EQ(QStringList({"dirty:1", "changed:1", "durationChanged", "cuesUpdated"}), log.take());
}

TEST(TrackCueTest, ClashingImportIsSkippedYetTheStreamChangeIsReported) {
    kwelo::test::LogCapture capture;
    TrackPointer pTrack = newTrackWithId();
    CuePointer pOwn = pTrack->createAndAddCue(CueType::HotCue, 0, FramePos(5), FramePos());
    pTrack->importCueInfos(std::make_unique<ListImporter>(QList<kwelo::CueInfo>{
            kwelo::CueInfo(CueType::HotCue, 1000.0, std::nullopt, 0, "a", std::nullopt)}));
    pTrack->markClean();
    TrackSignalLog log(pTrack.get());
    pTrack->updateStreamInfoFromSource(kwelo::audio::StreamInfo(kStreamInfo44100));
    EXPECT_EQ(QList<CuePointer>({pOwn}), pTrack->getCuePoints());
    EXPECT_EQ(Track::ImportStatus::Complete, pTrack->getCueImportStatus());
    EXPECT_TRUE(capture.contains(QtWarningMsg, "Skipping import of Serato cues"));
    // The new stream properties must still be saved and shown.
    EXPECT_TRUE(pTrack->isDirty());
    EXPECT_EQ(QStringList({"dirty:1", "changed:1", "durationChanged"}), log.take());
}

// ---- beats, BPM, keys, replay gain ----

TEST(TrackBeatsTest, UndoStackHoldsTenEntries) {
    TrackPointer pTrack = newTrackWithId();
    pTrack->setDuration(180.0);
    ASSERT_TRUE(pTrack->trySetBeats(grid(100)));
    for (int i = 1; i <= 11; ++i) {
        TrackTestAccess::ageLastBeatsChange(pTrack.get(), std::chrono::milliseconds(801));
        ASSERT_TRUE(pTrack->trySetBeats(grid(100 + i)));
    }
    EXPECT_EQ(10, TrackTestAccess::undoStackSize(*pTrack));

    QSignalSpy bpmChanged(pTrack.get(), &Track::bpmChanged);
    QSignalSpy beatsUpdated(pTrack.get(), &Track::beatsUpdated);
    pTrack->undoBeatsChange();
    EXPECT_EQ(110.0, pTrack->getBpm());
    EXPECT_EQ(9, TrackTestAccess::undoStackSize(*pTrack));
    EXPECT_EQ(1, bpmChanged.count());
    EXPECT_EQ(1, beatsUpdated.count());
}

TEST(TrackBeatsTest, QuickEditsShareOneUndoEntry) {
    TrackPointer pTrack = newTrackWithId();
    pTrack->setDuration(180.0);
    pTrack->trySetBeats(grid(100));
    TrackTestAccess::ageLastBeatsChange(pTrack.get(), std::chrono::milliseconds(1000));
    pTrack->trySetBeats(grid(101));
    TrackTestAccess::ageLastBeatsChange(pTrack.get(), std::chrono::milliseconds(500));
    pTrack->trySetBeats(grid(102));
    EXPECT_EQ(1, TrackTestAccess::undoStackSize(*pTrack));

    pTrack->undoBeatsChange();
    EXPECT_EQ(100.0, pTrack->getBpm());
    QSignalSpy beatsUpdated(pTrack.get(), &Track::beatsUpdated);
    pTrack->undoBeatsChange();
    EXPECT_EQ(0, beatsUpdated.count());
}

TEST(TrackBeatsTest, SetBpm) {
    kwelo::test::LogCapture capture;
    TrackPointer pTrack = newTrackWithId();
    // No sample rate: no grid.
    EXPECT_FALSE(pTrack->trySetBpm(120.0));
    EXPECT_TRUE(capture.contains(QtWarningMsg, "Cannot create beat grid for imported BPM"));

    pTrack->setAudioProperties(kStreamInfo44100);
    pTrack->setMainCuePosition(FramePos(1000));
    TrackSignalLog log(pTrack.get());
    EXPECT_TRUE(pTrack->trySetBpm(120.0));
    EXPECT_EQ(120.0, pTrack->getBpm());
    ASSERT_TRUE(pTrack->getBeats());
    EXPECT_EQ(QStringList({"changed:1", "bpmChanged", "beatsUpdated"}), log.take());

    EXPECT_FALSE(pTrack->trySetBpm(120.0));
    EXPECT_TRUE(log.take().isEmpty());

    for (double invalid : {0.0, -1.0, std::numeric_limits<double>::infinity()}) {
        pTrack->trySetBpm(120.0);
        log.take();
        EXPECT_TRUE(pTrack->trySetBpm(invalid));
        EXPECT_FALSE(pTrack->getBeats());
        EXPECT_EQ(0.0, pTrack->getBpm());
        EXPECT_EQ(QStringList({"changed:1", "bpmChanged", "beatsUpdated"}), log.take());
    }
}

TEST(TrackBeatsTest, BpmLockRefusesNewBeats) {
    TrackPointer pTrack = newTrackWithId();
    pTrack->setDuration(180.0);
    pTrack->trySetBeats(grid(100));
    pTrack->setBpmLocked(true);
    TrackSignalLog log(pTrack.get());
    EXPECT_FALSE(pTrack->trySetBeats(grid(120)));
    EXPECT_FALSE(pTrack->trySetBpm(0.0));
    EXPECT_EQ(100.0, pTrack->getBpm());
    EXPECT_TRUE(log.take().isEmpty());
}

TEST(TrackKeysTest, KeySetters) {
    TrackPointer pTrack = newTrackWithId();
    TrackSignalLog log(pTrack.get());
    pTrack->setKeys(Keys());
    EXPECT_EQ(QStringList({"dirty:1", "changed:1", "keyChanged"}), log.take());

    pTrack->setKeyText("no key here");
    EXPECT_TRUE(log.take().isEmpty());

    pTrack->setKeyText("Am");
    EXPECT_EQ(kwelo::track::io::key::A_MINOR, pTrack->getKey());
    EXPECT_EQ(QStringList({"changed:1", "keyChanged"}), log.take());
    // The same key written differently.
    pTrack->setKeyText("8A");
    EXPECT_TRUE(log.take().isEmpty());

    pTrack->setKeyText("");
    EXPECT_EQ(kwelo::track::io::key::INVALID, pTrack->getKey());
    EXPECT_EQ(QStringList({"changed:1", "keyChanged"}), log.take());
    // Empty again: still an update.
    pTrack->setKeyText("");
    EXPECT_EQ(QStringList({"changed:1", "keyChanged"}), log.take());
}

TEST(TrackReplayGainTest, AdjustFromPregain) {
    TrackPointer pTrack = newTrackWithId();
    pTrack->setReplayGain(kwelo::ReplayGain(0.5, 0.9f));
    TrackSignalLog log(pTrack.get());
    pTrack->adjustReplayGainFromPregain(1.0, "[Channel1]");
    EXPECT_TRUE(log.take().isEmpty());
    pTrack->adjustReplayGainFromPregain(2.0, "[Channel1]");
    EXPECT_EQ(1.0, pTrack->getReplayGain().getRatio());
    EXPECT_EQ(0.9f, pTrack->getReplayGain().getPeak());
    EXPECT_EQ(QStringList({"changed:1", "replayGainAdjusted:1:[Channel1]"}), log.take());
}

// ---- metadata synchronisation ----

TEST(TrackMetadataTest, ReplaceMetadataWithoutChangesIsSilent) {
    TrackPointer pTrack = newTrackWithId();
    const QDateTime syncTime = QDateTime::currentDateTimeUtc();
    kwelo::TrackMetadata metadata;
    metadata.refTrackInfo().setTitle("T");
    pTrack->replaceMetadataFromSource(metadata, syncTime);
    TrackSignalLog log(pTrack.get());
    pTrack->replaceMetadataFromSource(metadata, syncTime);
    EXPECT_TRUE(log.take().isEmpty());
}

TEST(TrackMetadataTest, ImportedBpmNeverReplacesExistingBeats) {
    TrackPointer pTrack = newTrackWithId();
    pTrack->setAudioProperties(kStreamInfo44100);
    kwelo::TrackMetadata metadata = pTrack->getMetadata();
    metadata.refTrackInfo().setBpm(Bpm(125));
    pTrack->replaceMetadataFromSource(metadata, QDateTime::currentDateTimeUtc());
    EXPECT_EQ(125.0, pTrack->getBpm());

    metadata.refTrackInfo().setBpm(Bpm(90));
    pTrack->replaceMetadataFromSource(metadata, QDateTime::currentDateTimeUtc().addSecs(1));
    EXPECT_EQ(125.0, pTrack->getBpm());
}

TEST(TrackMetadataTest, ReplaceRecord) {
    TrackPointer pTrack = newTrackWithId();
    TrackSignalLog log(pTrack.get());
    EXPECT_FALSE(pTrack->replaceRecord(pTrack->getRecord()));
    EXPECT_TRUE(log.take().isEmpty());

    kwelo::TrackRecord record = pTrack->getRecord();
    record.setRating(4);
    record.setColor(RgbColor(0x123456));
    EXPECT_TRUE(pTrack->replaceRecord(record));
    const QStringList signalLog = log.take();
    ASSERT_GE(signalLog.size(), 4);
    EXPECT_EQ(QStringList({"dirty:1", "changed:1", "colorUpdated:#123456", "ratingUpdated:4"}),
            signalLog.mid(0, 4));
    EXPECT_EQ(4, pTrack->getRating());
}

class FakeMetadataSource : public kwelo::MetadataSource {
  public:
    std::pair<ImportResult, QDateTime> importTrackMetadataAndCoverImage(
            kwelo::TrackMetadata* pTrackMetadata, QImage*, bool) const override {
        if (pTrackMetadata) {
            *pTrackMetadata = m_fileMetadata;
        }
        return {m_importResult, QDateTime::currentDateTimeUtc()};
    }
    std::pair<ExportResult, QDateTime> exportTrackMetadata(
            const kwelo::TrackMetadata& trackMetadata) const override {
        m_exported.append(trackMetadata);
        return {ExportResult::Succeeded, QDateTime::currentDateTimeUtc().addSecs(10)};
    }

    kwelo::TrackMetadata m_fileMetadata;
    ImportResult m_importResult = ImportResult::Succeeded;
    mutable QList<kwelo::TrackMetadata> m_exported;
};

TEST(TrackMetadataTest, ExportOnlyIntoTaggedExistingFiles) {
    kwelo::test::TempDir dir;
    const QString path = dir.writeFile("a.mp3", "x");
    TrackPointer pTrack = newTrackWithId(path);
    FakeMetadataSource source;
    kwelo::test::LogCapture capture;
    EXPECT_EQ(ExportTrackMetadataResult::Skipped, pTrack->exportMetadata(source, {}));
    EXPECT_TRUE(capture.contains(QtWarningMsg, "Skipping export of metadata into untagged file"));

    pTrack->replaceMetadataFromSource(kwelo::TrackMetadata(), QDateTime::currentDateTimeUtc());
    pTrack->setTitle("New");
    QFile::remove(path);
    EXPECT_EQ(ExportTrackMetadataResult::Failed, pTrack->exportMetadata(source, {}));
    EXPECT_TRUE(source.m_exported.isEmpty());
}

TEST(TrackMetadataTest, ExportSkipsBpmChangesBelowTheInteger) {
    kwelo::test::TempDir dir;
    const QString path = dir.writeFile("a.mp3", "x");
    TrackPointer pTrack = newTrackWithId(path);
    FakeMetadataSource source;
    source.m_fileMetadata.refTrackInfo().setBpm(Bpm(128.0));
    pTrack->setAudioProperties(kStreamInfo44100);
    pTrack->replaceMetadataFromSource(pTrack->getMetadata(), QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(pTrack->trySetBpm(127.6));
    EXPECT_EQ(ExportTrackMetadataResult::Skipped, pTrack->exportMetadata(source, {}));

    pTrack->setTitle("T");
    EXPECT_EQ(ExportTrackMetadataResult::Succeeded, pTrack->exportMetadata(source, {}));
    ASSERT_EQ(1, source.m_exported.size());
    EXPECT_EQ(QString("T"), source.m_exported[0].getTrackInfo().getTitle());
}

TEST(TrackMetadataTest, ExportWritesTheTuningIntoTheKeyText) {
    struct Case {
        double tuningFrequencyHz;
        const char* keyText;
    };
    const Case cases[] = {
            {440.0, "Am +0"},
            {432.0, "Am -32"},
            {445.0, "Am +20"},
    };
    for (const auto& c : cases) {
        kwelo::test::TempDir dir;
        const QString path = dir.writeFile("a.mp3", "x");
        TrackPointer pTrack = newTrackWithId(path);
        pTrack->replaceMetadataFromSource(kwelo::TrackMetadata(), QDateTime::currentDateTimeUtc());
        Keys keys = KeyFactory::makeBasicKeysKeepText("Am", kwelo::track::io::key::USER);
        keys.setGlobalTuningFrequencyHz(c.tuningFrequencyHz);
        pTrack->setKeys(keys);
        FakeMetadataSource source;
        EXPECT_EQ(ExportTrackMetadataResult::Succeeded, pTrack->exportMetadata(source, {}));
        ASSERT_EQ(1, source.m_exported.size());
        EXPECT_EQ(QString(c.keyText), source.m_exported[0].getTrackInfo().getKeyText());
        // The record keeps its own text.
        EXPECT_EQ(QString("Am"), pTrack->getMetadata().getTrackInfo().getKeyText());
    }
}

TEST(TrackMetadataTest, ExportNeverOverwritesSeratoDataItCannotRead) {
    kwelo::test::LogCapture capture;
    kwelo::test::TempDir dir;
    const QString path = dir.writeFile("a.mp3", "x");
    TrackPointer pTrack = newTrackWithId(path);
    pTrack->updateStreamInfoFromSource(kwelo::audio::StreamInfo(kStreamInfo44100));
    pTrack->replaceMetadataFromSource(pTrack->getMetadata(), QDateTime::currentDateTimeUtc());
    pTrack->setTitle("T");

    struct Case {
        kwelo::MetadataSource::ImportResult importResult;
        kwelo::SeratoTags::ParserStatus fileStatus;
        bool syncSerato;
        bool writableSerato;
    };
    using Import = kwelo::MetadataSource::ImportResult;
    using Status = kwelo::SeratoTags::ParserStatus;
    const Case cases[] = {
            // Serato data in the file that does not parse stays as it is.
            {Import::Succeeded, Status::Failed, true, false},
            {Import::Succeeded, Status::Failed, false, false},
            // Nothing in the file: the track's own data may be written.
            {Import::Succeeded, Status::None, true, true},
            {Import::Succeeded, Status::None, false, true},
            // Tags not readable: what the file holds is unknown.
            {Import::Failed, Status::None, false, false},
            {Import::Unavailable, Status::None, true, true},
    };
    for (const auto& c : cases) {
        FakeMetadataSource source;
        source.m_importResult = c.importResult;
        source.m_fileMetadata.refTrackInfo().ptrSeratoTags()->setMarkers2ParserStatus(c.fileStatus);
        pTrack->markForMetadataExport();
        SyncTrackMetadataParams params;
        params.syncSeratoMetadata = c.syncSerato;
        EXPECT_EQ(ExportTrackMetadataResult::Succeeded, pTrack->exportMetadata(source, params));
        ASSERT_EQ(1, source.m_exported.size());
        EXPECT_EQ(c.writableSerato,
                !source.m_exported[0].getTrackInfo().getSeratoTags().hasFailedParse())
                << static_cast<int>(c.importResult) << static_cast<int>(c.fileStatus)
                << c.syncSerato;
    }
}

}  // namespace

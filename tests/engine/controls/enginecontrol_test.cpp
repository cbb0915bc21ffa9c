#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/controls/cuecontrol.h"
#include "control/controlindicatortimer.h"
#include "control/controlobject.h"
#include "control/controlpushbutton.h"
#include "engine/controls/enginecontrol.h"
#include "engine/controls/keycontrol.h"
#include "engine/controls/loopingcontrol.h"
#include "engine/controls/ratecontrol.h"

using kwelo::audio::FramePos;
using kwelo::audio::SampleRate;

namespace {

const QString kGroup = QStringLiteral("[Channel1]");

TEST(EngineControlTest, BeforeTheFirstCallbackThePlayheadIsAtTheStartWithoutTrack) {
    EngineControl control(kGroup, UserSettingsPointer());
    const PlayheadInfo info = control.playheadInfo();
    EXPECT_EQ(FramePos(0.0), info.playPosition);
    EXPECT_FALSE(info.trackEndPosition.isValid());
    EXPECT_EQ(0u, info.sampleRate.value());
}

TEST(EngineControlTest, TheNewestOfManyWritesIsReadAfterTheRingWraps) {
    EngineControl control(kGroup, UserSettingsPointer());
    for (int i = 1; i <= 19; ++i) {
        control.setFrameInfo(FramePos(i), FramePos(10 * i), SampleRate(44100 + i));
        const PlayheadInfo info = control.playheadInfo();
        ASSERT_EQ(FramePos(i), info.playPosition);
        ASSERT_EQ(FramePos(10 * i), info.trackEndPosition);
        ASSERT_EQ(44100u + i, info.sampleRate.value());
    }
}

// Readers on other threads never see a half-written value while the engine
// publishes. (A reader may see the newest value and then the one before it:
// it can copy a slot the writer just finished before the read index moves.)
TEST(EngineControlTest, ConcurrentReadersSeeWholeValuesInOrder) {
    EngineControl control(kGroup, UserSettingsPointer());
    constexpr int kWrites = 200000;
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::atomic<int> reads{0};
    control.setFrameInfo(FramePos(0), FramePos(0), SampleRate(0));
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                const PlayheadInfo info = control.playheadInfo();
                const double pos = info.playPosition.value();
                if (info.trackEndPosition.value() != 2 * pos ||
                        info.sampleRate.value() != static_cast<unsigned>(pos) % 1000) {
                    failures.fetch_add(1);
                }
                reads.fetch_add(1);
            }
        });
    }
    for (int i = 1; i <= kWrites; ++i) {
        control.setFrameInfo(FramePos(i), FramePos(2.0 * i), SampleRate(i % 1000));
    }
    done.store(true);
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(0, failures.load());
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(FramePos(kWrites), control.playheadInfo().playPosition);
}

TEST(EngineControlTest, RequestsWithoutABufferDoNothing) {
    EngineControl control(kGroup, UserSettingsPointer());
    control.seekAbs(FramePos(10));
    control.seekExact(FramePos(10));
    control.setLoop(FramePos(1), FramePos(2), true);
    control.setBeatLoop(FramePos(1), true);
    EXPECT_EQ(nullptr, control.getEngineBuffer());
}

TEST(EngineControlTest, WithoutAMixerThereIsNoDeckToSyncWith) {
    EngineControl control(kGroup, UserSettingsPointer());
    EXPECT_EQ(nullptr, control.getEngineMixer());
    EXPECT_EQ(nullptr, control.pickSyncTarget());
}

TEST(DeckControlStandInTest, NoCueTriggerIsEverDue) {
    const kwelo::ControlIndicatorTimer indicatorClock(nullptr);
    CueControl cue(kGroup, UserSettingsPointer());
    for (const bool reverse : {false, true}) {
        FramePos target(5);
        EXPECT_FALSE(cue.nextTrigger(reverse, FramePos(100), &target, 1024).isValid());
        EXPECT_FALSE(target.isValid());
    }
}

TEST(DeckControlStandInTest, SpeedIsTheTempoRatioWhilePlaying) {
    RateControl rate(kGroup, UserSettingsPointer());
    struct Case {
        double tempoRatio;
        bool paused;
        double speed;
    };
    for (const Case& c : {Case{1.0, false, 1.0}, Case{1.25, false, 1.25}, Case{1.25, true, 0.0}}) {
        bool scratching = true;
        bool reverse = true;
        EXPECT_EQ(c.speed,
                rate.calculateSpeed(1.0, c.tempoRatio, c.paused, 512, &scratching, &reverse));
        EXPECT_FALSE(scratching);
        EXPECT_FALSE(reverse);
    }
}

TEST(DeckControlStandInTest, PlayIsAllowedExactlyWhenPossible) {
    const kwelo::ControlIndicatorTimer indicatorClock(nullptr);
    CueControl cue(kGroup, UserSettingsPointer());
    EXPECT_TRUE(cue.updateIndicatorsAndModifyPlay(true, false, true));
    EXPECT_FALSE(cue.updateIndicatorsAndModifyPlay(true, false, false));
    EXPECT_FALSE(cue.updateIndicatorsAndModifyPlay(false, true, true));
}

TEST(DeckControlStandInTest, WithoutKeylockThePitchFollowsTheTempo) {
    RateControl rate(kGroup, UserSettingsPointer());
    ControlPushButton keylock(ConfigKey(kGroup, QStringLiteral("keylock")));
    KeyControl key(kGroup, UserSettingsPointer());
    struct Case {
        double rateRatio;
        bool keylock;
        double pitchRatio;
    };
    for (const Case& c : {Case{1.05, false, 1.05}, Case{1.05, true, 1.0}, Case{0.9, false, 0.9}}) {
        ControlObject::set(ConfigKey(kGroup, QStringLiteral("rate_ratio")), c.rateRatio);
        keylock.set(c.keylock ? 1 : 0);
        const KeyControl::PitchTempoRatio ratio = key.getPitchTempoRatio();
        EXPECT_EQ(c.pitchRatio, ratio.pitchRatio) << c.rateRatio << " " << c.keylock;
        EXPECT_EQ(c.rateRatio, ratio.tempoRatio);
        EXPECT_EQ(c.keylock, ratio.keylock);
    }
}

} // namespace

// Key lock through the whole deck: "[App]" "keylock_engine" picks SoundTouch
// or one of the Rubber Band engines, rendered by the render tool's driver.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "control/controlobject.h"
#include "engine/bufferscalers/scalertestsupport.h"
#include "mixdriver.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "support/toolrunner.h"

namespace {

using kwelo::rendermix::MixDriver;
using kwelo::rendermix::MixSetup;
using kwelo::rendermix::Output;

constexpr int kRate = 44100;
constexpr std::size_t kFrames = 1024;
constexpr std::size_t kCallbacks = 80;
constexpr double kTrackSeconds = 6.0;
constexpr double kTempo = 1.25;

std::vector<CSAMPLE> renderWithEngine(const QString& file, double engine) {
    MixSetup setup;
    setup.decks = 1;
    setup.sampleRate = kwelo::audio::SampleRate(kRate);
    setup.bufferFrames = kFrames;
    MixDriver driver(setup);
    const QString deck = QStringLiteral("[Channel1]");
    QString error;
    EXPECT_TRUE(driver.load(deck, file, &error)) << error.toStdString();
    EXPECT_TRUE(driver.set(QStringLiteral("[App]"), QStringLiteral("keylock_engine"), engine));
    EXPECT_TRUE(driver.set(deck, QStringLiteral("keylock"), 1.0));
    EXPECT_TRUE(driver.set(deck, QStringLiteral("rate_ratio"), kTempo));
    EXPECT_TRUE(driver.set(deck, QStringLiteral("play"), 1.0));
    std::vector<CSAMPLE> main;
    for (std::size_t i = 0; i < kCallbacks; ++i) {
        driver.runCallback();
        const auto samples = driver.output(Output::Main);
        main.insert(main.end(), samples.begin(), samples.end());
    }
    const double played = ControlObject::get(ConfigKey(deck, QStringLiteral("playposition"))) *
            kTrackSeconds * kRate;
    // The deck read tempo times what it rendered.
    EXPECT_NEAR(kTempo * kCallbacks * kFrames, played, 0.02 * kCallbacks * kFrames)
            << "engine " << engine;
    return main;
}

// Every engine keeps a sox sine at 440 Hz at tempo 1.25; values 1, 2 and 3
// are three different Rubber Band renders, any other value but 0 renders
// exactly as 1 (the faster engine), and 0 is SoundTouch's.
TEST(KeylockRenderTest, keylockEngineSelectsTheScaler) {
    KWELO_REQUIRE_TOOLS("sox");
    kwelo::test::TempDir dir;
    const QString file = dir.filePath(QStringLiteral("sine.wav"));
    ASSERT_TRUE(kwelo::test::runToolSpawned(QStringLiteral("sox"),
            {QStringLiteral("-n"), QStringLiteral("-r"), QString::number(kRate),
                    QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"),
                    QStringLiteral("16"), file, QStringLiteral("synth"),
                    QString::number(kTrackSeconds), QStringLiteral("sine"),
                    QStringLiteral("440"), QStringLiteral("vol"), QStringLiteral("0.5")}));
    std::map<int, std::vector<CSAMPLE>> renders;
    for (int engine : {0, 1, 2, 3, 7}) {
        renders[engine] = renderWithEngine(file, engine);
        constexpr SINT kAnalysed = 16384;
        const double peak = kwelo::test::peakFrequency(renders[engine], 20000, kAnalysed, kRate);
        // The faster engine smears a pure sine by up to 3 %.
        EXPECT_NEAR(440.0, peak, engine == 2 || engine == 3 ? 2.7 : 0.03 * 440.0)
                << "engine " << engine;
    }
    EXPECT_EQ(renders[1], renders[7]);
    EXPECT_NE(renders[1], renders[2]);
    EXPECT_NE(renders[2], renders[3]);
    EXPECT_NE(renders[1], renders[3]);
    for (int engine : {1, 2, 3}) {
        EXPECT_NE(renders[0], renders[engine]) << "engine " << engine;
    }
}

} // namespace

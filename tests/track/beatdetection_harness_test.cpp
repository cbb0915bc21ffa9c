// Beats made from what a real tempo tracker (qm-dsp, as packaged by Debian)
// finds in click tracks rendered by sox.

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <cmath>
#include <cstring>
#include <vector>

#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "track/beatfactory.h"

// The tempo tracker's headers pull in namespace std; keep them last.
#include <dsp/onsets/DetectionFunction.h>
#include <dsp/tempotracking/TempoTrackV2.h>

namespace {

using kwelo::Bpm;
using kwelo::audio::FramePos;
using kwelo::audio::SampleRate;

constexpr int kSampleRate = 44100;
// The detection function's hop and window, as the beat analysis uses them.
constexpr unsigned int kStepSize = 512;
constexpr unsigned int kFrameLength = 1024;

bool runSox(const QStringList& arguments, QByteArray* pOutput = nullptr) {
    QProcess sox;
    sox.start(QStringLiteral("sox"), arguments);
    if (!sox.waitForStarted() || !sox.waitForFinished(60000)) {
        return false;
    }
    if (pOutput) {
        *pOutput = sox.readAllStandardOutput();
    }
    return sox.exitStatus() == QProcess::NormalExit && sox.exitCode() == 0;
}

// A 10 ms click at the start of every beat; no dither, so that every run
// renders the same samples.
bool renderClicks(const QString& path, double bpm, int beats) {
    const double period = 60.0 / bpm;
    return runSox({QStringLiteral("-D"), QStringLiteral("-n"), QStringLiteral("-r"),
            QString::number(kSampleRate), QStringLiteral("-c"), QStringLiteral("1"),
            QStringLiteral("-b"), QStringLiteral("16"), path, QStringLiteral("synth"),
            QStringLiteral("0.01"), QStringLiteral("sine"), QStringLiteral("2000"),
            QStringLiteral("fade"), QStringLiteral("0"), QStringLiteral("0.01"),
            QStringLiteral("0.009"), QStringLiteral("pad"), QStringLiteral("0"),
            QString::number(period - 0.01, 'f', 7), QStringLiteral("repeat"),
            QString::number(beats - 1)});
}

std::vector<double> readSamples(const QString& path) {
    QByteArray raw;
    if (!runSox({path, QStringLiteral("-t"), QStringLiteral("f32"), QStringLiteral("-")}, &raw)) {
        return {};
    }
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(raw.size()) / sizeof(float));
    for (qsizetype offset = 0; offset + qsizetype{sizeof(float)} <= raw.size();
            offset += sizeof(float)) {
        float sample;
        std::memcpy(&sample, raw.constData() + offset, sizeof(sample));
        samples.push_back(sample);
    }
    return samples;
}

// The beat positions (frames) the tempo tracker finds.
QVector<FramePos> detectBeats(const std::vector<double>& samples) {
    DFConfig config;
    config.stepSize = kStepSize;
    config.frameLength = kFrameLength;
    config.DFType = DF_COMPLEXSD;
    config.dbRise = 3;
    config.adaptiveWhitening = false;
    config.whiteningRelaxCoeff = -1;
    config.whiteningFloor = -1;
    DetectionFunction detectionFunction(config);
    std::vector<double> df;
    for (std::size_t start = 0; start + kFrameLength <= samples.size(); start += kStepSize) {
        df.push_back(detectionFunction.processTimeDomain(samples.data() + start));
    }
    TempoTrackV2 tracker(kSampleRate, kStepSize);
    std::vector<double> beatPeriod(df.size());
    std::vector<double> tempi;
    tracker.calculateBeatPeriod(df, beatPeriod, tempi);
    std::vector<double> beats;
    tracker.calculateBeats(df, beatPeriod, beats);
    QVector<FramePos> positions;
    for (double beat : beats) {
        positions.append(FramePos(beat * kStepSize));
    }
    return positions;
}

QHash<QString, QString> trackerVersionInfo() {
    QHash<QString, QString> info;
    info.insert(QStringLiteral("vamp_plugin_id"), QStringLiteral("qm-tempotracker:0"));
    return info;
}

TEST(BeatDetectionHarnessTest, ConstantClickTrackGivesAGridAt127Bpm) {
    KWELO_REQUIRE_TOOLS("sox");
    kwelo::test::TempDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("click127.wav"));
    ASSERT_TRUE(renderClicks(path, 127, 64));
    const std::vector<double> samples = readSamples(path);
    ASSERT_GT(samples.size(), 30u * kSampleRate);

    const QVector<FramePos> beats = detectBeats(samples);
    ASSERT_GT(beats.size(), 50);

    const BeatsPointer pGrid = BeatFactory::makePreferredBeats(
            beats, trackerVersionInfo(), true, SampleRate(kSampleRate));
    ASSERT_TRUE(pGrid);
    EXPECT_TRUE(pGrid->hasConstantTempo());
    EXPECT_EQ(Bpm(127), pGrid->getLastMarkerBpm());
    EXPECT_EQ(QStringLiteral("BeatGrid-2.0"), pGrid->getVersion());
    EXPECT_EQ(
            QStringLiteral("rounding=V4|vamp_plugin_id=qm-tempotracker:0"), pGrid->getSubVersion());
    // The grid's beats lie on the clicks (the tracker's resolution is one
    // hop of 512 frames).
    const double period = kSampleRate * 60.0 / 127;
    for (int click : {1, 20, 40, 60}) {
        const double clickFrame = click * period;
        EXPECT_NEAR(clickFrame, pGrid->findClosestBeat(FramePos(clickFrame)).value(), kStepSize)
                << "click " << click;
    }
}

TEST(BeatDetectionHarnessTest, TempoChangeGivesAMapWithAMarkerNearTheChange) {
    KWELO_REQUIRE_TOOLS("sox");
    kwelo::test::TempDir dir;
    const QString first = QDir(dir.path()).filePath(QStringLiteral("first.wav"));
    const QString second = QDir(dir.path()).filePath(QStringLiteral("second.wav"));
    const QString both = QDir(dir.path()).filePath(QStringLiteral("both.wav"));
    ASSERT_TRUE(renderClicks(first, 127, 64));
    ASSERT_TRUE(renderClicks(second, 110, 56));
    ASSERT_TRUE(runSox({QStringLiteral("-D"), first, second, both}));
    const std::vector<double> samples = readSamples(both);
    const double changeFrame = 64 * std::round(kSampleRate * 60.0 / 127);
    ASSERT_GT(samples.size(), changeFrame * 1.8);

    const QVector<FramePos> beats = detectBeats(samples);
    const BeatsPointer pMap = BeatFactory::makePreferredBeats(
            beats, trackerVersionInfo(), false, SampleRate(kSampleRate));
    ASSERT_TRUE(pMap);
    EXPECT_FALSE(pMap->hasConstantTempo());
    EXPECT_EQ(QStringLiteral("BeatMap-1.0"), pMap->getVersion());

    // A marker within a beat of the change, and the two tempos either side.
    double nearest = std::numeric_limits<double>::max();
    for (const kwelo::BeatMarker& marker : pMap->getMarkers()) {
        if (std::abs(marker.position().value() - changeFrame) < std::abs(nearest - changeFrame)) {
            nearest = marker.position().value();
        }
    }
    EXPECT_NEAR(changeFrame, nearest, kSampleRate * 60.0 / 127);
    EXPECT_NEAR(127, pMap->getBpmInRange(FramePos(0), FramePos(changeFrame)).value(), 0.5);
    EXPECT_NEAR(
            110, pMap->getBpmInRange(FramePos(changeFrame), FramePos(samples.size())).value(), 0.5);

    // Stored and read back, the markers are exact.
    const BeatsPointer pRead = kwelo::Beats::fromByteArray(SampleRate(kSampleRate),
            pMap->getVersion(), pMap->getSubVersion(), pMap->toByteArray());
    ASSERT_TRUE(pRead);
    EXPECT_EQ(pMap->getMarkers(), pRead->getMarkers());
}

}  // namespace

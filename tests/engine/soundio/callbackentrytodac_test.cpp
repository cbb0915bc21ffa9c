// When the clock device's output will be heard: the PortAudio clock
// callback's estimate from the API's time stamps (or the CPU timer), the
// network clock's from its stream clock, and what the displays read.

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "engine/sidechain/enginenetworkstream.h"
#include "engine/soundio/fakesounddevices.h"
#include "soundio/sounddevicenetwork.h"
#include "soundio/sounddeviceportaudio.h"
#include "support/allocationcounter.h"
#include "support/logcapture.h"
#include "util/realtime.h"
#include "util/statstestfixture.h"
#include "waveform/visualplayposition.h"

namespace {

using kwelo::test::AppControls;
using kwelo::test::CodeRecordingSoundManager;
using kwelo::test::LogCapture;
using Clock = PerformanceTimer::Clock;

constexpr SINT kFrames = 1024;
// 1024 frames at 48 kHz.
constexpr double kBuffer = 1024.0 / 48000.0;

PaDeviceInfo fakeDeviceInfo() {
    PaDeviceInfo info{};
    info.structVersion = 2;
    info.name = "fake card";
    info.hostApi = 0;
    info.maxInputChannels = 2;
    info.maxOutputChannels = 2;
    info.defaultSampleRate = 48000;
    return info;
}

Clock::time_point at(double seconds) {
    return Clock::time_point(
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
}

class PortAudioDacTimeTest : public kwelo::test::StatsTestFixture {
  protected:
    PortAudioDacTimeTest() :
            m_info(fakeDeviceInfo()),
            m_device(UserSettingsPointer(), &m_manager, &m_info, paJACK, 0) {
    }

    AppControls m_controls;
    CodeRecordingSoundManager m_manager;
    PaDeviceInfo m_info;
    SoundDevicePortAudio m_device;
};

// One callback after another, each row after the previous one.
TEST_F(PortAudioDacTimeTest, EstimateFromTimeStampsOrCpuTimer) {
    struct Row {
        const char* what;
        double sinceLast;  // seconds after the previous callback
        bool withTimeInfo;
        double currentTime;
        double dacTime;
        double expected;
        int invalidCount;
    };
    const double c = 100.0;  // the API's clock at the first callback
    const std::vector<Row> rows = {
            // The first callback is never judged by the change of the delay.
            {"first", 0, true, c, c + 0.030, 0.030, 0},
            {"steady", kBuffer, true, c + kBuffer, c + kBuffer + 0.030, 0.030, 0},
            {"jitter of 9.4 % of a buffer", kBuffer, true, c + 2 * kBuffer, c + 2 * kBuffer + 0.032,
                    0.032, 0},
            {"jitter of 37.5 %: CPU timer", kBuffer, true, c + 3 * kBuffer, c + 3 * kBuffer + 0.040,
                    0.032, 1},
            {"current after DAC: CPU timer", 0.75 * kBuffer, true, c + 4 * kBuffer,
                    c + 4 * kBuffer - 0.010, 0.032 + 0.25 * kBuffer, 2},
            {"zero time stamps", kBuffer, true, 0, 0, 0.032 + 0.25 * kBuffer, 3},
            // Two buffers late or more: a new delay is believed.
            {"late callback", 3 * kBuffer, true, c + 8 * kBuffer, c + 8 * kBuffer + 0.040, 0.040,
                    3},
            {"CPU timer clamped to two buffers", 0.1 * kBuffer, true, 0, 0, 2 * kBuffer, 4},
            {"CPU timer clamped to 0", 4 * kBuffer, true, 0, 0, 0, 5},
            {"no time info", kBuffer, false, 0, 0, 0, 6},
            {"back to the time stamps", kBuffer, true, c + 20 * kBuffer,
                    c + 20 * kBuffer + 0.001 * kBuffer, 0.001 * kBuffer, 6},
    };
    double now = 50.0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        now += row.sinceLast;
        PaStreamCallbackTimeInfo timeInfo{};
        timeInfo.currentTime = row.currentTime;
        timeInfo.outputBufferDacTime = row.dacTime;
        m_device.updateCallbackEntryToDacTime(
                kFrames, row.withTimeInfo ? &timeInfo : nullptr, at(now));
        const CallbackEntryToDac published = VisualPlayPosition::callbackEntryToDac();
        EXPECT_NEAR(row.expected, published.seconds, 1e-9);
        // The entry timer restarted at this callback.
        EXPECT_TRUE(published.entryTimer.startTime() == at(now));
        EXPECT_EQ(row.invalidCount, m_device.invalidTimeStampCount());
    }
}

TEST_F(PortAudioDacTimeTest, ThirdInvalidTimeStampWarnsInDeveloperMode) {
    const QString warning = QStringLiteral("Audio API provides invalid time stamps");
    for (const bool developer : {false, true}) {
        SCOPED_TRACE(developer);
        setCommandLine(developer ? QStringList{QStringLiteral("--developer")} : QStringList{});
        SoundDevicePortAudio device(UserSettingsPointer(), &m_manager, &m_info, paJACK, 0);
        PaStreamCallbackTimeInfo zero{};
        LogCapture log;
        for (int i = 1; i <= 4; ++i) {
            device.updateCallbackEntryToDacTime(kFrames, &zero, at(10.0 + i * kBuffer));
            EXPECT_EQ(developer && i >= 3, log.contains(QtWarningMsg, warning)) << i;
        }
    }
}

// The clock callback, driven without a stream on a thread of its own (it
// switches its thread's floating-point modes).
class PortAudioClockCallbackTest : public PortAudioDacTimeTest {
  protected:
    PortAudioClockCallbackTest() {
        m_device.prepareExchange(2, 2, kFrames, 2);
    }
    void runCallbacks(int count) {
        std::thread thread([&] {
            std::vector<CSAMPLE> out(2 * kFrames);
            const std::vector<CSAMPLE> in(2 * kFrames, 0.5f);
            // The first callback sets up its thread.
            m_device.callbackProcessClkRef(kFrames, out.data(), in.data(), nullptr, 0);
            kwelo::realtime::ScopedEngineThread engineThread;
            kwelo::test::ScopedAllocationCounter counter;
            for (int i = 0; i < count; ++i) {
                m_device.callbackProcessClkRef(kFrames, out.data(), in.data(), nullptr, 0);
            }
            m_allocations = counter.allocations() + counter.frees();
        });
        thread.join();
    }
    std::uint64_t m_allocations = 0;
};

TEST_F(PortAudioClockCallbackTest, StagesTimedInStatisticsMode) {
    setCommandLine({QStringLiteral("--stats")});
    createCollector();
    runCallbacks(5);
    const QStringList all = section(destroyCollector(), QStringLiteral("ALL STATS"));
    for (const char* stage : {"input", "prepare", "output"}) {
        const QString prefix =
                QStringLiteral("Stat(\"SoundDevicePortAudio::callbackProcess %1 ").arg(stage);
        const qsizetype index = all.indexOf(QRegularExpression(
                QRegularExpression::escape(prefix) + QStringLiteral(".*\",\"count=6,.*")));
        EXPECT_GE(index, 0) << stage << "\n" << all.join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(PortAudioClockCallbackTest, AllocatesNothingOutsideStatisticsMode) {
    runCallbacks(20);
    EXPECT_EQ(0u, m_allocations);
    // No time info: the CPU timer's estimate, within two buffers.
    const CallbackEntryToDac published = VisualPlayPosition::callbackEntryToDac();
    EXPECT_GE(published.seconds, 0.0);
    EXPECT_LE(published.seconds, 2 * kBuffer);
    EXPECT_EQ(21, m_device.invalidTimeStampCount());
}

// The network clock: its output is due when the stream clock reaches the
// period's target time.
TEST(NetworkDacTimeTest, TimeToTargetOfThePeriod) {
    const AppControls controls;
    std::atomic<std::int64_t> nowUs{0};
    CodeRecordingSoundManager manager;
    auto pStream =
            QSharedPointer<EngineNetworkStream>::create(2, 0, [&nowUs] { return nowUs.load(); });
    SoundDeviceNetwork device(UserSettingsPointer(), &manager, pStream);
    device.setSampleRate(kwelo::audio::SampleRate(48000));
    device.setConfigFramesPerBuffer(kFrames);
    constexpr std::int64_t kStartUs = 1000000;
    nowUs.store(kStartUs);
    // Not the clock: no thread runs the periods, the test does.
    ASSERT_EQ(SoundDeviceStatus::Ok, device.open(false, 2));
    // Stream time at each period's start, and the expected delay: the
    // target advances by 21333 us a period.
    const std::vector<std::pair<std::int64_t, double>> rows = {
            {20000, 0.001333}, {30000, 0.012666},
            {63999, 0.000000 + 0.0001},           // on target: the floor
            {70000, 0.015332}, {200000, 0.0001},  // far behind
    };
    for (const auto& [streamUs, expected] : rows) {
        SCOPED_TRACE(streamUs);
        nowUs.store(kStartUs + streamUs);
        const auto before = Clock::now();
        device.callbackProcessClkRef();
        const CallbackEntryToDac published = VisualPlayPosition::callbackEntryToDac();
        EXPECT_NEAR(expected, published.seconds, 1e-9);
        EXPECT_TRUE(published.entryTimer.startTime() >= before);
    }
    device.close();
}

}  // namespace

// The network stream and the network sound device: worker slots, the
// stream clock, the drift decisions per worker with a clock the test sets,
// and the device as the engine's clock.

#include "soundio/sounddevicenetwork.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "engine/sidechain/enginenetworkstream.h"
#include "engine/soundio/fakesounddevices.h"
#include "support/logcapture.h"
#include "support/tempdir.h"

namespace {

using kwelo::test::AppControls;
using kwelo::test::CodeRecordingSoundManager;
using kwelo::test::LogCapture;
using kwelo::test::ManualClockDevice;
using kwelo::test::StubSource;

// A broadcast connection whose thread is the test.
class TestWorker : public NetworkOutputStreamWorker {
  public:
    void process(const CSAMPLE*, std::size_t) override {
    }
    void shutdown() override {
    }
    void outputAvailable() override {
        ++wakeUps;
    }
    void setOutputFifo(QSharedPointer<kwelo::FIFO<CSAMPLE>> pFifo) override {
        m_pFifo = pFifo;
    }
    QSharedPointer<kwelo::FIFO<CSAMPLE>> getOutputFifo() override {
        return m_pFifo;
    }
    bool threadWaiting() override {
        return waiting;
    }
    // Everything in the FIFO, taken out.
    std::vector<CSAMPLE> drain() {
        std::vector<CSAMPLE> samples(static_cast<std::size_t>(m_pFifo->readAvailable()));
        m_pFifo->read(samples.data(), static_cast<int>(samples.size()));
        return samples;
    }

    bool waiting = true;
    int wakeUps = 0;

  private:
    QSharedPointer<kwelo::FIFO<CSAMPLE>> m_pFifo;
};

// A clock the test moves.
class FakeClock {
  public:
    NetworkClockUs clock() {
        return [this] { return m_nowUs.load(); };
    }
    void setUs(std::int64_t us) {
        m_nowUs.store(us);
    }

  private:
    std::atomic<std::int64_t> m_nowUs{1000000};
};

TEST(EngineNetworkStreamTest, WorkerSlots) {
    EngineNetworkStream stream(2, 0);
    std::vector<QSharedPointer<TestWorker>> workers;
    for (int i = 0; i < EngineNetworkStream::kMaxWorkers; ++i) {
        workers.push_back(QSharedPointer<TestWorker>::create());
        stream.addOutputWorker(workers.back());
        ASSERT_TRUE(workers.back()->getOutputFifo());
        EXPECT_EQ(65536, workers.back()->getOutputFifo()->size());
    }
    auto extra = QSharedPointer<TestWorker>::create();
    {
        const LogCapture log;
        stream.addOutputWorker(extra);
        EXPECT_TRUE(log.contains(QtWarningMsg, QString("no free slot left")));
    }
    EXPECT_FALSE(extra->getOutputFifo());
    int count = 0;
    stream.withOutputWorkers([&count](const NetworkOutputStreamWorkerPtr&) { ++count; });
    EXPECT_EQ(16, count);

    stream.removeOutputWorker(workers[3]);
    stream.addOutputWorker(extra);
    EXPECT_TRUE(extra->getOutputFifo());
    bool extraListed = false;
    stream.withOutputWorkers([&](const NetworkOutputStreamWorkerPtr& pWorker) {
        extraListed = extraListed || pWorker == extra;
    });
    EXPECT_TRUE(extraListed);
    const LogCapture log;
    stream.removeOutputWorker(workers[3]);
    EXPECT_TRUE(log.contains(QtWarningMsg, QString("removeWorker: ERROR: worker not found")));
}

TEST(EngineNetworkStreamTest, StreamClock) {
    FakeClock clock;
    EngineNetworkStream stream(2, 2, clock.clock());
    auto worker = QSharedPointer<TestWorker>::create();
    stream.addOutputWorker(worker);
    clock.setUs(5000000);
    // Not started: no frames are due.
    EXPECT_EQ(0, worker->getStreamTimeFrames());
    stream.startStream(kwelo::audio::SampleRate(44100));
    clock.setUs(6000000);
    EXPECT_EQ(44100, worker->getStreamTimeFrames());
    EXPECT_EQ(1000000, stream.getInputStreamTimeUs());
    EXPECT_EQ(44100, stream.getReadExpected());
    std::vector<CSAMPLE> input(64, 3.0f);
    stream.read(input.data(), 32);
    EXPECT_EQ(std::vector<CSAMPLE>(64, 0.0f), input);
    stream.stopStream();
    EXPECT_EQ(0, worker->getStreamTimeFrames());
}

// The device follows another clock; the test sets the stream clock so that
// the worker has a chosen number of frames due at each pass.
class SoundDeviceNetworkWorkerTest : public testing::Test {
  protected:
    static constexpr SINT kFrames = 1024;
    static constexpr int kChunk = 2 * kFrames;
    static constexpr std::int64_t kStartUs = 1000000;

    SoundDeviceNetworkWorkerTest() :
            m_pStream(QSharedPointer<EngineNetworkStream>::create(2, 0, m_clock.clock())),
            m_device(UserSettingsPointer(), &m_manager, m_pStream),
            m_pWorker(QSharedPointer<TestWorker>::create()) {
        for (std::size_t i = 0; i < m_source.samples.size(); ++i) {
            m_source.samples[i] = static_cast<CSAMPLE>(i) / 65536.0f;
        }
        m_device.setSampleRate(kwelo::audio::SampleRate(48000));
        m_device.setConfigFramesPerBuffer(kFrames);
        EXPECT_EQ(SoundDeviceStatus::Ok,
                m_device.addOutput(AudioOutputBuffer(
                        AudioOutput(AudioPath::RECORD_BROADCAST, 0, 2), m_source.samples)));
        m_pStream->addOutputWorker(m_pWorker);
        m_clock.setUs(kStartUs);
        EXPECT_EQ(SoundDeviceStatus::Ok, m_device.open(false, 2));
    }
    ~SoundDeviceNetworkWorkerTest() override {
        m_device.close();
    }

    // One pass with that many frames due to the worker; what it received.
    std::vector<CSAMPLE> passWithDue(std::int64_t framesDue) {
        const std::int64_t frames = m_pWorker->framesWritten() + framesDue;
        // Just past the moment the frame count is reached.
        m_clock.setUs(kStartUs + (frames * 1000000 + 47999) / 48000 + 1);
        EXPECT_EQ(frames, m_pWorker->getStreamTimeFrames());
        m_manager.clearCodes();
        m_device.writeProcess(kFrames);
        return m_pWorker->drain();
    }

    AppControls m_controls;
    FakeClock m_clock;
    CodeRecordingSoundManager m_manager;
    StubSource m_source;
    QSharedPointer<EngineNetworkStream> m_pStream;
    SoundDeviceNetwork m_device;
    QSharedPointer<TestWorker> m_pWorker;
};

TEST_F(SoundDeviceNetworkWorkerTest, DriftDecisions) {
    const std::vector<CSAMPLE> chunk(m_source.samples.begin(), m_source.samples.begin() + kChunk);
    // Following another clock it takes the engine's largest block.
    EXPECT_EQ(32768, m_device.outputFifoSize());

    // On time: the chunk as it is.
    EXPECT_EQ(chunk, passWithDue(kFrames));
    EXPECT_FALSE(m_pWorker->outputDrift());

    // Ahead of its clock: nothing this time.
    EXPECT_TRUE(passWithDue(0).empty());
    EXPECT_TRUE(m_manager.reported(25));

    // More than a chunk behind: first noted, then filled with silence.
    EXPECT_EQ(chunk, passWithDue(2600));
    EXPECT_TRUE(m_pWorker->outputDrift());
    EXPECT_FALSE(m_manager.reported(24));
    const std::vector<CSAMPLE> filled = passWithDue(2600);
    ASSERT_EQ(static_cast<std::size_t>(2 * (2600 - kFrames - kFrames) + kChunk), filled.size());
    EXPECT_EQ(std::vector<CSAMPLE>(2 * (2600 - 2 * kFrames), 0.0f),
            std::vector<CSAMPLE>(filled.begin(), filled.end() - kChunk));
    EXPECT_EQ(chunk, std::vector<CSAMPLE>(filled.end() - kChunk, filled.end()));
    EXPECT_TRUE(m_manager.reported(24));

    // Back on time clears the flag.
    EXPECT_EQ(chunk, passWithDue(kFrames));
    EXPECT_FALSE(m_pWorker->outputDrift());

    // Between half a chunk and a chunk behind: noted, then one frame
    // repeated.
    EXPECT_EQ(chunk, passWithDue(1700));
    const std::vector<CSAMPLE> repeated = passWithDue(1700);
    ASSERT_EQ(static_cast<std::size_t>(kChunk + 2), repeated.size());
    EXPECT_EQ(chunk[0], repeated[0]);
    EXPECT_EQ(chunk[1], repeated[1]);
    EXPECT_EQ(chunk, std::vector<CSAMPLE>(repeated.begin() + 2, repeated.end()));

    // Less than half a chunk due: noted, then one frame dropped.
    passWithDue(kFrames);
    EXPECT_EQ(chunk, passWithDue(400));
    const std::vector<CSAMPLE> dropped = passWithDue(400);
    EXPECT_EQ(std::vector<CSAMPLE>(chunk.begin() + 2, chunk.end()), dropped);
}

// A worker whose thread does not wait still has the frames counted.
TEST_F(SoundDeviceNetworkWorkerTest, BusyWorkerIsCountedAsServed) {
    m_pWorker->waiting = false;
    const std::int64_t before = m_pWorker->framesWritten();
    EXPECT_TRUE(passWithDue(kFrames).empty());
    EXPECT_EQ(before + kFrames, m_pWorker->framesWritten());
}

// No device configured: the network device runs the engine at the pace of
// the stream clock.
class SoundDeviceNetworkClockTest : public testing::Test {
  protected:
    SoundDeviceNetworkClockTest() {
        auto factory = [this](UserSettingsPointer, SoundManager* pManager) {
            auto pEnumerator = std::make_unique<kwelo::test::FakeEnumerator>();
            m_pInputDevice = new ManualClockDevice(pManager, "inputs", 0, 2, "Fake API", 0);
            m_pInputDevice->recordPasses = false;
            pEnumerator->devices.push_back(SoundDevicePointer(m_pInputDevice));
            return pEnumerator;
        };
        m_pManager = std::make_unique<CodeRecordingSoundManager>(UserSettingsPointer(), nullptr,
                SoundManager::DeviceDiscovery::Immediate, factory,
                m_dir.filePath("soundconfig.xml"));
        m_pManager->registerInput(AudioInput(AudioPath::AUXILIARY, 0, 2), nullptr);
        m_pManager->registerOutput(AudioOutput(AudioPath::RECORD_BROADCAST, 0, 2), &m_source);
        SoundManagerConfig config = m_pManager->getConfig();
        config.setAPI("Fake API");
        config.setSampleRate(kwelo::audio::SampleRate(48000));
        config.setAudioBufferSizeIndex(5);
        config.clearOutputs();
        config.clearInputs();
        // A device that only takes input is passive: it cannot be the clock.
        config.addInput(m_pInputDevice->getDeviceId(), AudioInput(AudioPath::AUXILIARY, 0, 2));
        m_config = config;
    }
    ~SoundDeviceNetworkClockTest() override {
        m_pManager->closeDevices();
    }

    // Waits until that many clock periods ran; false after ten seconds.
    bool waitForPeriods(int periods) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_pInputDevice->readCount.load() < periods) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    kwelo::test::TempDir m_dir;
    AppControls m_controls;
    StubSource m_source;
    ManualClockDevice* m_pInputDevice = nullptr;
    std::unique_ptr<CodeRecordingSoundManager> m_pManager;
    SoundManagerConfig m_config;
};

TEST_F(SoundDeviceNetworkClockTest, PacedByTheStreamClock) {
    // Record output every frame of which is (0.25, -0.5).
    for (std::size_t i = 0; i < m_source.samples.size(); i += 2) {
        m_source.samples[i] = 0.25f;
        m_source.samples[i + 1] = -0.5f;
    }
    auto worker = QSharedPointer<TestWorker>::create();
    m_pManager->getNetworkStream()->addOutputWorker(worker);
    // The worker's own thread, taking what arrives.
    std::atomic<bool> stop{false};
    std::vector<CSAMPLE> received;
    std::thread consumer([&] {
        while (!stop.load()) {
            const std::vector<CSAMPLE> samples = worker->drain();
            received.insert(received.end(), samples.begin(), samples.end());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    ASSERT_EQ(SoundDeviceStatus::Ok, m_pManager->setConfig(m_config));
    const auto* pNetwork =
            static_cast<const SoundDeviceNetwork*>(m_pManager->getNetworkDevice().data());
    EXPECT_TRUE(pNetwork->isClockReference());
    EXPECT_EQ(48000.0, m_controls.sampleRate.get());

    EXPECT_TRUE(waitForPeriods(1));
    QElapsedTimer timer;
    timer.start();
    const int first = m_pInputDevice->readCount.load();
    EXPECT_TRUE(waitForPeriods(first + 100));
    const double seconds = static_cast<double>(timer.nsecsElapsed()) * 1e-9;
    EXPECT_NEAR(100 * 1024 / 48000.0, seconds, 100 * 1024 / 48000.0 * 0.05);
    const double usage = m_controls.usage.get();
    EXPECT_GE(usage, 0.0);
    EXPECT_LE(usage, 1.0);
    m_pManager->closeDevices();
    stop.store(true);
    consumer.join();

    // The worker got the record output and nothing else, about as many
    // frames as the clock ran.
    EXPECT_NEAR(static_cast<double>(received.size()) / 2, seconds * 48000, 48000 * 0.2);
    for (std::size_t i = 0; i < received.size(); i += 2) {
        ASSERT_EQ(0.25f, received[i]) << i;
        ASSERT_EQ(-0.5f, received[i + 1]) << i;
    }
    EXPECT_FALSE(m_pManager->reported(22));
    EXPECT_FALSE(m_pManager->reported(22));
}

// A worker whose thread stopped taking samples fills up; the silence it can
// no longer take must not hold back the clock.
TEST_F(SoundDeviceNetworkClockTest, FullWorkerDoesNotStallTheClock) {
    auto worker = QSharedPointer<TestWorker>::create();
    m_pManager->getNetworkStream()->addOutputWorker(worker);
    ASSERT_EQ(SoundDeviceStatus::Ok, m_pManager->setConfig(m_config));
    EXPECT_TRUE(waitForPeriods(1));
    QElapsedTimer timer;
    timer.start();
    const int first = m_pInputDevice->readCount.load();
    EXPECT_TRUE(waitForPeriods(first + 100));
    const double seconds = static_cast<double>(timer.nsecsElapsed()) * 1e-9;
    EXPECT_NEAR(100 * 1024 / 48000.0, seconds, 100 * 1024 / 48000.0 * 0.05);
    m_pManager->closeDevices();
    EXPECT_GT(worker->overflowCount(), 0);
}

// A period that runs more than a buffer late is reported.
TEST_F(SoundDeviceNetworkClockTest, LatePeriodReported) {
    // Periods of 50 ms against buffers of 21.3 ms: the second ends 36 ms
    // after its target, the third (the last, as the close comes while it
    // runs) 65 ms.
    m_pInputDevice->readSleepMs = 50;
    ASSERT_EQ(SoundDeviceStatus::Ok, m_pManager->setConfig(m_config));
    ASSERT_TRUE(waitForPeriods(2));
    m_pManager->closeDevices();
    EXPECT_TRUE(m_pManager->reported(22));
}

}  // namespace

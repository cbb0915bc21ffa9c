// The sound manager: registration, device set-up with the choice of the
// clock reference, the callback routing and the overload indicator, driven
// by devices whose clock is the test.

#include "soundio/soundmanager.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <atomic>
#include <thread>

#include "control/controlobject.h"
#include "engine/soundio/fakesounddevices.h"
#include "soundio/sounddevicenetwork.h"
#include "support/allocationcounter.h"
#include "support/logcapture.h"
#include "support/tempdir.h"
#include "util/realtime.h"

namespace {

using kwelo::test::FakeEnumerator;
using kwelo::test::LogCapture;
using kwelo::test::ManualClockDevice;
using kwelo::test::RecordingDestination;
using kwelo::test::StubSource;
using kwelo::test::TempDir;

const QString kApi = QStringLiteral("Fake API");

double status() {
    return ControlObject::get(ConfigKey("[SoundManager]", "status"));
}

class SoundManagerTest : public testing::Test {
  protected:
    SoundManagerTest() :
            m_overloadCount(m_controls.overloadCount),
            m_overload(m_controls.overload) {
        auto factory = [this](UserSettingsPointer, SoundManager* pManager) {
            auto pEnumerator = std::make_unique<FakeEnumerator>();
            for (int i = 0; i < 3; ++i) {
                auto* pDevice = new ManualClockDevice(
                        pManager, QStringLiteral("card %1").arg(i), 4, 4, kApi, i);
                m_devices.append(pDevice);
                pEnumerator->devices.push_back(SoundDevicePointer(pDevice));
            }
            return pEnumerator;
        };
        m_pManager = std::make_unique<SoundManager>(UserSettingsPointer(), nullptr,
                SoundManager::DeviceDiscovery::Immediate, factory,
                m_dir.filePath("soundconfig.xml"));
        for (const AudioOutput& output : {AudioOutput(AudioPath::MAIN, 0, 2),
                     AudioOutput(AudioPath::HEADPHONES, 0, 2), AudioOutput(AudioPath::BOOTH, 0, 2),
                     AudioOutput(AudioPath::BUS, 0, 2, 0), AudioOutput(AudioPath::DECK, 0, 2, 0),
                     AudioOutput(AudioPath::DECK, 0, 2, 1)}) {
            m_pManager->registerOutput(output, &m_source);
        }
    }

    ManualClockDevice& device(int index) {
        return *m_devices[index];
    }

    // A configuration of exactly these connections.
    struct Route {
        int device;
        AudioOutput output;
    };
    SoundManagerConfig configWith(const QList<Route>& outputs,
            const QList<std::pair<int, AudioInput>>& inputs = {}) const {
        SoundManagerConfig config = m_pManager->getConfig();
        config.setAPI(kApi);
        config.clearOutputs();
        config.clearInputs();
        for (const Route& route : outputs) {
            config.addOutput(m_devices[route.device]->getDeviceId(), route.output);
        }
        for (const auto& [index, input] : inputs) {
            config.addInput(m_devices[index]->getDeviceId(), input);
        }
        return config;
    }

    // The device opened as the clock reference; kNetwork for the network
    // device, -1 for none.
    static constexpr int kNetwork = 9;
    int clockDevice() const {
        int clock = -1;
        const auto* pNetwork =
                static_cast<const SoundDeviceNetwork*>(m_pManager->getNetworkDevice().data());
        if (pNetwork->isClockReference()) {
            clock = kNetwork;
        }
        for (int i = 0; i < m_devices.size(); ++i) {
            if (m_devices[i]->isOpen() && m_devices[i]->isClockReference) {
                EXPECT_EQ(-1, clock) << "two clock references";
                clock = i;
            }
        }
        return clock;
    }

    TempDir m_dir;
    kwelo::test::AppControls m_controls;
    ControlObject& m_overloadCount;
    ControlObject& m_overload;
    QList<ManualClockDevice*> m_devices;
    StubSource m_source;
    std::unique_ptr<SoundManager> m_pManager;
};

TEST_F(SoundManagerTest, ClockReferenceChoice) {
    const AudioOutput main(AudioPath::MAIN, 0, 2);
    const AudioOutput mainHigh(AudioPath::MAIN, 2, 2);
    const AudioOutput deck1(AudioPath::DECK, 2, 2, 0);
    const AudioOutput deck2(AudioPath::DECK, 0, 2, 1);
    const AudioOutput bus(AudioPath::BUS, 0, 2, 0);
    const AudioOutput headphones(AudioPath::HEADPHONES, 0, 2);
    const struct {
        const char* name;
        QList<Route> routes;
        bool forceNetworkClock;
        int clock;
    } cases[] = {
            {"main on the second, deck on the first", {{0, deck1}, {1, main}}, false, 1},
            {"decks on two devices", {{0, deck1}, {1, deck2}}, false, 0},
            {"bus and deck alike", {{1, deck1}, {2, bus}}, false, 1},
            {"bus before deck", {{0, bus}, {2, deck1}}, false, 0},
            {"main on two: the last", {{0, main}, {2, mainHigh}}, false, 2},
            {"main beats an earlier deck", {{0, deck2}, {0, mainHigh}, {1, deck1}}, false, 0},
            {"headphones alone: the network", {{0, headphones}}, false, kNetwork},
            {"forced network clock", {{0, main}}, true, kNetwork},
            {"nothing configured: the network", {}, false, kNetwork},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SoundManagerConfig config = configWith(c.routes);
        config.setForceNetworkClock(c.forceNetworkClock);
        EXPECT_EQ(SoundDeviceStatus::Ok, m_pManager->setConfig(config));
        EXPECT_EQ(c.clock, clockDevice());
        EXPECT_EQ(2.0, status());
    }
}

TEST_F(SoundManagerTest, StatusesAndMessages) {
    EXPECT_EQ(QString("Error opening \"a device\"\nAn unknown error occurred"),
            m_pManager->getLastErrorMessage(SoundDeviceStatus::TooFewOutputChannels));
    const struct {
        const char* name;
        QList<Route> routes;
        QList<std::pair<int, AudioInput>> inputs;
        int failingDevice;
        SoundDeviceStatus result;
        double status;
        QString message;
    } cases[] = {
            {"clash",
                    {{0, AudioOutput(AudioPath::MAIN, 0, 2)},
                            {0, AudioOutput(AudioPath::BOOTH, 1, 2)}},
                    {}, -1, SoundDeviceStatus::OutputChannelClash, 0,
                    "Two outputs cannot share channels on \"card 0\""},
            {"too few outputs", {{1, AudioOutput(AudioPath::MAIN, 3, 2)}}, {}, -1,
                    SoundDeviceStatus::TooFewOutputChannels, 0,
                    "Error opening \"card 1\"\nfake failure"},
            {"too few inputs", {{0, AudioOutput(AudioPath::MAIN, 0, 2)}},
                    {{2, AudioInput(AudioPath::AUXILIARY, 4, 1)}}, -1,
                    SoundDeviceStatus::TooFewInputChannels, 0,
                    "Error opening \"card 2\"\nfake failure"},
            {"open fails",
                    {{0, AudioOutput(AudioPath::MAIN, 0, 2)},
                            {1, AudioOutput(AudioPath::BOOTH, 0, 2)}},
                    {}, 1, SoundDeviceStatus::Failed, 0, "Error opening \"card 1\"\nfake failure"},
            {"ok", {{0, AudioOutput(AudioPath::MAIN, 0, 2)}}, {}, -1, SoundDeviceStatus::Ok, 2,
                    QString()},
    };
    m_pManager->registerInput(AudioInput(AudioPath::AUXILIARY, 0, 2), nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (ManualClockDevice* pDevice : std::as_const(m_devices)) {
            pDevice->failOpen = false;
        }
        if (c.failingDevice >= 0) {
            device(c.failingDevice).failOpen = true;
        }
        QSignalSpy setUp(m_pManager.get(), &SoundManager::devicesSetup);
        QSignalSpy closed(m_pManager.get(), &SoundManager::devicesClosed);
        EXPECT_EQ(c.result, m_pManager->setConfig(configWith(c.routes, c.inputs)));
        EXPECT_EQ(c.status, status());
        EXPECT_EQ(c.result == SoundDeviceStatus::Ok ? 1 : 0, setUp.count());
        if (c.result != SoundDeviceStatus::Ok) {
            // The close before the set-up and the one after its failure.
            EXPECT_EQ(2, closed.count());
            for (ManualClockDevice* pDevice : std::as_const(m_devices)) {
                EXPECT_FALSE(pDevice->isOpen());
            }
            EXPECT_EQ(c.message, m_pManager->getLastErrorMessage(c.result));
        }
    }
}

// An absent device does not stop the others; the file is not written.
TEST_F(SoundManagerTest, MissingDevice) {
    SoundManagerConfig config = configWith({{0, AudioOutput(AudioPath::MAIN, 0, 2)}});
    SoundDeviceId absent;
    absent.name = "gone";
    absent.portAudioIndex = 9;
    config.addOutput(absent, AudioOutput(AudioPath::BOOTH, 0, 2));
    QSignalSpy setUp(m_pManager.get(), &SoundManager::devicesSetup);
    const LogCapture log;
    EXPECT_EQ(SoundDeviceStatus::DeviceMissing, m_pManager->setConfig(config));
    EXPECT_TRUE(device(0).isOpen());
    EXPECT_EQ(2.0, status());
    EXPECT_EQ(0, setUp.count());
    EXPECT_EQ(QString("Error opening \"gone\"\nDevice not found"),
            m_pManager->getLastErrorMessage(SoundDeviceStatus::DeviceMissing));
    EXPECT_TRUE(log.contains(QtWarningMsg, QString("SoundDeviceId(gone, 9) not found")));
}

TEST_F(SoundManagerTest, OverloadHolds) {
    const struct {
        unsigned int sampleRate;
        SINT frames;
        int hold;
    } cases[] = {{44100, 512, 43}, {48000, 1024, 23}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hold);
        SoundManagerConfig config = configWith({{0, AudioOutput(AudioPath::MAIN, 0, 2)}});
        config.setSampleRate(kwelo::audio::SampleRate(c.sampleRate));
        ASSERT_EQ(SoundDeviceStatus::Ok, m_pManager->setConfig(config));
        EXPECT_EQ(0.0, m_overloadCount.get());
        device(0).tick(c.frames);
        EXPECT_EQ(0.0, m_overload.get());

        m_pManager->underflowHappened(5);
        // A callback without frames says nothing.
        m_pManager->processUnderflowHappened(0);
        m_pManager->processUnderflowHappened(-1);
        EXPECT_EQ(0.0, m_overload.get());
        device(0).tick(c.frames);
        EXPECT_EQ(1.0, m_overload.get());
        EXPECT_EQ(1.0, m_overloadCount.get());
        // More underflows within the hold count once, after it.
        m_pManager->underflowHappened(5);
        for (int i = 0; i < c.hold; ++i) {
            device(0).tick(c.frames);
            ASSERT_EQ(1.0, m_overload.get()) << i;
            ASSERT_EQ(1.0, m_overloadCount.get()) << i;
        }
        device(0).tick(c.frames);
        EXPECT_EQ(2.0, m_overloadCount.get());
        for (int i = 0; i < c.hold; ++i) {
            device(0).tick(c.frames);
        }
        EXPECT_EQ(1.0, m_overload.get());
        device(0).tick(c.frames);
        EXPECT_EQ(0.0, m_overload.get());
        EXPECT_EQ(2.0, m_overloadCount.get());
    }
}

TEST_F(SoundManagerTest, CallbackRouting) {
    RecordingDestination deck;
    RecordingDestination vinylControl;
    const AudioInput vinyl(AudioPath::VINYLCONTROL, 2, 2, 0);
    m_pManager->registerInput(vinyl, &deck);
    m_pManager->registerInput(vinyl, &vinylControl);
    EXPECT_EQ(2, m_pManager->registeredInputs().size());
    for (std::size_t i = 0; i < m_source.samples.size(); ++i) {
        m_source.samples[i] = static_cast<CSAMPLE>(i % 7) * 0.4f - 1.2f;
    }
    const SoundManagerConfig config = configWith(
            {{0, AudioOutput(AudioPath::MAIN, 0, 2)}, {1, AudioOutput(AudioPath::BOOTH, 2, 2)}},
            {{0, vinyl}});
    ASSERT_EQ(SoundDeviceStatus::Ok, m_pManager->setConfig(config));
    ASSERT_EQ(0, clockDevice());
    EXPECT_EQ(2, deck.configured.size() + vinylControl.configured.size());

    constexpr SINT kFrames = 64;
    device(0).deviceInput.assign(kFrames * 4, 0.0f);
    for (SINT i = 0; i < kFrames; ++i) {
        device(0).deviceInput[i * 4 + 2] = 0.001f * i;
        device(0).deviceInput[i * 4 + 3] = -0.001f * i;
    }
    device(0).tick(kFrames);
    for (const RecordingDestination* pDest : {&deck, &vinylControl}) {
        ASSERT_EQ(static_cast<std::size_t>(2 * kFrames), pDest->last.size());
        EXPECT_EQ(1, pDest->received);
        EXPECT_FLOAT_EQ(0.005f, pDest->last[10]);
        EXPECT_FLOAT_EQ(-0.005f, pDest->last[11]);
    }
    ASSERT_EQ(static_cast<std::size_t>(2 * kFrames), device(0).deviceOutput.size());
    for (SINT i = 0; i < 2 * kFrames; ++i) {
        ASSERT_EQ(std::clamp(m_source.samples[i], -1.0f, 1.0f), device(0).deviceOutput[i]) << i;
    }
    // The other device takes part in the clock thread's passes.
    EXPECT_EQ(std::vector<SINT>{kFrames}, device(1).reads);
    EXPECT_EQ(std::vector<SINT>{kFrames}, device(1).writes);
    m_pManager->closeDevices();
}

// After the first callbacks, the clock's callbacks (the manager's routing,
// the composing, the other devices' passes) allocate nothing.
TEST_F(SoundManagerTest, ClockCallbacksAllocateNothing) {
    RecordingDestination deck;
    const AudioInput vinyl(AudioPath::VINYLCONTROL, 2, 2, 0);
    m_pManager->registerInput(vinyl, &deck);
    ASSERT_EQ(SoundDeviceStatus::Ok,
            m_pManager->setConfig(configWith({{0, AudioOutput(AudioPath::MAIN, 0, 2)},
                                                     {0, AudioOutput(AudioPath::BOOTH, 2, 1)},
                                                     {1, AudioOutput(AudioPath::HEADPHONES, 0, 2)}},
                    {{0, vinyl}})));
    // The test devices' own bookkeeping would allocate.
    for (ManualClockDevice* pDevice : std::as_const(m_devices)) {
        pDevice->recordPasses = false;
    }
    device(0).tick(10000);
    device(0).tick(256);
    m_pManager->underflowHappened(5);
    {
        kwelo::realtime::ScopedEngineThread engineThread;
        kwelo::test::ScopedAllocationCounter counter;
        for (int i = 0; i < 20; ++i) {
            device(0).tick(256);
        }
        device(0).tick(10000);
        EXPECT_EQ(0u, counter.allocations());
        EXPECT_EQ(0u, counter.frees());
    }
    EXPECT_EQ(1.0, m_overload.get());
    m_pManager->closeDevices();
}

// A callback larger than the engine's buffers runs as sub-blocks.
TEST_F(SoundManagerTest, LargeCallbackRunsInSubBlocks) {
    ASSERT_EQ(SoundDeviceStatus::Ok,
            m_pManager->setConfig(configWith({{0, AudioOutput(AudioPath::MAIN, 0, 2)},
                    {1, AudioOutput(AudioPath::BOOTH, 0, 2)}})));
    m_source.samples[0] = 0.5f;
    m_source.samples[2 * 1808 - 1] = 0.25f;
    device(0).tick(10000);
    EXPECT_EQ((std::vector<SINT>{8192, 1808}), device(1).reads);
    EXPECT_EQ((std::vector<SINT>{8192, 1808}), device(1).writes);
    ASSERT_EQ(20000u, device(0).deviceOutput.size());
    EXPECT_EQ(0.5f, device(0).deviceOutput[0]);
    EXPECT_EQ(0.5f, device(0).deviceOutput[2 * 8192]);
    EXPECT_EQ(0.25f, device(0).deviceOutput[19999]);
}

// Paths nobody feeds or takes are left out, never dereferenced.
TEST_F(SoundManagerTest, UnregisteredPathsAreSkipped) {
    const LogCapture log;
    const SoundManagerConfig config = configWith(
            {{0, AudioOutput(AudioPath::MAIN, 0, 2)}, {0, AudioOutput(AudioPath::DECK, 2, 2, 5)}},
            {{0, AudioInput(AudioPath::MICROPHONE, 0, 1, 3)}});
    ASSERT_EQ(SoundDeviceStatus::Ok, m_pManager->setConfig(config));
    EXPECT_EQ(1, device(0).outputs().size());
    EXPECT_TRUE(device(0).inputs().isEmpty());
    EXPECT_TRUE(log.contains(QtDebugMsg, QString("No source registered for \"Deck 6\"")));
    EXPECT_TRUE(log.contains(QtDebugMsg, QString("No buffer registered for \"Microphone 4\"")));
    device(0).tick(32);
}

// However often the devices are closed, each path hears once that it was
// disconnected.
TEST_F(SoundManagerTest, PathsAreUnconfiguredOnce) {
    RecordingDestination microphone;
    const AudioInput input(AudioPath::MICROPHONE, 0, 1, 0);
    m_pManager->registerInput(input, &microphone);
    ASSERT_EQ(SoundDeviceStatus::Ok,
            m_pManager->setConfig(configWith({{0, AudioOutput(AudioPath::MAIN, 0, 2)},
                                                     {0, AudioOutput(AudioPath::BOOTH, 2, 2)}},
                    {{0, input}})));
    EXPECT_EQ(2, m_source.connected.size());
    m_pManager->closeDevices();
    m_pManager->closeActiveConfig();
    m_pManager->closeDevices();
    EXPECT_EQ(2, m_source.disconnected.size());
    EXPECT_EQ(1, microphone.unconfigured.size());
    EXPECT_EQ(0.0, status());
}

TEST_F(SoundManagerTest, Registration) {
    StubSource other;
    const LogCapture log;
    m_pManager->registerOutput(AudioOutput(AudioPath::DECK, 2, 2, 0), &other);
    EXPECT_EQ(1, log.debugAsserts().size());
    EXPECT_EQ(&m_source, m_pManager->sourceFor(AudioOutput(AudioPath::DECK, 0, 2, 0)));
    EXPECT_EQ(6, m_pManager->registeredOutputs().size());
    RecordingDestination a;
    RecordingDestination b;
    QSignalSpy registered(m_pManager.get(), &SoundManager::inputRegistered);
    m_pManager->registerInput(AudioInput(AudioPath::VINYLCONTROL, 0, 2, 1), &a);
    m_pManager->registerInput(AudioInput(AudioPath::VINYLCONTROL, 2, 2, 1), &b);
    EXPECT_EQ(2, registered.count());
    EXPECT_EQ(2, m_pManager->destinationsFor(AudioInput(AudioPath::VINYLCONTROL, 0, 2, 1)).size());
}

TEST_F(SoundManagerTest, DeviceLists) {
    EXPECT_TRUE(m_pManager->getDeviceList(SoundManagerConfig::kAPINone, true, true).isEmpty());
    EXPECT_EQ(3, m_pManager->getDeviceList(kApi, false, false).size());
    EXPECT_TRUE(m_pManager->getDeviceList("Other", true, true).isEmpty());
    EXPECT_EQ((QList<kwelo::audio::SampleRate>{kwelo::audio::SampleRate(44100),
                      kwelo::audio::SampleRate(48000), kwelo::audio::SampleRate(96000)}),
            m_pManager->getSampleRates(kApi));
}

// Inputs registered while the clock runs reach the callback through a
// published copy; the callback never reads a table being changed.
TEST_F(SoundManagerTest, InputsRegisteredWhileRunning) {
    // Counts the callbacks it heard, for another thread to read.
    class CountingDestination : public AudioDestination {
      public:
        void receiveBuffer(const AudioInput&, const CSAMPLE*, unsigned int) override {
            received.fetch_add(1);
        }
        std::atomic<int> received{0};
    };
    CountingDestination first;
    const AudioInput aux(AudioPath::AUXILIARY, 0, 2, 0);
    m_pManager->registerInput(aux, &first);
    ASSERT_EQ(SoundDeviceStatus::Ok,
            m_pManager->setConfig(
                    configWith({{0, AudioOutput(AudioPath::MAIN, 0, 2)}}, {{0, aux}})));
    std::atomic<bool> stop{false};
    std::thread clock([&] {
        while (!stop.load()) {
            device(0).tick(16);
        }
    });
    std::vector<std::unique_ptr<CountingDestination>> later;
    for (int i = 0; i < 200; ++i) {
        later.push_back(std::make_unique<CountingDestination>());
        m_pManager->registerInput(aux, later.back().get());
        m_pManager->registerInput(
                AudioInput(AudioPath::MICROPHONE, 0, 1, i % 8), later.back().get());
    }
    // The last one registered hears the clock.
    while (later.back()->received.load() == 0) {
        std::this_thread::yield();
    }
    stop.store(true);
    clock.join();
    EXPECT_GT(first.received.load(), 0);
    m_pManager->closeDevices();
}

}  // namespace

namespace {

// Until discovery is activated the manager sees no device, opens nothing
// and only keeps the deck count it is told.
TEST(SoundManagerDeferredTest, DiscoveryDeferredUntilActivated) {
    const kwelo::test::AppControls controls;
    const TempDir dir;
    dir.writeFile("soundconfig.xml",
            "<!DOCTYPE SoundManagerConfig>\n"
            "<SoundManagerConfig api=\"Fake API\" samplerate=\"48000\" deck_count=\"4\">\n"
            " <SoundDevice name=\"card\"><output type=\"Master\"/></SoundDevice>\n"
            "</SoundManagerConfig>\n");
    int enumerations = 0;
    auto factory = [&enumerations](UserSettingsPointer, SoundManager* pManager) {
        ++enumerations;
        auto pEnumerator = std::make_unique<FakeEnumerator>();
        pEnumerator->devices.push_back(
                SoundDevicePointer(new ManualClockDevice(pManager, "card", 2, 2, kApi, 0)));
        return pEnumerator;
    };
    SoundManager manager(UserSettingsPointer(), nullptr, SoundManager::DeviceDiscovery::Deferred,
            factory, dir.filePath("soundconfig.xml"));
    EXPECT_EQ(0, enumerations);
    EXPECT_TRUE(manager.getHostAPIList().isEmpty());
    EXPECT_TRUE(manager.getDeviceList(kApi, true, true).isEmpty());
    EXPECT_EQ(3, manager.getSampleRates(kApi).size());
    EXPECT_EQ(SoundDeviceStatus::Failed, manager.setupDevices());
    EXPECT_EQ(SoundDeviceStatus::Failed, manager.setConfig(manager.getConfig()));
    EXPECT_EQ(4, manager.getConfiguredDeckCount());
    manager.setConfiguredDeckCount(2);
    // Nothing is written while deferred.
    EXPECT_TRUE(TempDir::readFile(dir.filePath("soundconfig.xml")).contains("deck_count=\"4\""));

    manager.activateDeferredDeviceDiscovery();
    EXPECT_EQ(1, enumerations);
    EXPECT_EQ(1, manager.getDeviceList(kApi, true, true).size());
    EXPECT_EQ(1, manager.getConfig().getOutputs().size());
    // The count set while deferred holds, although the file says 4.
    EXPECT_EQ(2, manager.getConfiguredDeckCount());
    manager.activateDeferredDeviceDiscovery();
    EXPECT_EQ(1, enumerations);

    // Now a new count is written at once.
    manager.setConfiguredDeckCount(3);
    EXPECT_TRUE(TempDir::readFile(dir.filePath("soundconfig.xml")).contains("deck_count=\"3\""));
}

}  // namespace

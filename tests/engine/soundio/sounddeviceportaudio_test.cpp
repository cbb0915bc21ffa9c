// PortAudio devices on this machine's stand-ins for sound cards: private
// ALSA file devices (unpaced, for exact content) and a JACK server with the
// dummy driver (paced, for timing).

#include "soundio/sounddeviceportaudio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "control/controlobject.h"
#include "engine/soundio/fakesounddevices.h"
#include "engine/soundio/jackserver.h"
#include "engine/soxtestfiles.h"
#include "soundio/portaudioenumerator.h"
#include "soundio/soundmanager.h"
#include "support/logcapture.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "support/toolrunner.h"
#include "waveform/visualplayposition.h"

extern char** environ;

namespace {

using kwelo::test::AppControls;
using kwelo::test::JackServer;
using kwelo::test::ScopedEnv;
using kwelo::test::StubSource;
using kwelo::test::TempDir;

constexpr auto kCallbackTimeout = std::chrono::seconds(10);

// Keeps the first samples it receives and counts its callbacks.
class CapturingDestination : public AudioDestination {
  public:
    explicit CapturingDestination(std::size_t capacity) :
            m_samples(capacity) {
    }
    void receiveBuffer(const AudioInput&, const CSAMPLE* pBuffer, unsigned int frames) override {
        const std::size_t count = std::min<std::size_t>(2 * frames, m_samples.size() - m_filled);
        std::copy(pBuffer, pBuffer + count, m_samples.begin() + m_filled);
        m_filled += count;
        m_lastFrames.store(frames);
        m_callbacks.fetch_add(1);
    }
    // Waits until that many callbacks came; false after the timeout.
    bool waitForCallbacks(int count) const {
        const auto deadline = std::chrono::steady_clock::now() + kCallbackTimeout;
        while (m_callbacks.load() < count) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    }
    int callbacks() const {
        return m_callbacks.load();
    }
    unsigned int lastFrames() const {
        return m_lastFrames.load();
    }
    // Read only after the devices closed.
    std::vector<CSAMPLE> samples() const {
        return std::vector<CSAMPLE>(m_samples.begin(), m_samples.begin() + m_filled);
    }

  private:
    std::vector<CSAMPLE> m_samples;
    std::size_t m_filled = 0;
    std::atomic<unsigned int> m_lastFrames{0};
    std::atomic<int> m_callbacks{0};
};

// A configuration file routing Main (and optionally an auxiliary input) to
// one device of one host API.
QByteArray configFile(const QString& api, const QString& device, bool withInput) {
    QByteArray text = "<!DOCTYPE SoundManagerConfig>\n<SoundManagerConfig api=\"" + api.toUtf8() +
                      "\" samplerate=\"48000\" latency=\"5\" sync_buffers=\"2\" deck_count=\"2\">\n"
                      " <SoundDevice name=\"" +
                      device.toUtf8() + "\" deviceIndex=\"0\">\n";
    if (withInput) {
        text += "  <input type=\"Auxiliary\" index=\"0\" channel=\"0\" channel_count=\"2\"/>\n";
    }
    text += "  <output type=\"Master\" index=\"0\" channel=\"0\" channel_count=\"2\"/>\n"
            " </SoundDevice>\n</SoundManagerConfig>\n";
    return text;
}

class SoundDevicePortAudioAlsaTest : public testing::Test {
  protected:
    // ALSA's own configuration first (the plug-in types), then ours.
    QByteArray writeAlsaConfig(const QString& outFile, const QString& inFile) {
        // The file plug-in records what passes in either direction, so the
        // two directions of the duplex device go to two of them.
        const QByteArray config =
                "pcm.kwelo_null {\n type null\n}\n"
                "pcm.kwelo_outfile {\n type file\n slave.pcm \"kwelo_null\"\n file \"" +
                QFile::encodeName(outFile) +
                "\"\n format \"raw\"\n}\n"
                "pcm.kwelo_infile {\n type file\n slave.pcm \"kwelo_null\"\n file \"/dev/null\"\n"
                " infile \"" +
                QFile::encodeName(inFile) +
                "\"\n format \"raw\"\n}\n"
                "pcm.kwelo_file {\n type asym\n playback.pcm \"kwelo_outfile\"\n"
                " capture.pcm \"kwelo_infile\"\n}\n"
                "pcm.kwelo_second {\n type file\n slave.pcm \"kwelo_null\"\n file \"" +
                QFile::encodeName(m_dir.filePath("second.raw")) + "\"\n format \"raw\"\n}\n";
        return "/usr/share/alsa/alsa.conf:" +
               QFile::encodeName(m_dir.writeFile("asound.conf", config));
    }

    TempDir m_dir;
    AppControls m_controls;
};

// As the clock reference the file device receives exactly the composed
// buffer of every callback, clamped; the input file arrives unchanged.
TEST_F(SoundDevicePortAudioAlsaTest, FileDeviceAsClockReference) {
    KWELO_REQUIRE_TOOLS("sox");
    KWELO_REQUIRE(QFile::exists("/usr/share/alsa/alsa.conf"), "ALSA's configuration");
    const QString inFile = m_dir.filePath("in.raw");
    const QString outFile = m_dir.filePath("out.raw");
    ASSERT_TRUE(kwelo::test::runToolSpawned(
            "sox", {"-n", "-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32", "-t", "raw",
                           inFile, "synth", "2", "sine", "440", "sine", "660", "gain", "-3"}));
    const std::vector<CSAMPLE> soxInput = kwelo::test::readRawFloats(inFile);
    ASSERT_EQ(2u * 96000, soxInput.size());
    const ScopedEnv alsaConfig("ALSA_CONFIG_PATH", writeAlsaConfig(outFile, inFile));
    m_dir.writeFile("soundconfig.xml", configFile("ALSA", "kwelo_file", true));

    StubSource source;
    for (std::size_t i = 0; i < source.samples.size(); ++i) {
        source.samples[i] = static_cast<CSAMPLE>(i % 11) * 0.35f - 1.75f;
    }
    source.samples[0] = 1.5f;
    source.samples[1] = -2.0f;
    CapturingDestination destination(2 * 32768);
    constexpr int kCallbacks = 24;
    {
        SoundManager manager(UserSettingsPointer(), nullptr,
                SoundManager::DeviceDiscovery::Immediate, SoundManager::EnumeratorFactory(),
                m_dir.filePath("soundconfig.xml"));
        ASSERT_TRUE(manager.getHostAPIList().contains("ALSA"));
        const QList<SoundDevicePointer> devices = manager.getDeviceList("ALSA", true, true);
        ASSERT_TRUE(std::any_of(devices.begin(), devices.end(),
                [](const SoundDevicePointer& p) { return p->getDeviceId().name == "kwelo_file"; }));
        manager.registerOutput(AudioOutput(AudioPath::MAIN, 0, 2), &source);
        manager.registerInput(AudioInput(AudioPath::AUXILIARY, 0, 2, 0), &destination);
        ASSERT_EQ(SoundDeviceStatus::Ok, manager.setupDevices())
                << manager.getLastErrorMessage(SoundDeviceStatus::Failed).toStdString();
        EXPECT_EQ(2.0, ControlObject::get(ConfigKey("[SoundManager]", "status")));
        EXPECT_EQ(48000.0, m_controls.sampleRate.get());
        EXPECT_TRUE(destination.waitForCallbacks(kCallbacks));
        manager.closeDevices();
    }
    constexpr unsigned int kFrames = 1024;
    EXPECT_EQ(kFrames, destination.lastFrames());

    const std::vector<CSAMPLE> written = kwelo::test::readRawFloats(outFile);
    ASSERT_GE(written.size(), 2u * kFrames * kCallbacks);
    ASSERT_EQ(0u, written.size() % (2 * kFrames));
    // PortAudio starts the stream with a few periods of silence in the
    // device's buffer.
    const std::size_t start = static_cast<std::size_t>(
            std::find_if(written.begin(), written.end(), [](CSAMPLE s) { return s != 0; }) -
            written.begin());
    EXPECT_EQ(0u, start % (2 * kFrames));
    EXPECT_LE(start, 4u * 2 * kFrames);
    // And ends with silence when it stops.
    const std::size_t end =
            static_cast<std::size_t>(written.rend() - std::find_if(written.rbegin(), written.rend(),
                                                              [](CSAMPLE s) { return s != 0; }));
    const std::size_t blockEnd = (end + 2 * kFrames - 1) / (2 * kFrames) * (2 * kFrames);
    EXPECT_LE(written.size() - blockEnd, 4u * 2 * kFrames);
    EXPECT_GE(blockEnd - start, 2u * kFrames * (kCallbacks - 4));
    for (std::size_t i = start; i < blockEnd; ++i) {
        const CSAMPLE expected = std::clamp(source.samples[i % (2 * kFrames)], -1.0f, 1.0f);
        ASSERT_EQ(expected, written[i]) << "sample " << i;
    }
    const std::vector<CSAMPLE> received = destination.samples();
    ASSERT_GE(received.size(), 2u * kFrames * 8);
    for (std::size_t i = 0; i < received.size() && i < soxInput.size(); ++i) {
        ASSERT_EQ(soxInput[i], received[i]) << "sample " << i;
    }
}

// A second device without sync buffers is written from the clock thread in
// PortAudio's blocking mode; an unpaced device can always take more than
// two chunks, so its gaps are filled with the first pending frame.
TEST_F(SoundDevicePortAudioAlsaTest, BlockingModeFillsAStarvingDevice) {
    KWELO_REQUIRE(QFile::exists("/usr/share/alsa/alsa.conf"), "ALSA's configuration");
    const QString inFile = m_dir.writeFile("in.raw", QByteArray(8 * 48000, 0));
    const ScopedEnv alsaConfig(
            "ALSA_CONFIG_PATH", writeAlsaConfig(m_dir.filePath("out.raw"), inFile));
    m_dir.writeFile("soundconfig.xml",
            "<!DOCTYPE SoundManagerConfig>\n<SoundManagerConfig api=\"ALSA\" samplerate=\"48000\" "
            "latency=\"5\" sync_buffers=\"0\">\n"
            " <SoundDevice name=\"kwelo_file\">\n"
            "  <input type=\"Auxiliary\" channel=\"0\" channel_count=\"2\"/>\n"
            "  <output type=\"Master\" channel=\"0\" channel_count=\"2\"/>\n"
            " </SoundDevice>\n"
            " <SoundDevice name=\"kwelo_second\">\n"
            "  <output type=\"Booth\" channel=\"0\" channel_count=\"2\"/>\n"
            " </SoundDevice>\n"
            "</SoundManagerConfig>\n");
    StubSource source;
    for (std::size_t i = 0; i < source.samples.size(); ++i) {
        source.samples[i] = static_cast<CSAMPLE>(i % 13) * 0.1f - 0.6f;
    }
    CapturingDestination destination(0);
    constexpr unsigned int kFrames = 1024;
    {
        kwelo::test::CodeRecordingSoundManager manager(UserSettingsPointer(), nullptr,
                SoundManager::DeviceDiscovery::Immediate, SoundManager::EnumeratorFactory(),
                m_dir.filePath("soundconfig.xml"));
        manager.registerOutput(AudioOutput(AudioPath::MAIN, 0, 2), &source);
        manager.registerOutput(AudioOutput(AudioPath::BOOTH, 0, 2), &source);
        manager.registerInput(AudioInput(AudioPath::AUXILIARY, 0, 2, 0), &destination);
        ASSERT_EQ(2, manager.getConfig().getOutputs().size());
        ASSERT_EQ(SoundDeviceStatus::Ok, manager.setupDevices())
                << manager.getLastErrorMessage(SoundDeviceStatus::Failed).toStdString();
        EXPECT_TRUE(destination.waitForCallbacks(16));
        // Without a callback to end it the blocking stream stops at once.
        const kwelo::test::LogCapture log;
        manager.closeDevices();
        EXPECT_FALSE(log.contains(QtWarningMsg, QString("Timeout reached")));
        EXPECT_TRUE(manager.reported(17));
    }
    const std::vector<CSAMPLE> written = kwelo::test::readRawFloats(m_dir.filePath("second.raw"));
    // Somewhere the engine's output of one callback arrives whole, in order.
    const std::vector<CSAMPLE> block(source.samples.begin(), source.samples.begin() + 2 * kFrames);
    EXPECT_NE(
            written.end(), std::search(written.begin(), written.end(), block.begin(), block.end()))
            << written.size() << " samples";
    // Everything else is the first frame of a block, repeated, or silence.
    for (std::size_t i = 0; i < written.size(); i += 2) {
        const bool known = std::find(source.samples.begin(), source.samples.begin() + 2 * kFrames,
                                   written[i]) != source.samples.begin() + 2 * kFrames ||
                           written[i] == 0.0f;
        ASSERT_TRUE(known) << i << ": " << written[i];
    }
}

// A new enumeration lists each host API once, and only while PortAudio is
// initialised do the devices exist.
TEST_F(SoundDevicePortAudioAlsaTest, EnumeratorStartsAfresh) {
    KWELO_REQUIRE(QFile::exists("/usr/share/alsa/alsa.conf"), "ALSA's configuration");
    const ScopedEnv alsaConfig("ALSA_CONFIG_PATH",
            writeAlsaConfig(m_dir.filePath("out.raw"), m_dir.filePath("in.raw")));
    PortAudioEnumerator enumerator(UserSettingsPointer(), nullptr);
    ASSERT_TRUE(enumerator.isInitialized());
    const QList<QString> apis = enumerator.getAPIs();
    EXPECT_TRUE(apis.contains("ALSA"));
    EXPECT_FALSE(apis.contains("skeleton implementation"));
    EXPECT_FALSE(enumerator.queryDevices().empty());
    // Initialised already: nothing changes.
    enumerator.initialize();
    EXPECT_EQ(apis, enumerator.getAPIs());
    enumerator.deinitialize();
    EXPECT_FALSE(enumerator.isInitialized());
    EXPECT_TRUE(enumerator.queryDevices().empty());
    enumerator.initialize();
    EXPECT_EQ(apis, enumerator.getAPIs());
    EXPECT_TRUE(enumerator.getSampleRates(false).isEmpty());
}

// PortAudio lists the server as "system"; as the clock reference it runs
// one callback per server period, about 47 a second.
TEST(SoundDevicePortAudioJackTest, SystemDeviceRunsTheClock) {
    KWELO_REQUIRE_TOOLS("jackd", "jack_wait");
    const JackServer server;
    KWELO_REQUIRE(server.isRunning(), "a JACK server with the dummy driver");
    const ScopedEnv jackServer("JACK_DEFAULT_SERVER", server.name());
    const AppControls controls;
    const TempDir dir;
    dir.writeFile("soundconfig.xml",
            configFile(SoundManagerConfig::kAPIJack, QStringLiteral("system"), true));
    StubSource source;
    CapturingDestination destination(0);
    SoundManager manager(UserSettingsPointer(), nullptr, SoundManager::DeviceDiscovery::Immediate,
            SoundManager::EnumeratorFactory(), dir.filePath("soundconfig.xml"));
    const QList<SoundDevicePointer> devices =
            manager.getDeviceList(SoundManagerConfig::kAPIJack, true, true);
    ASSERT_EQ(1, devices.size());
    EXPECT_EQ(QString("system"), devices.first()->getDeviceId().name);
    EXPECT_EQ(2, devices.first()->getNumOutputChannels());
    EXPECT_EQ(2, devices.first()->getNumInputChannels());
    EXPECT_EQ(QList<kwelo::audio::SampleRate>{kwelo::audio::SampleRate(48000)},
            manager.getSampleRates(SoundManagerConfig::kAPIJack));

    manager.registerOutput(AudioOutput(AudioPath::MAIN, 0, 2), &source);
    manager.registerInput(AudioInput(AudioPath::AUXILIARY, 0, 2, 0), &destination);
    ASSERT_EQ(SoundDeviceStatus::Ok, manager.setupDevices())
            << manager.getLastErrorMessage(SoundDeviceStatus::Failed).toStdString();
    EXPECT_EQ(2.0, ControlObject::get(ConfigKey("[SoundManager]", "status")));
    ASSERT_TRUE(destination.waitForCallbacks(1));
    QElapsedTimer timer;
    timer.start();
    const int first = destination.callbacks();
    ASSERT_TRUE(destination.waitForCallbacks(first + 47));
    const double seconds = static_cast<double>(timer.nsecsElapsed()) * 1e-9;
    const double perSecond = (destination.callbacks() - first) / seconds;
    EXPECT_NEAR(48000.0 / 1024, perSecond, 48000.0 / 1024 * 0.2) << seconds << " s";
    EXPECT_EQ(1024u, destination.lastFrames());
    const double usage = controls.usage.get();
    EXPECT_GE(usage, 0.0);
    EXPECT_LE(usage, 1.0);
    // The displays learn when the latest callback's output is heard: after
    // its entry, within a generous bound, from a callback that just ran.
    const CallbackEntryToDac entryToDac = VisualPlayPosition::callbackEntryToDac();
    const auto* pDevice = static_cast<const SoundDevicePortAudio*>(devices.first().data());
    EXPECT_GT(entryToDac.seconds, 0.0) << pDevice->invalidTimeStampCount() << " invalid";
    EXPECT_LT(entryToDac.seconds, 0.5) << pDevice->invalidTimeStampCount() << " invalid";
    ASSERT_TRUE(entryToDac.entryTimer.isValid());
    EXPECT_LT(entryToDac.entryTimer.elapsedNs(), 1000000000);

    // Players added during a performance: inputs registered while the
    // stream runs reach its callback.
    std::vector<std::unique_ptr<CapturingDestination>> later;
    for (int i = 0; i < 20; ++i) {
        later.push_back(std::make_unique<CapturingDestination>(0));
        manager.registerInput(AudioInput(AudioPath::AUXILIARY, 0, 2, 0), later.back().get());
    }
    EXPECT_TRUE(later.back()->waitForCallbacks(2));
    manager.closeDevices();
    EXPECT_EQ(0.0, ControlObject::get(ConfigKey("[SoundManager]", "status")));
}

}  // namespace

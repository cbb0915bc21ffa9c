// The sound configuration and its file "soundconfig.xml".

#include "soundio/soundmanagerconfig.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "control/controlobject.h"
#include "engine/soundio/fakesounddevices.h"
#include "support/logcapture.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "support/toolrunner.h"

namespace {

using kwelo::test::FakeEnumerator;
using kwelo::test::LogCapture;
using kwelo::test::ManualClockDevice;
using kwelo::test::TempDir;

QByteArray rootWith(const QByteArray& attributes) {
    return "<!DOCTYPE SoundManagerConfig>\n<SoundManagerConfig " + attributes + "/>\n";
}

TEST(SoundManagerConfigTest, RootAttributesAreClampedWhenRead) {
    const TempDir dir;
    const struct {
        QByteArray attributes;
        unsigned int sampleRate;
        unsigned int latency;
        unsigned int syncBuffers;
        bool forceNetworkClock;
        unsigned int deckCount;
    } cases[] = {
            {"", 48000, 1, 2, false, 2},
            {"samplerate=\"4000\"", 48000, 1, 2, false, 2},
            {"samplerate=\"192000\" latency=\"0\"", 192000, 1, 2, false, 2},
            {"samplerate=\"192001\" latency=\"9\"", 48000, 7, 2, false, 2},
            {"sync_buffers=\"5\" force_network_clock=\"2\"", 48000, 1, 2, true, 2},
            {"sync_buffers=\"ab\" deck_count=\"12\"", 48000, 1, 0, false, 12},
            {"latency=\"3\" sync_buffers=\"1\" deck_count=\"x\"", 48000, 3, 1, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes.constData());
        SoundManagerConfig config;
        config.setFilePath(dir.writeFile("soundconfig.xml", rootWith(c.attributes)));
        ASSERT_TRUE(config.readFromDisk());
        EXPECT_EQ(c.sampleRate, config.getSampleRate().value());
        EXPECT_EQ(c.latency, config.getAudioBufferSizeIndex());
        EXPECT_EQ(c.syncBuffers, config.getSyncBuffers());
        EXPECT_EQ(c.forceNetworkClock, config.getForceNetworkClock());
        EXPECT_EQ(c.deckCount, config.getDeckCount());
    }
}

TEST(SoundManagerConfigTest, FramesPerBuffer) {
    const struct {
        const char* api;
        unsigned int sampleRate;
        unsigned int index;
        unsigned int frames;
    } cases[] = {
            {"PipeWire", 48000, 1, 64},
            {"PipeWire", 22050, 3, 256},
            {"PipeWire", 192000, 7, 4096},
            {"JACK Audio Connection Kit", 48000, 2, 1024},
            {"JACK Audio Connection Kit", 48000, 6, 2048},
            {"JACK Audio Connection Kit", 48000, 7, 4096},
            {"Core Audio", 48000, 5, 1024},
            {"ALSA", 44100, 1, 64},
            {"ALSA", 44100, 7, 4096},
            {"ALSA", 96000, 1, 128},
            {"ALSA", 96000, 7, 8192},
            {"ALSA", 22050, 7, 2048},
            {"ALSA", 192000, 1, 256},
            {"ALSA", 192000, 6, 8192},
            // 16384 frames would overrun the engine's buffers.
            {"ALSA", 192000, 7, 8192},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.api << " " << c.sampleRate << " " << c.index);
        SoundManagerConfig config;
        config.setAPI(c.api);
        config.setSampleRate(kwelo::audio::SampleRate(c.sampleRate));
        config.setAudioBufferSizeIndex(c.index);
        const LogCapture log;
        EXPECT_EQ(c.frames, config.getFramesPerBuffer());
    }
}

class SoundManagerConfigFileTest : public testing::Test {
  protected:
    SoundManagerConfigFileTest() :
            m_overloadCount(m_controls.overloadCount),
            m_overload(m_controls.overload) {
    }

    // A manager over the given devices, reading configFile.
    std::unique_ptr<SoundManager> makeManager(const QString& api = "Fake API") {
        auto factory = [this, api](UserSettingsPointer, SoundManager* pManager) {
            auto pEnumerator = std::make_unique<FakeEnumerator>();
            pEnumerator->apis = {api};
            for (const auto& spec : m_deviceSpecs) {
                pEnumerator->devices.push_back(SoundDevicePointer(new ManualClockDevice(
                        pManager, spec.name, spec.outputs, spec.inputs, api, spec.index)));
            }
            return pEnumerator;
        };
        return std::make_unique<SoundManager>(UserSettingsPointer(), nullptr,
                SoundManager::DeviceDiscovery::Immediate, factory, configFile());
    }
    QString configFile() const {
        return m_dir.filePath("soundconfig.xml");
    }

    struct DeviceSpec {
        QString name;
        int outputs;
        int inputs;
        int index;
    };
    TempDir m_dir;
    QList<DeviceSpec> m_deviceSpecs;
    kwelo::test::AppControls m_controls;
    ControlObject& m_overloadCount;
    ControlObject& m_overload;
};

TEST_F(SoundManagerConfigFileTest, DevicesAreMatchedByName) {
    m_deviceSpecs = {{"narrow", 2, 2, 0}, {"twin", 2, 0, 1}, {"twin", 4, 2, 2}, {"other", 2, 2, 3}};
    m_dir.writeFile("soundconfig.xml",
            "<!DOCTYPE SoundManagerConfig>\n"
            "<SoundManagerConfig api=\"Fake API\" samplerate=\"48000\" latency=\"5\">\n"
            // One of this name: the file's index is replaced.
            " <SoundDevice name=\"narrow\" deviceIndex=\"7\">\n"
            "  <output type=\"Master\" channel=\"0\" channel_count=\"2\"/>\n"
            " </SoundDevice>\n"
            // Two of this name: the first with room for three outputs and
            // one input.
            " <SoundDevice name=\"twin\" deviceIndex=\"9\">\n"
            "  <output type=\"Headphones\" channel=\"0\"/>\n"
            "  <output type=\"Booth\" channel=\"2\"/>\n"
            "  <output type=\"Deck\" index=\"0\" channel=\"2\"/>\n"
            "  <input type=\"Auxiliary\" index=\"5\"/>\n"
            // The same main output once more, under another device: dropped.
            "  <output type=\"Master\" channel=\"0\" channel_count=\"2\"/>\n"
            " </SoundDevice>\n"
            " <SoundDevice name=\"absent\" deviceIndex=\"1\">\n"
            "  <output type=\"Booth\" channel=\"0\"/>\n"
            " </SoundDevice>\n"
            " <SoundDevice name=\"\"><output type=\"Booth\"/></SoundDevice>\n"
            "</SoundManagerConfig>\n");
    const auto pManager = makeManager();
    const SoundManagerConfig config = pManager->getConfig();
    const QMultiHash<SoundDeviceId, AudioOutput> outputs = config.getOutputs();
    EXPECT_EQ(4, outputs.size());
    EXPECT_EQ(2, config.getDevices().size());
    for (auto it = outputs.cbegin(); it != outputs.cend(); ++it) {
        SCOPED_TRACE(it.value().getString().toStdString());
        EXPECT_EQ(it.value().getType() == AudioPath::MAIN ? 0 : 2, it.key().portAudioIndex);
    }
    EXPECT_EQ(1, config.getInputs().size());
    // The auxiliary input of index 5 needs six decks.
    EXPECT_EQ(6u, config.getDeckCount());
}

TEST_F(SoundManagerConfigFileTest, RoundTripPassesXmllint) {
    KWELO_REQUIRE_TOOLS("xmllint");
    m_deviceSpecs = {{"card <&> \"one\"", 4, 2, 0}};
    m_dir.writeFile("soundconfig.xml", rootWith("api=\"ALSA\" samplerate=\"96000\""));
    SoundManagerConfig config;
    config.setFilePath(configFile());
    SoundDeviceId id;
    id.name = "card <&> \"one\"";
    id.alsaHwDevice = "hw:1,0";
    id.portAudioIndex = 0;
    config.setAPI("ALSA");
    config.setSampleRate(kwelo::audio::SampleRate(96000));
    config.setAudioBufferSizeIndex(3);
    config.setSyncBuffers(1);
    config.setForceNetworkClock(true);
    config.setDeckCount(4);
    config.addOutput(id, AudioOutput(AudioPath::MAIN, 0, 2));
    config.addOutput(id, AudioOutput(AudioPath::DECK, 2, 1, 3));
    config.addInput(id, AudioInput(AudioPath::MICROPHONE, 1, 1, 2));
    ASSERT_TRUE(config.writeToDisk());

    EXPECT_TRUE(kwelo::test::runToolSpawned("xmllint", {"--noout", configFile()}));
    const QByteArray text = TempDir::readFile(configFile());
    EXPECT_TRUE(text.startsWith("<!DOCTYPE SoundManagerConfig>")) << text.constData();
    EXPECT_TRUE(text.contains("alsaHwDevice=\"hw:1,0\"")) << text.constData();
    // Inputs come before outputs within a device.
    EXPECT_LT(text.indexOf("<input"), text.indexOf("<output"));

    const auto pManager = makeManager("ALSA");
    const SoundManagerConfig back = pManager->getConfig();
    EXPECT_EQ(QString("ALSA"), back.getAPI());
    EXPECT_EQ(96000u, back.getSampleRate().value());
    EXPECT_EQ(3u, back.getAudioBufferSizeIndex());
    EXPECT_EQ(1u, back.getSyncBuffers());
    EXPECT_TRUE(back.getForceNetworkClock());
    EXPECT_EQ(4u, back.getDeckCount());
    ASSERT_EQ(2, back.getOutputs().size());
    ASSERT_EQ(1, back.getInputs().size());
    const AudioInput microphone = back.getInputs().values().first();
    EXPECT_EQ(AudioInput(AudioPath::MICROPHONE, 1, 1, 2), microphone);
    EXPECT_EQ(ChannelGroup(1, 1), microphone.getChannelGroup());
    EXPECT_TRUE(back.hasMicInputs());
    // The one present device of that name gives its own identity.
    EXPECT_EQ(QString(), back.getOutputs().keys().first().alsaHwDevice);
}

TEST_F(SoundManagerConfigFileTest, AlsaDeviceTextOnlyForAlsa) {
    SoundManagerConfig config;
    config.setFilePath(configFile());
    SoundDeviceId id;
    id.name = "card";
    id.alsaHwDevice = "hw:0,0";
    config.addOutput(id, AudioOutput(AudioPath::MAIN, 0, 2));
    config.setAPI("JACK Audio Connection Kit");
    ASSERT_TRUE(config.writeToDisk());
    EXPECT_FALSE(TempDir::readFile(configFile()).contains("alsaHwDevice"));
}

// Whatever stands where the file goes stays as it was.
TEST_F(SoundManagerConfigFileTest, SaveWithDirectoryInTheWayFails) {
    ASSERT_TRUE(QDir(m_dir.path()).mkpath("soundconfig.xml"));
    const QString inside = m_dir.writeFile("soundconfig.xml/keep", "old");
    SoundManagerConfig config;
    config.setFilePath(configFile());
    const LogCapture log;
    EXPECT_FALSE(config.writeToDisk());
    EXPECT_TRUE(QFileInfo(configFile()).isDir());
    EXPECT_EQ(QByteArray("old"), TempDir::readFile(inside));
    EXPECT_EQ(QStringList{"soundconfig.xml"},
            QDir(m_dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden));
}

TEST_F(SoundManagerConfigFileTest, SaveReplacesTheOldFileWhole) {
    const QString old = m_dir.writeFile("soundconfig.xml", QByteArray(100000, 'x'));
    SoundManagerConfig config;
    config.setFilePath(configFile());
    ASSERT_TRUE(config.writeToDisk());
    const QByteArray text = TempDir::readFile(old);
    EXPECT_FALSE(text.contains('x'));
    EXPECT_TRUE(text.contains("<SoundManagerConfig")) << text.constData();
    EXPECT_EQ(QStringList{"soundconfig.xml"},
            QDir(m_dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden));
}

// A broken file brings back no connection it half describes: the defaults
// take over.
TEST_F(SoundManagerConfigFileTest, ParseErrorLoadsDefaults) {
    m_deviceSpecs = {{"first", 2, 2, 0}, {"second", 2, 2, 1}};
    m_dir.writeFile("soundconfig.xml",
            "<!DOCTYPE SoundManagerConfig>\n"
            "<SoundManagerConfig api=\"Fake API\" samplerate=\"44100\" deck_count=\"3\">\n"
            " <SoundDevice name=\"second\" deviceIndex=\"1\">\n"
            "  <output type=\"Booth\" channel=\"0\" channel_count=\"2\"/>\n"
            " </SoundDevice>\n"
            " <SoundDevice name=\"second\"\n");
    const LogCapture log;
    const auto pManager = makeManager();
    const SoundManagerConfig config = pManager->getConfig();
    const QMultiHash<SoundDeviceId, AudioOutput> outputs = config.getOutputs();
    ASSERT_EQ(1, outputs.size());
    EXPECT_EQ(QString("first"), outputs.keys().first().name);
    EXPECT_EQ(AudioPath::MAIN, outputs.values().first().getType());
    EXPECT_EQ(2u, config.getDeckCount());
    EXPECT_EQ(QString("Fake API"), config.getAPI());
}

// Core Audio only where it is listed; else the sound system's own choice;
// else the first listed.
TEST_F(SoundManagerConfigFileTest, DefaultHostApi) {
    const struct {
        QList<QString> apis;
        QString preferred;
        QString chosen;
    } cases[] = {
            {{"ALSA", "Core Audio", "JACK Audio Connection Kit"}, "ALSA", "Core Audio"},
            {{"OSS", "ALSA", "JACK Audio Connection Kit"}, "ALSA", "ALSA"},
            {{"OSS", "ALSA"}, "", "OSS"},
            {{"OSS", "ALSA"}, "PipeWire", "OSS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen.toStdString());
        auto factory = [&c](UserSettingsPointer, SoundManager*) {
            auto pEnumerator = std::make_unique<FakeEnumerator>();
            pEnumerator->apis = c.apis;
            pEnumerator->defaultApi = c.preferred;
            return pEnumerator;
        };
        SoundManager manager(UserSettingsPointer(), nullptr,
                SoundManager::DeviceDiscovery::Immediate, factory, configFile());
        EXPECT_EQ(c.chosen, manager.getConfig().getAPI());
    }
}

TEST_F(SoundManagerConfigFileTest, DefaultsFlags) {
    m_deviceSpecs = {{"in only", 0, 2, 0}, {"mono", 1, 0, 1}, {"stereo", 2, 0, 2}};
    const auto pManager = makeManager();
    SoundManagerConfig config = pManager->getConfig();
    ASSERT_EQ(1, config.getOutputs().size());
    EXPECT_EQ(QString("stereo"), config.getOutputs().keys().first().name);
    // Start-up takes the rate before it knows the device.
    EXPECT_EQ(48000u, config.getSampleRate().value());
    // With the connections, the device's own rate when the host API offers it.
    config.loadDefaults(pManager.get(), SoundManagerConfig::DEVICES | SoundManagerConfig::OTHER);
    EXPECT_EQ(44100u, config.getSampleRate().value());
    config.setSyncBuffers(0);
    config.setForceNetworkClock(true);
    config.setAudioBufferSizeIndex(2);
    config.loadDefaults(pManager.get(), SoundManagerConfig::OTHER);
    EXPECT_EQ(2u, config.getSyncBuffers());
    EXPECT_FALSE(config.getForceNetworkClock());
    EXPECT_EQ(5u, config.getAudioBufferSizeIndex());
    EXPECT_EQ(48000u, config.getSampleRate().value());
}

TEST(SoundManagerConfigDeckCountTest, ConnectionsRaiseTheDeckCount) {
    SoundManagerConfig config;
    SoundDeviceId id;
    id.name = "card";
    config.addInput(id, AudioInput(AudioPath::VINYLCONTROL, 0, 2, 3));
    config.setCorrectDeckCount(2);
    EXPECT_EQ(4u, config.getDeckCount());
    config.addOutput(id, AudioOutput(AudioPath::DECK, 0, 2, 6));
    config.setCorrectDeckCount(2);
    EXPECT_EQ(7u, config.getDeckCount());
    config.setCorrectDeckCount(9);
    EXPECT_EQ(9u, config.getDeckCount());
}

}  // namespace

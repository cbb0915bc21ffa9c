#pragma once

#include <QDomDocument>
#include <QFileInfo>
#include <QMetaType>
#include <QMultiHash>
#include <QSet>
#include <QString>

#include "audio/types.h"
#include "soundio/audiopath.h"
#include "soundio/sounddeviceid.h"

class SoundManager;

// The device name of the network stream device.
inline const QString kNetworkDeviceInternalName = QStringLiteral("Network stream");

// The user's sound set-up and its file "soundconfig.xml": host API, sample
// rate, buffer size, how secondary devices follow the clock, the network
// clock, the deck count, and which paths go to which channels of which
// device. The root settings are read with the file; the device entries are
// matched to the devices present only after enumeration, from the document
// the read keeps.
//
// Threads: a copyable value for the thread that sets up the devices.
class SoundManagerConfig {
  public:
    static const QString kAPINone;
    static const QString kAPIJack;
    static const QString kAPIAlsa;
    static const QString kAPIOss;
    static const QString kAPIAsio;
    static const QString kAPIDirectSound;
    static const QString kAPIIosAudio;
    static const QString kAPICoreAudio;
    static const QString kAPIPipewire;
    static const QString kEmptyComboBox;
    static const QString kFileName;

    // The frames per buffer never exceed what a device takes.
    static constexpr unsigned int kMaxFramesPerBuffer = 8192;

    enum Defaults {
        API = 1 << 0,
        DEVICES = 1 << 1,
        OTHER = 1 << 2,
        ALL = API | DEVICES | OTHER,
    };

    explicit SoundManagerConfig(SoundManager* pSoundManager = nullptr);

    // The file read and written; "soundconfig.xml" in the settings path by
    // default.
    void setFilePath(const QString& filePath) {
        m_configFile = QFileInfo(filePath);
    }
    QString filePath() const {
        return m_configFile.absoluteFilePath();
    }

    // Reads the root settings and keeps the document; false (nothing
    // changed, the kept document dropped) when the file cannot be read or
    // parsed.
    bool readFromDisk();
    // Rebuilds the connected paths from the kept document against the
    // devices present; false without a kept document.
    bool validateDevices();
    // Replaces the file through a temporary file in the same folder; false
    // leaves the old file as it was.
    bool writeToDisk() const;

    const QString& getAPI() const {
        return m_api;
    }
    void setAPI(const QString& api) {
        m_api = api;
    }
    bool checkAPI() const;
    kwelo::audio::SampleRate getSampleRate() const {
        return m_sampleRate;
    }
    // 8000 to 192000 Hz; anything else stores 48000.
    void setSampleRate(kwelo::audio::SampleRate sampleRate);
    bool checkSampleRate(const SoundManager& soundManager) const;
    unsigned int getAudioBufferSizeIndex() const {
        return m_audioBufferSizeIndex;
    }
    // 1 to 7.
    void setAudioBufferSizeIndex(unsigned int latency);
    unsigned int getSyncBuffers() const {
        return m_syncBuffers;
    }
    // 0 to 2.
    void setSyncBuffers(unsigned int syncBuffers);
    bool getForceNetworkClock() const {
        return m_forceNetworkClock;
    }
    void setForceNetworkClock(bool force) {
        m_forceNetworkClock = force;
    }
    unsigned int getDeckCount() const {
        return m_deckCount;
    }
    void setDeckCount(unsigned int deckCount) {
        m_deckCount = deckCount;
    }
    // At least as many decks as the connected deck, vinyl and auxiliary
    // paths need.
    void setCorrectDeckCount(int configuredDeckCount);

    // The buffer size in frames the index and host API stand for, at most
    // kMaxFramesPerBuffer.
    unsigned int getFramesPerBuffer() const;

    QMultiHash<SoundDeviceId, AudioOutput> getOutputs() const {
        return m_outputs;
    }
    QMultiHash<SoundDeviceId, AudioInput> getInputs() const {
        return m_inputs;
    }
    bool hasMicInputs() const {
        return m_iNumMicInputs != 0;
    }
    bool hasExternalRecordBroadcast() const {
        return m_bExternalRecordBroadcastConnected;
    }
    void addOutput(const SoundDeviceId& device, const AudioOutput& out);
    void addInput(const SoundDeviceId& device, const AudioInput& in);
    void clearOutputs();
    void clearInputs();
    QSet<SoundDeviceId> getDevices() const;

    // flags: Defaults bits.
    void loadDefaults(SoundManager* pSoundManager, unsigned int flags);

  private:
    void readRootAttributes(const QDomElement& root);
    void validateDevice(const QDomElement& deviceElement);
    QDomDocument buildDocument() const;

    QFileInfo m_configFile;
    QString m_api;
    kwelo::audio::SampleRate m_sampleRate;
    unsigned int m_deckCount;
    unsigned int m_audioBufferSizeIndex;
    unsigned int m_syncBuffers;
    bool m_forceNetworkClock;
    QMultiHash<SoundDeviceId, AudioOutput> m_outputs;
    QMultiHash<SoundDeviceId, AudioInput> m_inputs;
    int m_iNumMicInputs;
    bool m_bExternalRecordBroadcastConnected;
    SoundManager* m_pSoundManager;
    QDomDocument m_xml;
};

Q_DECLARE_METATYPE(SoundManagerConfig)

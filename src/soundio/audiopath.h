#pragma once

#include <QHash>
#include <QString>
#include <cstdint>
#include <span>

#include "audio/types.h"
#include "util/types.h"

class QDomElement;

// A run of consecutive device channels: the first one and how many (0: the
// group uses no channel).
class ChannelGroup {
  public:
    ChannelGroup(unsigned char channelBase, unsigned char channels) :
            m_channelBase(channelBase),
            m_channels(channels) {
    }

    unsigned char getChannelBase() const {
        return m_channelBase;
    }
    unsigned char getChannelCount() const {
        return m_channels;
    }

    // Whether both groups use a channel and share at least one.
    bool clashesWith(const ChannelGroup& other) const;

    bool operator==(const ChannelGroup& other) const = default;

  private:
    unsigned char m_channelBase;
    unsigned char m_channels;
};

// One endpoint of the sound configuration: what it carries (its type), the
// device channels it uses and, for the numbered types, which one it is.
//
// Two paths are equal when type and index are: one engine object answers for
// a (type, index) pair whatever channels the user routes it to.
//
// Threads: a plain value; any thread.
class AudioPath {
  public:
    enum AudioPathType {
        MAIN = 0,
        HEADPHONES = 1,
        BOOTH = 2,
        BUS = 3,
        DECK = 4,
        VINYLCONTROL = 5,
        MICROPHONE = 6,
        AUXILIARY = 7,
        RECORD_BROADCAST = 8,
        INVALID = 9,
    };

    virtual ~AudioPath() = default;

    AudioPathType getType() const {
        return m_type;
    }
    const ChannelGroup& getChannelGroup() const {
        return m_channelGroup;
    }
    unsigned char getIndex() const {
        return m_index;
    }

    bool channelsClash(const AudioPath& other) const {
        return m_channelGroup.clashesWith(other.m_channelGroup);
    }

    // The display text of this path's type and index.
    QString getString() const;

    // The text the configuration file stores.
    static QString getStringFromType(AudioPathType type);
    // Any capitalisation of a stored text; anything else gives INVALID.
    static AudioPathType getTypeFromString(QString string);
    // The display text ("Main", "Deck 1", "Left Bus", ...).
    static QString getTrStringFromType(AudioPathType type, unsigned char index);
    // True for the types that come numbered (buses, decks and the inputs).
    static bool isIndexed(AudioPathType type) {
        return type >= BUS && type <= AUXILIARY;
    }
    static kwelo::audio::ChannelCount minChannelsForType(AudioPathType type);
    static kwelo::audio::ChannelCount maxChannelsForType(AudioPathType type);

    bool operator==(const AudioPath& other) const {
        return m_type == other.m_type && m_index == other.m_index;
    }
    bool operator<(const AudioPath& other) const {
        return m_type != other.m_type ? m_type < other.m_type : m_index < other.m_index;
    }

  protected:
    AudioPath(unsigned char channelBase, unsigned char channels) :
            m_type(INVALID),
            m_channelGroup(channelBase, channels),
            m_index(0) {
    }
    AudioPath(const AudioPath&) = default;
    AudioPath& operator=(const AudioPath&) = default;

    // The subclasses' constructors: the type through their setType, the
    // index only for the numbered types.
    void init(AudioPathType type, unsigned char index);
    void storeType(AudioPathType type) {
        m_type = type;
    }

    // The "type", "index", "channel" and "channel_count" attributes.
    void writeXml(QDomElement* pElement) const;
    struct XmlFields {
        AudioPathType type;
        unsigned char index;
        unsigned char channelBase;
        int channelCount;
    };
    static XmlFields readXml(const QDomElement& element);

  private:
    AudioPathType m_type;
    ChannelGroup m_channelGroup;
    unsigned char m_index;
};

// A path the engine sends to a device: main, headphones, booth, bus, deck or
// record/broadcast; any other type makes it invalid.
class AudioOutput : public AudioPath {
  public:
    AudioOutput(AudioPathType type,
            unsigned char channelBase,
            unsigned char channels,
            unsigned char index = 0);

    // Stores the type when outputs carry it, else INVALID.
    void setType(AudioPathType type);
    static bool isOutputType(AudioPathType type) {
        return (type >= MAIN && type <= DECK) || type == RECORD_BROADCAST;
    }

    // Fills the caller's "output" element.
    QDomElement toXML(QDomElement* pElement) const;
    // A count that is missing or 0 gives 2; one above 2 is clamped to 2.
    static AudioOutput fromXML(const QDomElement& xml);
};

// A path a device sends to the engine: vinyl control, microphone, auxiliary
// or record/broadcast; any other type makes it invalid. The default one is
// invalid and uses no channel.
class AudioInput : public AudioPath {
  public:
    AudioInput();
    AudioInput(AudioPathType type,
            unsigned char channelBase,
            unsigned char channels,
            unsigned char index = 0);

    // Stores the type when inputs carry it, else INVALID.
    void setType(AudioPathType type);
    static bool isInputType(AudioPathType type) {
        return type >= VINYLCONTROL && type <= RECORD_BROADCAST;
    }

    // Fills the caller's "input" element.
    QDomElement toXML(QDomElement* pElement) const;
    // A count that is missing or 0 gives 1 for a microphone, else 2; one
    // above 2 is clamped to 2.
    static AudioInput fromXML(const QDomElement& xml);
};

inline std::size_t qHash(const AudioPath& path, std::size_t seed = 0) {
    return qHash(static_cast<int>(path.getType()) * 256 + path.getIndex(), seed);
}

// An output path with the engine buffer that feeds it in one callback. Holds
// the buffer, never owns it.
class AudioOutputBuffer : public AudioOutput {
  public:
    AudioOutputBuffer(const AudioOutput& output, std::span<const CSAMPLE> buffer) :
            AudioOutput(output),
            m_buffer(buffer) {
    }
    std::span<const CSAMPLE> getBuffer() const {
        return m_buffer;
    }

  private:
    std::span<const CSAMPLE> m_buffer;
};

// An input path with the buffer that receives its samples in one callback
// (null when nobody registered the path). Holds the buffer, never owns it.
class AudioInputBuffer : public AudioInput {
  public:
    AudioInputBuffer(const AudioInput& input, CSAMPLE* pBuffer) :
            AudioInput(input),
            m_pBuffer(pBuffer) {
    }
    CSAMPLE* getBuffer() const {
        return m_pBuffer;
    }

  private:
    CSAMPLE* m_pBuffer;
};

// Receives the samples of an input path.
//
// Threads: receiveBuffer runs on the audio callback thread, before the
// engine's callback of the same device callback, and never blocks,
// allocates, frees or emits; the pointer is valid only within that device
// callback. onInputConfigured and onInputUnconfigured run on the thread that
// sets up the devices (never the audio thread).
class AudioDestination {
  public:
    virtual ~AudioDestination() = default;

    virtual void receiveBuffer(
            const AudioInput& input, const CSAMPLE* pBuffer, unsigned int nFrames) = 0;
    virtual void onInputConfigured(const AudioInput& input) {
        Q_UNUSED(input);
    }
    virtual void onInputUnconfigured(const AudioInput& input) {
        Q_UNUSED(input);
    }
};

// Provides the samples of an output path.
//
// Threads: buffer runs on the audio callback thread, after the engine's
// callback, and never blocks, allocates, frees or emits. onOutputConnected
// and onOutputDisconnected run on the thread that sets up the devices.
class AudioSource {
  public:
    virtual ~AudioSource() = default;

    virtual std::span<const CSAMPLE> buffer(const AudioOutput& output) const = 0;
    virtual void onOutputConnected(const AudioOutput& output) {
        Q_UNUSED(output);
    }
    virtual void onOutputDisconnected(const AudioOutput& output) {
        Q_UNUSED(output);
    }
};

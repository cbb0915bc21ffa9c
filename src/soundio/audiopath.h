#pragma once

#include <QHash>
#include <QString>
#include <cstdint>
#include <span>

#include "util/types.h"

// A run of consecutive device channels: the first one and how many.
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

    bool operator==(const ChannelGroup& other) const = default;

  private:
    unsigned char m_channelBase;
    unsigned char m_channels;
};

// One endpoint of the sound configuration: what it carries (its type), the
// device channels it uses and, for the numbered types, which one it is.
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

    AudioPathType getType() const {
        return m_type;
    }
    const ChannelGroup& getChannelGroup() const {
        return m_channelGroup;
    }
    unsigned char getIndex() const {
        return m_index;
    }

    // True for the types that come numbered (buses, decks and the inputs).
    static bool isIndexed(AudioPathType type) {
        return type >= BUS && type <= AUXILIARY;
    }

    bool operator==(const AudioPath& other) const = default;

  protected:
    AudioPath(AudioPathType type,
            unsigned char channelBase,
            unsigned char channels,
            unsigned char index) :
            m_type(type),
            m_channelGroup(channelBase, channels),
            m_index(isIndexed(type) ? index : 0) {
    }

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
            unsigned char index = 0) :
            AudioPath(isOutputType(type) ? type : INVALID, channelBase, channels, index) {
    }

    static bool isOutputType(AudioPathType type) {
        return (type >= MAIN && type <= DECK) || type == RECORD_BROADCAST;
    }
};

// A path a device sends to the engine: vinyl control, microphone, auxiliary
// or record/broadcast; any other type makes it invalid.
class AudioInput : public AudioPath {
  public:
    AudioInput(AudioPathType type,
            unsigned char channelBase,
            unsigned char channels,
            unsigned char index = 0) :
            AudioPath(isInputType(type) ? type : INVALID, channelBase, channels, index) {
    }

    static bool isInputType(AudioPathType type) {
        return type >= VINYLCONTROL && type <= RECORD_BROADCAST;
    }
};

inline std::size_t qHash(const AudioPath& path, std::size_t seed = 0) {
    return qHashMulti(seed,
            static_cast<int>(path.getType()),
            path.getChannelGroup().getChannelBase(),
            path.getChannelGroup().getChannelCount(),
            path.getIndex());
}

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

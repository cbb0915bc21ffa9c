#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "audio/types.h"
#include "engine/channelhandle.h"
#include "preferences/usersettings.h"
#include "track/track_decl.h"
#include "util/types.h"

class EngineBuffer;
class EngineChannel;
class EngineMixer;

namespace kwelo {
class ControlIndicatorTimer;
} // namespace kwelo

namespace kwelo::rendermix {

// The outputs the render writes, in this order.
enum class Output {
    Main = 0,
    Headphone = 1,
    Booth = 2,
    Record = 3,
};
constexpr std::size_t kOutputCount = 4;

// A control write, before the callback that starts at or after `seconds`
// (0: before the first callback).
struct ControlWrite {
    double seconds = 0.0;
    QString group;
    QString item;
    double value = 0.0;
};

// A file for a deck or sampler, or for a live input (microphone or
// auxiliary) that plays it as its device input.
struct FileForGroup {
    QString group;
    QString path;
};

// What to build and render.
struct MixSetup {
    int decks = 0;
    int samplers = 0;
    int microphones = 0;
    int auxiliaries = 0;
    kwelo::audio::SampleRate sampleRate = kwelo::audio::SampleRate(48000);
    // Frames per callback.
    std::size_t bufferFrames = 256;
    double seconds = 0.0;
    std::vector<FileForGroup> loads;
    std::vector<FileForGroup> inputs;
    std::vector<ControlWrite> writes;
    // Empty: that output is not written; the headphone and booth outputs
    // are then not connected either.
    std::array<QString, kOutputCount> outputPaths;
};

// The command line (without the program name) as a set-up, or the reason it
// is not one.
std::variant<MixSetup, QString> parseCommandLine(const QStringList& arguments);
// "[Group],item=value"; at is when it applies. The reason on failure.
std::variant<ControlWrite, QString> parseControlWrite(const QString& text, double at);
// The help text.
QString usage();

// The callback a write at `seconds` goes before: the first one that starts
// at or after it.
std::size_t callbackIndexOf(
        double seconds, kwelo::audio::SampleRate sampleRate, std::size_t bufferFrames);

// Writes interleaved float samples as they come into a 32-bit float WAV
// through libsndfile, into a temporary file beside the target that replaces
// it on commit; without commit the target stays as it was.
class WavWriter {
  public:
    WavWriter();
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // False with the reason in *pError when the file cannot be created.
    bool open(const QString& path, int channels, kwelo::audio::SampleRate sampleRate,
            QString* pError);
    bool write(std::span<const CSAMPLE> samples);
    // False with the reason when the file cannot be completed.
    bool commit(QString* pError);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

// Builds an engine mixer with the channels a set-up asks for and renders it
// offline: each callback first waits until every deck's cache holds what
// the callback may read, so no chunk is missed and the output does not
// depend on thread timing. Denormals are flushed while callbacks run.
//
// Creates the global track cache for its life (none may exist before) and
// the application's settings in a temporary folder.
//
// Threads: the thread that constructs the driver runs every call; it is
// marked as the engine thread during each callback.
class MixDriver {
  public:
    // Builds at least the channels the set-up's files name.
    explicit MixDriver(const MixSetup& setup);
    ~MixDriver();
    MixDriver(const MixDriver&) = delete;
    MixDriver& operator=(const MixDriver&) = delete;

    EngineMixer& mixer() {
        return *m_pMixer;
    }
    // The engine buffer of a deck or sampler group; null for others.
    EngineBuffer* engineBuffer(const QString& group) const;

    // Loads the file into the deck or sampler through the track cache and
    // waits until the deck took it in. False with the reason otherwise.
    bool load(const QString& group, const QString& path, QString* pError);
    // Plays the file as the device input of a microphone or auxiliary
    // channel (stereo or mono at the set-up's sample rate).
    bool attachInput(const QString& group, const QString& path, QString* pError);
    // Connects an output as a sound device would: the main output always
    // is, the headphone and booth outputs when the set-up writes them.
    void connectOutput(Output output);
    // Sets a control now; false when it does not exist.
    bool set(const QString& group, const QString& item, double value);

    // One callback; then output() holds its samples.
    void runCallback();
    std::size_t callbackCount() const {
        return m_callbacks;
    }
    // The last callback's samples of an output.
    std::span<const CSAMPLE> output(Output output) const;
    std::size_t samplesPerCallback() const {
        return m_setup.bufferFrames * 2;
    }

    // The whole render of the set-up: loads, inputs, the timed writes, the
    // callbacks and the output files. 0, or the exit code (1: a file cannot
    // be read or written, 2: a control that does not exist) with the reason.
    int render(QString* pError);

  private:
    struct LiveInput;

    ChannelHandleAndGroup handleFor(const QString& group) const;
    void addChannels();
    void addDeck(const QString& group, bool primary, int number);
    void connectOutputs();
    void waitForCaches();
    void feedInputs();

    const MixSetup m_setup;
    QTemporaryDir m_settingsDir;
    UserSettingsPointer m_pConfig;
    struct NoSaver;
    std::unique_ptr<NoSaver> m_pSaver;
    ChannelHandleFactoryPointer m_pChannelHandleFactory;
    // The blinking clock the decks' lights follow, as the core services make it.
    std::unique_ptr<kwelo::ControlIndicatorTimer> m_pIndicatorTimer;
    std::unique_ptr<EngineMixer> m_pMixer;
    bool m_ownsRubberBandPool = false;
    std::vector<TrackPointer> m_tracks;
    std::vector<std::unique_ptr<LiveInput>> m_inputs;
    std::size_t m_callbacks = 0;
};

} // namespace kwelo::rendermix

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
#include "effects/backends/effectsbackendmanager.h"
#include "engine/channelhandle.h"
#include "preferences/usersettings.h"
#include "soundio/sounddevicestatus.h"
#include "track/track_decl.h"
#include "util/types.h"

class EffectsManager;
class EngineBuffer;
class EngineChannel;
class EngineMixer;
class SoundManager;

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
    // Not empty: the set-up plays live through a sound manager with this
    // "soundconfig.xml" instead; the devices it configures then give the
    // sample rate, the callback size, the outputs and the live inputs.
    QString soundConfigPath;
    // The mixer and its channels get an effects manager, set up after every
    // channel was added; its backends are effectsBackends (null: the
    // standard ones).
    bool effects = false;
    EffectsBackendManagerPointer effectsBackends;
    // Where the application's resources (such as the effects' default chain
    // presets) are read; empty: the temporary settings folder.
    QString resourcePath;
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
// Live (a set-up with a sound configuration), a sound manager takes the
// place of runCallback: the clock device's callback runs the engine, and the
// channels' inputs and outputs are registered with the manager as the
// players would register them.
//
// Threads: the thread that constructs the driver runs every call; it is
// marked as the engine thread during each offline callback.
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
    // Null unless the set-up asks for effects.
    EffectsManager* effectsManager() const {
        return m_pEffectsManager.get();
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

    // Checks that every timed write names a control, loads the files and,
    // offline, attaches the inputs. 0, or the exit code (as render's) with
    // the reason.
    int prepare(QString* pError);
    // Waits until every deck's cache holds its track from the play position
    // on, as far as the cache holds, so that a live start misses no chunk
    // however busy the machine is.
    void fillCaches();

    // Live: the sound manager; null for an offline set-up.
    SoundManager* soundManager() const {
        return m_pSoundManager.get();
    }
    // Live: opens the configured devices; the clock device's callbacks run
    // the engine from then on. Anything but Ok comes with the reason.
    SoundDeviceStatus startDevices(QString* pError);
    // Live: closes the devices; no callback runs afterwards.
    void stopDevices();

    // One callback; then output() holds its samples, and the effects
    // manager has taken the engine's answers to its requests.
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
    // The whole live play of the set-up: prepare, the writes at 0 before the
    // devices start, the later ones when that much time has passed since,
    // and the devices closed after the set-up's seconds. 0, or the exit code
    // (1 also: the devices cannot be opened) with the reason.
    int play(QString* pError);

  private:
    struct LiveInput;

    ChannelHandleAndGroup handleFor(const QString& group) const;
    void addChannels();
    void registerSoundIO();
    void addDeck(const QString& group, bool primary, int number);
    void connectOutputs();
    void waitForCaches(SINT marginFrames);
    void feedInputs();

    const MixSetup m_setup;
    QTemporaryDir m_settingsDir;
    UserSettingsPointer m_pConfig;
    struct NoSaver;
    std::unique_ptr<NoSaver> m_pSaver;
    ChannelHandleFactoryPointer m_pChannelHandleFactory;
    // The blinking clock the decks' lights follow, as the core services make it.
    std::unique_ptr<kwelo::ControlIndicatorTimer> m_pIndicatorTimer;
    // Outlives the mixer and its channels, which hold its engine side.
    std::unique_ptr<EffectsManager> m_pEffectsManager;
    std::unique_ptr<EngineMixer> m_pMixer;
    std::unique_ptr<SoundManager> m_pSoundManager;
    bool m_ownsRubberBandPool = false;
    std::vector<TrackPointer> m_tracks;
    std::vector<std::unique_ptr<LiveInput>> m_inputs;
    std::size_t m_callbacks = 0;
};

} // namespace kwelo::rendermix

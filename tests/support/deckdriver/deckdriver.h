#pragma once

#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "audio/types.h"
#include "preferences/usersettings.h"
#include "track/track_decl.h"
#include "util/types.h"

class ControlObject;
class EngineBuffer;
class EngineChannel;
class EngineWorkerScheduler;

namespace kwelo {
class ControlIndicatorTimer;
} // namespace kwelo

namespace kwelo::test {

// Plays one deck without a sound device: runs the engine callback sequence
// by hand (the deck's process, then its post-processing, then the worker
// wake-up), runs the engine workers, and writes what it renders to WAV.
//
// Offline, each callback first waits until the deck's cache holds what the
// callback will read, so the output does not depend on thread timing.
//
// Several drivers may live at once, each with its own deck group; they share
// the application's controls and settings, which the first one creates.
//
// Threads: the thread that constructs the driver runs the callbacks and is
// marked as the engine thread while it does; the reader and the worker
// scheduler run on their own threads.
class DeckDriver {
  public:
    struct Options {
        QString group = QStringLiteral("[Channel1]");
        kwelo::audio::SampleRate sampleRate = kwelo::audio::SampleRate(44100);
        // Frames per callback.
        std::size_t bufferFrames = 256;
        bool offline = true;
        // The most channels a track may have on this deck (stem decks: 8).
        kwelo::audio::ChannelCount maxChannels = kwelo::audio::ChannelCount::stereo();
    };

    explicit DeckDriver(Options options);
    DeckDriver();
    ~DeckDriver();

    EngineBuffer& deck() {
        return *m_pDeck;
    }
    // The channel that stands for the deck where another deck clones it.
    EngineChannel* channel() const;
    // The settings the drivers share.
    UserSettingsPointer config() const;
    // The blinking clock the drivers share; its timer never fires while the
    // test runs no event loop, so a test advances it with slotTimeout.
    static ControlIndicatorTimer& indicatorTimer();
    // The deck's control; null when there is none.
    static ControlObject* control(const QString& group, const QString& item);
    void set(const QString& item, double value);
    double get(const QString& item) const;

    // Loads the file and waits until the deck took it in (false on failure
    // or time-out). The deck starts at the track's beginning, or where the
    // deck to clone from is.
    bool load(const QString& path, bool play = false, EngineChannel* pCloneFrom = nullptr);
    // The same with a track the test prepared (cues, beats).
    bool load(TrackPointer pTrack, bool play = false, EngineChannel* pCloneFrom = nullptr);
    TrackPointer track() const {
        return m_pTrack;
    }

    // Runs one callback into out (bufferFrames x channel count samples).
    void runCallback(CSAMPLE* out);
    // Runs callbacks and returns their output, one after the other.
    std::vector<CSAMPLE> render(std::size_t callbacks);

    std::size_t samplesPerCallback() const;

    // Writes interleaved float samples as a 32-bit float WAV; false when the
    // file cannot be written.
    static bool writeWav(const QString& path,
            const std::vector<CSAMPLE>& samples,
            kwelo::audio::ChannelCount channels,
            kwelo::audio::SampleRate sampleRate);

  private:
    // Offline: waits until the frames the next callback reads are cached.
    void waitForCache();

    const Options m_options;
    // What the deck channel owns.
    std::unique_ptr<ControlObject> m_pPassthrough;
    std::unique_ptr<ControlObject> m_pReplayGain;
    std::unique_ptr<EngineWorkerScheduler> m_pScheduler;
    std::unique_ptr<EngineBuffer> m_pDeck;
    std::unique_ptr<EngineChannel> m_pChannel;
    TrackPointer m_pTrack;
};

} // namespace kwelo::test

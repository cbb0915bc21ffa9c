#pragma once

#include <QHash>
#include <QList>
#include <QMultiHash>

#include "soundio/audiopath.h"

// Where the engine and the players register the paths they feed and the
// paths they receive. The device layer maps them onto device channels when
// it sets the devices up; until then a registration is only recorded.
//
// Threads: registration and the lookups run on the thread that sets up the
// engine and the devices (never the audio thread); they may allocate.
class SoundManager {
  public:
    SoundManager() = default;
    virtual ~SoundManager() = default;

    SoundManager(const SoundManager&) = delete;
    SoundManager& operator=(const SoundManager&) = delete;

    // Several destinations may receive the same input (a deck and its vinyl
    // control both take the vinyl input of their index). A null destination
    // only names the path.
    virtual void registerInput(const AudioInput& input, AudioDestination* pDest);
    // One source per output; a second registration of the same output is
    // refused.
    virtual void registerOutput(const AudioOutput& output, AudioSource* pSource);

    QList<AudioInput> registeredInputs() const;
    QList<AudioOutput> registeredOutputs() const;
    QList<AudioDestination*> destinationsFor(const AudioInput& input) const;
    AudioSource* sourceFor(const AudioOutput& output) const;

  private:
    QMultiHash<AudioInput, AudioDestination*> m_registeredDestinations;
    QHash<AudioOutput, AudioSource*> m_registeredSources;
};

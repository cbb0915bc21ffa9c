#include "soundio/soundmanager.h"

#include "util/assert.h"

void SoundManager::registerInput(const AudioInput& input, AudioDestination* pDest) {
    // Keep the path known even without a destination.
    if (pDest == nullptr && m_registeredDestinations.contains(input)) {
        return;
    }
    m_registeredDestinations.insert(input, pDest);
}

void SoundManager::registerOutput(const AudioOutput& output, AudioSource* pSource) {
    VERIFY_OR_DEBUG_ASSERT(!m_registeredSources.contains(output)) {
        return;
    }
    m_registeredSources.insert(output, pSource);
}

QList<AudioInput> SoundManager::registeredInputs() const {
    return m_registeredDestinations.uniqueKeys();
}

QList<AudioOutput> SoundManager::registeredOutputs() const {
    return m_registeredSources.keys();
}

QList<AudioDestination*> SoundManager::destinationsFor(const AudioInput& input) const {
    QList<AudioDestination*> destinations;
    for (AudioDestination* pDest : m_registeredDestinations.values(input)) {
        if (pDest != nullptr) {
            destinations.append(pDest);
        }
    }
    return destinations;
}

AudioSource* SoundManager::sourceFor(const AudioOutput& output) const {
    return m_registeredSources.value(output, nullptr);
}

#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <atomic>
#include <memory>

#include "track/waveformio.h"

// Waveform data shared between the track, the displays and the analysis
// store. Its id, version and description are guarded by its own mutex; the
// save state is an atomic that holders of a const waveform may set.
class Waveform {
  public:
    enum class SaveState {
        NotSaved = 0,
        SavePending = 1,
        Saved = 2,
    };

    explicit Waveform(kwelo::track::io::WaveformValues values = {});

    Waveform(const Waveform&) = delete;
    Waveform& operator=(const Waveform&) = delete;

    // The stored analysis it was loaded from or stored as; -1 for none.
    int getId() const;
    void setId(int id);
    QString getVersion() const;
    void setVersion(const QString& version);
    QString getDescription() const;
    void setDescription(const QString& description);

    SaveState saveState() const {
        return m_saveState.load(std::memory_order_acquire);
    }
    void setSaveState(SaveState state) const {
        m_saveState.store(state, std::memory_order_release);
    }

    // The stored form of the samples.
    QByteArray toByteArray() const;

  private:
    mutable QMutex m_mutex;
    int m_id = -1;
    QString m_version;
    QString m_description;
    kwelo::track::io::WaveformValues m_values;
    mutable std::atomic<SaveState> m_saveState{SaveState::SavePending};
};

using ConstWaveformPointer = std::shared_ptr<const Waveform>;

#pragma once

#include <QDebug>
#include <QHash>
#include <QMetaType>
#include <QString>

// Which sound device: the host API's device name, the ALSA hardware device
// ("hw:card,device"; empty on other host APIs) and PortAudio's index.
//
// Threads: a plain value; any thread.
struct SoundDeviceId {
    QString name;
    QString alsaHwDevice;
    int portAudioIndex = -1;

    // "name, hw, index", or "name, index" without an ALSA device.
    QString debugName() const {
        if (alsaHwDevice.isEmpty()) {
            return name + QStringLiteral(", ") + QString::number(portAudioIndex);
        }
        return name + QStringLiteral(", ") + alsaHwDevice + QStringLiteral(", ") +
               QString::number(portAudioIndex);
    }

    bool operator==(const SoundDeviceId& other) const = default;
};

Q_DECLARE_METATYPE(SoundDeviceId)

inline std::size_t qHash(const SoundDeviceId& id, std::size_t seed = 0) {
    return qHash(id.name, seed) ^ qHash(id.alsaHwDevice, seed) ^ qHash(id.portAudioIndex, seed);
}

inline QDebug operator<<(QDebug dbg, const SoundDeviceId& id) {
    const QDebugStateSaver saver(dbg);
    dbg.nospace().noquote() << "SoundDeviceId(" << id.debugName() << ")";
    return dbg;
}

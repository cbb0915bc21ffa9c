#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include "proto/keys.pb.h"

// The musical keys of a track: the global key with its text, the key changes
// along the track, who determined them and the tuning frequency, stored as
// one message (version "KeyMap-1.0") plus the sub-version of the analyzer
// settings that produced them. A plain value without a lock of its own; the
// track that holds it guards it.
class Keys final {
  public:
    static const QString kKeyMapVersion;

    // Empty keys for null; keys parsed from the bytes otherwise (empty keys
    // when the bytes are no valid message).
    explicit Keys(const QByteArray* pByteArray = nullptr);
    explicit Keys(const kwelo::track::io::key::KeyMap& keyMap);

    // The message in its binary form; unknown fields of parsed bytes are
    // written back after the known ones.
    QByteArray toByteArray() const;

    QString getVersion() const {
        return kKeyMapVersion;
    }
    const QString& getSubVersion() const {
        return m_subVersion;
    }
    void setSubVersion(const QString& subVersion) {
        m_subVersion = subVersion;
    }

    bool isValid() const;

    kwelo::track::io::key::ChromaticKey getGlobalKey() const;
    QString getGlobalKeyText() const;
    kwelo::track::io::key::Source getSource() const {
        return m_keyMap.source();
    }

    double getGlobalTuningFrequencyHz() const {
        return m_keyMap.global_tuning_frequency_hz();
    }
    // Negative frequencies become 0; the field is present afterwards.
    void setGlobalTuningFrequencyHz(double frequencyHz);

    const kwelo::track::io::key::KeyMap& getKeyMap() const {
        return m_keyMap;
    }

    // Equal sub-versions and byte-for-byte equal messages.
    friend bool operator==(const Keys& lhs, const Keys& rhs);
    friend bool operator!=(const Keys& lhs, const Keys& rhs) {
        return !(lhs == rhs);
    }

  private:
    QString m_subVersion;
    kwelo::track::io::key::KeyMap m_keyMap;
};

Q_DECLARE_METATYPE(Keys)

#include "track/keys.h"

#include <QDebug>

using kwelo::track::io::key::ChromaticKey;

const QString Keys::kKeyMapVersion = QStringLiteral("KeyMap-1.0");

Keys::Keys(const QByteArray* pByteArray) {
    if (!pByteArray) {
        return;
    }
    if (!m_keyMap.ParseFromArray(pByteArray->constData(), static_cast<int>(pByteArray->size()))) {
        qDebug() << "ERROR: Could not parse Keys from QByteArray of size" << pByteArray->size();
        // Whatever a failed parse left behind is no key information.
        m_keyMap.Clear();
    }
}

Keys::Keys(const kwelo::track::io::key::KeyMap& keyMap) :
        m_keyMap(keyMap) {
}

QByteArray Keys::toByteArray() const {
    return QByteArray::fromStdString(m_keyMap.SerializeAsString());
}

bool Keys::isValid() const {
    return getGlobalKey() != kwelo::track::io::key::INVALID;
}

ChromaticKey Keys::getGlobalKey() const {
    return m_keyMap.global_key();
}

QString Keys::getGlobalKeyText() const {
    const std::string& text = m_keyMap.global_key_text();
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void Keys::setGlobalTuningFrequencyHz(double frequencyHz) {
    // Not-a-number compares false and is kept as it is.
    m_keyMap.set_global_tuning_frequency_hz(frequencyHz < 0 ? 0.0 : frequencyHz);
}

bool operator==(const Keys& lhs, const Keys& rhs) {
    return lhs.m_subVersion == rhs.m_subVersion &&
           lhs.m_keyMap.SerializeAsString() == rhs.m_keyMap.SerializeAsString();
}

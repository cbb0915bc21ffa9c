#include "waveform/waveform.h"

#include <QMutexLocker>

Waveform::Waveform(kwelo::track::io::WaveformValues values)
        : m_values(std::move(values)) {
}

int Waveform::getId() const {
    const QMutexLocker locker(&m_mutex);
    return m_id;
}

void Waveform::setId(int id) {
    const QMutexLocker locker(&m_mutex);
    m_id = id;
}

QString Waveform::getVersion() const {
    const QMutexLocker locker(&m_mutex);
    return m_version;
}

void Waveform::setVersion(const QString& version) {
    const QMutexLocker locker(&m_mutex);
    m_version = version;
}

QString Waveform::getDescription() const {
    const QMutexLocker locker(&m_mutex);
    return m_description;
}

void Waveform::setDescription(const QString& description) {
    const QMutexLocker locker(&m_mutex);
    m_description = description;
}

QByteArray Waveform::toByteArray() const {
    const QMutexLocker locker(&m_mutex);
    return kwelo::track::io::waveformToByteArray(m_values);
}

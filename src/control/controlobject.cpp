#include "control/controlobject.h"

#include "util/assert.h"

ControlObject::ControlObject() :
        m_pControl(ControlDoublePrivate::getDefaultControl()) {
}

ControlObject::ControlObject(
        const ConfigKey& key, bool bIgnoreNops, bool bTrack, bool bPersist, double defaultValue) :
        m_key(key) {
    initialize(bIgnoreNops, bTrack, bPersist, defaultValue);
}

void ControlObject::initialize(bool bIgnoreNops, bool bTrack, bool bPersist, double defaultValue) {
    if (m_key.isValid()) {
        m_pControl = ControlDoublePrivate::getControl(
                m_key, ControlFlag::None, this, bIgnoreNops, bTrack, bPersist, defaultValue);
        if (m_pControl) {
            connect(m_pControl.data(), &ControlDoublePrivate::valueChanged, this,
                    &ControlObject::privateValueChanged, Qt::DirectConnection);
            return;
        }
    }
    // An invalid key, or a key somebody else already created: the creator
    // of nothing, whose sets are ignored.
    m_pControl = ControlDoublePrivate::getDefaultControl();
}

ControlObject::~ControlObject() {
    VERIFY_OR_DEBUG_ASSERT(m_pControl) {
        return;
    }
    const bool success = m_pControl->resetCreatorCO(this);
    DEBUG_ASSERT(success);
    // Releasing the last reference destroys the cell here, which stores a
    // persistent value into the settings.
    m_pControl.reset();
}

void ControlObject::privateValueChanged(double value, QObject* pSetter) {
    // The owner hears about every change but its own.
    if (pSetter != this) {
        emit valueChanged(value);
    }
}

// static
ControlObject* ControlObject::getControl(const ConfigKey& key, ControlFlags flags) {
    const auto pCDP = ControlDoublePrivate::getControl(key, flags);
    return pCDP ? pCDP->getCreatorCO() : nullptr;
}

// static
bool ControlObject::exists(const ConfigKey& key) {
    return !ControlDoublePrivate::getControl(key, ControlFlag::SilentIfMissing).isNull();
}

// static
double ControlObject::get(const ConfigKey& key) {
    const auto pCDP = ControlDoublePrivate::getControl(key);
    return pCDP ? pCDP->get() : 0.0;
}

// static
void ControlObject::set(const ConfigKey& key, double value) {
    if (const auto pCDP = ControlDoublePrivate::getControl(key)) {
        pCDP->set(value, nullptr);
    }
}

double ControlObject::getParameter() const {
    return m_pControl->getParameter();
}

double ControlObject::getParameterForValue(double value) const {
    return m_pControl->getParameterForValue(value);
}

double ControlObject::getParameterForMidi(double midiValue) const {
    return m_pControl->getParameterForMidi(midiValue);
}

void ControlObject::setParameter(double v) {
    m_pControl->setParameter(v, this);
}

void ControlObject::setParameterFrom(double v, QObject* pSender) {
    m_pControl->setParameter(v, pSender);
}

void ControlObject::setValueFromMidi(MidiOpCode o, double v) {
    m_pControl->setValueFromMidi(o, v);
}

double ControlObject::getMidiParameter() const {
    return m_pControl->getMidiParameter();
}

void ControlObject::setReadOnly() {
    connectValueChangeRequest(this, &ControlObject::readOnlyHandler, Qt::DirectConnection);
}

void ControlObject::readOnlyHandler(double v) {
    qWarning() << m_key << "is read-only. Ignoring set of value:" << v;
}

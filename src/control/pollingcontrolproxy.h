#pragma once

#include <QSharedPointer>

#include "control/control.h"

// Lock-free access without signals, for the audio engine thread: get is one
// atomic load, set is the cell's set with no sender. Construct it once; the
// lookup takes the registry lock.
class PollingControlProxy {
  public:
    explicit PollingControlProxy(const ConfigKey& key, ControlFlags flags = ControlFlag::None) :
            m_pControl(ControlDoublePrivate::getControlOrDefault(key, flags)) {
    }
    PollingControlProxy(
            const QString& g, const QString& i, ControlFlags flags = ControlFlag::None) :
            PollingControlProxy(ConfigKey(g, i), flags) {
    }

    const ConfigKey& getKey() const {
        return m_pControl->getKey();
    }
    bool isValid() const {
        return getKey().isValid();
    }

    double get() const {
        return m_pControl->get();
    }
    void set(double value) {
        m_pControl->set(value, nullptr);
    }

  private:
    QSharedPointer<ControlDoublePrivate> m_pControl;
};

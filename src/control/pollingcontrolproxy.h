#pragma once

#include <QSharedPointer>

#include "control/control.h"

// Access to one cell for the engine thread, without signals of its own.
//
// Threads: construct it off the engine thread (the lookup takes the registry
// lock and allocates); destroy it off the engine thread too (it may drop the
// last reference to the cell). get and set may run on any thread, the engine
// thread included: get is one atomic load; set is the cell's set with no
// sender, which takes no lock and frees nothing, and emits the cell's
// valueChanged on the calling thread (see ControlDoublePrivate).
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

    // Any thread; never blocks, allocates or frees.
    double get() const {
        return m_pControl->get();
    }
    // Any thread; never blocks or frees; emits valueChanged here.
    void set(double value) {
        m_pControl->set(value, nullptr);
    }

  private:
    QSharedPointer<ControlDoublePrivate> m_pControl;
};

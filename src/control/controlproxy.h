#pragma once

#include <QObject>
#include <QSharedPointer>

#include "control/control.h"
#include "util/assert.h"

// Signal-based access to an existing control from one thread. Changes are
// re-emitted as valueChanged on the proxy's thread, except those made
// through this proxy itself.
class ControlProxy : public QObject {
    Q_OBJECT
  public:
    ControlProxy(const ConfigKey& key,
            QObject* pParent = nullptr,
            ControlFlags flags = ControlFlag::None);
    ControlProxy(const QString& g,
            const QString& i,
            QObject* pParent = nullptr,
            ControlFlags flags = ControlFlag::None);

    // The cell's own key; empty while the proxy holds the dummy cell.
    const ConfigKey& getKey() const {
        return m_pControl->getKey();
    }
    bool isValid() const {
        return getKey().isValid();
    }

    double get() const {
        return m_pControl->get();
    }
    double getParameter() const {
        return m_pControl->getParameter();
    }
    double getParameterForValue(double value) const {
        return m_pControl->getParameterForValue(value);
    }
    double getDefault() const {
        return m_pControl->getDefault();
    }

    // Connects valueChanged to the receiver. Automatic: direct on the
    // proxy's thread, queued from others; direct: always on the setting
    // thread; queued: always through the proxy thread's event loop.
    template <typename Receiver, typename Slot>
    bool connectValueChanged(Receiver receiver,
            Slot func,
            Qt::ConnectionType requestedConnectionType = Qt::AutoConnection) {
        if (!isValid()) {
            return false;
        }
        Qt::ConnectionType proxyToReceiver;
        void (ControlProxy::*proxySlot)(double, QObject*);
        switch (requestedConnectionType) {
            case Qt::AutoConnection:
                proxyToReceiver = Qt::AutoConnection;
                proxySlot = &ControlProxy::slotValueChangedAuto;
                break;
            case Qt::DirectConnection:
                proxyToReceiver = Qt::DirectConnection;
                proxySlot = &ControlProxy::slotValueChangedDirect;
                break;
            case Qt::QueuedConnection:
                proxyToReceiver = Qt::AutoConnection;
                proxySlot = &ControlProxy::slotValueChangedQueued;
                break;
            default:
                DEBUG_ASSERT(false);
                return false;
        }
        if (!connect(this, &ControlProxy::valueChanged, receiver, func, proxyToReceiver)) {
            return false;
        }
        // One connection per proxy slot however many receivers there are.
        connect(m_pControl.data(), &ControlDoublePrivate::valueChanged, this, proxySlot,
                static_cast<Qt::ConnectionType>(requestedConnectionType | Qt::UniqueConnection));
        return true;
    }

    // Emits valueChanged with the current value; the cell does not change.
    virtual void emitValueChanged() {
        emit valueChanged(get());
    }

  signals:
    void valueChanged(double v);

  public slots:
    void set(double v) {
        m_pControl->set(v, this);
    }
    void setParameter(double v) {
        m_pControl->setParameter(v, this);
    }
    void reset() {
        m_pControl->reset();
    }

  protected slots:
    void slotValueChangedDirect(double v, QObject* pSetter) {
        forwardValueChanged(v, pSetter);
    }
    void slotValueChangedAuto(double v, QObject* pSetter) {
        forwardValueChanged(v, pSetter);
    }
    void slotValueChangedQueued(double v, QObject* pSetter) {
        forwardValueChanged(v, pSetter);
    }

  protected:
    QSharedPointer<ControlDoublePrivate> m_pControl;

  private:
    void forwardValueChanged(double v, QObject* pSetter) {
        if (pSetter != this) {
            emit valueChanged(v);
        }
    }
};

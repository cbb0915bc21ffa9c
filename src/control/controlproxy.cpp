#include "control/controlproxy.h"

ControlProxy::ControlProxy(const ConfigKey& key, QObject* pParent, ControlFlags flags) :
        QObject(pParent),
        m_pControl(ControlDoublePrivate::getControlOrDefault(key, flags)) {
}

ControlProxy::ControlProxy(
        const QString& g, const QString& i, QObject* pParent, ControlFlags flags) :
        ControlProxy(ConfigKey(g, i), pParent, flags) {
}

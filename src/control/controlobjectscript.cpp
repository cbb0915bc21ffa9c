#include "control/controlobjectscript.h"

ControlObjectScript::ControlObjectScript(
        const ConfigKey& key, const RuntimeLoggingCategory& logger, QObject* pParent) :
        ControlProxy(key, pParent, ControlFlag::AllowMissingOrInvalid),
        m_logger(QString::fromUtf8(logger().categoryName())),
        m_proxy(key, logger, this),
        m_skipSuperseded(false) {
}

void ControlObjectScript::connectCell() {
    if (m_skipSuperseded) {
        connect(m_pControl.data(), &ControlDoublePrivate::valueChanged, &m_proxy,
                &CompressingProxy::slotValueChanged, Qt::QueuedConnection);
        connect(&m_proxy, &CompressingProxy::signalValueChanged, this,
                &ControlObjectScript::slotValueChanged, Qt::DirectConnection);
    } else {
        connect(m_pControl.data(), &ControlDoublePrivate::valueChanged, this,
                &ControlObjectScript::slotValueChanged, Qt::QueuedConnection);
    }
}

void ControlObjectScript::disconnectCell() {
    if (m_skipSuperseded) {
        disconnect(m_pControl.data(), &ControlDoublePrivate::valueChanged, &m_proxy,
                &CompressingProxy::slotValueChanged);
        disconnect(&m_proxy, &CompressingProxy::signalValueChanged, this,
                &ControlObjectScript::slotValueChanged);
    } else {
        disconnect(m_pControl.data(), &ControlDoublePrivate::valueChanged, this,
                &ControlObjectScript::slotValueChanged);
    }
}

bool ControlObjectScript::addScriptConnection(const ScriptConnection& conn) {
    if (m_scriptConnections.isEmpty()) {
        m_skipSuperseded = conn.skipSuperseded;
        connectCell();
        connect(this, &ControlObjectScript::trigger, this, &ControlObjectScript::slotValueChanged,
                Qt::QueuedConnection);
    } else if (!conn.skipSuperseded && m_skipSuperseded) {
        // One callback that wants every change decides for all of them.
        if (m_logger().isWarningEnabled()) {
            qCWarning(m_logger())
                    << conn.key.group + ", " + conn.key.item +
                               " is connected to different callback functions with "
                               "differing state of the skipSuperseded. Disable skipping "
                               "of superseded events for all these callback functions.";
        }
        disconnectCell();
        m_skipSuperseded = false;
        connectCell();
    }

    if (m_scriptConnections.contains(conn)) {
        if (m_logger().isWarningEnabled()) {
            qCWarning(m_logger()) << "Connection " + conn.readableId() + " already connected to (" +
                                             conn.key.group + ", " + conn.key.item +
                                             "). Ignoring attempt to connect again.";
        }
        return false;
    }

    m_scriptConnections.append(conn);
    if (m_logger().isDebugEnabled()) {
        qCDebug(m_logger()) << "Connected (" + conn.key.group + ", " + conn.key.item +
                                       ") to connection " + conn.readableId();
    }
    return true;
}

bool ControlObjectScript::removeScriptConnection(const ScriptConnection& conn) {
    const bool success = m_scriptConnections.removeOne(conn);
    if (success) {
        if (m_logger().isDebugEnabled()) {
            qCDebug(m_logger()) << "Disconnected (" + conn.key.group + ", " + conn.key.item +
                                           ") from connection " + conn.readableId();
        }
    } else if (m_logger().isWarningEnabled()) {
        qCWarning(m_logger()) << "Failed to disconnect (" + conn.key.group + ", " + conn.key.item +
                                         ") from connection " + conn.readableId();
    }
    if (m_scriptConnections.isEmpty()) {
        disconnectCell();
        disconnect(
                this, &ControlObjectScript::trigger, this, &ControlObjectScript::slotValueChanged);
    }
    return success;
}

void ControlObjectScript::disconnectAllConnectionsToFunction(const QJSValue& function) {
    // Iterate over a copy: removal changes the list.
    const QList<ScriptConnection> connections = m_scriptConnections;
    for (const auto& conn : connections) {
        if (conn.callback.strictlyEquals(function)) {
            removeScriptConnection(conn);
        }
    }
}

void ControlObjectScript::slotValueChanged(double value, QObject* setter) {
    Q_UNUSED(setter);
    // Connections added or removed by a callback count from the next change.
    const QList<ScriptConnection> connections = m_scriptConnections;
    for (const auto& conn : connections) {
        conn.executeCallback(value);
    }
}

void ControlObjectScript::emitValueChanged() {
    emit trigger(get(), this);
}

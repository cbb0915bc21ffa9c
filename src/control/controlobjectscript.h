#pragma once

#include <QList>

#include "control/controlcompressingproxy.h"
#include "control/controlproxy.h"
#include "control/scriptconnection.h"
#include "util/runtimeloggingcategory.h"

// A mapping script's view of one control: the script's callback connections
// to that key, called on the controller thread from queued connections.
// When every connection asks for it, only the newest of a burst of changes
// reaches the callbacks.
class ControlObjectScript : public ControlProxy {
    Q_OBJECT
  public:
    ControlObjectScript(
            const ConfigKey& key, const RuntimeLoggingCategory& logger, QObject* pParent = nullptr);

    // False for a connection whose id is already in the list.
    bool addScriptConnection(const ScriptConnection& conn);
    // False when no connection with that id was in the list.
    bool removeScriptConnection(const ScriptConnection& conn);
    void disconnectAllConnectionsToFunction(const QJSValue& function);

    int countConnections() const {
        return static_cast<int>(m_scriptConnections.size());
    }
    bool skipsSuperseded() const {
        return m_skipSuperseded;
    }

    // Every callback is called once with the current value, later, from
    // the event loop.
    void emitValueChanged() override;

  signals:
    void trigger(double value, QObject* setter);

  protected slots:
    virtual void slotValueChanged(double v, QObject* setter);

  private:
    void connectCell();
    void disconnectCell();

    QList<ScriptConnection> m_scriptConnections;
    const RuntimeLoggingCategory m_logger;
    CompressingProxy m_proxy;
    bool m_skipSuperseded;
};

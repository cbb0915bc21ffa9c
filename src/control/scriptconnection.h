#pragma once

#include <QJSValue>
#include <QString>
#include <QUuid>

#include "preferences/configobject.h"

class ControllerScriptEngineBase;
class ControllerScriptInterfaceLegacy;

// One callback connection of a mapping script to a control. Two records are
// the same connection when their ids are equal.
class ScriptConnection {
  public:
    // As the script named it; may be an alias key.
    ConfigKey key;
    QUuid id;
    QJSValue callback;
    // The script's "engine" object that made the connection (not owned).
    ControllerScriptInterfaceLegacy* engineJSProxy = nullptr;
    // Reports script errors of the callback (not owned).
    ControllerScriptEngineBase* controllerEngine = nullptr;
    bool skipSuperseded = false;

    // Calls the callback with the value, the group and the item. A script
    // error is shown through the engine and logged; nothing is thrown, so
    // the caller goes on with the next connection.
    void executeCallback(double value) const;

    // The id in braces, e.g. {0b8d...}.
    QString readableId() const {
        return id.toString(QUuid::WithBraces);
    }

    friend bool operator==(const ScriptConnection& lhs, const ScriptConnection& rhs) {
        return lhs.id == rhs.id;
    }
    friend bool operator!=(const ScriptConnection& lhs, const ScriptConnection& rhs) {
        return !(lhs == rhs);
    }
};

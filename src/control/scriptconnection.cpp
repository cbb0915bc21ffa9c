#include "control/scriptconnection.h"

#include <QDebug>

#include "controllers/scripting/controllerscriptenginebase.h"
#include "util/trace.h"

void ScriptConnection::executeCallback(double value) const {
    const Trace trace("JS %1 callback", key.item);
    const QJSValueList args{QJSValue(value), QJSValue(key.group), QJSValue(key.item)};
    const QJSValue result = callback.call(args);
    if (result.isError()) {
        if (controllerEngine) {
            controllerEngine->showScriptExceptionDialog(result, false);
        }
        qWarning() << "ControllerEngine: Invocation of connection " << readableId()
                   << "connected to (" + key.group + ", " + key.item + ") failed:"
                   << result.toString();
    }
}

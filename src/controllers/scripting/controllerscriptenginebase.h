#pragma once

#include <QJSValue>

// The controller script engine, as far as control connections need it: a
// connection reports the script errors of its callback through the engine
// that made it.
class ControllerScriptEngineBase {
  public:
    virtual ~ControllerScriptEngineBase() = default;

    virtual void showScriptExceptionDialog(
            const QJSValue& evaluationResult, bool bFatalError = false) = 0;
};

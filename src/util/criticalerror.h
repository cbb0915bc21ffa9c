#pragma once

#include <QString>

// How a lower layer shows a critical error without depending on the widget
// toolkit: the error dialogs install their presenter when the process-wide
// ErrorDialogHandler is created (the program does that first thing at
// start-up). Until then, and in tools without a user interface, a critical
// error is only logged.
//
// Threads: any thread; the presenter queues the dialog and returns at once.
namespace kwelo {

// Shows the message as a critical error and quits the application once the
// user has closed the dialog. Returns at once.
using CriticalErrorPresenter = void (*)(const QString& message);

// Replaces the presenter (null removes it) and returns the one before.
CriticalErrorPresenter installCriticalErrorPresenter(CriticalErrorPresenter presenter);

// Hands the message to the installed presenter; false when none is installed
// (the caller has logged it).
bool presentCriticalErrorAndQuit(const QString& message);

} // namespace kwelo

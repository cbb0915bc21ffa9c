#pragma once

#include <QString>
#include <QStringList>

namespace kwelo::test {

// Runs a program from the PATH (or by its path) with its standard output
// discarded and waits for it; true when it exits with status 0.
//
// Spawned, not started through QProcess: QProcess's child shares the test's
// memory until it runs the program and runs instrumented code there, which
// corrupts ThreadSanitizer's view of the calling thread, so that later
// synchronisation of that thread goes unseen and correct code is reported.
bool runToolSpawned(const QString& program, const QStringList& arguments);

} // namespace kwelo::test

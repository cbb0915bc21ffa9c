#pragma once

// Runs of command-line tools for the benchmarks: the encoders that make the
// fixtures and the reference decoders they are timed against.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace kwelo::bench {

// Runs a tool with its standard output discarded; false when it fails.
inline bool runTool(const QString& program, const QStringList& args) {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, args);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

} // namespace kwelo::bench

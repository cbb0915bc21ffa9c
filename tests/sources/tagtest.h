#pragma once

// Helpers for the tag tests: the tag fixtures, and the output of tools nobody
// here wrote that read the tags back.

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QStringList>

#include "support/tempdir.h"

namespace kwelo::test {

inline QString tagFixturePath(const QString& name) {
    return sourceDir() + QStringLiteral("/tests/fixtures/tags/") + name;
}

// Standard output of a tool; empty, and a failure of the test, when it fails.
inline QString toolOutput(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString()
                      << " failed: " << process.readAllStandardError().toStdString();
        return QString();
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

}  // namespace kwelo::test

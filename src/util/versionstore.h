#pragma once

#include <QString>
#include <QStringList>

#include "util/semanticversion.h"

// What the running program is: name, version, platform, source-control
// description and the versions of the libraries it was built with.
class VersionStore {
  public:
    // The version marker of the unstable settings profile.
    static const QString FUTURE_UNSTABLE;

    // "2.7.0-alpha"
    static QString version();
    static QString applicationName();
    // The operating system and CPU architecture this build runs on.
    static QString platform();
    // The source-control description, with the branch when it is not part
    // of the description; "unknown" without one.
    static QString gitVersion();
    static QStringList dependencyVersions();
    // The compiler flags the program was built with, separated by ";".
    static QString buildFlags();
    // Writes the build details to the log at start-up.
    static void logBuildDetails();

    // The first build line, e.g. "Kwelo 2.7.0-alpha (git D (B); flags: F) is starting...".
    static QString startupLine(const QString& gitVersion, const QString& buildFlags);
    // gitVersion() of a given description and branch.
    static QString gitVersionOf(const QString& describe, const QString& branch);
};

// The source-control facts recorded when the program was configured; either
// may be empty.
class GitInfoStore {
  public:
    static QString branch();
    static QString describe();
};

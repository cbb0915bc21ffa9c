#include "util/versionstore.h"

#include <FLAC/format.h>
#include <ebur128.h>
#include <lame/lame.h>
#include <portaudio.h>
#include <shoutidjc/shout.h>
#include <sndfile.h>
#include <vorbis/codec.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QtDebug>
#include <chromaprint.h>
#include <rubberband/RubberBandStretcher.h>
#include <soundtouch/SoundTouch.h>
#include <taglib/taglib.h>

#include "kwelo_buildinfo.h"

namespace {

// The version of this program; the suffix marks a pre-release.
constexpr int kKweloVersionNumber[] = {2, 7, 0};
constexpr const char* kKweloVersionSuffix = "alpha";
constexpr const char* kKwelo = "Kwelo";
constexpr const char* kBuildFlags = KWELO_BUILD_FLAGS;

QString fromUtf8(const char* text) {
    return QString::fromUtf8(text ? text : "");
}

} // namespace

const QString VersionStore::FUTURE_UNSTABLE = QStringLiteral("3.0-unstable");

QString VersionStore::version() {
    QStringList segments;
    for (const int segment : kKweloVersionNumber) {
        segments.append(QString::number(segment));
    }
    QString text = segments.join(QLatin1Char('.'));
    const QString suffix = QString::fromLatin1(kKweloVersionSuffix);
    if (!suffix.isEmpty()) {
        text += QLatin1Char('-') + suffix;
    }
    return text;
}

QString VersionStore::applicationName() {
    return QString::fromLatin1(kKwelo);
}

QString VersionStore::platform() {
    return QSysInfo::prettyProductName() + QLatin1Char(' ') + QSysInfo::currentCpuArchitecture();
}

QString VersionStore::gitVersionOf(const QString& describe, const QString& branch) {
    QString text = describe.isEmpty() ? QStringLiteral("unknown") : describe;
    if (!branch.isEmpty() && !text.startsWith(branch)) {
        text += QStringLiteral(" (") + branch + QLatin1Char(')');
    }
    return text;
}

QString VersionStore::gitVersion() {
    return gitVersionOf(GitInfoStore::describe(), GitInfoStore::branch());
}

QString VersionStore::buildFlags() {
    return QString::fromUtf8(kBuildFlags);
}

QStringList VersionStore::dependencyVersions() {
    // Libraries that answer at run time are asked; the others report the
    // version of the headers this program was compiled against.
    const char* shoutVersion = shout_version(nullptr, nullptr, nullptr);
    return {
            QStringLiteral("Qt: %1").arg(fromUtf8(qVersion())),
            QStringLiteral("libshout: %1").arg(fromUtf8(shoutVersion)),
            QStringLiteral("PortAudio: %1 %2")
                    .arg(Pa_GetVersion())
                    .arg(fromUtf8(Pa_GetVersionInfo() ? Pa_GetVersionInfo()->versionText
                                                      : nullptr)),
            QStringLiteral("RubberBand: %1").arg(QStringLiteral(RUBBERBAND_VERSION)),
            QStringLiteral("SoundTouch: %1").arg(QStringLiteral(SOUNDTOUCH_VERSION)),
            QStringLiteral("TagLib: %1.%2.%3")
                    .arg(TAGLIB_MAJOR_VERSION)
                    .arg(TAGLIB_MINOR_VERSION)
                    .arg(TAGLIB_PATCH_VERSION),
            QStringLiteral("ChromaPrint: %1.%2.%3")
                    .arg(CHROMAPRINT_VERSION_MAJOR)
                    .arg(CHROMAPRINT_VERSION_MINOR)
                    .arg(CHROMAPRINT_VERSION_PATCH),
            QStringLiteral("libebur128: %1")
                    .arg(QStringLiteral("%1.%2.%3")
                                    .arg(EBUR128_VERSION_MAJOR)
                                    .arg(EBUR128_VERSION_MINOR)
                                    .arg(EBUR128_VERSION_PATCH)),
            QStringLiteral("Vorbis: %1").arg(fromUtf8(vorbis_version_string())),
            QStringLiteral("libsndfile: %1").arg(fromUtf8(sf_version_string())),
            QStringLiteral("FLAC: %1").arg(fromUtf8(FLAC__VERSION_STRING)),
            QStringLiteral("libmp3lame: %1").arg(fromUtf8(get_lame_version())),
    };
}

QString VersionStore::startupLine(const QString& gitVersion, const QString& buildFlags) {
    QStringList buildInfo;
    buildInfo.append(QStringLiteral("git %1").arg(gitVersion));
    const QString flags = buildFlags.trimmed();
    if (!flags.isEmpty()) {
        buildInfo.append(QStringLiteral("flags: %1").arg(flags));
    }
    return QStringLiteral("%1 %2 (%3) is starting...")
            .arg(applicationName(), version(), buildInfo.join(QStringLiteral("; ")));
}

void VersionStore::logBuildDetails() {
    qDebug().noquote() << startupLine(gitVersion(), buildFlags());
    qDebug() << "Compile time library versions:";
    for (const QString& dependency : dependencyVersions()) {
        qDebug() << dependency;
    }
    qDebug() << "QStandardPaths::writableLocation(HomeLocation):"
             << QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    qDebug() << "QStandardPaths::writableLocation(AppDataLocation):"
             << QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    qDebug() << "QCoreApplication::applicationDirPath()"
             << QCoreApplication::applicationDirPath();
}

QString GitInfoStore::branch() {
    return QString::fromUtf8(KWELO_GIT_BRANCH);
}

QString GitInfoStore::describe() {
    return QString::fromUtf8(KWELO_GIT_DESCRIBE);
}

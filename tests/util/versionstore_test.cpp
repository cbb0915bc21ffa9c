#include "util/versionstore.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QSysInfo>
#include <map>

#include "support/logcapture.h"
#include "support/qtprinters.h"

namespace {

using kwelo::SemanticVersion;

TEST(VersionStoreTest, VersionAndName) {
    EXPECT_EQ(QStringLiteral("2.7.0-alpha"), VersionStore::version());
    EXPECT_EQ(QStringLiteral("Kwelo"), VersionStore::applicationName());
    EXPECT_EQ(QStringLiteral("3.0-unstable"), VersionStore::FUTURE_UNSTABLE);
    EXPECT_TRUE(VersionStore::platform().endsWith(QSysInfo::currentCpuArchitecture()));
}

TEST(VersionStoreTest, GitVersion) {
    const struct {
        const char* describe;
        const char* branch;
        const char* expected;
    } cases[] = {
            {"", "main", "unknown (main)"},
            {"", "", "unknown"},
            {"1.0-3-gabc", "", "1.0-3-gabc"},
            {"1.0-3-gabc", "main", "1.0-3-gabc (main)"},
            {"main-5-gdef", "main", "main-5-gdef"},
            // The branch test is case-sensitive.
            {"Main-5-gdef", "main", "Main-5-gdef (main)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QString::fromLatin1(c.expected),
                VersionStore::gitVersionOf(
                        QString::fromLatin1(c.describe), QString::fromLatin1(c.branch)));
    }
}

TEST(VersionStoreTest, StartupLine) {
    EXPECT_EQ(QStringLiteral("Kwelo 2.7.0-alpha (git D (B); flags: -O2;-g) is starting..."),
            VersionStore::startupLine(QStringLiteral("D (B)"), QStringLiteral("  -O2;-g \n")));
    EXPECT_EQ(QStringLiteral("Kwelo 2.7.0-alpha (git D) is starting..."),
            VersionStore::startupLine(QStringLiteral("D"), QStringLiteral("  ")));
}

TEST(VersionStoreTest, SemanticVersionParsing) {
    const struct {
        const char* text;
        SemanticVersion expected;
    } cases[] = {
            {"", {0, 0, 0}},
            {"2.7", {0, 0, 0}},
            {"2.7.0", {2, 7, 0}},
            {"release-2.7.0-alpha", {2, 7, 0}},
            {"1.2.3.4", {1, 2, 3}},
            {"99999999999.1.2", {0, 1, 2}},
            {"4294967295.0.1", {4294967295u, 0, 1}},
    };
    for (const auto& c : cases) {
        const SemanticVersion version(QString::fromLatin1(c.text));
        EXPECT_EQ(c.expected, version) << c.text;
    }
}

TEST(VersionStoreTest, SemanticVersionOrdering) {
    EXPECT_LT(SemanticVersion(9, 99, 99), SemanticVersion(10, 0, 0));
    EXPECT_LT(SemanticVersion(QStringLiteral("2.6.9")), SemanticVersion(QStringLiteral("2.7.0")));
    EXPECT_LT(SemanticVersion(2, 7, 0), SemanticVersion(2, 7, 1));
    EXPECT_EQ(SemanticVersion(QStringLiteral("v2.7.0")), SemanticVersion(2, 7, 0));
    std::map<SemanticVersion, int> byVersion{{{3, 0, 0}, 3}, {{2, 10, 0}, 2}, {{2, 9, 9}, 1}};
    EXPECT_EQ(1, byVersion.begin()->second);
}

QString pkgConfigVersion(const QString& package) {
    QProcess process;
    process.start(QStringLiteral("pkg-config"), {QStringLiteral("--modversion"), package});
    if (!process.waitForFinished() || process.exitCode() != 0) {
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The reported versions are those of the libraries on this system, checked
// against pkg-config.
TEST(VersionStoreTest, DependencyVersionsMatchInstalledLibraries) {
    const QStringList dependencies = VersionStore::dependencyVersions();
    ASSERT_EQ(12, dependencies.size());
    const QStringList names = {QStringLiteral("Qt"),
            QStringLiteral("libshout"),
            QStringLiteral("PortAudio"),
            QStringLiteral("RubberBand"),
            QStringLiteral("SoundTouch"),
            QStringLiteral("TagLib"),
            QStringLiteral("ChromaPrint"),
            QStringLiteral("libebur128"),
            QStringLiteral("Vorbis"),
            QStringLiteral("libsndfile"),
            QStringLiteral("FLAC"),
            QStringLiteral("libmp3lame")};
    for (int i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(dependencies[i].startsWith(names[i] + QStringLiteral(": ")))
                << dependencies[i].toStdString();
    }
    EXPECT_EQ(QStringLiteral("Qt: ") + QString::fromLatin1(qVersion()), dependencies[0]);

    const struct {
        int index;
        const char* package;
    } checks[] = {
            {1, "shout-idjc"},
            {2, "portaudio-2.0"},
            {3, "rubberband"},
            {4, "soundtouch"},
            {5, "taglib"},
            {6, "libchromaprint"},
            {7, "libebur128"},
            {8, "vorbis"},
            {9, "sndfile"},
            {10, "flac"},
            {11, "lame"},
    };
    for (const auto& check : checks) {
        const QString expected = pkgConfigVersion(QString::fromLatin1(check.package));
        if (expected.isEmpty()) {
            continue; // pkg-config does not know it here
        }
        // TagLib's pkg-config text omits a zero patch number.
        EXPECT_TRUE(dependencies[check.index].contains(expected))
                << dependencies[check.index].toStdString() << " vs " << expected.toStdString();
    }
}

TEST(VersionStoreTest, LogBuildDetails) {
    kwelo::test::LogCapture capture;
    VersionStore::logBuildDetails();
    EXPECT_TRUE(capture.contains(QtDebugMsg,
            QRegularExpression(QStringLiteral(
                    R"(^Kwelo 2\.7\.0-alpha \(git [^)]+.*\) is starting\.\.\.$)"))));
    EXPECT_TRUE(capture.contains(QtDebugMsg, QStringLiteral("Compile time library versions:")));
    EXPECT_TRUE(capture.contains(QtDebugMsg, QStringLiteral("\"libmp3lame: ")));
    EXPECT_TRUE(capture.contains(
            QtDebugMsg, QStringLiteral("QStandardPaths::writableLocation(HomeLocation): \"")));
    EXPECT_TRUE(capture.contains(QtDebugMsg, QStringLiteral("QCoreApplication::applicationDirPath() \"")));
}

} // namespace

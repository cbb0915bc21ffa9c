#include "util/font.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFontDatabase>
#include <QRegularExpression>

#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "util/cmdlineargs.h"

namespace {

TEST(FontUtilsTest, RegistersFontsAndSkipsTexts) {
    const QString systemFont = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
    KWELO_REQUIRE(QFile::exists(systemFont), "the font file " + systemFont.toStdString());
    kwelo::test::TempDir resources;
    resources.writeFile(QStringLiteral("fonts/README.TXT"), "licence text");
    resources.writeFile(QStringLiteral("fonts/notes.txt"), "more text");
    const QString broken = resources.writeFile(QStringLiteral("fonts/broken.ttf"), "not a font");
    ASSERT_TRUE(QFile::copy(systemFont, resources.filePath(QStringLiteral("fonts/Mono.ttf"))));

    kwelo::test::LogCapture capture;
    FontUtils::initializeFonts(resources.path());
    QStringList failures;
    for (const auto& message : capture.messages()) {
        if (message.text.contains(QStringLiteral("Failed to add font:"))) {
            failures.append(message.text);
        }
    }
    // Text files are never tried (they would fail as fonts).
    ASSERT_EQ(1, failures.size());
    EXPECT_TRUE(failures[0].contains(broken));
    EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("DejaVu Sans Mono")));
}

TEST(FontUtilsTest, DeveloperModeLogsFamilies) {
    const QString systemFont = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    KWELO_REQUIRE(QFile::exists(systemFont), "the font file " + systemFont.toStdString());
    kwelo::test::TempDir resources;
    ASSERT_TRUE(resources.dir().mkpath(QStringLiteral("fonts")));
    ASSERT_TRUE(QFile::copy(systemFont, resources.filePath(QStringLiteral("fonts/Sans.ttf"))));
    ASSERT_TRUE(CmdlineArgs::Instance().parse(
            QStringList{QStringLiteral("kwelo"), QStringLiteral("--developer")}));
    kwelo::test::LogCapture capture;
    FontUtils::initializeFonts(resources.path());
    CmdlineArgs::Instance() = CmdlineArgs::makeDefault();
    EXPECT_TRUE(capture.contains(QtDebugMsg,
            QRegularExpression(QStringLiteral(
                    R"(FONT LOADED family: "DejaVu Sans" style: "Book" point sizes: ".*")"))));
}

TEST(FontUtilsTest, MissingFontsFolder) {
    kwelo::test::TempDir resources;
    kwelo::test::LogCapture capture;
    FontUtils::initializeFonts(resources.path());
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("No fonts directory found in")));
}

} // namespace

#include "effects/effectsxmlstate.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "effects/effectxml.h"
#include "support/logcapture.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "support/toolrunner.h"

namespace {

using kwelo::test::LogCapture;
using kwelo::test::TempDir;

const QString kNotSaved = QStringLiteral("EffectsManager: could not save effects.xml file");

QDomDocument documentWith(const QString& marker) {
    QDomDocument document = EffectsXmlState::newDocument();
    QDomElement root = document.documentElement();
    root.appendChild(document.createElement(marker));
    return document;
}

TEST(EffectsXmlStateTest, AWrittenFileIsWellFormedAndReadsBack) {
    KWELO_REQUIRE_TOOLS("xmllint");
    TempDir dir;
    ASSERT_EQ(EffectsXmlState::writeDocument(documentWith(QStringLiteral("Marker")), dir.path()),
            EffectsXmlState::SaveResult::Written);
    const QString path = dir.filePath(QStringLiteral("effects.xml"));
    EXPECT_TRUE(kwelo::test::runToolSpawned(QStringLiteral("xmllint"), {"--noout", path}));

    const QByteArray bytes = TempDir::readFile(path);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^<\\?xml version=.1\\.0. encoding=.utf-8.\\?>\n"))
                    .match(QString::fromUtf8(bytes))
                    .hasMatch())
            << bytes.data();
    EXPECT_TRUE(bytes.contains("<KweloEffects schemaVersion=\"0\">\n <Marker/>\n</KweloEffects>"))
            << bytes.data();

    const QDomDocument readBack = EffectsXmlState::readDocument(dir.path());
    EXPECT_EQ(readBack.documentElement().tagName(), EffectXml::kRoot);
    EXPECT_FALSE(readBack.documentElement().firstChildElement(QStringLiteral("Marker")).isNull());
    // Nothing but the file is left in the folder.
    EXPECT_EQ(dir.dir().entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("effects.xml")});
}

TEST(EffectsXmlStateTest, UnusableFilesReadAsAnEmptyDocumentWithoutAMessage) {
    const struct {
        const char* name;
        const char* content; // nullptr: no file
    } cases[] = {
            {"missing", nullptr},
            {"empty", ""},
            {"malformed", "<KweloEffects><Rack></KweloEffects>"},
            {"not XML", "\x01\x02 binary"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TempDir dir;
        if (testCase.content) {
            dir.writeFile(QStringLiteral("effects.xml"), QByteArray(testCase.content));
        }
        LogCapture log;
        const QDomDocument document = EffectsXmlState::readDocument(dir.path());
        EXPECT_TRUE(document.documentElement().isNull());
        EXPECT_TRUE(log.messages().isEmpty());
    }
}

TEST(EffectsXmlStateTest, AFailedWriteIsReportedAndChangesNothing) {
    // A folder of the file's name is in the way; what it holds stays.
    TempDir dir;
    const QString inTheWay = dir.writeFile(QStringLiteral("effects.xml/keep"), QByteArray("old"));
    LogCapture log;
    EXPECT_EQ(EffectsXmlState::writeDocument(documentWith(QStringLiteral("New")), dir.path()),
            EffectsXmlState::SaveResult::Failed);
    EXPECT_TRUE(log.contains(QtWarningMsg, kNotSaved));
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("effects.xml"))).isDir());
    EXPECT_EQ(TempDir::readFile(inTheWay), QByteArray("old"));
    // No temporary file is left behind.
    EXPECT_EQ(dir.dir().entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("effects.xml")});
}

TEST(EffectsXmlStateTest, AMissingSettingsFolderWritesNothingSilently) {
    TempDir dir;
    const QString missing = dir.filePath(QStringLiteral("no/such/folder"));
    LogCapture log;
    EXPECT_EQ(EffectsXmlState::writeDocument(documentWith(QStringLiteral("X")), missing),
            EffectsXmlState::SaveResult::NoSettingsFolder);
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_TRUE(log.messages().isEmpty());
}

} // namespace

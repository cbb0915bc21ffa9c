#include "effects/presets/effectpresetmanager.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <sys/stat.h>

#include "support/fakeeffects/fakeeffects.h"
#include "support/logcapture.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "support/toolrunner.h"

namespace {

using kwelo::test::FakeEffectsBackend;
using kwelo::test::LogCapture;
using kwelo::test::TempDir;

const QString kEqId = QStringLiteral("org.kwelo.tests.eq");
const QString kDefaults = QStringLiteral("settings/effects/defaults/");

// An "Effect" element for the test equalizer with the given parameters
// ("id=value" each).
QByteArray effectFile(const QString& id, const QStringList& parameters, double meta = 0.9) {
    QString parameterXml;
    for (const QString& parameter : parameters) {
        const QStringList idValue = parameter.split('=');
        parameterXml += QStringLiteral(
                "<Parameter><Id>%1</Id><Value>%2</Value><LinkType>LINKED</LinkType>"
                "<LinkInversion>1</LinkInversion><Hidden>1</Hidden></Parameter>")
                                .arg(idValue[0], idValue[1]);
    }
    return QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Effect><MetaParameterValue>%1"
            "</MetaParameterValue><Id>%2</Id><BackendType>Built-In</BackendType>"
            "<Parameters>%3</Parameters></Effect>\n")
            .arg(meta)
            .arg(id, parameterXml)
            .toUtf8();
}

class EffectPresetManagerTest : public testing::Test {
  protected:
    void SetUp() override {
        m_pBackend = QSharedPointer<FakeEffectsBackend>::create();
        // knob0..knob2, each with default 0; and an effect without parameters.
        m_pBackend->addPassThroughEffect(
                kwelo::test::makeFakeManifest(kEqId, QStringLiteral("Eq"), 3));
        m_pBackend->addPassThroughEffect(kwelo::test::makeFakeManifest(
                QStringLiteral("org.kwelo.tests.bare"), QStringLiteral("Bare"), 0));
        m_pBackendManager = EffectsBackendManagerPointer::create(
                QList<EffectsBackendPointer>{m_pBackend});
        m_pConfig = std::make_shared<UserSettings>(
                QString(), m_dir.filePath("res"), m_dir.filePath("settings"));
    }

    EffectManifestPointer eq() const {
        return m_pBackendManager->getManifest(kEqId, EffectBackendType::BuiltIn);
    }
    std::unique_ptr<EffectPresetManager> makeManager() {
        return std::make_unique<EffectPresetManager>(m_pConfig, m_pBackendManager);
    }
    QString writeDefault(const QString& fileName, const QByteArray& content) {
        return m_dir.writeFile(kDefaults + fileName, content);
    }
    QList<double> values(const EffectPresetPointer& pPreset) const {
        QList<double> result;
        for (const auto& parameter : pPreset->getParameterPresets()) {
            result.append(parameter.value());
        }
        return result;
    }

    TempDir m_dir;
    QSharedPointer<FakeEffectsBackend> m_pBackend;
    EffectsBackendManagerPointer m_pBackendManager;
    UserSettingsPointer m_pConfig;
};

TEST_F(EffectPresetManagerTest, OfTwoFilesForOneEffectTheLaterNameWins) {
    const struct {
        const char* first;
        const char* second;
        double expected; // the first file holds 1, the second 2
    } cases[] = {
            {"a.xml", "B.xml", 2.0},
            {"B.xml", "c.xml", 2.0},
            {"b.xml", "A.xml", 1.0},
            {"Z.xml", "y.xml", 1.0},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.first);
        QDir(m_dir.filePath(kDefaults)).removeRecursively();
        writeDefault(testCase.first, effectFile(kEqId, {"knob0=1"}));
        writeDefault(testCase.second, effectFile(kEqId, {"knob0=2"}));
        EffectPresetManager manager(m_pConfig, m_pBackendManager);
        EXPECT_EQ(testCase.expected, manager.getDefaultPreset(eq())->getParameterPresets()[0].value());
    }
}

TEST_F(EffectPresetManagerTest, StoredDefaultsAreLaidOverTheCurrentParameters) {
    // knob1 is missing from the file, "gone" is no longer a parameter.
    writeDefault("eq.xml", effectFile(kEqId, {"gone=7", "knob2=0.25", "knob0=0.5"}, 0.9));
    const auto pManager = makeManager();
    const EffectPresetPointer pPreset = pManager->getDefaultPreset(eq());
    ASSERT_EQ(3, pPreset->getParameterPresets().size());
    EXPECT_EQ((QList<double>{0.5, 0.0, 0.25}), values(pPreset));
    EXPECT_TRUE(pPreset->getParameterPresets()[0].hidden());
    EXPECT_FALSE(pPreset->getParameterPresets()[1].hidden());
    // The meta knob of a file is not taken over.
    EXPECT_EQ(eq()->metaknobDefault(), pPreset->getMetaParameter());
    EXPECT_EQ(pPreset.data(), pManager->getDefaultPreset(eq()).data());
    EXPECT_FALSE(pManager->getDefaultPreset(EffectManifestPointer()));
}

TEST_F(EffectPresetManagerTest, UnusableFilesAreSkippedAndLeftAlone) {
    const struct {
        const char* fileName;
        QByteArray content;
    } files[] = {
            {"unknown.xml", effectFile("org.kwelo.tests.nowhere", {"knob0=3"})},
            {"noparameters.xml", effectFile(kEqId, {})},
            {"notxml.xml", "<Effect><Id>"},
            {"wrongroot.xml", "<Chain><Id>org.kwelo.tests.eq</Id></Chain>"},
    };
    for (const auto& file : files) {
        writeDefault(file.fileName, file.content);
    }
    {
        LogCapture logCapture;
        const auto pManager = makeManager();
        EXPECT_EQ((QList<double>{0, 0, 0}), values(pManager->getDefaultPreset(eq())));
        EXPECT_TRUE(logCapture.messages().isEmpty());
    }
    // Written at destruction: every effect with parameters, none other.
    for (const auto& file : files) {
        EXPECT_EQ(file.content, TempDir::readFile(m_dir.filePath(kDefaults + file.fileName)));
    }
    EXPECT_TRUE(QFileInfo::exists(m_dir.filePath(kDefaults + "org-kwelo-tests-eq.xml")));
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(kDefaults + "org-kwelo-tests-bare.xml")));
}

TEST_F(EffectPresetManagerTest, SavedDefaultIsWrittenAndLoadedNextTime) {
    KWELO_REQUIRE_TOOLS("xmllint");
    {
        const auto pManager = makeManager();
        auto pPreset = EffectPresetPointer::create(*pManager->getDefaultPreset(eq()));
        QList<EffectParameterPreset> parameters = pPreset->getParameterPresets();
        parameters[1] = EffectParameterPreset(QStringLiteral("knob1"),
                3.5,
                EffectManifestParameter::LinkType::None,
                EffectManifestParameter::LinkInversion::NotInverted,
                false);
        pPreset->setParameterPresets(parameters);
        EXPECT_TRUE(pManager->saveDefaultForEffect(pPreset));
        EXPECT_EQ(pPreset.data(), pManager->getDefaultPreset(eq()).data());
        // An empty slot's snapshot changes nothing.
        EXPECT_TRUE(pManager->saveDefaultForEffect(EffectPresetPointer::create()));
    }
    const QString path = m_dir.filePath(kDefaults + "org-kwelo-tests-eq.xml");
    EXPECT_TRUE(kwelo::test::runToolSpawned(QStringLiteral("xmllint"), {"--noout", path}));
    EXPECT_TRUE(TempDir::readFile(path).contains("<Value>3.5</Value>"));
    EXPECT_EQ((QStringList{"org-kwelo-tests-eq.xml"}),
            QDir(m_dir.filePath(kDefaults)).entryList(QDir::Files | QDir::Hidden));

    const auto pManager = makeManager();
    EXPECT_EQ((QList<double>{0, 3.5, 0}), values(pManager->getDefaultPreset(eq())));
}

TEST_F(EffectPresetManagerTest, FailedWriteIsReportedAndTheDefaultStillReplaced) {
    const auto pManager = makeManager();
    // A folder takes the place of the effect's file.
    const QString path = m_dir.filePath(kDefaults + "org-kwelo-tests-eq.xml");
    ASSERT_TRUE(QDir().mkpath(path + "/inside"));
    auto pPreset = EffectPresetPointer::create(eq());
    LogCapture logCapture;
    EXPECT_FALSE(pManager->saveDefaultForEffect(pPreset));
    EXPECT_TRUE(logCapture.contains(QtWarningMsg, QStringLiteral("Could not save default effect preset to")));
    EXPECT_TRUE(QFileInfo(path + "/inside").isDir());
    EXPECT_EQ(pPreset.data(), pManager->getDefaultPreset(eq()).data());
}

TEST_F(EffectPresetManagerTest, SomethingOtherThanAFileInTheWayIsNotReplaced) {
    const auto pManager = makeManager();
    const QString path = m_dir.filePath(kDefaults + "org-kwelo-tests-eq.xml");
    ASSERT_TRUE(QDir().mkpath(m_dir.filePath(kDefaults)));
    const QString fifo = m_dir.filePath("fifo");
    ASSERT_EQ(0, ::mkfifo(QFile::encodeName(fifo).constData(), 0600));
    // The effect's file is a link to a named pipe.
    ASSERT_TRUE(QFile::link(fifo, path));
    LogCapture logCapture;
    EXPECT_FALSE(pManager->saveDefaultForEffect(EffectPresetPointer::create(eq())));
    EXPECT_TRUE(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());
    EXPECT_TRUE(QFileInfo(path).isSymLink());
}

TEST_F(EffectPresetManagerTest, UnknownEffectIsRefused) {
    const auto pManager = makeManager();
    auto pPreset = EffectPresetPointer::create(QStringLiteral("org.kwelo.tests.nowhere"),
            EffectBackendType::BuiltIn,
            0.0,
            QList<EffectParameterPreset>{EffectParameterPreset(QStringLiteral("x"),
                    1.0,
                    EffectManifestParameter::LinkType::None,
                    EffectManifestParameter::LinkInversion::NotInverted,
                    false)});
    LogCapture logCapture;
    EXPECT_FALSE(pManager->saveDefaultForEffect(pPreset));
    EXPECT_EQ(1, logCapture.debugAsserts().size());
    EXPECT_FALSE(m_pBackendManager->getManifest(pPreset));
    EXPECT_TRUE(logCapture.contains(QtWarningMsg,
            QStringLiteral("Failed to find manifest for effect preset org.kwelo.tests.nowhere")));
    EXPECT_EQ(eq(), m_pBackendManager->getManifest(pManager->getDefaultPreset(eq())));
}

} // namespace

#include "effects/presets/effectchainpresetmanager.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <unistd.h>

#include "support/fakeeffects/fakeeffects.h"
#include "support/logcapture.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "support/toolrunner.h"

namespace {

using kwelo::test::FakeEffectsBackend;
using kwelo::test::LogCapture;
using kwelo::test::TempDir;

const QString kChains = QStringLiteral("effects/chains/");

// A chain preset file holding numEffects effects.
QByteArray chainFile(const QString& name, int numEffects = 1, double super = 0.0) {
    QString effects;
    for (int i = 0; i < numEffects; ++i) {
        effects += QStringLiteral(
                "<Effect><MetaParameterValue>0</MetaParameterValue>"
                "<Id>org.kwelo.tests.plain</Id><BackendType>Built-In</BackendType>"
                "<Parameters/></Effect>");
    }
    return QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<EffectChain><Name>%1</Name>"
            "<MixMode>DRY/WET</MixMode><SuperParameterValue>%2</SuperParameterValue>"
            "<Effects>%3</Effects></EffectChain>\n")
            .arg(name.toHtmlEscaped())
            .arg(super)
            .arg(effects)
            .toUtf8();
}

QStringList names(const QList<EffectChainPresetPointer>& presets) {
    QStringList result;
    for (const auto& pPreset : presets) {
        result.append(pPreset->name());
    }
    return result;
}

class EffectChainPresetManagerTest : public testing::Test {
  protected:
    void SetUp() override {
        m_pBackend = QSharedPointer<FakeEffectsBackend>::create();
        // Two effects follow their meta knob and get quick presets; one not.
        addEffect(QStringLiteral("org.kwelo.tests.zed"), QStringLiteral("Zed"), true);
        addEffect(QStringLiteral("org.kwelo.tests.alpha"), QStringLiteral("Alpha"), true);
        addEffect(QStringLiteral("org.kwelo.tests.plain"), QStringLiteral("Plain"), false);
        m_pBackendManager = EffectsBackendManagerPointer::create(
                QList<EffectsBackendPointer>{m_pBackend});
        m_pConfig = std::make_shared<UserSettings>(
                QString(), m_dir.filePath("res"), m_dir.filePath("settings"));
    }

    void addEffect(const QString& id, const QString& name, bool linked) {
        const EffectManifestPointer pManifest = kwelo::test::makeFakeManifest(id, name, 2);
        if (linked) {
            pManifest->parameters()[0]->setDefaultLinkType(
                    EffectManifestParameter::LinkType::Linked);
        }
        m_pBackend->addPassThroughEffect(pManifest);
    }

    std::unique_ptr<EffectChainPresetManager> makeManager() {
        auto pManager =
                std::make_unique<EffectChainPresetManager>(m_pConfig, m_pBackendManager);
        pManager->setSaveFailureReporter([this](const EffectChainPresetManager::SaveFailure& f) {
            m_failures.append(f);
        });
        return pManager;
    }

    QString writeDefault(const QString& fileName, const QByteArray& content) {
        return m_dir.writeFile(QStringLiteral("res/") + kChains + fileName, content);
    }
    QString writeUser(const QString& fileName, const QByteArray& content) {
        return m_dir.writeFile(QStringLiteral("settings/") + kChains + fileName, content);
    }
    QString userPath(const QString& fileName) const {
        return m_dir.filePath(QStringLiteral("settings/") + kChains + fileName);
    }
    QStringList userFiles() const {
        return QDir(m_dir.filePath(QStringLiteral("settings/") + kChains))
                .entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDir::Name);
    }

    TempDir m_dir;
    QSharedPointer<FakeEffectsBackend> m_pBackend;
    EffectsBackendManagerPointer m_pBackendManager;
    UserSettingsPointer m_pConfig;
    QList<EffectChainPresetManager::SaveFailure> m_failures;
};

TEST_F(EffectChainPresetManagerTest, FirstStartCopiesDefaultsInFileNameOrderAndGeneratesQuickPresets) {
    writeDefault("C.xml", chainFile("C"));
    writeDefault("A.xml", chainFile("A"));
    writeDefault("b.xml", chainFile("b"));
    const auto pManager = makeManager();
    pManager->resetToDefaults();

    EXPECT_EQ((QStringList{"---", "A", "b", "C"}), names(pManager->getPresetsSorted()));
    EXPECT_EQ((QStringList{"---", "A", "b", "C", "Alpha", "Zed"}),
            names(pManager->getQuickEffectPresetsSorted()));
    EXPECT_EQ((QStringList{"A.xml", "Alpha.xml", "C.xml", "Zed.xml", "b.xml"}), userFiles());

    const EffectChainPresetPointer pEmpty = pManager->presetAtIndex(0);
    EXPECT_TRUE(pEmpty->isReadOnly());
    EXPECT_EQ(0.5, pEmpty->superValue());
    ASSERT_EQ(1, pEmpty->effectPresets().size());
    EXPECT_TRUE(pEmpty->effectPresets().first()->isNull());
    // The same object in both lists and the table.
    EXPECT_EQ(pManager->getPreset("b").data(), pManager->quickEffectPresetAtIndex(2).data());
}

TEST_F(EffectChainPresetManagerTest, WrittenPresetFilesPassXmllint) {
    KWELO_REQUIRE_TOOLS("xmllint");
    writeDefault("D.xml", chainFile("D"));
    const auto pManager = makeManager();
    pManager->resetToDefaults();
    auto pPreset = EffectChainPresetPointer::create(m_pBackendManager->getManifests().first());
    pPreset->setName(QStringLiteral("Ünïcode & <angles>"));
    ASSERT_TRUE(pManager->savePresetXml(pPreset));
    const QStringList files = userFiles();
    ASSERT_EQ(4, files.size());
    for (const QString& fileName : files) {
        SCOPED_TRACE(qPrintable(fileName));
        EXPECT_TRUE(kwelo::test::runToolSpawned(
                QStringLiteral("xmllint"), {QStringLiteral("--noout"), userPath(fileName)}));
    }
}

TEST_F(EffectChainPresetManagerTest, UsersCopyOfADefaultIsLoadedAndNeverOverwritten) {
    writeDefault("A.xml", chainFile("A", 1));
    const QString userCopy = writeUser("A.xml", chainFile("A", 3));
    const QByteArray before = TempDir::readFile(userCopy);
    const auto pManager = makeManager();
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        pManager->resetToDefaults();
        EXPECT_EQ(3, pManager->getPreset("A")->effectPresets().size());
        EXPECT_EQ(before, TempDir::readFile(userCopy));
    }
}

TEST_F(EffectChainPresetManagerTest, UserFolderImportRenamesSkipsAndLetsTheLaterFileWin) {
    writeUser("dash.xml", chainFile("---"));
    writeUser("a.xml", chainFile("Twin", 1));
    writeUser("B.xml", chainFile("Twin", 2));
    writeUser("broken.xml", "this is not < xml");
    writeUser("empty.xml", chainFile("Empty", 0));
    LogCapture logCapture;
    const auto pManager = makeManager();
    pManager->importUserPresets();

    EXPECT_TRUE(pManager->getPreset("--- (imported)"));
    EXPECT_FALSE(pManager->getPreset("---"));
    // Ignoring case, B.xml sorts after a.xml.
    EXPECT_EQ(2, pManager->getPreset("Twin")->effectPresets().size());
    EXPECT_FALSE(pManager->getPreset("Empty"));
    EXPECT_TRUE(logCapture.contains(QtWarningMsg,
            QRegularExpression("Could not read XML from chain preset file.*broken\\.xml")));
}

TEST_F(EffectChainPresetManagerTest, IndexesWrapAndOrdersSkipUnknownNamesKeepingDashFirst) {
    writeDefault("A.xml", chainFile("A"));
    writeDefault("B.xml", chainFile("B"));
    writeDefault("C.xml", chainFile("C"));
    const auto pManager = makeManager();
    pManager->resetToDefaults();

    EXPECT_EQ(QStringLiteral("C"), pManager->presetAtIndex(-1)->name());
    EXPECT_EQ(QStringLiteral("---"), pManager->presetAtIndex(4)->name());
    EXPECT_EQ(QStringLiteral("Zed"), pManager->quickEffectPresetAtIndex(-1)->name());

    LogCapture logCapture;
    pManager->setPresetOrder({"C", "nope", "---", "A"});
    EXPECT_EQ((QStringList{"---", "C", "A"}), names(pManager->getPresetsSorted()));
    EXPECT_EQ(1, logCapture.debugAsserts().size());
    EXPECT_EQ(-1, pManager->presetIndex("B"));
    EXPECT_EQ(-1, pManager->presetIndex("nope"));
    EXPECT_TRUE(pManager->getPreset("B"));
    EXPECT_EQ(2, pManager->quickEffectPresetIndex("B"));
}

TEST_F(EffectChainPresetManagerTest, ReplacingAPresetKeepsItsPlacesAndWritesIt) {
    writeDefault("A.xml", chainFile("A"));
    writeDefault("B.xml", chainFile("B"));
    const auto pManager = makeManager();
    pManager->resetToDefaults();
    const int index = pManager->presetIndex("B");
    const int quickIndex = pManager->quickEffectPresetIndex("B");

    QDomDocument document;
    document.setContent(chainFile("B", 2, 0.75));
    const auto pNew = EffectChainPresetPointer::create(document.documentElement());
    pManager->replacePreset(pNew);

    EXPECT_EQ(index, pManager->presetIndex("B"));
    EXPECT_EQ(quickIndex, pManager->quickEffectPresetIndex("B"));
    EXPECT_EQ(pNew.data(), pManager->presetAtIndex(index).data());
    EXPECT_EQ(pNew.data(), pManager->quickEffectPresetAtIndex(quickIndex).data());
    const auto pReloaded = makeManager();
    pReloaded->importUserPresets();
    EXPECT_EQ(0.75, pReloaded->getPreset("B")->superValue());
    EXPECT_EQ(2, pReloaded->getPreset("B")->effectPresets().size());
}

TEST_F(EffectChainPresetManagerTest, GeneratedQuickPresetNeverReplacesAPresetOfTheSameName) {
    // The user's chain named like an effect, in a file of another name, and
    // a default preset named like the other effect.
    const QString userFile = writeUser("my alpha.xml", chainFile("Alpha", 3));
    const QString defaultCopy = writeDefault("Zed.xml", chainFile("Zed", 2));
    const QByteArray userBefore = TempDir::readFile(userFile);
    const auto pManager = makeManager();
    pManager->resetToDefaults();

    EXPECT_EQ(3, pManager->getPreset("Alpha")->effectPresets().size());
    EXPECT_EQ(2, pManager->getPreset("Zed")->effectPresets().size());
    EXPECT_EQ(userBefore, TempDir::readFile(userFile));
    EXPECT_EQ(chainFile("Zed", 2), TempDir::readFile(userPath("Zed.xml")));
    EXPECT_EQ((QStringList{"Zed.xml", "my alpha.xml"}), userFiles());
    // Each is still offered once as a quick effect.
    EXPECT_EQ(1, pManager->getQuickEffectPresetsSorted().count(pManager->getPreset("Alpha")));
    EXPECT_EQ(1, pManager->getQuickEffectPresetsSorted().count(pManager->getPreset("Zed")));
    EXPECT_EQ(-1, pManager->presetIndex("Alpha"));
}

TEST_F(EffectChainPresetManagerTest, NamesThatSanitiseAlikeGetFilesOfTheirOwn) {
    writeDefault("D.xml", chainFile("D"));
    const auto pManager = makeManager();
    pManager->resetToDefaults();
    // "A-B" itself too, and a stray unreadable file is never written over.
    writeUser("A-B (3).xml", "not a preset");
    const QStringList presetNames{"A.B", "A:B", "A-B", "A|B"};
    for (const QString& name : presetNames) {
        auto pPreset = EffectChainPresetPointer::create(m_pBackendManager->getManifests().first());
        pPreset->setName(name);
        ASSERT_TRUE(pManager->savePresetXml(pPreset));
    }
    // Saving again goes to the same file.
    auto pAgain = EffectChainPresetPointer::create(m_pBackendManager->getManifests().first());
    pAgain->setName("A:B");
    ASSERT_TRUE(pManager->savePresetXml(pAgain));

    EXPECT_EQ(QByteArray("not a preset"), TempDir::readFile(userPath("A-B (3).xml")));
    const auto pReloaded = makeManager();
    LogCapture logCapture;
    pReloaded->importUserPresets();
    for (const QString& name : presetNames) {
        EXPECT_TRUE(pReloaded->getPreset(name)) << qPrintable(name);
    }
    // D, Alpha, Zed, the stray file and four of the names'.
    EXPECT_EQ(8, userFiles().size()) << qPrintable(userFiles().join(", "));
}

TEST_F(EffectChainPresetManagerTest, FailedWriteIsReportedAndLeavesWhatIsInTheWay) {
    const QString blocked = writeUser("Blocked.xml", chainFile("Blocked"));
    const auto pManager = makeManager();
    pManager->importUserPresets();
    // A folder takes the place of the preset's file.
    ASSERT_TRUE(QFile::remove(blocked));
    ASSERT_TRUE(QDir().mkpath(blocked + "/inside"));

    LogCapture logCapture;
    EXPECT_FALSE(pManager->savePresetXml(pManager->getPreset("Blocked")));
    ASSERT_EQ(1, m_failures.size());
    EXPECT_EQ(QStringLiteral("Error saving effect chain preset"), m_failures[0].text);
    EXPECT_EQ(QStringLiteral("Could not save effect chain preset \"Blocked\""),
            m_failures[0].infoText);
    EXPECT_FALSE(m_failures[0].details.isEmpty());
    EXPECT_TRUE(logCapture.contains(QtWarningMsg,
            QRegularExpression("Could not (save effect chain preset|write effect chain "
                               "preset XML to).*Blocked\\.xml")));
    EXPECT_TRUE(QFileInfo(blocked + "/inside").isDir());
    EXPECT_EQ((QStringList{"Blocked.xml"}), userFiles());
}

TEST_F(EffectChainPresetManagerTest, FolderThatCannotBeMadeIsReported) {
    // A file where the presets folder belongs.
    m_dir.writeFile(QStringLiteral("settings/effects/chains"), "in the way");
    const auto pManager = makeManager();
    auto pPreset = EffectChainPresetPointer::create(m_pBackendManager->getManifests().first());
    LogCapture logCapture;
    EXPECT_FALSE(pManager->savePresetXml(pPreset));
    EXPECT_EQ(1, m_failures.size());
    EXPECT_TRUE(logCapture.contains(QtWarningMsg, QStringLiteral("Could not save effect chain preset")));
}

TEST_F(EffectChainPresetManagerTest, RewriteReplacesTheFileInsteadOfWritingIntoIt) {
    const auto pManager = makeManager();
    pManager->importUserPresets();
    auto pFirst = EffectChainPresetPointer::create(m_pBackendManager->getManifests().first());
    pFirst->setName("P");
    ASSERT_TRUE(pManager->savePresetXml(pFirst));
    const QString path = userPath("P.xml");
    const QByteArray firstContent = TempDir::readFile(path);
    // A second name of the old file: a write into the file would change it.
    const QString witness = m_dir.filePath("witness.xml");
    ASSERT_EQ(0, ::link(QFile::encodeName(path).constData(), QFile::encodeName(witness).constData()));

    QDomDocument document;
    document.setContent(chainFile("P", 2, 0.25));
    ASSERT_TRUE(pManager->savePresetXml(
            EffectChainPresetPointer::create(document.documentElement())));

    EXPECT_EQ(firstContent, TempDir::readFile(witness));
    EXPECT_NE(firstContent, TempDir::readFile(path));
    EXPECT_EQ((QStringList{"P.xml"}), userFiles());
}

TEST_F(EffectChainPresetManagerTest, DefaultEffectsComeFromTheBuiltInBackend) {
    m_pBackend->addEffectAs<kwelo::test::FakeGainEffect>("org.kwelo.effects.filter");
    m_pBackendManager.reset();
    m_pBackendManager = EffectsBackendManagerPointer::create(
            QList<EffectsBackendPointer>{m_pBackend});
    const auto pManager = makeManager();
    const EffectChainPresetPointer pQuick = pManager->getDefaultQuickEffectPreset();
    ASSERT_EQ(1, pQuick->effectPresets().size());
    EXPECT_EQ(QStringLiteral("org.kwelo.effects.filter"), pQuick->effectPresets()[0]->id());
    EXPECT_NE(pQuick.data(), pManager->getDefaultQuickEffectPreset().data());

    LogCapture logCapture;
    EXPECT_FALSE(pManager->getDefaultEqEffect());
    EXPECT_EQ(1, logCapture.debugAsserts().size());
    const EffectChainPresetPointer pNameless = pManager->createEmptyNamelessChainPreset();
    EXPECT_EQ(QStringLiteral("---"), pNameless->name());
    EXPECT_TRUE(pNameless->isEmpty());
    EXPECT_FALSE(pNameless->isReadOnly());
}

} // namespace

namespace {

TEST(ShippedChainPresetsTest, EveryShippedPresetLoadsWithAnEffectInEachFilledSlot) {
    const TempDir dir;
    auto pConfig = std::make_shared<UserSettings>(
            QString(), kwelo::test::sourceDir() + QStringLiteral("/res/"), dir.path());
    auto pBackendManager =
            EffectsBackendManagerPointer::create(QList<EffectsBackendPointer>{});
    EffectChainPresetManager manager(pConfig, pBackendManager);
    manager.importDefaultPresets();

    const QList<EffectChainPresetPointer>& presets = manager.getPresetsSorted();
    EXPECT_EQ((QStringList{"Echo Tail", "Filter Wash", "Lo-Fi Crush"}), names(presets));
    for (const auto& pPreset : presets) {
        SCOPED_TRACE(qPrintable(pPreset->name()));
        ASSERT_EQ(3, pPreset->effectPresets().size());
        for (const auto& pEffect : pPreset->effectPresets()) {
            // A slot loads nothing from an entry without parameters.
            EXPECT_EQ(pEffect->isNull(), pEffect->isEmpty());
            EXPECT_TRUE(pEffect->isNull() || pEffect->id().startsWith("org.kwelo.effects."));
        }
        EXPECT_TRUE(pPreset->effectPresets().last()->isNull());
    }
}

} // namespace

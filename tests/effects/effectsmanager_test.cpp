#include "effects/effectsmanager.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <QLocale>
#include <functional>
#include <thread>
#include <memory>

#include "control/controlobject.h"
#include "effects/chains/quickeffectchain.h"
#include "effects/effectslot.h"
#include "effects/effectsxmlstate.h"
#include "effects/effectxml.h"
#include "effects/presets/effectchainpreset.h"
#include "effects/presets/presetfile.h"
#include "engine/effects/engineeffectsmanager.h"
#include "engine/enginemixer.h"
#include "support/fakeeffects/fakeeffects.h"
#include "support/logcapture.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "support/toolrunner.h"

namespace {

using kwelo::test::FakeEffectsBackend;
using kwelo::test::LogCapture;
using kwelo::test::TempDir;

const QString kEqId = QStringLiteral("org.kwelo.effects.biquadfullkilleq");
const QString kFilterId = QStringLiteral("org.kwelo.effects.filter");
const QString kEchoId = QStringLiteral("org.kwelo.tests.echo");
const QString kOtherEqId = QStringLiteral("org.kwelo.tests.othereq");
const QString kPlugId = QStringLiteral("http://example.org/plug");
const QString kDefaultChainPreset = QStringLiteral("Echo Chain");

constexpr int kNumDecks = 4;
constexpr int kNumStems = 4;
constexpr int kNumKnobs = 3;

QString deckGroup(int deck) {
    return QStringLiteral("[Channel%1]").arg(deck);
}

QString stemGroup(int deck, int stem) {
    return QStringLiteral("[Channel%1_Stem%2]").arg(deck).arg(stem);
}

// Knobs with a default of 0.5; the first follows the meta knob when linked.
EffectManifestPointer manifest(const QString& id, const QString& name, bool linked) {
    EffectManifestPointer pManifest = kwelo::test::makeFakeManifest(id, name, kNumKnobs);
    for (const auto& pParameter : pManifest->parameters()) {
        pParameter->setRange(0.0, 0.5, 1.0);
    }
    if (linked) {
        pManifest->parameters().first()->setDefaultLinkType(
                EffectManifestParameter::LinkType::Linked);
    }
    return pManifest;
}

QStringList idsOf(const QList<EffectManifestPointer>& manifests) {
    QStringList ids;
    for (const auto& pManifest : manifests) {
        ids.append(pManifest->id());
    }
    return ids;
}

QStringList namesOf(const QList<EffectChainPresetPointer>& presets) {
    QStringList names;
    for (const auto& pPreset : presets) {
        names.append(pPreset->name());
    }
    return names;
}

QString slotEffectId(const EffectChainPointer& pChain, unsigned int slot) {
    const EffectSlotPointer pSlot = pChain->getEffectSlot(slot);
    if (!pSlot) {
        return QStringLiteral("<no slot>");
    }
    return pSlot->getManifest() ? pSlot->getManifest()->id() : QString();
}

// The controls that show what a chain holds.
QList<ConfigKey> restoredKeys() {
    QList<ConfigKey> keys;
    const auto addChain = [&keys](const QString& chainGroup,
                                  const QStringList& slotGroups) {
        for (const char* item : {"super1", "mix_mode", "loaded_chain_preset"}) {
            keys.append(ConfigKey(chainGroup, QString::fromLatin1(item)));
        }
        for (const QString& slotGroup : slotGroups) {
            for (const char* item : {"loaded", "loaded_effect", "meta"}) {
                keys.append(ConfigKey(slotGroup, QString::fromLatin1(item)));
            }
            for (int knob = 1; knob <= kNumKnobs; ++knob) {
                keys.append(ConfigKey(slotGroup, QStringLiteral("parameter%1").arg(knob)));
            }
        }
    };
    for (int unit = 1; unit <= 4; ++unit) {
        QStringList slotGroups;
        for (int slot = 1; slot <= 4; ++slot) {
            slotGroups.append(QStringLiteral("[EffectRack1_EffectUnit%1_Effect%2]").arg(unit).arg(slot));
        }
        addChain(QStringLiteral("[EffectRack1_EffectUnit%1]").arg(unit), slotGroups);
    }
    QStringList quickGroups;
    for (int deck = 1; deck <= kNumDecks; ++deck) {
        const QString eqChain = QStringLiteral("[EqualizerRack1_%1]").arg(deckGroup(deck));
        addChain(eqChain, {QStringLiteral("[EqualizerRack1_%1_Effect1]").arg(deckGroup(deck))});
        quickGroups.append(deckGroup(deck));
        for (int stem = 1; stem <= kNumStems; ++stem) {
            quickGroups.append(stemGroup(deck, stem));
        }
    }
    for (const QString& group : quickGroups) {
        QStringList slotGroups;
        for (int slot = 0; slot < QuickEffectChain::kNumEffectsPerChain; ++slot) {
            slotGroups.append(QuickEffectChain::formatEffectSlotGroup(group, slot));
        }
        addChain(QuickEffectChain::formatEffectChainGroup(group), slotGroups);
    }
    return keys;
}

QHash<QString, double> controlValues(const QList<ConfigKey>& keys) {
    QHash<QString, double> values;
    for (const ConfigKey& key : keys) {
        values.insert(key.group + QChar(' ') + key.item, ControlObject::get(key));
    }
    return values;
}

class EffectsManagerTest : public testing::Test {
  protected:
    void SetUp() override {
        QLocale::setDefault(QLocale::c());
        m_pConfig = std::make_shared<UserSettings>(m_settings.filePath(QStringLiteral("kwelo.cfg")),
                m_resources.path(),
                m_settings.path());
        ControlDoublePrivate::setUserConfig(m_pConfig);
        m_pFactory = std::make_shared<ChannelHandleFactory>();

        auto pBuiltIn = QSharedPointer<FakeEffectsBackend>::create(EffectBackendType::BuiltIn);
        pBuiltIn->addPassThroughEffect(manifest(kEqId, QStringLiteral("Full Kill EQ"), false));
        pBuiltIn->addPassThroughEffect(manifest(kFilterId, QStringLiteral("Filter"), true));
        pBuiltIn->addPassThroughEffect(manifest(kEchoId, QStringLiteral("Echo"), true));
        pBuiltIn->addPassThroughEffect(manifest(kOtherEqId, QStringLiteral("Other EQ"), false));
        auto pLV2 = QSharedPointer<FakeEffectsBackend>::create(EffectBackendType::LV2);
        pLV2->addPassThroughEffect(manifest(kPlugId, QStringLiteral("Plug"), false));
        m_pBackends = EffectsBackendManagerPointer::create(
                QList<EffectsBackendPointer>{pBuiltIn, pLV2});

        writeDefaultChainPreset();
    }

    void TearDown() override {
        destroyManager();
        ControlDoublePrivate::setUserConfig(UserSettingsPointer());
    }

    // The one default chain preset the resources offer: the echo.
    void writeDefaultChainPreset() {
        EffectChainPreset preset(m_pBackends->getManifest(kEchoId, EffectBackendType::BuiltIn));
        preset.setName(kDefaultChainPreset);
        QDomDocument document = kwelo::presetfile::makeDocument(EffectXml::kChain);
        document.appendChild(preset.toXml(&document));
        QString error;
        ASSERT_EQ(kwelo::presetfile::writeDocument(
                          m_resources.filePath(QStringLiteral("effects/chains/echo.xml")),
                          document,
                          &error),
                kwelo::presetfile::WriteStatus::Written)
                << error.toStdString();
    }

    ChannelHandleAndGroup handleGroup(const QString& group) {
        return ChannelHandleAndGroup(m_pFactory->getOrCreateHandle(group), group);
    }

    void addDeckWithStems(int deck) {
        m_pManager->registerInputChannel(handleGroup(deckGroup(deck)));
        for (int stem = 1; stem <= kNumStems; ++stem) {
            m_pManager->registerInputChannel(handleGroup(stemGroup(deck, stem)));
        }
        m_pManager->addDeck(handleGroup(deckGroup(deck)));
        for (int stem = 1; stem <= kNumStems; ++stem) {
            m_pManager->addStem(handleGroup(stemGroup(deck, stem)));
        }
    }

    // As the core services start: the mixer's channels, the decks with
    // their stems, then setup.
    void createManager(int decksBeforeSetup = kNumDecks) {
        m_pManager = std::make_unique<EffectsManager>(m_pConfig, m_pFactory, m_pBackends);
        m_pMixer = std::make_unique<EngineMixer>(
                m_pConfig, QStringLiteral("[Master]"), m_pManager.get(), m_pFactory, false);
        for (int deck = 1; deck <= decksBeforeSetup; ++deck) {
            addDeckWithStems(deck);
        }
        m_pManager->setup();
        runEngineCallback();
    }

    // One engine callback takes the waiting requests and the user side
    // collects the answers, as while the engine runs.
    void runEngineCallback() {
        m_pManager->getEngineEffectsManager()->onCallbackStart();
        m_pManager->getMessenger()->processEffectsResponses();
    }
    // After a last callback, as at shut-down.
    void destroyManager() {
        if (m_pManager) {
            m_pMixer.reset();
            runEngineCallback();
            m_pManager.reset();
        }
    }

    EffectManifestPointer builtIn(const QString& id) const {
        return m_pBackends->getManifest(id, EffectBackendType::BuiltIn);
    }
    EffectChainPointer eqChain(int deck) const {
        return m_pManager->getEffectChain(QStringLiteral("[EqualizerRack1_%1]").arg(deckGroup(deck)));
    }
    EffectChainPointer quickChain(const QString& group) const {
        return m_pManager->getEffectChain(QuickEffectChain::formatEffectChainGroup(group));
    }
    EffectChainPresetPointer preset(const QString& name) const {
        return m_pManager->getChainPresetManager()->getPreset(name);
    }
    QString effectsXmlPath() const {
        return m_settings.filePath(QStringLiteral("effects.xml"));
    }

    TempDir m_settings;
    TempDir m_resources;
    UserSettingsPointer m_pConfig;
    ChannelHandleFactoryPointer m_pFactory;
    EffectsBackendManagerPointer m_pBackends;
    std::unique_ptr<EffectsManager> m_pManager;
    // Registers its own channels with the manager; goes before it.
    std::unique_ptr<EngineMixer> m_pMixer;
};

TEST_F(EffectsManagerTest, SetupWithoutAFileGivesEveryDeckTheDefaults) {
    createManager();

    for (int deck = 1; deck <= kNumDecks; ++deck) {
        SCOPED_TRACE(deck);
        EXPECT_EQ(slotEffectId(eqChain(deck), 0), kEqId);
        const EffectChainPointer pQuick = quickChain(deckGroup(deck));
        EXPECT_EQ(pQuick->presetName(), QStringLiteral("Filter"));
        EXPECT_EQ(slotEffectId(pQuick, 0), kFilterId);
        EXPECT_EQ(slotEffectId(pQuick, 1), QString());
        // Stems the file names nothing for keep what their chain began with.
        EXPECT_EQ(slotEffectId(quickChain(stemGroup(deck, 1)), 0), QString());
    }

    // "---" heads both lists; the quick list offers every effect that
    // follows the meta knob.
    const auto pPresets = m_pManager->getChainPresetManager();
    EXPECT_EQ(namesOf(pPresets->getPresetsSorted()),
            QStringList({kNoEffectString, kDefaultChainPreset}));
    const QStringList quickNames = namesOf(pPresets->getQuickEffectPresetsSorted());
    ASSERT_FALSE(quickNames.isEmpty());
    EXPECT_EQ(quickNames.first(), kNoEffectString);
    EXPECT_TRUE(quickNames.contains(QStringLiteral("Echo")) && quickNames.contains(QStringLiteral("Filter")))
            << quickNames.join(QChar(',')).toStdString();
    EXPECT_EQ(quickNames.count(kNoEffectString), 1);

    // Every built-in effect is offered, the one listed last first.
    EXPECT_EQ(idsOf(m_pManager->getVisibleEffectsList()->getList()),
            QStringList({kOtherEqId, kEqId, kFilterId, kEchoId}));

    // Unit N starts routed to deck N only.
    for (int unit = 1; unit <= 4; ++unit) {
        for (int deck = 1; deck <= kNumDecks; ++deck) {
            EXPECT_EQ(ControlObject::get(ConfigKey(
                              QStringLiteral("[EffectRack1_EffectUnit%1]").arg(unit),
                              QStringLiteral("group_%1_enable").arg(deckGroup(deck)))),
                    unit == deck ? 1.0 : 0.0)
                    << unit << " " << deck;
        }
    }
}

TEST_F(EffectsManagerTest, TheStateWrittenAtDestructionIsRestoredByTheNextManager) {
    KWELO_REQUIRE_TOOLS("xmllint");
    createManager();

    // Units: a chain preset with a turned knob, and a single effect.
    m_pManager->getStandardEffectChain(0)->loadChainPreset(preset(kDefaultChainPreset));
    ControlObject::set(ConfigKey(QStringLiteral("[EffectRack1_EffectUnit1_Effect1]"),
                               QStringLiteral("parameter2")),
            0.8);
    m_pManager->getStandardEffectChain(1)->getEffectSlot(2)->loadEffectWithDefaults(
            builtIn(kOtherEqId));
    ControlObject::set(ConfigKey(QStringLiteral("[EffectRack1_EffectUnit2_Effect3]"),
                               QStringLiteral("parameter3")),
            0.2);
    // Equalizers: another effect, and none.
    // (The file keeps which equalizer, not its knobs: it comes back with
    // its defaults.)
    eqChain(2)->getEffectSlot(0)->loadEffectWithDefaults(builtIn(kOtherEqId));
    eqChain(3)->getEffectSlot(0)->loadEffectWithDefaults(EffectManifestPointer());
    // Quick effects of decks and a stem.
    quickChain(deckGroup(1))->loadChainPreset(preset(QStringLiteral("Echo")));
    quickChain(deckGroup(4))->loadChainPreset(preset(kNoEffectString));
    quickChain(stemGroup(2, 3))->loadChainPreset(preset(QStringLiteral("Echo")));
    // The selectors offer two effects, the plug-in first.
    const EffectManifestPointer pPlug = m_pBackends->getManifest(kPlugId, EffectBackendType::LV2);
    m_pManager->getVisibleEffectsList()->setList({pPlug, builtIn(kEchoId)});

    const QList<ConfigKey> keys = restoredKeys();
    const QHash<QString, double> before = controlValues(keys);
    destroyManager();

    ASSERT_TRUE(QFileInfo::exists(effectsXmlPath()));
    EXPECT_TRUE(kwelo::test::runToolSpawned(QStringLiteral("xmllint"), {"--noout", effectsXmlPath()}));
    // The file's form, as an independent reader sees it: an XPath that
    // selects nothing makes xmllint fail.
    const struct {
        const char* xpath;
        bool found;
    } shapes[] = {
            {"/KweloEffects[@schemaVersion='0']", true},
            {"/KweloEffects/*[1][self::Rack]/Chains/EffectChain[4]", true},
            {"/KweloEffects/Rack/Chains/EffectChain[5]", false},
            {"/KweloEffects/*[2][self::MainEQ]/EffectChain", true},
            {"/KweloEffects/*[3][self::ChainPresetList]/ChainPresetName[.='Echo Chain']", true},
            {"/KweloEffects/*[4][self::QuickEffectPresetList]/ChainPresetName[.='Echo']", true},
            // "---" stands for no preset and is never listed.
            {"/KweloEffects/ChainPresetList/ChainPresetName[.='---']", false},
            {"/KweloEffects/QuickEffectPresetList/ChainPresetName[.='---']", false},
            {"/KweloEffects/*[5][self::EqualizerEffects]/Id[@group='[Channel3]'][.='---']", true},
            {"/KweloEffects/EqualizerEffects/Id[@group='[Channel2]']"
             "[.='org.kwelo.tests.othereq Built-In']",
                    true},
            {"/KweloEffects/*[6][self::QuickEffectChains]/ChainPresetName[@group='[Channel1]']"
             "[.='Echo']",
                    true},
            {"/KweloEffects/*[7][self::StemQuickEffectChains]/ChainPresetName"
             "[@group='[Channel2_Stem3]'][.='Echo']",
                    true},
            {"/KweloEffects/*[8][self::VisibleEffects]/Effect[1][Id='http://example.org/plug']"
             "[BackendType='LV2']",
                    true},
            {"/KweloEffects/*[9][self::HiddenEffects][last()]/Effect[Id='org.kwelo.tests.othereq']",
                    true},
            {"/KweloEffects/*[10]", false},
    };
    for (const auto& shape : shapes) {
        EXPECT_EQ(kwelo::test::runToolSpawned(QStringLiteral("xmllint"),
                          {"--xpath", QString::fromUtf8(shape.xpath), effectsXmlPath()}),
                shape.found)
                << shape.xpath;
    }

    createManager();
    const QHash<QString, double> after = controlValues(keys);
    for (const ConfigKey& key : keys) {
        const QString name = key.group + QChar(' ') + key.item;
        EXPECT_EQ(after.value(name), before.value(name)) << name.toStdString();
    }
    // The changes themselves, not the defaults, came back.
    EXPECT_EQ(m_pManager->getStandardEffectChain(0)->presetName(), kDefaultChainPreset);
    EXPECT_EQ(slotEffectId(m_pManager->getStandardEffectChain(1), 2), kOtherEqId);
    EXPECT_EQ(slotEffectId(eqChain(1), 0), kEqId);
    EXPECT_EQ(slotEffectId(eqChain(2), 0), kOtherEqId);
    EXPECT_EQ(slotEffectId(eqChain(3), 0), QString());
    EXPECT_EQ(quickChain(deckGroup(1))->presetName(), QStringLiteral("Echo"));
    EXPECT_EQ(quickChain(deckGroup(2))->presetName(), QStringLiteral("Filter"));
    EXPECT_EQ(quickChain(deckGroup(4))->presetName(), kNoEffectString);
    EXPECT_EQ(slotEffectId(quickChain(deckGroup(4)), 0), QString());
    EXPECT_EQ(quickChain(stemGroup(2, 3))->presetName(), QStringLiteral("Echo"));
    EXPECT_EQ(slotEffectId(quickChain(stemGroup(2, 3)), 0), kEchoId);
    EXPECT_EQ(ControlObject::get(ConfigKey(QStringLiteral("[EffectRack1_EffectUnit2_Effect3]"),
                      QStringLiteral("parameter3"))),
            0.2);
    EXPECT_EQ(idsOf(m_pManager->getVisibleEffectsList()->getList()),
            QStringList({kPlugId, kEchoId}));
}

// The file as the last manager left it, changed by hand.
class EffectsXmlEditor {
  public:
    explicit EffectsXmlEditor(const QString& settingsFolder) :
            m_folder(settingsFolder),
            m_doc(EffectsXmlState::readDocument(settingsFolder)) {
    }
    ~EffectsXmlEditor() {
        EXPECT_EQ(EffectsXmlState::writeDocument(m_doc, m_folder),
                EffectsXmlState::SaveResult::Written);
    }

    QDomElement section(const QString& name) {
        return m_doc.documentElement().firstChildElement(name);
    }
    // Sets the text of the section's entry for the group, adding one at the
    // end when asked to or when there is none.
    void setEntry(const QString& sectionName,
            const QString& entryName,
            const QString& group,
            const QString& text,
            bool append = false) {
        QDomElement sectionElement = section(sectionName);
        QDomElement entry = sectionElement.firstChildElement(entryName);
        while (!append && !entry.isNull() && entry.attribute(QStringLiteral("group")) != group) {
            entry = entry.nextSiblingElement(entryName);
        }
        if (append || entry.isNull()) {
            entry = m_doc.createElement(entryName);
            entry.setAttribute(QStringLiteral("group"), group);
            sectionElement.appendChild(entry);
        }
        while (entry.hasChildNodes()) {
            entry.removeChild(entry.firstChild());
        }
        entry.appendChild(m_doc.createTextNode(text));
    }
    void appendUnit(const QString& presetName) {
        QDomElement chains = section(EffectXml::kRack).firstChildElement(EffectXml::kChainsRoot);
        QDomElement unit = chains.firstChildElement(EffectXml::kChain).cloneNode().toElement();
        QDomElement name = unit.firstChildElement(EffectXml::kChainName);
        while (name.hasChildNodes()) {
            name.removeChild(name.firstChild());
        }
        name.appendChild(m_doc.createTextNode(presetName));
        chains.appendChild(unit);
    }
    QDomDocument& document() {
        return m_doc;
    }

  private:
    const QString m_folder;
    QDomDocument m_doc;
};

TEST_F(EffectsManagerTest, EntriesTheReaderCannotUseKeepTheDefaults) {
    createManager();
    m_pManager->getStandardEffectChain(0)->loadChainPreset(preset(kDefaultChainPreset));
    destroyManager();
    {
        EffectsXmlEditor file(m_settings.path());
        file.document().documentElement().setAttribute(QStringLiteral("schemaVersion"),
                QStringLiteral("banana"));
        // Units beyond the four there are.
        file.appendUnit(QStringLiteral("Fifth"));
        file.appendUnit(QStringLiteral("Sixth"));
        file.setEntry(EffectXml::kChainPresetList,
                EffectXml::kChainPresetName,
                QString(),
                QStringLiteral("Missing"),
                true);
        file.setEntry(EffectXml::kEqualizerEffects,
                EffectXml::kEffectId,
                deckGroup(1),
                QStringLiteral("org.kwelo.gone Built-In"));
        file.setEntry(EffectXml::kEqualizerEffects, EffectXml::kEffectId, deckGroup(2), kNoEffectString);
        file.setEntry(EffectXml::kQuickEffectChainPresets,
                EffectXml::kChainPresetName,
                deckGroup(3),
                QStringLiteral("No Such Preset"));
        file.setEntry(EffectXml::kStemQuickEffectChainPresets,
                EffectXml::kChainPresetName,
                stemGroup(1, 1),
                QStringLiteral("Echo"));
        file.setEntry(EffectXml::kStemQuickEffectChainPresets,
                EffectXml::kChainPresetName,
                stemGroup(1, 2),
                QStringLiteral("No Such Preset"));
        // A deck that comes after setup, named twice: the later entry wins.
        file.setEntry(EffectXml::kEqualizerEffects,
                EffectXml::kEffectId,
                deckGroup(5),
                builtIn(kEqId)->uniqueId(),
                true);
        file.setEntry(EffectXml::kEqualizerEffects,
                EffectXml::kEffectId,
                deckGroup(5),
                builtIn(kOtherEqId)->uniqueId(),
                true);
        file.setEntry(EffectXml::kQuickEffectChainPresets,
                EffectXml::kChainPresetName,
                deckGroup(5),
                kNoEffectString,
                true);
    }

    LogCapture log;
    createManager();
    EXPECT_TRUE(log.contains(QtWarningMsg,
            QStringLiteral("Missing specified in list of effect chain presets in effects.xml but "
                           "no such preset was found.")));
    for (int unit = 0; unit < 4; ++unit) {
        EXPECT_EQ(m_pManager->getStandardEffectChain(unit)->presetName(),
                unit == 0 ? kDefaultChainPreset : QString())
                << unit;
    }
    EXPECT_EQ(slotEffectId(eqChain(1), 0), kEqId);
    EXPECT_EQ(slotEffectId(eqChain(2), 0), QString());
    EXPECT_EQ(quickChain(deckGroup(3))->presetName(), QStringLiteral("Filter"));
    EXPECT_EQ(quickChain(stemGroup(1, 1))->presetName(), QStringLiteral("Echo"));
    EXPECT_EQ(slotEffectId(quickChain(stemGroup(1, 2)), 0), QString());

    addDeckWithStems(5);
    EXPECT_EQ(slotEffectId(eqChain(5), 0), kOtherEqId);
    EXPECT_EQ(quickChain(deckGroup(5))->presetName(), kNoEffectString);
    EXPECT_EQ(slotEffectId(quickChain(deckGroup(5)), 0), QString());
    // A stem added after setup without an entry gets the default.
    EXPECT_EQ(quickChain(stemGroup(5, 1))->presetName(), QStringLiteral("Filter"));
    EXPECT_EQ(slotEffectId(quickChain(stemGroup(5, 1)), 0), kFilterId);
    EXPECT_TRUE(log.debugAsserts().isEmpty());
}

TEST_F(EffectsManagerTest, AStateFileThatCannotBeWrittenIsReported) {
    const QString inTheWay = m_settings.writeFile(QStringLiteral("effects.xml/keep"), "old");
    createManager();
    LogCapture log;
    destroyManager();
    EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral("EffectsManager: could not save effects.xml file")));
    EXPECT_EQ(TempDir::readFile(inTheWay), QByteArray("old"));
}

TEST_F(EffectsManagerTest, WrongCallsAreLoggedAndChangeNothing) {
    createManager(1);
    const struct {
        const char* name;
        std::function<void()> call;
        const char* check;
    } cases[] = {
            {"input channel twice",
                    [this] { m_pManager->registerInputChannel(handleGroup(deckGroup(1))); },
                    "!m_registeredInputChannels.contains(handle_group)"},
            {"input channel handle twice under another name",
                    [this] {
                        m_pManager->registerInputChannel(ChannelHandleAndGroup(
                                m_pFactory->getOrCreateHandle(deckGroup(1)),
                                QStringLiteral("[Renamed]")));
                    },
                    "!m_registeredInputChannels.contains(handle_group)"},
            {"output channel twice",
                    [this] { m_pManager->registerOutputChannel(handleGroup(QStringLiteral("[Master]"))); },
                    "!m_registeredOutputChannels.contains(handle_group)"},
            {"unit -1", [this] { EXPECT_EQ(m_pManager->getStandardEffectChain(-1), nullptr); },
                    "0 <= unitNumber && unitNumber < m_standardEffectChains.size()"},
            {"unit 4", [this] { EXPECT_EQ(m_pManager->getStandardEffectChain(4), nullptr); },
                    "0 <= unitNumber && unitNumber < m_standardEffectChains.size()"},
            {"stem without chain",
                    [this] { m_pManager->resetStemQuickFxKnob(handleGroup(stemGroup(3, 1))); },
                    "m_quickStemEffectChains.contains(stemHandleGroup.name())"},
    };
    const qsizetype numInputs = m_pManager->registeredInputChannels().size();
    const qsizetype numOutputs = m_pManager->registeredOutputChannels().size();
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        LogCapture log;
        testCase.call();
        const auto asserts = log.debugAsserts();
        ASSERT_EQ(asserts.size(), 1);
        EXPECT_TRUE(asserts[0].text.contains(QString::fromLatin1(testCase.check)))
                << asserts[0].text.toStdString();
    }
    EXPECT_EQ(m_pManager->registeredInputChannels().size(), numInputs);
    EXPECT_EQ(m_pManager->registeredOutputChannels().size(), numOutputs);
    for (int unit = 0; unit < 4; ++unit) {
        EXPECT_EQ(m_pManager->getStandardEffectChain(unit)->group(),
                QStringLiteral("[EffectRack1_EffectUnit%1]").arg(unit + 1));
    }
}

TEST_F(EffectsManagerTest, TheMetaKnobIsAdoptedUnlessTheSettingSaysNo) {
    createManager(0);
    // The crossover frequencies start at 0 Hz and stay within 0 to 22040.
    for (const char* item : {"LoEQFrequency", "HiEQFrequency"}) {
        SCOPED_TRACE(item);
        const ConfigKey key(QStringLiteral("[Mixer Profile]"), QString::fromLatin1(item));
        EXPECT_EQ(ControlObject::get(key), 0.0);
        ControlObject::set(key, 250.0);
        EXPECT_EQ(ControlObject::get(key), 250.0);
        ControlObject::set(key, 30000.0);
        EXPECT_LE(ControlObject::get(key), 22040.0);
        ControlObject::set(key, -5.0);
        EXPECT_GE(ControlObject::get(key), 0.0);
    }

    EXPECT_TRUE(m_pManager->isAdoptMetaknobSettingEnabled());
    m_pConfig->setValue(ConfigKey(QStringLiteral("[Effects]"), QStringLiteral("AdoptMetaknobValue")), 0);
    EXPECT_FALSE(m_pManager->isAdoptMetaknobSettingEnabled());
    EXPECT_TRUE(m_pManager->isProjectCaptureOwnerThread());
    EXPECT_EQ(m_pManager->getMainHandle(), m_pFactory->getOrCreateHandle(QStringLiteral("[Master]")));
}

TEST_F(EffectsManagerTest, AUnitShowingTheEmptyPresetIsKeptWithoutItsName) {
    createManager(1);
    m_pManager->getStandardEffectChain(2)->loadChainPreset(preset(kNoEffectString));
    {
        LogCapture log;
        destroyManager();
        const auto asserts = log.debugAsserts();
        ASSERT_EQ(asserts.size(), 1);
        EXPECT_TRUE(asserts[0].text.contains(QStringLiteral("pPreset->isEmpty()")));
    }
    const QDomDocument doc = EffectsXmlState::readDocument(m_settings.path());
    const QDomElement third = doc.documentElement()
                                      .firstChildElement(EffectXml::kRack)
                                      .firstChildElement(EffectXml::kChainsRoot)
                                      .elementsByTagName(EffectXml::kChain)
                                      .item(2)
                                      .toElement();
    EXPECT_EQ(third.firstChildElement(EffectXml::kChainName).text(), QString());

    createManager(1);
    EXPECT_EQ(m_pManager->getStandardEffectChain(2)->presetName(), QString());
    LogCapture log;
    destroyManager();
    EXPECT_TRUE(log.debugAsserts().isEmpty());
}

TEST_F(EffectsManagerTest, RestoringTheDefaultsLeavesStemsAndUnitsAlone) {
    createManager(2);
    eqChain(1)->getEffectSlot(0)->loadEffectWithDefaults(builtIn(kOtherEqId));
    quickChain(deckGroup(2))->loadChainPreset(preset(QStringLiteral("Echo")));
    quickChain(stemGroup(1, 1))->loadChainPreset(preset(QStringLiteral("Echo")));
    m_pManager->getStandardEffectChain(0)->loadChainPreset(preset(kDefaultChainPreset));

    m_pManager->loadDefaultEqsAndQuickEffects();
    EXPECT_EQ(slotEffectId(eqChain(1), 0), kEqId);
    EXPECT_EQ(quickChain(deckGroup(2))->presetName(), QStringLiteral("Filter"));
    EXPECT_EQ(quickChain(stemGroup(1, 1))->presetName(), QStringLiteral("Echo"));
    EXPECT_EQ(m_pManager->getStandardEffectChain(0)->presetName(), kDefaultChainPreset);
}

// The engine never ran: the effects a slot replaced went out in removal
// requests nobody answered. Destroying the manager frees them (the
// sanitizer build reports any leak).
TEST_F(EffectsManagerTest, AManagerDestroyedWithoutAnyCallbackFreesEverything) {
    m_pManager = std::make_unique<EffectsManager>(m_pConfig, m_pFactory, m_pBackends);
    m_pMixer = std::make_unique<EngineMixer>(
            m_pConfig, QStringLiteral("[Master]"), m_pManager.get(), m_pFactory, false);
    addDeckWithStems(1);
    m_pManager->setup();
    const EffectSlotPointer pSlot = m_pManager->getStandardEffectChain(0)->getEffectSlot(0);
    ASSERT_TRUE(pSlot);
    pSlot->loadEffectWithDefaults(builtIn(kEchoId));
    pSlot->loadEffectWithDefaults(builtIn(kFilterId));
    EXPECT_EQ(slotEffectId(m_pManager->getStandardEffectChain(0), 0), kFilterId);
    EXPECT_GT(m_pManager->getMessenger()->activeRequestCount(), 0u);
    m_pMixer.reset();
    m_pManager.reset();
}

using EffectsManagerDeathTest = EffectsManagerTest;

TEST_F(EffectsManagerDeathTest, DestroyingItOnAnotherThreadStopsTheProcess) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    createManager(1);
    EXPECT_DEATH(
            {
                std::thread other([this] { m_pManager.reset(); });
                other.join();
            },
            "DJ effect model mutation outside owner thread");
}

TEST_F(EffectsManagerTest, SlotsAndChainsFollowTheListsTheManagerHolds) {
    createManager(1);
    const ConfigKey loadedEffect(
            QStringLiteral("[EffectRack1_EffectUnit1_Effect1]"), QStringLiteral("loaded_effect"));
    const ConfigKey numChainPresets(
            QStringLiteral("[EffectRack1_EffectUnit1]"), QStringLiteral("num_chain_presets"));
    m_pManager->getStandardEffectChain(0)->getEffectSlot(0)->loadEffectWithDefaults(builtIn(kEchoId));

    const auto pVisible = m_pManager->getVisibleEffectsList();
    pVisible->setList({builtIn(kOtherEqId), builtIn(kEchoId)});
    EXPECT_EQ(ControlObject::get(loadedEffect), 2.0);
    pVisible->setList({builtIn(kOtherEqId)});
    EXPECT_EQ(ControlObject::get(loadedEffect), 0.0);

    const auto pPresets = m_pManager->getChainPresetManager();
    EXPECT_EQ(ControlObject::get(numChainPresets),
            static_cast<double>(pPresets->getPresetsSorted().size()));
    pPresets->setPresetOrder({});
    EXPECT_EQ(pPresets->getPresetsSorted().size(), 1);
    EXPECT_EQ(ControlObject::get(numChainPresets), 1.0);
}

} // namespace

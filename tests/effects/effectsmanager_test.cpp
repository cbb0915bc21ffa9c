#include "effects/effectsmanager.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <QLocale>
#include <memory>

#include "control/controlobject.h"
#include "effects/chains/quickeffectchain.h"
#include "effects/effectslot.h"
#include "effects/effectsxmlstate.h"
#include "effects/effectxml.h"
#include "effects/presets/effectchainpreset.h"
#include "effects/presets/presetfile.h"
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
        m_pManager.reset();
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
        for (const char* group : {"[Master]", "[Headphone]"}) {
            m_pManager->registerInputChannel(handleGroup(QString::fromLatin1(group)));
        }
        for (const char* group : {"[Master]", "[Headphone]"}) {
            m_pManager->registerOutputChannel(handleGroup(QString::fromLatin1(group)));
        }
        for (const char* group :
                {"[MasterOutput]", "[BusTalkover]", "[BusLeft]", "[BusCenter]", "[BusRight]"}) {
            m_pManager->registerInputChannel(handleGroup(QString::fromLatin1(group)));
        }
        for (int deck = 1; deck <= decksBeforeSetup; ++deck) {
            addDeckWithStems(deck);
        }
        m_pManager->setup();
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
    m_pManager.reset();

    ASSERT_TRUE(QFileInfo::exists(effectsXmlPath()));
    EXPECT_TRUE(kwelo::test::runToolSpawned(QStringLiteral("xmllint"), {"--noout", effectsXmlPath()}));
    // The names "---" stand for no preset and are never listed.
    const QDomDocument doc = EffectsXmlState::readDocument(m_settings.path());
    for (const QString& list : {EffectXml::kChainPresetList, EffectXml::kQuickEffectList}) {
        const QDomElement section = doc.documentElement().firstChildElement(list);
        ASSERT_FALSE(section.isNull()) << list.toStdString();
        EXPECT_FALSE(section.text().contains(kNoEffectString)) << list.toStdString();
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

} // namespace

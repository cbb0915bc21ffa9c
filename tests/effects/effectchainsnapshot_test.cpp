// Chain presets taken from live chains: what a snapshot holds, and that it
// comes back the same through its XML and another chain.

#include <gtest/gtest.h>

#include <QDomDocument>
#include <QDir>
#include <QFileInfo>

#include "effects/chains/standardeffectchain.h"
#include "effects/effectchain.h"
#include "effects/effectslot.h"
#include "effects/presets/effectchainpreset.h"
#include "effects/presets/effectpresetmanager.h"
#include "effectsmodelfixture.h"
#include "support/tempdir.h"

namespace {

using namespace kwelo::test::effects;

const QString kThreeId = QStringLiteral("org.kwelo.tests.three");

QString toXmlText(const EffectChainPreset& preset) {
    QDomDocument document;
    document.appendChild(preset.toXml(&document));
    return document.toString();
}

EffectChainPresetPointer fromXmlText(const QString& text) {
    QDomDocument document;
    EXPECT_TRUE(document.setContent(text));
    return EffectChainPresetPointer::create(document.documentElement());
}

class EffectChainSnapshotTest : public EffectsModelFixture {
  protected:
    void SetUp() override {
        addEffect(kwelo::test::makeFakeManifest(kThreeId, QStringLiteral("Three"), 3, 1));
    }
    void TearDown() override {
        m_chains.clear();
        take();
    }
    EffectChain* makeUnit(unsigned int unitNumber) {
        m_chains.push_back(
                std::make_unique<StandardEffectChain>(unitNumber, &m_services, m_pMessenger));
        return m_chains.back().get();
    }

    std::vector<std::unique_ptr<EffectChain>> m_chains;
};

TEST_F(EffectChainSnapshotTest, SnapshotKeepsSlotsOrderLinksAndHiddenParameters) {
    // Slot 1 empty; in slot 0 knob2 shown first and linked inverted, knob0
    // hidden.
    const EffectChainPresetPointer pStored = fromXmlText(QStringLiteral(
            "<EffectChain><Name>Stored</Name><MixMode>DRY+WET</MixMode>"
            "<SuperParameterValue>0.5</SuperParameterValue><Effects>"
            "<Effect><MetaParameterValue>0.3</MetaParameterValue><Id>%1</Id>"
            "<BackendType>Built-In</BackendType><Parameters>"
            "<Parameter><Id>knob2</Id><Value>0.7</Value><LinkType>LINKED</LinkType>"
            "<LinkInversion>1</LinkInversion><Hidden>0</Hidden></Parameter>"
            "<Parameter><Id>knob1</Id><Value>0.2</Value><LinkType>NONE</LinkType>"
            "<LinkInversion>0</LinkInversion><Hidden>0</Hidden></Parameter>"
            "<Parameter><Id>knob0</Id><Value>0.123456789</Value><LinkType>NONE</LinkType>"
            "<LinkInversion>0</LinkInversion><Hidden>1</Hidden></Parameter>"
            "<Parameter><Id>button0</Id><Value>1</Value><LinkType>NONE</LinkType>"
            "<LinkInversion>0</LinkInversion><Hidden>0</Hidden></Parameter>"
            "</Parameters></Effect><Effect/>"
            "<Effect><Id>%1</Id><BackendType>Built-In</BackendType><Parameters>"
            "<Parameter><Id>knob1</Id><Value>0.5</Value></Parameter></Parameters></Effect>"
            "</Effects></EffectChain>")
                                                                 .arg(kThreeId));
    EffectChain* pUnit = makeUnit(0);
    pUnit->loadChainPreset(pStored);
    take();

    const EffectChainPreset snapshot(pUnit);
    EXPECT_EQ(QStringLiteral("Stored"), snapshot.name());
    EXPECT_EQ(EffectChainMixMode::Type::DryPlusWet, snapshot.mixMode());
    ASSERT_LE(3, snapshot.effectPresets().size());
    EXPECT_TRUE(snapshot.effectPresets()[1]->isNull());
    EXPECT_EQ(kThreeId, snapshot.effectPresets()[2]->id());

    const EffectPresetPointer pFirst = snapshot.effectPresets()[0];
    EXPECT_EQ(kThreeId, pFirst->id());
    EXPECT_EQ(EffectBackendType::BuiltIn, pFirst->backendType());
    QStringList order;
    for (const auto& parameter : pFirst->getParameterPresets()) {
        order.append(parameter.id() + (parameter.hidden() ? "(hidden)" : ""));
    }
    // Shown knobs, hidden knobs, shown buttons.
    EXPECT_EQ((QStringList{"knob2", "knob1", "knob0(hidden)", "button0"}), order);
    const EffectParameterPreset& knob2 = pFirst->getParameterPresets()[0];
    EXPECT_EQ(EffectManifestParameter::LinkType::Linked, knob2.linkType());
    EXPECT_EQ(EffectManifestParameter::LinkInversion::Inverted, knob2.linkInversion());
    EXPECT_DOUBLE_EQ(0.123456789, pFirst->getParameterPresets()[2].value());

    // Through XML and into another unit, the snapshot is the same again,
    // with the values rounded once.
    const QString written = toXmlText(snapshot);
    EffectChain* pOther = makeUnit(1);
    pOther->loadChainPreset(fromXmlText(written));
    take();
    const EffectChainPreset again(pOther);
    EXPECT_EQ(written, toXmlText(again));
    EXPECT_TRUE(written.contains(QStringLiteral("<Value>0.123457</Value>")));

    // Saved as the effect's default, the slot's arrangement is what the
    // next load of the effect starts from.
    const kwelo::test::TempDir settings;
    EffectPresetManager defaults(
            std::make_shared<UserSettings>(QString(), QString(), settings.path()),
            m_services.backendManager());
    ASSERT_TRUE(defaults.saveDefaultForEffect(pUnit->getEffectSlot(0)));
    // The empty slot writes nothing.
    EXPECT_TRUE(defaults.saveDefaultForEffect(pUnit->getEffectSlot(1)));
    EXPECT_EQ(1,
            QFileInfo(defaults.defaultPresetPath(kThreeId))
                    .dir()
                    .entryList(QDir::Files | QDir::Hidden)
                    .size());
    const EffectPresetPointer pDefault =
            defaults.getDefaultPreset(m_services.backendManager()->getManifest(
                    kThreeId, EffectBackendType::BuiltIn));
    EXPECT_EQ(QStringLiteral("knob2"), pDefault->getParameterPresets()[0].id());
    EXPECT_TRUE(kwelo::test::TempDir::readFile(defaults.defaultPresetPath(kThreeId))
                        .contains("<Value>0.7</Value>"));
}

} // namespace

// Effect chains and their kinds: the requests a new chain sends, routing,
// stepping through chain presets, the main output chain without its
// channel and the equalizer's waveform switch.

#include "effects/effectchain.h"

#include <gtest/gtest.h>

#include "control/controlobject.h"
#include "effects/chains/equalizereffectchain.h"
#include "effects/chains/outputeffectchain.h"
#include "effects/chains/quickeffectchain.h"
#include "effects/chains/standardeffectchain.h"
#include "effectsmodelfixture.h"
#include "support/logcapture.h"

namespace {

using namespace kwelo::test::effects;
using kwelo::test::LogCapture;
using R = EffectsRequest;

double get(const QString& group, const QString& item) {
    return ControlObject::get(ConfigKey(group, item));
}

void set(const QString& group, const QString& item, double value) {
    ControlObject::set(ConfigKey(group, item), value);
}

class EffectChainTest : public EffectsModelFixture {
  protected:
    // Chains go first, then their answered removals free the engine side.
    void destroy(std::unique_ptr<EffectChain>& pChain) {
        pChain.reset();
        take();
    }
};

TEST_F(EffectChainTest, EachKindSendsItsRequestsInOrder) {
    const auto deck1 = registerInput(QStringLiteral("[Channel1]"));
    registerInput(QStringLiteral("[Channel2]"));
    const auto deck3 = registerInput(QStringLiteral("[Channel3]"));
    registerInput(QStringLiteral("[Channel4]"));
    registerInput(QStringLiteral("[Microphone]"));
    const auto main = registerInput(QStringLiteral("[MasterOutput]"));

    struct Case {
        const char* name;
        std::function<EffectChain*()> make;
        std::vector<R::MessageType> expected;
        SignalProcessingStage stage;
        int enabledChannel;
    };
    const Case cases[] = {
            {"unit 3",
                    [&] { return new StandardEffectChain(2, &m_services, m_pMessenger); },
                    {R::ADD_EFFECT_CHAIN, R::SET_CHAIN_PARAMETERS, R::ENABLE_CHAIN_FOR_INPUT},
                    SignalProcessingStage::Postfader,
                    deck3.handle().handle()},
            {"quick effect",
                    [&] { return new QuickEffectChain(deck1, &m_services, m_pMessenger); },
                    {R::ADD_EFFECT_CHAIN,
                            R::SET_CHAIN_PARAMETERS,
                            R::SET_CHAIN_PARAMETERS,
                            R::ENABLE_CHAIN_FOR_INPUT},
                    SignalProcessingStage::Postfader,
                    deck1.handle().handle()},
            {"equalizer",
                    [&] { return new EqualizerEffectChain(deck1, &m_services, m_pMessenger); },
                    {R::ADD_EFFECT_CHAIN,
                            R::SET_CHAIN_PARAMETERS,
                            R::SET_CHAIN_PARAMETERS,
                            R::ENABLE_CHAIN_FOR_INPUT},
                    SignalProcessingStage::Prefader,
                    deck1.handle().handle()},
            {"output",
                    [&] { return new OutputEffectChain(&m_services, m_pMessenger); },
                    {R::ADD_EFFECT_CHAIN,
                            R::SET_CHAIN_PARAMETERS,
                            R::ENABLE_CHAIN_FOR_INPUT,
                            R::SET_CHAIN_PARAMETERS},
                    SignalProcessingStage::Postfader,
                    main.handle().handle()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<EffectChain> pChain(c.make());
        const auto seen = take();
        ASSERT_EQ(c.expected, types(seen));
        EXPECT_EQ(c.stage, seen[0].stage);
        for (const auto& request : seen) {
            if (request.type == R::SET_CHAIN_PARAMETERS) {
                EXPECT_TRUE(request.enabled);
                EXPECT_EQ(1.0, request.mix);
            }
            if (request.type == R::ENABLE_CHAIN_FOR_INPUT) {
                EXPECT_EQ(c.enabledChannel, request.channel);
            }
            if (request.type != R::ADD_EFFECT_CHAIN) {
                EXPECT_EQ(seen[0].pCarried, request.pTarget);
            }
        }
        destroy(pChain);
    }
}

TEST_F(EffectChainTest, UnitStartsRoutedToItsOwnDeckOnly) {
    for (const char* group :
            {"[Channel1]", "[Channel2]", "[Channel3]", "[Channel4]", "[Microphone]"}) {
        registerInput(QString::fromLatin1(group));
    }
    std::unique_ptr<EffectChain> pUnit(new StandardEffectChain(2, &m_services, m_pMessenger));
    const QString unit = QStringLiteral("[EffectRack1_EffectUnit3]");
    EXPECT_EQ(1.0, get(unit, "group_[Channel3]_enable"));
    for (const char* group : {"[Channel1]", "[Channel2]", "[Channel4]", "[Microphone]"}) {
        EXPECT_EQ(0.0, get(unit, QStringLiteral("group_%1_enable").arg(group))) << group;
    }
    EXPECT_EQ(4.0, get(unit, "num_effectslots"));
    EXPECT_EQ(0.5, get(unit, "super1"));
    take();

    // Enabling is idempotent; disabling what is off sends nothing.
    const auto deck1 = registerInput(QStringLiteral("[Channel1]"));
    pUnit->enableForInputChannel(deck1);
    pUnit->enableForInputChannel(deck1);
    pUnit->disableForInputChannel(registerInput(QStringLiteral("[Channel2]")));
    EXPECT_EQ(std::vector<R::MessageType>{R::ENABLE_CHAIN_FOR_INPUT}, types(take()));
    set(unit, "group_[Channel3]_enable", 0);
    EXPECT_EQ(std::vector<R::MessageType>{R::DISABLE_CHAIN_FOR_INPUT}, types(take()));
    destroy(pUnit);
}

TEST_F(EffectChainTest, OutputChainWithoutMainOutputRegistersNothing) {
    registerInput(QStringLiteral("[Channel1]"));
    LogCapture log;
    std::unique_ptr<EffectChain> pOutput(new OutputEffectChain(&m_services, m_pMessenger));
    ASSERT_EQ(1, log.debugAsserts().size());
    EXPECT_TRUE(log.debugAsserts()[0].text.contains("mainHandleAndGroup != nullptr"));
    EXPECT_EQ((std::vector<R::MessageType>{R::ADD_EFFECT_CHAIN, R::SET_CHAIN_PARAMETERS}),
            types(take()));
    EXPECT_TRUE(pOutput->enabledInputChannels().isEmpty());
    EXPECT_FALSE(ControlObject::exists(
            ConfigKey(QStringLiteral("[OutputEffectRack_[Master]]"), "group_[Channel1]_enable")));
    destroy(pOutput);
}

TEST_F(EffectChainTest, ChainPresetsWrapAtBothEnds) {
    for (const char* name : {"---", "one", "two"}) {
        auto pPreset = EffectChainPresetPointer::create();
        pPreset->setName(QString::fromLatin1(name));
        m_services.chainPresets.append(pPreset);
    }
    std::unique_ptr<EffectChain> pUnit(new StandardEffectChain(0, &m_services, m_pMessenger));
    const QString unit = QStringLiteral("[EffectRack1_EffectUnit1]");
    EXPECT_EQ(3.0, get(unit, "num_chain_presets"));

    struct Step {
        const char* control;
        double value;
        const char* expected;
    };
    const Step steps[] = {
            // Not in the list yet: next gives the first, previous the last.
            {"prev_chain_preset", 1, "two"},
            {"next_chain", 1, "---"},
            {"prev_chain", 1, "two"},
            {"next_chain_preset", 1, "---"},
            {"chain_preset_selector", 5, "one"},
            {"chain_selector", -2, "---"},
            {"chain_preset_selector", 0, "---"},
            {"next_chain_preset", 0, "---"},
            {"loaded_chain_preset", 1.7, "one"},
            {"loaded_chain_preset", 3, "one"},
            {"loaded_chain_preset", -0.5, "---"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << step.control << " " << step.value);
        set(unit, QString::fromLatin1(step.control), step.value);
        EXPECT_EQ(QString::fromLatin1(step.expected), pUnit->presetName());
        EXPECT_EQ(pUnit->presetIndex(), get(unit, "loaded_chain_preset"));
    }

    // An empty list: stepping loads nothing.
    m_services.chainPresets.clear();
    set(unit, "next_chain_preset", 1);
    set(unit, "prev_chain_preset", 1);
    EXPECT_EQ("---", pUnit->presetName());
    destroy(pUnit);
}

TEST_F(EffectChainTest, QuickChainOffersQuickPresetsAndTakesTheirSuperKnob) {
    const auto pFilter = addEffect(
            kwelo::test::makeFakeManifest(QStringLiteral("filter"), QStringLiteral("F"), 1));
    for (const char* name : {"---", "filter"}) {
        auto pPreset = EffectChainPresetPointer::create();
        pPreset->setName(QString::fromLatin1(name));
        m_services.quickPresets.append(pPreset);
    }
    m_services.quickPresets[1]->addEffectPreset(EffectPresetPointer::create(pFilter));
    m_services.quickPresets[1]->setSuperValue(0.3);
    m_services.chainPresets.append(EffectChainPresetPointer::create());

    const auto deck1 = registerInput(QStringLiteral("[Channel1]"));
    std::unique_ptr<EffectChain> pQuick(new QuickEffectChain(deck1, &m_services, m_pMessenger));
    const QString quick = QStringLiteral("[QuickEffectRack1_[Channel1]]");
    EXPECT_EQ(2.0, get(quick, "num_chain_presets"));
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(1.0, get(QStringLiteral("[QuickEffectRack1_[Channel1]_Effect%1]").arg(i),
                               "enabled"))
                << i;
    }

    set(quick, "loaded_chain_preset", 1);
    EXPECT_EQ("filter", pQuick->presetName());
    EXPECT_DOUBLE_EQ(0.3, get(quick, "super1"));
    EXPECT_EQ(1.0, get(quick, "loaded_chain_preset"));
    // An empty preset leaves the knob where it is.
    set(quick, "loaded_chain_preset", 0);
    EXPECT_EQ("---", pQuick->presetName());
    EXPECT_DOUBLE_EQ(0.3, get(quick, "super1"));

    // It follows the quick list.
    m_services.quickPresets.append(EffectChainPresetPointer::create());
    emit m_services.modelSignalsObject.quickEffectChainPresetListUpdated();
    EXPECT_EQ(3.0, get(quick, "num_chain_presets"));
    destroy(pQuick);
}

TEST_F(EffectChainTest, EqualizerWaveformSwitchFollowsTheLoadedEffect) {
    auto pEq = kwelo::test::makeFakeManifest(QStringLiteral("eq"), QStringLiteral("EQ"), 3, 3);
    pEq->setIsMixingEQ(true);
    addEffect(pEq);
    const auto deck1 = registerInput(QStringLiteral("[Channel1]"));
    std::unique_ptr<EffectChain> pChain(
            new EqualizerEffectChain(deck1, &m_services, m_pMessenger));
    auto* pEqualizer = static_cast<EqualizerEffectChain*>(pChain.get());

    auto pWithEq = EffectChainPresetPointer::create();
    pWithEq->setName(QStringLiteral("eq"));
    pWithEq->addEffectPreset(EffectPresetPointer::create(pEq));
    pChain->loadChainPreset(pWithEq);
    EXPECT_EQ(1.0, get("[Channel1]", "filterWaveformEnable"));

    // The legacy keys reach the slot's parameter controls.
    set("[Channel1]", "filterLow", 0.7);
    EXPECT_DOUBLE_EQ(0.7, get("[EqualizerRack1_[Channel1]_Effect1]", "parameter1"));
    set("[EqualizerRack1_[Channel1]_Effect1]", "button_parameter3", 1);
    EXPECT_EQ(1.0, get("[Channel1]", "filterHighKill"));
    EXPECT_EQ(1.0, get("[Channel1]", "filterHighKill_loaded"));

    // An empty slot shows no equalizer, whatever was shown before.
    pEqualizer->setFilterWaveform(true);
    auto pEmpty = EffectChainPresetPointer::create();
    pEmpty->setName(QStringLiteral("empty"));
    pChain->loadChainPreset(pEmpty);
    EXPECT_EQ(0.0, get("[Channel1]", "filterWaveformEnable"));
    destroy(pChain);
}

} // namespace

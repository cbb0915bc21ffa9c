// Effect parameters, parameter slots and effect slots: meta-knob linking,
// the link-type check, loading more knobs than there are slots, the order
// of engine requests and stepping through the visible effects.

#include "effects/effectslot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <thread>

#include "control/controlobject.h"
#include "effects/chains/standardeffectchain.h"
#include "effects/effectparameterslot.h"
#include "effectsmodelfixture.h"
#include "support/logcapture.h"

namespace {

using namespace kwelo::test::effects;
using kwelo::test::LogCapture;
using LinkType = EffectManifestParameter::LinkType;

constexpr int kNone = static_cast<int>(LinkType::None);
constexpr int kLinked = static_cast<int>(LinkType::Linked);
constexpr int kLeft = static_cast<int>(LinkType::LinkedLeft);
constexpr int kRight = static_cast<int>(LinkType::LinkedRight);
constexpr int kLeftRight = static_cast<int>(LinkType::LinkedLeftRight);
const QString kSlotGroup = QStringLiteral("[EffectRack1_EffectUnit1_Effect1]");

double get(const QString& item) {
    return ControlObject::get(ConfigKey(kSlotGroup, item));
}

void set(const QString& item, double value) {
    ControlObject::set(ConfigKey(kSlotGroup, item), value);
}

TEST(MetaKnobLinking, PositionByLinkTypeInversionAndNeutralPoint) {
    struct Case {
        int linkType;
        bool inverted;
        double neutral;
        double meta;
        std::optional<double> position;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
            {kNone, false, 0.0, 0.3, std::nullopt},
            {7, false, 0.0, 0.3, std::nullopt},
            {kLinked, false, 0.0, 0.3, 0.3},
            {kLinked, true, 0.0, 0.3, 0.7},
            {kLinked, false, 1.0, 0.8, 0.8},
            // An inner neutral point: the centre always gives it.
            {kLinked, false, 0.25, 0.0, 0.0},
            {kLinked, false, 0.25, 0.25, 0.125},
            {kLinked, false, 0.25, 0.5, 0.25},
            {kLinked, false, 0.25, 0.75, 0.625},
            {kLinked, false, 0.25, 1.0, 1.0},
            {kLinked, true, 0.25, 0.0, 1.0},
            {kLinked, true, 0.25, 0.5, 0.25},
            {kLinked, true, 0.25, 1.0, 0.0},
            {kLeft, false, 0.0, 0.25, 0.5},
            {kLeft, false, 0.0, 0.5, 1.0},
            {kLeft, false, 0.0, 0.75, 1.0},
            {kLeft, true, 0.0, 0.25, 0.5},
            {kLeft, true, 0.0, 0.75, 0.0},
            {kRight, false, 0.0, 0.25, 0.0},
            {kRight, false, 0.0, 0.5, 0.0},
            {kRight, false, 0.0, 0.75, 0.5},
            {kRight, true, 0.0, 0.25, 1.0},
            {kLeftRight, false, 0.0, 0.0, 1.0},
            {kLeftRight, false, 0.0, 0.5, 0.0},
            {kLeftRight, false, 0.0, 1.0, 1.0},
            {kLeftRight, false, 0.0, 0.25, 0.5},
            {kLeftRight, true, 0.0, 0.0, 0.0},
            {kLeftRight, true, 0.0, 0.5, 1.0},
            // Meta values outside 0..1 change nothing, whatever the link.
            {kLinked, false, 0.0, 1.5, std::nullopt},
            {kLeft, false, 0.0, -0.1, std::nullopt},
            {kLeftRight, true, 0.0, nan, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "link " << c.linkType << " inverted " << c.inverted
                                        << " neutral " << c.neutral << " meta " << c.meta);
        const std::optional<double> position = EffectKnobParameterSlot::metaKnobPosition(
                c.linkType, c.inverted, c.neutral, c.meta);
        ASSERT_EQ(c.position.has_value(), position.has_value());
        if (c.position) {
            EXPECT_DOUBLE_EQ(*c.position, *position);
        }
    }
}

class EffectParameterTest : public EffectsModelFixture {};

TEST_F(EffectParameterTest, ClampsWarnsAndSendsEveryValue) {
    auto pManifest = kwelo::test::makeFakeManifest(QStringLiteral("p"), QStringLiteral("P"), 2);
    const EffectManifestParameterPointer pKnob = pManifest->parameters()[1];
    pKnob->setRange(-1.0, 0.25, 2.0);
    pKnob->setDefaultLinkType(LinkType::LinkedRight);
    auto* pTarget = reinterpret_cast<EngineEffect*>(0x1000);

    // No stored state: the manifest's default value and linking.
    EffectParameter parameter(pTarget, m_pMessenger, pKnob, EffectParameterPreset());
    EXPECT_EQ(0.25, parameter.getValue());
    EXPECT_EQ(LinkType::LinkedRight, parameter.linkType());

    struct Case {
        double value;
        double stored;
        bool warned;
    };
    const Case cases[] = {
            {1.5, 1.5, false},
            {1.5, 1.5, false},
            {-3.0, -1.0, true},
            {7.0, 2.0, true},
            {std::numeric_limits<double>::quiet_NaN(), -1.0, true},
    };
    take();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        LogCapture log;
        parameter.setValue(c.value);
        EXPECT_EQ(c.stored, parameter.getValue());
        bool warned = false;
        for (const auto& message : log.messages()) {
            warned |= message.text.contains("WARNING: Value was outside of limits, clamped.");
        }
        EXPECT_EQ(c.warned, warned);
        const auto seen = take();
        ASSERT_EQ(1u, seen.size());
        EXPECT_EQ(EffectsRequest::SET_PARAMETER_VALUE, seen[0].type);
        EXPECT_EQ(pTarget, seen[0].pTarget);
        EXPECT_EQ(1, seen[0].parameterIndex);
        EXPECT_EQ(c.stored, seen[0].value);
    }

    // Stored state wins over the manifest.
    const EffectParameter stored(nullptr,
            m_pMessenger,
            pKnob,
            EffectParameterPreset(pKnob->id(),
                    0.5,
                    LinkType::Linked,
                    EffectManifestParameter::LinkInversion::Inverted,
                    false));
    EXPECT_EQ(0.5, stored.getValue());
    EXPECT_EQ(LinkType::Linked, stored.linkType());
    EXPECT_EQ(EffectManifestParameter::LinkInversion::Inverted, stored.linkInversion());
    // Without an engine effect nothing is sent.
    EXPECT_TRUE(take().empty());
}

using EffectParameterDeathTest = EffectParameterTest;

TEST_F(EffectParameterDeathTest, AChangeFromAnotherThreadStopsTheProcess) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    auto pManifest = kwelo::test::makeFakeManifest(QStringLiteral("p"), QStringLiteral("P"), 1);
    EffectParameter parameter(nullptr, m_pMessenger, pManifest->parameters()[0], {});
    EXPECT_DEATH(
            {
                std::thread other([&parameter] { parameter.setValue(0.5); });
                other.join();
            },
            "DJ effect model mutation outside owner thread");
}

class EffectSlotTest : public EffectsModelFixture {
  protected:
    EffectSlotTest() {
        m_pChain = std::make_unique<StandardEffectChain>(0, &m_services, m_pMessenger);
        take();
    }
    ~EffectSlotTest() override {
        m_pChain.reset();
        take();
    }

    EffectSlotPointer slot() const {
        return m_pChain->getEffectSlot(0);
    }
    EffectKnobParameterSlot* knobSlot(unsigned int number) const {
        return static_cast<EffectKnobParameterSlot*>(
                slot()->getEffectParameterSlot(EffectParameterType::Knob, number).data());
    }

    // One knob, 0 to 1, with the given neutral point and stored link type.
    EffectManifestPointer linkedKnobEffect(
            const QString& id, double neutral, LinkType linkType) {
        auto pManifest = kwelo::test::makeFakeManifest(id, id, 1);
        pManifest->parameters()[0]->setNeutralPointOnScale(neutral);
        pManifest->parameters()[0]->setDefaultLinkType(linkType);
        return addEffect(pManifest);
    }

    std::unique_ptr<StandardEffectChain> m_pChain;
};

TEST_F(EffectSlotTest, MetaKnobMovesTheLinkedParameterThroughTheSlot) {
    slot()->loadEffectWithDefaults(linkedKnobEffect(QStringLiteral("linked"), 0.25, LinkType::Linked));
    const EffectParameterPointer pParameter =
            slot()->getLoadedParameters(EffectParameterType::Knob).value(0);
    ASSERT_TRUE(pParameter);
    take();

    slot()->slotEffectMetaParameter(0.5, true);
    EXPECT_DOUBLE_EQ(0.25, pParameter->getValue());
    EXPECT_DOUBLE_EQ(0.25, get("parameter1"));
    const auto seen = take();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(EffectsRequest::SET_PARAMETER_VALUE, seen[0].type);
    EXPECT_DOUBLE_EQ(0.25, seen[0].value);

    set("parameter1_link_inverse", 1);
    slot()->slotEffectMetaParameter(0.0, true);
    EXPECT_DOUBLE_EQ(1.0, pParameter->getValue());
    EXPECT_EQ(EffectManifestParameter::LinkInversion::Inverted, pParameter->linkInversion());
}

TEST_F(EffectSlotTest, LinkTypeCheckAndSoftTakeoverThresholds) {
    // An inner neutral point: half links become no link.
    const auto pInner = linkedKnobEffect(QStringLiteral("inner"), 0.5, LinkType::LinkedLeft);
    const auto pEnd = linkedKnobEffect(QStringLiteral("end"), 0.0, LinkType::None);
    slot()->loadEffectWithDefaults(pInner);
    const EffectParameterPointer pParameter =
            slot()->getLoadedParameters(EffectParameterType::Knob).value(0);
    ASSERT_TRUE(pParameter);
    EXPECT_EQ(0.0, get("parameter1_link_type"));
    EXPECT_EQ(LinkType::None, pParameter->linkType());
    set("parameter1_link_type", 2);
    EXPECT_EQ(0.0, get("parameter1_link_type"));
    set("parameter1_link_type", 1);
    EXPECT_EQ(1.0, get("parameter1_link_type"));
    EXPECT_EQ(LinkType::Linked, pParameter->linkType());

    // A neutral point at an end: every link type is kept, and one half
    // widens the takeover threshold.
    slot()->loadEffectWithDefaults(pEnd);
    struct Case {
        double requested;
        double shown;
        double threshold;
    };
    constexpr double kDefault = SoftTakeover::kDefaultTakeoverThreshold;
    constexpr double kHalf = EffectKnobParameterSlot::kHalfLinkTakeoverThreshold;
    const Case cases[] = {
            {2, 2, kHalf},
            {0, 0, kDefault},
            {3.9, 3, kHalf},
            {4, 4, kDefault},
            {3, 3, kHalf},
            {1, 1, kDefault},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "requested " << c.requested);
        set("parameter1_link_type", c.requested);
        EXPECT_EQ(c.shown, get("parameter1_link_type"));
        EXPECT_EQ(c.threshold, knobSlot(0)->softTakeoverThreshold());
    }
    set("parameter1_link_type", 2);
    ASSERT_EQ(kHalf, knobSlot(0)->softTakeoverThreshold());
    slot()->unloadEffect();
    EXPECT_EQ(kDefault, knobSlot(0)->softTakeoverThreshold());
    EXPECT_EQ(0.0, get("parameter1_link_type"));
}

TEST_F(EffectSlotTest, AfterALinkChangeTheFirstUnforcedMetaValueIsIgnored) {
    slot()->loadEffectWithDefaults(linkedKnobEffect(QStringLiteral("linked"), 0.0, LinkType::Linked));
    const EffectParameterPointer pParameter =
            slot()->getLoadedParameters(EffectParameterType::Knob).value(0);
    set("enabled", 1);
    set("parameter1_link_type", 1);
    const double before = pParameter->getValue();
    knobSlot(0)->onEffectMetaParameterChanged(0.9, false);
    EXPECT_EQ(before, pParameter->getValue());
    knobSlot(0)->onEffectMetaParameterChanged(0.9, true);
    EXPECT_DOUBLE_EQ(0.9, pParameter->getValue());
}

// Twenty visible knobs fill the sixteen knob slots; the rest get none, but
// the button parameters, the clearing and the hidden list are still done.
TEST_F(EffectSlotTest, TwentyKnobsFillSixteenSlotsAndTheButtonsStillLoad) {
    const auto pTwoButtons = addEffect(kwelo::test::makeFakeManifest(
            QStringLiteral("twobuttons"), QStringLiteral("Two buttons"), 1, 2));
    const auto pTwenty = addEffect(kwelo::test::makeFakeManifest(
            QStringLiteral("twenty"), QStringLiteral("Twenty"), 20, 1));
    slot()->loadEffectWithDefaults(pTwoButtons);
    ASSERT_EQ(1.0, get("button_parameter2_loaded"));

    slot()->loadEffectWithDefaults(pTwenty);

    EXPECT_EQ(20.0, get("num_parameters"));
    EXPECT_EQ(1.0, get("num_button_parameters"));
    for (int i = 1; i <= 16; ++i) {
        EXPECT_EQ(1.0, get(QStringLiteral("parameter%1_loaded").arg(i))) << i;
    }
    EXPECT_EQ("Knob 15", knobSlot(15)->name());
    EXPECT_FALSE(ControlObject::exists(ConfigKey(kSlotGroup, "parameter17")));
    EXPECT_EQ(1.0, get("button_parameter1_loaded"));
    EXPECT_EQ(0.0, get("button_parameter2_loaded"));
    EXPECT_TRUE(slot()->getHiddenParameters(EffectParameterType::Knob).isEmpty());

    // Hiding one of the twenty still lists it as hidden.
    const EffectParameterPointer pKnob3 =
            slot()->getLoadedParameters(EffectParameterType::Knob).value(3);
    slot()->hideParameter(pKnob3);
    EXPECT_EQ(QList<EffectParameterPointer>{pKnob3},
            slot()->getHiddenParameters(EffectParameterType::Knob));
    EXPECT_EQ("Knob 4", knobSlot(3)->name());
    EXPECT_EQ("Knob 16", knobSlot(15)->name());
    EXPECT_EQ(1.0, get("button_parameter1_loaded"));
}

TEST_F(EffectSlotTest, LoadingSendsRemovalAdditionParametersEnableAndParametersAgain) {
    const auto pFirst = addEffect(kwelo::test::makeFakeManifest(
            QStringLiteral("first"), QStringLiteral("First"), 1));
    const auto pSecond = addEffect(kwelo::test::makeFakeManifest(
            QStringLiteral("second"), QStringLiteral("Second"), 2));
    slot()->loadEffectWithDefaults(pFirst);
    using R = EffectsRequest;
    const auto firstLoad = take();
    EXPECT_EQ((std::vector<R::MessageType>{R::ADD_EFFECT_TO_CHAIN,
                      R::SET_PARAMETER_VALUE,
                      R::SET_EFFECT_ENABLED,
                      R::SET_PARAMETER_VALUE}),
            types(firstLoad));
    const void* pFirstEngineEffect = firstLoad[0].pCarried;

    slot()->loadEffectWithDefaults(pSecond);
    const auto secondLoad = take();
    EXPECT_EQ((std::vector<R::MessageType>{R::REMOVE_EFFECT_FROM_CHAIN,
                      R::ADD_EFFECT_TO_CHAIN,
                      R::SET_PARAMETER_VALUE,
                      R::SET_PARAMETER_VALUE,
                      R::SET_EFFECT_ENABLED,
                      R::SET_PARAMETER_VALUE,
                      R::SET_PARAMETER_VALUE}),
            types(secondLoad));
    EXPECT_EQ(pFirstEngineEffect, secondLoad[0].pCarried);
    EXPECT_NE(pFirstEngineEffect, secondLoad[1].pCarried);
    for (std::size_t i = 2; i < secondLoad.size(); ++i) {
        EXPECT_EQ(secondLoad[1].pCarried, secondLoad[i].pTarget) << i;
    }
    EXPECT_EQ(0, secondLoad[5].parameterIndex);
    EXPECT_EQ(1, secondLoad[6].parameterIndex);
}

// Stepping through three visible effects with the slot's controls.
TEST_F(EffectSlotTest, NextPreviousAndSelectorWrapAround) {
    QList<EffectManifestPointer> visible;
    for (const char* name : {"a", "b", "c"}) {
        visible.append(addEffect(kwelo::test::makeFakeManifest(
                QString::fromLatin1(name), QString::fromLatin1(name), 1)));
    }
    m_services.visible = visible;
    auto shown = [&] {
        return slot()->getManifest() ? slot()->getManifest()->id() : QString();
    };

    struct Step {
        const char* control;
        double value;
        const char* expected;
    };
    const Step steps[] = {
            {"prev_effect", 1, "c"},
            {"next_effect", 1, "a"},
            {"prev_effect", 1, "c"},
            {"effect_selector", 2, "a"},
            {"effect_selector", 0, "a"},
            {"effect_selector", -1, "c"},
            {"next_effect", 0, "c"},
            {"clear", 1, ""},
            {"next_effect", 1, "a"},
            {"next_effect", 1, "b"},
            {"loaded_effect", 3.9, "c"},
            {"loaded_effect", 4, "c"},
            {"loaded_effect", 0, "c"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << step.control << " " << step.value);
        set(QString::fromLatin1(step.control), step.value);
        EXPECT_EQ(QString::fromLatin1(step.expected), shown());
    }
    EXPECT_EQ(3.0, get("loaded_effect"));

    // A loaded effect the list no longer holds: next gives the first.
    m_services.visible = {visible[1], visible[0]};
    emit m_services.modelSignalsObject.visibleEffectsListChanged();
    EXPECT_EQ(0.0, get("loaded_effect"));
    set("next_effect", 1);
    EXPECT_EQ("b", shown());
    EXPECT_EQ(1.0, get("loaded_effect"));

    // With nothing visible the controls do nothing.
    m_services.visible.clear();
    for (const char* control : {"next_effect", "prev_effect", "effect_selector"}) {
        set(QString::fromLatin1(control), 1);
        EXPECT_EQ("b", shown()) << control;
    }
}

} // namespace

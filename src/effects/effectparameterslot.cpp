#include "effects/effectparameterslot.h"

#include <cmath>

#include "control/controleffectknob.h"
#include "control/controlpushbutton.h"
#include "effects/effectsmodelwritescope.h"
#include "util/assert.h"

using kwelo::control::ButtonMode;
using LinkType = EffectManifestParameter::LinkType;
using LinkInversion = EffectManifestParameter::LinkInversion;

namespace {

constexpr int kNumLinkTypes = static_cast<int>(LinkType::NumLinkTypes);

bool isInner(double neutralPoint) {
    return neutralPoint > 0.0 && neutralPoint < 1.0;
}

bool linksOneHalfOrBoth(int linkType) {
    return linkType == static_cast<int>(LinkType::LinkedLeft) ||
            linkType == static_cast<int>(LinkType::LinkedRight) ||
            linkType == static_cast<int>(LinkType::LinkedLeftRight);
}

} // namespace

EffectParameterSlotBase::EffectParameterSlotBase(
        const QString& group, unsigned int slotNumber, EffectParameterType type) :
        m_iParameterSlotNumber(slotNumber),
        m_group(group),
        m_parameterType(type) {
}

EffectParameterSlotBase::~EffectParameterSlotBase() = default;

QString EffectParameterSlotBase::name() const {
    return m_pManifestParameter ? m_pManifestParameter->name() : QString();
}

QString EffectParameterSlotBase::shortName() const {
    return m_pManifestParameter ? m_pManifestParameter->shortName() : QString();
}

QString EffectParameterSlotBase::description() const {
    return m_pManifestParameter ? m_pManifestParameter->description()
                                : tr("No effect loaded.");
}

void EffectParameterSlotBase::slotValueChanged(double value) {
    if (!m_pEffectParameter) {
        return;
    }
    m_pEffectParameter->setValue(value);
    emit valueChanged(value);
}

void EffectParameterSlotBase::clearCommon() {
    m_pEffectParameter.clear();
    m_pManifestParameter.clear();
    m_pControlLoaded->setAndConfirm(0.0);
    m_pValueControl->set(0.0);
    m_pValueControl->setDefaultValue(0.0);
    m_pControlType->setAndConfirm(0.0);
}

void EffectParameterSlotBase::setLoadedControls(const EffectParameterPointer& pParameter) {
    m_pControlType->setAndConfirm(static_cast<double>(pParameter->manifest()->valueScaler()));
    m_pControlLoaded->setAndConfirm(1.0);
}

// Knob slots

EffectKnobParameterSlot::EffectKnobParameterSlot(const QString& group, unsigned int slotNumber) :
        EffectParameterSlotBase(group, slotNumber, EffectParameterType::Knob) {
    const QString prefix = QStringLiteral("parameter%1").arg(slotNumber + 1);
    m_pControlValue = std::make_unique<ControlEffectKnob>(ConfigKey(group, prefix));
    m_pValueControl = m_pControlValue.get();
    connect(m_pControlValue.get(),
            &ControlObject::valueChanged,
            this,
            &EffectKnobParameterSlot::slotValueChanged);

    m_pControlLoaded = std::make_unique<ControlObject>(ConfigKey(group, prefix + "_loaded"));
    m_pControlLoaded->setReadOnly();
    m_pControlType = std::make_unique<ControlObject>(ConfigKey(group, prefix + "_type"));
    m_pControlType->setReadOnly();

    m_pControlLinkType = std::make_unique<ControlPushButton>(ConfigKey(group, prefix + "_link_type"));
    m_pControlLinkType->setBehavior(ButtonMode::Toggle, kNumLinkTypes);
    m_pControlLinkType->connectValueChangeRequest(
            this, &EffectKnobParameterSlot::slotLinkTypeChanging);

    m_pControlLinkInverse =
            std::make_unique<ControlPushButton>(ConfigKey(group, prefix + "_link_inverse"));
    m_pControlLinkInverse->setButtonMode(ButtonMode::Toggle);
    connect(m_pControlLinkInverse.get(),
            &ControlObject::valueChanged,
            this,
            &EffectKnobParameterSlot::slotLinkInverseChanged);

    clear();
}

EffectKnobParameterSlot::~EffectKnobParameterSlot() = default;

void EffectKnobParameterSlot::loadParameter(EffectParameterPointer pParameter) {
    EffectsModelWriteScope scope(thread());
    clear();
    VERIFY_OR_DEBUG_ASSERT(
            pParameter->manifest()->parameterType() == EffectParameterType::Knob) {
        return;
    }
    m_pEffectParameter = pParameter;
    m_pManifestParameter = pParameter->manifest();

    m_pControlValue->setBehaviour(m_pManifestParameter->valueScaler(),
            m_pManifestParameter->getMinimum(),
            m_pManifestParameter->getMaximum());
    m_pControlValue->setDefaultValue(m_pManifestParameter->getDefault());
    m_pControlValue->set(pParameter->getValue());
    setLoadedControls(pParameter);
    // A plain write: the set request runs the link-type check at once.
    ControlObject::set(m_pControlLinkType->getKey(),
            static_cast<double>(pParameter->linkType()));
    m_pControlLinkInverse->set(static_cast<double>(pParameter->linkInversion()));
    emit updated();
}

void EffectKnobParameterSlot::clear() {
    EffectsModelWriteScope scope(thread());
    clearCommon();
    m_pControlLinkType->setAndConfirm(0.0);
    m_softTakeover.setThreshold(SoftTakeover::kDefaultTakeoverThreshold);
    m_pControlLinkInverse->set(0.0);
    emit updated();
}

void EffectKnobParameterSlot::syncSofttakeover() {
    m_softTakeover.ignore(m_pControlValue.get(), m_pControlValue->getParameter());
}

void EffectKnobParameterSlot::setParameter(double normalizedValue) {
    m_pControlValue->setParameterFrom(normalizedValue, this);
}

double EffectKnobParameterSlot::getValueParameter() const {
    return m_pControlValue->getParameter();
}

void EffectKnobParameterSlot::slotLinkTypeChanging(double value) {
    m_softTakeover.ignoreNext();
    int linkType = static_cast<int>(std::trunc(value));
    if (m_pEffectParameter && linksOneHalfOrBoth(linkType) &&
            isInner(m_pManifestParameter->neutralPointOnScale())) {
        // A parameter with an inner neutral point is linked whole or not at all.
        linkType = static_cast<int>(LinkType::None);
    }
    const bool halfLinked = linkType == static_cast<int>(LinkType::LinkedLeft) ||
            linkType == static_cast<int>(LinkType::LinkedRight);
    m_softTakeover.setThreshold(
            halfLinked ? kHalfLinkTakeoverThreshold : SoftTakeover::kDefaultTakeoverThreshold);
    m_pControlLinkType->setAndConfirm(static_cast<double>(linkType));
    if (m_pEffectParameter) {
        m_pEffectParameter->setLinkType(static_cast<LinkType>(linkType));
    }
}

void EffectKnobParameterSlot::slotLinkInverseChanged(double value) {
    m_softTakeover.ignoreNext();
    if (m_pEffectParameter) {
        m_pEffectParameter->setLinkInversion(
                static_cast<LinkInversion>(static_cast<int>(std::trunc(value))));
    }
}

std::optional<double> EffectKnobParameterSlot::metaKnobPosition(
        int linkType, bool inverted, double neutralPoint, double x) {
    if (std::isnan(x) || x < 0.0 || x > 1.0) {
        return std::nullopt;
    }
    const bool leftHalf = x < 0.5;
    double v = 0.0;
    switch (static_cast<LinkType>(linkType)) {
    case LinkType::Linked:
        if (isInner(neutralPoint)) {
            // The centre of the meta knob gives the neutral point, inverted
            // or not.
            const double c = inverted ? 1.0 - neutralPoint : neutralPoint;
            v = leftHalf ? 2.0 * x * c : c + (2.0 * x - 1.0) * (1.0 - c);
        } else {
            v = x;
        }
        break;
    case LinkType::LinkedLeft:
        v = leftHalf ? 2.0 * x : 1.0;
        break;
    case LinkType::LinkedRight:
        v = leftHalf ? 0.0 : 2.0 * x - 1.0;
        break;
    case LinkType::LinkedLeftRight:
        v = leftHalf ? 1.0 - 2.0 * x : 2.0 * x - 1.0;
        break;
    default:
        return std::nullopt;
    }
    return inverted ? 1.0 - v : v;
}

void EffectKnobParameterSlot::onEffectMetaParameterChanged(double value, bool force) {
    if (!m_pEffectParameter) {
        return;
    }
    const int linkType = static_cast<int>(std::trunc(m_pControlLinkType->get()));
    const bool inverted = m_pControlLinkInverse->get() > 0.0;
    const std::optional<double> position = metaKnobPosition(
            linkType, inverted, m_pManifestParameter->neutralPointOnScale(), value);
    if (!position) {
        return;
    }
    if (force) {
        m_pControlValue->setParameterFrom(*position, nullptr);
        m_softTakeover.ignore(m_pControlValue.get(), *position);
    } else if (!m_softTakeover.ignore(m_pControlValue.get(), *position)) {
        m_pControlValue->setParameterFrom(*position, nullptr);
    }
}

// Button slots

EffectButtonParameterSlot::EffectButtonParameterSlot(
        const QString& group, unsigned int slotNumber) :
        EffectParameterSlotBase(group, slotNumber, EffectParameterType::Button) {
    const QString prefix = QStringLiteral("button_parameter%1").arg(slotNumber + 1);
    m_pControlLoaded = std::make_unique<ControlObject>(ConfigKey(group, prefix + "_loaded"));
    m_pControlValue = std::make_unique<ControlPushButton>(ConfigKey(group, prefix));
    m_pControlValue->setButtonMode(ButtonMode::PowerWindow);
    m_pValueControl = m_pControlValue.get();
    m_pControlType = std::make_unique<ControlObject>(ConfigKey(group, prefix + "_type"));
    connect(m_pControlValue.get(),
            &ControlObject::valueChanged,
            this,
            &EffectButtonParameterSlot::slotValueChanged);
    m_pControlType->setReadOnly();
    m_pControlLoaded->setReadOnly();
    clear();
}

EffectButtonParameterSlot::~EffectButtonParameterSlot() = default;

void EffectButtonParameterSlot::loadParameter(EffectParameterPointer pParameter) {
    EffectsModelWriteScope scope(thread());
    if (m_pEffectParameter) {
        clear();
    }
    VERIFY_OR_DEBUG_ASSERT(
            pParameter->manifest()->parameterType() == EffectParameterType::Button) {
        return;
    }
    m_pEffectParameter = pParameter;
    m_pManifestParameter = pParameter->manifest();
    m_pControlValue->set(pParameter->getValue());
    m_pControlValue->setDefaultValue(m_pManifestParameter->getDefault());
    setLoadedControls(pParameter);
    emit updated();
}

void EffectButtonParameterSlot::clear() {
    EffectsModelWriteScope scope(thread());
    clearCommon();
    emit updated();
}

void EffectButtonParameterSlot::setParameter(double normalizedValue) {
    m_pControlValue->setParameterFrom(normalizedValue, this);
}

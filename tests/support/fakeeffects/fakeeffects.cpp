#include "support/fakeeffects/fakeeffects.h"

#include "util/sampleutil.h"

namespace kwelo::test {

namespace {

const QString kGainParameterId = QStringLiteral("gain");

EffectManifestPointer makeManifest(const QString& id, const QString& name) {
    auto pManifest = EffectManifestPointer::create();
    pManifest->setId(id);
    pManifest->setName(name);
    pManifest->setAuthor(QStringLiteral("Kwelo tests"));
    pManifest->setVersion(QStringLiteral("1.0"));
    return pManifest;
}

void addGainParameter(const EffectManifestPointer& pManifest, double defaultGain) {
    const EffectManifestParameterPointer pGain = pManifest->addParameter();
    pGain->setId(kGainParameterId);
    pGain->setName(QStringLiteral("Gain"));
    pGain->setShortName(QStringLiteral("Gain"));
    pGain->setValueScaler(EffectManifestParameter::ValueScaler::Linear);
    pGain->setRange(0.0, defaultGain, 4.0);
}

double gainOf(const EngineEffectParameterPointer& pGain, double fallback) {
    return pGain ? pGain->value() : fallback;
}

} // namespace

QString FakeGainEffect::getId() {
    return QStringLiteral("org.kwelo.tests.gain");
}

EffectManifestPointer FakeGainEffect::getManifest() {
    EffectManifestPointer pManifest = makeManifest(getId(), QStringLiteral("Fake Gain"));
    addGainParameter(pManifest, kDefaultGain);
    return pManifest;
}

void FakeGainEffect::loadEngineEffectParameters(
        const QMap<QString, EngineEffectParameterPointer>& parameters) {
    m_pGain = parameters.value(kGainParameterId);
}

void FakeGainEffect::processChannel(FakeEffectState*,
        const CSAMPLE* pInput,
        CSAMPLE* pOutput,
        const EngineParameters& engineParameters,
        const EffectEnableState,
        const GroupFeatureState&) {
    SampleUtil::copyWithGain(pOutput,
            pInput,
            static_cast<CSAMPLE_GAIN>(gainOf(m_pGain, kDefaultGain)),
            engineParameters.samplesPerBuffer());
}

QString FakePassThroughEffect::getId() {
    return QStringLiteral("org.kwelo.tests.passthrough");
}

EffectManifestPointer FakePassThroughEffect::getManifest() {
    return makeManifest(getId(), QStringLiteral("Fake Pass-Through"));
}

void FakePassThroughEffect::processChannel(FakeEffectState*,
        const CSAMPLE* pInput,
        CSAMPLE* pOutput,
        const EngineParameters& engineParameters,
        const EffectEnableState,
        const GroupFeatureState&) {
    if (pOutput != pInput) {
        SampleUtil::copy(pOutput, pInput, engineParameters.samplesPerBuffer());
    }
}

QString FakeWetOnlyEffect::getId() {
    return QStringLiteral("org.kwelo.tests.wetonly");
}

EffectManifestPointer FakeWetOnlyEffect::getManifest() {
    EffectManifestPointer pManifest = makeManifest(getId(), QStringLiteral("Fake Wet Only"));
    pManifest->setAddDryToWet(true);
    addGainParameter(pManifest, kDefaultGain);
    return pManifest;
}

void FakeWetOnlyEffect::loadEngineEffectParameters(
        const QMap<QString, EngineEffectParameterPointer>& parameters) {
    m_pGain = parameters.value(kGainParameterId);
}

void FakeWetOnlyEffect::processChannel(FakeEffectState*,
        const CSAMPLE* pInput,
        CSAMPLE* pOutput,
        const EngineParameters& engineParameters,
        const EffectEnableState,
        const GroupFeatureState&) {
    SampleUtil::copyWithGain(pOutput,
            pInput,
            static_cast<CSAMPLE_GAIN>(gainOf(m_pGain, kDefaultGain)),
            engineParameters.samplesPerBuffer());
}

FakeDelayState::FakeDelayState(const EngineParameters& engineParameters, SINT delayFrames) :
        m_ring(static_cast<std::size_t>(delayFrames * engineParameters.channelCount()),
                CSAMPLE_ZERO) {
}

void FakeDelayState::process(const CSAMPLE* pInput, CSAMPLE* pOutput, SINT numSamples) {
    if (m_ring.empty()) {
        if (pOutput != pInput) {
            SampleUtil::copy(pOutput, pInput, numSamples);
        }
        return;
    }
    // Sample by sample, so that the output may be the input buffer.
    for (SINT i = 0; i < numSamples; ++i) {
        const CSAMPLE delayed = m_ring[m_pos];
        m_ring[m_pos] = pInput[i];
        pOutput[i] = delayed;
        m_pos = (m_pos + 1) % m_ring.size();
    }
}

FakeEffectsBackend::FakeEffectsBackend(EffectBackendType type) :
        m_type(type) {
}

void FakeEffectsBackend::addEffect(
        const EffectManifestPointer& pManifest, EffectProcessorInstantiator instantiator) {
    pManifest->setBackendType(m_type);
    if (!m_effects.contains(pManifest->id())) {
        m_effectIds.append(pManifest->id());
    }
    m_effects.insert(pManifest->id(), Entry{pManifest, instantiator});
}

EffectManifestPointer FakeEffectsBackend::getManifest(const QString& effectId) const {
    return m_effects.value(effectId).manifest;
}

const QList<EffectManifestPointer> FakeEffectsBackend::getManifests() const {
    QList<EffectManifestPointer> manifests;
    for (const Entry& entry : m_effects) {
        manifests.append(entry.manifest);
    }
    return manifests;
}

bool FakeEffectsBackend::canInstantiateEffect(const QString& effectId) const {
    return m_effects.contains(effectId);
}

std::unique_ptr<EffectProcessor> FakeEffectsBackend::createProcessor(
        const EffectManifestPointer& pManifest) const {
    if (!m_createsProcessors || !pManifest || !m_effects.contains(pManifest->id())) {
        return nullptr;
    }
    ++m_processorsCreated;
    return m_effects.value(pManifest->id()).instantiator();
}

EffectManifestPointer makeFakeManifest(
        const QString& id, const QString& name, int numKnobs, int numButtons) {
    EffectManifestPointer pManifest = makeManifest(id, name);
    for (int i = 0; i < numKnobs; ++i) {
        const EffectManifestParameterPointer pKnob = pManifest->addParameter();
        pKnob->setId(QStringLiteral("knob%1").arg(i));
        pKnob->setName(QStringLiteral("Knob %1").arg(i));
        pKnob->setValueScaler(EffectManifestParameter::ValueScaler::Linear);
    }
    for (int i = 0; i < numButtons; ++i) {
        const EffectManifestParameterPointer pButton = pManifest->addParameter();
        pButton->setId(QStringLiteral("button%1").arg(i));
        pButton->setName(QStringLiteral("Button %1").arg(i));
        pButton->setValueScaler(EffectManifestParameter::ValueScaler::Toggle);
    }
    return pManifest;
}

} // namespace kwelo::test

#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <memory>
#include <vector>

#include "effects/backends/builtin/builtinbackend.h"
#include "effects/backends/effectmanifest.h"
#include "effects/backends/effectprocessor.h"
#include "effects/backends/effectsbackend.h"

// Effects and a backend for tests: processors whose output is known exactly.
//
//   auto pBackend = QSharedPointer<kwelo::test::FakeEffectsBackend>::create();
//   pBackend->addEffect<kwelo::test::FakeGainEffect>();
//   EffectsBackendManager manager({pBackend});
//
// Link the target kwelo_fake_effects and include "support/fakeeffects/fakeeffects.h".
namespace kwelo::test {

// A state that only remembers the format it was made for.
class FakeEffectState : public EffectState {
  public:
    explicit FakeEffectState(const EngineParameters& engineParameters) :
            m_engineParameters(engineParameters) {
    }
    const EngineParameters& createdFor() const {
        return m_engineParameters;
    }

  private:
    EngineParameters m_engineParameters;
};

// Multiplies by its "gain" parameter (knob 0 to 4, default 2).
class FakeGainEffect : public EffectProcessorImpl<FakeEffectState> {
  public:
    static constexpr double kDefaultGain = 2.0;

    static QString getId();
    static EffectManifestPointer getManifest();

    void loadEngineEffectParameters(
            const QMap<QString, EngineEffectParameterPointer>& parameters) override;
    void processChannel(FakeEffectState* pState,
            const CSAMPLE* pInput,
            CSAMPLE* pOutput,
            const EngineParameters& engineParameters,
            const EffectEnableState enableState,
            const GroupFeatureState& groupFeatures) override;

  private:
    EngineEffectParameterPointer m_pGain;
};

// Copies its input.
class FakePassThroughEffect : public EffectProcessorImpl<FakeEffectState> {
  public:
    static QString getId();
    static EffectManifestPointer getManifest();

    void loadEngineEffectParameters(const QMap<QString, EngineEffectParameterPointer>&) override {
    }
    void processChannel(FakeEffectState* pState,
            const CSAMPLE* pInput,
            CSAMPLE* pOutput,
            const EngineParameters& engineParameters,
            const EffectEnableState enableState,
            const GroupFeatureState& groupFeatures) override;
};

// Outputs the wet signal only: its input times its "gain" parameter
// (default 0.5); the manifest asks the chain to add the dry input.
class FakeWetOnlyEffect : public EffectProcessorImpl<FakeEffectState> {
  public:
    static constexpr double kDefaultGain = 0.5;

    static QString getId();
    static EffectManifestPointer getManifest();

    void loadEngineEffectParameters(
            const QMap<QString, EngineEffectParameterPointer>& parameters) override;
    void processChannel(FakeEffectState* pState,
            const CSAMPLE* pInput,
            CSAMPLE* pOutput,
            const EngineParameters& engineParameters,
            const EffectEnableState enableState,
            const GroupFeatureState& groupFeatures) override;

  private:
    EngineEffectParameterPointer m_pGain;
};

// Remembers the last frames it was given, for the delay.
class FakeDelayState : public EffectState {
  public:
    FakeDelayState(const EngineParameters& engineParameters, SINT delayFrames);

    // Delays the interleaved input by the state's frames.
    void process(const CSAMPLE* pInput, CSAMPLE* pOutput, SINT numSamples);

  private:
    std::vector<CSAMPLE> m_ring;
    std::size_t m_pos = 0;
};

// Delays its input by kDelayFrames frames (silence first) and reports them as
// its group delay.
template <SINT kDelayFrames>
class FakeDelayEffect : public EffectProcessorImpl<FakeDelayState> {
  public:
    static QString getId() {
        return QStringLiteral("org.kwelo.tests.delay%1").arg(kDelayFrames);
    }
    static EffectManifestPointer getManifest() {
        auto pManifest = EffectManifestPointer::create();
        pManifest->setId(getId());
        pManifest->setName(QStringLiteral("Fake Delay %1").arg(kDelayFrames));
        pManifest->setVersion(QStringLiteral("1.0"));
        pManifest->setEffectRampsFromDry(true);
        return pManifest;
    }

    void loadEngineEffectParameters(const QMap<QString, EngineEffectParameterPointer>&) override {
    }
    SINT getGroupDelayFrames() override {
        return kDelayFrames;
    }
    FakeDelayState* createSpecificState(const EngineParameters& engineParameters) override {
        return new FakeDelayState(engineParameters, kDelayFrames);
    }
    void processChannel(FakeDelayState* pState,
            const CSAMPLE* pInput,
            CSAMPLE* pOutput,
            const EngineParameters& engineParameters,
            const EffectEnableState,
            const GroupFeatureState&) override {
        pState->process(pInput, pOutput, engineParameters.samplesPerBuffer());
    }
};

// A backend of any type offering the effects a test adds. Like the built-in
// backend it claims every manifest for its own type; ids list in the order
// added, manifests in id order.
class FakeEffectsBackend : public EffectsBackend {
  public:
    explicit FakeEffectsBackend(EffectBackendType type = EffectBackendType::BuiltIn);

    template <typename EffectClass>
    void addEffect() {
        addEffect(EffectClass::getManifest(), &instantiate<EffectClass>);
    }
    // The effect of EffectClass under another id, such as the id of an
    // effect the code under test looks for.
    template <typename EffectClass>
    void addEffectAs(const QString& id) {
        EffectManifestPointer pManifest = EffectClass::getManifest();
        pManifest->setId(id);
        addEffect(pManifest, &instantiate<EffectClass>);
    }
    // Any manifest, processed by a pass-through processor.
    void addPassThroughEffect(const EffectManifestPointer& pManifest) {
        addEffect(pManifest, &instantiate<FakePassThroughEffect>);
    }
    void addEffect(const EffectManifestPointer& pManifest, EffectProcessorInstantiator instantiator);

    // While false createProcessor gives none, as a backend that fails to.
    void setCreatesProcessors(bool createsProcessors) {
        m_createsProcessors = createsProcessors;
    }
    int processorsCreated() const {
        return m_processorsCreated;
    }

    EffectBackendType getType() const override {
        return m_type;
    }
    const QList<QString> getEffectIds() const override {
        return m_effectIds;
    }
    EffectManifestPointer getManifest(const QString& effectId) const override;
    const QList<EffectManifestPointer> getManifests() const override;
    bool canInstantiateEffect(const QString& effectId) const override;
    std::unique_ptr<EffectProcessor> createProcessor(
            const EffectManifestPointer& pManifest) const override;

  private:
    template <typename EffectClass>
    static std::unique_ptr<EffectProcessor> instantiate() {
        return std::make_unique<EffectClass>();
    }

    struct Entry {
        EffectManifestPointer manifest;
        EffectProcessorInstantiator instantiator = nullptr;
    };

    EffectBackendType m_type;
    QMap<QString, Entry> m_effects;
    QList<QString> m_effectIds;
    bool m_createsProcessors = true;
    mutable int m_processorsCreated = 0;
};

// A manifest with numKnobs linear knobs "knob0".. and numButtons toggles
// "button0".., for slot and preset tests.
EffectManifestPointer makeFakeManifest(
        const QString& id, const QString& name, int numKnobs, int numButtons = 0);

} // namespace kwelo::test

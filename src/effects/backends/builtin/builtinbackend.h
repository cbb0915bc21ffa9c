#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <memory>

#include "effects/backends/effectprocessor.h"
#include "effects/backends/effectsbackend.h"

typedef std::unique_ptr<EffectProcessor> (*EffectProcessorInstantiator)();

// The effects compiled into the program. Registers every effect under its id
// with the manifest its class builds and a factory of its processor; the
// registry is complete when the constructor returns.
//
// Threads: created and queried on the GUI thread; read-only afterwards.
class BuiltInBackend : public EffectsBackend {
  public:
    BuiltInBackend();
    ~BuiltInBackend() override;

    EffectBackendType getType() const override {
        return EffectBackendType::BuiltIn;
    }
    // In registration order.
    const QList<QString> getEffectIds() const override;
    EffectManifestPointer getManifest(const QString& effectId) const override;
    // In ascending id order.
    const QList<EffectManifestPointer> getManifests() const override;
    bool canInstantiateEffect(const QString& effectId) const override;
    std::unique_ptr<EffectProcessor> createProcessor(
            const EffectManifestPointer& pManifest) const override;

  protected:
    // EffectClass gives static getId() and getManifest() and a default
    // constructor.
    template <typename EffectClass>
    void registerEffect() {
        registerEffectInner(EffectClass::getId(),
                EffectClass::getManifest(),
                []() -> std::unique_ptr<EffectProcessor> {
                    return std::make_unique<EffectClass>();
                });
    }
    // A second registration of an id is reported and ignored.
    void registerEffectInner(const QString& id,
            const EffectManifestPointer& pManifest,
            EffectProcessorInstantiator instantiator);

  private:
    struct RegisteredEffect {
        EffectManifestPointer manifest;
        EffectProcessorInstantiator instantiator = nullptr;
    };

    QMap<QString, RegisteredEffect> m_registeredEffects;
    QList<QString> m_effectIds;
};

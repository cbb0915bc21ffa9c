#pragma once

#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <memory>
#include <optional>

#include "control/softtakeover.h"
#include "effects/effectparameter.h"

class ControlObject;
class ControlEffectKnob;
class ControlPushButton;

// One fixed position of an effect slot that presents a loaded parameter as
// controls under the effect slot's group. Empty while no parameter is
// loaded.
//
// Threads: the owner thread of the effects model; controls written on other
// threads reach it by queued delivery. Allocates; never blocks.
class EffectParameterSlotBase : public QObject {
    Q_OBJECT
  public:
    ~EffectParameterSlotBase() override;

    virtual void loadParameter(EffectParameterPointer pParameter) = 0;
    virtual void clear() = 0;
    // Lets soft takeover see where the knob stands now.
    virtual void syncSofttakeover() {
    }
    virtual void onEffectMetaParameterChanged(double value, bool force) {
        Q_UNUSED(value);
        Q_UNUSED(force);
    }
    // Writes the value control from a position 0 to 1 on the slot's behalf.
    virtual void setParameter(double normalizedValue) = 0;

    QString name() const;
    QString shortName() const;
    // "No effect loaded." while empty.
    QString description() const;
    const EffectManifestParameterPointer& getManifest() const {
        return m_pManifestParameter;
    }
    EffectParameterType parameterType() const {
        return m_parameterType;
    }
    bool isLoaded() const {
        return !m_pEffectParameter.isNull();
    }

  signals:
    void updated();
    void valueChanged(double value);

  public slots:
    void slotValueChanged(double value);

  protected:
    EffectParameterSlotBase(const QString& group, unsigned int slotNumber, EffectParameterType type);

    // Drops the parameter and empties the three controls every kind has.
    void clearCommon();
    void setLoadedControls(const EffectParameterPointer& pParameter);

    const unsigned int m_iParameterSlotNumber;
    const QString m_group;
    EffectParameterPointer m_pEffectParameter;
    EffectManifestParameterPointer m_pManifestParameter;
    const EffectParameterType m_parameterType;
    std::unique_ptr<ControlObject> m_pControlLoaded;
    std::unique_ptr<ControlObject> m_pControlType;
    // The value control, owned by the subclass.
    ControlObject* m_pValueControl = nullptr;
};

typedef QSharedPointer<EffectParameterSlotBase> EffectParameterSlotBasePointer;

// A knob position "parameterN": follows the effect slot's meta knob by the
// parameter's link type and inversion, with soft takeover.
class EffectKnobParameterSlot : public EffectParameterSlotBase {
    Q_OBJECT
  public:
    // Threshold of soft takeover while linked to one half of the meta knob.
    static constexpr double kHalfLinkTakeoverThreshold = 0.046875;

    EffectKnobParameterSlot(const QString& group, unsigned int slotNumber);
    ~EffectKnobParameterSlot() override;

    void loadParameter(EffectParameterPointer pParameter) override;
    void clear() override;
    void syncSofttakeover() override;
    void onEffectMetaParameterChanged(double value, bool force) override;
    void setParameter(double normalizedValue) override;

    double getValueParameter() const;
    double softTakeoverThreshold() const {
        return m_softTakeover.threshold();
    }

    // The knob position for meta value x, or none when the parameter does
    // not follow the meta knob there. neutralPoint is the manifest's
    // neutral point on the scale.
    static std::optional<double> metaKnobPosition(
            int linkType, bool inverted, double neutralPoint, double x);

  public slots:
    void slotLinkTypeChanging(double value);
    void slotLinkInverseChanged(double value);

  private:
    SoftTakeover m_softTakeover;
    std::unique_ptr<ControlEffectKnob> m_pControlValue;
    std::unique_ptr<ControlPushButton> m_pControlLinkType;
    std::unique_ptr<ControlPushButton> m_pControlLinkInverse;
};

// A button position "button_parameterN".
class EffectButtonParameterSlot : public EffectParameterSlotBase {
    Q_OBJECT
  public:
    EffectButtonParameterSlot(const QString& group, unsigned int slotNumber);
    ~EffectButtonParameterSlot() override;

    void loadParameter(EffectParameterPointer pParameter) override;
    void clear() override;
    void setParameter(double normalizedValue) override;

  private:
    std::unique_ptr<ControlPushButton> m_pControlValue;
};

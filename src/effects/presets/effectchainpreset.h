#pragma once

#include <QList>
#include <QSharedPointer>
#include <QString>

#include "effects/defs.h"
#include "effects/presets/effectpreset.h"

// A stored chain: its name, mix mode, super knob and one effect preset per
// slot in slot order.
class EffectChainPreset {
  public:
    EffectChainPreset() = default;

    const QString& name() const {
        return m_name;
    }
    void setName(const QString& name) {
        m_name = name;
    }
    EffectChainMixMode::Type mixMode() const {
        return m_mixMode;
    }
    void setMixMode(EffectChainMixMode::Type mode) {
        m_mixMode = mode;
    }
    double superKnob() const {
        return m_dSuper;
    }
    void setSuperKnob(double value) {
        m_dSuper = value;
    }
    const QList<EffectPresetPointer>& effectPresets() const {
        return m_effectPresets;
    }
    void addEffectPreset(const EffectPresetPointer& pPreset) {
        m_effectPresets.append(pPreset);
    }
    bool isEmpty() const {
        return m_effectPresets.isEmpty();
    }

  private:
    QString m_name;
    EffectChainMixMode::Type m_mixMode = EffectChainMixMode::Type::DrySlashWet;
    double m_dSuper = 0.5;
    QList<EffectPresetPointer> m_effectPresets;
};

typedef QSharedPointer<EffectChainPreset> EffectChainPresetPointer;

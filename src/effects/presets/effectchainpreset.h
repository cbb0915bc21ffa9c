#pragma once

#include <QDomDocument>
#include <QDomElement>
#include <QList>
#include <QSharedPointer>
#include <QString>

#include "effects/backends/effectmanifest.h"
#include "effects/defs.h"
#include "effects/presets/effectpreset.h"

class EffectChain;

// The stored form of one effect chain: its name, mix mode, super knob and
// one effect preset per slot (an entry with an empty id keeps an empty slot's
// place). Read and written as the "EffectChain" element of the chain preset
// files and "effects.xml". Copies share their effect presets.
//
// Threads: a plain value; built and used on the effects model's thread.
class EffectChainPreset {
  public:
    // Named "---", DRY/WET, super knob 0, no effects, not read-only.
    EffectChainPreset();
    // An "EffectChain" element; a wrong tag or no content gives a preset
    // with an empty name and no effects.
    explicit EffectChainPreset(const QDomElement& chainElement);
    // One effect with its defaults, named by the effect's short name (or
    // its name) and with the super knob at the meta knob default.
    explicit EffectChainPreset(const EffectManifestPointer& pManifest);
    // A snapshot of a live chain under its preset name, one entry per slot.
    explicit EffectChainPreset(const EffectChain* pChain);

    // A new "EffectChain" element in the document, not attached.
    QDomElement toXml(QDomDocument* pDocument) const;

    const QString& name() const {
        return m_name;
    }
    void setName(const QString& name) {
        m_name = name;
    }
    EffectChainMixMode::Type mixMode() const {
        return m_mixMode;
    }
    void setMixMode(EffectChainMixMode::Type mixMode) {
        m_mixMode = mixMode;
    }
    double superValue() const {
        return m_dSuper;
    }
    void setSuperValue(double value) {
        m_dSuper = value;
    }
    const QList<EffectPresetPointer>& effectPresets() const {
        return m_effectPresets;
    }
    void addEffectPreset(const EffectPresetPointer& pEffectPreset) {
        m_effectPresets.append(pEffectPreset);
    }
    // No entries at all; a list of empty-slot entries is not empty.
    bool isEmpty() const {
        return m_effectPresets.isEmpty();
    }

    bool isReadOnly() const {
        return m_readOnly;
    }
    // There is no way back.
    void setReadOnly() {
        m_readOnly = true;
    }

  private:
    QString m_name;
    EffectChainMixMode::Type m_mixMode = EffectChainMixMode::Type::DrySlashWet;
    double m_dSuper = 0.0;
    QList<EffectPresetPointer> m_effectPresets;
    bool m_readOnly = false;
};

typedef QSharedPointer<EffectChainPreset> EffectChainPresetPointer;

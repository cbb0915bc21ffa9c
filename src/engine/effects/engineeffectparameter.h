#pragma once

#include <QSharedPointer>

#include "effects/backends/effectmanifestparameter.h"
#include "effects/defs.h"
#include "util/assert.h"

// The engine-side value of one effect parameter. Starts at its manifest
// parameter's default; the engine-side effect stores the values the user
// side sends; processors read them.
//
// Threads: constructed on the GUI thread; then written and read on the
// engine thread only. Never blocks, allocates or emits.
class EngineEffectParameter {
  public:
    explicit EngineEffectParameter(const EffectManifestParameterPointer& pParameter) :
            m_pParameterManifest(pParameter),
            m_value(pParameter ? pParameter->getDefault() : 0.0) {
    }

    const EffectManifestParameterPointer& manifest() const {
        return m_pParameterManifest;
    }
    const QString& id() const {
        return m_pParameterManifest->id();
    }

    double value() const {
        return m_value;
    }
    int toInt() const {
        return static_cast<int>(m_value);
    }
    // A button is on when its value is above 0.
    bool toBool() const {
        return m_value > 0.0;
    }
    // Refuses (with a logged check) a value outside the manifest
    // parameter's range, and not-a-number; the old value stays.
    void setValue(double value) {
        if (m_pParameterManifest) {
            VERIFY_OR_DEBUG_ASSERT(value >= m_pParameterManifest->getMinimum() &&
                    value <= m_pParameterManifest->getMaximum()) {
                return;
            }
        }
        m_value = value;
    }

  private:
    EffectManifestParameterPointer m_pParameterManifest;
    double m_value;
};

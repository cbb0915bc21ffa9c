#include "effects/backends/effectmanifest.h"

#include <algorithm>

#include "effects/backends/effectsbackend.h"
#include "util/assert.h"

EffectManifestParameterPointer EffectManifest::addParameter() {
    auto pParameter = EffectManifestParameterPointer::create();
    pParameter->setIndex(static_cast<int>(m_parameters.size()));
    m_parameters.append(pParameter);
    return pParameter;
}

bool EffectManifest::hasMetaKnobLinking() const {
    return std::any_of(m_parameters.cbegin(), m_parameters.cend(), [](const auto& pParameter) {
        return pParameter->defaultLinkType() != EffectManifestParameter::LinkType::None;
    });
}

QString EffectManifest::uniqueId() const {
    return m_id + QLatin1Char(' ') + EffectsBackend::backendTypeToString(m_backendType);
}

bool EffectManifest::sortLexigraphically(
        const EffectManifestPointer& pManifest1, const EffectManifestPointer& pManifest2) {
    VERIFY_OR_DEBUG_ASSERT(pManifest1) {
        return false;
    }
    VERIFY_OR_DEBUG_ASSERT(pManifest2) {
        return true;
    }
    if (pManifest1->backendType() != pManifest2->backendType()) {
        return static_cast<int>(pManifest1->backendType()) <
                static_cast<int>(pManifest2->backendType());
    }
    return QString::localeAwareCompare(pManifest1->displayName(), pManifest2->displayName()) < 0;
}

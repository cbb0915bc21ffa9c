#pragma once

#include "effects/backends/effectsbackend.h"

// The system's Audio Unit effects. This platform has none: the backend is
// there, of its type, and offers no effects.
EffectsBackendPointer createAudioUnitBackend();

#pragma once

#include "util/types.h"

// The most samples (interleaved stereo) one engine callback renders; every
// engine buffer is allocated with this many, so no callback allocates.
constexpr SINT kMaxEngineSamples = 16384;

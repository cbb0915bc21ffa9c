#pragma once

#include "track/serato/seratotagwithoutcodec.h"

namespace kwelo {

// The "Serato Markers_" tag of a file.
class SeratoMarkers final : public SeratoTagWithoutCodec<SeratoMarkers> {};

}  // namespace kwelo

#pragma once

#include "track/serato/seratotagwithoutcodec.h"

namespace kwelo {

// The "Serato Markers2" tag of a file.
class SeratoMarkers2 final : public SeratoTagWithoutCodec<SeratoMarkers2> {};

}  // namespace kwelo

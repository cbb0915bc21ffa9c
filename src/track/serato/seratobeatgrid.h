#pragma once

#include "track/serato/seratotagwithoutcodec.h"

namespace kwelo {

// The "Serato BeatGrid" tag of a file.
class SeratoBeatGrid final : public SeratoTagWithoutCodec<SeratoBeatGrid> {};

}  // namespace kwelo

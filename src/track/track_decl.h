#pragma once

#include <memory>

class Track;

using TrackPointer = std::shared_ptr<Track>;

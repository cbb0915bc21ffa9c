#include "offlinedeck.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "control/controlobject.h"
#include "engine/cachingreader/cachingreader.h"
#include "engine/enginebuffer.h"
#include "engine/engineworkerscheduler.h"

namespace kwelo::rendermix {

namespace {

// MXCSR's flush-to-zero and denormals-are-zero bits.
constexpr unsigned int kFlushDenormalsMask = 0x8040;
// "track_samples" counts the samples of a stereo rendering.
constexpr double kTrackSamplesPerFrame = 2;

} // namespace

ScopedFlushDenormals::ScopedFlushDenormals() :
        m_saved(_mm_getcsr()) {
    _mm_setcsr(m_saved | kFlushDenormalsMask);
}

ScopedFlushDenormals::~ScopedFlushDenormals() {
    _mm_setcsr(m_saved);
}

void waitUntilCached(EngineBuffer* pDeck,
        EngineWorkerScheduler* pScheduler,
        SINT framesBefore,
        SINT framesAfter,
        std::chrono::steady_clock::duration timeout) {
    const double trackSamples =
            ControlObject::get(ConfigKey(pDeck->getGroup(), QStringLiteral("track_samples")));
    const kwelo::audio::FramePos position = pDeck->getPlayPos();
    if (!pDeck->isTrackLoaded() || !position.isValid() || trackSamples <= 0) {
        return;
    }
    const kwelo::audio::FramePos queued = pDeck->queuedSeekPosition();
    const auto trackFrames = static_cast<SINT>(trackSamples / kTrackSamplesPerFrame);
    // A new track waits far before its start until its first seek.
    const double from = std::clamp(queued.isValid() ? queued.value() : position.value(),
            0.0,
            static_cast<double>(trackFrames));
    const SINT first = std::max<SINT>(0, static_cast<SINT>(std::floor(from)) - framesBefore);
    const SINT last = std::min<SINT>(trackFrames, static_cast<SINT>(std::ceil(from)) + framesAfter);
    if (first >= last) {
        return;
    }
    CachingReader* const pReader = pDeck->getCachingReader();
    const kwelo::audio::ChannelCount channels = pDeck->getChannelCount();
    HintVector hints;
    hints.append(Hint{first, last - first, Hint::Type::ReadAhead});
    std::vector<CSAMPLE> scratch(static_cast<std::size_t>((last - first) * channels));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pReader->process();
        if (pReader->read(first * channels, (last - first) * channels, false,
                    scratch.data(), channels) == CachingReader::ReadResult::AVAILABLE) {
            return;
        }
        pReader->hintAndMaybeWake(hints);
        pScheduler->runWorkers();
        std::this_thread::yield();
    }
}

} // namespace kwelo::rendermix

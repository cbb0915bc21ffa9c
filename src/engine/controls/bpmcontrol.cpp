#include "engine/controls/bpmcontrol.h"

using kwelo::audio::FramePos;

BpmControl::BpmControl(const QString& group, UserSettingsPointer pConfig) :
        EngineControl(group, std::move(pConfig)) {
}

BpmControl::~BpmControl() = default;

FramePos BpmControl::getBeatMatchPosition(FramePos thisPosition, bool, bool) {
    return thisPosition;
}

// static
bool BpmControl::getBeatContext(const BeatsPointer& pBeats,
        FramePos position,
        FramePos* pPrevBeat,
        FramePos* pNextBeat,
        double* pBeatLength,
        double* pBeatPercentage) {
    if (!pBeats) {
        return false;
    }
    FramePos prevBeat;
    FramePos nextBeat;
    if (!pBeats->findPrevNextBeats(position, &prevBeat, &nextBeat, false)) {
        return false;
    }
    if (pPrevBeat) {
        *pPrevBeat = prevBeat;
    }
    if (pNextBeat) {
        *pNextBeat = nextBeat;
    }
    return getBeatContextNoLookup(position, prevBeat, nextBeat, pBeatLength, pBeatPercentage);
}

// static
bool BpmControl::getBeatContextNoLookup(FramePos position,
        FramePos prevBeat,
        FramePos nextBeat,
        double* pBeatLength,
        double* pBeatPercentage) {
    if (!prevBeat.isValid() || !nextBeat.isValid()) {
        return false;
    }
    const double beatLength = nextBeat - prevBeat;
    if (pBeatLength) {
        *pBeatLength = beatLength;
    }
    if (pBeatPercentage) {
        *pBeatPercentage = beatLength == 0 ? 0.0 : (position - prevBeat) / beatLength;
    }
    return true;
}

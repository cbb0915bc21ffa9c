#include "engine/controls/loopingcontrol.h"

#include <QSignalBlocker>
#include <QtDebug>
#include <algorithm>
#include <cmath>

#include "control/controlobject.h"
#include "control/controlpushbutton.h"
#include "engine/controls/beatloopingcontrol.h"
#include "engine/controls/bpmcontrol.h"
#include "engine/controls/ratecontrol.h"
#include "engine/enginebuffer.h"
#include "track/bpm.h"
#include "track/cue.h"
#include "track/track.h"
#include "util/assert.h"
#include "util/realtime.h"

using kwelo::audio::FramePos;
using kwelo::control::ButtonMode;

namespace {

// The position controls' value for "no position".
constexpr double kNoPositionSamples = FramePos::kLegacyInvalidEnginePosition;
constexpr double kDefaultBeatLoopSize = 4.0;
constexpr double kDefaultBeatJumpSize = 4.0;
// "loop_anchor" values far outside the enumeration stand for any unknown one.
constexpr double kMaxAnchorValue = 1000.0;
constexpr auto kInvalidAnchor = static_cast<LoopingControl::LoopAnchorPoint>(-1);
constexpr double kFallbackGridBpm = 60.0;
constexpr kwelo::audio::SampleRate::value_t kMinFallbackGridSampleRate = 8000;
constexpr kwelo::audio::SampleRate::value_t kMaxFallbackGridSampleRate = 192000;
// The temporary loop cue's colour, an orange.
constexpr kwelo::RgbColor::code_t kLoopCueColor = 0xFF8000;

// The comparisons below are false when either position is invalid, without
// reporting it: an absent loop point simply never matches.
bool isBefore(FramePos a, FramePos b) {
    return a.isValid() && b.isValid() && a < b;
}

bool isAtOrBefore(FramePos a, FramePos b) {
    return a.isValid() && b.isValid() && a <= b;
}

bool differs(FramePos a, FramePos b) {
    return !(a == b);
}

bool loopChanged(const LoopingControl::LoopInfo& a, const LoopingControl::LoopInfo& b) {
    return differs(a.startPosition, b.startPosition) || differs(a.endPosition, b.endPosition);
}

// Less than one frame apart.
bool positionNear(FramePos a, FramePos b) {
    return a.isValid() && b.isValid() && b.value() - 1 < a.value() && a.value() < b.value() + 1;
}

std::unique_ptr<ControlPushButton> makeButton(const QString& group,
        const char* item,
        ButtonMode mode = ButtonMode::Push,
        bool persist = false) {
    auto pButton = std::make_unique<ControlPushButton>(
            ConfigKey(group, QString::fromLatin1(item)), persist);
    if (mode != ButtonMode::Push) {
        pButton->setButtonMode(mode);
    }
    return pButton;
}

std::unique_ptr<ControlObject> makeControl(const QString& group,
        const char* item,
        bool ignoreNops = true,
        double defaultValue = 0.0) {
    return std::make_unique<ControlObject>(
            ConfigKey(group, QString::fromLatin1(item)), ignoreNops, false, false, defaultValue);
}

} // namespace

LoopingControl::LoopingControl(const QString& group, UserSettingsPointer pConfig) :
        EngineControl(group, std::move(pConfig)),
        m_pSlipEnabled(group, QStringLiteral("slip_enabled"), ControlFlag::SilentIfMissing),
        m_pPlayButton(group, QStringLiteral("play"), ControlFlag::SilentIfMissing),
        m_pRepeatButton(group, QStringLiteral("repeat"), ControlFlag::SilentIfMissing),
        m_pQuantizeEnabled(group, QStringLiteral("quantize"), ControlFlag::SilentIfMissing) {
    m_playPosition.store(kwelo::audio::kStartFramePos);

    m_pLoopInButton = makeButton(group, "loop_in");
    connect(m_pLoopInButton.get(), &ControlObject::valueChanged,
            this, &LoopingControl::slotLoopIn, Qt::DirectConnection);
    m_pLoopInGotoButton = makeButton(group, "loop_in_goto");
    connect(m_pLoopInGotoButton.get(), &ControlObject::valueChanged,
            this, &LoopingControl::slotLoopInGoto);
    m_pLoopOutButton = makeButton(group, "loop_out");
    connect(m_pLoopOutButton.get(), &ControlObject::valueChanged,
            this, &LoopingControl::slotLoopOut, Qt::DirectConnection);
    m_pLoopOutGotoButton = makeButton(group, "loop_out_goto");
    connect(m_pLoopOutGotoButton.get(), &ControlObject::valueChanged,
            this, &LoopingControl::slotLoopOutGoto);
    m_pLoopExitButton = makeButton(group, "loop_exit");
    connect(m_pLoopExitButton.get(), &ControlObject::valueChanged,
            this, &LoopingControl::slotLoopExit, Qt::DirectConnection);
    m_pReloopToggleButton = makeButton(group, "reloop_toggle");
    m_pReloopToggleButton->addAlias(ConfigKey(group, QStringLiteral("reloop_exit")));
    connect(m_pReloopToggleButton.get(), &ControlObject::valueChanged,
            this, &LoopingControl::slotReloopToggle, Qt::DirectConnection);
    m_pReloopAndStopButton = makeButton(group, "reloop_andstop");
    connect(m_pReloopAndStopButton.get(), &ControlObject::valueChanged,
            this, &LoopingControl::slotReloopAndStop, Qt::DirectConnection);

    m_pCOLoopEnabled = makeControl(group, "loop_enabled");
    m_pCOLoopEnabled->connectValueChangeRequest(
            this, &LoopingControl::slotLoopEnabledValueChangeRequest, Qt::DirectConnection);
    m_pCOLoopStartPosition = makeControl(group, "loop_start_position");
    m_pCOLoopStartPosition->set(kNoPositionSamples);
    connect(m_pCOLoopStartPosition.get(), &ControlObject::valueChanged,
            this, &LoopingControl::slotLoopStartPos, Qt::DirectConnection);
    m_pCOLoopEndPosition = makeControl(group, "loop_end_position");
    m_pCOLoopEndPosition->set(kNoPositionSamples);
    connect(m_pCOLoopEndPosition.get(), &ControlObject::valueChanged,
            this, &LoopingControl::slotLoopEndPos, Qt::DirectConnection);

    createBeatLoopControls(group);
    createBeatJumpControls(group);
    createLoopMoveControls(group);

    m_pCOLoopScale = makeControl(group, "loop_scale", false);
    connect(m_pCOLoopScale.get(), &ControlObject::valueChanged,
            this, &LoopingControl::slotLoopScale);
    m_pLoopHalveButton = makeButton(group, "loop_halve");
    connect(m_pLoopHalveButton.get(), &ControlObject::valueChanged,
            this, &LoopingControl::slotLoopHalve);
    m_pLoopDoubleButton = makeButton(group, "loop_double");
    connect(m_pLoopDoubleButton.get(), &ControlObject::valueChanged,
            this, &LoopingControl::slotLoopDouble);
    m_pLoopRemoveButton = makeButton(group, "loop_remove", ButtonMode::Trigger);
    connect(m_pLoopRemoveButton.get(), &ControlObject::valueChanged,
            this, &LoopingControl::slotLoopRemove);

    if (ControlObject* pRepeat = ControlObject::getControl(
                ConfigKey(group, QStringLiteral("repeat")), ControlFlag::SilentIfMissing)) {
        connect(pRepeat, &ControlObject::valueChanged, this, &LoopingControl::repeatToggled);
    }
}

LoopingControl::~LoopingControl() = default;

void LoopingControl::createBeatLoopControls(const QString& group) {
    // Every write is a request for a loop, also of the same size again.
    m_pCOBeatLoop = makeControl(group, "beatloop", false);
    connect(m_pCOBeatLoop.get(), &ControlObject::valueChanged, this, [this](double beats) {
        slotBeatLoop(beats, false, true, LoopAnchorPoint::FromControl);
    }, Qt::DirectConnection);
    m_pLoopAnchor = makeButton(group, "loop_anchor", ButtonMode::Toggle, true);
    m_pCOBeatLoopSize = makeControl(group, "beatloop_size", true, kDefaultBeatLoopSize);
    m_pCOBeatLoopSize->connectValueChangeRequest(
            this, &LoopingControl::slotBeatLoopSizeChangeRequest, Qt::DirectConnection);
    m_pBeatLoopActivate = makeButton(group, "beatloop_activate");
    connect(m_pBeatLoopActivate.get(), &ControlObject::valueChanged,
            this, &LoopingControl::slotBeatLoopToggle);
    m_pBeatLoopRollActivate = makeButton(group, "beatlooproll_activate");
    connect(m_pBeatLoopRollActivate.get(), &ControlObject::valueChanged,
            this, &LoopingControl::slotBeatLoopRollActivate);
    for (const double size : s_dBeatSizes) {
        auto pMember = std::make_unique<BeatLoopingControl>(group, size);
        connect(pMember.get(), &BeatLoopingControl::activateBeatLoop,
                this, &LoopingControl::slotBeatLoopActivate, Qt::DirectConnection);
        connect(pMember.get(), &BeatLoopingControl::deactivateBeatLoop,
                this, &LoopingControl::slotBeatLoopDeactivate, Qt::DirectConnection);
        connect(pMember.get(), &BeatLoopingControl::activateBeatLoopRoll,
                this, &LoopingControl::slotBeatLoopActivateRoll, Qt::DirectConnection);
        connect(pMember.get(), &BeatLoopingControl::deactivateBeatLoopRoll,
                this, &LoopingControl::slotBeatLoopDeactivateRoll, Qt::DirectConnection);
        m_beatLoops.push_back(std::move(pMember));
    }
}

void LoopingControl::createBeatJumpControls(const QString& group) {
    m_pCOBeatJump = makeControl(group, "beatjump", false);
    connect(m_pCOBeatJump.get(), &ControlObject::valueChanged,
            this, &LoopingControl::slotBeatJump, Qt::DirectConnection);
    m_pCOBeatJumpSize = makeControl(group, "beatjump_size", true, kDefaultBeatJumpSize);
    m_pCOBeatJumpSize->connectValueChangeRequest(
            this, &LoopingControl::slotBeatJumpSizeChangeRequest, Qt::DirectConnection);
    m_pBeatJumpSizeHalve = makeButton(group, "beatjump_size_halve");
    m_pBeatJumpSizeHalve->setKeyboardRepeatable(true);
    connect(m_pBeatJumpSizeHalve.get(), &ControlObject::valueChanged,
            this, &LoopingControl::slotBeatJumpSizeHalve);
    m_pBeatJumpSizeDouble = makeButton(group, "beatjump_size_double");
    m_pBeatJumpSizeDouble->setKeyboardRepeatable(true);
    connect(m_pBeatJumpSizeDouble.get(), &ControlObject::valueChanged,
            this, &LoopingControl::slotBeatJumpSizeDouble);
    m_pBeatJumpForward = makeButton(group, "beatjump_forward");
    m_pBeatJumpForward->setKeyboardRepeatable(true);
    connect(m_pBeatJumpForward.get(), &ControlObject::valueChanged,
            this, &LoopingControl::slotBeatJumpForward);
    m_pBeatJumpBackward = makeButton(group, "beatjump_backward");
    m_pBeatJumpBackward->setKeyboardRepeatable(true);
    connect(m_pBeatJumpBackward.get(), &ControlObject::valueChanged,
            this, &LoopingControl::slotBeatJumpBackward);
    for (const double size : s_dBeatSizes) {
        auto pMember = std::make_unique<BeatJumpControl>(group, size);
        connect(pMember.get(), &BeatJumpControl::beatJump,
                this, &LoopingControl::slotBeatJump, Qt::DirectConnection);
        m_beatJumps.push_back(std::move(pMember));
    }
}

void LoopingControl::createLoopMoveControls(const QString& group) {
    m_pCOLoopMove = makeControl(group, "loop_move", false);
    connect(m_pCOLoopMove.get(), &ControlObject::valueChanged,
            this, &LoopingControl::slotLoopMove, Qt::DirectConnection);
    for (const double size : s_dBeatSizes) {
        auto pMember = std::make_unique<LoopMoveControl>(group, size);
        connect(pMember.get(), &LoopMoveControl::loopMove,
                this, &LoopingControl::slotLoopMove, Qt::DirectConnection);
        m_loopMoves.push_back(std::move(pMember));
    }
}

// static
QList<double> LoopingControl::getBeatSizes() {
    return QList<double>(s_dBeatSizes.begin(), s_dBeatSizes.end());
}

// --- engine thread ---

void LoopingControl::process(double rate, FramePos currentPosition, std::size_t) {
    const bool reverse = rate < 0.0;
    if (currentPosition == m_playPosition.load()) {
        // Standing still: nobody reads ahead, so a loop change is acted on
        // here.
        const LoopInfo loop = m_loop.read();
        const LoopInfo lastSeen = m_lastSeenLoop.read();
        if (m_bLoopActive.load() && !m_bMovingLoopIn.load() && !m_bMovingLoopOut.load() &&
                loop.isComplete() && loopChanged(loop, lastSeen)) {
            if (loop.seekRule == LoopSeekRule::FollowLoop) {
                const FramePos target = adjustedPositionInsideAdjustedLoop(currentPosition,
                        reverse,
                        lastSeen.startPosition,
                        lastSeen.endPosition,
                        loop.startPosition,
                        loop.endPosition);
                if (target.isValid()) {
                    seekAbs(target);
                }
            }
            m_lastSeenLoop.publish(loop);
        }
    } else {
        m_playPosition.store(currentPosition);
    }

    if (m_bMovingLoopIn.load()) {
        setLoopInToCurrentPosition();
    } else if (m_bMovingLoopOut.load()) {
        setLoopOutToCurrentPosition();
    }
}

FramePos LoopingControl::nextTrigger(bool reverse,
        FramePos currentPosition,
        FramePos* pTargetPosition) {
    *pTargetPosition = kwelo::audio::kInvalidFramePos;
    const LoopInfo loop = m_loop.read();
    const bool quantized = m_pQuantizeEnabled.get() > 0 && m_bHasTrackBeats.load();

    // A released loop button jumps at once to the point it did not move.
    const bool movingLoopIn = m_bMovingLoopIn.load();
    if (movingLoopIn != m_bMovingLoopInSeen) {
        m_bMovingLoopInSeen = movingLoopIn;
        if (!movingLoopIn && reverse && !quantized) {
            m_lastSeenLoop.publish(loop);
            *pTargetPosition = loop.endPosition;
            return currentPosition;
        }
    }
    const bool movingLoopOut = m_bMovingLoopOut.load();
    if (movingLoopOut != m_bMovingLoopOutSeen) {
        m_bMovingLoopOutSeen = movingLoopOut;
        if (!movingLoopOut && !reverse && !quantized) {
            m_lastSeenLoop.publish(loop);
            *pTargetPosition = loop.startPosition;
            return currentPosition;
        }
    }

    if (m_bLoopActive.load() && loop.isComplete()) {
        bool handled = false;
        const FramePos trigger = nextTriggerForMovingLoopPoint(
                reverse, movingLoopIn, movingLoopOut, loop, pTargetPosition, &handled);
        if (handled) {
            return trigger;
        }
        if (!movingLoopIn) {
            const LoopInfo lastSeen = m_lastSeenLoop.read();
            if (loopChanged(loop, lastSeen)) {
                *pTargetPosition = changedLoopTarget(reverse, currentPosition, loop, lastSeen);
                m_lastSeenLoop.publish(loop);
                if (pTargetPosition->isValid()) {
                    return currentPosition;
                }
            }
            if (reverse) {
                *pTargetPosition = loop.endPosition;
                return loop.startPosition;
            }
            *pTargetPosition = loop.startPosition;
            return loop.endPosition;
        }
    }
    return repeatTrigger(reverse, pTargetPosition);
}

FramePos LoopingControl::nextTriggerForMovingLoopPoint(bool reverse,
        bool movingLoopIn,
        bool movingLoopOut,
        const LoopInfo& loop,
        FramePos* pTargetPosition,
        bool* pHandled) {
    *pHandled = false;
    if (!movingLoopIn && !movingLoopOut) {
        return kwelo::audio::kInvalidFramePos;
    }
    if (movingLoopIn && !reverse) {
        *pHandled = true;
        *pTargetPosition = m_lastSeenLoop.read().startPosition;
        return loop.endPosition;
    }
    if (reverse && (movingLoopOut || !movingLoopIn)) {
        *pHandled = true;
        *pTargetPosition = m_lastSeenLoop.read().endPosition;
        return loop.startPosition;
    }
    if (movingLoopIn) {
        // Loop in held in reverse without loop out: no loop wrap.
        return kwelo::audio::kInvalidFramePos;
    }
    // Loop out held forward: no wrap while the end is being moved.
    *pHandled = true;
    *pTargetPosition = loop.startPosition;
    return playheadInfo().trackEndPosition;
}

FramePos LoopingControl::changedLoopTarget(bool reverse,
        FramePos currentPosition,
        const LoopInfo& loop,
        const LoopInfo& lastSeen) const {
    switch (loop.seekRule) {
    case LoopSeekRule::CatchIfOutside: {
        const bool outside = reverse ? isBefore(currentPosition, loop.startPosition)
                                     : isBefore(loop.endPosition, currentPosition);
        if (!outside) {
            return kwelo::audio::kInvalidFramePos;
        }
        return adjustedPositionInsideAdjustedLoop(currentPosition,
                reverse,
                loop.startPosition,
                loop.endPosition,
                loop.startPosition,
                loop.endPosition);
    }
    case LoopSeekRule::FollowLoop:
        return adjustedPositionInsideAdjustedLoop(currentPosition,
                reverse,
                lastSeen.startPosition,
                lastSeen.endPosition,
                loop.startPosition,
                loop.endPosition);
    case LoopSeekRule::NoSeek:
        break;
    }
    return kwelo::audio::kInvalidFramePos;
}

FramePos LoopingControl::repeatTrigger(bool reverse, FramePos* pTargetPosition) {
    if (m_pRepeatButton.get() <= 0) {
        return kwelo::audio::kInvalidFramePos;
    }
    const FramePos trackEnd = playheadInfo().trackEndPosition;
    if (reverse) {
        *pTargetPosition = trackEnd;
        return kwelo::audio::kStartFramePos;
    }
    *pTargetPosition = kwelo::audio::kStartFramePos;
    return trackEnd;
}

// static
FramePos LoopingControl::adjustedPositionInsideAdjustedLoop(FramePos currentPosition,
        bool reverse,
        FramePos oldLoopStartPosition,
        FramePos oldLoopEndPosition,
        FramePos newLoopStartPosition,
        FramePos newLoopEndPosition) {
    const FramePos position = currentPosition;
    const FramePos newStart = newLoopStartPosition;
    const FramePos newEnd = newLoopEndPosition;
    if (!position.isValid() || !newStart.isValid() || !newEnd.isValid()) {
        return kwelo::audio::kInvalidFramePos;
    }
    if (reverse) {
        if (newStart < position && position <= newEnd) {
            return kwelo::audio::kInvalidFramePos;
        }
        // Not yet in the old loop: playing on enters the new one.
        if (isBefore(oldLoopEndPosition, position) && position > newStart) {
            return kwelo::audio::kInvalidFramePos;
        }
        if (position == newStart) {
            return newEnd;
        }
    } else {
        if (position >= newStart && position < newEnd) {
            return kwelo::audio::kInvalidFramePos;
        }
        if (isBefore(position, oldLoopStartPosition) && position < newEnd) {
            return kwelo::audio::kInvalidFramePos;
        }
        if (position == newEnd) {
            return newStart;
        }
    }

    const double newLoopSize = newEnd - newStart;
    // A loop without length has no place to move to.
    VERIFY_OR_DEBUG_ASSERT(newLoopSize > 0) {
        return kwelo::audio::kInvalidFramePos;
    }
    FramePos adjustedPosition = position;
    if (position > newEnd) {
        adjustedPosition = position - std::ceil((position - newEnd) / newLoopSize) * newLoopSize;
        DEBUG_ASSERT(adjustedPosition < newLoopEndPosition);
        if (adjustedPosition < newStart) {
            DEBUG_ASSERT(adjustedPosition >= newLoopStartPosition);
            qDebug() << "SHOULDN'T HAPPEN: adjustedPositionInsideAdjustedLoop set new "
                        "position to before in point --"
                     << adjustedPosition << " seeking to in point";
            adjustedPosition = newStart;
        }
    } else if (position < newStart) {
        adjustedPosition = position + std::ceil((newStart - position) / newLoopSize) * newLoopSize;
        DEBUG_ASSERT(adjustedPosition >= newLoopStartPosition);
        if (adjustedPosition >= newEnd) {
            DEBUG_ASSERT(adjustedPosition < newLoopEndPosition);
            qDebug() << "SHOULDN'T HAPPEN: adjustedPositionInsideAdjustedLoop set new "
                        "position to out point or later--"
                     << adjustedPosition << " seeking to in point";
            adjustedPosition = newStart;
        }
    }
    if (adjustedPosition == position) {
        return kwelo::audio::kInvalidFramePos;
    }
    return adjustedPosition;
}

FramePos LoopingControl::adjustedPositionForCurrentLoopOrRepeat(
        FramePos currentPosition, bool reverse) {
    FramePos start;
    FramePos end;
    if (m_bLoopActive.load()) {
        const LoopInfo loop = m_loop.read();
        start = loop.startPosition;
        end = loop.endPosition;
    } else if (m_pRepeatButton.get() > 0) {
        start = kwelo::audio::kStartFramePos;
        end = playheadInfo().trackEndPosition;
    } else {
        return currentPosition;
    }
    const FramePos adjusted =
            adjustedPositionInsideAdjustedLoop(currentPosition, reverse, start, end, start, end);
    return adjusted.isValid() ? adjusted : currentPosition;
}

void LoopingControl::notifySeek(FramePos newPosition) {
    if (m_pSlipEnabled.get() > 0 && !m_bRollActive.load()) {
        // In slip mode a seek leaves the loop alone.
        return;
    }
    const LoopInfo loop = m_loop.read();
    const FramePos currentPosition = m_playPosition.load();
    VERIFY_OR_DEBUG_ASSERT(m_pRateControl) {
        qDebug() << "LoopingControl: RateControl not set!";
        return;
    }
    const bool reverse = m_pRateControl->isReverseButtonPressed();
    if (!m_bLoopActive.load()) {
        return;
    }
    const FramePos start = loop.startPosition;
    const FramePos end = loop.endPosition;
    if (isAtOrBefore(start, currentPosition) && isAtOrBefore(currentPosition, end)) {
        // Leaving the loop backwards against the direction of play.
        const bool leaves = reverse ? isBefore(end, newPosition) : isBefore(newPosition, start);
        if (leaves) {
            setLoopingEnabled(false);
        }
    }
    // Onto or over the loop edge ahead.
    const bool passesEdge = reverse
            ? isAtOrBefore(start, currentPosition) && isAtOrBefore(newPosition, start)
            : isAtOrBefore(currentPosition, end) && isAtOrBefore(end, newPosition);
    if (passesEdge) {
        setLoopingEnabled(false);
    }
}

void LoopingControl::hintReader(HintVector* pHintList) {
    const LoopInfo loop = m_loop.read();
    const bool active = m_bLoopActive.load();
    if (loop.startPosition.isValid()) {
        Hint hint;
        hint.frame = static_cast<SINT>(std::floor(loop.startPosition.value()));
        hint.frameCount = Hint::kFrameCountForward;
        hint.type = active ? Hint::Type::ActiveLoopStart : Hint::Type::InactiveLoopStart;
        pHintList->append(hint);
    }
    if (active && loop.endPosition.isValid()) {
        Hint hint;
        hint.frame = static_cast<SINT>(std::ceil(loop.endPosition.value()));
        hint.frameCount = Hint::kFrameCountBackward;
        hint.type = Hint::Type::ActiveLoopEnd;
        pHintList->append(hint);
    }
}

FramePos LoopingControl::getSyncPositionInsideLoop(
        FramePos requestedPlayPosition, FramePos syncedPlayPosition) {
    const LoopInfo loop = m_loop.read();
    const FramePos start = loop.startPosition;
    const FramePos end = loop.endPosition;
    if (!m_bLoopActive.load() || !isAtOrBefore(start, requestedPlayPosition) ||
            !isBefore(requestedPlayPosition, end) || !syncedPlayPosition.isValid()) {
        return syncedPlayPosition;
    }
    const double loopLength = end - start;
    if (syncedPlayPosition >= start) {
        if (syncedPlayPosition < end) {
            return syncedPlayPosition;
        }
        return start + std::fmod(syncedPlayPosition - end, loopLength);
    }
    const double distanceBeforeStart = std::fmod(start - syncedPlayPosition, loopLength);
    if (distanceBeforeStart == 0) {
        return start;
    }
    return end - distanceBeforeStart;
}

// --- loop points at the play position ---

bool LoopingControl::isQuantizing(const BeatsState& beatsState) const {
    return m_pQuantizeEnabled.get() > 0 && beatsState.hasTrackBeats && beatsState.beats;
}

FramePos LoopingControl::quantizedLoopPosition(const BeatsState& beatsState,
        const PlayheadInfo& playhead,
        FramePos* pSnappedBeat) const {
    *pSnappedBeat = kwelo::audio::kInvalidFramePos;
    FramePos position = playhead.playPosition;
    const FramePos trackEnd = playhead.trackEndPosition;
    if (isBefore(trackEnd, position)) {
        position = trackEnd;
    }
    if (!isQuantizing(beatsState) || !position.isValid()) {
        return position;
    }
    FramePos prevBeat;
    FramePos nextBeat;
    if (!beatsState.beats->findPrevNextBeats(position, &prevBeat, &nextBeat, false) ||
            !prevBeat.isValid() || !nextBeat.isValid()) {
        return position;
    }
    // A tie goes to the later beat.
    FramePos snapped = (nextBeat - position) > (position - prevBeat) ? prevBeat : nextBeat;
    if (isBefore(trackEnd, snapped)) {
        snapped = prevBeat;
    }
    *pSnappedBeat = snapped;
    return position;
}

void LoopingControl::setLoopInToCurrentPosition() {
    const BeatsState beatsState = m_beats.read();
    LoopInfo loop = m_loop.read();
    FramePos snappedBeat;
    FramePos position = quantizedLoopPosition(beatsState, playheadInfo(), &snappedBeat);
    if (snappedBeat.isValid()) {
        position = snappedBeat;
    }
    if (!position.isValid()) {
        return;
    }

    if (loop.endPosition.isValid() && loop.endPosition <= position) {
        loop.endPosition = kwelo::audio::kInvalidFramePos;
        m_pCOLoopEndPosition->set(kNoPositionSamples);
        if (m_bLoopActive.load()) {
            setLoopingEnabled(false);
        }
    }
    if (loop.endPosition.isValid() && loop.endPosition - position < kMinimumLoopFrames) {
        if (snappedBeat.isValid()) {
            position = beatsState.beats->findNthBeat(snappedBeat, -2);
        }
        if (!snappedBeat.isValid() || !position.isValid() ||
                loop.endPosition - position < kMinimumLoopFrames) {
            position = loop.endPosition - kMinimumLoopFrames;
        }
    }

    loop.startPosition = position;
    showLoopStart(position);
    if (loop.isComplete()) {
        setLoopingEnabled(true);
        loop.seekRule = LoopSeekRule::FollowLoop;
    } else {
        loop.seekRule = LoopSeekRule::CatchIfOutside;
    }
    if (isQuantizing(beatsState) && loop.isComplete() && loop.startPosition < loop.endPosition) {
        updateBeatloopSizeAfterLoopPoint(beatsState, loop);
    } else {
        releaseActiveBeatLoop();
    }
    publishLoop(loop);
    updateLoopCueOffEngineThread(loop);
}

void LoopingControl::setLoopOutToCurrentPosition() {
    const BeatsState beatsState = m_beats.read();
    LoopInfo loop = m_loop.read();
    FramePos snappedBeat;
    FramePos position = quantizedLoopPosition(beatsState, playheadInfo(), &snappedBeat);
    if (snappedBeat.isValid()) {
        // A snap back onto the end the engine last acted on would look like
        // no change at all.
        if (isBefore(snappedBeat, position) &&
                snappedBeat == m_lastSeenLoop.read().endPosition) {
            invalidateLastSeenLoopEnd();
        }
        position = snappedBeat;
    }
    if (!isBefore(loop.startPosition, position)) {
        return;
    }
    if (position - loop.startPosition < kMinimumLoopFrames) {
        if (snappedBeat.isValid()) {
            position = beatsState.beats->findNthBeat(snappedBeat, 2);
        }
        if (!snappedBeat.isValid() || !position.isValid() ||
                position - loop.startPosition < kMinimumLoopFrames) {
            position = loop.startPosition + kMinimumLoopFrames;
        }
    }

    loop.endPosition = position;
    showLoopEnd(position);
    updateLoopCueOffEngineThread(loop);
    if (loop.isComplete()) {
        setLoopingEnabled(true);
        loop.seekRule = LoopSeekRule::FollowLoop;
    } else {
        loop.seekRule = LoopSeekRule::CatchIfOutside;
    }
    if (isQuantizing(beatsState)) {
        updateBeatloopSizeAfterLoopPoint(beatsState, loop);
    } else {
        releaseActiveBeatLoop();
    }
    publishLoop(loop);
}

void LoopingControl::updateBeatloopSizeAfterLoopPoint(
        const BeatsState& beatsState, const LoopInfo& loopInfo) {
    m_pCOBeatLoopSize->setAndConfirm(beatsState.beats->numBeatsInRange(
            loopInfo.startPosition, loopInfo.endPosition));
    updateBeatLoopingControls();
}

// --- handlers ---

void LoopingControl::setMovingFlags(bool loopIn, bool loopOut) {
    m_bMovingLoopIn.store(loopIn);
    m_bMovingLoopOut.store(loopOut);
}

void LoopingControl::slotLoopIn(double value) {
    if (!hasTrack()) {
        return;
    }
    if (!m_bLoopActive.load()) {
        emit loopReset();
        if (value > 0) {
            setLoopInToCurrentPosition();
        }
        m_bMovingLoopIn.store(false);
        return;
    }
    if (value > 0) {
        // The engine thread moves the start while the button is held.
        setMovingFlags(true, false);
        return;
    }
    setLoopInToCurrentPosition();
    m_bMovingLoopIn.store(false);
    const LoopInfo loop = m_loop.read();
    if (isAtOrBefore(loop.endPosition, loop.startPosition)) {
        emit loopReset();
    } else {
        emit loopUpdated(loop.startPosition, loop.endPosition);
    }
}

void LoopingControl::slotLoopOut(double value) {
    if (!hasTrack()) {
        return;
    }
    if (!m_bLoopActive.load()) {
        emit loopReset();
        if (value > 0) {
            setLoopOutToCurrentPosition();
            m_bLoopOutStartedLoop.store(true);
        }
        m_bMovingLoopOut.store(false);
        return;
    }
    if (value > 0) {
        setMovingFlags(false, true);
        return;
    }
    if (m_bLoopOutStartedLoop.exchange(false)) {
        // The release of the press that started this loop.
        return;
    }
    setLoopOutToCurrentPosition();
    const LoopInfo loop = m_loop.read();
    if (isAtOrBefore(loop.endPosition, loop.startPosition)) {
        emit loopReset();
    } else {
        emit loopUpdated(loop.startPosition, loop.endPosition);
    }
    m_bMovingLoopOut.store(false);
}

void LoopingControl::slotLoopInGoto(double value) {
    const FramePos start = m_loop.read().startPosition;
    if (value != 0 && start.isValid()) {
        seekAbs(start);
    }
}

void LoopingControl::slotLoopOutGoto(double value) {
    const FramePos end = m_loop.read().endPosition;
    if (value != 0 && end.isValid()) {
        seekAbs(end);
    }
}

void LoopingControl::slotLoopExit(double value) {
    if (value > 0 && hasTrack() && m_bLoopActive.load()) {
        setLoopingEnabled(false);
    }
}

void LoopingControl::endRoll() {
    const std::lock_guard lock(m_rollMutex);
    if (!m_bRollActive.load()) {
        return;
    }
    m_pSlipEnabled.set(0.0);
    m_bRollActive.store(false);
    m_rollSizes.clear();
}

void LoopingControl::slotReloopToggle(double value) {
    if (value <= 0 || !hasTrack()) {
        return;
    }
    if (m_bLoopActive.load()) {
        endRoll();
        setLoopingEnabled(false);
        return;
    }
    const LoopInfo loop = m_loop.read();
    if (!isAtOrBefore(loop.startPosition, loop.endPosition)) {
        return;
    }
    setLoopingEnabled(true);
    // A loop behind the play position is entered by a jump; one ahead is
    // reached by playing.
    if (isBefore(loop.endPosition, m_playPosition.load())) {
        seekAbs(loop.startPosition);
    }
}

void LoopingControl::slotReloopAndStop(double value) {
    if (value == 0) {
        return;
    }
    m_pPlayButton.set(0.0);
    const FramePos start = m_loop.read().startPosition;
    if (start.isValid()) {
        seekAbs(start);
    }
    setLoopingEnabled(true);
}

void LoopingControl::slotLoopEnabledValueChangeRequest(double value) {
    if (!hasTrack()) {
        return;
    }
    const bool active = m_bLoopActive.load();
    if (value > 0) {
        if (!active) {
            const LoopInfo loop = m_loop.read();
            if (isAtOrBefore(loop.startPosition, loop.endPosition)) {
                setLoopingEnabled(true);
            }
            return;
        }
        if (m_pCOLoopEnabled->get() <= 0) {
            kwelo::reportFailedDebugAssert(
                    "m_pCOLoopEnabled->toBool()", Q_FUNC_INFO, __FILE__, __LINE__);
            m_pCOLoopEnabled->setAndConfirm(1.0);
        }
        return;
    }
    if (active) {
        endRoll();
        setLoopingEnabled(false);
        return;
    }
    if (m_pCOLoopEnabled->get() > 0) {
        kwelo::reportFailedDebugAssert(
                "!m_pCOLoopEnabled->toBool()", Q_FUNC_INFO, __FILE__, __LINE__);
        m_pCOLoopEnabled->setAndConfirm(0.0);
    }
}

void LoopingControl::setLoopingEnabled(bool enabled) {
    m_bLoopEnabledBeforeSlip.store(
            enabled && m_pSlipEnabled.get() <= 0 && !m_bRollActive.load());
    if (m_bLoopActive.exchange(enabled) == enabled) {
        return;
    }
    m_pCOLoopEnabled->setAndConfirm(enabled ? 1.0 : 0.0);
    // The current beat loop is lit exactly while looping is on.
    if (BeatLoopingControl* pActive = m_activeBeatLoop.load()) {
        if (enabled && !pActive->isActive()) {
            pActive->activate();
        } else if (!enabled && pActive->isActive()) {
            pActive->deactivate();
        }
    }
    emit loopEnabledChanged(enabled);
}

void LoopingControl::slotLoopStartPos(double positionSamples) {
    const FramePos newStart = FramePos::fromEngineSamplePosMaybeInvalid(positionSamples);
    LoopInfo loop = m_loop.read();
    if (newStart == loop.startPosition) {
        return;
    }
    releaseActiveBeatLoop();
    if (!newStart.isValid()) {
        emit loopReset();
        setLoopingEnabled(false);
    } else if (isAtOrBefore(loop.endPosition, newStart)) {
        emit loopReset();
        loop.endPosition = kwelo::audio::kInvalidFramePos;
        m_pCOLoopEndPosition->set(kNoPositionSamples);
        setLoopingEnabled(false);
    }
    loop.startPosition = newStart;
    loop.seekRule = LoopSeekRule::CatchIfOutside;
    showLoopStart(newStart);
    publishLoop(loop);
    updateLoopCue(loop);
}

void LoopingControl::slotLoopEndPos(double positionSamples) {
    const FramePos newEnd = FramePos::fromEngineSamplePosMaybeInvalid(positionSamples);
    LoopInfo loop = m_loop.read();
    if (newEnd.isValid()) {
        if (newEnd == loop.endPosition) {
            return;
        }
        if (!isBefore(loop.startPosition, newEnd)) {
            // Refused: the control goes back to the end in use.
            showLoopEnd(loop.endPosition);
            return;
        }
    }
    releaseActiveBeatLoop();
    if (!newEnd.isValid()) {
        emit loopReset();
        setLoopingEnabled(false);
    }
    loop.endPosition = newEnd;
    loop.seekRule = LoopSeekRule::CatchIfOutside;
    showLoopEnd(newEnd);
    publishLoop(loop);
    updateLoopCue(loop);
}

void LoopingControl::slotLoopScale(double scaleFactor) {
    // A factor that is not a number would publish a loop without an end.
    if (std::isnan(scaleFactor)) {
        return;
    }
    LoopInfo loop = m_loop.read();
    if (!loop.isComplete()) {
        return;
    }
    const double newLength = (loop.endPosition - loop.startPosition) * scaleFactor;
    const FramePos trackEnd = playheadInfo().trackEndPosition;
    if (!trackEnd.isValid() || newLength < kMinimumLoopFrames ||
            loop.startPosition + newLength > trackEnd) {
        return;
    }
    loop.endPosition = loop.startPosition + newLength;
    releaseActiveBeatLoop();
    // A shrinking active loop carries the play position along; anything
    // else only catches a position already beyond it.
    loop.seekRule = m_bLoopActive.load() && scaleFactor < 1.0 ? LoopSeekRule::FollowLoop
                                                              : LoopSeekRule::CatchIfOutside;
    publishLoop(loop);
    emit loopUpdated(loop.startPosition, loop.endPosition);
    showLoopEnd(loop.endPosition);
    updateLoopCue(loop);
}

void LoopingControl::slotLoopDouble(double value) {
    if (value <= 0) {
        return;
    }
    if (m_bLoopActive.load() && !currentLoopMatchesBeatloopSize(m_loop.read())) {
        slotLoopScale(2.0);
        return;
    }
    m_pCOBeatLoopSize->set(m_pCOBeatLoopSize->get() * 2.0);
}

void LoopingControl::slotLoopHalve(double value) {
    if (value <= 0) {
        return;
    }
    if (m_bLoopActive.load() && !currentLoopMatchesBeatloopSize(m_loop.read())) {
        slotLoopScale(0.5);
        return;
    }
    m_pCOBeatLoopSize->set(m_pCOBeatLoopSize->get() / 2.0);
}

void LoopingControl::slotBeatLoopSizeChangeRequest(double beats) {
    // The size changes only through slotBeatLoop, which also resizes a
    // current beat loop of the old size.
    if (beats >= s_dBeatSizes.front() && beats <= s_dBeatSizes.back()) {
        slotBeatLoop(beats, true, false, LoopAnchorPoint::FromControl);
    }
}

void LoopingControl::repeatToggled(double value) {
    if (m_bLoopActive.load()) {
        return;
    }
    m_bLoopEnabledBeforeSlip.store(
            value > 0 && m_pSlipEnabled.get() <= 0 && !m_bRollActive.load());
}

void LoopingControl::slotLoopRemove() {
    setLoopingEnabled(false);
    clearLoopInfoAndControls();
}

// --- loop record ---

void LoopingControl::publishLoop(const LoopInfo& loopInfo) {
    m_loop.publish(loopInfo);
}

void LoopingControl::invalidateLastSeenLoopEnd() {
    LoopInfo lastSeen = m_lastSeenLoop.read();
    lastSeen.endPosition = kwelo::audio::kInvalidFramePos;
    m_lastSeenLoop.publish(lastSeen);
}

void LoopingControl::showLoopStart(FramePos position) {
    m_pCOLoopStartPosition->set(position.toEngineSamplePosMaybeInvalid());
}

void LoopingControl::showLoopEnd(FramePos position) {
    m_pCOLoopEndPosition->set(position.toEngineSamplePosMaybeInvalid());
}

void LoopingControl::releaseActiveBeatLoop() {
    // Of two concurrent releases only one gets the member to darken.
    BeatLoopingControl* pPrevious = m_activeBeatLoop.exchange(nullptr);
    if (pPrevious && pPrevious->isActive()) {
        pPrevious->deactivate();
    }
}

void LoopingControl::updateBeatLoopingControls() {
    const double size = m_pCOBeatLoopSize->get();
    for (const auto& pMember : m_beatLoops) {
        if (pMember->getSize() != size) {
            continue;
        }
        if (m_bLoopActive.load() && !pMember->isActive()) {
            pMember->activate();
        }
        BeatLoopingControl* pPrevious = m_activeBeatLoop.exchange(pMember.get());
        if (pPrevious && pPrevious != pMember.get() && pPrevious->isActive()) {
            pPrevious->deactivate();
        }
        return;
    }
    releaseActiveBeatLoop();
}

void LoopingControl::clearLoopInfoAndControls() {
    const LoopInfo noLoop;
    m_loop.publish(noLoop);
    m_lastSeenLoop.publish(noLoop);
    showLoopStart(kwelo::audio::kInvalidFramePos);
    showLoopEnd(kwelo::audio::kInvalidFramePos);
    updateLoopCue(noLoop);
}

void LoopingControl::setLoop(FramePos startPosition, FramePos endPosition, bool enabled) {
    VERIFY_OR_DEBUG_ASSERT(startPosition.isValid() && endPosition.isValid() &&
            startPosition < endPosition) {
        return;
    }
    const LoopInfo current = m_loop.read();
    if (differs(current.startPosition, startPosition) ||
            differs(current.endPosition, endPosition)) {
        const LoopInfo loop{startPosition, endPosition, LoopSeekRule::NoSeek};
        releaseActiveBeatLoop();
        publishLoop(loop);
        showLoopStart(startPosition);
        showLoopEnd(endPosition);
        updateLoopCue(loop);
    }
    setLoopingEnabled(enabled);
    if (enabled && isBefore(endPosition, m_playPosition.load())) {
        seekAbs(startPosition);
    }
    const double beatLoopSize = findBeatloopSizeForLoop(startPosition, endPosition);
    if (beatLoopSize > 0) {
        const QSignalBlocker blocker(m_pCOBeatLoopSize.get());
        m_pCOBeatLoopSize->setAndConfirm(beatLoopSize);
    }
}

void LoopingControl::setBeatLoop(FramePos startPosition, bool enabled) {
    VERIFY_OR_DEBUG_ASSERT(startPosition.isValid()) {
        return;
    }
    const BeatsPointer pBeats = m_beats.read().beats;
    if (!pBeats) {
        return;
    }
    const FramePos endPosition =
            pBeats->findNBeatsFromPosition(startPosition, m_pCOBeatLoopSize->get());
    if (endPosition.isValid()) {
        setLoop(startPosition, endPosition, enabled);
    }
}

bool LoopingControl::isRollRunningLocked() const {
    return m_bRollActive.load() || !m_rollSizes.empty();
}

void LoopingControl::storeLoopInfoLocked() {
    if (isRollRunningLocked()) {
        return;
    }
    const LoopInfo loop = m_loop.read();
    if (loop.isComplete()) {
        m_savedRollLoop.publish(loop);
        return;
    }
    m_savedRollLoop.publish(LoopInfo());
    m_savedBeatLoopSize.store(m_pCOBeatLoopSize->get());
}

void LoopingControl::restoreLoopInfoLocked() {
    if (isRollRunningLocked()) {
        return;
    }
    const LoopInfo saved = m_savedRollLoop.read();
    if (saved.isComplete()) {
        setLoop(saved.startPosition, saved.endPosition, false);
        m_savedRollLoop.publish(LoopInfo());
        return;
    }
    clearLoopInfoAndControls();
    const double savedBeatLoopSize = m_savedBeatLoopSize.load();
    if (savedBeatLoopSize > 0) {
        m_pCOBeatLoopSize->setAndConfirm(savedBeatLoopSize);
    }
}

// --- track, beats and the loop cue ---

void LoopingControl::updateLoopCueOffEngineThread(const LoopInfo& loopInfo) {
    // The cue takes the track's lock. While a loop button is held the
    // engine thread moves the point; the button's release sets it once more
    // from the handler's thread, which brings the cue up to date.
    if (kwelo::realtime::isEngineThread()) {
        return;
    }
    updateLoopCue(loopInfo);
}

void LoopingControl::updateLoopCue(const LoopInfo& loopInfo) {
    DEBUG_ASSERT_NOT_ON_ENGINE_THREAD();
    const TrackPointer pTrack = m_track.read();
    if (!pTrack || pTrack->getLocation().isEmpty()) {
        return;
    }
    if (!loopInfo.isComplete() || !(loopInfo.startPosition < loopInfo.endPosition)) {
        pTrack->removeTempLoopCue();
        return;
    }
    const QList<CuePointer> cues = pTrack->getCuePoints();
    for (const CuePointer& pCue : cues) {
        if (pCue->getType() == kwelo::CueType::Loop && pCue->getHotCue() == Cue::kNoHotCue) {
            pCue->setStartAndEndPosition(loopInfo.startPosition, loopInfo.endPosition);
            return;
        }
    }
    pTrack->createAndAddCue(kwelo::CueType::Loop,
            Cue::kNoHotCue,
            loopInfo.startPosition,
            loopInfo.endPosition,
            kwelo::RgbColor(kLoopCueColor));
}

void LoopingControl::trackLoaded(TrackPointer pNewTrack) {
    m_track.publish(pNewTrack);
    m_bTrackLoaded.store(static_cast<bool>(pNewTrack));
    BeatsPointer pBeats;
    if (pNewTrack) {
        pBeats = pNewTrack->getBeats();
        // The temporary loop cue (no hotcue index) wins over saved loops;
        // among those the lowest index, the first of equals.
        CuePointer pLoopCue;
        const QList<CuePointer> cues = pNewTrack->getCuePoints();
        for (const CuePointer& pCue : cues) {
            if (pCue->getType() != kwelo::CueType::Loop) {
                continue;
            }
            if (!pLoopCue || pCue->getHotCue() < pLoopCue->getHotCue()) {
                pLoopCue = pCue;
            }
        }
        const FramePos start = pLoopCue ? pLoopCue->getPosition() : FramePos();
        const FramePos end = pLoopCue ? pLoopCue->getEndPosition() : FramePos();
        if (isAtOrBefore(start, end)) {
            slotLoopStartPos(start.toEngineSamplePos());
            slotLoopEndPos(end.toEngineSamplePos());
        } else {
            slotLoopEndPos(kNoPositionSamples);
            slotLoopStartPos(kNoPositionSamples);
        }
    }
    trackBeatsUpdated(pBeats);
}

void LoopingControl::trackBeatsUpdated(BeatsPointer pBeats) {
    releaseActiveBeatLoop();
    BeatsState beatsState;
    if (pBeats) {
        beatsState = BeatsState{pBeats, true};
    } else if (hasTrack()) {
        beatsState = BeatsState{getFake60BpmBeats(), false};
    }
    m_bHasTrackBeats.store(beatsState.hasTrackBeats);
    m_beats.publish(beatsState);

    const LoopInfo loop = m_loop.read();
    if (loop.isComplete()) {
        const double beatLoopSize = findBeatloopSizeForLoop(loop.startPosition, loop.endPosition);
        if (beatLoopSize > 0) {
            m_pCOBeatLoopSize->setAndConfirm(beatLoopSize);
        }
    }
}

BeatsPointer LoopingControl::getFake60BpmBeats() const {
    const kwelo::audio::SampleRate sampleRate = playheadInfo().sampleRate;
    if (sampleRate.value() < kMinFallbackGridSampleRate ||
            sampleRate.value() > kMaxFallbackGridSampleRate) {
        return BeatsPointer();
    }
    return kwelo::Beats::fromConstTempo(sampleRate,
            kwelo::audio::kStartFramePos,
            kwelo::Bpm(kFallbackGridBpm),
            QString());
}

bool LoopingControl::currentLoopMatchesBeatloopSize(const LoopInfo& loopInfo) const {
    const BeatsPointer pBeats = m_beats.read().beats;
    if (!pBeats || !loopInfo.startPosition.isValid()) {
        return false;
    }
    const FramePos beatLoopEnd = pBeats->findNBeatsFromPosition(
            loopInfo.startPosition, m_pCOBeatLoopSize->get());
    return positionNear(loopInfo.endPosition, beatLoopEnd);
}

double LoopingControl::findBeatloopSizeForLoop(FramePos startPosition, FramePos endPosition) const {
    const BeatsPointer pBeats = m_beats.read().beats;
    if (!pBeats || !startPosition.isValid()) {
        return -1.0;
    }
    for (const double beatSize : s_dBeatSizes) {
        const FramePos beatLoopEnd = pBeats->findNBeatsFromPosition(startPosition, beatSize);
        if (positionNear(beatLoopEnd, endPosition)) {
            return beatSize;
        }
    }
    return -1.0;
}

// --- beat loops ---

// static
FramePos LoopingControl::findQuantizedBeatloopStart(
        const BeatsPointer& pBeats, FramePos position, double beatsCount) {
    FramePos prevBeat;
    FramePos nextBeat;
    if (!pBeats || !pBeats->findPrevNextBeats(position, &prevBeat, &nextBeat, false) ||
            !prevBeat.isValid() || !nextBeat.isValid()) {
        return position;
    }
    if (beatsCount >= 1.0) {
        // A tie goes to the later beat.
        return (nextBeat - position) > (position - prevBeat) ? prevBeat : nextBeat;
    }
    // The loop boundaries counted from the beat before, one loop length
    // apart; a position exactly halfway stays on the earlier one.
    const double loopLength = (nextBeat - prevBeat) * beatsCount;
    const FramePos earlier =
            prevBeat + std::floor((position - prevBeat) / loopLength) * loopLength;
    return position - earlier > loopLength / 2 ? earlier + loopLength : earlier;
}

LoopingControl::LoopAnchorPoint LoopingControl::resolveAnchor(LoopAnchorPoint forcedAnchor) const {
    if (forcedAnchor != LoopAnchorPoint::FromControl) {
        return forcedAnchor;
    }
    // Truncated; a value the enumeration does not know makes no loop points.
    const double value = std::trunc(m_pLoopAnchor->get());
    if (!(std::fabs(value) <= kMaxAnchorValue)) {
        return kInvalidAnchor;
    }
    return static_cast<LoopAnchorPoint>(static_cast<std::int32_t>(value));
}

LoopingControl::FramePosPair LoopingControl::beatLoopPoints(const BeatsState& beatsState,
        const LoopInfo& currentLoop,
        FramePos position,
        FramePos trackEnd,
        double beats,
        bool keepSetPoint,
        LoopAnchorPoint anchor) const {
    FramePosPair points{kwelo::audio::kInvalidFramePos, kwelo::audio::kInvalidFramePos};
    const bool anchorAtEnd = anchor == LoopAnchorPoint::End;
    if (!anchorAtEnd && anchor != LoopAnchorPoint::Start &&
            anchor != LoopAnchorPoint::FromControl) {
        return points;
    }
    const kwelo::Beats& grid = *beatsState.beats;
    FramePos setPoint;
    if (keepSetPoint) {
        const FramePos kept = anchorAtEnd ? currentLoop.endPosition : currentLoop.startPosition;
        setPoint = kept.isValid() ? kept : (isBefore(trackEnd, position) ? trackEnd : position);
    } else {
        if (m_pRateControl->isReverseButtonPressed()) {
            // One loop length back: anchored at the start and unquantized,
            // the loop ends at the play position.
            position = grid.findNBeatsFromPosition(position, -beats);
        }
        setPoint = isQuantizing(beatsState)
                ? findQuantizedBeatloopStart(beatsState.beats, position, beats)
                : position;
    }
    if (anchorAtEnd) {
        points.end = setPoint;
        points.start = grid.findNBeatsFromPosition(setPoint, -beats);
    } else {
        points.start = setPoint;
        points.end = grid.findNBeatsFromPosition(setPoint, beats);
    }
    return points;
}

void LoopingControl::refuseBeatLoop(
        const BeatsState& beatsState, FramePos startPosition, double beats) {
    // The size still changes when the current one makes no loop from this
    // start and the request is smaller.
    const double size = m_pCOBeatLoopSize->get();
    const FramePos sizeEnd = startPosition.isValid()
            ? beatsState.beats->findNBeatsFromPosition(startPosition, size)
            : kwelo::audio::kInvalidFramePos;
    if (!isAtOrBefore(startPosition, sizeEnd) && beats < size) {
        m_pCOBeatLoopSize->setAndConfirm(beats);
    }
}

LoopSeekRule LoopingControl::beatLoopSeekRule(const LoopInfo& currentLoop,
        const LoopInfo& newLoop,
        FramePos position,
        bool keepSetPoint,
        bool enable,
        LoopAnchorPoint anchor) {
    const bool looping = m_bLoopActive.load();
    if (anchor == LoopAnchorPoint::End) {
        if ((!enable && !looping) || isBefore(position, newLoop.endPosition)) {
            return LoopSeekRule::CatchIfOutside;
        }
        if (!looping) {
            // A loop ending at or behind the play position is new to the
            // engine: it jumps into it at once.
            m_lastSeenLoop.publish(LoopInfo());
        }
        return LoopSeekRule::FollowLoop;
    }
    const bool unchanged = positionNear(newLoop.startPosition, currentLoop.startPosition) &&
            positionNear(newLoop.endPosition, currentLoop.endPosition);
    if (!keepSetPoint || (!enable && !looping) || unchanged) {
        return LoopSeekRule::CatchIfOutside;
    }
    return LoopSeekRule::FollowLoop;
}

void LoopingControl::slotBeatLoop(
        double beats, bool keepSetPoint, bool enable, LoopAnchorPoint forcedAnchor) {
    if (!keepSetPoint) {
        emit loopReset();
    }
    PlayheadInfo playhead = playheadInfo();
    if (EngineBuffer* pBuffer = getEngineBuffer()) {
        // A jump asked for but not yet made: the loop belongs where it lands.
        const FramePos queued = pBuffer->queuedSeekPosition();
        if (queued.isValid()) {
            m_playPosition.store(queued);
            playhead.playPosition = queued;
        }
    }
    if (!(beats >= 0)) {
        releaseActiveBeatLoop();
        return;
    }
    beats = std::clamp(beats, s_dBeatSizes.front(), s_dBeatSizes.back());

    const BeatsState beatsState = m_beats.read();
    const FramePos trackEnd = playhead.trackEndPosition;
    if (!trackEnd.isValid() || !beatsState.beats) {
        releaseActiveBeatLoop();
        m_pCOBeatLoopSize->setAndConfirm(beats);
        return;
    }
    if (!keepSetPoint && !m_pRateControl) {
        kwelo::reportFailedDebugAssert("m_pRateControl", Q_FUNC_INFO, __FILE__, __LINE__);
        qWarning() << "LoopingControl: RateControl not set!";
        return;
    }
    const LoopAnchorPoint anchor = resolveAnchor(forcedAnchor);
    const LoopInfo currentLoop = m_loop.read();
    const FramePosPair points = beatLoopPoints(beatsState,
            currentLoop,
            playhead.playPosition,
            trackEnd,
            beats,
            keepSetPoint,
            anchor);
    const bool looping = m_bLoopActive.load();
    if (!isBefore(points.start, points.end) ||
            ((enable || looping) && isBefore(trackEnd, points.end))) {
        refuseBeatLoop(beatsState, points.start, beats);
        return;
    }

    const bool matches = currentLoopMatchesBeatloopSize(currentLoop);
    if (m_pCOBeatLoopSize->get() != beats) {
        m_pCOBeatLoopSize->setAndConfirm(beats);
    }
    if (!enable && !matches) {
        // Only the size of the next beat loop changed.
        return;
    }

    LoopInfo newLoop{points.start, points.end, LoopSeekRule::CatchIfOutside};
    newLoop.seekRule = beatLoopSeekRule(
            currentLoop, newLoop, playhead.playPosition, keepSetPoint, enable, anchor);
    publishLoop(newLoop);
    emit loopUpdated(newLoop.startPosition, newLoop.endPosition);
    showLoopStart(newLoop.startPosition);
    showLoopEnd(newLoop.endPosition);
    updateLoopCue(newLoop);
    if (enable) {
        setLoopingEnabled(true);
    }
    updateBeatLoopingControls();
}

void LoopingControl::slotBeatLoopActivate(
        BeatLoopingControl* pBeatLoopControl, LoopAnchorPoint forcedAnchor) {
    if (!hasTrack()) {
        return;
    }
    // While looping a size button resizes the loop around its kept point.
    slotBeatLoop(pBeatLoopControl->getSize(), m_bLoopActive.load(), true, forcedAnchor);
}

void LoopingControl::slotBeatLoopDeactivate(BeatLoopingControl*) {
    setLoopingEnabled(false);
}

void LoopingControl::slotBeatLoopToggle(double value) {
    if (!(value > 0)) {
        return;
    }
    if (!m_bLoopActive.load()) {
        slotBeatLoop(m_pCOBeatLoopSize->get(), false, true, LoopAnchorPoint::FromControl);
        return;
    }
    const std::lock_guard lock(m_rollMutex);
    if (!m_bRollActive.load()) {
        setLoopingEnabled(false);
        return;
    }
    // The roll is adopted: the deck stays where it is, the loop plays on as
    // an ordinary loop and the saved one is forgotten.
    m_bRollActive.store(false);
    m_rollSizes.clear();
    if (EngineBuffer* pBuffer = getEngineBuffer()) {
        pBuffer->slipQuitAndAdopt();
    } else {
        m_pSlipEnabled.set(0.0);
    }
}

// --- loop rolls ---

void LoopingControl::slotBeatLoopActivateRoll(
        BeatLoopingControl* pBeatLoopControl, LoopAnchorPoint forcedAnchor) {
    if (!hasTrack()) {
        return;
    }
    const std::lock_guard lock(m_rollMutex);
    storeLoopInfoLocked();
    m_pSlipEnabled.set(1.0);
    // A roll pressed while another is held resizes the running one.
    slotBeatLoop(pBeatLoopControl->getSize(), m_bRollActive.load(), true, forcedAnchor);
    m_bRollActive.store(true);
    m_rollSizes.push_back(pBeatLoopControl->getSize());
}

void LoopingControl::slotBeatLoopDeactivateRoll(BeatLoopingControl* pBeatLoopControl) {
    if (pBeatLoopControl->isActive()) {
        pBeatLoopControl->deactivate();
    }
    const std::lock_guard lock(m_rollMutex);
    if (!m_bRollActive.load()) {
        return;
    }
    const double size = pBeatLoopControl->getSize();
    std::erase(m_rollSizes, size);
    if (!m_rollSizes.empty()) {
        // Back to the roll held before this one.
        slotBeatLoop(m_rollSizes.back(), true, true, LoopAnchorPoint::FromControl);
        return;
    }
    setLoopingEnabled(false);
    // The deck continues where it would have been without the roll.
    m_pSlipEnabled.set(0.0);
    m_bRollActive.store(false);
    restoreLoopInfoLocked();
}

void LoopingControl::slotBeatLoopRollActivate(double value) {
    const std::lock_guard lock(m_rollMutex);
    if (value > 0) {
        if (m_bLoopActive.load()) {
            setLoopingEnabled(false);
            endRoll();
            return;
        }
        storeLoopInfoLocked();
        m_pSlipEnabled.set(1.0);
        slotBeatLoop(m_pCOBeatLoopSize->get(), false, true, LoopAnchorPoint::FromControl);
        m_bRollActive.store(true);
        return;
    }
    if (!m_bRollActive.load()) {
        return;
    }
    setLoopingEnabled(false);
    endRoll();
    restoreLoopInfoLocked();
}

// --- beat jumps and loop moves ---

void LoopingControl::slotBeatJump(double beats) {
    const BeatsPointer pBeats = m_beats.read().beats;
    if (!pBeats) {
        return;
    }
    const LoopInfo loop = m_loop.read();
    const FramePos position = m_playPosition.load();
    if (m_bLoopActive.load() && !m_bMovingLoopIn.load() && !m_bMovingLoopOut.load() &&
            isAtOrBefore(loop.startPosition, position) &&
            isAtOrBefore(position, loop.endPosition)) {
        // Inside the active loop the loop moves, the position with it.
        slotLoopMove(beats);
        return;
    }
    const FramePos target = pBeats->findNBeatsFromPosition(position, beats);
    if (target.isValid()) {
        seekExact(target);
    }
}

void LoopingControl::slotLoopMove(double beats) {
    const BeatsPointer pBeats = m_beats.read().beats;
    if (!pBeats || beats == 0 || std::isnan(beats)) {
        return;
    }
    const LoopInfo loop = m_loop.read();
    if (!loop.isComplete()) {
        return;
    }
    const PlayheadInfo playhead = playheadInfo();
    if (!BpmControl::getBeatContext(
                pBeats, playhead.playPosition, nullptr, nullptr, nullptr, nullptr)) {
        return;
    }
    const FramePos newStart = pBeats->findNBeatsFromPosition(loop.startPosition, beats);
    // A beat loop stays exactly its size on the grid.
    const FramePos newEnd = currentLoopMatchesBeatloopSize(loop)
            ? pBeats->findNBeatsFromPosition(newStart, m_pCOBeatLoopSize->get())
            : pBeats->findNBeatsFromPosition(loop.endPosition, beats);
    const FramePos trackEnd = playhead.trackEndPosition;
    if (!trackEnd.isValid() || isBefore(trackEnd, newEnd)) {
        return;
    }
    const LoopInfo moved{newStart,
            newEnd,
            m_bLoopActive.load() ? LoopSeekRule::FollowLoop : LoopSeekRule::CatchIfOutside};
    publishLoop(moved);
    emit loopUpdated(newStart, newEnd);
    showLoopStart(newStart);
    showLoopEnd(newEnd);
    updateLoopCue(moved);
}

void LoopingControl::slotBeatJumpSizeChangeRequest(double beats) {
    if (beats >= s_dBeatSizes.front() && beats <= s_dBeatSizes.back()) {
        m_pCOBeatJumpSize->setAndConfirm(beats);
    }
}

void LoopingControl::slotBeatJumpSizeHalve(double pressed) {
    if (pressed > 0) {
        m_pCOBeatJumpSize->set(m_pCOBeatJumpSize->get() * 0.5);
    }
}

void LoopingControl::slotBeatJumpSizeDouble(double pressed) {
    if (pressed > 0) {
        m_pCOBeatJumpSize->set(m_pCOBeatJumpSize->get() * 2.0);
    }
}

void LoopingControl::slotBeatJumpForward(double pressed) {
    if (pressed > 0) {
        slotBeatJump(m_pCOBeatJumpSize->get());
    }
}

void LoopingControl::slotBeatJumpBackward(double pressed) {
    if (pressed > 0) {
        slotBeatJump(-m_pCOBeatJumpSize->get());
    }
}

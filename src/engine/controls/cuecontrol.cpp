#include "engine/controls/cuecontrol.h"

#include <QMutexLocker>
#include <bitset>
#include <cmath>
#include <limits>

#include "control/controlindicator.h"
#include "control/controlobject.h"
#include "control/controlproxy.h"
#include "control/controlpushbutton.h"
#include "engine/deckgroups.h"
#include "engine/enginebuffer.h"
#include "track/cue.h"
#include "track/track.h"
#include "util/assert.h"
#include "util/color/colorpalette.h"
#include "util/color/predefinedcolorpalettes.h"
#include "util/logger.h"
#include "util/realtime.h"

using kwelo::audio::FramePos;
using BlinkValue = ControlIndicator::BlinkValue;

namespace {

const kwelo::Logger kLogger("CueControl");

const QString kControlsGroup = QStringLiteral("[Controls]");
const QString kCueRecallItem = QStringLiteral("CueRecall");
constexpr int kDefaultSeekOnLoadMode = static_cast<int>(SeekOnLoadMode::IntroStart);

// The engine controls' marker for "no position".
constexpr double kNoPosition = FramePos::kLegacyInvalidEnginePosition;
// A position within half a frame of a cue is at that cue.
constexpr double kAtCueTolerance = 0.5;
// "vinylcontrol_mode" of absolute vinyl control.
constexpr double kVinylModeAbsolute = 0;

constexpr const char* kMarkerPrefixes[] = {"intro_start", "intro_end", "outro_start", "outro_end"};
// The markers as the order warnings name them.
constexpr const char* kMarkerNames[] = {"intro start", "intro end", "outro start", "outro end"};

const QString kAutoHotcueColorsItem = QStringLiteral("auto_hotcue_colors");
const QString kHotcueDefaultColorIndexItem = QStringLiteral("HotcueDefaultColorIndex");
const QString kAutoLoopColorsItem = QStringLiteral("auto_loop_colors");
const QString kLoopDefaultColorIndexItem = QStringLiteral("LoopDefaultColorIndex");

FramePos positionFrom(double engineSamplePosition) {
    return FramePos::fromEngineSamplePosMaybeInvalid(engineSamplePosition);
}

double positionTo(FramePos position) {
    return position.toEngineSamplePosMaybeInvalid();
}

bool isAt(FramePos position, FramePos cue) {
    return position.isValid() && cue.isValid() &&
            std::fabs(position.value() - cue.value()) < kAtCueTolerance;
}

bool isDenonLike(int mode) {
    return mode == static_cast<int>(CueMode::Denon) || mode == static_cast<int>(CueMode::Numark);
}

void appendCueHint(HintVector* pHintList, FramePos position, Hint::Type type) {
    if (!position.isValid()) {
        return;
    }
    Hint hint;
    hint.frame = static_cast<SINT>(std::floor(position.value()));
    hint.frameCount = Hint::kFrameCountForward;
    hint.type = type;
    pHintList->append(hint);
}

} // namespace

// Counts itself as a reader while it lives: the binding it loaded is not
// freed before it goes.
class CueControl::LoadedTrackReader {
  public:
    explicit LoadedTrackReader(const CueControl& cueControl) :
            m_readers(cueControl.m_loadedTrackReaders) {
        m_readers.fetch_add(1, std::memory_order_seq_cst);
        m_pLoadedTrack = cueControl.m_pLoadedTrack.load(std::memory_order_seq_cst);
    }
    ~LoadedTrackReader() {
        m_readers.fetch_sub(1, std::memory_order_release);
    }
    LoadedTrackReader(const LoadedTrackReader&) = delete;
    LoadedTrackReader& operator=(const LoadedTrackReader&) = delete;

    const LoadedTrack* get() const {
        return m_pLoadedTrack;
    }

  private:
    std::atomic<int>& m_readers;
    const LoadedTrack* m_pLoadedTrack;
};

CueControl::CueControl(const QString& group, UserSettingsPointer pConfig) :
        EngineControl(group, pConfig),
        m_pConfig(pConfig),
        m_colorPaletteSettings(pConfig),
        m_currentlyPreviewingIndex(Cue::kNoHotCue),
        m_pPlay(ControlObject::getControl(
                ConfigKey(group, QStringLiteral("play")), ControlFlag::NoAssertIfMissing)),
        m_pStopButton(ControlObject::getControl(
                ConfigKey(group, QStringLiteral("stop")), ControlFlag::NoAssertIfMissing)),
        m_pQuantizeEnabled(group, QStringLiteral("quantize"), ControlFlag::AllowMissingOrInvalid),
        m_pClosestBeat(group,
                QStringLiteral("beat_closest"),
                ControlFlag::AllowMissingOrInvalid),
        m_seekOnLoadPosition(kwelo::audio::kInvalidFramePos),
        m_pTrackSamples(group,
                QStringLiteral("track_samples"),
                ControlFlag::AllowMissingOrInvalid),
        m_firstSoundPosition(0),
        m_pCurrentSavedLoopControl(nullptr),
        m_pLoadedTrack(nullptr),
        m_loadedTrackReaders(0) {
    createControls();
    connectControls();

    auto* pQuantizeWatch = new ControlProxy(
            group, QStringLiteral("quantize"), this, ControlFlag::AllowMissingOrInvalid);
    pQuantizeWatch->connectValueChanged(
            this, &CueControl::quantizeChanged, Qt::DirectConnection);

    const auto proxy = [this, &group](const char* item) {
        return new ControlProxy(
                group, QString::fromLatin1(item), this, ControlFlag::AllowMissingOrInvalid);
    };
    m_pLoopStartPosition = proxy("loop_start_position");
    m_pLoopEndPosition = proxy("loop_end_position");
    m_pLoopEnabled = proxy("loop_enabled");
    m_pBeatLoopActivate = proxy("beatloop_activate");
    m_pBeatLoopSize = proxy("beatloop_size");

    m_pCuePoint = std::make_unique<ControlObject>(ConfigKey(group, QStringLiteral("cue_point")));
    m_pCuePoint->set(kNoPosition);
    m_pCueMode = std::make_unique<ControlObject>(ConfigKey(group, QStringLiteral("cue_mode")));
    connect(m_pCueMode.get(), &ControlObject::valueChanged,
            this, &CueControl::slotCueModeChanged, Qt::AutoConnection);

    m_pPassthrough = proxy("passthrough");
    m_pPassthrough->connectValueChanged(
            this, &CueControl::passthroughChanged, Qt::DirectConnection);

    // Renumbering the hot cues joins them.
    m_pSortHotcues = std::make_unique<ControlPushButton>(
            ConfigKey(group, QStringLiteral("sort_hotcues")));
    m_pSortHotcuesRemoveOffsets = std::make_unique<ControlPushButton>(
            ConfigKey(group, QStringLiteral("sort_hotcues_remove_offsets")));
    connect(m_pSortHotcues.get(), &ControlObject::valueChanged,
            this, &CueControl::setHotcueIndicesSortedByPosition, Qt::DirectConnection);
    connect(m_pSortHotcuesRemoveOffsets.get(), &ControlObject::valueChanged,
            this, &CueControl::setHotcueIndicesSortedByPositionCompress, Qt::DirectConnection);
}

CueControl::~CueControl() {
    qDeleteAll(m_hotcueControls);
    m_hotcueControls.clear();
}

void CueControl::createControls() {
    const QString group = getGroup();
    const auto button = [&group](const QString& item) {
        return std::make_unique<ControlPushButton>(ConfigKey(group, item));
    };
    m_pCueSet = button(QStringLiteral("cue_set"));
    m_pCueSet->setButtonMode(kwelo::control::ButtonMode::Trigger);
    m_pCueClear = button(QStringLiteral("cue_clear"));
    m_pCueClear->setButtonMode(kwelo::control::ButtonMode::Trigger);
    m_pCueGoto = button(QStringLiteral("cue_goto"));
    m_pCueGotoAndPlay = button(QStringLiteral("cue_gotoandplay"));
    m_pCuePlay = button(QStringLiteral("cue_play"));
    m_pCueGotoAndStop = button(QStringLiteral("cue_gotoandstop"));
    m_pCuePreview = button(QStringLiteral("cue_preview"));
    m_pCueCDJ = button(QStringLiteral("cue_cdj"));
    m_pCueDefault = button(QStringLiteral("cue_default"));
    m_pPlayStutter = button(QStringLiteral("play_stutter"));
    m_pPlayLatched = std::make_unique<ControlObject>(
            ConfigKey(group, QStringLiteral("play_latched")));
    m_pPlayLatched->setReadOnly();
    m_pCueIndicator = std::make_unique<ControlIndicator>(
            ConfigKey(group, QStringLiteral("cue_indicator")));
    m_pPlayIndicator = std::make_unique<ControlIndicator>(
            ConfigKey(group, QStringLiteral("play_indicator")));

    for (int marker = 0; marker < kMarkerCount; ++marker) {
        const QString prefix = QString::fromLatin1(kMarkerPrefixes[marker]);
        MarkerControls& controls = m_markers[marker];
        controls.pPosition = std::make_unique<ControlObject>(
                ConfigKey(group, prefix + QStringLiteral("_position")));
        controls.pPosition->set(kNoPosition);
        controls.pEnabled = std::make_unique<ControlObject>(
                ConfigKey(group, prefix + QStringLiteral("_enabled")));
        controls.pEnabled->setReadOnly();
        controls.pSet = button(prefix + QStringLiteral("_set"));
        controls.pClear = button(prefix + QStringLiteral("_clear"));
        controls.pActivate = button(prefix + QStringLiteral("_activate"));
    }

    if (kwelo::deckgroups::isDeckGroup(group)) {
        m_pVinylControlEnabled = std::make_unique<ControlProxy>(group,
                QStringLiteral("vinylcontrol_enabled"),
                nullptr,
                ControlFlag::AllowMissingOrInvalid);
        m_pVinylControlMode = std::make_unique<ControlProxy>(group,
                QStringLiteral("vinylcontrol_mode"),
                nullptr,
                ControlFlag::AllowMissingOrInvalid);
    }

    m_pHotcueFocus = std::make_unique<ControlObject>(
            ConfigKey(group, QStringLiteral("hotcue_focus")));
    m_pHotcueFocus->set(0);
    m_pHotcueFocusColorPrev = button(QStringLiteral("hotcue_focus_color_prev"));
    m_pHotcueFocusColorNext = button(QStringLiteral("hotcue_focus_color_next"));
    for (int index = 0; index < kNumHotCues; ++index) {
        m_hotcueControls.append(new HotcueControl(group, index));
    }
}

void CueControl::connectControls() {
    const auto connectButton = [this](const std::unique_ptr<ControlPushButton>& pButton,
                                       void (CueControl::*slot)(double)) {
        connect(pButton.get(), &ControlObject::valueChanged, this, slot,
                static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::UniqueConnection));
    };
    connectButton(m_pCueSet, &CueControl::cueSet);
    connectButton(m_pCueClear, &CueControl::cueClear);
    connectButton(m_pCueGoto, &CueControl::cueGoto);
    connectButton(m_pCueGotoAndPlay, &CueControl::cueGotoAndPlay);
    connectButton(m_pCuePlay, &CueControl::cuePlay);
    connectButton(m_pCueGotoAndStop, &CueControl::cueGotoAndStop);
    connectButton(m_pCuePreview, &CueControl::cuePreview);
    connectButton(m_pCueCDJ, &CueControl::cueCDJ);
    connectButton(m_pCueDefault, &CueControl::cueDefault);
    connectButton(m_pPlayStutter, &CueControl::playStutter);
    using MarkerSlot = void (CueControl::*)(double);
    const MarkerSlot markerSlots[kMarkerCount][3] = {
            {&CueControl::introStartSet,
                    &CueControl::introStartClear,
                    &CueControl::introStartActivate},
            {&CueControl::introEndSet, &CueControl::introEndClear, &CueControl::introEndActivate},
            {&CueControl::outroStartSet,
                    &CueControl::outroStartClear,
                    &CueControl::outroStartActivate},
            {&CueControl::outroEndSet, &CueControl::outroEndClear, &CueControl::outroEndActivate},
    };
    for (int marker = 0; marker < kMarkerCount; ++marker) {
        connectButton(m_markers[marker].pSet, markerSlots[marker][0]);
        connectButton(m_markers[marker].pClear, markerSlots[marker][1]);
        connectButton(m_markers[marker].pActivate, markerSlots[marker][2]);
    }
    connectButton(m_pHotcueFocusColorPrev, &CueControl::hotcueFocusColorPrev);
    connectButton(m_pHotcueFocusColorNext, &CueControl::hotcueFocusColorNext);
    const auto unique = static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::UniqueConnection);
    for (HotcueControl* pControl : std::as_const(m_hotcueControls)) {
        connect(pControl, &HotcueControl::hotcuePositionChanged,
                this, &CueControl::hotcuePositionChanged, unique);
        connect(pControl, &HotcueControl::hotcueEndPositionChanged,
                this, &CueControl::hotcueEndPositionChanged, unique);
        connect(pControl, &HotcueControl::hotcueSet, this, &CueControl::hotcueSet, unique);
        connect(pControl, &HotcueControl::hotcueGoto, this, &CueControl::hotcueGoto, unique);
        connect(pControl, &HotcueControl::hotcueGotoAndPlay,
                this, &CueControl::hotcueGotoAndPlay, unique);
        connect(pControl, &HotcueControl::hotcueGotoAndStop,
                this, &CueControl::hotcueGotoAndStop, unique);
        connect(pControl, &HotcueControl::hotcueGotoAndLoop,
                this, &CueControl::hotcueGotoAndLoop, unique);
        connect(pControl, &HotcueControl::hotcueCueLoop, this, &CueControl::hotcueCueLoop, unique);
        connect(pControl, &HotcueControl::hotcueActivate,
                this, &CueControl::hotcueActivate, unique);
        connect(pControl, &HotcueControl::hotcueActivatePreview,
                this, &CueControl::hotcueActivatePreview, unique);
        connect(pControl, &HotcueControl::hotcueClear, this, &CueControl::hotcueClear, unique);
        connect(pControl, &HotcueControl::hotcueSwap, this, &CueControl::hotcueSwap, unique);
    }
}

void CueControl::disconnectControls() {
    for (const auto* pButton : {m_pCueSet.get(), m_pCueClear.get(), m_pCueGoto.get(),
                 m_pCueGotoAndPlay.get(), m_pCuePlay.get(), m_pCueGotoAndStop.get(),
                 m_pCuePreview.get(), m_pCueCDJ.get(), m_pCueDefault.get(),
                 m_pPlayStutter.get(), m_pHotcueFocusColorPrev.get(),
                 m_pHotcueFocusColorNext.get()}) {
        disconnect(pButton, &ControlObject::valueChanged, this, nullptr);
    }
    for (const MarkerControls& marker : m_markers) {
        for (const auto* pButton : {marker.pSet.get(), marker.pClear.get(), marker.pActivate.get()}) {
            disconnect(pButton, &ControlObject::valueChanged, this, nullptr);
        }
    }
    for (const HotcueControl* pControl : std::as_const(m_hotcueControls)) {
        disconnect(pControl, nullptr, this, nullptr);
    }
}

// --- the bound track ---

void CueControl::publishLoadedTrack(TrackPointer pTrack, BeatsPointer pBeats) {
    DEBUG_ASSERT_NOT_ON_ENGINE_THREAD();
    std::unique_ptr<const LoadedTrack> pNew;
    if (pTrack) {
        pNew = std::make_unique<const LoadedTrack>(
                LoadedTrack{std::move(pTrack), std::move(pBeats)});
    }
    m_pLoadedTrack.store(pNew.get(), std::memory_order_seq_cst);
    if (m_pLoadedTrackOwner) {
        m_retiredLoadedTracks.push_back(std::move(m_pLoadedTrackOwner));
    }
    m_pLoadedTrackOwner = std::move(pNew);
    // A reader counted now may hold any retired binding; one that starts
    // after the store sees the new one. With none counted, the retired ones
    // are unreachable.
    if (m_loadedTrackReaders.load(std::memory_order_seq_cst) == 0) {
        m_retiredLoadedTracks.clear();
    }
}

TrackPointer CueControl::loadedTrack() const {
    const LoadedTrackReader reader(*this);
    return reader.get() ? reader.get()->pTrack : TrackPointer();
}

void CueControl::trackLoaded(TrackPointer pNewTrack) {
    QMutexLocker lock(&m_trackMutex);
    if (m_pLoadedTrackOwner) {
        unbindTrack();
    }
    if (!pNewTrack) {
        return;
    }
    bindTrack(pNewTrack);
    lock.unlock();

    loadCuesFromTrack();
    seekByPreference(pNewTrack);
}

void CueControl::unbindTrack() {
    disconnect(m_pLoadedTrackOwner->pTrack.get(), nullptr, this, nullptr);
    updateCurrentlyPreviewingIndex(Cue::kNoHotCue);
    for (HotcueControl* pControl : std::as_const(m_hotcueControls)) {
        detachCue(pControl);
    }
    m_pCueIndicator->setBlinkValue(BlinkValue::Off);
    m_pCuePoint->set(kNoPosition);
    for (MarkerControls& marker : m_markers) {
        marker.pPosition->set(kNoPosition);
        marker.pEnabled->setAndConfirm(0);
    }
    m_firstSoundPosition.store(kNoPosition);
    m_pHotcueFocus->set(0);
    publishLoadedTrack(TrackPointer(), BeatsPointer());
    m_seekOnLoadPosition.store(kwelo::audio::kStartFramePos);
}

void CueControl::bindTrack(const TrackPointer& pNewTrack) {
    publishLoadedTrack(pNewTrack, pNewTrack->getBeats());
    connect(pNewTrack.get(), &Track::analyzed,
            this, &CueControl::trackAnalyzed, Qt::DirectConnection);
    connect(pNewTrack.get(), &Track::cuesUpdated,
            this, &CueControl::trackCuesUpdated, Qt::DirectConnection);
    connect(pNewTrack.get(), &Track::loopRemove,
            this, &CueControl::loopRemove, Qt::AutoConnection);
}

void CueControl::seekByPreference(const TrackPointer& pTrack) {
    FramePos target = kwelo::audio::kInvalidFramePos;
    switch (getSeekOnLoadPreference()) {
        case SeekOnLoadMode::MainCue:
            target = cuePosition();
            break;
        case SeekOnLoadMode::Beginning:
            if (m_pVinylControlEnabled && m_pVinylControlEnabled->get() > 0 &&
                    m_pVinylControlMode->get() == kVinylModeAbsolute) {
                // The record says where the deck is.
                return;
            }
            target = kwelo::audio::kStartFramePos;
            break;
        case SeekOnLoadMode::FirstSound:
            if (const CuePointer pFirstSound = pTrack->findCueByType(kwelo::CueType::N60dBSound)) {
                target = pFirstSound->getPosition();
            }
            break;
        case SeekOnLoadMode::IntroStart:
            target = positionFrom(m_markers[kIntroStart].pPosition->get());
            break;
        case SeekOnLoadMode::FirstHotcue:
            target = m_hotcueControls.at(0)->getPosition();
            break;
        default:
            DEBUG_ASSERT(!"Unknown SeekOnLoadMode");
            break;
    }
    seekOnLoad(target.isValid() ? target : kwelo::audio::kStartFramePos);
}

void CueControl::seekOnLoad(FramePos seekOnLoadPosition) {
    DEBUG_ASSERT(seekOnLoadPosition.isValid());
    seekExact(seekOnLoadPosition);
    m_seekOnLoadPosition.store(seekOnLoadPosition);
}

void CueControl::trackAnalyzed() {
    if (!(playheadInfo().playPosition == m_seekOnLoadPosition.load())) {
        // The deck moved since the load: leave it.
        return;
    }
    FramePos target;
    switch (getSeekOnLoadPreference()) {
        case SeekOnLoadMode::IntroStart:
            target = positionFrom(m_markers[kIntroStart].pPosition->get());
            break;
        case SeekOnLoadMode::MainCue:
            target = cuePosition();
            break;
        default:
            return;
    }
    if (target.isValid()) {
        seekOnLoad(target);
    }
}

void CueControl::trackCuesUpdated() {
    loadCuesFromTrack();
}

void CueControl::trackBeatsUpdated(BeatsPointer pBeats) {
    {
        const QMutexLocker lock(&m_trackMutex);
        if (m_pLoadedTrackOwner) {
            publishLoadedTrack(m_pLoadedTrackOwner->pTrack, std::move(pBeats));
        }
    }
    loadCuesFromTrack();
}

void CueControl::loadCuesFromTrack() {
    const QMutexLocker lock(&m_trackMutex);
    if (!m_pLoadedTrackOwner) {
        return;
    }
    const TrackPointer pTrack = m_pLoadedTrackOwner->pTrack;
    if (m_loadedTrackReaders.load(std::memory_order_seq_cst) == 0) {
        m_retiredLoadedTracks.clear();
    }

    CuePointer pMainCue;
    CuePointer pIntroCue;
    CuePointer pOutroCue;
    std::bitset<kNumHotCues> attached;
    for (const CuePointer& pCue : pTrack->getCuePoints()) {
        switch (pCue->getType()) {
            case kwelo::CueType::MainCue:
                DEBUG_ASSERT(!pMainCue);
                pMainCue = pCue;
                break;
            case kwelo::CueType::Intro:
                DEBUG_ASSERT(!pIntroCue);
                pIntroCue = pCue;
                break;
            case kwelo::CueType::Outro:
                DEBUG_ASSERT(!pOutroCue);
                pOutroCue = pCue;
                break;
            case kwelo::CueType::N60dBSound: {
                const FramePos firstSound = pCue->getPosition();
                VERIFY_OR_DEBUG_ASSERT(firstSound.isValid()) {
                    m_firstSoundPosition.store(std::numeric_limits<double>::quiet_NaN());
                    break;
                }
                m_firstSoundPosition.store(positionTo(firstSound));
                break;
            }
            case kwelo::CueType::HotCue:
            case kwelo::CueType::Loop:
            case kwelo::CueType::Jump:
                if (attachHotcue(pCue)) {
                    attached.set(static_cast<std::size_t>(pCue->getHotCue()));
                }
                break;
            default:
                break;
        }
    }
    for (int index = 0; index < kNumHotCues; ++index) {
        if (!attached.test(static_cast<std::size_t>(index))) {
            // Gone from the track, or under another index now.
            detachCue(m_hotcueControls.at(index));
        }
    }
    showMarkers(kIntroStart, pIntroCue);
    showMarkers(kOutroStart, pOutroCue);

    FramePos mainCuePosition;
    if (pMainCue) {
        mainCuePosition = pMainCue->getPosition();
        pTrack->setMainCuePosition(mainCuePosition);
    } else {
        mainCuePosition = pTrack->getMainCuePosition();
        if (mainCuePosition.isValid() && !(mainCuePosition == kwelo::audio::kStartFramePos)) {
            kLogger.info() << "Adding missing main cue point at" << mainCuePosition
                           << "for track" << pTrack->getLocation();
            pTrack->createAndAddCue(kwelo::CueType::MainCue,
                    Cue::kNoHotCue,
                    mainCuePosition,
                    kwelo::audio::kInvalidFramePos,
                    kwelo::PredefinedColorPalettes::kDefaultCueColor);
        }
    }
    DEBUG_ASSERT(mainCuePosition.isValid());
    m_pCuePoint->set(positionTo(quantizeCuePoint(mainCuePosition)));
}

bool CueControl::attachHotcue(const CuePointer& pCue) {
    const int index = pCue->getHotCue();
    if (index < 0 || index >= kNumHotCues) {
        return false;
    }
    HotcueControl* pControl = m_hotcueControls.at(index);
    const CuePointer pOldCue = pControl->getCue();
    if (pOldCue == pCue) {
        // The same cue changed: its status (maybe Active) stays.
        pControl->showCue(*pCue);
        return true;
    }
    if (pOldCue) {
        HotcueControl* pExpected = pControl;
        m_pCurrentSavedLoopControl.compare_exchange_strong(pExpected, nullptr);
        pControl->resetCue();
    }
    pControl->setCue(pCue);
    return true;
}

void CueControl::showMarkers(int startMarker, const CuePointer& pCue) {
    FramePos start;
    FramePos end;
    if (pCue) {
        const Cue::StartAndEndPositions positions = pCue->getStartAndEndPosition();
        start = quantizeCuePoint(positions.startPosition);
        end = quantizeCuePoint(positions.endPosition);
    }
    MarkerControls& startControls = m_markers[startMarker];
    MarkerControls& endControls = m_markers[startMarker + 1];
    startControls.pPosition->set(positionTo(start));
    startControls.pEnabled->setAndConfirm(start.isValid() ? 1.0 : 0.0);
    endControls.pPosition->set(positionTo(end));
    endControls.pEnabled->setAndConfirm(end.isValid() ? 1.0 : 0.0);
}

void CueControl::detachCue(HotcueControl* pControl) {
    VERIFY_OR_DEBUG_ASSERT(pControl) {
        return;
    }
    if (!pControl->hasCue()) {
        return;
    }
    // Only this hot cue's own activation is undone: one made meanwhile for
    // another hot cue stays.
    HotcueControl* pExpected = pControl;
    m_pCurrentSavedLoopControl.compare_exchange_strong(pExpected, nullptr);
    pControl->resetCue();
}

// --- positions ---

FramePos CueControl::cuePosition() const {
    return positionFrom(m_pCuePoint->get());
}

CueControl::TrackAt CueControl::getTrackAt() const {
    const PlayheadInfo info = playheadInfo();
    if (info.trackEndPosition.isValid() && info.playPosition.isValid() &&
            info.playPosition >= info.trackEndPosition) {
        return TrackAt::End;
    }
    return isAt(info.playPosition, cuePosition()) ? TrackAt::Cue : TrackAt::Elsewhere;
}

bool CueControl::isTrackAtIntroCue() const {
    return isAt(playheadInfo().playPosition,
            positionFrom(m_markers[kIntroStart].pPosition->get()));
}

FramePos CueControl::getQuantizedCurrentPosition() const {
    const PlayheadInfo info = playheadInfo();
    if (!(m_pQuantizeEnabled.get() > 0)) {
        return info.playPosition;
    }
    const FramePos closestBeat = positionFrom(m_pClosestBeat.get());
    if (!closestBeat.isValid() || !info.trackEndPosition.isValid() ||
            closestBeat > info.trackEndPosition) {
        return info.playPosition;
    }
    return closestBeat;
}

FramePos CueControl::quantizeCuePoint(FramePos position) const {
    if (!position.isValid()) {
        return kwelo::audio::kInvalidFramePos;
    }
    const FramePos trackEnd = positionFrom(m_pTrackSamples.get());
    VERIFY_OR_DEBUG_ASSERT(trackEnd.isValid()) {
        return kwelo::audio::kInvalidFramePos;
    }
    if (!(m_pQuantizeEnabled.get() > 0)) {
        return position;
    }
    const FramePos clamped = position > trackEnd ? trackEnd : position;
    // Only the beats are touched here, through the published binding: the
    // track's own accessors lock.
    const LoadedTrackReader reader(*this);
    const kwelo::Beats* pBeats = reader.get() ? reader.get()->pBeats.get() : nullptr;
    if (!pBeats) {
        return clamped;
    }
    const FramePos closestBeat = pBeats->findClosestBeat(clamped);
    if (!closestBeat.isValid() || closestBeat > trackEnd) {
        return clamped;
    }
    return closestBeat;
}

kwelo::RgbColor CueControl::colorFromConfig(const ConfigKey& configKey) const {
    const ColorPalette palette = m_colorPaletteSettings.getHotcueColorPalette();
    if (palette.size() == 0) {
        return kwelo::PredefinedColorPalettes::kDefaultCueColor;
    }
    const int index = m_pConfig->getValue(configKey, -1);
    if (index >= 0 && index < palette.size()) {
        return palette.at(index);
    }
    return palette.at(palette.size() - 1);
}

SeekOnLoadMode CueControl::getSeekOnLoadPreference() const {
    return static_cast<SeekOnLoadMode>(m_pConfig->getValue(
            ConfigKey(kControlsGroup, kCueRecallItem), kDefaultSeekOnLoadMode));
}

// --- engine-thread hooks ---

void CueControl::hintReader(HintVector* pHintList) {
    appendCueHint(pHintList, cuePosition(), Hint::Type::MainCue);
    for (const HotcueControl* pControl : std::as_const(m_hotcueControls)) {
        FramePos start;
        FramePos end;
        if (jumpCueEnds(pControl, HotcueControl::Status::Set, &start, &end)) {
            appendCueHint(pHintList, start, Hint::Type::HotCue);
            appendCueHint(pHintList, end, Hint::Type::HotCue);
        } else {
            appendCueHint(pHintList, pControl->getPosition(), Hint::Type::HotCue);
        }
    }
    appendCueHint(pHintList, positionFrom(m_firstSoundPosition.load()), Hint::Type::FirstSound);
    appendCueHint(pHintList,
            positionFrom(m_markers[kIntroStart].pPosition->get()),
            Hint::Type::IntroStart);
    appendCueHint(pHintList,
            positionFrom(m_markers[kIntroEnd].pPosition->get()),
            Hint::Type::IntroEnd);
    appendCueHint(pHintList,
            positionFrom(m_markers[kOutroStart].pPosition->get()),
            Hint::Type::OutroStart);
}

bool CueControl::isValidJumpCue(
        const HotcueControl* pControl, HotcueControl::Status status) const {
    FramePos start;
    FramePos end;
    return jumpCueEnds(pControl, status, &start, &end);
}

bool CueControl::jumpCueEnds(const HotcueControl* pControl,
        HotcueControl::Status status,
        FramePos* pStart,
        FramePos* pEnd) const {
    VERIFY_OR_DEBUG_ASSERT(pControl != nullptr) {
        return false;
    }
    // The kind comes from the hot cue's "type": the cue's own accessors
    // lock, which the engine thread must not. Each control is read once:
    // another thread may detach the cue meanwhile.
    if (!pControl->hasCue() || pControl->getType() != kwelo::CueType::Jump ||
            pControl->getStatus() != status) {
        return false;
    }
    *pStart = pControl->getPosition();
    *pEnd = pControl->getEndPosition();
    return pStart->isValid() && pEnd->isValid();
}

FramePos CueControl::nextTrigger(bool reverse,
        FramePos currentPosition,
        FramePos* pTargetPosition,
        double framesToRead) {
    VERIFY_OR_DEBUG_ASSERT(pTargetPosition) {
        return kwelo::audio::kInvalidFramePos;
    }
    *pTargetPosition = kwelo::audio::kInvalidFramePos;
    if (m_hotcueControls.isEmpty()) {
        return kwelo::audio::kInvalidFramePos;
    }
    HotcueControl* pKept = nullptr;
    FramePos keptStart;
    FramePos keptEnd;
    FramePos trigger;
    for (HotcueControl* pControl : std::as_const(m_hotcueControls)) {
        FramePos start;
        FramePos end;
        if (!jumpCueEnds(pControl, HotcueControl::Status::Active, &start, &end)) {
            continue;
        }
        // Forward play jumps at the end back (or ahead) to the start;
        // reverse play the other way round.
        const FramePos from = reverse ? start : end;
        const FramePos to = reverse ? end : start;
        const bool reachable = reverse ? from <= currentPosition : from >= currentPosition;
        const bool sooner = !pKept || (reverse ? from > trigger : from < trigger);
        if (reachable && sooner) {
            pKept = pControl;
            keptStart = start;
            keptEnd = end;
            trigger = quantizeCuePoint(from);
            *pTargetPosition = quantizeCuePoint(to);
        }
    }
    if (!pKept) {
        return kwelo::audio::kInvalidFramePos;
    }
    if (keptStart < keptEnd && currentPosition + framesToRead > keptEnd) {
        // A jump back over a stretch that plays again is taken once. A
        // clear on another thread meanwhile keeps the hot cue empty.
        pKept->setStatusWhileAttached(HotcueControl::Status::Set);
    }
    return trigger;
}

void CueControl::notifySeek(FramePos position) {
    Q_UNUSED(position);
    // A seek leaves armed jump cues armed: they trigger when the read
    // reaches them, from wherever it comes.
}

// --- saved loops ---

void CueControl::setCurrentSavedLoopControlAndActivate(HotcueControl* pControl) {
    HotcueControl* pOld = m_pCurrentSavedLoopControl.exchange(nullptr);
    if (pOld && pOld != pControl) {
        // Cleared meanwhile on another thread: it stays empty.
        pOld->setStatusWhileAttached(HotcueControl::Status::Set);
    }
    if (!pControl) {
        return;
    }
    const CuePointer pCue = pControl->getCue();
    VERIFY_OR_DEBUG_ASSERT(pCue) {
        return;
    }
    const kwelo::CueType type = pCue->getType();
    const Cue::StartAndEndPositions pos = pCue->getStartAndEndPosition();
    VERIFY_OR_DEBUG_ASSERT(type == kwelo::CueType::Loop && pos.startPosition.isValid() &&
            pos.endPosition.isValid()) {
        return;
    }
    // The pointer is null meanwhile: the switch notice this causes finds no
    // saved loop.
    setLoop(pos.startPosition, pos.endPosition, true);
    pControl->setStatus(HotcueControl::Status::Active);
    m_pCurrentSavedLoopControl.store(pControl);
}

void CueControl::releaseSavedLoop() {
    setCurrentSavedLoopControlAndActivate(nullptr);
}

void CueControl::slotLoopReset() {
    releaseSavedLoop();
}

void CueControl::slotLoopEnabledChanged(bool enabled) {
    HotcueControl* pSavedLoopControl = m_pCurrentSavedLoopControl.load();
    if (!pSavedLoopControl) {
        return;
    }
    if (pSavedLoopControl->getType() != kwelo::CueType::Loop) {
        // No saved loop any more, e.g. its end was removed.
        releaseSavedLoop();
        return;
    }
    // The engine thread gets here (a loop switched off by a seek): the
    // checks read the hot cue's controls, not the cue, whose accessors lock.
    DEBUG_ASSERT(pSavedLoopControl->getStatus() != HotcueControl::Status::Empty);
    DEBUG_ASSERT(pSavedLoopControl->getPosition() == positionFrom(m_pLoopStartPosition->get()));
    DEBUG_ASSERT(
            pSavedLoopControl->getEndPosition() == positionFrom(m_pLoopEndPosition->get()));
    pSavedLoopControl->setStatusWhileAttached(
            enabled ? HotcueControl::Status::Active : HotcueControl::Status::Set);
}

void CueControl::slotLoopUpdated(FramePos startPosition, FramePos endPosition) {
    HotcueControl* pSavedLoopControl = m_pCurrentSavedLoopControl.load();
    if (!pSavedLoopControl) {
        return;
    }
    if (pSavedLoopControl->getStatus() != HotcueControl::Status::Active ||
            pSavedLoopControl->getType() != kwelo::CueType::Loop) {
        releaseSavedLoop();
        return;
    }
    const CuePointer pCue = pSavedLoopControl->getCue();
    if (!pCue) {
        return;
    }
    VERIFY_OR_DEBUG_ASSERT(pCue->getType() == kwelo::CueType::Loop) {
        releaseSavedLoop();
        return;
    }
    VERIFY_OR_DEBUG_ASSERT(startPosition.isValid() && endPosition.isValid() &&
            startPosition < endPosition) {
        return;
    }
    // The saved loop follows the deck's loop; the reload shows it.
    pCue->setStartPosition(startPosition);
    pCue->setEndPosition(endPosition);
    DEBUG_ASSERT(pSavedLoopControl->getStatus() == HotcueControl::Status::Active);
}

// --- settings and passthrough ---

void CueControl::quantizeChanged(double value) {
    Q_UNUSED(value);
    const TrackAt trackAt = getTrackAt();
    const bool atIntroCue = isTrackAtIntroCue();
    loadCuesFromTrack();
    if (m_pPlay && m_pPlay->get() > 0) {
        return;
    }
    // Stay on the cue the deck stood on, now snapped anew.
    const FramePos cue = cuePosition();
    if (trackAt == TrackAt::Cue && cue.isValid()) {
        seekExact(cue);
    }
    const FramePos introStart = positionFrom(m_markers[kIntroStart].pPosition->get());
    if (atIntroCue && introStart.isValid()) {
        seekExact(introStart);
    }
}

void CueControl::slotCueModeChanged(double value) {
    Q_UNUSED(value);
    if (m_pPlay && m_pPlay->get() > 0) {
        return;
    }
    if (EngineBuffer* pEngineBuffer = getEngineBuffer()) {
        pEngineBuffer->verifyPlay();
    }
}

void CueControl::passthroughChanged(double value) {
    if (value > 0) {
        disconnectControls();
    } else {
        connectControls();
    }
}

void CueControl::updateCurrentlyPreviewingIndex(int hotcueIndex) {
    const int oldIndex = m_currentlyPreviewingIndex.exchange(hotcueIndex);
    finishPreview(oldIndex, true);
}

void CueControl::finishPreview(int oldIndex, bool loopPreviewStops) {
    if (oldIndex < 0 || oldIndex >= kNumHotCues) {
        // None, or the main cue.
        return;
    }
    HotcueControl* pControl = m_hotcueControls.at(oldIndex);
    const bool loopPreview = pControl->getPreviewingType() == kwelo::CueType::Loop;
    if (loopPreview) {
        if (!loopPreviewStops) {
            // Latched: the saved loop plays on as the active loop.
            return;
        }
        m_pLoopEnabled->set(0);
    }
    if (pControl->hasCue() && pControl->getType() != kwelo::CueType::Invalid) {
        pControl->setStatus(HotcueControl::Status::Set);
    }
}

// --- the main cue buttons ---

bool CueControl::isPreviewing() const {
    return m_currentlyPreviewingIndex.load() != Cue::kNoHotCue;
}

bool CueControl::isPlayingByPlayButton() const {
    return m_pPlay && m_pPlay->get() > 0;
}

bool CueControl::isPlayingNotScratching() const {
    const EngineBuffer* pEngineBuffer = getEngineBuffer();
    return isPlayingByPlayButton() && !(pEngineBuffer && pEngineBuffer->getScratching());
}

int CueControl::cueModeValue() const {
    return static_cast<int>(m_pCueMode->get());
}

void CueControl::setPlay(double value) {
    if (m_pPlay) {
        m_pPlay->set(value);
    }
}

void CueControl::startMainCuePreview() {
    updateCurrentlyPreviewingIndex(kMainCueIndex);
    setPlay(1.0);
}

void CueControl::cueDefault(double value) {
    const int mode = cueModeValue();
    if (isDenonLike(mode)) {
        cueDenon(value);
    } else if (mode == static_cast<int>(CueMode::CueAndPlay)) {
        cuePlay(value);
    } else {
        cueCDJ(value);
    }
}

void CueControl::cueCDJ(double value) {
    const bool playing = isPlayingNotScratching();
    const TrackAt trackAt = getTrackAt();
    const FramePos cue = cuePosition();
    if (!cue.isValid()) {
        return;
    }
    if (value > 0) {
        const int previewIndex = m_currentlyPreviewingIndex.load();
        if (previewIndex == kMainCueIndex) {
            return;
        }
        if (previewIndex != Cue::kNoHotCue) {
            // The hot cue preview becomes a main cue preview.
            updateCurrentlyPreviewingIndex(kMainCueIndex);
            seekAbs(cue);
        } else if (playing || trackAt == TrackAt::End) {
            setPlay(0.0);
            seekAbs(cue);
        } else if (trackAt == TrackAt::Elsewhere) {
            cueSet(value);
            if (m_pQuantizeEnabled.get() > 0) {
                // Onto the beat the new cue snapped to.
                seekAbs(cuePosition());
            }
        } else {
            startMainCuePreview();
        }
    } else {
        int expected = kMainCueIndex;
        if (m_currentlyPreviewingIndex.compare_exchange_strong(expected, Cue::kNoHotCue)) {
            setPlay(0.0);
            seekExact(cue);
        }
    }
    m_pCueIndicator->setBlinkValue(
            loadedTrack() && !playing ? BlinkValue::On : BlinkValue::Off);
}

void CueControl::cueDenon(double value) {
    const bool playing = isPlayingByPlayButton();
    const TrackAt trackAt = getTrackAt();
    const FramePos cue = cuePosition();
    if (!cue.isValid()) {
        return;
    }
    if (value > 0) {
        const int previewIndex = m_currentlyPreviewingIndex.load();
        if (previewIndex == kMainCueIndex) {
            return;
        }
        if (previewIndex != Cue::kNoHotCue) {
            updateCurrentlyPreviewingIndex(kMainCueIndex);
            seekAbs(cue);
        } else if (trackAt == TrackAt::Cue && !playing) {
            startMainCuePreview();
        } else {
            setPlay(0.0);
            seekExact(cue);
        }
    } else {
        int expected = kMainCueIndex;
        if (m_currentlyPreviewingIndex.compare_exchange_strong(expected, Cue::kNoHotCue)) {
            setPlay(0.0);
            seekExact(cue);
        }
    }
}

void CueControl::cuePlay(double value) {
    const bool playing = isPlayingNotScratching();
    const TrackAt trackAt = getTrackAt();
    const FramePos cue = cuePosition();
    if (!cue.isValid()) {
        return;
    }
    if (value > 0) {
        if (playing) {
            updateCurrentlyPreviewingIndex(Cue::kNoHotCue);
            setPlay(0.0);
            seekAbs(cue);
        } else if (trackAt == TrackAt::Elsewhere) {
            cueSet(value);
            updateCurrentlyPreviewingIndex(Cue::kNoHotCue);
            setPlay(0.0);
            if (m_pQuantizeEnabled.get() > 0) {
                seekAbs(cuePosition());
            }
        }
    } else if (trackAt == TrackAt::Cue) {
        updateCurrentlyPreviewingIndex(Cue::kNoHotCue);
        setPlay(1.0);
    }
}

void CueControl::cueSet(double value) {
    if (!(value > 0)) {
        return;
    }
    FramePos position;
    TrackPointer pTrack;
    {
        const QMutexLocker lock(&m_trackMutex);
        position = getQuantizedCurrentPosition();
        pTrack = loadedTrack();
    }
    if (pTrack) {
        // The track announces the change and the reload shows it.
        pTrack->setMainCuePosition(position);
    }
}

void CueControl::cueClear(double value) {
    if (!(value > 0)) {
        return;
    }
    if (const TrackPointer pTrack = loadedTrack()) {
        pTrack->setMainCuePosition(kwelo::audio::kStartFramePos);
    }
}

void CueControl::cueGoto(double value) {
    if (!(value > 0)) {
        return;
    }
    FramePos cue;
    {
        const QMutexLocker lock(&m_trackMutex);
        cue = cuePosition();
    }
    if (cue.isValid()) {
        seekAbs(cue);
    }
}

void CueControl::cueGotoAndPlay(double value) {
    if (!(value > 0)) {
        return;
    }
    cueGoto(value);
    const QMutexLocker lock(&m_trackMutex);
    updateCurrentlyPreviewingIndex(Cue::kNoHotCue);
    if (!isPlayingByPlayButton()) {
        // Starting here must not move the main cue in the Denon modes.
        m_skipCueSetOnPlay = true;
        setPlay(1.0);
    }
}

void CueControl::cueGotoAndStop(double value) {
    if (!(value > 0)) {
        return;
    }
    if (isPreviewing()) {
        // The play decision turns this into a latch.
        setPlay(0.0);
        return;
    }
    setPlay(0.0);
    const FramePos cue = cuePosition();
    if (cue.isValid()) {
        seekExact(cue);
    }
}

void CueControl::cuePreview(double value) {
    const FramePos cue = cuePosition();
    if (!cue.isValid()) {
        return;
    }
    if (value > 0) {
        if (m_currentlyPreviewingIndex.load() == kMainCueIndex) {
            return;
        }
        updateCurrentlyPreviewingIndex(kMainCueIndex);
        seekAbs(cue);
        setPlay(1.0);
    } else {
        int expected = kMainCueIndex;
        if (m_currentlyPreviewingIndex.compare_exchange_strong(expected, Cue::kNoHotCue)) {
            setPlay(0.0);
            seekExact(cue);
        }
    }
}

void CueControl::playStutter(double value) {
    const QMutexLocker lock(&m_trackMutex);
    if (!(value > 0)) {
        return;
    }
    if (!isPlayingByPlayButton()) {
        setPlay(1.0);
    } else if (isPreviewing()) {
        updateCurrentlyPreviewingIndex(Cue::kNoHotCue);
    } else {
        const FramePos cue = cuePosition();
        if (cue.isValid()) {
            seekAbs(cue);
        }
    }
}

void CueControl::pause(double value) {
    const QMutexLocker lock(&m_trackMutex);
    if (value > 0) {
        setPlay(0.0);
    }
}

// --- the play decision and the lights ---

void CueControl::setPlayLatched(bool latched) {
    m_pPlayLatched->setAndConfirm(latched ? 1.0 : 0.0);
}

bool CueControl::updateIndicatorsAndModifyPlay(bool newPlay, bool oldPlay, bool playPossible) {
    const int mode = cueModeValue();
    const bool denonLike = isDenonLike(mode);
    const bool skipCueSet = m_skipCueSetOnPlay.exchange(false);
    if (playPossible && newPlay && !oldPlay && denonLike && !skipCueSet) {
        // Play starting in the Denon modes marks where it started.
        cueSet(1.0);
    }

    bool previewing = false;
    if (isPreviewing()) {
        if (oldPlay && !newPlay) {
            // Play pressed off during a preview: keep playing, for good,
            // unless the release ended the preview meanwhile.
            const int oldIndex = m_currentlyPreviewingIndex.exchange(Cue::kNoHotCue);
            if (oldIndex != Cue::kNoHotCue) {
                finishPreview(oldIndex, false);
                setPlayLatched(true);
                newPlay = true;
            }
        } else {
            setPlayLatched(false);
            previewing = true;
        }
    }

    const TrackAt trackAt = getTrackAt();
    if (!playPossible) {
        // Refused: no track, at the end, or passthrough.
        m_pPlayIndicator->setBlinkValue(BlinkValue::Off);
        setStop(false);
        setPlayLatched(false);
        newPlay = false;
    } else if (!newPlay || previewing) {
        setStop(true);
        setPlayLatched(false);
        m_pPlayIndicator->setBlinkValue(stoppedPlayLight(mode, previewing, trackAt));
    } else {
        m_pPlayIndicator->setBlinkValue(BlinkValue::On);
        setStop(false);
        setPlayLatched(true);
    }
    if (!denonLike) {
        updateCueLight(newPlay, mode, trackAt);
    }
    // Through the owner: the stutter handler does not hear its own mirror.
    m_pPlayStutter->set(newPlay ? 1.0 : 0.0);
    return newPlay;
}

void CueControl::setStop(bool stop) {
    // Through the owner, so the deck's stop handler does not run.
    if (m_pStopButton) {
        m_pStopButton->set(stop ? 1.0 : 0.0);
    }
}

ControlIndicator::BlinkValue CueControl::stoppedPlayLight(
        int mode, bool previewing, TrackAt trackAt) {
    switch (mode) {
        case static_cast<int>(CueMode::Kwelo):
        case static_cast<int>(CueMode::Numark):
        case static_cast<int>(CueMode::KweloNoBlinking):
            return BlinkValue::Off;
        case static_cast<int>(CueMode::Denon):
            return !previewing && trackAt != TrackAt::Cue ? BlinkValue::Blink500ms
                                                           : BlinkValue::Off;
        default:
            return BlinkValue::Blink500ms;
    }
}

void CueControl::updateCueLight(bool newPlay, int mode, TrackAt trackAt) {
    BlinkValue cueLight = BlinkValue::Blink250ms;
    if (!cuePosition().isValid() || trackAt != TrackAt::Elsewhere || newPlay) {
        cueLight = BlinkValue::Off;
    } else if (mode == static_cast<int>(CueMode::Kwelo)) {
        cueLight = BlinkValue::Blink500ms;
    } else if (mode == static_cast<int>(CueMode::KweloNoBlinking)) {
        cueLight = BlinkValue::Off;
    }
    m_pCueIndicator->setBlinkValue(cueLight);
}

void CueControl::updateIndicators() {
    const TrackAt trackAt = getTrackAt();
    const int mode = cueModeValue();
    const bool playing = isPlayingByPlayButton();
    if (isDenonLike(mode)) {
        if (trackAt != TrackAt::Cue) {
            m_pCueIndicator->setBlinkValue(BlinkValue::Off);
            if (!playing) {
                m_pPlayIndicator->setBlinkValue(
                        mode == static_cast<int>(CueMode::Denon) && trackAt != TrackAt::End
                                ? BlinkValue::Blink500ms
                                : BlinkValue::Off);
            }
        } else if (!playing) {
            m_pCueIndicator->setBlinkValue(BlinkValue::On);
            m_pPlayIndicator->setBlinkValue(BlinkValue::Off);
        }
        return;
    }
    if (m_currentlyPreviewingIndex.load() == kMainCueIndex) {
        m_pCueIndicator->setBlinkValue(BlinkValue::On);
    } else if (isPlayingNotScratching()) {
        m_pCueIndicator->setBlinkValue(BlinkValue::Off);
    } else if (trackAt == TrackAt::Cue) {
        m_pCueIndicator->setBlinkValue(BlinkValue::On);
    } else if (trackAt == TrackAt::End || mode == static_cast<int>(CueMode::KweloNoBlinking)) {
        m_pCueIndicator->setBlinkValue(BlinkValue::Off);
    } else if (mode == static_cast<int>(CueMode::Kwelo)) {
        m_pCueIndicator->setBlinkValue(BlinkValue::Blink500ms);
    } else {
        m_pCueIndicator->setBlinkValue(BlinkValue::Blink250ms);
    }
}

void CueControl::resetIndicators() {
    m_pCueIndicator->setBlinkValue(BlinkValue::Off);
    m_pPlayIndicator->setBlinkValue(BlinkValue::Off);
}

// --- hot cues ---

kwelo::RgbColor CueControl::newHotcueColor(bool savedLoop, int hotcueIndex) const {
    const ColorPalette palette = m_colorPaletteSettings.getHotcueColorPalette();
    if (palette.size() == 0) {
        return kwelo::PredefinedColorPalettes::kDefaultCueColor;
    }
    const bool automatic = m_pConfig->getValue(
            ConfigKey(kControlsGroup, savedLoop ? kAutoLoopColorsItem : kAutoHotcueColorsItem),
            false);
    if (automatic) {
        return palette.colorForHotcueIndex(static_cast<unsigned int>(hotcueIndex));
    }
    return colorFromConfig(ConfigKey(kControlsGroup,
            savedLoop ? kLoopDefaultColorIndexItem : kHotcueDefaultColorIndexItem));
}

void CueControl::focusHotcue(const HotcueControl* pControl) {
    m_pHotcueFocus->set(hotcueIndexToHotcueNumber(pControl->getHotcueIndex()));
}

void CueControl::startPlayFromHotcue() {
    if (!isPlayingByPlayButton()) {
        // Starting here must not move the main cue in the Denon modes.
        m_skipCueSetOnPlay = true;
        setPlay(1.0);
    }
}

void CueControl::hotcueSet(HotcueControl* pControl, double value, HotcueSetMode mode) {
    if (!(value > 0)) {
        return;
    }
    QMutexLocker lock(&m_trackMutex);
    const TrackPointer pTrack = loadedTrack();
    if (!pTrack) {
        return;
    }
    hotcueClear(pControl, value);

    const bool loopEnabled = m_pLoopEnabled->get() > 0;
    kwelo::CueType cueType = kwelo::CueType::Invalid;
    switch (mode) {
        case HotcueSetMode::Automatic:
            if (loopEnabled) {
                // The deck loops over the active saved loop: a plain hot cue,
                // not a copy of that loop.
                const HotcueControl* pSavedLoop = m_pCurrentSavedLoopControl.load();
                const bool onSavedLoop = pSavedLoop &&
                        pSavedLoop->getPosition() == positionFrom(m_pLoopStartPosition->get()) &&
                        pSavedLoop->getEndPosition() == positionFrom(m_pLoopEndPosition->get());
                cueType = onSavedLoop ? kwelo::CueType::HotCue : kwelo::CueType::Loop;
            } else {
                cueType = kwelo::CueType::HotCue;
            }
            break;
        case HotcueSetMode::CuePoint:
            cueType = kwelo::CueType::HotCue;
            break;
        case HotcueSetMode::SavedLoop:
            cueType = kwelo::CueType::Loop;
            break;
        default:
            DEBUG_ASSERT(!"Invalid HotcueSetMode");
            return;
    }

    FramePos cueStartPosition;
    FramePos cueEndPosition;
    if (cueType == kwelo::CueType::Loop && loopEnabled) {
        cueStartPosition = positionFrom(m_pLoopStartPosition->get());
        cueEndPosition = positionFrom(m_pLoopEndPosition->get());
    } else if (cueType == kwelo::CueType::Loop) {
        cueStartPosition = getQuantizedCurrentPosition();
        const BeatsPointer pBeats = pTrack->getBeats();
        const double beatLoopSize = m_pBeatLoopSize->get();
        if (!pBeats || !(beatLoopSize > 0)) {
            return;
        }
        if (cueStartPosition.isValid()) {
            cueEndPosition = pBeats->findNBeatsFromPosition(cueStartPosition, beatLoopSize);
        }
    } else {
        cueStartPosition = getQuantizedCurrentPosition();
    }
    VERIFY_OR_DEBUG_ASSERT(cueStartPosition.isValid() &&
            (cueType != kwelo::CueType::Loop || cueEndPosition.isValid())) {
        return;
    }

    const int hotcueIndex = pControl->getHotcueIndex();
    // The track announces the new cue; the reload attaches it to pControl.
    pTrack->createAndAddCue(cueType,
            hotcueIndex,
            cueStartPosition,
            cueEndPosition,
            newHotcueColor(cueType == kwelo::CueType::Loop, hotcueIndex));
    if (cueType == kwelo::CueType::Loop) {
        setCurrentSavedLoopControlAndActivate(pControl);
    }
    if (!isPlayingByPlayButton() && m_pQuantizeEnabled.get() > 0) {
        // A stopped, quantized deck stands on its new cue.
        lock.unlock();
        seekAbs(cueStartPosition);
    }
}

void CueControl::hotcueGoto(HotcueControl* pControl, double value) {
    if (!(value > 0)) {
        return;
    }
    const FramePos position = pControl->getPosition();
    if (position.isValid()) {
        seekAbs(position);
    }
}

void CueControl::hotcueGotoAndPlay(HotcueControl* pControl, double value) {
    if (!(value > 0)) {
        return;
    }
    const FramePos position = pControl->getPosition();
    if (position.isValid()) {
        seekAbs(position);
        updateCurrentlyPreviewingIndex(Cue::kNoHotCue);
        startPlayFromHotcue();
    }
    focusHotcue(pControl);
}

void CueControl::hotcueGotoAndStop(HotcueControl* pControl, double value) {
    if (!(value > 0)) {
        return;
    }
    const FramePos position = pControl->getPosition();
    if (!position.isValid()) {
        return;
    }
    // Asked before the stop: the play decision latches a running preview
    // and ends it, and the latched deck plays on from where it is.
    const bool previewing = isPreviewing();
    setPlay(0.0);
    if (!previewing) {
        seekExact(position);
    }
}

void CueControl::hotcueGotoAndLoop(HotcueControl* pControl, double value) {
    if (value == 0) {
        return;
    }
    const CuePointer pCue = pControl->getCue();
    if (!pCue) {
        return;
    }
    const FramePos startPosition = pCue->getPosition();
    if (!startPosition.isValid()) {
        return;
    }
    switch (pCue->getType()) {
        case kwelo::CueType::Loop:
            seekAbs(startPosition);
            setCurrentSavedLoopControlAndActivate(pControl);
            break;
        case kwelo::CueType::HotCue:
            seekAbs(startPosition);
            releaseSavedLoop();
            setBeatLoop(startPosition, true);
            break;
        default:
            return;
    }
    updateCurrentlyPreviewingIndex(Cue::kNoHotCue);
    startPlayFromHotcue();
    focusHotcue(pControl);
}

void CueControl::hotcueCueLoop(HotcueControl* pControl, double value) {
    if (value == 0) {
        return;
    }
    CuePointer pCue = pControl->getCue();
    if (!pCue || !pCue->getPosition().isValid()) {
        hotcueSet(pControl, value, HotcueSetMode::CuePoint);
        pCue = pControl->getCue();
        VERIFY_OR_DEBUG_ASSERT(pCue && pCue->getPosition().isValid()) {
            return;
        }
    }
    const Cue::StartAndEndPositions pos = pCue->getStartAndEndPosition();
    switch (pCue->getType()) {
        case kwelo::CueType::HotCue: {
            releaseSavedLoop();
            // Pressed again on its running loop: switch it off.
            const bool runningHere = m_pLoopEnabled->get() > 0 &&
                    positionFrom(m_pLoopStartPosition->get()) == pos.startPosition;
            setBeatLoop(pos.startPosition, !runningHere);
            break;
        }
        case kwelo::CueType::Loop:
            if (m_pCurrentSavedLoopControl.load() == pControl) {
                setLoop(pos.startPosition,
                        pos.endPosition,
                        pControl->getStatus() != HotcueControl::Status::Active);
            } else {
                setCurrentSavedLoopControlAndActivate(pControl);
            }
            break;
        default:
            return;
    }
    focusHotcue(pControl);
}

void CueControl::hotcueActivate(HotcueControl* pControl, double value, HotcueSetMode mode) {
    activateHotcue(pControl, value, mode);
    focusHotcue(pControl);
}

void CueControl::activateHotcue(HotcueControl* pControl, double value, HotcueSetMode mode) {
    if (!(value > 0)) {
        hotcueActivatePreview(pControl, value);
        return;
    }
    const CuePointer pCue = pControl->getCue();
    const Cue::StartAndEndPositions pos =
            pCue ? pCue->getStartAndEndPosition() : Cue::StartAndEndPositions{};
    const kwelo::CueType type = pCue ? pCue->getType() : kwelo::CueType::Invalid;
    if (!pCue || !pos.startPosition.isValid() || type == kwelo::CueType::Invalid) {
        hotcueSet(pControl, value, mode);
        return;
    }
    if (!isPlayingByPlayButton() || isPreviewing()) {
        hotcueActivatePreview(pControl, value);
        return;
    }
    switch (type) {
        case kwelo::CueType::HotCue:
            hotcueGoto(pControl, value);
            break;
        case kwelo::CueType::Loop:
            if (m_pCurrentSavedLoopControl.load() == pControl) {
                setLoop(pos.startPosition,
                        pos.endPosition,
                        pControl->getStatus() != HotcueControl::Status::Active);
            } else {
                setCurrentSavedLoopControlAndActivate(pControl);
            }
            break;
        case kwelo::CueType::Jump: {
            const EngineBuffer* pEngineBuffer = getEngineBuffer();
            if (pEngineBuffer && pos.endPosition.isValid() &&
                    pEngineBuffer->getExactPlayPos() > pos.endPosition) {
                // The trigger was passed: jump now.
                hotcueGoto(pControl, value);
            } else {
                pControl->setStatus(pControl->getStatus() == HotcueControl::Status::Active
                                ? HotcueControl::Status::Set
                                : HotcueControl::Status::Active);
            }
            break;
        }
        default:
            DEBUG_ASSERT(!"Invalid CueType!");
            break;
    }
}

void CueControl::hotcueActivatePreview(HotcueControl* pControl, double value) {
    const int index = pControl->getHotcueIndex();
    if (value > 0) {
        if (m_currentlyPreviewingIndex.load() != index) {
            startHotcuePreview(pControl);
        }
    } else {
        // Only the release that still owns the preview ends it: a latch or
        // another preview may have taken it meanwhile.
        int expected = index;
        if (m_currentlyPreviewingIndex.compare_exchange_strong(expected, Cue::kNoHotCue)) {
            const FramePos position = pControl->getPreviewingPosition();
            finishPreview(index, true);
            setPlay(0.0);
            if (position.isValid()) {
                seekExact(position);
            }
        }
    }
    focusHotcue(pControl);
}

void CueControl::startHotcuePreview(HotcueControl* pControl) {
    if (const CuePointer pCue = pControl->getCue()) {
        pControl->setPreviewingPosition(pCue->getPosition());
        pControl->setPreviewingType(pCue->getType());
    } else {
        pControl->setPreviewingType(kwelo::CueType::Invalid);
    }
    const kwelo::CueType type = pControl->getPreviewingType();
    const FramePos position = pControl->getPreviewingPosition();
    if (type == kwelo::CueType::Invalid || !position.isValid()) {
        return;
    }
    updateCurrentlyPreviewingIndex(pControl->getHotcueIndex());
    m_skipCueSetOnPlay = true;
    seekAbs(position);
    if (type == kwelo::CueType::Loop) {
        setCurrentSavedLoopControlAndActivate(pControl);
    } else if (pControl->getStatus() == HotcueControl::Status::Set) {
        pControl->setStatus(HotcueControl::Status::Active);
    }
    setPlay(1.0);
}

void CueControl::hotcueClear(HotcueControl* pControl, double value) {
    if (!(value > 0)) {
        return;
    }
    const QMutexLocker lock(&m_trackMutex);
    const TrackPointer pTrack = loadedTrack();
    const CuePointer pCue = pControl->getCue();
    if (!pTrack || !pCue) {
        return;
    }
    detachCue(pControl);
    pTrack->removeCue(pCue);
    m_pHotcueFocus->set(kNoHotCueNumber);
}

void CueControl::hotcueSwap(HotcueControl* pControl, double value) {
    const int number = static_cast<int>(value);
    if (number < 1 || number > kNumHotCues) {
        return;
    }
    const QMutexLocker lock(&m_trackMutex);
    const TrackPointer pTrack = loadedTrack();
    const CuePointer pCue = pControl->getCue();
    if (!pTrack || !pCue) {
        return;
    }
    pTrack->swapHotcues(pCue->getHotCue(), hotcueNumberToHotcueIndex(number));
}

void CueControl::hotcuePositionChanged(HotcueControl* pControl, double newPosition) {
    const QMutexLocker lock(&m_trackMutex);
    const TrackPointer pTrack = loadedTrack();
    const CuePointer pCue = pControl->getCue();
    if (!pTrack || !pCue) {
        return;
    }
    const FramePos position = positionFrom(newPosition);
    if (!position.isValid()) {
        // Unbound only: the next reload finds the cue again.
        detachCue(pControl);
        return;
    }
    const FramePos trackEnd = positionFrom(m_pTrackSamples.get());
    if (position <= kwelo::audio::kStartFramePos ||
            (trackEnd.isValid() && position >= trackEnd)) {
        return;
    }
    if (pCue->getType() == kwelo::CueType::Loop) {
        const FramePos end = pCue->getEndPosition();
        if (end.isValid() && position >= end) {
            return;
        }
    }
    pCue->setStartPosition(position);
}

void CueControl::hotcueEndPositionChanged(HotcueControl* pControl, double newEndPosition) {
    const CuePointer pCue = pControl->getCue();
    if (!pCue) {
        return;
    }
    const FramePos endPosition = positionFrom(newEndPosition);
    if (pCue->getType() == kwelo::CueType::Loop && !endPosition.isValid()) {
        // A saved loop without end is a plain hot cue.
        pCue->setType(kwelo::CueType::HotCue);
        pCue->setEndPosition(kwelo::audio::kInvalidFramePos);
        return;
    }
    const FramePos startPosition = pCue->getPosition();
    if (startPosition.isValid() && endPosition.isValid() && endPosition > startPosition) {
        pCue->setEndPosition(endPosition);
    }
}

void CueControl::hotcueFocusColorStep(double value, bool next) {
    if (!(value > 0)) {
        return;
    }
    const int number = static_cast<int>(m_pHotcueFocus->get());
    if (number <= 0) {
        hotcueNumberToHotcueIndex(number);
        return;
    }
    const int index = hotcueNumberToHotcueIndex(number);
    if (index >= kNumHotCues) {
        return;
    }
    const CuePointer pCue = m_hotcueControls.at(index)->getCue();
    if (!pCue) {
        return;
    }
    const ColorPalette palette = m_colorPaletteSettings.getHotcueColorPalette();
    const kwelo::RgbColor color = pCue->getColor();
    pCue->setColor(next ? palette.nextColor(color) : palette.previousColor(color));
}

void CueControl::hotcueFocusColorNext(double value) {
    hotcueFocusColorStep(value, true);
}

void CueControl::hotcueFocusColorPrev(double value) {
    hotcueFocusColorStep(value, false);
}

void CueControl::setHotcueIndicesSorted(double value, int sortMode) {
    if (!(value > 0)) {
        return;
    }
    if (const TrackPointer pTrack = loadedTrack()) {
        pTrack->setHotcueIndicesSortedByPosition(static_cast<Track::HotcueSortMode>(sortMode));
    }
}

void CueControl::setHotcueIndicesSortedByPosition(double value) {
    setHotcueIndicesSorted(value, static_cast<int>(Track::HotcueSortMode::KeepOffsets));
}

void CueControl::setHotcueIndicesSortedByPositionCompress(double value) {
    setHotcueIndicesSorted(value, static_cast<int>(Track::HotcueSortMode::RemoveOffsets));
}

// --- intro and outro markers ---

namespace {

kwelo::CueType markerCueType(int marker) {
    return marker < 2 ? kwelo::CueType::Intro : kwelo::CueType::Outro;
}

bool isStartMarker(int marker) {
    return marker % 2 == 0;
}

// The other side of the same cue.
int counterpartOf(int marker) {
    return isStartMarker(marker) ? marker + 1 : marker - 1;
}

} // namespace

void CueControl::markerSet(int marker, double value) {
    if (!(value > 0)) {
        return;
    }
    QMutexLocker lock(&m_trackMutex);
    const FramePos position = getQuantizedCurrentPosition();
    if (!position.isValid()) {
        return;
    }
    for (int other = 0; other < kMarkerCount; ++other) {
        const FramePos otherPosition = positionFrom(m_markers[other].pPosition->get());
        if (other == marker || !otherPosition.isValid()) {
            continue;
        }
        // Markers keep intro start < intro end < outro start < outro end.
        const bool after = other > marker;
        if (after ? position >= otherPosition : position <= otherPosition) {
            kLogger.warning().noquote()
                    << QStringLiteral("Trying to place %1 cue on or %2 %3 cue.")
                               .arg(QString::fromLatin1(kMarkerNames[marker]),
                                       after ? QStringLiteral("after")
                                             : QStringLiteral("before"),
                                       QString::fromLatin1(kMarkerNames[other]));
            return;
        }
    }
    const TrackPointer pTrack = loadedTrack();
    const FramePos counterpart = positionFrom(m_markers[counterpartOf(marker)].pPosition->get());
    lock.unlock();
    if (!pTrack) {
        return;
    }
    const FramePos start = isStartMarker(marker) ? position : counterpart;
    const FramePos end = isStartMarker(marker) ? counterpart : position;
    if (const CuePointer pCue = pTrack->findCueByType(markerCueType(marker))) {
        pCue->setStartAndEndPosition(start, end);
    } else {
        pTrack->createAndAddCue(markerCueType(marker),
                Cue::kNoHotCue,
                start,
                end,
                kwelo::PredefinedColorPalettes::kDefaultCueColor);
    }
}

void CueControl::markerClear(int marker, double value) {
    if (!(value > 0)) {
        return;
    }
    FramePos counterpart;
    TrackPointer pTrack;
    {
        const QMutexLocker lock(&m_trackMutex);
        counterpart = positionFrom(m_markers[counterpartOf(marker)].pPosition->get());
        pTrack = loadedTrack();
    }
    if (!pTrack) {
        return;
    }
    const CuePointer pCue = pTrack->findCueByType(markerCueType(marker));
    if (!pCue) {
        return;
    }
    if (!counterpart.isValid()) {
        pTrack->removeCue(pCue);
    } else if (isStartMarker(marker)) {
        pCue->setStartPosition(kwelo::audio::kInvalidFramePos);
        pCue->setEndPosition(counterpart);
    } else {
        pCue->setStartPosition(counterpart);
        pCue->setEndPosition(kwelo::audio::kInvalidFramePos);
    }
}

void CueControl::markerActivate(int marker, bool act) {
    if (!act) {
        return;
    }
    const FramePos position = positionFrom(m_markers[marker].pPosition->get());
    if (position.isValid()) {
        seekAbs(position);
    } else {
        markerSet(marker, 1.0);
    }
}

void CueControl::introStartSet(double value) {
    markerSet(kIntroStart, value);
}

void CueControl::introStartClear(double value) {
    markerClear(kIntroStart, value);
}

void CueControl::introStartActivate(double value) {
    markerActivate(kIntroStart, value > 0);
}

void CueControl::introEndSet(double value) {
    markerSet(kIntroEnd, value);
}

void CueControl::introEndClear(double value) {
    markerClear(kIntroEnd, value);
}

void CueControl::introEndActivate(double value) {
    markerActivate(kIntroEnd, value != 0);
}

void CueControl::outroStartSet(double value) {
    markerSet(kOutroStart, value);
}

void CueControl::outroStartClear(double value) {
    markerClear(kOutroStart, value);
}

void CueControl::outroStartActivate(double value) {
    markerActivate(kOutroStart, value > 0);
}

void CueControl::outroEndSet(double value) {
    markerSet(kOutroEnd, value);
}

void CueControl::outroEndClear(double value) {
    markerClear(kOutroEnd, value);
}

void CueControl::outroEndActivate(double value) {
    markerActivate(kOutroEnd, value > 0);
}

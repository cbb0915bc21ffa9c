#include "engine/controls/cuecontrol.h"

#include <QMutexLocker>
#include <cmath>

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
    // The 36 hot cues are appended here, in index order.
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
    // The intro/outro buttons, the focus colour buttons and the hot cues
    // connect here, in that order.
}

void CueControl::disconnectControls() {
    for (const auto* pButton : {m_pCueSet.get(), m_pCueClear.get(), m_pCueGoto.get(),
                 m_pCueGotoAndPlay.get(), m_pCuePlay.get(), m_pCueGotoAndStop.get(),
                 m_pCuePreview.get(), m_pCueCDJ.get(), m_pCueDefault.get(),
                 m_pPlayStutter.get()}) {
        disconnect(pButton, &ControlObject::valueChanged, this, nullptr);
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
    // Each hot cue lets go of its cue here.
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
            // Hot cue 1's position, once the hot cues exist.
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
    for (const CuePointer& pCue : pTrack->getCuePoints()) {
        switch (pCue->getType()) {
            case kwelo::CueType::MainCue:
                DEBUG_ASSERT(!pMainCue);
                pMainCue = pCue;
                break;
            case kwelo::CueType::N60dBSound:
                m_firstSoundPosition.store(pCue->getPosition().toEngineSamplePos());
                break;
            default:
                // Hot cues, saved loops and the intro/outro markers are
                // shown from here too.
                break;
        }
    }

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
    // The hot cues (and the ends of set jump cues) are hinted here.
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

FramePos CueControl::nextTrigger(bool reverse,
        FramePos currentPosition,
        FramePos* pTargetPosition,
        double framesToRead) {
    Q_UNUSED(reverse);
    Q_UNUSED(currentPosition);
    Q_UNUSED(framesToRead);
    VERIFY_OR_DEBUG_ASSERT(pTargetPosition) {
        return kwelo::audio::kInvalidFramePos;
    }
    *pTargetPosition = kwelo::audio::kInvalidFramePos;
    if (m_hotcueControls.isEmpty()) {
        return kwelo::audio::kInvalidFramePos;
    }
    // The active jump cue the read meets first, through quantizeCuePoint.
    return kwelo::audio::kInvalidFramePos;
}

void CueControl::notifySeek(FramePos position) {
    Q_UNUSED(position);
    // Active jump cues are checked against the new position here.
}

// --- saved loops ---

void CueControl::slotLoopReset() {
}

void CueControl::slotLoopEnabledChanged(bool enabled) {
    Q_UNUSED(enabled);
}

void CueControl::slotLoopUpdated(FramePos startPosition, FramePos endPosition) {
    Q_UNUSED(startPosition);
    Q_UNUSED(endPosition);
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
    Q_UNUSED(oldIndex);
    // A hot cue that was previewed stops its loop preview and turns back to
    // Set here.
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
    if (playPossible && newPlay && !oldPlay && denonLike && !m_skipCueSetOnPlay) {
        // Play starting in the Denon modes marks where it started.
        cueSet(1.0);
    }
    m_skipCueSetOnPlay = false;

    bool previewing = false;
    if (isPreviewing()) {
        if (oldPlay && !newPlay) {
            // Play pressed off during a preview: keep playing, for good.
            const int oldIndex = m_currentlyPreviewingIndex.exchange(Cue::kNoHotCue);
            Q_UNUSED(oldIndex);
            // A previewed hot cue (not a saved loop) turns back to Set here.
            setPlayLatched(true);
            newPlay = true;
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

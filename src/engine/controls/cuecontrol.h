#pragma once

#include <QList>
#include <QRecursiveMutex>
#include <atomic>
#include <memory>
#include <vector>

#include "control/controlindicator.h"
#include "control/pollingcontrolproxy.h"
#include "engine/controls/enginecontrol.h"
#include "engine/controls/hotcuecontrol.h"
#include "preferences/colorpalettesettings.h"
#include "preferences/configobject.h"
#include "util/color/rgbcolor.h"

class ControlObject;
class ControlProxy;
class ControlPushButton;

// What the deck's cue button does; the value of "cue_mode". Any other value
// acts like Pioneer.
enum class CueMode : int {
    Kwelo = 0,
    Pioneer = 1,
    Denon = 2,
    Numark = 3,
    KweloNoBlinking = 4,
    CueAndPlay = 5,
};

// Where a freshly loaded track starts; "[Controls]" "CueRecall".
enum class SeekOnLoadMode : int {
    MainCue = 0,
    Beginning = 1,
    FirstSound = 2,
    IntroStart = 3,
    FirstHotcue = 4,
};

// The deck's cue points: the main cue and its buttons in every cue mode, the
// play decision with its lights, where a loaded track starts, and the read-
// ahead hints and jump triggers of the cues. Hot cues, saved loops and the
// intro/outro markers hang off the same frame.
//
// Threads: the button handlers run on whichever thread set the control;
// trackLoaded on the thread announcing the load; hintReader, nextTrigger,
// notifySeek and updateIndicators on the engine thread. The engine thread
// takes no lock here: it reads controls and the published track binding.
class CueControl : public EngineControl {
    Q_OBJECT
  public:
    enum class TrackAt {
        Cue = 0,
        End = 1,
        Elsewhere = 2,
    };

    static constexpr int kNumHotCues = 36;
    // The preview index of the main cue, one past the last hot cue.
    static constexpr int kMainCueIndex = kNumHotCues;

    // GUI thread; allocates.
    CueControl(const QString& group, UserSettingsPointer pConfig);
    ~CueControl() override;

    // Engine thread; appends without allocating while the list stays within
    // its inline size.
    void hintReader(HintVector* pHintList) override;
    // Engine thread; never blocks or allocates.
    void notifySeek(kwelo::audio::FramePos position) override;
    // The thread announcing the load (never the engine thread); allocates
    // and takes the track lock.
    void trackLoaded(TrackPointer pNewTrack) override;
    // The thread that changed the beats; allocates and takes the track lock.
    void trackBeatsUpdated(BeatsPointer pBeats) override;

    // Engine thread (the read-ahead manager, before every read); never
    // blocks, allocates or frees. The position at which the next read meets
    // a jump cue (invalid: none) and, through pTargetPosition, where to.
    virtual kwelo::audio::FramePos nextTrigger(bool reverse,
            kwelo::audio::FramePos currentPosition,
            kwelo::audio::FramePos* pTargetPosition,
            double framesToRead);

    // The thread that changed "play", or the engine thread through the
    // deck's play check; never blocks on the engine thread. Decides the
    // play value to keep and updates the play and cue lights.
    bool updateIndicatorsAndModifyPlay(bool newPlay, bool oldPlay, bool playPossible);
    // Engine thread; never blocks. Lights that follow the position.
    void updateIndicators();
    // Any thread; never blocks.
    void resetIndicators();

    // Any thread; never blocks or allocates.
    TrackAt getTrackAt() const;
    bool isTrackAtIntroCue() const;
    kwelo::audio::FramePos getQuantizedCurrentPosition() const;
    // Any thread, the engine thread included; never blocks or allocates.
    // The position snapped to the loaded track's closest beat while quantize
    // is on, never past the track end.
    kwelo::audio::FramePos quantizeCuePoint(kwelo::audio::FramePos position) const;
    // Not the engine thread; reads the settings.
    kwelo::RgbColor colorFromConfig(const ConfigKey& configKey) const;
    SeekOnLoadMode getSeekOnLoadPreference() const;

    // Any thread; never blocks or allocates. Whether the hot cue holds a
    // jump cue with both ends in the given status.
    bool isValidJumpCue(const HotcueControl* pControl, HotcueControl::Status status) const;
    // The same, with the ends it read (once each).
    bool jumpCueEnds(const HotcueControl* pControl,
            HotcueControl::Status status,
            kwelo::audio::FramePos* pStart,
            kwelo::audio::FramePos* pEnd) const;

  signals:
    void loopRemove();

  public slots:
    // The thread that changed the loop.
    void slotLoopReset();
    // Any thread, the engine thread included (a seek that leaves the loop);
    // never blocks, allocates or frees.
    void slotLoopEnabledChanged(bool enabled);
    void slotLoopUpdated(kwelo::audio::FramePos startPosition,
            kwelo::audio::FramePos endPosition);

  private slots:
    void quantizeChanged(double value);
    void slotCueModeChanged(double value);
    void trackAnalyzed();
    void trackCuesUpdated();

    // The hot cue requests run on the thread that wrote the control; set,
    // clear, swap and start edits take the track lock.
    void hotcueSet(HotcueControl* pControl, double value, HotcueSetMode mode);
    void hotcueGoto(HotcueControl* pControl, double value);
    void hotcueGotoAndPlay(HotcueControl* pControl, double value);
    void hotcueGotoAndStop(HotcueControl* pControl, double value);
    void hotcueGotoAndLoop(HotcueControl* pControl, double value);
    void hotcueCueLoop(HotcueControl* pControl, double value);
    void hotcueActivate(HotcueControl* pControl, double value, HotcueSetMode mode);
    void hotcueActivatePreview(HotcueControl* pControl, double value);
    void updateCurrentlyPreviewingIndex(int hotcueIndex);
    void hotcueClear(HotcueControl* pControl, double value);
    void hotcueSwap(HotcueControl* pControl, double value);
    void hotcuePositionChanged(HotcueControl* pControl, double newPosition);
    void hotcueEndPositionChanged(HotcueControl* pControl, double newEndPosition);
    void hotcueFocusColorNext(double value);
    void hotcueFocusColorPrev(double value);
    void passthroughChanged(double value);
    void setHotcueIndicesSortedByPosition(double value);
    void setHotcueIndicesSortedByPositionCompress(double value);

    void cueSet(double value);
    void cueClear(double value);
    void cueGoto(double value);
    void cueGotoAndPlay(double value);
    void cueGotoAndStop(double value);
    void cuePreview(double value);
    void cueCDJ(double value);
    void cueDenon(double value);
    void cuePlay(double value);
    void cueDefault(double value);
    void pause(double value);
    void playStutter(double value);

    void introStartSet(double value);
    void introStartClear(double value);
    void introStartActivate(double value);
    void introEndSet(double value);
    void introEndClear(double value);
    void introEndActivate(double value);
    void outroStartSet(double value);
    void outroStartClear(double value);
    void outroStartActivate(double value);
    void outroEndSet(double value);
    void outroEndClear(double value);
    void outroEndActivate(double value);

  private:
    // The bound track and the beats taken from it, replaced whole so that
    // the engine thread reads either the old pair or the new one.
    struct LoadedTrack {
        TrackPointer pTrack;
        BeatsPointer pBeats;
    };
    // Holds the binding for an engine-thread read: while one is counted the
    // binding it loaded is not freed.
    class LoadedTrackReader;

    void createControls();
    void connectControls();
    void disconnectControls();

    // Under m_trackMutex, not the engine thread. Publishes the new binding;
    // the replaced one is freed here once no reader counts, else at a later
    // replacement.
    void publishLoadedTrack(TrackPointer pTrack, BeatsPointer pBeats);
    // Any thread but the engine thread.
    TrackPointer loadedTrack() const;

    // Fills the controls from the bound track's cues.
    void loadCuesFromTrack();
    // Shows one hot cue, saved loop or jump cue of the track; false when it
    // has no hot cue here.
    bool attachHotcue(const CuePointer& pCue);
    void showMarkers(int startMarker, const CuePointer& pCue);
    // Unbinds a hot cue from its cue; the cue stays in the track.
    void detachCue(HotcueControl* pControl);

    // Saved loops: makes the hot cue's loop the deck's active loop, or
    // releases the active one (null).
    void setCurrentSavedLoopControlAndActivate(HotcueControl* pControl);
    void releaseSavedLoop();
    void focusHotcue(const HotcueControl* pControl);
    // The colour of a new hot cue or saved loop by the settings.
    kwelo::RgbColor newHotcueColor(bool savedLoop, int hotcueIndex) const;
    void activateHotcue(HotcueControl* pControl, double value, HotcueSetMode mode);
    void startHotcuePreview(HotcueControl* pControl);
    void startPlayFromHotcue();
    // Ends the preview of a hot cue or the main cue that index named.
    void finishPreview(int oldIndex, bool loopPreviewStops);
    void hotcueFocusColorStep(double value, bool next);
    void setHotcueIndicesSorted(double value, int sortMode);

    // The intro/outro markers, by their index in m_markers.
    void markerSet(int marker, double value);
    void markerClear(int marker, double value);
    void markerActivate(int marker, bool act);
    void seekOnLoad(kwelo::audio::FramePos seekOnLoadPosition);
    void unbindTrack();
    void bindTrack(const TrackPointer& pNewTrack);
    void seekByPreference(const TrackPointer& pTrack);

    void startMainCuePreview();
    void setPlay(double value);
    bool isPreviewing() const;
    bool isPlayingByPlayButton() const;
    bool isPlayingNotScratching() const;
    int cueModeValue() const;
    kwelo::audio::FramePos cuePosition() const;
    void setStop(bool stop);
    static ControlIndicator::BlinkValue stoppedPlayLight(int mode, bool previewing, TrackAt trackAt);
    void updateCueLight(bool newPlay, int mode, TrackAt trackAt);
    void setPlayLatched(bool latched);

    const UserSettingsPointer m_pConfig;
    ColorPaletteSettings m_colorPaletteSettings;
    std::atomic<int> m_currentlyPreviewingIndex;
    ControlObject* m_pPlay;
    ControlObject* m_pStopButton;
    PollingControlProxy m_pQuantizeEnabled;
    PollingControlProxy m_pClosestBeat;
    ControlProxy* m_pLoopStartPosition = nullptr;
    ControlProxy* m_pLoopEndPosition = nullptr;
    ControlProxy* m_pLoopEnabled = nullptr;
    ControlProxy* m_pBeatLoopActivate = nullptr;
    ControlProxy* m_pBeatLoopSize = nullptr;
    // Set by a hot cue or goto-and-play on any thread, taken by the play
    // decision on another.
    std::atomic<bool> m_skipCueSetOnPlay = false;
    std::atomic<kwelo::audio::FramePos> m_seekOnLoadPosition;
    QList<HotcueControl*> m_hotcueControls;
    PollingControlProxy m_pTrackSamples;

    std::unique_ptr<ControlObject> m_pCuePoint;
    std::unique_ptr<ControlObject> m_pCueMode;
    std::unique_ptr<ControlPushButton> m_pCueSet;
    std::unique_ptr<ControlPushButton> m_pCueClear;
    std::unique_ptr<ControlPushButton> m_pCueCDJ;
    std::unique_ptr<ControlPushButton> m_pCueDefault;
    std::unique_ptr<ControlPushButton> m_pPlayStutter;
    std::unique_ptr<ControlIndicator> m_pCueIndicator;
    std::unique_ptr<ControlIndicator> m_pPlayIndicator;
    std::unique_ptr<ControlObject> m_pPlayLatched;
    std::unique_ptr<ControlPushButton> m_pCueGoto;
    std::unique_ptr<ControlPushButton> m_pCueGotoAndPlay;
    std::unique_ptr<ControlPushButton> m_pCuePlay;
    std::unique_ptr<ControlPushButton> m_pCueGotoAndStop;
    std::unique_ptr<ControlPushButton> m_pCuePreview;

    // For intro start, intro end, outro start and outro end in turn:
    // position, enabled, set, clear, activate.
    struct MarkerControls {
        std::unique_ptr<ControlObject> pPosition;
        std::unique_ptr<ControlObject> pEnabled;
        std::unique_ptr<ControlPushButton> pSet;
        std::unique_ptr<ControlPushButton> pClear;
        std::unique_ptr<ControlPushButton> pActivate;
    };
    static constexpr int kIntroStart = 0;
    static constexpr int kIntroEnd = 1;
    static constexpr int kOutroStart = 2;
    static constexpr int kOutroEnd = 3;
    static constexpr int kMarkerCount = 4;
    MarkerControls m_markers[kMarkerCount];

    // Engine sample position of the first sound; -1 none.
    std::atomic<double> m_firstSoundPosition;
    std::unique_ptr<ControlProxy> m_pVinylControlEnabled;
    std::unique_ptr<ControlProxy> m_pVinylControlMode;
    std::unique_ptr<ControlObject> m_pHotcueFocus;
    std::unique_ptr<ControlPushButton> m_pHotcueFocusColorPrev;
    std::unique_ptr<ControlPushButton> m_pHotcueFocusColorNext;
    ControlProxy* m_pPassthrough = nullptr;
    std::unique_ptr<ControlPushButton> m_pSortHotcues;
    std::unique_ptr<ControlPushButton> m_pSortHotcuesRemoveOffsets;
    std::atomic<HotcueControl*> m_pCurrentSavedLoopControl;

    // Guards binding and unbinding and the cue reloads.
    mutable QRecursiveMutex m_trackMutex;
    // The binding the engine thread reads; owned by m_pLoadedTrackOwner.
    std::atomic<const LoadedTrack*> m_pLoadedTrack;
    mutable std::atomic<int> m_loadedTrackReaders;
    // Under m_trackMutex.
    std::unique_ptr<const LoadedTrack> m_pLoadedTrackOwner;
    std::vector<std::unique_ptr<const LoadedTrack>> m_retiredLoadedTracks;
};

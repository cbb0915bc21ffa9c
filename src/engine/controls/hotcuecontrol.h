#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <vector>

#include "audio/frame.h"
#include "preferences/configobject.h"
#include "track/cue.h"
#include "track/cueinfo.h"

class ControlObject;
class ControlPushButton;

// The number shown in the controls for a hot cue index; 0 for none.
constexpr int kNoHotCueNumber = 0;
int hotcueIndexToHotcueNumber(int hotcueIndex);
int hotcueNumberToHotcueIndex(int hotcueNumber);

// What kind of cue a set or activate request makes.
enum class HotcueSetMode : int {
    Automatic = 0,
    CuePoint = 1,
    SavedLoop = 2,
};

// One of the deck's 36 hot cues: the controls "hotcue_N_*" and the cue of
// the loaded track they show. Every button write becomes a request signal
// that the deck's cue control carries out; the controls follow the track's
// cues through the cue control's reload.
//
// Threads: controls may be written from any thread and the requests run on
// the writing thread. The attached cue is exchanged whole, so any thread
// sees the old cue or the new one; the engine thread only asks whether one
// is attached and never frees it.
class HotcueControl : public QObject {
    Q_OBJECT
  public:
    enum class Status : int {
        Empty = 0,
        Set = 1,
        Active = 2,
    };

    // GUI thread; allocates.
    HotcueControl(const QString& group, int hotcueIndex);
    ~HotcueControl() override;

    int getHotcueIndex() const {
        return m_hotcueIndex;
    }

    // Not the engine thread (the copy it returns may be the last one).
    CuePointer getCue() const;
    // Any thread; never blocks, allocates or frees.
    bool hasCue() const {
        return m_pAttached.load(std::memory_order_acquire) != nullptr;
    }
    // Not the engine thread; allocates. Writers are serialised here.
    void setCue(const CuePointer& pCue);
    void resetCue();

    // Any thread; never blocks or allocates. Read from the controls.
    Status getStatus() const;
    void setStatus(Status status);
    // Any thread; never blocks or allocates. Sets the status unless no cue
    // is attached, and leaves it Empty when a detach on another thread
    // overlaps.
    void setStatusWhileAttached(Status status);
    kwelo::CueType getType() const;
    kwelo::audio::FramePos getPosition() const;
    kwelo::audio::FramePos getEndPosition() const;
    // Not the engine thread. Shows the attached cue's positions, colour and
    // type without running this object's own handlers.
    void showCue(const Cue& cue);

    kwelo::CueType getPreviewingType() const {
        return m_previewType.load();
    }
    void setPreviewingType(kwelo::CueType type) {
        m_previewType.store(type);
    }
    kwelo::audio::FramePos getPreviewingPosition() const {
        return m_previewPosition.load();
    }
    void setPreviewingPosition(kwelo::audio::FramePos position) {
        m_previewPosition.store(position);
    }

  signals:
    void hotcueSet(HotcueControl* pHotcue, double value, HotcueSetMode mode);
    void hotcueGoto(HotcueControl* pHotcue, double value);
    void hotcueGotoAndPlay(HotcueControl* pHotcue, double value);
    void hotcueGotoAndStop(HotcueControl* pHotcue, double value);
    void hotcueGotoAndLoop(HotcueControl* pHotcue, double value);
    void hotcueCueLoop(HotcueControl* pHotcue, double value);
    void hotcueActivate(HotcueControl* pHotcue, double value, HotcueSetMode mode);
    void hotcueActivatePreview(HotcueControl* pHotcue, double value);
    void hotcueClear(HotcueControl* pHotcue, double value);
    void hotcueSwap(HotcueControl* pHotcue, double value);
    void hotcuePositionChanged(HotcueControl* pHotcue, double newPosition);
    void hotcueEndPositionChanged(HotcueControl* pHotcue, double newEndPosition);

  private slots:
    void slotHotcueSet(double value);
    void slotHotcueSetCue(double value);
    void slotHotcueSetLoop(double value);
    void slotHotcueGoto(double value);
    void slotHotcueGotoAndPlay(double value);
    void slotHotcueGotoAndStop(double value);
    void slotHotcueGotoAndLoop(double value);
    void slotHotcueCueLoop(double value);
    void slotHotcueActivate(double value);
    void slotHotcueActivateCue(double value);
    void slotHotcueActivateLoop(double value);
    void slotHotcueActivatePreview(double value);
    void slotHotcueClear(double value);
    void slotHotcueSwap(double value);
    void slotHotcuePositionChanged(double newPosition);
    void slotHotcueEndPositionChanged(double newEndPosition);
    void slotHotcueColorChangeRequest(double newColor);

  private:
    // The attached cue, replaced whole.
    struct Attached {
        CuePointer pCue;
    };

    ConfigKey keyForControl(const QString& name) const;
    std::unique_ptr<ControlPushButton> makeButton(const char* name,
            void (HotcueControl::*slot)(double));
    void publish(CuePointer pCue);

    const QString m_group;
    const int m_hotcueIndex;

    std::atomic<const Attached*> m_pAttached;
    mutable std::atomic<int> m_attachedReaders;
    // Guards the owners below; never taken on the engine thread.
    QMutex m_writeMutex;
    std::unique_ptr<const Attached> m_pAttachedOwner;
    std::vector<std::unique_ptr<const Attached>> m_retiredAttached;

    std::unique_ptr<ControlObject> m_pHotcuePosition;
    std::unique_ptr<ControlObject> m_pHotcueEndPosition;
    std::unique_ptr<ControlObject> m_pHotcueStatus;
    std::unique_ptr<ControlObject> m_pHotcueType;
    std::unique_ptr<ControlObject> m_pHotcueColor;
    std::unique_ptr<ControlPushButton> m_pHotcueSet;
    std::unique_ptr<ControlPushButton> m_pHotcueSetCue;
    std::unique_ptr<ControlPushButton> m_pHotcueSetLoop;
    std::unique_ptr<ControlPushButton> m_pHotcueGoto;
    std::unique_ptr<ControlPushButton> m_pHotcueGotoAndPlay;
    std::unique_ptr<ControlPushButton> m_pHotcueGotoAndStop;
    std::unique_ptr<ControlPushButton> m_pHotcueGotoAndLoop;
    std::unique_ptr<ControlPushButton> m_pHotcueCueLoop;
    std::unique_ptr<ControlPushButton> m_pHotcueActivate;
    std::unique_ptr<ControlPushButton> m_pHotcueActivateCue;
    std::unique_ptr<ControlPushButton> m_pHotcueActivateLoop;
    std::unique_ptr<ControlPushButton> m_pHotcueActivatePreview;
    std::unique_ptr<ControlPushButton> m_pHotcueClear;
    std::unique_ptr<ControlPushButton> m_pHotcueSwap;

    std::atomic<kwelo::CueType> m_previewType;
    std::atomic<kwelo::audio::FramePos> m_previewPosition;
};

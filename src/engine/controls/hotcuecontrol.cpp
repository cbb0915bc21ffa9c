#include "engine/controls/hotcuecontrol.h"

#include <QMutexLocker>
#include <cmath>

#include "control/controlobject.h"
#include "control/controlpushbutton.h"
#include "util/assert.h"
#include "util/logger.h"

using kwelo::audio::FramePos;

namespace {

const kwelo::Logger kLogger("HotcueControl");

// The largest 24-bit RGB value.
constexpr double kMaxColor = 0xFFFFFF;

FramePos positionFrom(double engineSamplePosition) {
    return FramePos::fromEngineSamplePosMaybeInvalid(engineSamplePosition);
}

} // namespace

int hotcueIndexToHotcueNumber(int hotcueIndex) {
    if (hotcueIndex >= 0) {
        return hotcueIndex + 1;
    }
    DEBUG_ASSERT(hotcueIndex == Cue::kNoHotCue);
    return kNoHotCueNumber;
}

int hotcueNumberToHotcueIndex(int hotcueNumber) {
    if (hotcueNumber >= 1) {
        return hotcueNumber - 1;
    }
    DEBUG_ASSERT(hotcueNumber == kNoHotCueNumber);
    return Cue::kNoHotCue;
}

HotcueControl::HotcueControl(const QString& group, int hotcueIndex) :
        m_group(group),
        m_hotcueIndex(hotcueIndex),
        m_pAttached(nullptr),
        m_attachedReaders(0),
        m_previewType(kwelo::CueType::Invalid),
        m_previewPosition(kwelo::audio::kInvalidFramePos) {
    m_pHotcuePosition = std::make_unique<ControlObject>(keyForControl(QStringLiteral("position")));
    connect(m_pHotcuePosition.get(), &ControlObject::valueChanged,
            this, &HotcueControl::slotHotcuePositionChanged, Qt::DirectConnection);
    m_pHotcuePosition->set(FramePos::kLegacyInvalidEnginePosition);

    m_pHotcueEndPosition = std::make_unique<ControlObject>(
            keyForControl(QStringLiteral("endposition")));
    connect(m_pHotcueEndPosition.get(), &ControlObject::valueChanged,
            this, &HotcueControl::slotHotcueEndPositionChanged, Qt::DirectConnection);
    m_pHotcueEndPosition->set(FramePos::kLegacyInvalidEnginePosition);

    m_pHotcueStatus = std::make_unique<ControlObject>(keyForControl(QStringLiteral("status")));
    m_pHotcueStatus->setReadOnly();
    m_pHotcueStatus->addAlias(keyForControl(QStringLiteral("enabled")));

    m_pHotcueType = std::make_unique<ControlObject>(keyForControl(QStringLiteral("type")));
    m_pHotcueType->setReadOnly();

    m_pHotcueColor = std::make_unique<ControlObject>(keyForControl(QStringLiteral("color")));
    m_pHotcueColor->connectValueChangeRequest(
            this, &HotcueControl::slotHotcueColorChangeRequest, Qt::DirectConnection);

    m_pHotcueSet = makeButton("set", &HotcueControl::slotHotcueSet);
    m_pHotcueSetCue = makeButton("setcue", &HotcueControl::slotHotcueSetCue);
    m_pHotcueSetLoop = makeButton("setloop", &HotcueControl::slotHotcueSetLoop);
    m_pHotcueGoto = makeButton("goto", &HotcueControl::slotHotcueGoto);
    m_pHotcueGotoAndPlay = makeButton("gotoandplay", &HotcueControl::slotHotcueGotoAndPlay);
    m_pHotcueGotoAndStop = makeButton("gotoandstop", &HotcueControl::slotHotcueGotoAndStop);
    m_pHotcueGotoAndLoop = makeButton("gotoandloop", &HotcueControl::slotHotcueGotoAndLoop);
    m_pHotcueCueLoop = makeButton("cueloop", &HotcueControl::slotHotcueCueLoop);
    m_pHotcueActivate = makeButton("activate", &HotcueControl::slotHotcueActivate);
    m_pHotcueActivateCue = makeButton("activatecue", &HotcueControl::slotHotcueActivateCue);
    m_pHotcueActivateLoop = makeButton("activateloop", &HotcueControl::slotHotcueActivateLoop);
    m_pHotcueActivatePreview =
            makeButton("activate_preview", &HotcueControl::slotHotcueActivatePreview);
    m_pHotcueClear = makeButton("clear", &HotcueControl::slotHotcueClear);
    m_pHotcueSwap = makeButton("swap", &HotcueControl::slotHotcueSwap);
}

HotcueControl::~HotcueControl() = default;

ConfigKey HotcueControl::keyForControl(const QString& name) const {
    return ConfigKey(m_group,
            QStringLiteral("hotcue_") + QString::number(hotcueIndexToHotcueNumber(m_hotcueIndex)) +
                    QLatin1Char('_') + name);
}

std::unique_ptr<ControlPushButton> HotcueControl::makeButton(
        const char* name, void (HotcueControl::*slot)(double)) {
    auto pButton = std::make_unique<ControlPushButton>(keyForControl(QString::fromLatin1(name)));
    connect(pButton.get(), &ControlObject::valueChanged, this, slot, Qt::DirectConnection);
    return pButton;
}

// --- the attached cue ---

CuePointer HotcueControl::getCue() const {
    // Counted while copying: a cue replaced meanwhile is not freed under us.
    m_attachedReaders.fetch_add(1, std::memory_order_seq_cst);
    const Attached* pAttached = m_pAttached.load(std::memory_order_seq_cst);
    CuePointer pCue = pAttached ? pAttached->pCue : CuePointer();
    m_attachedReaders.fetch_sub(1, std::memory_order_release);
    return pCue;
}

void HotcueControl::publish(CuePointer pCue) {
    const QMutexLocker lock(&m_writeMutex);
    std::unique_ptr<const Attached> pNew;
    if (pCue) {
        pNew = std::make_unique<const Attached>(Attached{std::move(pCue)});
    }
    m_pAttached.store(pNew.get(), std::memory_order_seq_cst);
    if (m_pAttachedOwner) {
        m_retiredAttached.push_back(std::move(m_pAttachedOwner));
    }
    m_pAttachedOwner = std::move(pNew);
    // A reader counted now may hold a retired one; one that starts after the
    // store sees the new one.
    if (m_attachedReaders.load(std::memory_order_seq_cst) == 0) {
        m_retiredAttached.clear();
    }
}

void HotcueControl::setCue(const CuePointer& pCue) {
    DEBUG_ASSERT(!hasCue());
    showCue(*pCue);
    m_pHotcueStatus->setAndConfirm(static_cast<double>(
            pCue->getType() != kwelo::CueType::Invalid ? Status::Set : Status::Empty));
    publish(pCue);
}

void HotcueControl::showCue(const Cue& cue) {
    const Cue::StartAndEndPositions positions = cue.getStartAndEndPosition();
    // As the owner: the edit handlers do not run.
    m_pHotcuePosition->set(positions.startPosition.toEngineSamplePosMaybeInvalid());
    m_pHotcueEndPosition->set(positions.endPosition.toEngineSamplePosMaybeInvalid());
    m_pHotcueColor->setAndConfirm(static_cast<double>(cue.getColor().code()));
    m_pHotcueType->setAndConfirm(static_cast<double>(cue.getType()));
}

void HotcueControl::resetCue() {
    publish(CuePointer());
    m_pHotcuePosition->set(FramePos::kLegacyInvalidEnginePosition);
    m_pHotcueEndPosition->set(FramePos::kLegacyInvalidEnginePosition);
    m_pHotcueType->setAndConfirm(static_cast<double>(kwelo::CueType::Invalid));
    m_pHotcueStatus->setAndConfirm(static_cast<double>(Status::Empty));
}

HotcueControl::Status HotcueControl::getStatus() const {
    return static_cast<Status>(static_cast<int>(m_pHotcueStatus->get()));
}

void HotcueControl::setStatus(Status status) {
    m_pHotcueStatus->setAndConfirm(static_cast<double>(status));
}

void HotcueControl::setStatusWhileAttached(Status status) {
    if (!hasCue()) {
        return;
    }
    setStatus(status);
    // A detach clears the cue before it writes Empty: if it overlapped,
    // the cue is gone now and Empty is the last word.
    if (!hasCue()) {
        setStatus(Status::Empty);
    }
}

kwelo::CueType HotcueControl::getType() const {
    return static_cast<kwelo::CueType>(static_cast<int>(m_pHotcueType->get()));
}

FramePos HotcueControl::getPosition() const {
    return positionFrom(m_pHotcuePosition->get());
}

FramePos HotcueControl::getEndPosition() const {
    return positionFrom(m_pHotcueEndPosition->get());
}

// --- requests ---

void HotcueControl::slotHotcueSet(double value) {
    emit hotcueSet(this, value, HotcueSetMode::Automatic);
}

void HotcueControl::slotHotcueSetCue(double value) {
    emit hotcueSet(this, value, HotcueSetMode::CuePoint);
}

void HotcueControl::slotHotcueSetLoop(double value) {
    emit hotcueSet(this, value, HotcueSetMode::SavedLoop);
}

void HotcueControl::slotHotcueGoto(double value) {
    emit hotcueGoto(this, value);
}

void HotcueControl::slotHotcueGotoAndPlay(double value) {
    emit hotcueGotoAndPlay(this, value);
}

void HotcueControl::slotHotcueGotoAndStop(double value) {
    emit hotcueGotoAndStop(this, value);
}

void HotcueControl::slotHotcueGotoAndLoop(double value) {
    emit hotcueGotoAndLoop(this, value);
}

void HotcueControl::slotHotcueCueLoop(double value) {
    emit hotcueCueLoop(this, value);
}

void HotcueControl::slotHotcueActivate(double value) {
    emit hotcueActivate(this, value, HotcueSetMode::Automatic);
}

void HotcueControl::slotHotcueActivateCue(double value) {
    emit hotcueActivate(this, value, HotcueSetMode::CuePoint);
}

void HotcueControl::slotHotcueActivateLoop(double value) {
    emit hotcueActivate(this, value, HotcueSetMode::SavedLoop);
}

void HotcueControl::slotHotcueActivatePreview(double value) {
    emit hotcueActivatePreview(this, value);
}

void HotcueControl::slotHotcueClear(double value) {
    emit hotcueClear(this, value);
}

void HotcueControl::slotHotcueSwap(double value) {
    emit hotcueSwap(this, value);
}

void HotcueControl::slotHotcuePositionChanged(double newPosition) {
    emit hotcuePositionChanged(this, newPosition);
}

void HotcueControl::slotHotcueEndPositionChanged(double newEndPosition) {
    emit hotcueEndPositionChanged(this, newEndPosition);
}

void HotcueControl::slotHotcueColorChangeRequest(double newColor) {
    if (!(newColor >= 0 && newColor <= kMaxColor)) {
        kLogger.warning() << "slotHotcueColorChangeRequest got invalid value:" << newColor;
        return;
    }
    const CuePointer pCue = getCue();
    if (!pCue) {
        return;
    }
    VERIFY_OR_DEBUG_ASSERT(std::floor(newColor) == newColor) {
        return;
    }
    const auto color = kwelo::RgbColor(static_cast<kwelo::RgbColor::code_t>(newColor));
    pCue->setColor(color);
    m_pHotcueColor->setAndConfirm(newColor);
}

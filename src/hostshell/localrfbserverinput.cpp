// Keyboard, pointer, wheel and file-paste input of the display server.

#include <QCoreApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QQuickWindow>
#include <QUrl>
#include <QWheelEvent>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <optional>

#include "hostshell/localrfbserver.h"
#include "hostshell/precisionwheel.h"
#include "hostshell/rfbkeysym.h"

namespace kwelo::hostshell {

namespace {

constexpr qsizetype kMaxHeldKeys = 256;
constexpr int kMaxPastedFiles = 64;
constexpr int kWheelClick = 120;
// Client clock steps at least this long are not trusted as event spacing.
constexpr std::uint32_t kMaxWheelClientStep = 60000;

struct ButtonBit {
    unsigned char bit;
    Qt::MouseButton button;
};

// Mask bit 0 is the left button, bit 1 the middle and bit 2 the right one.
constexpr ButtonBit kButtonBits[] = {
        {0x01, Qt::LeftButton},
        {0x02, Qt::MiddleButton},
        {0x04, Qt::RightButton},
};

Qt::KeyboardModifier modifierOfKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
        return Qt::ShiftModifier;
    case Qt::Key_Control:
        return Qt::ControlModifier;
    case Qt::Key_Alt:
        return Qt::AltModifier;
    case Qt::Key_Meta:
        return Qt::MetaModifier;
    default:
        return Qt::NoModifier;
    }
}

bool inputTraceEnabled() {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("OSTREL_QA_INPUT_TRACE", &ok);
    return ok && value == 1;
}

void send(QQuickWindow& window, QEvent* event) {
    QCoreApplication::sendEvent(&window, event);
}

} // namespace

void LocalRfbServer::key(const QByteArray& message) {
    const bool down = message.at(1) != 0;
    const quint32 keysym = qFromBigEndian<quint32>(message.constData() + 4);
    keyEvent(keysym, down);
}

void LocalRfbServer::keyEvent(std::uint32_t keysym, bool down) {
    const std::optional<RfbKey> mapped = rfbKeyFromKeysym(keysym);
    if (!mapped) {
        return;
    }
    if (mapped->key == Qt::Key_Insert &&
            ((m_modifiers.testFlag(Qt::ShiftModifier) && !m_pasteBuffer.isEmpty()) ||
                    (!down && m_pasteKeySwallowed))) {
        // Shift+Insert with something in the paste buffer drops files
        // instead of typing, and the release that belongs to it is no key
        // either. A release still ends the key, so that an Insert pressed
        // before the paste applied cannot stay held.
        if (down) {
            m_pasteKeySwallowed = true;
            pasteFiles();
        } else {
            m_pasteKeySwallowed = false;
            m_heldKeys.remove(keysym);
        }
        return;
    }
    bool autoRepeat = false;
    if (down) {
        if (m_heldKeys.contains(keysym)) {
            autoRepeat = true;
        } else if (m_heldKeys.size() >= kMaxHeldKeys) {
            dropClient();
            return;
        } else {
            m_heldKeys.insert(keysym);
        }
    } else {
        m_heldKeys.remove(keysym);
    }
    const Qt::KeyboardModifier modifier = modifierOfKey(mapped->key);
    if (modifier != Qt::NoModifier) {
        m_modifiers.setFlag(modifier, down);
    }
    QKeyEvent event(down ? QEvent::KeyPress : QEvent::KeyRelease,
            mapped->key,
            m_modifiers,
            mapped->text,
            autoRepeat,
            1);
    event.setTimestamp(elapsedMs());
    send(m_window, &event);
}

void LocalRfbServer::pointer(const QByteArray& message) {
    pointerEvent(static_cast<unsigned char>(message.at(1)),
            qFromBigEndian<quint16>(message.constData() + 2),
            qFromBigEndian<quint16>(message.constData() + 4),
            true);
}

void LocalRfbServer::pointerEvent(unsigned char mask, quint16 x, quint16 y, bool move) {
    // Upper limit first, then 0: a window narrower than one unit gives 0.
    const double windowX = std::max(std::min(x / m_devicePixelRatio, m_window.width() - 1.0), 0.0);
    const double windowY =
            std::max(std::min(y / m_devicePixelRatio, m_window.height() - 1.0), 0.0);
    m_pointerPos = QPointF(windowX, windowY);

    if (inputTraceEnabled()) {
        qInfo() << "DJ_INPUT" << static_cast<int>(mask) << m_pointerPos << m_window.size();
    }

    setButtons(mask);
    const QPointingDevice* device = QPointingDevice::primaryPointingDevice();
    if (move) {
        QMouseEvent event(QEvent::MouseMove,
                m_pointerPos,
                m_pointerPos,
                Qt::NoButton,
                m_buttons,
                m_modifiers,
                device);
        event.setTimestamp(elapsedMs());
        send(m_window, &event);
    }

    // Bits 3 and 4 are the vertical wheel, 5 and 6 the horizontal one; each
    // message with a bit set is one click.
    const int vertical = ((mask & 0x08) ? kWheelClick : 0) - ((mask & 0x10) ? kWheelClick : 0);
    const int horizontal = ((mask & 0x20) ? kWheelClick : 0) - ((mask & 0x40) ? kWheelClick : 0);
    if (vertical != 0 || horizontal != 0) {
        QWheelEvent event(m_pointerPos,
                m_pointerPos,
                QPoint(),
                QPoint(horizontal, vertical),
                m_buttons,
                m_modifiers,
                Qt::NoScrollPhase,
                false,
                Qt::MouseEventNotSynthesized,
                device);
        event.setTimestamp(0);
        send(m_window, &event);
    }
}

void LocalRfbServer::setButtons(unsigned char mask) {
    const QPointingDevice* device = QPointingDevice::primaryPointingDevice();
    for (const ButtonBit& bit : kButtonBits) {
        const bool pressed = (mask & bit.bit) != 0;
        if (pressed == m_buttons.testFlag(bit.button)) {
            continue;
        }
        m_buttons.setFlag(bit.button, pressed);
        QMouseEvent event(pressed ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease,
                m_pointerPos,
                m_pointerPos,
                bit.button,
                m_buttons,
                m_modifiers,
                device);
        event.setTimestamp(elapsedMs());
        send(m_window, &event);
    }
}

bool LocalRfbServer::pasteFiles() {
    QList<QUrl> urls;
    const QList<QByteArray> lines = m_pasteBuffer.split('\n');
    for (const QByteArray& rawLine : lines) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith('#')) {
            continue;
        }
        if (urls.size() >= kMaxPastedFiles) {
            return false;
        }
        const QUrl url(QString::fromUtf8(line), QUrl::StrictMode);
        if (!url.isValid() || !url.isLocalFile() || !url.host(QUrl::FullyDecoded).isEmpty()) {
            return false;
        }
        // A link to a regular file counts as the file.
        if (!QFileInfo(url.toLocalFile()).isFile()) {
            return false;
        }
        urls.append(url);
    }
    if (urls.isEmpty()) {
        return false;
    }
    QMimeData mimeData;
    mimeData.setUrls(urls);
    QDragEnterEvent enter(
            m_pointerPos.toPoint(), Qt::CopyAction, &mimeData, Qt::LeftButton, Qt::NoModifier);
    send(m_window, &enter);
    QDropEvent drop(m_pointerPos, Qt::CopyAction, &mimeData, Qt::LeftButton, Qt::NoModifier);
    send(m_window, &drop);
    m_pasteBuffer.clear();
    return true;
}

void LocalRfbServer::releaseInput() {
    const QPointingDevice* device = QPointingDevice::primaryPointingDevice();
    if (m_wheelGesture) {
        QWheelEvent event(m_pointerPos,
                m_pointerPos,
                QPoint(),
                QPoint(),
                m_buttons,
                m_modifiers,
                Qt::ScrollEnd,
                false,
                Qt::MouseEventNotSynthesized,
                device);
        event.setTimestamp(elapsedMs());
        send(m_window, &event);
    }
    m_wheelGesture = false;
    m_wheelCarry = {0, 0, 0, 0};
    setButtons(0);
    const QList<std::uint32_t> held = m_heldKeys.values();
    for (std::uint32_t keysym : held) {
        keyEvent(keysym, false);
    }
    // Nothing may stay held once the client is gone.
    m_heldKeys.clear();
    m_pasteKeySwallowed = false;
    m_modifiers = Qt::NoModifier;
}

void LocalRfbServer::precision(const QByteArray& message) {
    namespace wheel = ostrel::dj::wheel;
    wheel::Event decoded;
    if (!m_precisionWheel ||
            !wheel::decode(reinterpret_cast<const unsigned char*>(message.constData()),
                    static_cast<std::size_t>(message.size()),
                    &decoded)) {
        dropClient();
        return;
    }
    const std::uint8_t scrollPhase = decoded.scrollPhase;
    const std::uint8_t momentumPhase = decoded.momentumPhase;
    if ((scrollPhase == 1 || scrollPhase == 2) && momentumPhase == 0 && !m_wheelGesture) {
        // A fresh gesture owes nothing to the last one.
        m_wheelCarry = {0, 0, 0, 0};
    }
    const bool cancelled = scrollPhase == 5 || momentumPhase == 5;
    double inputs[4] = {decoded.pixelDeltaX / m_devicePixelRatio,
            decoded.pixelDeltaY / m_devicePixelRatio,
            decoded.angleDeltaX,
            decoded.angleDeltaY};
    if (cancelled) {
        std::fill(std::begin(inputs), std::end(inputs), 0.0);
    }

    pointerEvent(decoded.buttons, decoded.x, decoded.y, false);

    // Whole numbers for the window; the fractions carry over so that a
    // gesture adds up to what the client sent.
    int whole[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        if (inputs[i] == 0.0) {
            continue;
        }
        const double value = inputs[i] + m_wheelCarry[i];
        whole[i] = static_cast<int>(std::lround(value));
        m_wheelCarry[i] = value - whole[i];
    }

    const bool momentumFlag = (decoded.flags & wheel::kFlagMomentum) != 0;
    const Qt::ScrollPhase beginOrUpdate = m_wheelGesture ? Qt::ScrollUpdate : Qt::ScrollBegin;
    std::optional<Qt::ScrollPhase> phase; // empty: an event without phase
    if (momentumPhase == 4 || momentumPhase == 5) {
        phase = Qt::ScrollEnd;
    } else if (momentumPhase == 2) {
        phase = beginOrUpdate;
    } else if (momentumPhase == 1 || momentumPhase == 3) {
        phase = Qt::ScrollMomentum;
    } else if (momentumFlag) {
        phase = Qt::ScrollMomentum;
    } else if (scrollPhase == 4 || scrollPhase == 5) {
        phase = Qt::ScrollEnd;
    } else if (scrollPhase == 1 || scrollPhase == 2) {
        phase = beginOrUpdate;
    } else if (scrollPhase == 3) {
        phase = Qt::ScrollUpdate;
    }
    if (phase) {
        m_wheelGesture = *phase != Qt::ScrollEnd;
    }

    const bool allZero = whole[0] == 0 && whole[1] == 0 && whole[2] == 0 && whole[3] == 0;
    if (phase || !allZero) {
        const std::uint32_t step = decoded.timeMs - m_lastWheelClientTime;
        std::uint64_t timestamp = 0;
        if (m_haveWheelTimestamp && step < kMaxWheelClientStep) {
            // Strictly increasing even when the client sends the same time.
            timestamp = m_lastWheelTimestamp + step + (step == 0 ? 1 : 0);
        } else {
            timestamp = std::max<std::uint64_t>(m_lastWheelTimestamp + 1, elapsedMs());
        }
        m_lastWheelTimestamp = timestamp;
        m_lastWheelClientTime = decoded.timeMs;
        m_haveWheelTimestamp = true;

        QWheelEvent event(m_pointerPos,
                m_pointerPos,
                QPoint(whole[0], whole[1]),
                QPoint(whole[2], whole[3]),
                m_buttons,
                m_modifiers,
                phase.value_or(Qt::NoScrollPhase),
                (decoded.flags & wheel::kFlagInverted) != 0,
                (decoded.flags & wheel::kFlagSynthesized) != 0
                        ? Qt::MouseEventSynthesizedBySystem
                        : Qt::MouseEventNotSynthesized,
                QPointingDevice::primaryPointingDevice());
        event.setTimestamp(timestamp);
        send(m_window, &event);
    }
    if (scrollPhase == 5 || momentumPhase == 4 || momentumPhase == 5) {
        m_wheelCarry = {0, 0, 0, 0};
    }
}

} // namespace kwelo::hostshell

#include "hostshell/rfbfixture.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QThread>
#include <QWheelEvent>

namespace kwelo::test {

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    return true;
}

EventRecorder::EventRecorder(QObject* target) {
    target->installEventFilter(this);
}

namespace {

QString buttonName(Qt::MouseButton button) {
    switch (button) {
    case Qt::LeftButton:
        return QStringLiteral("L");
    case Qt::MiddleButton:
        return QStringLiteral("M");
    case Qt::RightButton:
        return QStringLiteral("R");
    default:
        return QString::number(button);
    }
}

QString point(QPointF p) {
    return QStringLiteral("%1,%2").arg(p.x()).arg(p.y());
}

QString mods(Qt::KeyboardModifiers modifiers) {
    QStringList names;
    if (modifiers & Qt::ShiftModifier) {
        names << QStringLiteral("Shift");
    }
    if (modifiers & Qt::ControlModifier) {
        names << QStringLiteral("Ctrl");
    }
    if (modifiers & Qt::AltModifier) {
        names << QStringLiteral("Alt");
    }
    if (modifiers & Qt::MetaModifier) {
        names << QStringLiteral("Meta");
    }
    return names.isEmpty() ? QStringLiteral("-") : names.join('+');
}

} // namespace

bool EventRecorder::eventFilter(QObject*, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto* key = static_cast<QKeyEvent*>(event);
        lines << QStringLiteral("%1 key=%2 text=%3 mods=%4%5")
                         .arg(event->type() == QEvent::KeyPress ? "KeyPress" : "KeyRelease")
                         .arg(key->key(), 0, 16)
                         .arg(key->text())
                         // As sent: QKeyEvent::modifiers() flips the flag of a
                         // modifier key's own event.
                         .arg(mods(static_cast<const QInputEvent*>(key)->modifiers()))
                         .arg(key->isAutoRepeat() ? " repeat" : "");
        keyAndMouseTimestamps << key->timestamp();
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QString kind = event->type() == QEvent::MouseMove
                ? QStringLiteral("Move")
                : (event->type() == QEvent::MouseButtonPress ? QStringLiteral("Press ")
                                                             : QStringLiteral("Release ")) +
                        buttonName(mouse->button());
        lines << QStringLiteral("%1 at=%2 buttons=%3 mods=%4")
                         .arg(kind)
                         .arg(point(mouse->position()))
                         .arg(int(mouse->buttons()))
                         .arg(mods(mouse->modifiers()));
        keyAndMouseTimestamps << mouse->timestamp();
        break;
    }
    case QEvent::Wheel: {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        lines << QStringLiteral("Wheel at=%1 pixel=%2 angle=%3 phase=%4 buttons=%5%6%7")
                         .arg(point(wheel->position()))
                         .arg(point(wheel->pixelDelta()))
                         .arg(point(wheel->angleDelta()))
                         .arg(int(wheel->phase()))
                         .arg(int(wheel->buttons()))
                         .arg(wheel->inverted() ? " inverted" : "")
                         .arg(wheel->source() == Qt::MouseEventSynthesizedBySystem ? " synth"
                                                                                   : "");
        timestamps << wheel->timestamp();
        break;
    }
    case QEvent::DragEnter:
    case QEvent::Drop: {
        const auto* drop = static_cast<QDropEvent*>(event);
        QStringList urls;
        for (const QUrl& url : drop->mimeData()->urls()) {
            urls << url.toLocalFile();
        }
        lines << QStringLiteral("%1 at=%2 actions=%3 buttons=%4 mods=%5 urls=%6")
                         .arg(event->type() == QEvent::DragEnter ? "DragEnter" : "Drop")
                         .arg(point(drop->position()))
                         .arg(int(drop->possibleActions()))
                         .arg(int(drop->buttons()))
                         .arg(mods(drop->modifiers()))
                         .arg(urls.join('|'));
        break;
    }
    default:
        break;
    }
    return false;
}

void RfbServerFixture::SetUp() {
    ASSERT_TRUE(m_dir.isValid());
    m_socketPath = m_dir.filePath(QStringLiteral("display/socket"));
    m_scene = std::make_unique<OffscreenScene>();
    ASSERT_TRUE(m_scene->isValid()) << m_scene->error().toStdString();
    m_server = std::make_unique<hostshell::LocalRfbServer>(m_scene->window(), 2.0);
    m_server->frameRequested = [this]() {
        ++m_frameRequests;
    };
    ASSERT_TRUE(m_server->listen(m_socketPath));
}

void RfbServerFixture::TearDown() {
    m_server.reset();
    m_scene.reset();
}

::testing::AssertionResult RfbServerFixture::connectAndHandshake(
        rfb::Client& client, const QList<std::int32_t>& encodings) {
    if (!client.connectTo(m_socketPath)) {
        return ::testing::AssertionFailure() << "cannot connect";
    }
    const std::optional<rfb::ServerInit> init = client.handshake();
    if (!init) {
        return ::testing::AssertionFailure() << "handshake failed";
    }
    if (!encodings.isEmpty() && !client.setEncodings(encodings)) {
        return ::testing::AssertionFailure() << "SetEncodings not sent";
    }
    // Let the server take everything sent so far.
    client.pumpFor(20);
    return ::testing::AssertionSuccess();
}

bool RfbServerFixture::waitFrameWanted(int timeoutMs) {
    return waitUntil([this]() { return m_server->frameWanted(); }, timeoutMs);
}

std::optional<rfb::Update> RfbServerFixture::serveFrame(rfb::Client& client, const QImage& image) {
    if (!waitFrameWanted()) {
        return std::nullopt;
    }
    m_server->present(image);
    return client.readUpdate();
}

QByteArray wirePixels(const QImage& image) {
    QByteArray bytes;
    bytes.reserve(qsizetype{image.width()} * image.height() * 4);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            bytes.append(static_cast<char>(qBlue(pixel)));
            bytes.append(static_cast<char>(qGreen(pixel)));
            bytes.append(static_cast<char>(qRed(pixel)));
            bytes.append(static_cast<char>(0xFF));
        }
    }
    return bytes;
}

} // namespace kwelo::test

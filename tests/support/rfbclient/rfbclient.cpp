#include "support/rfbclient/rfbclient.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace kwelo::test::rfb {

namespace {

void putU8(QByteArray* out, std::uint32_t value) {
    out->append(static_cast<char>(value & 0xFF));
}

void putU16(QByteArray* out, std::uint32_t value) {
    putU8(out, value >> 8);
    putU8(out, value);
}

void putU32(QByteArray* out, std::uint32_t value) {
    putU16(out, value >> 16);
    putU16(out, value & 0xFFFF);
}

std::uint32_t u16(const QByteArray& bytes, qsizetype at) {
    return (std::uint32_t{static_cast<unsigned char>(bytes[at])} << 8) |
            static_cast<unsigned char>(bytes[at + 1]);
}

std::uint32_t u32(const QByteArray& bytes, qsizetype at) {
    return (u16(bytes, at) << 16) | u16(bytes, at + 2);
}

// Waits in short slices so that the pump runs often.
constexpr int kPollSliceMs = 2;

} // namespace

QByteArray serverPixelFormat() {
    QByteArray format;
    putU8(&format, 32); // bits per pixel
    putU8(&format, 24); // depth
    putU8(&format, 0); // big endian
    putU8(&format, 1); // true colour
    putU16(&format, 255);
    putU16(&format, 255);
    putU16(&format, 255);
    putU8(&format, 16);
    putU8(&format, 8);
    putU8(&format, 0);
    format.append(3, '\0');
    return format;
}

QImage Update::image() const {
    const Rectangle* raw = find(kEncodingRaw);
    if (raw == nullptr) {
        return QImage();
    }
    QImage image(raw->width, raw->height, QImage::Format_RGB32);
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw->data.constData());
    for (int y = 0; y < raw->height; ++y) {
        for (int x = 0; x < raw->width; ++x) {
            const unsigned char* pixel = bytes + (qsizetype{y} * raw->width + x) * 4;
            // Blue, green, red, padding.
            image.setPixel(x, y, qRgb(pixel[2], pixel[1], pixel[0]));
        }
    }
    return image;
}

const Rectangle* Update::find(std::int32_t encoding) const {
    for (const Rectangle& rectangle : rectangles) {
        if (rectangle.encoding == encoding) {
            return &rectangle;
        }
    }
    return nullptr;
}

std::int32_t fixed(double value) {
    return static_cast<std::int32_t>(std::lround(value * 65536.0));
}

QByteArray setPixelFormatMessage(const QByteArray& pixelFormat) {
    QByteArray message;
    putU8(&message, 0);
    message.append(3, '\0');
    message.append(pixelFormat);
    return message;
}

QByteArray setEncodingsMessage(const QList<std::int32_t>& encodings) {
    QByteArray message;
    putU8(&message, 2);
    putU8(&message, 0);
    putU16(&message, static_cast<std::uint32_t>(encodings.size()));
    for (std::int32_t encoding : encodings) {
        putU32(&message, static_cast<std::uint32_t>(encoding));
    }
    return message;
}

QByteArray updateRequestMessage(bool incremental, int x, int y, int width, int height) {
    QByteArray message;
    putU8(&message, 3);
    putU8(&message, incremental ? 1 : 0);
    putU16(&message, x);
    putU16(&message, y);
    putU16(&message, width);
    putU16(&message, height);
    return message;
}

QByteArray keyMessage(bool down, std::uint32_t keysym) {
    QByteArray message;
    putU8(&message, 4);
    putU8(&message, down ? 1 : 0);
    putU16(&message, 0);
    putU32(&message, keysym);
    return message;
}

QByteArray pointerMessage(std::uint8_t mask, int x, int y) {
    QByteArray message;
    putU8(&message, 5);
    putU8(&message, mask);
    putU16(&message, x);
    putU16(&message, y);
    return message;
}

QByteArray cutTextMessage(const QByteArray& text) {
    QByteArray message;
    putU8(&message, 6);
    message.append(3, '\0');
    putU32(&message, static_cast<std::uint32_t>(text.size()));
    message.append(text);
    return message;
}

QByteArray precisionWheelMessage(const PrecisionWheel& wheel) {
    QByteArray message;
    putU8(&message, 249);
    putU8(&message, wheel.version);
    putU8(&message, wheel.flags);
    putU8(&message, wheel.buttons);
    putU16(&message, wheel.x);
    putU16(&message, wheel.y);
    putU32(&message, static_cast<std::uint32_t>(wheel.pixelDeltaX));
    putU32(&message, static_cast<std::uint32_t>(wheel.pixelDeltaY));
    putU32(&message, static_cast<std::uint32_t>(wheel.angleDeltaX));
    putU32(&message, static_cast<std::uint32_t>(wheel.angleDeltaY));
    putU8(&message, wheel.scrollPhase);
    putU8(&message, wheel.momentumPhase);
    putU16(&message, wheel.reserved);
    putU32(&message, wheel.timeMs);
    return message;
}

QByteArray setDesktopSizeMessage(int width, int height, int screens) {
    QByteArray message;
    putU8(&message, 251);
    putU8(&message, 0);
    putU16(&message, width);
    putU16(&message, height);
    putU8(&message, screens);
    putU8(&message, 0);
    for (int i = 0; i < screens; ++i) {
        putU32(&message, 0); // id
        putU16(&message, 0);
        putU16(&message, 0);
        putU16(&message, width);
        putU16(&message, height);
        putU32(&message, 0); // flags
    }
    return message;
}

void Client::processQtEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

Client::Client(std::function<void()> pump) :
        m_pump(std::move(pump)) {
}

Client::~Client() {
    close();
}

bool Client::connectTo(const QString& socketPath) {
    close();
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= static_cast<qsizetype>(sizeof(address.sun_path))) {
        return false;
    }
    std::memcpy(address.sun_path, path.constData(), path.size());
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0) {
        return false;
    }
    // Connecting to a listening Unix socket completes at once or fails.
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 &&
            errno != EINPROGRESS && errno != EAGAIN) {
        close();
        return false;
    }
    if (m_pump) {
        m_pump();
    }
    return true;
}

void Client::adopt(int fd) {
    close();
    m_fd = fd;
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
}

void Client::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool Client::waitFor(short events, int timeoutMs) {
    if (m_fd < 0) {
        return false;
    }
    if (m_pump) {
        m_pump();
    }
    pollfd entry = {m_fd, events, 0};
    const int slice = m_pump ? std::min(timeoutMs, kPollSliceMs) : timeoutMs;
    return ::poll(&entry, 1, std::max(slice, 0)) > 0;
}

std::optional<ServerInit> Client::handshake(bool shared) {
    const std::optional<QByteArray> version = read(12);
    if (!version || *version != QByteArrayLiteral("RFB 003.008\n")) {
        return std::nullopt;
    }
    if (!send(QByteArrayLiteral("RFB 003.008\n"))) {
        return std::nullopt;
    }
    const std::optional<QByteArray> types = read(2);
    if (!types || *types != QByteArray("\x01\x01", 2)) {
        return std::nullopt;
    }
    if (!send(QByteArray("\x01", 1))) {
        return std::nullopt;
    }
    const std::optional<QByteArray> result = read(4);
    if (!result || *result != QByteArray(4, '\0')) {
        return std::nullopt;
    }
    if (!send(QByteArray(1, shared ? '\x01' : '\0'))) {
        return std::nullopt;
    }
    const std::optional<QByteArray> head = read(24);
    if (!head) {
        return std::nullopt;
    }
    ServerInit init;
    init.width = static_cast<int>(u16(*head, 0));
    init.height = static_cast<int>(u16(*head, 2));
    init.pixelFormat = head->mid(4, 16);
    const std::uint32_t nameLength = u32(*head, 20);
    if (nameLength > 4096) {
        return std::nullopt;
    }
    const std::optional<QByteArray> name = read(nameLength);
    if (!name) {
        return std::nullopt;
    }
    init.name = *name;
    return init;
}

bool Client::send(const QByteArray& bytes) {
    qsizetype sent = 0;
    QElapsedTimer timer;
    timer.start();
    while (sent < bytes.size()) {
        if (m_fd < 0) {
            return false;
        }
        const ssize_t n =
                ::send(m_fd, bytes.constData() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (timer.elapsed() > 10000) {
                return false;
            }
            waitFor(POLLOUT, 10000 - static_cast<int>(timer.elapsed()));
            continue;
        }
        return false;
    }
    if (m_pump) {
        m_pump();
    }
    return true;
}

std::optional<QByteArray> Client::read(qsizetype count, int timeoutMs) {
    QByteArray result(count, Qt::Uninitialized);
    qsizetype have = 0;
    QElapsedTimer timer;
    timer.start();
    while (have < count) {
        if (m_fd < 0) {
            return std::nullopt;
        }
        const ssize_t n = ::recv(m_fd, result.data() + have, count - have, 0);
        if (n > 0) {
            have += n;
            continue;
        }
        if (n == 0) {
            close();
            return std::nullopt;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            close();
            return std::nullopt;
        }
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0) {
            return std::nullopt;
        }
        waitFor(POLLIN, static_cast<int>(left));
    }
    return result;
}

bool Client::drop(qsizetype count, int timeoutMs) {
    constexpr qsizetype kDropBufferBytes = 1 << 20;
    m_dropBuffer.resize(kDropBufferBytes);
    qsizetype have = 0;
    QElapsedTimer timer;
    timer.start();
    while (have < count) {
        if (m_fd < 0) {
            return false;
        }
        const ssize_t n = ::recv(
                m_fd, m_dropBuffer.data(), std::min(count - have, kDropBufferBytes), 0);
        if (n > 0) {
            have += n;
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            close();
            return false;
        }
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0) {
            return false;
        }
        waitFor(POLLIN, static_cast<int>(left));
    }
    return true;
}

QByteArray Client::readAvailable(int waitMs, qsizetype maxBytes) {
    QByteArray result;
    QElapsedTimer timer;
    timer.start();
    char buffer[65536];
    while (m_fd >= 0 && result.size() < maxBytes) {
        const ssize_t n = ::recv(m_fd,
                buffer,
                std::min<qsizetype>(sizeof(buffer), maxBytes - result.size()),
                0);
        if (n > 0) {
            result.append(buffer, n);
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            close();
            break;
        }
        const qint64 left = waitMs - timer.elapsed();
        if (left <= 0) {
            break;
        }
        waitFor(POLLIN, static_cast<int>(left));
    }
    return result;
}

bool Client::waitClosed(int timeoutMs, QByteArray* received) {
    QElapsedTimer timer;
    timer.start();
    char buffer[65536];
    while (m_fd >= 0) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof(buffer), 0);
        if (n > 0) {
            if (received != nullptr) {
                received->append(buffer, n);
            }
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            close();
            return true;
        }
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0) {
            return false;
        }
        waitFor(POLLIN, static_cast<int>(left));
    }
    return true;
}

void Client::pumpFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        if (m_pump) {
            m_pump();
        }
        ::usleep(1000);
    }
}

std::optional<Update> Client::readUpdate(int timeoutMs, Pixels pixels) {
    const std::optional<QByteArray> head = read(4, timeoutMs);
    if (!head || head->at(0) != 0) {
        return std::nullopt;
    }
    Update update;
    const std::uint32_t count = u16(*head, 2);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::optional<QByteArray> rectHead = read(12, timeoutMs);
        if (!rectHead) {
            return std::nullopt;
        }
        Rectangle rectangle;
        rectangle.x = static_cast<int>(u16(*rectHead, 0));
        rectangle.y = static_cast<int>(u16(*rectHead, 2));
        rectangle.width = static_cast<int>(u16(*rectHead, 4));
        rectangle.height = static_cast<int>(u16(*rectHead, 6));
        rectangle.encoding = static_cast<std::int32_t>(u32(*rectHead, 8));
        qsizetype dataLength = 0;
        if (rectangle.encoding == kEncodingRaw) {
            dataLength = qsizetype{rectangle.width} * rectangle.height * 4;
        } else if (rectangle.encoding == kEncodingExtendedDesktopSize) {
            const std::optional<QByteArray> screens = read(4, timeoutMs);
            if (!screens) {
                return std::nullopt;
            }
            rectangle.data = *screens;
            dataLength = 16 * static_cast<unsigned char>(screens->at(0));
        } else if (rectangle.encoding != kEncodingDesktopSize) {
            return std::nullopt;
        }
        if (dataLength > 0 && rectangle.encoding == kEncodingRaw && pixels == Pixels::Drop) {
            if (!drop(dataLength, timeoutMs)) {
                return std::nullopt;
            }
        } else if (dataLength > 0) {
            std::optional<QByteArray> data = read(dataLength, timeoutMs);
            if (!data) {
                return std::nullopt;
            }
            if (rectangle.data.isEmpty()) {
                rectangle.data = std::move(*data);
            } else {
                rectangle.data.append(*data);
            }
        }
        update.rectangles.append(std::move(rectangle));
    }
    return update;
}

bool Client::setEncodings(const QList<std::int32_t>& encodings) {
    return send(setEncodingsMessage(encodings));
}

bool Client::requestUpdate(bool incremental) {
    return send(updateRequestMessage(incremental, 0, 0, 0, 0));
}

bool Client::key(bool down, std::uint32_t keysym) {
    return send(keyMessage(down, keysym));
}

bool Client::pointer(std::uint8_t mask, int x, int y) {
    return send(pointerMessage(mask, x, y));
}

bool Client::wheel(const PrecisionWheel& wheel) {
    return send(precisionWheelMessage(wheel));
}

bool Client::cutText(const QByteArray& text) {
    return send(cutTextMessage(text));
}

bool Client::setDesktopSize(int width, int height) {
    return send(setDesktopSizeMessage(width, height));
}

} // namespace kwelo::test::rfb

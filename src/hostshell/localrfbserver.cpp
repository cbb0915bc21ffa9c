#include "hostshell/localrfbserver.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QQuickWindow>
#include <QtEndian>
#include <cerrno>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>

#include "hostshell/localrfbserverwriter.h"
#include "hostshell/precisionwheel.h"
#include "util/logger.h"

namespace kwelo::hostshell {

namespace {

const kwelo::Logger kLogger("LocalRfbServer");

constexpr char kProtocolVersion[] = "RFB 003.008\n";
constexpr qsizetype kProtocolVersionLength = 12;

// 32 bits per pixel, depth 24, little-endian true colour, maxima 255,
// shifts 16, 8 and 0, three bytes of padding.
constexpr unsigned char kPixelFormat[16] = {
        0x20, 0x18, 0x00, 0x01, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x10, 0x08, 0x00, 0x00, 0x00, 0x00};

constexpr char kDesktopName[] =
        "Local graphical surface;ostrel-wheel-axes=1;ostrel-wheel-precision=1";

constexpr std::int32_t kEncodingRaw = 0;
constexpr std::int32_t kEncodingDesktopSize = -223;
constexpr std::int32_t kEncodingExtendedDesktopSize = -308;
constexpr std::int32_t kEncodingPrecisionWheel = ('O' << 24) | ('W' << 16) | ('P' << 8) | '1';

constexpr qsizetype kMaxBufferedInput = 65536;
constexpr qint64 kReadBufferSize = 65536;
constexpr int kSendBufferSize = 4194304;
constexpr quint16 kMaxEncodings = 1023;
constexpr quint32 kMaxCutText = 60000;
constexpr int kMinDesktopWidth = 640;
constexpr int kMinDesktopHeight = 480;
constexpr int kMaxDesktopExtent = 4096;

enum ClientMessage : unsigned char {
    SetPixelFormat = 0,
    SetEncodings = 2,
    FramebufferUpdateRequest = 3,
    KeyEvent = 4,
    PointerEvent = 5,
    ClientCutText = 6,
    PrecisionWheel = ostrel::dj::wheel::kMessageType,
    SetDesktopSize = 251,
};

quint16 getU16(const char* bytes) {
    return qFromBigEndian<quint16>(bytes);
}

quint32 getU32(const char* bytes) {
    return qFromBigEndian<quint32>(bytes);
}

void putU16(QByteArray* out, quint32 value) {
    out->append(static_cast<char>((value >> 8) & 0xFF));
    out->append(static_cast<char>(value & 0xFF));
}

void putU32(QByteArray* out, quint32 value) {
    putU16(out, value >> 16);
    putU16(out, value & 0xFFFF);
}

int roundHalfAwayFromZero(double value) {
    return static_cast<int>(std::lround(value));
}

// The display socket is guarded by file permissions alone (the protocol
// offers no security), so its folder must not let anyone else replace or
// remove it. A missing folder is created private to us.
bool prepareSocketFolder(const QString& socketPath) {
    const QString folder = QFileInfo(socketPath).absolutePath();
    const QByteArray nativeFolder = QFile::encodeName(folder);
    struct stat info = {};
    if (::stat(nativeFolder.constData(), &info) != 0) {
        if (!QDir().mkpath(QFileInfo(folder).absolutePath())) {
            return false;
        }
        if (::mkdir(nativeFolder.constData(), S_IRWXU) != 0 ||
                ::stat(nativeFolder.constData(), &info) != 0) {
            return false;
        }
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        kLogger.warning() << "Display socket folder is not a folder of our own:" << folder;
        return false;
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        kLogger.warning() << "Display socket folder is writable by others:" << folder;
        return false;
    }
    return true;
}

// Qt puts a user-only socket in place by renaming it over the path, which
// would silently take the path from a live server or replace any other
// file. Only a socket nobody listens on any more is replaced.
bool socketPathIsFree(const QString& socketPath) {
    const QByteArray path = QFile::encodeName(socketPath);
    struct stat info = {};
    if (::lstat(path.constData(), &info) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISSOCK(info.st_mode)) {
        return false;
    }
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= static_cast<qsizetype>(sizeof(address.sun_path))) {
        return false;
    }
    std::memcpy(address.sun_path, path.constData(), path.size());
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0) {
        return false;
    }
    const bool refused =
            ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 &&
            errno == ECONNREFUSED;
    ::close(probe);
    return refused && ::unlink(path.constData()) == 0;
}

bool socketFileIsPrivate(const QString& socketPath) {
    struct stat info = {};
    if (::lstat(QFile::encodeName(socketPath).constData(), &info) != 0) {
        return false;
    }
    return S_ISSOCK(info.st_mode) && info.st_uid == ::geteuid() &&
            (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// Only processes of our own user may drive the display.
bool peerIsOwnUser(const QLocalSocket& socket) {
    const qintptr fd = socket.socketDescriptor();
    if (fd < 0) {
        return false;
    }
    struct ucred credentials = {};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
            length != sizeof(credentials)) {
        return false;
    }
    return credentials.uid == ::geteuid();
}

} // namespace

LocalRfbServer::LocalRfbServer(QQuickWindow& window, double devicePixelRatio) :
        m_window(window),
        m_devicePixelRatio(devicePixelRatio) {
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    m_clock.start();
    connect(&m_server, &QLocalServer::newConnection, this, &LocalRfbServer::acceptConnection);
}

LocalRfbServer::~LocalRfbServer() {
    m_server.disconnect(this);
    if (m_client) {
        m_client->disconnect(this);
        releaseInput();
        closeWriter();
        if (m_client) {
            m_client->abort();
        }
    }
    closeWriter();
    m_server.close();
}

bool LocalRfbServer::listen(const QString& socketPath) {
    if (socketPath.isEmpty()) {
        return false;
    }
    // QLocalServer puts a name not starting with "/" under the temporary
    // folder, out of reach of the folder checks; and ".." after a link means
    // another folder to the system than to a path check. One absolute, clean
    // path is both checked and listened on.
    const QString path = QDir::cleanPath(QDir::current().absoluteFilePath(socketPath));
    if (!prepareSocketFolder(path)) {
        return false;
    }
    if (!socketPathIsFree(path)) {
        kLogger.warning() << "Display socket path is in use:" << path;
        return false;
    }
    if (!m_server.listen(path)) {
        kLogger.warning() << "Cannot listen on the display socket" << path << ":"
                          << m_server.errorString();
        return false;
    }
    if (!socketFileIsPrivate(m_server.fullServerName())) {
        kLogger.warning() << "Display socket is not private to the user:" << path;
        m_server.close();
        return false;
    }
    return true;
}

bool LocalRfbServer::clientConnected() const {
    return m_client && m_client->state() == QLocalSocket::ConnectedState;
}

bool LocalRfbServer::frameWanted() const {
    return clientConnected() && m_phase == Normal && m_updatePending && unsentBytes() == 0;
}

bool LocalRfbServer::inputHeld() const {
    return m_buttons != Qt::NoButton || !m_heldKeys.isEmpty();
}

std::uint64_t LocalRfbServer::elapsedMs() const {
    return static_cast<std::uint64_t>(m_clock.elapsed());
}

void LocalRfbServer::acceptConnection() {
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        if (m_client && m_client->state() == QLocalSocket::UnconnectedState) {
            // Its disconnected notification has not arrived yet.
            clientDisconnected(m_client);
        }
        if (m_client || !peerIsOwnUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_client = socket;
        m_haveWheelTimestamp = false;
        m_lastWheelTimestamp = 0;
        m_wheelCarry = {0, 0, 0, 0};
        m_phase = AwaitingVersion;
        m_desktopSize = false;
        m_extendedDesktopSize = false;
        m_resizeRequested = false;
        m_precisionWheel = false;
        m_wheelGesture = false;
        m_input.clear();
        m_inputOffset = 0;
        m_pasteBuffer.clear();
        m_pasteKeySwallowed = false;
        m_updatePending = false;
        m_buttons = Qt::NoButton;
        m_modifiers = Qt::NoModifier;

        const qintptr fd = socket->socketDescriptor();
        if (fd >= 0) {
            const int size = kSendBufferSize;
            ::setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
        }
        socket->setReadBufferSize(kReadBufferSize);
        connect(socket, &QLocalSocket::readyRead, this, &LocalRfbServer::receive);
        connect(socket, &QLocalSocket::disconnected, this, [this, socket]() {
            clientDisconnected(socket);
        });
        openWriter(*socket);
        if (!m_writer) {
            // Nothing could ever reach this client.
            dropClient();
            continue;
        }
        writeToClient(QByteArray(kProtocolVersion, kProtocolVersionLength));
    }
}

void LocalRfbServer::receive() {
    if (!clientConnected()) {
        return;
    }
    m_input.append(m_client->readAll());
    if (m_input.size() - m_inputOffset > kMaxBufferedInput) {
        dropClient();
        return;
    }
    if (m_processing) {
        return;
    }
    processInput();
}

void LocalRfbServer::processInput() {
    m_processing = true;
    while (clientConnected() && handleMessage()) {
    }
    m_processing = false;
    // Handled messages are skipped by offset while the loop runs, so that a
    // burst of small messages costs no repeated moves of the buffer.
    m_input.remove(0, m_inputOffset);
    m_inputOffset = 0;
}

QByteArray LocalRfbServer::takeInput(qsizetype length) {
    QByteArray message = m_input.mid(m_inputOffset, length);
    m_inputOffset += length;
    return message;
}

bool LocalRfbServer::handleMessage() {
    const qsizetype available = m_input.size() - m_inputOffset;
    if (available <= 0) {
        return false;
    }
    const char* head = m_input.constData() + m_inputOffset;
    switch (m_phase) {
    case AwaitingVersion:
        if (available < kProtocolVersionLength) {
            return false;
        }
        if (std::memcmp(head, kProtocolVersion, kProtocolVersionLength) != 0) {
            dropClient();
            return false;
        }
        takeInput(kProtocolVersionLength);
        // One security type: None.
        writeToClient(QByteArray("\x01\x01", 2));
        m_phase = AwaitingSecurity;
        return true;
    case AwaitingSecurity:
        if (head[0] != 1) {
            dropClient();
            return false;
        }
        takeInput(1);
        writeToClient(QByteArray(4, '\0'));
        m_phase = AwaitingClientInit;
        return true;
    case AwaitingClientInit:
        // The shared flag does not matter: there is only ever one client.
        takeInput(1);
        writeServerInit();
        m_phase = Normal;
        return true;
    case Normal:
        break;
    default:
        dropClient();
        return false;
    }

    const auto type = static_cast<unsigned char>(head[0]);
    switch (type) {
    case SetPixelFormat: {
        if (available < 20) {
            return false;
        }
        const QByteArray message = takeInput(20);
        if (std::memcmp(message.constData() + 4, kPixelFormat, sizeof(kPixelFormat)) != 0) {
            dropClient();
            return false;
        }
        return true;
    }
    case SetEncodings: {
        if (available < 4) {
            return false;
        }
        const quint16 count = getU16(head + 2);
        if (count > kMaxEncodings) {
            dropClient();
            return false;
        }
        const qsizetype length = 4 + 4 * qsizetype{count};
        if (available < length) {
            return false;
        }
        setEncodings(takeInput(length));
        return true;
    }
    case FramebufferUpdateRequest:
        if (available < 10) {
            return false;
        }
        updateRequest(takeInput(10));
        return true;
    case KeyEvent:
        if (available < 8) {
            return false;
        }
        key(takeInput(8));
        return true;
    case PointerEvent:
        if (available < 6) {
            return false;
        }
        pointer(takeInput(6));
        return true;
    case ClientCutText: {
        if (available < 8) {
            return false;
        }
        const quint32 length = getU32(head + 4);
        if (length > kMaxCutText) {
            dropClient();
            return false;
        }
        if (available < 8 + qsizetype{length}) {
            return false;
        }
        m_pasteBuffer = takeInput(8 + qsizetype{length}).mid(8);
        return true;
    }
    case PrecisionWheel:
        if (available < static_cast<qsizetype>(ostrel::dj::wheel::kMessageLength)) {
            return false;
        }
        precision(takeInput(ostrel::dj::wheel::kMessageLength));
        return true;
    case SetDesktopSize: {
        if (available < 8) {
            return false;
        }
        if (static_cast<unsigned char>(head[6]) != 1) {
            dropClient();
            return false;
        }
        if (available < 24) {
            return false;
        }
        return setDesktopSize(takeInput(24));
    }
    default:
        dropClient();
        return false;
    }
}

void LocalRfbServer::setEncodings(const QByteArray& message) {
    m_desktopSize = false;
    m_extendedDesktopSize = false;
    m_precisionWheel = false;
    const quint16 count = getU16(message.constData() + 2);
    for (int i = 0; i < count; ++i) {
        const auto encoding = static_cast<std::int32_t>(getU32(message.constData() + 4 + 4 * i));
        switch (encoding) {
        case kEncodingDesktopSize:
            m_desktopSize = true;
            break;
        case kEncodingExtendedDesktopSize:
            m_extendedDesktopSize = true;
            break;
        case kEncodingPrecisionWheel:
            m_precisionWheel = true;
            break;
        default:
            // Frames are always Raw.
            break;
        }
    }
}

void LocalRfbServer::updateRequest(const QByteArray& message) {
    // The rectangle does not matter: every update covers the whole
    // framebuffer. Requests merge until one is answered.
    const bool incremental = message.at(1) != 0;
    if (m_updatePending) {
        m_incremental = m_incremental && incremental;
    } else {
        m_incremental = incremental;
    }
    m_updatePending = true;
    if (frameRequested) {
        frameRequested();
    }
}

bool LocalRfbServer::setDesktopSize(const QByteArray& message) {
    const int width = getU16(message.constData() + 2);
    const int height = getU16(message.constData() + 4);
    if (!m_extendedDesktopSize || width < kMinDesktopWidth || width > kMaxDesktopExtent ||
            height < kMinDesktopHeight || height > kMaxDesktopExtent) {
        dropClient();
        return false;
    }
    // No reply of its own: the next update carries the new size with the
    // reason "requested by this client".
    m_window.setGeometry(0,
            0,
            roundHalfAwayFromZero(width / m_devicePixelRatio),
            roundHalfAwayFromZero(height / m_devicePixelRatio));
    m_resizeRequested = true;
    m_updatePending = true;
    return true;
}

QSize LocalRfbServer::framebufferSizeOfWindow() const {
    return QSize(roundHalfAwayFromZero(m_window.width() * m_devicePixelRatio),
            roundHalfAwayFromZero(m_window.height() * m_devicePixelRatio));
}

void LocalRfbServer::writeServerInit() {
    const QSize size = framebufferSizeOfWindow();
    m_sentSize[0] = size.width();
    m_sentSize[1] = size.height();
    QByteArray message;
    putU16(&message, static_cast<quint32>(qBound(0, size.width(), 0xFFFF)));
    putU16(&message, static_cast<quint32>(qBound(0, size.height(), 0xFFFF)));
    message.append(reinterpret_cast<const char*>(kPixelFormat), sizeof(kPixelFormat));
    const qsizetype nameLength = sizeof(kDesktopName) - 1;
    putU32(&message, static_cast<quint32>(nameLength));
    message.append(kDesktopName, nameLength);
    writeToClient(message);
}

void LocalRfbServer::present(const QImage& image) {
    if (!frameWanted() || image.isNull()) {
        return;
    }
    if (image.width() > 0xFFFF || image.height() > 0xFFFF) {
        // Not expressible on the wire; the request stays pending.
        return;
    }
    const bool sizeChanged = image.width() != m_sentSize[0] || image.height() != m_sentSize[1] ||
            m_resizeRequested;
    if (!sizeChanged && m_incremental && sameAsLastImage(image) && presentUnchanged()) {
        return;
    }
    m_lastImage = image;
    if (sizeChanged && !m_desktopSize && !m_extendedDesktopSize) {
        dropClient();
        return;
    }
    // The writer packs the pixels from the shared image on its own thread.
    m_writer->writeFrame(updateHeader(image.size(), sizeChanged), image);
    m_updatePending = false;
}

bool LocalRfbServer::sameAsLastImage(const QImage& image) const {
    // Images of different formats count as different: at worst a picture
    // is sent again.
    return image.format() == m_lastImage.format() && image == m_lastImage;
}

QByteArray LocalRfbServer::updateHeader(QSize size, bool sizeChanged) {
    constexpr qsizetype kMaxHeaderBytes = 4 + 12 + 4 + 16 + 12;
    QByteArray header;
    header.reserve(kMaxHeaderBytes);
    header.append('\0');
    header.append('\0');
    putU16(&header, sizeChanged ? 2 : 1);
    const auto width = static_cast<quint32>(size.width());
    const auto height = static_cast<quint32>(size.height());
    if (sizeChanged) {
        putU16(&header, m_resizeRequested ? 1 : 0);
        putU16(&header, 0);
        putU16(&header, width);
        putU16(&header, height);
        if (m_extendedDesktopSize) {
            putU32(&header, static_cast<quint32>(kEncodingExtendedDesktopSize));
            header.append('\x01');
            header.append(3, '\0');
            putU32(&header, 0); // screen id
            putU16(&header, 0);
            putU16(&header, 0);
            putU16(&header, width);
            putU16(&header, height);
            putU32(&header, 0); // flags
        } else {
            putU32(&header, static_cast<quint32>(kEncodingDesktopSize));
        }
        m_sentSize[0] = size.width();
        m_sentSize[1] = size.height();
        m_resizeRequested = false;
    }
    putU16(&header, 0);
    putU16(&header, 0);
    putU16(&header, width);
    putU16(&header, height);
    putU32(&header, kEncodingRaw);
    return header;
}

bool LocalRfbServer::presentUnchanged() {
    if (!frameWanted() || !m_incremental || m_resizeRequested) {
        return false;
    }
    if (framebufferSizeOfWindow() != QSize(m_sentSize[0], m_sentSize[1])) {
        return false;
    }
    writeToClient(QByteArray(4, '\0'));
    m_updatePending = false;
    return true;
}

void LocalRfbServer::dropClient() {
    // Silent by design: nothing is written or logged.
    QLocalSocket* const socket = m_client;
    closeWriter();
    if (socket) {
        socket->abort();
    }
    m_input.clear();
    m_inputOffset = 0;
    m_phase = AwaitingVersion;
    m_updatePending = false;
    if (socket && m_client == socket) {
        // The abort normally brings the disconnected notification at once.
        clientDisconnected(socket);
    }
}

void LocalRfbServer::clientDisconnected(QLocalSocket* socket) {
    if (socket && socket == m_client) {
        socket->disconnect(this);
        closeWriter();
        releaseInput();
        m_client = nullptr;
        m_updatePending = false;
        m_input.clear();
        m_inputOffset = 0;
    }
    if (socket) {
        socket->deleteLater();
    }
}

// Frames are 20 MB. Handing them to QLocalSocket would copy each into its
// write buffer on the GUI thread, so the server's own writer sends through a
// duplicate of the descriptor.
void LocalRfbServer::openWriter(const QLocalSocket& socket) {
    closeWriter();
    const qintptr fd = socket.socketDescriptor();
    m_writer = LocalRfbServerWriter::open(
            fd >= 0 ? ::fcntl(static_cast<int>(fd), F_DUPFD_CLOEXEC, 0) : -1);
}

void LocalRfbServer::closeWriter() {
    m_writer.reset();
}

qsizetype LocalRfbServer::unsentBytes() const {
    return m_writer ? m_writer->unsentBytes() : 0;
}

void LocalRfbServer::writeToClient(const QByteArray& bytes) {
    // Without a connection nothing will ever go out.
    if (m_writer) {
        m_writer->write(bytes);
    }
}

} // namespace kwelo::hostshell

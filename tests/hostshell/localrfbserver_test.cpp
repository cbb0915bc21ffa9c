#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>
#include <cstring>
#include <functional>

#include "hostshell/rfbfixture.h"
#include "support/requiredtools.h"

namespace kwelo::test {
namespace {

using rfb::Client;

constexpr unsigned char kExpectedPixelFormat[16] = {
        0x20, 0x18, 0x00, 0x01, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x10, 0x08, 0x00, 0x00, 0x00, 0x00};
const QByteArray kExpectedName(
        "Local graphical surface;ostrel-wheel-axes=1;ostrel-wheel-precision=1");

QImage solidImage(QSize size, QRgb color) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

class LocalRfbServerTest : public RfbServerFixture {};

TEST_F(LocalRfbServerTest, HandshakeBytesAndServerInit) {
    // Any shared flag is accepted.
    for (char shared : {'\0', '\x01', '\x07'}) {
        SCOPED_TRACE(int(shared));
        Client client;
        ASSERT_TRUE(client.connectTo(m_socketPath));
        EXPECT_EQ(client.read(12), QByteArray("RFB 003.008\n"));
        ASSERT_TRUE(client.send("RFB 003.008\n"));
        EXPECT_EQ(client.read(2), QByteArray("\x01\x01", 2));
        ASSERT_TRUE(client.send(QByteArray(1, '\x01')));
        EXPECT_EQ(client.read(4), QByteArray(4, '\0'));
        ASSERT_TRUE(client.send(QByteArray(1, shared)));
        const std::optional<QByteArray> init = client.read(24 + 68);
        ASSERT_TRUE(init);
        // 2880 x 1800: the 1440 x 900 window at ratio 2.0.
        EXPECT_EQ(init->left(4), QByteArray("\x0B\x40\x07\x08", 4));
        EXPECT_EQ(init->mid(4, 16),
                QByteArray(reinterpret_cast<const char*>(kExpectedPixelFormat), 16));
        EXPECT_EQ(init->mid(20, 4), QByteArray("\x00\x00\x00\x44", 4));
        EXPECT_EQ(init->mid(24), kExpectedName);
        // Nothing else follows until the client asks.
        EXPECT_TRUE(client.readAvailable(50).isEmpty());
        client.close();
        ASSERT_TRUE(waitUntil([&]() { return !m_server->inputHeld(); }));
        client.pumpFor(20);
    }
}

TEST_F(LocalRfbServerTest, FullFrameBytesEqualTheRenderedImage) {
    Client client;
    ASSERT_TRUE(connectAndHandshake(client));
    ASSERT_TRUE(client.requestUpdate(false));
    const QImage image = m_scene->render();
    ASSERT_EQ(image.size(), QSize(2880, 1800));
    const std::optional<rfb::Update> update = serveFrame(client, image);
    ASSERT_TRUE(update);
    ASSERT_EQ(update->rectangles.size(), 1);
    const rfb::Rectangle& raw = update->rectangles.first();
    EXPECT_EQ(raw.x, 0);
    EXPECT_EQ(raw.y, 0);
    EXPECT_EQ(raw.width, 2880);
    EXPECT_EQ(raw.height, 1800);
    EXPECT_EQ(raw.encoding, rfb::kEncodingRaw);
    EXPECT_TRUE(raw.data == wirePixels(image));
    // The scene itself: the orange block at 100,50 units is at 200,100
    // framebuffer pixels, the background is dark.
    const QImage received = update->image();
    EXPECT_EQ(received.pixel(210, 110), qRgb(0xFF, 0x80, 0x00));
    EXPECT_EQ(received.pixel(2000, 1500), qRgb(0x09, 0x0B, 0x0E));
}

TEST_F(LocalRfbServerTest, ImagesOfAnyFormatAreSentAsOpaqueBlueGreenRed) {
    Client client;
    ASSERT_TRUE(connectAndHandshake(client));
    QImage pattern(2880, 1800, QImage::Format_ARGB32);
    pattern.fill(Qt::black);
    {
        QPainter painter(&pattern);
        painter.fillRect(0, 0, 1440, 900, QColor(0x12, 0x34, 0x56));
        painter.fillRect(1440, 900, 1440, 900, QColor(0xFE, 0x01, 0x80));
    }
    // An RGB32 image whose unused byte is not 0xFF still goes out opaque.
    QImage noAlpha = pattern.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < noAlpha.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(noAlpha.scanLine(y));
        for (int x = 0; x < noAlpha.width(); ++x) {
            line[x] &= 0x00FFFFFF;
        }
    }
    const QImage cases[] = {
            pattern,
            pattern.convertToFormat(QImage::Format_RGB888),
            pattern.convertToFormat(QImage::Format_RGBA8888),
            noAlpha,
    };
    for (const QImage& image : cases) {
        SCOPED_TRACE(int(image.format()));
        ASSERT_TRUE(client.requestUpdate(false));
        const std::optional<rfb::Update> update = serveFrame(client, image);
        ASSERT_TRUE(update);
        ASSERT_EQ(update->rectangles.size(), 1);
        EXPECT_TRUE(update->rectangles.first().data == wirePixels(pattern));
    }
}

TEST_F(LocalRfbServerTest, IncrementalRequestsForAnUnchangedPictureGetEmptyUpdates) {
    Client client;
    ASSERT_TRUE(connectAndHandshake(client));
    const QImage image = m_scene->render();
    ASSERT_TRUE(client.requestUpdate(false));
    ASSERT_TRUE(serveFrame(client, image));

    // Two incremental requests merge; the unchanged picture costs 4 bytes.
    ASSERT_TRUE(client.send(rfb::updateRequestMessage(true) + rfb::updateRequestMessage(true)));
    ASSERT_TRUE(waitFrameWanted());
    EXPECT_TRUE(m_server->presentUnchanged());
    EXPECT_EQ(client.read(4), QByteArray(4, '\0'));
    EXPECT_FALSE(m_server->frameWanted());
    EXPECT_TRUE(client.readAvailable(50).isEmpty());

    // present() with the same picture answers the same way.
    ASSERT_TRUE(client.requestUpdate(true));
    ASSERT_TRUE(waitFrameWanted());
    m_server->present(image);
    EXPECT_EQ(client.read(4), QByteArray(4, '\0'));

    // Incremental then non-incremental merge into a full frame.
    ASSERT_TRUE(client.send(rfb::updateRequestMessage(true) + rfb::updateRequestMessage(false)));
    ASSERT_TRUE(waitFrameWanted());
    EXPECT_FALSE(m_server->presentUnchanged());
    m_server->present(image);
    std::optional<rfb::Update> update = client.readUpdate();
    ASSERT_TRUE(update);
    EXPECT_EQ(update->rectangles.size(), 1);

    // A changed picture is sent in full also for an incremental request.
    m_scene->root()->setProperty("clicks", 1);
    const QImage changed = m_scene->render();
    ASSERT_TRUE(client.requestUpdate(true));
    update = serveFrame(client, changed);
    ASSERT_TRUE(update);
    ASSERT_EQ(update->rectangles.size(), 1);
    EXPECT_EQ(update->image().pixel(2000, 1500), qRgb(0x20, 0x60, 0xA0));

    // Every request reached the render loop's callback.
    EXPECT_EQ(m_frameRequests, 7);
}

TEST_F(LocalRfbServerTest, NoFrameWhileTheSocketHasUnsentBytes) {
    Client client;
    ASSERT_TRUE(connectAndHandshake(client));
    const QImage image = m_scene->render();
    ASSERT_TRUE(client.requestUpdate(false));
    ASSERT_TRUE(waitFrameWanted());
    m_server->present(image);
    // The client has not read the 20.7 MB yet; its next request waits.
    ASSERT_TRUE(client.send(rfb::updateRequestMessage(false)));
    client.pumpFor(20);
    EXPECT_FALSE(m_server->frameWanted());
    m_server->present(image);
    ASSERT_TRUE(client.readUpdate());
    // The pending request is answered once the socket has drained.
    ASSERT_TRUE(waitFrameWanted());
    m_server->present(image);
    const std::optional<rfb::Update> update = client.readUpdate();
    ASSERT_TRUE(update);
    EXPECT_EQ(update->rectangles.size(), 1);
}

// A client that stops reading halfway through a frame leaves the writer
// waiting on a full socket; dropping that client, or ending the server, must
// not wait for it.
TEST_F(LocalRfbServerTest, AFrameStuckInTheSocketHoldsUpNeitherADropNorTheEnd) {
    const QImage image = solidImage({2880, 1800}, 0x123456);
    Client stalled;
    ASSERT_TRUE(connectAndHandshake(stalled));
    ASSERT_TRUE(stalled.requestUpdate(false));
    ASSERT_TRUE(waitFrameWanted());
    m_server->present(image);
    stalled.pumpFor(50);
    // An unknown message type drops it; what it gets is at most the start
    // of the frame, then the end of the connection.
    ASSERT_TRUE(stalled.send(QByteArray(1, '\x07')));
    QElapsedTimer timer;
    timer.start();
    QByteArray received;
    EXPECT_TRUE(stalled.waitClosed(5000, &received));
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_GT(received.size(), 0);
    EXPECT_LT(received.size(), 16 + 2880 * 1800 * 4);

    Client next;
    ASSERT_TRUE(connectAndHandshake(next));
    ASSERT_TRUE(next.requestUpdate(false));
    const std::optional<rfb::Update> update = serveFrame(next, image);
    ASSERT_TRUE(update);
    EXPECT_TRUE(update->rectangles.first().data == wirePixels(image));

    ASSERT_TRUE(next.requestUpdate(false));
    ASSERT_TRUE(waitFrameWanted());
    m_server->present(image);
    next.pumpFor(50);
    timer.restart();
    m_server.reset();
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_TRUE(next.waitClosed());
}

TEST_F(LocalRfbServerTest, SetDesktopSizeResizesTheWindowAndIsAnsweredInTheNextUpdate) {
    Client client;
    ASSERT_TRUE(connectAndHandshake(
            client, {rfb::kEncodingRaw, rfb::kEncodingDesktopSize, rfb::kEncodingExtendedDesktopSize}));
    ASSERT_TRUE(client.setDesktopSize(2560, 1440));
    ASSERT_TRUE(waitUntil([&]() { return m_scene->window().width() == 1280; }));
    EXPECT_EQ(m_scene->window().size(), QSize(1280, 720));
    // The request counts as pending, and an unchanged answer is refused.
    ASSERT_TRUE(waitFrameWanted());
    EXPECT_FALSE(m_server->presentUnchanged());
    const QImage image = m_scene->render();
    ASSERT_EQ(image.size(), QSize(2560, 1440));
    m_server->present(image);
    std::optional<rfb::Update> update = client.readUpdate();
    ASSERT_TRUE(update);
    ASSERT_EQ(update->rectangles.size(), 2);
    const rfb::Rectangle& size = update->rectangles[0];
    EXPECT_EQ(size.encoding, rfb::kEncodingExtendedDesktopSize);
    EXPECT_EQ(size.x, 1);
    EXPECT_EQ(size.y, 0);
    EXPECT_EQ(size.width, 2560);
    EXPECT_EQ(size.height, 1440);
    // One screen: id 0 at 0,0, 2560 x 1440, flags 0.
    EXPECT_EQ(size.data,
            QByteArray("\x01\0\0\0"
                       "\0\0\0\0"
                       "\0\0\0\0"
                       "\x0A\x00\x05\xA0"
                       "\0\0\0\0",
                    20));
    EXPECT_EQ(update->rectangles[1].encoding, rfb::kEncodingRaw);
    EXPECT_EQ(update->rectangles[1].width, 2560);

    // A resize from inside the process is announced with reason 0.
    m_scene->window().setGeometry(0, 0, 800, 600);
    ASSERT_TRUE(client.requestUpdate(true));
    ASSERT_TRUE(waitFrameWanted());
    EXPECT_FALSE(m_server->presentUnchanged());
    update = serveFrame(client, m_scene->render());
    ASSERT_TRUE(update);
    ASSERT_EQ(update->rectangles.size(), 2);
    EXPECT_EQ(update->rectangles[0].x, 0);
    EXPECT_EQ(update->rectangles[0].width, 1600);
    EXPECT_EQ(update->rectangles[0].height, 1200);

    // The size is announced once.
    ASSERT_TRUE(client.requestUpdate(false));
    update = serveFrame(client, m_scene->render());
    ASSERT_TRUE(update);
    EXPECT_EQ(update->rectangles.size(), 1);

    // Withdrawing ExtendedDesktopSize falls back to DesktopSize.
    ASSERT_TRUE(client.setEncodings({rfb::kEncodingRaw, rfb::kEncodingDesktopSize}));
    m_scene->window().setGeometry(0, 0, 640, 480);
    ASSERT_TRUE(client.requestUpdate(true));
    update = serveFrame(client, m_scene->render());
    ASSERT_TRUE(update);
    ASSERT_EQ(update->rectangles.size(), 2);
    EXPECT_EQ(update->rectangles[0].encoding, rfb::kEncodingDesktopSize);
    EXPECT_EQ(update->rectangles[0].width, 1280);
    EXPECT_TRUE(update->rectangles[0].data.isEmpty());

    // Withdrawing both makes the next size change drop the client.
    ASSERT_TRUE(client.setEncodings({rfb::kEncodingRaw}));
    m_scene->window().setGeometry(0, 0, 700, 500);
    ASSERT_TRUE(client.requestUpdate(false));
    ASSERT_TRUE(waitFrameWanted());
    m_server->present(m_scene->render());
    QByteArray received;
    EXPECT_TRUE(client.waitClosed(5000, &received));
    EXPECT_TRUE(received.isEmpty());
}

TEST_F(LocalRfbServerTest, SecondClientIsRefusedAndTheFirstKeepsWorking) {
    Client first;
    ASSERT_TRUE(connectAndHandshake(first));
    Client second;
    ASSERT_TRUE(second.connectTo(m_socketPath));
    QByteArray received;
    EXPECT_TRUE(second.waitClosed(5000, &received));
    EXPECT_TRUE(received.isEmpty());

    ASSERT_TRUE(first.requestUpdate(false));
    const std::optional<rfb::Update> update = serveFrame(first, solidImage({2880, 1800}, 0x123456));
    ASSERT_TRUE(update);
    EXPECT_EQ(update->rectangles.size(), 1);

    // Once the first is gone a new client is served.
    first.close();
    Client third;
    EXPECT_TRUE(waitUntil([&]() { return connectAndHandshake(third); }));
}

TEST_F(LocalRfbServerTest, ClientOfAnotherUserIsRefusedSilently) {
    KWELO_REQUIRE(::geteuid() == 0, "root to connect as another user");
    // Let the other user reach the socket file so that only the peer check
    // stands in the way.
    const QByteArray folder = QFile::encodeName(m_dir.filePath(QStringLiteral("display")));
    const QByteArray path = QFile::encodeName(m_socketPath);
    ASSERT_EQ(::chmod(m_dir.path().toLocal8Bit().constData(), 0755), 0);
    ASSERT_EQ(::chmod(folder.constData(), 0755), 0);
    ASSERT_EQ(::chmod(path.constData(), 0777), 0);

    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // As "nobody": connect, and report what the server sent (-1 when the
        // connection failed).
        ::close(pipeFds[0]);
        int result = -1;
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
            if (fd >= 0 &&
                    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
                char buffer[64];
                timeval timeout = {5, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
                const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
                result = static_cast<int>(n);
            }
        }
        (void)!::write(pipeFds[1], &result, sizeof(result));
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    int result = -2;
    ASSERT_TRUE(waitUntil([&]() {
        pollfd entry = {pipeFds[0], POLLIN, 0};
        return ::poll(&entry, 1, 0) > 0;
    }));
    ASSERT_EQ(::read(pipeFds[0], &result, sizeof(result)), static_cast<ssize_t>(sizeof(result)));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Connected, then closed without a single byte.
    EXPECT_EQ(result, 0);

    // Our own user is still served.
    Client client;
    EXPECT_TRUE(connectAndHandshake(client));
}

TEST(LocalRfbServerListenTest, SocketAndItsFolderArePrivate) {
    TempDir dir;
    OffscreenScene scene(QSize(320, 200));
    ASSERT_TRUE(scene.isValid());
    hostshell::LocalRfbServer server(scene.window(), 1.0);
    const QString path = dir.filePath(QStringLiteral("new/folder/socket"));
    ASSERT_TRUE(server.listen(path));
    struct stat info = {};
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 077, 0u);
    ASSERT_EQ(::stat(QFile::encodeName(dir.filePath(QStringLiteral("new/folder"))).constData(),
                      &info),
            0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Folders others may write into, or no folder at all, are refused.
    hostshell::LocalRfbServer shared(scene.window(), 1.0);
    EXPECT_FALSE(shared.listen(QStringLiteral("/tmp/kwelo-display-test-%1").arg(::getpid())));
    const QString file = dir.writeFile(QStringLiteral("a-file"), "x");
    hostshell::LocalRfbServer underFile(scene.window(), 1.0);
    EXPECT_FALSE(underFile.listen(file + QStringLiteral("/socket")));
    hostshell::LocalRfbServer empty(scene.window(), 1.0);
    EXPECT_FALSE(empty.listen(QString()));
    // A path in use is not taken over, nor a file that is no socket.
    hostshell::LocalRfbServer again(scene.window(), 1.0);
    EXPECT_FALSE(again.listen(path));
    EXPECT_FALSE(again.listen(file));
    EXPECT_EQ(TempDir::readFile(file), QByteArray("x"));
    // A socket left behind by an ended server is replaced.
    const QString stale = dir.filePath(QStringLiteral("new/stale"));
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, QFile::encodeName(stale).constData(),
                sizeof(address.sun_path) - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
    }
    EXPECT_TRUE(again.listen(stale));
    Client client;
    ASSERT_TRUE(client.connectTo(stale));
    EXPECT_EQ(client.read(12), QByteArray("RFB 003.008\n"));
}

// Runs the test in another working folder, with another temporary folder.
class WorkingFolder {
  public:
    WorkingFolder(const QString& working, const QString& temporary) :
            m_working(QDir::currentPath()),
            m_temporary(qgetenv("TMPDIR")),
            m_hadTemporary(qEnvironmentVariableIsSet("TMPDIR")) {
        QDir::setCurrent(working);
        qputenv("TMPDIR", QFile::encodeName(temporary));
    }
    ~WorkingFolder() {
        QDir::setCurrent(m_working);
        if (m_hadTemporary) {
            qputenv("TMPDIR", m_temporary);
        } else {
            qunsetenv("TMPDIR");
        }
    }

  private:
    const QString m_working;
    const QByteArray m_temporary;
    const bool m_hadTemporary;
};

bool pathExists(const QString& path) {
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// A relative path is taken in the working folder, where the folder checks
// were made, never under the temporary folder (where QLocalServer puts names
// without a leading "/"), even when a folder of that name is waiting there
// open to everyone.
TEST(LocalRfbServerListenTest, RelativePathIsCheckedAndListenedOnInTheWorkingFolder) {
    TempDir working;
    TempDir temporary;
    for (const char* name : {"shared", "open"}) {
        const QString trap = temporary.filePath(QString::fromLatin1(name));
        ASSERT_TRUE(QDir().mkpath(trap));
        ASSERT_EQ(::chmod(QFile::encodeName(trap).constData(), 0777), 0);
        if (::geteuid() == 0) {
            // As another user's folder would be.
            ASSERT_EQ(::chown(QFile::encodeName(trap).constData(), 65534, 65534), 0);
        }
    }
    // A folder of our own that others may write into.
    const QString open = working.filePath(QStringLiteral("open"));
    ASSERT_TRUE(QDir().mkpath(open));
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);

    OffscreenScene scene(QSize(320, 200));
    ASSERT_TRUE(scene.isValid());
    const WorkingFolder folder(working.path(), temporary.path());
    ASSERT_EQ(QDir::tempPath(), QDir::cleanPath(temporary.path()));

    hostshell::LocalRfbServer server(scene.window(), 1.0);
    ASSERT_TRUE(server.listen(QStringLiteral("shared/socket")));
    const QString socket = working.filePath(QStringLiteral("shared/socket"));
    struct stat info = {};
    ASSERT_EQ(::lstat(QFile::encodeName(socket).constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 077, 0u);
    ASSERT_EQ(::stat(QFile::encodeName(working.filePath(QStringLiteral("shared"))).constData(),
                      &info),
            0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_FALSE(pathExists(temporary.filePath(QStringLiteral("shared/socket"))));
    Client client;
    ASSERT_TRUE(client.connectTo(socket));
    EXPECT_EQ(client.read(12), QByteArray("RFB 003.008\n"));

    // The checks apply to the folder the socket would be in.
    hostshell::LocalRfbServer refused(scene.window(), 1.0);
    EXPECT_FALSE(refused.listen(QStringLiteral("open/socket")));
    EXPECT_FALSE(pathExists(working.filePath(QStringLiteral("open/socket"))));
    EXPECT_FALSE(pathExists(temporary.filePath(QStringLiteral("open/socket"))));

    // ".." after a link is read as written: the socket goes where the
    // checks looked, not next to the link's target.
    ASSERT_EQ(::symlink(QFile::encodeName(temporary.filePath(QStringLiteral("open"))).constData(),
                      QFile::encodeName(working.filePath(QStringLiteral("link"))).constData()),
            0);
    hostshell::LocalRfbServer throughLink(scene.window(), 1.0);
    EXPECT_TRUE(throughLink.listen(QStringLiteral("link/../mine/socket")));
    EXPECT_TRUE(pathExists(working.filePath(QStringLiteral("mine/socket"))));
    EXPECT_FALSE(pathExists(temporary.filePath(QStringLiteral("mine"))));
}

// Protocol violations: each drops the client without a byte, and the next
// client is served.
struct Violation {
    const char* name;
    // Sent instead of the handshake when set; else after it.
    bool beforeHandshake;
    QList<std::int32_t> encodings;
    std::function<QByteArray()> bytes;
};

void PrintTo(const Violation& value, std::ostream* out) {
    *out << value.name;
}


QByteArray alteredPixelFormat(int index, char value) {
    QByteArray format = rfb::serverPixelFormat();
    format[index] = value;
    return rfb::setPixelFormatMessage(format);
}

rfb::PrecisionWheel validWheel() {
    rfb::PrecisionWheel wheel;
    wheel.x = 100;
    wheel.y = 100;
    wheel.angleDeltaY = rfb::fixed(120);
    wheel.scrollPhase = 2;
    return wheel;
}

QByteArray wheelWith(const std::function<void(rfb::PrecisionWheel&)>& change) {
    rfb::PrecisionWheel wheel = validWheel();
    change(wheel);
    return rfb::precisionWheelMessage(wheel);
}

QByteArray heldKeys(int count) {
    QByteArray bytes;
    for (int i = 0; i < count; ++i) {
        bytes += rfb::keyMessage(true, 0x01000100 + i);
    }
    return bytes;
}

const QList<std::int32_t> kAllEncodings = {rfb::kEncodingRaw,
        rfb::kEncodingDesktopSize,
        rfb::kEncodingExtendedDesktopSize,
        rfb::kEncodingPrecisionWheel};

class ViolationTest : public RfbServerFixture, public ::testing::WithParamInterface<Violation> {};

TEST_P(ViolationTest, DropsTheClientSilently) {
    const Violation& violation = GetParam();
    Client client;
    QByteArray received;
    if (violation.beforeHandshake) {
        // A client that reads what the server sends before it answers.
        const QByteArray bytes = violation.bytes();
        ASSERT_TRUE(client.connectTo(m_socketPath));
        ASSERT_EQ(client.read(12), QByteArray("RFB 003.008\n"));
        ASSERT_TRUE(client.send(bytes.left(12)));
        if (bytes.size() > 12) {
            ASSERT_EQ(client.read(2), QByteArray("\x01\x01", 2));
            ASSERT_TRUE(client.send(bytes.mid(12)));
        }
        // Nothing more comes.
        EXPECT_TRUE(client.waitClosed(5000, &received));
        EXPECT_TRUE(received.isEmpty()) << received.toHex().toStdString();
    } else {
        ASSERT_TRUE(connectAndHandshake(client, violation.encodings));
        ASSERT_TRUE(client.send(violation.bytes()));
        EXPECT_TRUE(client.waitClosed(5000, &received));
        EXPECT_TRUE(received.isEmpty()) << received.toHex().toStdString();
    }
    EXPECT_FALSE(m_server->inputHeld());
    EXPECT_FALSE(m_server->frameWanted());

    Client next;
    ASSERT_TRUE(connectAndHandshake(next));
    ASSERT_TRUE(next.requestUpdate(false));
    EXPECT_TRUE(serveFrame(next, solidImage({2880, 1800}, 0x102030)));
}

INSTANTIATE_TEST_SUITE_P(LocalRfbServer,
        ViolationTest,
        ::testing::Values(
                Violation{"Version33", true, {}, [] { return QByteArray("RFB 003.003\n"); }},
                Violation{"Version37", true, {}, [] { return QByteArray("RFB 003.007\n"); }},
                Violation{"SecurityTypeTwo",
                        true,
                        {},
                        [] { return QByteArray("RFB 003.008\n\x02", 13); }},
                Violation{"ForeignPixelFormat",
                        false,
                        {},
                        [] { return alteredPixelFormat(10, 0); }},
                Violation{"PixelFormatPadding",
                        false,
                        {},
                        [] { return alteredPixelFormat(15, 1); }},
                Violation{"TooManyEncodings",
                        false,
                        {},
                        // Judged on the header alone.
                        [] { return QByteArray("\x02\x00\x04\x00", 4); }},
                Violation{"OversizedCutText",
                        false,
                        {},
                        [] { return QByteArray("\x06\0\0\0\x00\x00\xEA\x61", 8); }},
                Violation{"UnknownType1", false, {}, [] { return QByteArray(1, '\x01'); }},
                Violation{"UnknownType7", false, {}, [] { return QByteArray(8, '\x07'); }},
                Violation{"UnknownType250", false, {}, [] { return QByteArray(1, '\xFA'); }},
                Violation{"UnknownType255", false, {}, [] { return QByteArray(1, '\xFF'); }},
                Violation{"WheelWithoutAnnouncement",
                        false,
                        {rfb::kEncodingRaw, rfb::kEncodingExtendedDesktopSize},
                        [] { return rfb::precisionWheelMessage(validWheel()); }},
                Violation{"WheelBeforeAnySetEncodings",
                        false,
                        {},
                        [] { return rfb::precisionWheelMessage(validWheel()); }},
                Violation{"WheelAnnouncementWithdrawn",
                        false,
                        kAllEncodings,
                        [] {
                            return rfb::setEncodingsMessage({rfb::kEncodingRaw}) +
                                    rfb::precisionWheelMessage(validWheel());
                        }},
                Violation{"WheelVersion2",
                        false,
                        kAllEncodings,
                        [] { return wheelWith([](auto& w) { w.version = 2; }); }},
                Violation{"WheelFlags8",
                        false,
                        kAllEncodings,
                        [] { return wheelWith([](auto& w) { w.flags = 8; }); }},
                Violation{"WheelButtons8",
                        false,
                        kAllEncodings,
                        [] { return wheelWith([](auto& w) { w.buttons = 8; }); }},
                Violation{"WheelScrollPhase6",
                        false,
                        kAllEncodings,
                        [] { return wheelWith([](auto& w) { w.scrollPhase = 6; }); }},
                Violation{"WheelMomentumPhase6",
                        false,
                        kAllEncodings,
                        [] { return wheelWith([](auto& w) { w.momentumPhase = 6; }); }},
                Violation{"WheelByte26",
                        false,
                        kAllEncodings,
                        [] { return wheelWith([](auto& w) { w.reserved = 0x0100; }); }},
                Violation{"WheelByte27",
                        false,
                        kAllEncodings,
                        [] { return wheelWith([](auto& w) { w.reserved = 0x0001; }); }},
                Violation{"WheelDeltaBeyond8192",
                        false,
                        kAllEncodings,
                        [] { return wheelWith([](auto& w) { w.pixelDeltaX = 0x20000001; }); }},
                Violation{"WheelNegativeDeltaBeyond8192",
                        false,
                        kAllEncodings,
                        [] { return wheelWith([](auto& w) { w.angleDeltaY = -0x20000001; }); }},
                Violation{"DesktopSizeWithoutAnnouncement",
                        false,
                        {rfb::kEncodingRaw, rfb::kEncodingDesktopSize},
                        [] { return rfb::setDesktopSizeMessage(1280, 720); }},
                Violation{"DesktopSizeTooNarrow",
                        false,
                        kAllEncodings,
                        [] { return rfb::setDesktopSizeMessage(639, 480); }},
                Violation{"DesktopSizeTooWide",
                        false,
                        kAllEncodings,
                        [] { return rfb::setDesktopSizeMessage(4097, 480); }},
                Violation{"DesktopSizeTooLow",
                        false,
                        kAllEncodings,
                        [] { return rfb::setDesktopSizeMessage(640, 479); }},
                Violation{"DesktopSizeTooHigh",
                        false,
                        kAllEncodings,
                        [] { return rfb::setDesktopSizeMessage(640, 4097); }},
                Violation{"DesktopSizeTwoScreens",
                        false,
                        kAllEncodings,
                        // Judged once the first 8 bytes are there.
                        [] { return rfb::setDesktopSizeMessage(1280, 720, 2).left(8); }},
                Violation{"DesktopSizeNoScreen",
                        false,
                        kAllEncodings,
                        [] { return rfb::setDesktopSizeMessage(1280, 720, 0); }},
                Violation{"KeyNumber257",
                        false,
                        {},
                        [] { return heldKeys(257); }}),
        [](const ::testing::TestParamInfo<Violation>& info) { return std::string(info.param.name); });

// The limits themselves are accepted.
struct AtTheLimit {
    const char* name;
    std::function<QByteArray()> bytes;
};

void PrintTo(const AtTheLimit& value, std::ostream* out) {
    *out << value.name;
}


class AtTheLimitTest : public RfbServerFixture, public ::testing::WithParamInterface<AtTheLimit> {};

TEST_P(AtTheLimitTest, KeepsTheClient) {
    Client client;
    ASSERT_TRUE(connectAndHandshake(client, kAllEncodings));
    ASSERT_TRUE(client.send(GetParam().bytes()));
    ASSERT_TRUE(client.requestUpdate(false));
    ASSERT_TRUE(waitFrameWanted());
    const QSize size(std::lround(m_scene->window().width() * 2.0),
            std::lround(m_scene->window().height() * 2.0));
    m_server->present(solidImage(size, 0x405060));
    const std::optional<rfb::Update> update = client.readUpdate();
    ASSERT_TRUE(update);
    EXPECT_TRUE(update->find(rfb::kEncodingRaw));
}

QByteArray manyEncodings(int count) {
    QList<std::int32_t> encodings(count, 5);
    encodings.append(rfb::kEncodingExtendedDesktopSize);
    return rfb::setEncodingsMessage(encodings);
}

INSTANTIATE_TEST_SUITE_P(LocalRfbServer,
        AtTheLimitTest,
        ::testing::Values(AtTheLimit{"Encodings1023", [] { return manyEncodings(1022); }},
                AtTheLimit{"CutText60000", [] { return rfb::cutTextMessage(QByteArray(60000, 'x')); }},
                AtTheLimit{"DesktopSizeSmallest", [] { return rfb::setDesktopSizeMessage(640, 480); }},
                AtTheLimit{"DesktopSizeLargest", [] { return rfb::setDesktopSizeMessage(4096, 4096); }},
                AtTheLimit{"WheelDelta8192",
                        [] {
                            return wheelWith([](auto& w) {
                                w.pixelDeltaX = 0x20000000;
                                w.angleDeltaY = -0x20000000;
                            });
                        }},
                AtTheLimit{"Keys256", [] { return heldKeys(256) + heldKeys(1); }},
                AtTheLimit{"PixelFormatOwn",
                        [] { return rfb::setPixelFormatMessage(rfb::serverPixelFormat()); }}),
        [](const ::testing::TestParamInfo<AtTheLimit>& info) { return std::string(info.param.name); });

// Wire pixels of every source layout, against bytes made here from the RFB
// formula and the pixel format the server announced: each colour channel
// scaled to its maximum and shifted into place, the bits no channel uses set
// (the padding byte is 255), the value written with bits-per-pixel / 8 bytes
// in the announced byte order.
struct AnnouncedFormat {
    int bytesPerPixel = 0;
    bool bigEndian = false;
    bool trueColour = false;
    quint32 max[3] = {}; // red, green, blue
    int shift[3] = {};
};

AnnouncedFormat parsePixelFormat(const QByteArray& bytes) {
    const auto u8 = [&](int at) { return static_cast<unsigned char>(bytes.at(at)); };
    AnnouncedFormat format;
    format.bytesPerPixel = u8(0) / 8;
    format.bigEndian = u8(2) != 0;
    format.trueColour = u8(3) != 0;
    for (int channel = 0; channel < 3; ++channel) {
        format.max[channel] = (u8(4 + 2 * channel) << 8) | u8(5 + 2 * channel);
        format.shift[channel] = u8(10 + channel);
    }
    return format;
}

QByteArray expectedWirePixels(const AnnouncedFormat& format,
        QSize size,
        const std::function<QRgb(int, int)>& colourAt) {
    quint32 channelBits = 0;
    for (int channel = 0; channel < 3; ++channel) {
        channelBits |= format.max[channel] << format.shift[channel];
    }
    QByteArray bytes;
    bytes.reserve(qsizetype{size.width()} * size.height() * format.bytesPerPixel);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const QRgb colour = colourAt(x, y);
            const int levels[3] = {qRed(colour), qGreen(colour), qBlue(colour)};
            quint32 value = ~channelBits;
            for (int channel = 0; channel < 3; ++channel) {
                const quint32 scaled = (levels[channel] * format.max[channel] + 127) / 255;
                value |= scaled << format.shift[channel];
            }
            for (int i = 0; i < format.bytesPerPixel; ++i) {
                const int byte = format.bigEndian ? format.bytesPerPixel - 1 - i : i;
                bytes.append(static_cast<char>((value >> (8 * byte)) & 0xFF));
            }
        }
    }
    return bytes;
}

// Where two pixel byte strings first differ, for a readable failure.
QString firstDifference(const QByteArray& actual, const QByteArray& expected, int width) {
    if (actual.size() != expected.size()) {
        return QStringLiteral("%1 bytes, expected %2").arg(actual.size()).arg(expected.size());
    }
    for (qsizetype i = 0; i < actual.size(); ++i) {
        if (actual[i] != expected[i]) {
            const qsizetype pixel = i / 4;
            return QStringLiteral("pixel %1,%2: %3, expected %4")
                    .arg(pixel % width)
                    .arg(pixel / width)
                    .arg(QString::fromLatin1(actual.mid(pixel * 4, 4).toHex(' ')))
                    .arg(QString::fromLatin1(expected.mid(pixel * 4, 4).toHex(' ')));
        }
    }
    return QString();
}

// An odd width (the last pixels of a row miss a whole vector) and a height
// that ends in a partial slice of rows.
constexpr QSize kPatternSize(1001, 777);

// Distinct opaque colours, so that a swapped channel or a shifted row shows;
// a band of translucent pixels whose colours survive premultiplying exactly
// (alpha 51, channels multiples of 85); and one translucent pixel in the very
// last place.
QImage truthPattern() {
    QImage image(kPatternSize, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            line[x] = qRgb((x * 7 + y) & 0xFF, (x * 3 + y * 5) & 0xFF, (x + y * 11) & 0xFF);
        }
    }
    for (int y = 300; y < 340; ++y) {
        for (int x = 0; x < image.width(); x += 3) {
            image.setPixel(x, y, qRgba(85 * (x % 4), 85 * (y % 4), 255 - 85 * ((x + y) % 4), 51));
        }
    }
    image.setPixel(image.width() - 1, image.height() - 1, qRgba(170, 85, 255, 51));
    return image;
}

QRgb colourOf(const QImage& image, int x, int y) {
    return image.pixel(x, y) | 0xFF000000u;
}

struct SourceLayout {
    const char* name;
    // The image handed to the server, made from the truth pattern.
    std::function<QImage(const QImage&)> make;
    // The colour that should arrive, from the truth pattern or, for layouts
    // that cannot hold every truth colour, from the image itself.
    bool lossy;
};

void PrintTo(const SourceLayout& value, std::ostream* out) {
    *out << value.name;
}

QImage converted(const QImage& truth, QImage::Format format) {
    return truth.convertToFormat(format);
}

QImage opaque(const QImage& truth, QImage::Format format) {
    return truth.convertToFormat(QImage::Format_RGB32).convertToFormat(format);
}

class WirePixelsTest : public RfbServerFixture, public ::testing::WithParamInterface<SourceLayout> {};

TEST_P(WirePixelsTest, EqualTheRfbFormulaForTheAnnouncedFormat) {
    Client client;
    ASSERT_TRUE(client.connectTo(m_socketPath));
    const std::optional<rfb::ServerInit> init = client.handshake();
    ASSERT_TRUE(init);
    const AnnouncedFormat format = parsePixelFormat(init->pixelFormat);
    ASSERT_TRUE(format.trueColour);
    ASSERT_TRUE(client.setEncodings({rfb::kEncodingRaw, rfb::kEncodingDesktopSize}));

    const QImage truth = truthPattern();
    const QImage image = GetParam().make(truth);
    // Twice: the second frame goes out with the writer's buffers in use.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(client.requestUpdate(false));
        const std::optional<rfb::Update> update = serveFrame(client, image);
        ASSERT_TRUE(update);
        const rfb::Rectangle* raw = update->find(rfb::kEncodingRaw);
        ASSERT_TRUE(raw);
        ASSERT_EQ(QSize(raw->width, raw->height), kPatternSize);
        const QByteArray expected = expectedWirePixels(format, kPatternSize, [&](int x, int y) {
            return colourOf(GetParam().lossy ? image : truth, x, y);
        });
        EXPECT_TRUE(raw->data == expected)
                << firstDifference(raw->data, expected, kPatternSize.width()).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(LocalRfbServer,
        WirePixelsTest,
        ::testing::Values(
                // 32 bits in the wire's own order; the unused byte holds
                // anything in some rows.
                SourceLayout{"Rgb32JunkInUnusedByte",
                        [](const QImage& truth) {
                            QImage image = truth.convertToFormat(QImage::Format_RGB32);
                            for (int y = 0; y < image.height(); y += 5) {
                                auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
                                for (int x = y % 7; x < image.width(); x += 2) {
                                    line[x] = (line[x] & 0x00FFFFFF) | (quint32(x * y) << 24);
                                }
                            }
                            return image;
                        },
                        false},
                SourceLayout{"Argb32Translucent",
                        [](const QImage& truth) { return truth; },
                        false},
                SourceLayout{"Argb32PremultipliedTranslucent",
                        [](const QImage& truth) {
                            return converted(truth, QImage::Format_ARGB32_Premultiplied);
                        },
                        false},
                SourceLayout{"Argb32PremultipliedOpaque",
                        [](const QImage& truth) {
                            return opaque(truth, QImage::Format_ARGB32_Premultiplied);
                        },
                        false},
                // 32 bits, bytes red, green, blue, alpha: the other byte
                // order.
                SourceLayout{"Rgba8888Translucent",
                        [](const QImage& truth) { return converted(truth, QImage::Format_RGBA8888); },
                        false},
                SourceLayout{"Rgba8888PremultipliedTranslucent",
                        [](const QImage& truth) {
                            return converted(truth, QImage::Format_RGBA8888_Premultiplied);
                        },
                        false},
                SourceLayout{"Rgb888",
                        [](const QImage& truth) { return opaque(truth, QImage::Format_RGB888); },
                        false},
                SourceLayout{"Bgr888",
                        [](const QImage& truth) { return opaque(truth, QImage::Format_BGR888); },
                        false},
                SourceLayout{"Rgba64",
                        [](const QImage& truth) { return opaque(truth, QImage::Format_RGBA64); },
                        false},
                SourceLayout{"Rgb16",
                        [](const QImage& truth) { return opaque(truth, QImage::Format_RGB16); },
                        true},
                SourceLayout{"Rgb444",
                        [](const QImage& truth) { return opaque(truth, QImage::Format_RGB444); },
                        true},
                SourceLayout{"Indexed8",
                        [](const QImage& truth) {
                            return opaque(truth, QImage::Format_Indexed8);
                        },
                        true},
                SourceLayout{"Grayscale8",
                        [](const QImage& truth) { return opaque(truth, QImage::Format_Grayscale8); },
                        true}),
        [](const ::testing::TestParamInfo<SourceLayout>& info) { return std::string(info.param.name); });

// Pipelined input: at most 65536 bytes may wait unhandled, even when they are
// valid messages.
TEST_F(LocalRfbServerTest, BufferedInputIsBoundedAt65536Bytes) {
    for (const int extra : {65536, 65537}) {
        SCOPED_TRACE(extra);
        Client client;
        ASSERT_TRUE(connectAndHandshake(client));
        // A cut text missing its last byte stays unhandled ...
        const QByteArray cut = rfb::cutTextMessage(QByteArray(60000, 'c'));
        ASSERT_TRUE(client.send(cut.left(cut.size() - 1)));
        client.pumpFor(50);
        // ... and what arrives next is buffered behind it.
        const qsizetype pointerBytes = extra - (cut.size() - 1) - 1;
        QByteArray rest = cut.right(1);
        rest += QByteArray(pointerBytes, '\0');
        // Pointer messages, with the remainder as a harmless tail.
        for (qsizetype at = 1; at + 6 <= rest.size(); at += 6) {
            rest.replace(at, 6, rfb::pointerMessage(0, 10, 10));
        }
        ASSERT_TRUE(client.send(rest));
        if (extra > 65536) {
            EXPECT_TRUE(client.waitClosed());
        } else {
            EXPECT_FALSE(client.waitClosed(200));
            client.close();
            client.pumpFor(20);
        }
    }
}

} // namespace
} // namespace kwelo::test

#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

// A small RFB 3.8 client for tests and host stand-ins: it speaks the display
// protocol from the client side over a Unix socket, byte by byte as written
// here, independently of the server's code.
//
// Waiting never blocks the caller's event loop for long: while it waits for
// the socket it calls the pump (by default it processes the Qt events of the
// calling thread), so a server in the same thread keeps running.
namespace kwelo::test::rfb {

constexpr std::int32_t kEncodingRaw = 0;
constexpr std::int32_t kEncodingDesktopSize = -223;
constexpr std::int32_t kEncodingExtendedDesktopSize = -308;
constexpr std::int32_t kEncodingPrecisionWheel = 0x4F575031; // "OWP1"

// The server's pixel format: 32 bits, depth 24, little-endian true colour,
// maxima 255, shifts 16, 8, 0.
QByteArray serverPixelFormat();

struct ServerInit {
    int width = 0;
    int height = 0;
    QByteArray pixelFormat; // 16 bytes
    QByteArray name;
};

struct Rectangle {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::int32_t encoding = 0;
    QByteArray data; // Raw pixels, or the ExtendedDesktopSize screen data
};

struct Update {
    QList<Rectangle> rectangles;
    // The first Raw rectangle as an image (format RGB32), null when none.
    QImage image() const;
    const Rectangle* find(std::int32_t encoding) const;
};

// The precision wheel message (type 249); deltas in 16.16 fixed point.
struct PrecisionWheel {
    std::uint8_t version = 1;
    std::uint8_t flags = 0;
    std::uint8_t buttons = 0;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::int32_t pixelDeltaX = 0;
    std::int32_t pixelDeltaY = 0;
    std::int32_t angleDeltaX = 0;
    std::int32_t angleDeltaY = 0;
    std::uint8_t scrollPhase = 0;
    std::uint8_t momentumPhase = 0;
    std::uint16_t reserved = 0;
    std::uint32_t timeMs = 0;
};

// 16.16 fixed point of a value.
std::int32_t fixed(double value);

// Message builders, so that tests can also send them altered.
QByteArray setPixelFormatMessage(const QByteArray& pixelFormat);
QByteArray setEncodingsMessage(const QList<std::int32_t>& encodings);
QByteArray updateRequestMessage(bool incremental, int x = 0, int y = 0, int width = 0, int height = 0);
QByteArray keyMessage(bool down, std::uint32_t keysym);
QByteArray pointerMessage(std::uint8_t mask, int x, int y);
QByteArray cutTextMessage(const QByteArray& text);
QByteArray precisionWheelMessage(const PrecisionWheel& wheel);
QByteArray setDesktopSizeMessage(int width, int height, int screens = 1);

class Client {
  public:
    // Processes the Qt events of the calling thread.
    static void processQtEvents();

    explicit Client(std::function<void()> pump = processQtEvents);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connectTo(const QString& socketPath);
    // Takes over a connected stream socket (made non-blocking).
    void adopt(int fd);
    bool isOpen() const {
        return m_fd >= 0;
    }
    void close();

    // Version, security None, ClientInit and ServerInit; the ServerInit on
    // success.
    std::optional<ServerInit> handshake(bool shared = true);

    bool send(const QByteArray& bytes);
    // Exactly count bytes, or nothing when the timeout passes or the server
    // closes the connection first.
    std::optional<QByteArray> read(qsizetype count, int timeoutMs = 5000);
    // Whatever arrives within the time (at most maxBytes).
    QByteArray readAvailable(int waitMs, qsizetype maxBytes = 1 << 20);
    // True when the server closed the connection within the time; bytes that
    // arrive before are collected into received.
    bool waitClosed(int timeoutMs = 5000, QByteArray* received = nullptr);
    // Pumps for the given time while the connection stays open.
    void pumpFor(int ms);

    // One whole FramebufferUpdate. Raw pixels are kept in the rectangle's
    // data, or read into a reused buffer and dropped (for timing, where a
    // fresh 20 MB buffer a frame would cost more than the transfer).
    enum class Pixels { Keep, Drop };
    std::optional<Update> readUpdate(int timeoutMs = 10000, Pixels pixels = Pixels::Keep);

    bool setEncodings(const QList<std::int32_t>& encodings);
    bool requestUpdate(bool incremental);
    bool key(bool down, std::uint32_t keysym);
    bool pointer(std::uint8_t mask, int x, int y);
    bool wheel(const PrecisionWheel& wheel);
    bool cutText(const QByteArray& text);
    bool setDesktopSize(int width, int height);

  private:
    bool waitFor(short events, int timeoutMs);
    bool drop(qsizetype count, int timeoutMs);

    std::function<void()> m_pump;
    int m_fd = -1;
    QByteArray m_dropBuffer;
};

} // namespace kwelo::test::rfb

#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QLocalServer>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class QLocalSocket;
class QQuickWindow;

namespace kwelo::hostshell {

class LocalRfbServerWriter;

// Serves the offscreen window to the host over RFB 3.8 on a local socket and
// turns the host's keyboard, pointer, wheel and paste input into window
// events. One client at a time, no security beyond the socket itself (which
// only our own user may reach), every frame one Raw rectangle of the whole
// framebuffer in a single fixed pixel format.
//
// Everything runs on the window's (GUI) thread except the writing: each
// connection has a writer thread (LocalRfbServerWriter) that sends what the
// server queues, in order, and packs a frame's pixels a slice of rows at a
// time while the earlier slices are already on their way. The GUI thread
// hands a frame over by sharing the image, so present() neither packs nor
// sends. Nothing on the GUI thread blocks: a frame is queued only when the
// writer has sent everything before it, and a misbehaving client is dropped
// silently.
class LocalRfbServer : public QObject {
    Q_OBJECT
  public:
    enum Phase : std::int32_t {
        AwaitingVersion = 0,
        AwaitingSecurity = 1,
        AwaitingClientInit = 2,
        Normal = 3,
    };

    LocalRfbServer(QQuickWindow& window, double devicePixelRatio);
    ~LocalRfbServer() override;

    // Starts listening at the socket path; false when that fails.
    bool listen(const QString& socketPath);

    // Invoked on every FramebufferUpdateRequest; the render loop sets it to
    // start rendering at once.
    std::function<void()> frameRequested;

    // A client waits for a frame and the socket has drained the last one.
    bool frameWanted() const;
    // Sends the image (any format) as the answer to the pending request.
    // The image is shared with the writer until it is sent, so one that
    // wraps a caller's buffer must leave that buffer alone until the next
    // frame is wanted.
    void present(const QImage& image);
    // Answers the pending request with an update without rectangles when the
    // picture may be taken as unchanged; true when it did.
    bool presentUnchanged();
    // A display client holds a pointer button or a key.
    bool inputHeld() const;

  private:
    bool clientConnected() const;
    void acceptConnection();
    void receive();
    void processInput();
    // Takes the next length bytes of unhandled input.
    QByteArray takeInput(qsizetype length);
    // Handles the message at the head of the unhandled input; false when it
    // is not complete yet or the client was dropped.
    bool handleMessage();
    void dropClient();
    void clientDisconnected(QLocalSocket* socket);
    QSize framebufferSizeOfWindow() const;
    void writeServerInit();
    void setEncodings(const QByteArray& message);
    void updateRequest(const QByteArray& message);
    bool setDesktopSize(const QByteArray& message);

    // Input (keyboard, pointer, paste, precision wheel).
    void key(const QByteArray& message);
    void keyEvent(std::uint32_t keysym, bool down);
    void pointer(const QByteArray& message);
    void pointerEvent(unsigned char mask, quint16 x, quint16 y, bool move);
    // Presses and releases buttons until the held ones are those of the mask.
    void setButtons(unsigned char mask);
    bool pasteFiles();
    void releaseInput();
    void precision(const QByteArray& message);
    std::uint64_t elapsedMs() const;

    // Output to the client.
    void openWriter(const QLocalSocket& socket);
    void closeWriter();
    void writeToClient(const QByteArray& bytes);
    qsizetype unsentBytes() const;
    // The picture equals the last one sent; conservative across formats.
    bool sameAsLastImage(const QImage& image) const;
    // The update's bytes before the pixels; a size change in it counts as
    // announced from then on.
    QByteArray updateHeader(QSize size, bool sizeChanged);

    QLocalServer m_server;
    QElapsedTimer m_clock;
    QPointer<QLocalSocket> m_client;
    QQuickWindow& m_window;
    const double m_devicePixelRatio;
    QByteArray m_input;
    qsizetype m_inputOffset = 0; // bytes of m_input already handled
    QByteArray m_pasteBuffer;
    QImage m_lastImage; // as handed to present(), shared with the writer
    std::int32_t m_phase = AwaitingVersion;
    bool m_updatePending = false;
    bool m_incremental = false;
    bool m_desktopSize = false;
    bool m_extendedDesktopSize = false;
    bool m_resizeRequested = false;
    bool m_precisionWheel = false;
    bool m_wheelGesture = false;
    std::uint32_t m_lastWheelClientTime = 0;
    std::uint64_t m_lastWheelTimestamp = 0;
    bool m_haveWheelTimestamp = false;
    std::array<double, 4> m_wheelCarry = {0, 0, 0, 0};
    std::int32_t m_sentSize[2] = {-1, -1};
    Qt::MouseButtons m_buttons;
    QPointF m_pointerPos;
    QSet<std::uint32_t> m_heldKeys;
    Qt::KeyboardModifiers m_modifiers;
    // The press of Insert started a paste, so its release is not a key
    // either (the paste has emptied the buffer by then).
    bool m_pasteKeySwallowed = false;

    // Sends everything the connection writes; null without a connection.
    std::unique_ptr<LocalRfbServerWriter> m_writer;

    // Set while the message loop runs, so that input arriving through a
    // nested event loop (a window event handler may run one) is only
    // buffered and handled in order by the outer loop.
    bool m_processing = false;
};

} // namespace kwelo::hostshell

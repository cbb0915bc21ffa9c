// Debian's libvncclient, a display client written elsewhere, against the
// server.

#include <rfb/rfbclient.h>

#include <QFile>
#include <QQuickItem>
#include <atomic>
#include <cstring>
#include <thread>

#include "hostshell/rfbfixture.h"

namespace kwelo::test {
namespace {

void quietLog(const char*, ...) {
}

struct ClientRun {
    QByteArray socketPath;
    std::atomic<bool> done{false};
    std::atomic<bool> initialized{false};
    std::atomic<bool> gotFrame{false};
    std::atomic<bool> clicked{false};
    int width = 0;
    int height = 0;
    QByteArray desktopName;
    QByteArray frame;
};

void runClient(ClientRun* run) {
    rfbClient* client = rfbGetClient(8, 3, 4);
    // The server's own pixel layout: blue, green, red, padding in memory.
    client->format.redShift = 16;
    client->format.greenShift = 8;
    client->format.blueShift = 0;
    client->serverHost = strdup(run->socketPath.constData());
    int argc = 0;
    // On failure rfbInitClient cleans the client up itself.
    if (!rfbInitClient(client, &argc, nullptr)) {
        run->done = true;
        return;
    }
    run->initialized = true;
    run->width = client->width;
    run->height = client->height;
    run->desktopName = QByteArray(client->desktopName);
    // rfbInitClient asked for a full update; wait for it.
    for (int i = 0; i < 200 && !run->gotFrame; ++i) {
        const int ready = WaitForMessage(client, 50000);
        if (ready < 0) {
            break;
        }
        if (ready > 0) {
            if (!HandleRFBServerMessage(client)) {
                break;
            }
            run->frame = QByteArray(reinterpret_cast<const char*>(client->frameBuffer),
                    qsizetype{client->width} * client->height * 4);
            run->gotFrame = true;
        }
    }
    // A click in the middle of the framebuffer.
    if (run->gotFrame) {
        run->clicked = SendPointerEvent(client, 1000, 800, rfbButton1Mask) &&
                SendPointerEvent(client, 1000, 800, 0);
    }
    rfbClientCleanup(client);
    run->done = true;
}

constexpr int kClientTimeoutMs = 20000;

class LibVncClientTest : public RfbServerFixture {
  protected:
    // Runs the client on its own thread while this one plays the render
    // loop's part: every frame request is answered with the image. True when
    // the client finished in time.
    bool runClientAnsweringWith(const QImage& image, ClientRun* run) {
        run->socketPath = QFile::encodeName(m_socketPath);
        std::thread thread(runClient, run);
        const bool finished = waitUntil(
                [&]() {
                    if (m_server->frameWanted()) {
                        m_server->present(image);
                    }
                    return run->done.load();
                },
                kClientTimeoutMs);
        thread.join();
        return finished;
    }
};

TEST_F(LibVncClientTest, ReceivesTheRenderedFrameAndClicks) {
    rfbClientLog = quietLog;
    QImage image = m_scene->render();
    ASSERT_EQ(image.size(), QSize(2880, 1800));
    m_server->frameRequested = [&]() {
        ++m_frameRequests;
    };

    ClientRun run;
    ASSERT_TRUE(runClientAnsweringWith(image, &run));
    ASSERT_TRUE(run.initialized);
    EXPECT_EQ(run.width, 2880);
    EXPECT_EQ(run.height, 1800);
    EXPECT_EQ(run.desktopName,
            QByteArray("Local graphical surface;ostrel-wheel-axes=1;ostrel-wheel-precision=1"));
    ASSERT_TRUE(run.gotFrame);
    EXPECT_TRUE(run.frame == wirePixels(image));
    EXPECT_GE(m_frameRequests, 1);

    // The click reached the scene.
    ASSERT_TRUE(run.clicked);
    EXPECT_TRUE(waitUntil([&]() { return m_scene->root()->property("clicks").toInt() == 1; }));
}

// Pixels that need packing on the way (a band of rows whose unused byte is
// not 255) arrive the same as those sent from memory as they are.
TEST_F(LibVncClientTest, ReceivesPackedAndUnpackedRowsAlike) {
    rfbClientLog = quietLog;
    QImage image(2880, 1800, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        const quint32 unused = y >= 600 && y < 700 ? 0x00u : 0xFFu;
        for (int x = 0; x < image.width(); ++x) {
            line[x] = (unused << 24) | (quint32(x & 0xFF) << 16) | (quint32(y & 0xFF) << 8) |
                    quint32((x ^ y) & 0xFF);
        }
    }

    ClientRun run;
    ASSERT_TRUE(runClientAnsweringWith(image, &run));
    ASSERT_TRUE(run.gotFrame);
    EXPECT_TRUE(run.frame == wirePixels(image));
}

} // namespace
} // namespace kwelo::test

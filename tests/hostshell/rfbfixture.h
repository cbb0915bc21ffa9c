#pragma once

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

#include "hostshell/localrfbserver.h"
#include "hostshell/offscreenscene.h"
#include "support/rfbclient/rfbclient.h"
#include "support/tempdir.h"

namespace kwelo::test {

// Runs the Qt events of this thread until the condition holds or the time
// is up; returns the condition.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

// Records the input events the window receives, one line each, in the
// order they arrive (position in window units, deltas as sent).
class EventRecorder : public QObject {
  public:
    explicit EventRecorder(QObject* target);

    QStringList lines;
    QList<quint64> timestamps; // of the recorded wheel events
    QList<quint64> keyAndMouseTimestamps;

    bool eventFilter(QObject* watched, QEvent* event) override;
};

// A server over a rendered 1440 x 900 window at ratio 2.0, listening in a
// private temporary folder.
class RfbServerFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A client that has completed the handshake, or a failure.
    ::testing::AssertionResult connectAndHandshake(rfb::Client& client,
            const QList<std::int32_t>& encodings = {});
    // Waits until the server wants a frame.
    bool waitFrameWanted(int timeoutMs = 5000);
    // Serves one rendered frame for the pending request and reads it.
    std::optional<rfb::Update> serveFrame(rfb::Client& client, const QImage& image);

    TempDir m_dir;
    QString m_socketPath;
    std::unique_ptr<OffscreenScene> m_scene;
    std::unique_ptr<hostshell::LocalRfbServer> m_server;
    int m_frameRequests = 0;
};

// The pixel bytes of an image in the wire's order: blue, green, red, 255.
QByteArray wirePixels(const QImage& image);

} // namespace kwelo::test

// Readable failure messages for Qt strings and byte arrays.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArray& bytes, std::ostream* out) {
    *out << bytes.toHex(' ').toStdString();
}

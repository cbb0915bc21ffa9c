// Display server throughput: request-to-last-byte latency and sustained frame
// rate for a 2880 x 1800 Raw frame, beside the time to move the same bytes
// through a bare Unix socket pair (the floor on this machine).

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "hostshell/localrfbserver.h"
#include "support/rfbclient/rfbclient.h"

namespace {

constexpr int kWidth = 2880;
constexpr int kHeight = 1800;
constexpr qsizetype kFrameBytes = qsizetype{kWidth} * kHeight * 4;

using Clock = std::chrono::steady_clock;

void BM_BareUnixSocket(benchmark::State& state) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    const int sendBuffer = 4194304;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer));
    const QByteArray frame(kFrameBytes, '\x5A');
    QByteArray sink(1 << 20, Qt::Uninitialized);
    for (auto _ : state) {
        const auto start = Clock::now();
        std::thread writer([&]() {
            qsizetype sent = 0;
            while (sent < frame.size()) {
                const ssize_t n = ::send(fds[0], frame.constData() + sent, frame.size() - sent, 0);
                if (n <= 0) {
                    return;
                }
                sent += n;
            }
        });
        qsizetype received = 0;
        while (received < kFrameBytes) {
            const ssize_t n = ::recv(fds[1], sink.data(), sink.size(), 0);
            if (n <= 0) {
                break;
            }
            received += n;
        }
        writer.join();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    ::close(fds[0]);
    ::close(fds[1]);
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
    state.counters["frames_per_s"] = benchmark::Counter(
            static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareUnixSocket)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The server on this thread (as in the process), the client on its own.
class Harness {
  public:
    Harness() :
            m_server(m_window, 2.0) {
        m_window.setGeometry(0, 0, kWidth / 2, kHeight / 2);
        for (int i = 0; i < 2; ++i) {
            m_images[i] = QImage(kWidth, kHeight, QImage::Format_RGB32);
            m_images[i].fill(i == 0 ? 0x203040 : 0x405060);
        }
        // Like the render loop: a request starts a frame at once, and a
        // frame that could not go out yet is retried on the next tick.
        m_server.frameRequested = [this]() {
            QTimer::singleShot(0, &m_window, [this]() { serve(); });
        };
        QObject::connect(&m_tick, &QTimer::timeout, &m_window, [this]() { serve(); });
        m_tick.start(1);
        m_ok = m_dir.isValid() && m_server.listen(path());
    }
    bool ok() const {
        return m_ok;
    }
    QString path() const {
        return m_dir.filePath(QStringLiteral("socket"));
    }
    template<typename Condition>
    void serveUntil(Condition condition) {
        while (!condition()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
    }

  private:
    void serve() {
        if (m_server.frameWanted()) {
            // A different picture each time, so that every frame is sent.
            m_next ^= 1;
            const auto start = Clock::now();
            m_server.present(m_images[m_next]);
            m_presentSeconds += std::chrono::duration<double>(Clock::now() - start).count();
            ++m_presents;
        }
    }

  public:
    // Mean time the GUI thread spends in present(), in milliseconds.
    double presentMs() const {
        return m_presents > 0 ? 1000.0 * m_presentSeconds / m_presents : 0.0;
    }

  private:
    double m_presentSeconds = 0;
    int m_presents = 0;

    QTemporaryDir m_dir;
    QQuickWindow m_window;
    kwelo::hostshell::LocalRfbServer m_server;
    QImage m_images[2];
    int m_next = 0;
    QTimer m_tick;
    bool m_ok = false;
};

// One request, then the whole update; the time from sending the request to
// the frame's last byte.
void BM_RfbRequestToLastByte(benchmark::State& state) {
    Harness harness;
    if (!harness.ok()) {
        state.SkipWithError("listen");
        return;
    }
    std::atomic<int> requested{0};
    std::atomic<int> completed{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> stop{false};
    double latency = 0;
    std::thread client([&]() {
        kwelo::test::rfb::Client rfb(nullptr);
        if (!rfb.connectTo(harness.path()) || !rfb.handshake()) {
            failed = true;
            return;
        }
        int done = 0;
        while (!stop) {
            if (requested.load() <= done) {
                std::this_thread::yield();
                continue;
            }
            const auto start = Clock::now();
            if (!rfb.requestUpdate(false) || !rfb.readUpdate()) {
                failed = true;
                return;
            }
            latency = std::chrono::duration<double>(Clock::now() - start).count();
            completed = ++done;
        }
    });
    for (auto _ : state) {
        ++requested;
        harness.serveUntil([&]() { return completed.load() == requested.load() || failed; });
        if (failed) {
            state.SkipWithError("client failed");
            break;
        }
        state.SetIterationTime(latency);
    }
    stop = true;
    client.join();
    state.counters["present_ms"] = harness.presentMs();
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
    state.counters["frames_per_s"] = benchmark::Counter(
            static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RfbRequestToLastByte)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A viewer that keeps one request ahead: the next request goes out before
// the current frame is read, so copying and transfer overlap.
void BM_RfbSustainedFrames(benchmark::State& state) {
    Harness harness;
    if (!harness.ok()) {
        state.SkipWithError("listen");
        return;
    }
    std::atomic<int> received{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
    std::thread client([&]() {
        kwelo::test::rfb::Client rfb(nullptr);
        if (!rfb.connectTo(harness.path()) || !rfb.handshake() || !rfb.requestUpdate(false)) {
            failed = true;
            finished = true;
            return;
        }
        while (!stop) {
            if (!rfb.requestUpdate(false) || !rfb.readUpdate()) {
                failed = true;
                break;
            }
            ++received;
        }
        finished = true;
    });
    const auto start = Clock::now();
    for (auto _ : state) {
        const int target = received.load() + 1;
        harness.serveUntil([&]() { return received.load() >= target || failed; });
        if (failed) {
            state.SkipWithError("client failed");
            break;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    stop = true;
    harness.serveUntil([&]() { return finished.load(); });
    client.join();
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
    state.counters["frames_per_s"] = static_cast<double>(state.iterations()) / seconds;
    state.counters["present_ms"] = harness.presentMs();
}
BENCHMARK(BM_RfbSustainedFrames)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Display server: request-to-last-byte latency of a 2880 x 1800 Raw frame and
// the time present() holds the GUI thread, beside the honest floor: the same
// update bytes answered from a bare Unix socket pair with the same send
// buffer, read by the same client code. Also the pixel packing beside a plain
// copy of the same bytes.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "hostshell/localrfbserver.h"
#include "hostshell/localrfbserverwriter.h"
#include "support/rfbclient/rfbclient.h"

namespace {

constexpr int kWidth = 2880;
constexpr int kHeight = 1800;
constexpr qsizetype kFrameBytes = qsizetype{kWidth} * kHeight * 4;
constexpr int kSendBuffer = 4194304;
constexpr int kRequestBytes = 10;
constexpr int kTimeoutMs = 10000;

using Clock = std::chrono::steady_clock;
using kwelo::test::rfb::Client;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

QImage frameImage(QRgb color) {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

const char* formatName(QImage::Format format) {
    return format == QImage::Format_RGB32 ? "RGB32" : "opaque premultiplied ARGB32 (OpenGL read-back)";
}

// One request and its whole update, as the client sees it.
bool requestAndRead(Client& client) {
    return client.requestUpdate(false) &&
            client.readUpdate(kTimeoutMs, Client::Pixels::Drop).has_value();
}

// The floor: a thread that answers each update request on a bare socket pair
// with the update bytes the server would send, packed in advance. It lives as
// long as the benchmark, so no iteration pays for starting a thread.
class Floor {
  public:
    Floor() :
            m_update(updateBytes()) {
        m_ok = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_fds) == 0;
        if (!m_ok) {
            return;
        }
        ::setsockopt(m_fds[0], SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof(kSendBuffer));
        m_thread = std::thread([this]() { answer(); });
    }
    ~Floor() {
        if (m_ok) {
            ::shutdown(m_fds[0], SHUT_RDWR);
            m_thread.join();
            ::close(m_fds[0]);
            ::close(m_fds[1]);
        }
    }
    bool ok() const {
        return m_ok;
    }
    // A client on the other end.
    void connect(Client& client) const {
        client.adopt(::fcntl(m_fds[1], F_DUPFD_CLOEXEC, 0));
    }

  private:
    static QByteArray updateBytes() {
        QByteArray bytes("\x00\x00\x00\x01"
                         "\x00\x00\x00\x00\x0B\x40\x07\x08\x00\x00\x00\x00",
                16);
        bytes.append(kFrameBytes, '\x5A');
        return bytes;
    }
    void answer() {
        char request[kRequestBytes];
        while (::recv(m_fds[0], request, sizeof(request), MSG_WAITALL) == kRequestBytes) {
            qsizetype sent = 0;
            while (sent < m_update.size()) {
                const ssize_t n = ::send(m_fds[0],
                        m_update.constData() + sent,
                        m_update.size() - sent,
                        MSG_NOSIGNAL);
                if (n <= 0) {
                    return;
                }
                sent += n;
            }
        }
    }

    const QByteArray m_update;
    int m_fds[2] = {-1, -1};
    bool m_ok = false;
    std::thread m_thread;
};

void BM_BareUnixSocket(benchmark::State& state) {
    Floor floor;
    if (!floor.ok()) {
        state.SkipWithError("socketpair");
        return;
    }
    Client client(nullptr);
    floor.connect(client);
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!requestAndRead(client)) {
            state.SkipWithError("floor failed");
            break;
        }
        state.SetIterationTime(secondsSince(start));
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_BareUnixSocket)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The packing of one frame beside copying the same bytes.
void BM_CopyFrame(benchmark::State& state) {
    const QImage image = frameImage(0x203040);
    QByteArray out(kFrameBytes, Qt::Uninitialized);
    for (auto _ : state) {
        std::memcpy(out.data(), image.constBits(), kFrameBytes);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_CopyFrame)->Unit(benchmark::kMillisecond);

void BM_PackFrame(benchmark::State& state) {
    const auto format = static_cast<QImage::Format>(state.range(0));
    const QImage image = frameImage(0x203040).convertToFormat(format);
    QByteArray out(kFrameBytes, Qt::Uninitialized);
    for (auto _ : state) {
        kwelo::hostshell::packRawRows(image, 0, kHeight, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
    state.SetLabel(formatName(format));
}
BENCHMARK(BM_PackFrame)
        ->Arg(QImage::Format_RGB32)
        ->Arg(QImage::Format_ARGB32_Premultiplied)
        ->Unit(benchmark::kMillisecond);

// The server on this thread (as in the process), the client on its own.
class Harness {
  public:
    explicit Harness(QImage::Format format = QImage::Format_RGB32) :
            m_server(m_window, 2.0) {
        m_window.setGeometry(0, 0, kWidth / 2, kHeight / 2);
        m_images[0] = frameImage(0x203040).convertToFormat(format);
        m_images[1] = frameImage(0x405060).convertToFormat(format);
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
    // What present() held the GUI thread for, in milliseconds.
    double presentMeanMs() const {
        return m_presentMs.empty() ? 0.0
                                   : std::accumulate(m_presentMs.begin(), m_presentMs.end(), 0.0) /
                        m_presentMs.size();
    }
    double presentMaxMs() const {
        return m_presentMs.empty() ? 0.0 : *std::max_element(m_presentMs.begin(), m_presentMs.end());
    }

  private:
    void serve() {
        if (m_server.frameWanted()) {
            // A different picture each time, so that every frame is sent.
            m_next ^= 1;
            const auto start = Clock::now();
            m_server.present(m_images[m_next]);
            m_presentMs.push_back(1000.0 * secondsSince(start));
        }
    }

    std::vector<double> m_presentMs;
    QTemporaryDir m_dir;
    QQuickWindow m_window;
    kwelo::hostshell::LocalRfbServer m_server;
    QImage m_images[2];
    int m_next = 0;
    QTimer m_tick;
    bool m_ok = false;
};

// One request, then the whole update: the time from sending the request to
// the frame's last byte. Each iteration also times the floor right before, so
// both see the same load on the machine. Frames in 32-bit RGB, and in the
// premultiplied format an OpenGL read-back gives.
void BM_RfbRequestToLastByte(benchmark::State& state) {
    Harness harness(static_cast<QImage::Format>(state.range(0)));
    Floor floor;
    if (!harness.ok() || !floor.ok()) {
        state.SkipWithError("listen");
        return;
    }
    std::atomic<int> requested{0};
    std::atomic<int> completed{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> stop{false};
    std::vector<double> serverSeconds;
    std::vector<double> floorSeconds;
    std::thread client([&]() {
        Client rfb(nullptr);
        Client bare(nullptr);
        floor.connect(bare);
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
            auto start = Clock::now();
            if (!requestAndRead(bare)) {
                failed = true;
                return;
            }
            floorSeconds.push_back(secondsSince(start));
            start = Clock::now();
            if (!requestAndRead(rfb)) {
                failed = true;
                return;
            }
            serverSeconds.push_back(secondsSince(start));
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
        state.SetIterationTime(serverSeconds.back());
    }
    stop = true;
    client.join();
    const double floorMs = 1000.0 * median(floorSeconds);
    const double serverMs = 1000.0 * median(serverSeconds);
    state.counters["median_ms"] = serverMs;
    state.counters["floor_median_ms"] = floorMs;
    state.counters["ratio"] = floorMs > 0 ? serverMs / floorMs : 0.0;
    state.counters["present_ms"] = harness.presentMeanMs();
    state.counters["present_max_ms"] = harness.presentMaxMs();
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
    state.SetLabel(formatName(static_cast<QImage::Format>(state.range(0))));
}
BENCHMARK(BM_RfbRequestToLastByte)
        ->Arg(QImage::Format_RGB32)
        ->Arg(QImage::Format_ARGB32_Premultiplied)
        ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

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
        Client rfb(nullptr);
        if (!rfb.connectTo(harness.path()) || !rfb.handshake() || !rfb.requestUpdate(false)) {
            failed = true;
            finished = true;
            return;
        }
        while (!stop) {
            if (!requestAndRead(rfb)) {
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
    const double seconds = secondsSince(start);
    stop = true;
    harness.serveUntil([&]() { return finished.load(); });
    client.join();
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
    state.counters["frames_per_s"] = static_cast<double>(state.iterations()) / seconds;
    state.counters["present_ms"] = harness.presentMeanMs();
    state.counters["present_max_ms"] = harness.presentMaxMs();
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

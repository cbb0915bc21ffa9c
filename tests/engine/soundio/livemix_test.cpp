// The render tool's live mode. On a JACK server with the dummy driver a deck
// plays through Main on PortAudio's "system" device while jack_rec records
// what PortAudio hands the server, and the recording equals the offline
// render of the same set-up. With no device at all the network device is
// the clock, and a worker on the network stream receives the record mix.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "control/controlobject.h"
#include "engine/sidechain/enginenetworkstream.h"
#include "engine/sidechain/networkoutputstreamworker.h"
#include "engine/soundio/jackserver.h"
#include "engine/soxtestfiles.h"
#include "mixdriver.h"
#include "soundio/sounddevicenetwork.h"
#include "soundio/soundmanager.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "support/toolrunner.h"

namespace {

using kwelo::rendermix::MixDriver;
using kwelo::rendermix::MixSetup;
using kwelo::rendermix::Output;
using kwelo::test::JackServer;
using kwelo::test::ScopedEnv;
using kwelo::test::TempDir;

constexpr int kRate = 48000;
constexpr std::size_t kFrames = 1024;
constexpr int kChannels = 2;
// The track: a sweep with a 2 ms click every half second from 0.25 s on.
constexpr double kTrackSeconds = 2.0;
constexpr double kFirstClickSeconds = 0.25;
constexpr double kLastClickEndSeconds = 1.752;
constexpr int kRecordSeconds = 4;
// One step of the 24-bit capture format.
constexpr double kCaptureStep = 1.0 / (1 << 23);
// How far around the first sounds the cross-correlation looks.
constexpr long kLagSearchFrames = 4096;
// How much of the render the cross-correlation weighs, from a callback
// before the first click.
constexpr long kCorrelationFrames = 8192;
constexpr auto kTimeout = std::chrono::seconds(20);
constexpr auto kPollInterval = std::chrono::milliseconds(5);
// Corrections of the network stream a loaded machine may cause in 2 s.
constexpr long kMaxCorrections = 8;

// Counts the clock device's callbacks through an input path it routes.
class CallbackCounter : public AudioDestination {
  public:
    void receiveBuffer(const AudioInput&, const CSAMPLE*, unsigned int frames) override {
        m_lastFrames.store(frames);
        m_callbacks.fetch_add(1);
    }
    int callbacks() const {
        return m_callbacks.load();
    }
    unsigned int lastFrames() const {
        return m_lastFrames.load();
    }

  private:
    std::atomic<int> m_callbacks{0};
    std::atomic<unsigned int> m_lastFrames{0};
};

// A program running beside the test; killed if it outlives the test.
class SpawnedTool {
  public:
    SpawnedTool(const QString& program, const QStringList& arguments) {
        std::vector<QByteArray> args{program.toLocal8Bit()};
        for (const QString& argument : arguments) {
            args.push_back(argument.toLocal8Bit());
        }
        std::vector<char*> argv;
        for (QByteArray& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~SpawnedTool() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool isRunning() {
        return m_pid > 0 && ::waitpid(m_pid, &m_status, WNOHANG) == 0;
    }
    // True when it ended with status 0 before the deadline.
    bool waitForExit(std::chrono::steady_clock::time_point deadline) {
        while (m_pid > 0 && std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(m_status) && WEXITSTATUS(m_status) == 0;
            }
            std::this_thread::sleep_for(kPollInterval);
        }
        return false;
    }

  private:
    pid_t m_pid = -1;
    int m_status = 0;
};

// Polls until the condition holds; false at the deadline.
template<typename Condition>
bool waitUntil(Condition condition, std::chrono::steady_clock::duration timeout = kTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

// jack_rec recording PortAudio's two outputs into path, started once they
// exist and capturing; null at the deadline.
std::unique_ptr<SpawnedTool> startRecording(const QString& path) {
    constexpr qint64 kCapturingBytes = 64 * 1024;
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        QFile::remove(path);
        auto pJackRec = std::make_unique<SpawnedTool>(QStringLiteral("jack_rec"),
                QStringList{"-f", path, "-d", QString::number(kRecordSeconds), "-b", "24",
                        "PortAudio:out_0", "PortAudio:out_1"});
        // It ends at once while the ports are not there yet.
        if (waitUntil([&] {
                return QFileInfo(path).size() > kCapturingBytes || !pJackRec->isRunning();
            }) &&
                pJackRec->isRunning()) {
            return pJackRec;
        }
    }
    return nullptr;
}

// The recording as floats, read by sox.
std::vector<CSAMPLE> readRecording(const TempDir& dir, const QString& recording) {
    const QString raw = dir.filePath("recording.raw");
    if (!kwelo::test::runToolSpawned(
                "sox", {recording, "-t", "raw", "-e", "floating-point", "-b", "32", raw})) {
        return {};
    }
    return kwelo::test::readRawFloats(raw);
}

QString makeTrack(const TempDir& dir) {
    const QString sweep = dir.filePath("sweep.wav");
    const QString clicks = dir.filePath("clicks.wav");
    const QString track = dir.filePath("track.wav");
    const QStringList format = {"-r", QString::number(kRate), "-c", "2", "-b", "24"};
    const bool made = kwelo::test::runToolSpawned("sox",
                              QStringList{"-n"} + format +
                                      QStringList{sweep, "synth", QString::number(kTrackSeconds),
                                              "sine", "100-8000", "gain", "-12"}) &&
            kwelo::test::runToolSpawned("sox",
                    QStringList{"-n"} + format +
                            QStringList{clicks, "synth", "0.002", "sine", "2000", "gain", "-6",
                                    "pad", QString::number(kFirstClickSeconds), "0.248", "repeat",
                                    "3"}) &&
            kwelo::test::runToolSpawned("sox", {"-m", sweep, clicks, track});
    return made ? track : QString();
}

MixSetup deckSetup(const QString& track) {
    MixSetup setup;
    setup.decks = 1;
    setup.bufferFrames = kFrames;
    setup.seconds = kTrackSeconds;
    setup.loads.push_back({QStringLiteral("[Channel1]"), track});
    return setup;
}

// An output of the offline render, frame by frame.
std::vector<CSAMPLE> renderOffline(
        const QString& track, Output output = Output::Main, std::size_t frames = kFrames) {
    MixSetup setup = deckSetup(track);
    setup.bufferFrames = frames;
    MixDriver driver(setup);
    QString error;
    EXPECT_EQ(0, driver.prepare(&error)) << error.toStdString();
    EXPECT_TRUE(driver.set("[Channel1]", "play", 1.0));
    std::vector<CSAMPLE> samples;
    const auto callbacks = static_cast<std::size_t>(std::ceil(kTrackSeconds * kRate / frames));
    for (std::size_t i = 0; i < callbacks; ++i) {
        driver.runCallback();
        const std::span<const CSAMPLE> out = driver.output(output);
        samples.insert(samples.end(), out.begin(), out.end());
    }
    return samples;
}

long firstSoundingFrame(const std::vector<CSAMPLE>& samples) {
    const auto it = std::find_if(samples.begin(), samples.end(), [](CSAMPLE s) { return s != 0; });
    return it == samples.end() ? -1 : static_cast<long>(it - samples.begin()) / kChannels;
}

// The recording's frame that the render's frame 0 fell on: the best
// cross-correlation over the render's first click and the sweep after it,
// near where both start to sound.
long alignmentLag(const std::vector<CSAMPLE>& render, const std::vector<CSAMPLE>& recording) {
    const long guess = firstSoundingFrame(recording) - firstSoundingFrame(render);
    const long from = static_cast<long>(kFirstClickSeconds * kRate) - kFrames;
    const long to = from + kCorrelationFrames;
    const long recordingFrames = static_cast<long>(recording.size()) / kChannels;
    long bestLag = -1;
    double best = -1;
    for (long lag = std::max(0L, guess - kLagSearchFrames); lag <= guess + kLagSearchFrames;
            ++lag) {
        if (lag + to > recordingFrames) {
            break;
        }
        double sum = 0;
        for (long frame = from; frame < to; frame += 1) {
            for (int c = 0; c < kChannels; ++c) {
                sum += static_cast<double>(render[frame * kChannels + c]) *
                        recording[(frame + lag) * kChannels + c];
            }
        }
        if (sum > best) {
            best = sum;
            bestLag = lag;
        }
    }
    return bestLag;
}

// The largest difference of the recording from the render, from the first
// click to the end of the render or of the recording.
struct Difference {
    double max = 0;
    long worstSample = -1;
    long comparedFrames = 0;
};

Difference differenceFromFirstClick(
        const std::vector<CSAMPLE>& render, const std::vector<CSAMPLE>& recorded, long lag) {
    const long from = static_cast<long>(kFirstClickSeconds * kRate);
    const long to = std::min<long>(static_cast<long>(render.size()) / kChannels,
            static_cast<long>(recorded.size()) / kChannels - lag);
    Difference result;
    result.comparedFrames = std::max(0L, to - from);
    for (long i = from * kChannels; i < to * kChannels; ++i) {
        const double difference =
                std::abs(static_cast<double>(recorded[lag * kChannels + i]) - render[i]);
        if (difference > result.max) {
            result.max = difference;
            result.worstSample = i;
        }
    }
    return result;
}

// How the render's callbacks are found in a stream that the network device
// may have corrected at the start of a callback to keep it in time: each
// callback unchanged and in order, right after the previous one, or after
// its own first frame repeated, or after silence, or without its first
// frame.
struct BlockMatch {
    long blocks = 0;
    long matched = 0;
    long firstMissing = -1;
    // Callbacks that did not follow the previous one directly.
    long corrections = 0;
};

constexpr long kMaxSilenceFrames = 4096;

class CallbackMatcher {
  public:
    CallbackMatcher(const std::vector<CSAMPLE>& render,
            const std::vector<CSAMPLE>& received,
            std::size_t frames) :
            m_render(render),
            m_received(received),
            m_blockSamples(static_cast<long>(frames) * kChannels) {
    }

    BlockMatch match(long lag) const {
        const long frames = m_blockSamples / kChannels;
        const long firstBlock = static_cast<long>(kFirstClickSeconds * kRate) / frames;
        const long blocks = static_cast<long>(m_render.size()) / m_blockSamples;
        BlockMatch result;
        result.blocks = blocks - firstBlock;
        // The first is looked for on both sides of the lag, which may come
        // from after a correction.
        long next = -1;
        const long around = (firstBlock * frames + lag) * kChannels;
        for (long shift = -kMaxSilenceFrames; shift <= kMaxSilenceFrames && next < 0; ++shift) {
            for (const long dropped : {0L, static_cast<long>(kChannels)}) {
                if (next < 0 && isAt(firstBlock, around + shift * kChannels, dropped)) {
                    next = around + shift * kChannels + m_blockSamples - dropped;
                }
            }
        }
        if (next < 0) {
            result.firstMissing = firstBlock;
            return result;
        }
        result.matched = 1;
        for (long block = firstBlock + 1; block < blocks; ++block) {
            const long end = follow(block, next);
            if (end < 0) {
                result.firstMissing = block;
                break;
            }
            result.corrections += end != next + m_blockSamples ? 1 : 0;
            next = end;
            ++result.matched;
        }
        return result;
    }

  private:
    // Whether the block, less its first `dropped` samples, is at `at`.
    bool isAt(long block, long at, long dropped) const {
        const auto begin = m_render.begin() + block * m_blockSamples;
        const long length = m_blockSamples - dropped;
        return at >= 0 && at + length <= static_cast<long>(m_received.size()) &&
                std::equal(begin + dropped, begin + m_blockSamples, m_received.begin() + at);
    }
    bool isSilentFrame(long at) const {
        return at + kChannels <= static_cast<long>(m_received.size()) &&
                std::all_of(m_received.begin() + at, m_received.begin() + at + kChannels,
                        [](CSAMPLE sample) { return sample == 0; });
    }
    // Where the block ends when it follows at `next` as the device may put
    // it; -1 when it does not.
    long follow(long block, long next) const {
        if (isAt(block, next, 0)) {
            return next + m_blockSamples;
        }
        if (isAt(block, next, kChannels)) {
            return next + m_blockSamples - kChannels;
        }
        // Its first frame repeated.
        if (isAt(block, next + kChannels, 0) &&
                std::equal(m_render.begin() + block * m_blockSamples,
                        m_render.begin() + block * m_blockSamples + kChannels,
                        m_received.begin() + next)) {
            return next + kChannels + m_blockSamples;
        }
        for (long silence = 1; silence <= kMaxSilenceFrames &&
                isSilentFrame(next + (silence - 1) * kChannels);
                ++silence) {
            if (isAt(block, next + silence * kChannels, 0)) {
                return next + silence * kChannels + m_blockSamples;
            }
        }
        return -1;
    }

    const std::vector<CSAMPLE>& m_render;
    const std::vector<CSAMPLE>& m_received;
    const long m_blockSamples;
};

// A broadcast connection whose own thread keeps everything it is given.
class CaptureWorker : public NetworkOutputStreamWorker {
  public:
    ~CaptureWorker() override {
        stop();
    }
    void process(const CSAMPLE*, std::size_t) override {
    }
    void shutdown() override {
    }
    void setOutputFifo(QSharedPointer<kwelo::FIFO<CSAMPLE>> pFifo) override {
        m_pFifo = pFifo;
        m_thread = std::thread([this] { run(); });
    }
    QSharedPointer<kwelo::FIFO<CSAMPLE>> getOutputFifo() override {
        return m_pFifo;
    }
    bool threadWaiting() override {
        return true;
    }
    std::int64_t framesReceived() const {
        return m_framesReceived.load();
    }
    // Ends the thread; then samples() may be read.
    void stop() {
        m_stop.store(true);
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    const std::vector<CSAMPLE>& samples() const {
        return m_samples;
    }

  private:
    void run() {
        while (!m_stop.load()) {
            const int available = m_pFifo->readAvailable();
            if (available == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            const std::size_t old = m_samples.size();
            m_samples.resize(old + static_cast<std::size_t>(available));
            m_pFifo->read(m_samples.data() + old, available);
            m_framesReceived.store(static_cast<std::int64_t>(m_samples.size()) / kChannels);
        }
    }

    QSharedPointer<kwelo::FIFO<CSAMPLE>> m_pFifo;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<std::int64_t> m_framesReceived{0};
    std::vector<CSAMPLE> m_samples;
};

QByteArray soundConfig() {
    // Main to the server's playback ports; the capture ports only let the
    // test count the callbacks.
    return "<!DOCTYPE SoundManagerConfig>\n<SoundManagerConfig api=\"" +
            SoundManagerConfig::kAPIJack.toUtf8() +
            "\" samplerate=\"48000\" latency=\"5\" sync_buffers=\"2\" deck_count=\"1\">\n"
            " <SoundDevice name=\"system\" deviceIndex=\"0\">\n"
            "  <input type=\"Auxiliary\" index=\"0\" channel=\"0\" channel_count=\"2\"/>\n"
            "  <output type=\"Master\" index=\"0\" channel=\"0\" channel_count=\"2\"/>\n"
            " </SoundDevice>\n</SoundManagerConfig>\n";
}

// What PortAudio hands the server while the deck plays live is, from the
// first click on, the offline render within the capture's quantisation;
// meanwhile the manager reports a running set-up, the clock runs once per
// server period and the latency usage stays in its range.
TEST(LiveMixTest, JackRecordingEqualsTheOfflineRender) {
    KWELO_REQUIRE_TOOLS("sox", "jackd", "jack_wait", "jack_rec");
    const TempDir dir;
    const QString track = makeTrack(dir);
    ASSERT_FALSE(track.isEmpty());
    const std::vector<CSAMPLE> render = renderOffline(track);
    ASSERT_FALSE(HasFailure());

    const JackServer server;
    KWELO_REQUIRE(server.isRunning(), "a JACK server with the dummy driver");
    const ScopedEnv jackServer("JACK_DEFAULT_SERVER", server.name());
    const ScopedEnv noOtherServer("JACK_NO_START_SERVER", "1");
    MixSetup setup = deckSetup(track);
    setup.soundConfigPath = dir.writeFile("soundconfig.xml", soundConfig());
    MixDriver live(setup);
    QString error;
    ASSERT_EQ(0, live.prepare(&error)) << error.toStdString();
    live.fillCaches();
    CallbackCounter counter;
    live.soundManager()->registerInput(AudioInput(AudioPath::AUXILIARY, 0, 2, 0), &counter);
    ASSERT_EQ(SoundDeviceStatus::Ok, live.startDevices(&error)) << error.toStdString();
    ASSERT_TRUE(waitUntil([&counter] { return counter.callbacks() > 0; }));

    // The recording runs before the deck starts: jack_rec connects to the
    // ports by PortAudio's names.
    const QString recording = dir.filePath("recording.wav");
    const std::unique_ptr<SpawnedTool> pJackRec = startRecording(recording);
    ASSERT_NE(nullptr, pJackRec) << "jack_rec never captured PortAudio:out_0 and out_1";

    ASSERT_TRUE(live.set("[Channel1]", "play", 1.0));
    QElapsedTimer timer;
    timer.start();
    const int first = counter.callbacks();
    const int wanted = first + static_cast<int>(kTrackSeconds * kRate / kFrames);
    double minUsage = 1.0;
    double maxUsage = 0.0;
    bool statusRunning = true;
    ASSERT_TRUE(waitUntil([&] {
        const double usage = ControlObject::get(ConfigKey("[App]", "audio_latency_usage"));
        minUsage = std::min(minUsage, usage);
        maxUsage = std::max(maxUsage, usage);
        statusRunning = statusRunning &&
                ControlObject::get(ConfigKey("[SoundManager]", "status")) == 2.0;
        return counter.callbacks() >= wanted;
    }));
    const double seconds = static_cast<double>(timer.nsecsElapsed()) * 1e-9;
    const double perSecond = (counter.callbacks() - first) / seconds;
    EXPECT_TRUE(statusRunning);
    EXPECT_GE(minUsage, 0.0);
    EXPECT_LE(maxUsage, 1.0);
    EXPECT_GT(maxUsage, 0.0);
    EXPECT_NEAR(static_cast<double>(kRate) / kFrames, perSecond, kRate / kFrames * 0.2)
            << seconds << " s";
    EXPECT_EQ(kFrames, counter.lastFrames());
    ASSERT_TRUE(pJackRec->waitForExit(std::chrono::steady_clock::now() + kTimeout));
    live.stopDevices();

    const std::vector<CSAMPLE> recorded = readRecording(dir, recording);
    const long lag = alignmentLag(render, recorded);
    ASSERT_GE(lag, 0) << "the recording holds too little of the track";
    const Difference difference = differenceFromFirstClick(render, recorded, lag);
    // The deck played past the last click while the recording ran.
    ASSERT_GE(difference.comparedFrames,
            static_cast<long>((kLastClickEndSeconds - kFirstClickSeconds) * kRate));
    EXPECT_LE(difference.max, kCaptureStep)
            << "sample " << difference.worstSample << " of the render, lag " << lag << " frames";
}

// With no device configured the network device is the clock, and a capture
// worker on the network stream receives exactly the engine's record mix:
// from the first click on it is the offline render's record output.
TEST(LiveMixTest, NetworkClockFeedsAWorkerTheRecordMix) {
    KWELO_REQUIRE_TOOLS("sox");
    const TempDir dir;
    const QString track = makeTrack(dir);
    ASSERT_FALSE(track.isEmpty());
    // No server is started behind the test's back.
    const ScopedEnv noJackServer("JACK_NO_START_SERVER", "1");
    MixSetup setup = deckSetup(track);
    setup.soundConfigPath = dir.writeFile("soundconfig.xml",
            "<!DOCTYPE SoundManagerConfig>\n<SoundManagerConfig api=\"None\" samplerate=\"48000\" "
            "latency=\"5\" sync_buffers=\"2\" deck_count=\"1\"/>\n");
    std::vector<CSAMPLE> received;
    std::size_t frames = 0;
    {
        MixDriver live(setup);
        QString error;
        ASSERT_EQ(0, live.prepare(&error)) << error.toStdString();
        live.fillCaches();
        ASSERT_TRUE(live.set("[Channel1]", "play", 1.0));
        // The main mix runs once a main, headphone or booth output was ever
        // connected (the flag is kept in the settings); a fresh set-up that
        // only streams has never had one.
        ASSERT_TRUE(live.set("[Master]", "enabled", 1.0));
        auto pWorker = QSharedPointer<CaptureWorker>::create();
        live.soundManager()->getNetworkStream()->addOutputWorker(pWorker);
        ASSERT_EQ(SoundDeviceStatus::Ok, live.startDevices(&error)) << error.toStdString();
        const auto* pNetwork = static_cast<const SoundDeviceNetwork*>(
                live.soundManager()->getNetworkDevice().data());
        EXPECT_TRUE(pNetwork->isClockReference());
        EXPECT_EQ(2.0, ControlObject::get(ConfigKey("[SoundManager]", "status")));
        frames = live.soundManager()->getConfig().getFramesPerBuffer();
        const auto wanted = static_cast<std::int64_t>((kTrackSeconds + 0.25) * kRate);
        EXPECT_TRUE(waitUntil([&pWorker, wanted] { return pWorker->framesReceived() >= wanted; }));
        live.stopDevices();
        live.soundManager()->getNetworkStream()->removeOutputWorker(pWorker);
        pWorker->stop();
        received = pWorker->samples();
    }
    ASSERT_GT(frames, 0u);
    const std::vector<CSAMPLE> render = renderOffline(track, Output::Record, frames);
    const long lag = alignmentLag(render, received);
    ASSERT_GE(lag, 0) << "the worker received too little of the track";
    // When the clock thread wakes late twice running, the device keeps the
    // stream in time with a frame repeated or dropped, or silence, between
    // two callbacks; on an idle machine that does not happen at all.
    const BlockMatch match = CallbackMatcher(render, received, frames).match(lag);
    EXPECT_EQ(match.blocks, match.matched)
            << "callback " << match.firstMissing << " of the render is not in the stream, lag "
            << lag << " frames, " << frames << " frames per callback";
    EXPECT_LE(match.corrections, kMaxCorrections) << match.matched << " callbacks matched";
}

// The tool itself, live: the deck started by a timed write plays through the
// JACK server as the offline render has it.
TEST(LiveMixTest, ToolPlaysATimedWriteThroughJack) {
    KWELO_REQUIRE_TOOLS("sox", "jackd", "jack_wait", "jack_rec");
    const TempDir dir;
    const QString track = makeTrack(dir);
    ASSERT_FALSE(track.isEmpty());
    const std::vector<CSAMPLE> render = renderOffline(track);
    ASSERT_FALSE(HasFailure());

    const JackServer server;
    KWELO_REQUIRE(server.isRunning(), "a JACK server with the dummy driver");
    const ScopedEnv jackServer("JACK_DEFAULT_SERVER", server.name());
    const ScopedEnv noOtherServer("JACK_NO_START_SERVER", "1");
    const QString config = dir.writeFile("soundconfig.xml", soundConfig());
    // Late enough that the recording runs by then, even on a busy machine.
    constexpr double kPlayAt = 1.0;
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    tool.start(kwelo::test::buildDir() + QStringLiteral("/kwelo-render-mix"),
            {"--live", config, "--seconds", QString::number(kPlayAt + kTrackSeconds + 0.5),
                    "--load", "[Channel1]=" + track, "@" + QString::number(kPlayAt),
                    "[Channel1],play=1"});
    ASSERT_TRUE(tool.waitForStarted());
    const QString recording = dir.filePath("recording.wav");
    const std::unique_ptr<SpawnedTool> pJackRec = startRecording(recording);
    ASSERT_NE(nullptr, pJackRec) << "jack_rec never captured PortAudio:out_0 and out_1";
    ASSERT_TRUE(tool.waitForFinished(static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(kTimeout).count())));
    EXPECT_EQ(QProcess::NormalExit, tool.exitStatus());
    EXPECT_EQ(0, tool.exitCode());
    // It played for its seconds, not less.
    EXPECT_GE(timer.elapsed(), static_cast<qint64>((kPlayAt + kTrackSeconds + 0.5) * 1000));
    ASSERT_TRUE(pJackRec->waitForExit(std::chrono::steady_clock::now() + kTimeout));

    const std::vector<CSAMPLE> recorded = readRecording(dir, recording);
    const long lag = alignmentLag(render, recorded);
    ASSERT_GE(lag, 0) << "the recording holds too little of the track";
    const Difference difference = differenceFromFirstClick(render, recorded, lag);
    ASSERT_GE(difference.comparedFrames,
            static_cast<long>((kLastClickEndSeconds - kFirstClickSeconds) * kRate));
    EXPECT_LE(difference.max, kCaptureStep)
            << "sample " << difference.worstSample << " of the render, lag " << lag << " frames";
}

} // namespace

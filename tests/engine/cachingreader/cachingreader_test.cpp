// The caching reader with its worker thread and the worker scheduler, on
// files made by sox and lame, compared with what the decoding tool delivers.

#include "engine/cachingreader/cachingreader.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/engineworkerscheduler.h"
#include "engine/reportedconditions.h"
#include "engine/soxtestfiles.h"
#include "sources/soundsourceproxy.h"
#include "support/allocationcounter.h"
#include "support/logcapture.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "support/toolrunner.h"
#include "track/track.h"
#include "util/realtime.h"

namespace {

using ReadResult = CachingReader::ReadResult;
using kwelo::audio::ChannelCount;

constexpr SINT kChunkFrames = CachingReaderChunk::kFrames;
constexpr auto kTimeout = std::chrono::seconds(30);
// Marks samples the reader must not have written.
constexpr CSAMPLE kUntouched = 7.0f;

using kwelo::test::readRawFloats;
using kwelo::test::runToolSpawned;
using kwelo::test::writeSoxTone;

// What the decoding tool makes of the file, asking for at most `channels`
// channels as a deck does.
std::vector<CSAMPLE> decodeWithTool(const QString& path, int channels) {
    const QString output = path + QStringLiteral(".f32");
    if (!runToolSpawned(QStringLiteral(KWELO_BUILD_DIR "/kwelo-decode"),
                {QStringLiteral("-c"), QString::number(channels), QStringLiteral("-o"),
                        output, path})) {
        return {};
    }
    return readRawFloats(output);
}

// Records the reader's signals, which arrive on its worker thread.
class SignalLog {
  public:
    explicit SignalLog(CachingReader* pReader) {
        QObject::connect(pReader, &CachingReader::trackLoading, pReader, [this] {
            const std::lock_guard lock(m_mutex);
            ++m_loading;
        }, Qt::DirectConnection);
        QObject::connect(pReader,
                &CachingReader::trackLoaded,
                pReader,
                [this](TrackPointer pTrack,
                        kwelo::audio::SampleRate sampleRate,
                        ChannelCount channelCount,
                        kwelo::audio::FramePos frames) {
                    {
                        const std::lock_guard lock(m_mutex);
                        m_loaded.push_back(pTrack);
                        m_sampleRate = sampleRate;
                        m_channelCount = channelCount;
                        m_frames = frames;
                    }
                    // A test may hold the worker here.
                    waitFor([](SignalLog& log) { return !log.m_holdWorker; });
                },
                Qt::DirectConnection);
        QObject::connect(pReader,
                &CachingReader::trackLoadFailed,
                pReader,
                [this](TrackPointer pTrack, const QString& reason) {
                    const std::lock_guard lock(m_mutex);
                    m_failed.push_back(pTrack);
                    m_reasons.push_back(reason);
                },
                Qt::DirectConnection);
    }

    // Polls the predicate under the lock.
    template<typename Predicate>
    bool waitFor(Predicate predicate) {
        const auto deadline = std::chrono::steady_clock::now() + kTimeout;
        while (true) {
            {
                const std::lock_guard lock(m_mutex);
                if (predicate(*this)) {
                    return true;
                }
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void holdWorker(bool hold) {
        const std::lock_guard lock(m_mutex);
        m_holdWorker = hold;
    }

    // Read under the lock through waitFor, or after the worker is done.
    int m_loading = 0;
    std::vector<TrackPointer> m_loaded;
    std::vector<TrackPointer> m_failed;
    QStringList m_reasons;
    kwelo::audio::SampleRate m_sampleRate;
    ChannelCount m_channelCount;
    kwelo::audio::FramePos m_frames;

  private:
    std::mutex m_mutex;
    bool m_holdWorker = false;
};

class CachingReaderTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_tempDir.isValid());
        ASSERT_TRUE(kwelo::SoundSourceProxy::registerProviders());
    }

    // Starts the scheduler with the first reader, after the tools that make
    // the files.
    std::unique_ptr<CachingReader> makeReader(ChannelCount channels = ChannelCount::stereo()) {
        if (!m_scheduler.isRunning()) {
            m_scheduler.start();
        }
        auto pReader = std::make_unique<CachingReader>(
                QStringLiteral("[Channel1]"), UserSettingsPointer(), channels);
        pReader->setScheduler(&m_scheduler);
        return pReader;
    }

    // sox: a tone with noise, so that every sample differs.
    QString makeTone(const QString& name, int channels, double seconds) {
        const QString path = m_tempDir.filePath(name);
        return writeSoxTone(path, 44100, channels, seconds) ? path : QString();
    }

    QString makeMp3(const QString& name, double seconds) {
        const QString wav = makeTone(name + QStringLiteral(".wav"), 2, seconds);
        const QString path = m_tempDir.filePath(name);
        if (wav.isEmpty() ||
                !runToolSpawned(QStringLiteral("lame"),
                        {QStringLiteral("--quiet"), QStringLiteral("-b"),
                                QStringLiteral("192"), wav, path})) {
            return QString();
        }
        return path;
    }

    // One engine callback: take in the worker's results, hint, and let the
    // scheduler wake the worker.
    void callback(CachingReader* pReader, const HintVector& hints) {
        pReader->process();
        pReader->hintAndMaybeWake(hints);
        m_scheduler.runWorkers();
    }

    // Runs callbacks hinting the frames until a read of them is complete.
    bool waitUntilCached(CachingReader* pReader, SINT firstFrame, SINT frames) {
        HintVector hints;
        hints.append(Hint{firstFrame, frames, Hint::Type::ReadAhead});
        std::vector<CSAMPLE> buffer(static_cast<std::size_t>(frames * 2));
        const auto deadline = std::chrono::steady_clock::now() + kTimeout;
        while (std::chrono::steady_clock::now() < deadline) {
            callback(pReader, hints);
            if (pReader->read(firstFrame * 2, frames * 2, false, buffer.data(),
                        ChannelCount::stereo()) == ReadResult::AVAILABLE) {
                return true;
            }
            std::this_thread::yield();
        }
        return false;
    }

    // Loads the file and runs callbacks until the reader took in the load.
    bool load(CachingReader* pReader, SignalLog* pLog, const TrackPointer& pTrack) {
        std::size_t loadedBefore = 0;
        pLog->waitFor([&](SignalLog& log) {
            loadedBefore = log.m_loaded.size();
            return true;
        });
        pReader->newTrack(pTrack, kwelo::StemChannelSelection());
        m_scheduler.runWorkers();
        if (!pLog->waitFor([&](SignalLog& log) { return log.m_loaded.size() > loadedBefore; })) {
            return false;
        }
        // The reader takes in the update with the next callback.
        pReader->process();
        return true;
    }

    kwelo::test::TempDir m_tempDir;
    EngineWorkerScheduler m_scheduler;
};

// Reads the frames [first, first + frames) in blocks of an odd size,
// forwards or in reverse; the reverse result is put back in forward order.
std::vector<CSAMPLE> readAll(CachingReader* pReader, SINT first, SINT frames, bool reverse) {
    constexpr SINT kBlockFrames = 1001;
    std::vector<CSAMPLE> out(static_cast<std::size_t>(frames * 2), kUntouched);
    std::vector<CSAMPLE> block(static_cast<std::size_t>(kBlockFrames * 2));
    for (SINT done = 0; done < frames; done += kBlockFrames) {
        const SINT count = std::min(kBlockFrames, frames - done);
        if (!reverse) {
            EXPECT_EQ(ReadResult::AVAILABLE,
                    pReader->read((first + done) * 2, count * 2, false, block.data(),
                            ChannelCount::stereo()));
            std::copy_n(block.begin(), count * 2, out.begin() + done * 2);
        } else {
            // Reverse from the end: the block holds the frames before the
            // start position, last first.
            const SINT end = first + frames - done;
            EXPECT_EQ(ReadResult::AVAILABLE,
                    pReader->read(end * 2, count * 2, true, block.data(),
                            ChannelCount::stereo()));
            for (SINT i = 0; i < count; ++i) {
                const SINT frame = end - 1 - i - first;
                out[frame * 2] = block[i * 2];
                out[frame * 2 + 1] = block[i * 2 + 1];
            }
        }
    }
    return out;
}

bool sameBits(const std::vector<CSAMPLE>& lhs, const std::vector<CSAMPLE>& rhs) {
    return lhs.size() == rhs.size() &&
            std::memcmp(lhs.data(), rhs.data(), lhs.size() * sizeof(CSAMPLE)) == 0;
}

struct FileCase {
    const char* name;
    const char* tool;
};

void PrintTo(const FileCase& fileCase, std::ostream* pOut) {
    *pOut << fileCase.name;
}

class CachingReaderFileTest : public CachingReaderTest,
                              public testing::WithParamInterface<FileCase> {};

// Once the chunks are ready, forward and reverse reads give exactly what the
// decoding tool gives; before that the reader answers with silence as its
// results say.
TEST_P(CachingReaderFileTest, ReadsWhatTheDecoderDelivers) {
    KWELO_REQUIRE_TOOLS("sox", "lame");
    const FileCase fileCase = GetParam();
    const QString path = QString::fromLatin1(fileCase.tool) == QStringLiteral("lame")
            ? makeMp3(QString::fromLatin1(fileCase.name), 3.1)
            : makeTone(QString::fromLatin1(fileCase.name), 2, 3.1);
    ASSERT_FALSE(path.isEmpty());
    const std::vector<CSAMPLE> expected = decodeWithTool(path, 2);
    ASSERT_FALSE(expected.empty());
    const SINT frames = static_cast<SINT>(expected.size()) / 2;

    auto pReader = makeReader();
    SignalLog log(pReader.get());
    std::vector<CSAMPLE> buffer(4 * kChunkFrames, kUntouched);

    // No track yet: nothing is written.
    EXPECT_EQ(ReadResult::UNAVAILABLE,
            pReader->read(0, 2048, false, buffer.data(), ChannelCount::stereo()));
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](CSAMPLE s) {
        return s == kUntouched;
    }));

    const TrackPointer pTrack = Track::newTemporary(path);
    ASSERT_TRUE(load(pReader.get(), &log, pTrack));
    EXPECT_EQ(frames, static_cast<SINT>(log.m_frames.value()));
    EXPECT_EQ(2, log.m_channelCount);

    // Loaded, nothing cached: a read inside the track writes nothing.
    EXPECT_EQ(ReadResult::UNAVAILABLE,
            pReader->read(1000, 2048, false, buffer.data(), ChannelCount::stereo()));
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](CSAMPLE s) {
        return s == kUntouched;
    }));
    EXPECT_EQ(ReadResult::AVAILABLE,
            pReader->read(1000, 0, false, buffer.data(), ChannelCount::stereo()));
    // Starting 100 frames before the track: the preroll, then zeros.
    EXPECT_EQ(ReadResult::PARTIALLY_AVAILABLE,
            pReader->read(-200, 400, false, buffer.data(), ChannelCount::stereo()));
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 400, [](CSAMPLE s) {
        return s == 0.0f;
    }));
    // Wholly after the end: zeros.
    std::fill(buffer.begin(), buffer.end(), kUntouched);
    EXPECT_EQ(ReadResult::PARTIALLY_AVAILABLE,
            pReader->read((frames + 10) * 2, 400, false, buffer.data(), ChannelCount::stereo()));
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 400, [](CSAMPLE s) {
        return s == 0.0f;
    }));

    // Only the first chunk: a read across its end gets its frames, then
    // zeros.
    ASSERT_TRUE(waitUntilCached(pReader.get(), 0, kChunkFrames));
    std::fill(buffer.begin(), buffer.end(), kUntouched);
    EXPECT_EQ(ReadResult::PARTIALLY_AVAILABLE,
            pReader->read((kChunkFrames - 100) * 2, 400, false, buffer.data(),
                    ChannelCount::stereo()));
    EXPECT_EQ(0,
            std::memcmp(buffer.data(),
                    expected.data() + (kChunkFrames - 100) * 2,
                    200 * sizeof(CSAMPLE)));
    EXPECT_TRUE(std::all_of(buffer.begin() + 200, buffer.begin() + 400, [](CSAMPLE s) {
        return s == 0.0f;
    }));
    // 100 frames before the start, forwards and in reverse: the zeros lie
    // before the track's first frames in playing order.
    EXPECT_EQ(ReadResult::PARTIALLY_AVAILABLE,
            pReader->read(-200, 400, false, buffer.data(), ChannelCount::stereo()));
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 200, [](CSAMPLE s) {
        return s == 0.0f;
    }));
    EXPECT_EQ(0, std::memcmp(buffer.data() + 200, expected.data(), 200 * sizeof(CSAMPLE)));
    EXPECT_EQ(ReadResult::PARTIALLY_AVAILABLE,
            pReader->read(200, 400, true, buffer.data(), ChannelCount::stereo()));
    for (SINT i = 0; i < 100; ++i) {
        // Frame 99 - i of the track, then the preroll.
        EXPECT_EQ(expected[(99 - i) * 2], buffer[i * 2]) << i;
        EXPECT_EQ(expected[(99 - i) * 2 + 1], buffer[i * 2 + 1]) << i;
    }
    EXPECT_TRUE(std::all_of(buffer.begin() + 200, buffer.begin() + 400, [](CSAMPLE s) {
        return s == 0.0f;
    }));

    ASSERT_TRUE(waitUntilCached(pReader.get(), 0, frames));
    EXPECT_TRUE(sameBits(expected, readAll(pReader.get(), 0, frames, false)));
    EXPECT_TRUE(sameBits(expected, readAll(pReader.get(), 0, frames, true)));

    // Warmed up: the engine's calls never touch the heap, whether they hit,
    // miss or request.
    const kwelo::realtime::ScopedEngineThread engineThread;
    const kwelo::test::ScopedAllocationCounter counter;
    HintVector hints;
    hints.append(Hint{frames / 2, Hint::kFrameCountForward, Hint::Type::ReadAhead});
    hints.append(Hint{frames / 3, Hint::kFrameCountBackward, Hint::Type::HotCue});
    for (int round = 0; round < 20; ++round) {
        pReader->process();
        pReader->hintAndMaybeWake(hints);
        pReader->read(round * 1000, 2048, false, buffer.data(), ChannelCount::stereo());
        pReader->read(frames * 2 - round * 1000, 2048, true, buffer.data(),
                ChannelCount::stereo());
        pReader->read(-2000, 4096, false, buffer.data(), ChannelCount::stereo());
        m_scheduler.runWorkers();
    }
    EXPECT_EQ(0u, counter.allocations());
    EXPECT_EQ(0u, counter.frees());
}

INSTANTIATE_TEST_SUITE_P(Files,
        CachingReaderFileTest,
        testing::Values(FileCase{"tone.flac", "sox"}, FileCase{"tone.mp3", "lame"}),
        [](const testing::TestParamInfo<FileCase>& info) {
            return std::string(info.param.tool);
        });

// All 80 chunks in use: a new region evicts the least recently used one, and
// a chunk read in between is not the one evicted.
TEST_F(CachingReaderTest, EvictsTheLeastRecentlyUsedChunk) {
    KWELO_REQUIRE_TOOLS("sox");
    const QString path = makeTone(QStringLiteral("long.wav"), 2, 15.5);
    ASSERT_FALSE(path.isEmpty());
    auto pReader = makeReader();
    SignalLog log(pReader.get());
    ASSERT_TRUE(load(pReader.get(), &log, Track::newTemporary(path)));
    ASSERT_GT(static_cast<SINT>(log.m_frames.value()), 81 * kChunkFrames);

    for (SINT chunk = 0; chunk < CachingReader::kChunks; ++chunk) {
        ASSERT_TRUE(waitUntilCached(pReader.get(), chunk * kChunkFrames, kChunkFrames))
                << chunk;
    }
    std::vector<CSAMPLE> buffer(kChunkFrames * 2);
    auto readChunk = [&](SINT chunk) {
        return pReader->read(chunk * kChunkFrames * 2, kChunkFrames * 2, false, buffer.data(),
                ChannelCount::stereo());
    };
    // Chunk 0 is used again; chunk 1 is now the least recently used.
    ASSERT_EQ(ReadResult::AVAILABLE, readChunk(0));
    ASSERT_TRUE(waitUntilCached(pReader.get(), 80 * kChunkFrames, kChunkFrames));

    EXPECT_EQ(ReadResult::UNAVAILABLE, readChunk(1));
    for (SINT chunk : {SINT{0}, SINT{2}, SINT{79}, SINT{80}}) {
        EXPECT_EQ(ReadResult::AVAILABLE, readChunk(chunk)) << chunk;
    }
}

// Two loads while the worker is busy elsewhere: it loads only the second.
TEST_F(CachingReaderTest, LoadsOnlyTheLatestPendingTrack) {
    KWELO_REQUIRE_TOOLS("sox");
    const QString first = makeTone(QStringLiteral("first.wav"), 2, 0.5);
    const QString skipped = makeTone(QStringLiteral("skipped.wav"), 2, 0.5);
    const QString latest = makeTone(QStringLiteral("latest.wav"), 1, 0.7);
    ASSERT_FALSE(first.isEmpty() || skipped.isEmpty() || latest.isEmpty());
    auto pReader = makeReader();
    SignalLog log(pReader.get());
    const TrackPointer pFirst = Track::newTemporary(first);
    const TrackPointer pSkipped = Track::newTemporary(skipped);
    const TrackPointer pLatest = Track::newTemporary(latest);

    kwelo::test::LogCapture capture;
    // The worker stays in the first track's signal while both loads arrive.
    log.holdWorker(true);
    pReader->newTrack(pFirst, kwelo::StemChannelSelection());
    m_scheduler.runWorkers();
    ASSERT_TRUE(log.waitFor([](SignalLog& log) { return log.m_loaded.size() == 1; }));
    pReader->newTrack(pSkipped, kwelo::StemChannelSelection());
    pReader->newTrack(pLatest, kwelo::StemChannelSelection());
    m_scheduler.runWorkers();
    log.holdWorker(false);

    ASSERT_TRUE(log.waitFor([](SignalLog& log) { return log.m_loaded.size() == 2; }));
    EXPECT_EQ(pFirst, log.m_loaded[0]);
    EXPECT_EQ(pLatest, log.m_loaded[1]);
    EXPECT_EQ(2, log.m_loading);
    EXPECT_TRUE(log.m_failed.empty());
    EXPECT_TRUE(capture.contains(QtWarningMsg,
            QStringLiteral(
                    "Loading a new track while loading a track may lead to inconsistent states")));

    // The reader serves the latest track: its length decides where the
    // samples end.
    pReader->process();
    const SINT latestFrames = static_cast<SINT>(log.m_frames.value());
    ASSERT_TRUE(waitUntilCached(pReader.get(), 0, latestFrames));
    std::vector<CSAMPLE> buffer(400);
    EXPECT_EQ(ReadResult::PARTIALLY_AVAILABLE,
            pReader->read((latestFrames - 100) * 2, 400, false, buffer.data(),
                    ChannelCount::stereo()));
}

// Hints of one frame count before their position: the default length before
// it, cut at the track start; none at all at position 0. Other negative
// counts are refused.
TEST_F(CachingReaderTest, HintsBeforeAPosition) {
    KWELO_REQUIRE_TOOLS("sox");
    const QString path = makeTone(QStringLiteral("hints.wav"), 2, 1.0);
    ASSERT_FALSE(path.isEmpty());
    auto pReader = makeReader();
    SignalLog log(pReader.get());
    ASSERT_TRUE(load(pReader.get(), &log, Track::newTemporary(path)));
    std::vector<CSAMPLE> buffer(2 * kChunkFrames);
    // The last 500 frames of the first chunk.
    auto readFirstChunk = [&] {
        return pReader->read(2 * (kChunkFrames - 500), 2 * 500, false, buffer.data(),
                ChannelCount::stereo());
    };

    HintVector nothing;
    nothing.append(Hint{0, Hint::kFrameCountBackward, Hint::Type::HotCue});
    {
        kwelo::test::LogCapture capture;
        nothing.append(Hint{5000, -2, Hint::Type::HotCue});
        for (int callback = 0; callback < 20; ++callback) {
            this->callback(pReader.get(), nothing);
        }
        EXPECT_FALSE(capture.debugAsserts().isEmpty()) << "the refused length";
    }
    // Nothing was requested, so nothing arrives.
    EXPECT_EQ(ReadResult::UNAVAILABLE, readFirstChunk());

    // 500 frames into the second chunk: the 1024 frames before reach back
    // into the first.
    HintVector before;
    before.append(Hint{kChunkFrames + 500, Hint::kFrameCountBackward, Hint::Type::HotCue});
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (readFirstChunk() != ReadResult::AVAILABLE &&
            std::chrono::steady_clock::now() < deadline) {
        callback(pReader.get(), before);
        std::this_thread::yield();
    }
    EXPECT_EQ(ReadResult::AVAILABLE, readFirstChunk());
}

// A stored first sound is checked against the audio when its chunk is read:
// in place it passes quietly, elsewhere the annotations are reported stale.
TEST_F(CachingReaderTest, ChecksTheStoredFirstSound) {
    KWELO_REQUIRE_TOOLS("sox");
    // Half a second of silence, then the tone.
    const QString path = m_tempDir.filePath(QStringLiteral("late.wav"));
    ASSERT_TRUE(runToolSpawned(QStringLiteral("sox"),
            {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                    QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"),
                    QStringLiteral("16"), path, QStringLiteral("synth"), QStringLiteral("1"),
                    QStringLiteral("sine"), QStringLiteral("440"), QStringLiteral("pad"),
                    QStringLiteral("0.5")}));
    const std::vector<CSAMPLE> decoded = decodeWithTool(path, 2);
    ASSERT_FALSE(decoded.empty());
    const auto loud = std::find_if(decoded.begin(), decoded.end(), [](CSAMPLE s) {
        return std::fabs(s) >= 0.001f;
    });
    ASSERT_NE(decoded.end(), loud);
    const SINT firstSound = std::distance(decoded.begin(), loud) / 2;
    ASSERT_GT(firstSound, 2 * kChunkFrames);

    struct Case {
        SINT storedFrame;
        bool moved;
    };
    for (const Case c : {Case{firstSound, false}, Case{firstSound + 300, true},
                 Case{firstSound - 300, true}}) {
        SCOPED_TRACE(c.storedFrame);
        kwelo::test::LogCapture capture;
        const TrackPointer pTrack = Track::newTemporary(path);
        pTrack->createAndAddCue(kwelo::CueType::N60dBSound,
                -1,
                kwelo::audio::FramePos(static_cast<double>(c.storedFrame)),
                kwelo::audio::FramePos());
        auto pReader = makeReader();
        SignalLog log(pReader.get());
        ASSERT_TRUE(load(pReader.get(), &log, pTrack));
        ASSERT_TRUE(waitUntilCached(pReader.get(), 0, 3 * kChunkFrames));
        EXPECT_EQ(c.moved,
                capture.contains(QtWarningMsg,
                        QStringLiteral("First sound has been moved! The beatgrid and other "
                                       "annotations are no longer valid")));
    }
}

// An eject while the worker reports the load: the reader ends without a
// track, not with the ejected one.
TEST_F(CachingReaderTest, EjectDuringLoadLeavesNoTrack) {
    KWELO_REQUIRE_TOOLS("sox");
    const QString path = makeTone(QStringLiteral("ejected.wav"), 2, 0.5);
    ASSERT_FALSE(path.isEmpty());
    auto pReader = makeReader();
    SignalLog log(pReader.get());
    log.holdWorker(true);
    pReader->newTrack(Track::newTemporary(path), kwelo::StemChannelSelection());
    m_scheduler.runWorkers();
    ASSERT_TRUE(log.waitFor([](SignalLog& log) { return log.m_loaded.size() == 1; }));
    pReader->newTrack(TrackPointer(), kwelo::StemChannelSelection());
    m_scheduler.runWorkers();
    log.holdWorker(false);

    // The engine runs on (long enough for the worker's unload to arrive,
    // which nothing outside shows); no read succeeds, and the reader's own
    // checks (failing the test) see consistent updates.
    HintVector hints;
    hints.append(Hint{0, 4096, Hint::Type::ReadAhead});
    std::vector<CSAMPLE> buffer(2 * 4096, kUntouched);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < end) {
        callback(pReader.get(), hints);
        ASSERT_EQ(ReadResult::UNAVAILABLE,
                pReader->read(0, 2 * 4096, false, buffer.data(), ChannelCount::stereo()));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A mono file loads into a stereo reader as stereo chunks, each sample
// doubled; the deck learns the file's own channel count.
TEST_F(CachingReaderTest, MonoFileGivesStereoChunks) {
    KWELO_REQUIRE_TOOLS("sox");
    const QString path = makeTone(QStringLiteral("mono.wav"), 1, 1.0);
    ASSERT_FALSE(path.isEmpty());
    const std::vector<CSAMPLE> mono = decodeWithTool(path, 1);
    ASSERT_FALSE(mono.empty());
    const SINT frames = static_cast<SINT>(mono.size());

    auto pReader = makeReader();
    SignalLog log(pReader.get());
    ASSERT_TRUE(load(pReader.get(), &log, Track::newTemporary(path)));
    EXPECT_EQ(1, log.m_channelCount);
    EXPECT_EQ(frames, static_cast<SINT>(log.m_frames.value()));

    ASSERT_TRUE(waitUntilCached(pReader.get(), 0, frames));
    std::vector<CSAMPLE> expected(static_cast<std::size_t>(frames * 2));
    for (SINT i = 0; i < frames; ++i) {
        expected[i * 2] = mono[i];
        expected[i * 2 + 1] = mono[i];
    }
    EXPECT_TRUE(sameBits(expected, readAll(pReader.get(), 0, frames, false)));
}

// Reads of part frames are reported in the reader's words and answered with
// nothing, even where the frames are cached.
TEST_F(CachingReaderTest, PartFrameReadsAreReportedAndUnavailable) {
    KWELO_REQUIRE_TOOLS("sox");
    const QString path = makeTone(QStringLiteral("short.wav"), 2, 0.5);
    ASSERT_FALSE(path.isEmpty());
    auto pReader = makeReader();
    SignalLog log(pReader.get());
    ASSERT_TRUE(load(pReader.get(), &log, Track::newTemporary(path)));
    ASSERT_TRUE(waitUntilCached(pReader.get(), 0, 1000));

    struct Case {
        SINT startSample;
        SINT numSamples;
        bool reverse;
    };
    for (const Case& c : {Case{1, 400, false}, Case{200, 401, false}, Case{401, 400, true}}) {
        SCOPED_TRACE(testing::Message() << c.startSample << " " << c.numSamples);
        std::vector<CSAMPLE> buffer(402, kUntouched);
        kwelo::test::LogCapture capture;
        EXPECT_EQ(ReadResult::UNAVAILABLE,
                pReader->read(c.startSample, c.numSamples, c.reverse, buffer.data(),
                        ChannelCount::stereo()));
        EXPECT_EQ(kwelo::test::reportedConditions(capture),
                QStringList{QStringLiteral("0 == (samples % channelCount)")});
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](CSAMPLE sample) {
            return sample == kUntouched;
        }));
    }
}

struct FailureCase {
    const char* name;
    const char* reason; // %1: the location
};

void PrintTo(const FailureCase& failure, std::ostream* pOut) {
    *pOut << failure.name;
}

class CachingReaderFailureTest : public CachingReaderTest,
                                 public testing::WithParamInterface<FailureCase> {};

TEST_P(CachingReaderFailureTest, ReportsWhyTheTrackDidNotLoad) {
    KWELO_REQUIRE_TOOLS("sox");
    const FailureCase failure = GetParam();
    const QString name = QString::fromLatin1(failure.name);
    QString path = m_tempDir.filePath(name);
    kwelo::test::LogCapture capture;
    if (name == QStringLiteral("missing.wav")) {
        // Nothing there.
    } else if (name == QStringLiteral("garbage.mp3")) {
        m_tempDir.writeFile(name, QByteArray("this is no audio file\n").repeated(500));
    } else if (name.startsWith(QStringLiteral("six."))) {
        ASSERT_FALSE(makeTone(name, 6, 0.5).isEmpty());
    } else {
        ASSERT_TRUE(runToolSpawned(QStringLiteral("sox"),
                {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                        QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"),
                        QStringLiteral("16"), path, QStringLiteral("trim"), QStringLiteral("0"),
                        QStringLiteral("0")}));
    }
    auto pReader = makeReader();
    SignalLog log(pReader.get());
    const TrackPointer pTrack = Track::newTemporary(path);
    pReader->newTrack(pTrack, kwelo::StemChannelSelection());
    m_scheduler.runWorkers();
    ASSERT_TRUE(log.waitFor([](SignalLog& log) { return !log.m_failed.empty(); }));
    EXPECT_EQ(pTrack, log.m_failed.front());
    EXPECT_EQ(QString::fromLatin1(failure.reason).arg(QDir::fromNativeSeparators(path)),
            log.m_reasons.front());
    EXPECT_TRUE(log.m_loaded.empty());

    // The reader stays without a track: nothing is read or requested.
    std::vector<CSAMPLE> buffer(512, kUntouched);
    HintVector hints;
    hints.append(Hint{0, 1024, Hint::Type::ReadAhead});
    callback(pReader.get(), hints);
    EXPECT_EQ(ReadResult::UNAVAILABLE,
            pReader->read(0, 512, false, buffer.data(), ChannelCount::stereo()));
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](CSAMPLE s) {
        return s == kUntouched;
    }));
    // Each is a fault of the file, not of the program: a warning, no failed
    // check.
    EXPECT_TRUE(capture.debugAsserts().isEmpty());
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("CachingReaderWorker")));
}

INSTANTIATE_TEST_SUITE_P(Failures,
        CachingReaderFailureTest,
        testing::Values(FailureCase{"missing.wav", "The file '%1' could not be found."},
                FailureCase{"garbage.mp3", "The file '%1' could not be loaded."},
                FailureCase{"six.wav",
                        "The file '%1' could not be loaded because it contains 6 channels, "
                        "and only 1 to 2 are supported."},
                // The FLAC decoder gives all six whatever the deck asks for.
                FailureCase{"six.flac",
                        "The file '%1' could not be loaded because it contains 6 channels, "
                        "and only 1 to 2 are supported."},
                FailureCase{"empty.wav", "The file '%1' is empty and could not be loaded."}),
        [](const testing::TestParamInfo<FailureCase>& info) {
            std::string name = info.param.name;
            name[name.find('.')] = '_';
            return name;
        });

// Nobody drains the status queue (no engine callbacks): once it is full the
// worker must still let the reader go.
TEST_F(CachingReaderTest, DestructionWithAFullStatusQueueReturns) {
    auto pReader = makeReader();
    SignalLog log(pReader.get());
    kwelo::test::LogCapture capture;
    const TrackPointer pMissing = Track::newTemporary(m_tempDir.filePath(QStringLiteral("none")));
    // Each failed load writes one update; the queue holds 128.
    for (int load = 1; load <= CachingReader::kStatusQueueSize + 1; ++load) {
        pReader->newTrack(pMissing, kwelo::StemChannelSelection());
        m_scheduler.runWorkers();
        ASSERT_TRUE(log.waitFor([&](SignalLog& log) { return log.m_loading == load; }))
                << load;
        if (load <= CachingReader::kStatusQueueSize) {
            ASSERT_TRUE(log.waitFor([&](SignalLog& log) {
                return static_cast<int>(log.m_failed.size()) == load;
            })) << load;
        }
    }
    // The last load cannot report: its update does not fit.
    auto destroyed = std::async(std::launch::async, [&pReader] { pReader.reset(); });
    if (destroyed.wait_for(kTimeout) != std::future_status::ready) {
        ADD_FAILURE() << "the reader's destructor does not return";
        std::abort();
    }
    // The update is dropped, the deck still learns of the failure.
    EXPECT_EQ(static_cast<std::size_t>(CachingReader::kStatusQueueSize) + 1,
            log.m_failed.size());
}

} // namespace

#include "engine/cachingreader/cachingreaderchunk.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "engine/reportedconditions.h"
#include "sources/testaudiosource.h"
#include "support/logcapture.h"

namespace {

using kwelo::IndexRange;
using kwelo::SampleBuffer;
using kwelo::test::TestAudioSource;
using kwelo::test::testSample;

constexpr SINT kFrames = CachingReaderChunk::kFrames;
constexpr CSAMPLE kUntouched = -1.0f;

class CachingReaderChunkTest : public testing::Test {
  protected:
    // A chunk over its own memory for up to maxChannels channels.
    explicit CachingReaderChunkTest(int maxChannels = 2) :
            m_memory(kFrames * maxChannels),
            m_scratch(kFrames * 8),
            m_chunk(SampleBuffer::WritableSlice(m_memory)) {
    }

    IndexRange buffer(SINT index, const kwelo::AudioSourcePointer& pSource) {
        m_chunk.init(index);
        return m_chunk.bufferSampleFrames(pSource, SampleBuffer::WritableSlice(m_scratch));
    }

    SampleBuffer m_memory;
    SampleBuffer m_scratch;
    CachingReaderChunkForOwner m_chunk;
};

TEST_F(CachingReaderChunkTest, BuffersItsWindowCutToTheSource) {
    const auto pSource = TestAudioSource::opened(2, IndexRange(0, kFrames + 5000));
    EXPECT_EQ(IndexRange(0, kFrames), buffer(0, pSource));
    m_chunk.free();
    // The last chunk holds only what the track has.
    EXPECT_EQ(IndexRange(kFrames, kFrames + 5000), buffer(1, pSource));
    std::vector<CSAMPLE> out(2 * 200, kUntouched);
    // Asked across the end: only the buffered part comes back, in place.
    EXPECT_EQ(IndexRange(kFrames + 4900, kFrames + 5000),
            m_chunk.readBufferedSampleFrames(out.data(), 2, IndexRange(kFrames + 4900, kFrames + 5100)));
    EXPECT_EQ(testSample(kFrames + 4900, 0), out[0]);
    EXPECT_EQ(testSample(kFrames + 4999, 1), out[199]);
    EXPECT_EQ(kUntouched, out[200]);
    m_chunk.free();
    // Beyond the end: an empty window, nothing read.
    const int readsBefore = pSource->readCount;
    EXPECT_TRUE(buffer(5, pSource).empty());
    EXPECT_EQ(readsBefore, pSource->readCount);
}

TEST_F(CachingReaderChunkTest, ShortReadsBufferLess) {
    const auto pSource = TestAudioSource::opened(2, IndexRange(0, 3 * kFrames));
    pSource->readLimit = [](IndexRange requested) {
        return IndexRange(requested.start(), requested.start() + 100);
    };
    EXPECT_EQ(IndexRange(kFrames, kFrames + 100), buffer(1, pSource));
}

// Frames of a range that starts before the buffered ones keep their place
// within the range: forwards after the gap, in reverse before the end minus
// the gap.
TEST_F(CachingReaderChunkTest, CopiesKeepTheirPlaceInTheRange) {
    const auto pSource = TestAudioSource::opened(2, IndexRange(0, 2 * kFrames));
    ASSERT_EQ(IndexRange(0, kFrames), buffer(0, pSource));
    const IndexRange range(-10, 20);

    std::vector<CSAMPLE> forward(2 * 30, kUntouched);
    EXPECT_EQ(IndexRange(0, 20), m_chunk.readBufferedSampleFrames(forward.data(), 2, range));
    for (SINT i = 0; i < 10 * 2; ++i) {
        EXPECT_EQ(kUntouched, forward[i]) << i;
    }
    for (SINT frame = 0; frame < 20; ++frame) {
        EXPECT_EQ(testSample(frame, 0), forward[(10 + frame) * 2]) << frame;
        EXPECT_EQ(testSample(frame, 1), forward[(10 + frame) * 2 + 1]) << frame;
    }

    std::vector<CSAMPLE> reverse(2 * 30, kUntouched);
    EXPECT_EQ(IndexRange(0, 20),
            m_chunk.readBufferedSampleFramesReverse(reverse.data() + reverse.size(), 2, range));
    // Read forwards the output plays the range backwards: frame 19 first;
    // the 10 missing frames would come last.
    for (SINT i = 0; i < 20; ++i) {
        EXPECT_EQ(testSample(19 - i, 0), reverse[i * 2]) << i;
        EXPECT_EQ(testSample(19 - i, 1), reverse[i * 2 + 1]) << i;
    }
    for (SINT i = 20 * 2; i < 30 * 2; ++i) {
        EXPECT_EQ(kUntouched, reverse[i]) << i;
    }
}

TEST_F(CachingReaderChunkTest, OddChannelCountsAreBufferedAsStereo) {
    struct Case {
        int channels;
    };
    for (const Case c : {Case{1}, Case{3}}) {
        SCOPED_TRACE(c.channels);
        const auto pSource = TestAudioSource::opened(c.channels, IndexRange(0, kFrames));
        m_chunk.free();
        ASSERT_EQ(IndexRange(0, kFrames), buffer(0, pSource));
        std::vector<CSAMPLE> out(2 * 4);
        ASSERT_EQ(IndexRange(100, 104),
                m_chunk.readBufferedSampleFrames(out.data(), 2, IndexRange(100, 104)));
        for (SINT frame = 0; frame < 4; ++frame) {
            // Mono doubled; of three channels the first two.
            EXPECT_EQ(testSample(100 + frame, 0), out[frame * 2]);
            EXPECT_EQ(testSample(100 + frame, c.channels == 1 ? 0 : 1), out[frame * 2 + 1]);
        }
    }
}

TEST(CachingReaderChunkListTest, LinksMostRecentFirst) {
    SampleBuffer memory(4 * kFrames * 2);
    std::vector<std::unique_ptr<CachingReaderChunkForOwner>> chunks;
    for (int i = 0; i < 3; ++i) {
        chunks.push_back(std::make_unique<CachingReaderChunkForOwner>(
                SampleBuffer::WritableSlice(memory, i * kFrames * 2, kFrames * 2)));
        chunks.back()->init(i);
    }
    CachingReaderChunkForOwner* pHead = nullptr;
    CachingReaderChunkForOwner* pTail = nullptr;
    CachingReaderChunkForOwner* const a = chunks[0].get();
    CachingReaderChunkForOwner* const b = chunks[1].get();
    CachingReaderChunkForOwner* const c = chunks[2].get();

    a->insertIntoListBefore(&pHead, &pTail, pHead);
    EXPECT_EQ(a, pHead);
    EXPECT_EQ(a, pTail);
    b->insertIntoListBefore(&pHead, &pTail, pHead);
    c->insertIntoListBefore(&pHead, &pTail, pHead);
    // c (most recent), b, a (least recent).
    EXPECT_EQ(c, pHead);
    EXPECT_EQ(a, pTail);
    EXPECT_EQ(b, c->next());
    EXPECT_EQ(a, b->next());

    b->removeFromList(&pHead, &pTail);
    EXPECT_FALSE(b->isLinked());
    EXPECT_EQ(a, c->next());
    a->removeFromList(&pHead, &pTail);
    EXPECT_EQ(c, pTail);
    EXPECT_EQ(c, pHead);
    c->removeFromList(&pHead, &pTail);
    EXPECT_EQ(nullptr, pHead);
    EXPECT_EQ(nullptr, pTail);
    // Appending with no chunk given puts it at the tail.
    a->insertIntoListBefore(&pHead, &pTail, nullptr);
    b->insertIntoListBefore(&pHead, &pTail, nullptr);
    EXPECT_EQ(a, pHead);
    EXPECT_EQ(b, pTail);
    a->removeFromList(&pHead, &pTail);
    b->removeFromList(&pHead, &pTail);
}

} // namespace

namespace {

// Three chunks a, b, c over one memory, each READY with its own index, and
// the list head and tail the tests link them into.
struct ChunkList {
    ChunkList() :
            m_memory(3 * kFrames * 2) {
        for (int i = 0; i < 3; ++i) {
            m_chunks.push_back(std::make_unique<CachingReaderChunkForOwner>(
                    SampleBuffer::WritableSlice(m_memory, i * kFrames * 2, kFrames * 2)));
            m_chunks.back()->init(i);
        }
    }

    CachingReaderChunkForOwner* chunk(int i) {
        return m_chunks[static_cast<std::size_t>(i)].get();
    }

    // Links the chunks given, head first.
    void link(std::initializer_list<int> indices) {
        for (int i : indices) {
            chunk(i)->insertIntoListBefore(&m_pHead, &m_pTail, nullptr);
        }
    }

    SampleBuffer m_memory;
    std::vector<std::unique_ptr<CachingReaderChunkForOwner>> m_chunks;
    CachingReaderChunkForOwner* m_pHead = nullptr;
    CachingReaderChunkForOwner* m_pTail = nullptr;
};

using kwelo::test::reportedConditions;

} // namespace

// Each misuse of a chunk's state or links is reported in its own words.
TEST(CachingReaderChunkMisuseTest, ReportsEachBrokenInvariant) {
    using Fixture = ChunkList;
    struct Case {
        const char* name;
        std::function<void(Fixture&)> misuse;
        QStringList reported;
    };
    const std::vector<Case> cases = {
            {"a free chunk given to the worker",
                    [](Fixture& f) {
                        f.chunk(0)->free();
                        f.chunk(0)->giveToWorker();
                    },
                    {"m_state == READY"}},
            {"a linked chunk given to the worker",
                    [](Fixture& f) {
                        f.link({0, 1, 2});
                        f.chunk(1)->giveToWorker();
                    },
                    {"!m_pPrev", "!m_pNext"}},
            {"a ready chunk taken back from the worker",
                    [](Fixture& f) { f.chunk(0)->takeFromWorker(); },
                    {"m_state == READ_PENDING"}},
            {"a pending chunk initialised",
                    [](Fixture& f) {
                        f.chunk(0)->giveToWorker();
                        f.chunk(0)->init(CachingReaderChunk::kInvalidChunkIndex);
                    },
                    {"m_state != READ_PENDING"}},
            {"a linked chunk freed",
                    [](Fixture& f) {
                        f.link({0, 1, 2});
                        f.chunk(1)->free();
                    },
                    {"!m_pNext", "!m_pPrev"}},
            {"an index set over another",
                    [](Fixture& f) { f.chunk(0)->init(7); },
                    {"m_index == kInvalidChunkIndex || index == kInvalidChunkIndex"}},
            {"a free chunk linked",
                    [](Fixture& f) {
                        f.chunk(0)->free();
                        f.chunk(0)->insertIntoListBefore(&f.m_pHead, &f.m_pTail, nullptr);
                    },
                    {"m_state == READY"}},
            {"no head or no tail to link into",
                    [](Fixture& f) {
                        f.chunk(0)->insertIntoListBefore(nullptr, &f.m_pTail, nullptr);
                        f.chunk(0)->insertIntoListBefore(&f.m_pHead, nullptr, nullptr);
                        f.chunk(0)->removeFromList(nullptr, &f.m_pTail);
                        f.chunk(0)->removeFromList(&f.m_pHead, nullptr);
                    },
                    {"ppHead", "ppTail", "ppHead", "ppTail"}},
            {"a chunk linked before itself",
                    [](Fixture& f) {
                        f.chunk(0)->insertIntoListBefore(&f.m_pHead, &f.m_pTail, f.chunk(0));
                    },
                    {"this != pBefore", "*ppHead", "*ppTail"}},
            {"the head linked again",
                    [](Fixture& f) {
                        f.link({0, 1});
                        f.chunk(0)->insertIntoListBefore(&f.m_pHead, &f.m_pTail, nullptr);
                    },
                    {"this != *ppHead", "!m_pNext"}},
            {"the tail linked again",
                    [](Fixture& f) {
                        f.link({0, 1});
                        f.chunk(1)->insertIntoListBefore(&f.m_pHead, &f.m_pTail, f.chunk(0));
                    },
                    {"this != *ppTail", "!m_pPrev"}},
            {"a list with a head and no tail",
                    [](Fixture& f) {
                        f.m_pHead = f.chunk(1);
                        f.chunk(0)->insertIntoListBefore(&f.m_pHead, &f.m_pTail, nullptr);
                    },
                    {"*ppTail"}},
            {"a list with a tail and no head",
                    [](Fixture& f) {
                        f.m_pTail = f.chunk(1);
                        f.chunk(0)->insertIntoListBefore(&f.m_pHead, &f.m_pTail, nullptr);
                    },
                    {"*ppHead"}},
            {"a free chunk unlinked",
                    [](Fixture& f) {
                        f.chunk(0)->free();
                        f.chunk(0)->removeFromList(&f.m_pHead, &f.m_pTail);
                    },
                    {"m_state == READY"}},
            {"a head with a predecessor",
                    [](Fixture& f) {
                        f.link({0, 1});
                        CachingReaderChunkForOwner* pWrongHead = f.chunk(1);
                        f.chunk(1)->removeFromList(&pWrongHead, &f.m_pTail);
                    },
                    {"!pPrev"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkList fixture;
        kwelo::test::LogCapture capture;
        c.misuse(fixture);
        EXPECT_EQ(reportedConditions(capture), c.reported);
    }
}

// A chunk linked a second time leaves neighbours that no longer point back
// at each other; unlinking one of them reports both sides.
TEST(CachingReaderChunkMisuseTest, BrokenNeighboursAreReportedOnUnlink) {
    ChunkList list;
    list.link({0, 1});
    kwelo::test::LogCapture capture;
    // b again, before a: b -> a, but a still says b follows it.
    list.chunk(1)->insertIntoListBefore(&list.m_pHead, &list.m_pTail, list.chunk(0));
    // c after b, the tail: b -> c.
    list.chunk(2)->insertIntoListBefore(&list.m_pHead, &list.m_pTail, nullptr);
    capture.clear();
    // a's predecessor b now leads to c, and its successor b has none.
    list.chunk(0)->removeFromList(&list.m_pHead, &list.m_pTail);
    EXPECT_EQ(reportedConditions(capture),
            QStringList({QStringLiteral("this == pPrev->m_pNext"),
                    QStringLiteral("this == pNext->m_pPrev")}));
}

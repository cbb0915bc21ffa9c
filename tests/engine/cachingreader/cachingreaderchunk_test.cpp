#include "engine/cachingreader/cachingreaderchunk.h"

#include <gtest/gtest.h>

#include <vector>

#include "sources/testaudiosource.h"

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

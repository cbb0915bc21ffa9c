// The first-sound check on hand-made buffers: which sample counts as sound,
// how a sample index becomes a frame, and that only the whole part of the
// stored position matters.

#include "analyzer/analyzersilence.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>
#include <vector>

namespace {

using kwelo::audio::ChannelCount;
using kwelo::audio::FramePos;

// Just below what counts as sound.
const CSAMPLE kBelowThreshold =
        std::nextafter(AnalyzerSilence::kSilenceThreshold, 0.0f);

struct FirstSoundCase {
    const char* what;
    std::vector<CSAMPLE> samples;
    int channels;
    FramePos position;
    bool expected;
};

void PrintTo(const FirstSoundCase& testCase, std::ostream* pOut) {
    *pOut << testCase.what;
}

class AnalyzerSilenceFirstSoundTest : public testing::TestWithParam<FirstSoundCase> {};

TEST_P(AnalyzerSilenceFirstSoundTest, FindsTheFrameOfTheFirstSound) {
    const FirstSoundCase& testCase = GetParam();
    EXPECT_EQ(testCase.expected,
            AnalyzerSilence::verifyFirstSound(testCase.samples,
                    testCase.position,
                    ChannelCount(testCase.channels)));
}

const CSAMPLE kThreshold = AnalyzerSilence::kSilenceThreshold;

INSTANTIATE_TEST_SUITE_P(Cases,
        AnalyzerSilenceFirstSoundTest,
        testing::Values(
                // Stereo: sample 7 is the right channel of frame 3.
                FirstSoundCase{"stereo right channel at its frame",
                        {0, 0, 0, 0, 0, 0, 0, 0.5f, 0.9f, 0.9f}, 2, FramePos(3), true},
                FirstSoundCase{"only the whole part of the position counts",
                        {0, 0, 0, 0, 0, 0, 0, 0.5f, 0.9f, 0.9f}, 2, FramePos(3.99), true},
                FirstSoundCase{"the sample index is no frame",
                        {0, 0, 0, 0, 0, 0, 0, 0.5f, 0.9f, 0.9f}, 2, FramePos(7), false},
                FirstSoundCase{"a frame too early",
                        {0, 0, 0, 0, 0, 0, 0, 0.5f, 0.9f, 0.9f}, 2, FramePos(2.5), false},
                FirstSoundCase{"a frame too late",
                        {0, 0, 0, 0, 0, 0, 0, 0.5f, 0.9f, 0.9f}, 2, FramePos(4), false},
                // Exactly the threshold is sound, in either polarity; just
                // below is silence.
                FirstSoundCase{"the threshold is sound",
                        {0, 0, kThreshold, 0}, 2, FramePos(1), true},
                FirstSoundCase{"a negative sample at the threshold is sound",
                        {0, 0, -kThreshold, 0}, 2, FramePos(1), true},
                FirstSoundCase{"below the threshold is silence",
                        {kBelowThreshold, -kBelowThreshold, 0.2f, 0.2f}, 2, FramePos(1), true},
                FirstSoundCase{"a quiet earlier frame is no silence",
                        {0, kThreshold, 0.2f, 0.2f}, 2, FramePos(1), false},
                FirstSoundCase{"all silence", {0, kBelowThreshold, 0, 0}, 2, FramePos(0), false},
                FirstSoundCase{"no samples", {}, 2, FramePos(0), false},
                FirstSoundCase{"an invalid position", {0.5f, 0.5f}, 2, FramePos(), false},
                // Mono: every sample is a frame; six channels: sample 11 ends
                // frame 1.
                FirstSoundCase{"mono", {0, 0, 0.3f}, 1, FramePos(2), true},
                FirstSoundCase{"six channels",
                        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.3f}, 6, FramePos(1), true},
                // The reader's probe: the frame before the stored first sound
                // and its own frame, checked at position 1.
                FirstSoundCase{"the probe finds the sound in place",
                        {0, 0, 0.4f, -0.4f}, 2, FramePos(1), true},
                FirstSoundCase{"the probe finds the sound moved earlier",
                        {0.4f, 0.4f, 0.4f, -0.4f}, 2, FramePos(1), false},
                FirstSoundCase{"the probe finds the sound moved later",
                        {0, 0, 0, 0}, 2, FramePos(1), false}),
        [](const testing::TestParamInfo<FirstSoundCase>& info) {
            std::string name = info.param.what;
            for (char& c : name) {
                if (!std::isalnum(static_cast<unsigned char>(c))) {
                    c = '_';
                }
            }
            return name;
        });

} // namespace

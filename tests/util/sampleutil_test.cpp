#include "util/sampleutil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "support/logcapture.h"

using kwelo::audio::ChannelCount;

namespace {

constexpr CSAMPLE kNaN = std::numeric_limits<CSAMPLE>::quiet_NaN();
constexpr CSAMPLE kInf = std::numeric_limits<CSAMPLE>::infinity();

typedef std::vector<CSAMPLE> Samples;

// Stereo frames whose samples are all `value`.
Samples constant(SINT numSamples, CSAMPLE value) {
    return Samples(numSamples, value);
}

Samples random(SINT numSamples, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<CSAMPLE> distribution(-1.5f, 1.5f);
    Samples samples(numSamples);
    for (auto& sample : samples) {
        sample = distribution(generator);
    }
    return samples;
}

// Per-frame gains of the ramps: frame i of n gets float(i) x inc + (old + inc)
// with inc = (new - old) / n.
Samples rampGains(CSAMPLE_GAIN oldGain, CSAMPLE_GAIN newGain, SINT numFrames) {
    const CSAMPLE_GAIN increment = (newGain - oldGain) / static_cast<CSAMPLE_GAIN>(numFrames);
    const CSAMPLE_GAIN start = oldGain + increment;
    Samples gains(numFrames);
    for (SINT i = 0; i < numFrames; ++i) {
        gains[i] = static_cast<CSAMPLE_GAIN>(i) * increment + start;
    }
    return gains;
}

// Bitwise comparison (any NaN matches any NaN), so that NaN results and signed
// zeros are checked too.
::testing::AssertionResult sameBits(const Samples& actual, const Samples& expected) {
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure()
                << "size " << actual.size() << " != " << expected.size();
    }
    for (size_t i = 0; i < actual.size(); ++i) {
        if (std::isnan(actual[i]) && std::isnan(expected[i])) {
            continue;
        }
        if (std::memcmp(&actual[i], &expected[i], sizeof(CSAMPLE)) != 0) {
            return ::testing::AssertionFailure() << "sample " << i << ": " << actual[i]
                                                 << " != " << expected[i];
        }
    }
    return ::testing::AssertionSuccess();
}

// The lengths that cover an empty buffer, single frames, the vector widths and
// their scalar tails.
const SINT kLengths[] = {0, 1, 2, 3, 4, 6, 7, 8, 14, 16, 18, 30, 32, 34, 62, 66, 1024, 1026};

} // namespace

TEST(SampleUtilTest, AllocAndFree) {
    CSAMPLE* pBuffer = SampleUtil::alloc(1024);
    ASSERT_NE(pBuffer, nullptr);
    SampleUtil::clear(pBuffer, 1024);
    EXPECT_EQ(pBuffer[1023], 0.0f);
    SampleUtil::free(pBuffer);
    SampleUtil::free(nullptr);
    EXPECT_EQ(SampleUtil::alloc(-1), nullptr);
    EXPECT_EQ(SampleUtil::alloc(std::numeric_limits<SINT>::max()), nullptr);
}

TEST(SampleUtilTest, NegativeCountsAreReportedAndWriteNothing) {
    Samples buffer = constant(4, 0.5f);
    const Samples source = constant(4, 0.25f);
    kwelo::test::LogCapture capture;
    SampleUtil::clear(buffer.data(), -2);
    SampleUtil::applyGain(buffer.data(), 0.0f, -2);
    SampleUtil::copyWithGain(buffer.data(), source.data(), 0.0f, -2);
    SampleUtil::applyRampingGain(buffer.data(), 0.0f, 0.0f, -2);
    SampleUtil::copy2WithGain(buffer.data(), source.data(), 0.0f, source.data(), 0.0f, -2);
    // Operations that do not clear do nothing for a negative count.
    SampleUtil::applyRampingGain(buffer.data(), 0.5f, 1.0f, -2);
    SampleUtil::copyWithRampingGain(buffer.data(), source.data(), 0.5f, 1.0f, -2);
    SampleUtil::addWithGain(buffer.data(), source.data(), 0.5f, -2);
    SampleUtil::add(buffer.data(), source.data(), -2);
    SampleUtil::convertFloat32ToS16(nullptr, source.data(), -2);
    EXPECT_EQ(buffer, constant(4, 0.5f));
    const auto asserts = capture.debugAsserts();
    ASSERT_EQ(asserts.size(), 5);
    for (const auto& message : asserts) {
        EXPECT_TRUE(message.text.contains("\"numSamples >= 0\"")) << message.text.toStdString();
    }
    EXPECT_TRUE(asserts[0].text.contains("SampleUtil::clear("))
            << asserts[0].text.toStdString();
}

TEST(SampleUtilTest, ConstantGains) {
    const Samples source = {0.5f, -0.25f, 1.0f, -1.0f, 0.125f};
    const struct {
        CSAMPLE_GAIN gain;
        Samples expected;
    } cases[] = {
            {1.0f, source},
            {0.0f, constant(5, 0.0f)},
            {0.5f, {0.25f, -0.125f, 0.5f, -0.5f, 0.0625f}},
            {-2.0f, {-1.0f, 0.5f, -2.0f, 2.0f, -0.25f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gain);
        Samples buffer = source;
        SampleUtil::applyGain(buffer.data(), c.gain, 5);
        EXPECT_EQ(buffer, c.expected);

        Samples dest = constant(5, 9.0f);
        SampleUtil::copyWithGain(dest.data(), source.data(), c.gain, 5);
        EXPECT_EQ(dest, c.expected);

        dest = constant(5, 1.0f);
        SampleUtil::addWithGain(dest.data(), source.data(), c.gain, 5);
        for (size_t i = 0; i < dest.size(); ++i) {
            EXPECT_EQ(dest[i], 1.0f + c.expected[i]);
        }
    }
}

TEST(SampleUtilTest, ZeroGainNeverReadsTheSource) {
    Samples dest = constant(4, 0.5f);
    SampleUtil::addWithGain(dest.data(), nullptr, 0.0f, 4);
    SampleUtil::addMonoToStereoWithGain(0.0f, dest.data(), nullptr, 2);
    SampleUtil::addWithRampingGain(dest.data(), nullptr, 0.0f, 0.0f, 4);
    EXPECT_EQ(dest, constant(4, 0.5f));
    SampleUtil::copyWithGain(dest.data(), nullptr, 0.0f, 4);
    EXPECT_EQ(dest, constant(4, 0.0f));
}

TEST(SampleUtilTest, AddAndMonoToStereo) {
    Samples dest = {1.0f, 2.0f, 3.0f, 4.0f};
    const Samples source = {0.5f, 0.25f, 0.125f, 0.0625f};
    SampleUtil::add(dest.data(), source.data(), 4);
    EXPECT_EQ(dest, (Samples{1.5f, 2.25f, 3.125f, 4.0625f}));

    dest = {1.0f, 2.0f, 3.0f, 4.0f};
    SampleUtil::addMonoToStereoWithGain(2.0f, dest.data(), source.data(), 2);
    EXPECT_EQ(dest, (Samples{2.0f, 3.0f, 3.5f, 4.5f}));
}

TEST(SampleUtilTest, RampingGainTable) {
    const Samples ones = constant(8, 1.0f);
    const struct {
        const char* name;
        CSAMPLE_GAIN oldGain;
        CSAMPLE_GAIN newGain;
        Samples applied;
    } cases[] = {
            {"fade in", 0.0f, 1.0f, {0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 0.75f, 1.0f, 1.0f}},
            {"fade out", 1.0f, 0.0f, {0.75f, 0.75f, 0.5f, 0.5f, 0.25f, 0.25f, 0.0f, 0.0f}},
            {"constant", 0.5f, 0.5f, constant(8, 0.5f)},
            {"unity", 1.0f, 1.0f, ones},
            {"silence", 0.0f, 0.0f, constant(8, 0.0f)},
            {"NaN target keeps the old gain", 0.5f, kNaN, constant(8, 0.5f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Samples buffer = ones;
        SampleUtil::applyRampingGain(buffer.data(), c.oldGain, c.newGain, 8);
        EXPECT_TRUE(sameBits(buffer, c.applied));

        Samples dest = constant(8, 7.0f);
        SampleUtil::copyWithRampingGain(dest.data(), ones.data(), c.oldGain, c.newGain, 8);
        EXPECT_TRUE(sameBits(dest, c.applied));

        dest = ones;
        SampleUtil::addWithRampingGain(dest.data(), ones.data(), c.oldGain, c.newGain, 8);
        Samples added = c.applied;
        for (auto& sample : added) {
            sample += 1.0f;
        }
        EXPECT_TRUE(sameBits(dest, added));
    }
}

TEST(SampleUtilTest, RampingGainShortcutsDoNotMultiply) {
    // A NaN sample shows whether a sample was multiplied (NaN x 0 = NaN) or
    // cleared, and an infinite one whether it was left alone.
    Samples buffer = {kInf, kNaN};
    SampleUtil::applyRampingGain(buffer.data(), 1.0f, 1.0f, 2);
    EXPECT_TRUE(sameBits(buffer, {kInf, kNaN}));
    SampleUtil::applyRampingGain(buffer.data(), 0.0f, 0.0f, 2);
    EXPECT_TRUE(sameBits(buffer, {0.0f, 0.0f}));

    Samples dest = constant(2, 3.0f);
    SampleUtil::addWithRampingGain(dest.data(), buffer.data(), 0.0f, 0.0f, 2);
    EXPECT_EQ(dest, constant(2, 3.0f));
}

TEST(SampleUtilTest, RampingGainBelowOneFrame) {
    // A changing gain needs a frame; a constant one applies to the single
    // sample.
    Samples buffer = {2.0f, 9.0f};
    SampleUtil::applyRampingGain(buffer.data(), 0.5f, 1.0f, 1);
    EXPECT_EQ(buffer, (Samples{2.0f, 9.0f}));
    SampleUtil::applyRampingGain(buffer.data(), 0.5f, 0.5f, 1);
    EXPECT_EQ(buffer, (Samples{1.0f, 9.0f}));
    Samples dest = {0.0f, 9.0f};
    SampleUtil::copyWithRampingGain(dest.data(), buffer.data(), 0.5f, 0.25f, 1);
    EXPECT_EQ(dest, (Samples{0.0f, 9.0f}));
    SampleUtil::copyWithRampingGain(dest.data(), buffer.data(), 0.25f, 0.25f, 1);
    EXPECT_EQ(dest, (Samples{0.25f, 9.0f}));
}

TEST(SampleUtilTest, RampingGainMatchesTheFormulaAtEveryLength) {
    for (SINT numSamples : kLengths) {
        for (SINT offset : {0, 1, 3}) { // unaligned buffers too
            SCOPED_TRACE(testing::Message() << numSamples << " samples at offset " << offset);
            const Samples input = random(numSamples + offset, 7 + numSamples);
            const SINT numFrames = numSamples / 2;
            Samples expected(input.begin() + offset, input.end());
            Samples expectedAdd = expected;
            if (numFrames > 0) {
                const Samples gains = rampGains(0.3f, -0.8f, numFrames);
                for (SINT i = 0; i < numFrames * 2; ++i) {
                    expectedAdd[i] = expected[i] + expected[i] * gains[i / 2];
                    expected[i] *= gains[i / 2];
                }
            }
            Samples buffer = input;
            SampleUtil::applyRampingGain(buffer.data() + offset, 0.3f, -0.8f, numSamples);
            EXPECT_TRUE(sameBits(Samples(buffer.begin() + offset, buffer.end()), expected));

            Samples dest = input;
            SampleUtil::copyWithRampingGain(
                    dest.data() + offset, input.data() + offset, 0.3f, -0.8f, numSamples);
            EXPECT_TRUE(sameBits(Samples(dest.begin() + offset, dest.end()), expected));

            dest = input;
            SampleUtil::addWithRampingGain(
                    dest.data() + offset, input.data() + offset, 0.3f, -0.8f, numSamples);
            EXPECT_TRUE(sameBits(Samples(dest.begin() + offset, dest.end()), expectedAdd));
        }
    }
}

TEST(SampleUtilTest, RampingAlternatingGain) {
    const Samples ones = constant(8, 1.0f);
    const struct {
        const char* name;
        CSAMPLE_GAIN left, right, oldLeft, oldRight;
        Samples expected;
    } cases[] = {
            {"unchanged, right halved", 1.0f, 0.5f, 1.0f, 0.5f,
                    {1.0f, 0.5f, 1.0f, 0.5f, 1.0f, 0.5f, 1.0f, 0.5f}},
            {"unchanged, equal", 0.25f, 0.25f, 0.25f, 0.25f, constant(8, 0.25f)},
            {"unchanged, unity", 1.0f, 1.0f, 1.0f, 1.0f, ones},
            {"unchanged, silent", 0.0f, 0.0f, 0.0f, 0.0f, constant(8, 0.0f)},
            {"left ramps in, right constant", 1.0f, 0.5f, 0.0f, 0.5f,
                    {0.25f, 0.5f, 0.5f, 0.5f, 0.75f, 0.5f, 1.0f, 0.5f}},
            {"both ramp", 0.0f, 1.0f, 1.0f, 0.0f,
                    {0.75f, 0.25f, 0.5f, 0.5f, 0.25f, 0.75f, 0.0f, 1.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Samples buffer = ones;
        SampleUtil::applyRampingAlternatingGain(
                buffer.data(), c.left, c.right, c.oldLeft, c.oldRight, 8);
        EXPECT_EQ(buffer, c.expected);
    }
    // A single sample with unequal gains is left alone.
    Samples single = {1.0f};
    SampleUtil::applyRampingAlternatingGain(single.data(), 0.5f, 0.25f, 0.5f, 0.25f, 1);
    SampleUtil::applyRampingAlternatingGain(single.data(), 0.5f, 0.25f, 0.0f, 0.25f, 1);
    EXPECT_EQ(single, Samples{1.0f});
}

TEST(SampleUtilTest, RampingNormalization) {
    // Mono mix peak (0.5 + 0.3) / 2 = 0.4 in frame 1.
    const Samples source = {0.1f, 0.1f, 0.5f, 0.3f, -0.2f, -0.2f, 0.0f, 0.0f};
    Samples dest(8);
    const CSAMPLE_GAIN gain =
            SampleUtil::copyWithRampingNormalization(dest.data(), source.data(), 1.0f, 0.8f, 8);
    EXPECT_EQ(gain, 0.8f / 0.4f);
    Samples expected(8);
    SampleUtil::copyWithRampingGain(expected.data(), source.data(), 1.0f, gain, 8);
    EXPECT_TRUE(sameBits(dest, expected));

    // Silence keeps the unity gain.
    const Samples silence = constant(8, 0.0f);
    EXPECT_EQ(SampleUtil::copyWithRampingNormalization(
                      dest.data(), silence.data(), 0.5f, 0.8f, 8),
            1.0f);
    EXPECT_EQ(dest, silence);

    // Without a whole frame nothing can be measured: the gain stays.
    Samples single = {0.0f};
    const Samples one = {0.5f};
    EXPECT_EQ(SampleUtil::copyWithRampingNormalization(single.data(), one.data(), 0.5f, 1.0f, 1),
            0.5f);
    EXPECT_EQ(single, Samples{0.25f});
}

TEST(SampleUtilTest, TwoAndThreeSources) {
    const Samples a = {1.0f, 2.0f, 3.0f, 4.0f};
    const Samples b = {10.0f, 20.0f, 30.0f, 40.0f};
    const Samples c = {100.0f, 200.0f, 300.0f, 400.0f};
    Samples dest(4);
    SampleUtil::copy2WithGain(dest.data(), a.data(), 2.0f, b.data(), 0.5f, 4);
    EXPECT_EQ(dest, (Samples{7.0f, 14.0f, 21.0f, 28.0f}));
    SampleUtil::copy3WithGain(dest.data(), a.data(), 1.0f, b.data(), 1.0f, c.data(), 1.0f, 4);
    EXPECT_EQ(dest, (Samples{111.0f, 222.0f, 333.0f, 444.0f}));

    // Zero-gain sources are not read: a null source would crash.
    const struct {
        CSAMPLE_GAIN gain1, gain2, gain3;
        Samples expected;
    } dropped[] = {
            {0.0f, 1.0f, 1.0f, {110.0f, 220.0f, 330.0f, 440.0f}},
            {1.0f, 0.0f, 1.0f, {101.0f, 202.0f, 303.0f, 404.0f}},
            {1.0f, 1.0f, 0.0f, {11.0f, 22.0f, 33.0f, 44.0f}},
            {0.0f, 0.0f, 2.0f, {200.0f, 400.0f, 600.0f, 800.0f}},
            {0.0f, 0.0f, 0.0f, constant(4, 0.0f)},
    };
    for (const auto& d : dropped) {
        SCOPED_TRACE(testing::Message() << d.gain1 << " " << d.gain2 << " " << d.gain3);
        dest = constant(4, 9.0f);
        SampleUtil::copy3WithGain(dest.data(), d.gain1 == 0.0f ? nullptr : a.data(), d.gain1,
                d.gain2 == 0.0f ? nullptr : b.data(), d.gain2,
                d.gain3 == 0.0f ? nullptr : c.data(), d.gain3, 4);
        EXPECT_EQ(dest, d.expected);
    }
}

TEST(SampleUtilTest, TwoAndThreeSourcesWithRampingGains) {
    const SINT numSamples = 10;
    const SINT numFrames = numSamples / 2;
    const Samples a = random(numSamples, 1);
    const Samples b = random(numSamples, 2);
    const Samples c = random(numSamples, 3);
    // All sources present: increments (new - old) x (1 / frames).
    const CSAMPLE_GAIN reciprocal = 1.0f / numFrames;
    const auto gainAt = [reciprocal](CSAMPLE_GAIN oldGain, CSAMPLE_GAIN newGain, SINT frame) {
        const CSAMPLE_GAIN increment = (newGain - oldGain) * reciprocal;
        return static_cast<CSAMPLE_GAIN>(frame) * increment + (oldGain + increment);
    };
    Samples expected(numSamples);
    for (SINT i = 0; i < numSamples; ++i) {
        expected[i] = (a[i] * gainAt(0.1f, 0.7f, i / 2) + b[i] * gainAt(1.0f, 1.0f, i / 2)) +
                c[i] * gainAt(0.9f, 0.2f, i / 2);
    }
    Samples dest(numSamples);
    SampleUtil::copy3WithRampingGain(dest.data(), a.data(), 0.1f, 0.7f, b.data(), 1.0f, 1.0f,
            c.data(), 0.9f, 0.2f, numSamples);
    EXPECT_TRUE(sameBits(dest, expected));

    for (SINT i = 0; i < numSamples; ++i) {
        expected[i] = a[i] * gainAt(0.1f, 0.7f, i / 2) + c[i] * gainAt(0.9f, 0.2f, i / 2);
    }
    SampleUtil::copy3WithRampingGain(dest.data(), a.data(), 0.1f, 0.7f, nullptr, 0.0f, 0.0f,
            c.data(), 0.9f, 0.2f, numSamples);
    EXPECT_TRUE(sameBits(dest, expected));

    // One remaining source: the single-source ramp.
    SampleUtil::copy3WithRampingGain(dest.data(), nullptr, 0.0f, 0.0f, b.data(), 0.0f, 1.0f,
            nullptr, 0.0f, 0.0f, numSamples);
    Samples single(numSamples);
    SampleUtil::copyWithRampingGain(single.data(), b.data(), 0.0f, 1.0f, numSamples);
    EXPECT_TRUE(sameBits(dest, single));

    SampleUtil::copy3WithRampingGain(dest.data(), nullptr, 0.0f, 0.0f, nullptr, 0.0f, 0.0f,
            nullptr, 0.0f, 0.0f, numSamples);
    EXPECT_EQ(dest, constant(numSamples, 0.0f));

    // A gain that only ends at 0.0 still counts.
    SampleUtil::copy2WithRampingGain(
            dest.data(), a.data(), 1.0f, 0.0f, b.data(), 0.0f, 0.0f, numSamples);
    SampleUtil::copyWithRampingGain(single.data(), a.data(), 1.0f, 0.0f, numSamples);
    EXPECT_TRUE(sameBits(dest, single));
}

TEST(SampleUtilTest, CrossfadeWeights) {
    // Fading in over four frames: 0, 0.25, 0.5, 0.75.
    const Samples weightsIn = {0.0f, 0.25f, 0.5f, 0.75f};
    for (int channels : {1, 2, 3, 8}) {
        SCOPED_TRACE(channels);
        const SINT numSamples = 4 * channels;
        const Samples zeros = constant(numSamples, 0.0f);
        const Samples ones = constant(numSamples, 1.0f);
        Samples expectedIn(numSamples);
        Samples expectedOut(numSamples);
        for (SINT i = 0; i < numSamples; ++i) {
            expectedIn[i] = weightsIn[i / channels];
            expectedOut[i] = 1.0f - weightsIn[i / channels];
        }
        // Out: the destination fades out, the source (ones) fades in.
        Samples dest = zeros;
        SampleUtil::linearCrossfadeBuffersOut(dest.data(), ones.data(), numSamples, channels);
        EXPECT_EQ(dest, expectedIn);
        dest = ones;
        SampleUtil::linearCrossfadeBuffersOut(dest.data(), zeros.data(), numSamples, channels);
        EXPECT_EQ(dest, expectedOut);
        // In: the destination fades in, the source fades out.
        dest = ones;
        SampleUtil::linearCrossfadeBuffersIn(dest.data(), zeros.data(), numSamples, channels);
        EXPECT_EQ(dest, expectedIn);
        dest = zeros;
        SampleUtil::linearCrossfadeBuffersIn(dest.data(), ones.data(), numSamples, channels);
        EXPECT_EQ(dest, expectedOut);
    }
}

TEST(SampleUtilTest, CrossfadeMixesBothBuffers) {
    Samples dest = {2.0f, 2.0f, 2.0f, 2.0f, 2.0f, 2.0f, 2.0f, 2.0f};
    const Samples source = constant(8, 4.0f);
    SampleUtil::linearCrossfadeBuffersOut(dest.data(), source.data(), 8, 2);
    EXPECT_EQ(dest, (Samples{2.0f, 2.0f, 2.5f, 2.5f, 3.0f, 3.0f, 3.5f, 3.5f}));
    const Samples stemSource = constant(16, 4.0f);
    Samples stem = constant(16, 2.0f);
    SampleUtil::linearCrossfadeStemBuffersIn(stem.data(), stemSource.data(), 16);
    EXPECT_EQ(stem[0], 4.0f);
    EXPECT_EQ(stem[15], 3.0f);
}

TEST(SampleUtilTest, CrossfadeWithoutAWholeFrame) {
    Samples dest = {1.0f, 1.0f};
    const Samples source = {0.0f, 0.0f};
    SampleUtil::linearCrossfadeBuffersOut(dest.data(), source.data(), 1, 2);
    SampleUtil::linearCrossfadeBuffersIn(dest.data(), source.data(), 7, 8);
    SampleUtil::linearCrossfadeBuffersIn(dest.data(), source.data(), 2, 3);
    EXPECT_EQ(dest, constant(2, 1.0f));
    kwelo::test::LogCapture capture;
    SampleUtil::linearCrossfadeBuffersOut(dest.data(), source.data(), 2, 3);
    SampleUtil::linearCrossfadeBuffersOut(dest.data(), source.data(), 2, 0);
    SampleUtil::linearCrossfadeBuffersIn(dest.data(), source.data(), 2, 0);
    EXPECT_EQ(dest, constant(2, 1.0f));
    const auto asserts = capture.debugAsserts();
    ASSERT_EQ(asserts.size(), 3);
    EXPECT_TRUE(asserts[0].text.contains("\"numSamples % channelCount == 0\""));
    EXPECT_TRUE(asserts[1].text.contains("\"channelCount >= 1\""));
}

TEST(SampleUtilTest, InterleaveAndDeinterleave) {
    const Samples left = {1.0f, 2.0f, 3.0f};
    const Samples right = {-1.0f, -2.0f, -3.0f};
    Samples stereo(6);
    SampleUtil::interleaveBuffer(stereo.data(), left.data(), right.data(), 3);
    EXPECT_EQ(stereo, (Samples{1.0f, -1.0f, 2.0f, -2.0f, 3.0f, -3.0f}));
    Samples left2(3);
    Samples right2(3);
    SampleUtil::deinterleaveBuffer(left2.data(), right2.data(), stereo.data(), 3);
    EXPECT_EQ(left2, left);
    EXPECT_EQ(right2, right);

    constexpr SINT kFrames = 5;
    std::vector<Samples> channels(8, Samples(kFrames));
    for (int c = 0; c < 8; ++c) {
        for (SINT f = 0; f < kFrames; ++f) {
            channels[c][f] = static_cast<CSAMPLE>(10 * f + c);
        }
    }
    Samples stems(8 * kFrames);
    SampleUtil::interleaveBuffer(stems.data(), channels[0].data(), channels[1].data(),
            channels[2].data(), channels[3].data(), channels[4].data(), channels[5].data(),
            channels[6].data(), channels[7].data(), kFrames);
    for (SINT f = 0; f < kFrames; ++f) {
        for (int c = 0; c < 8; ++c) {
            EXPECT_EQ(stems[8 * f + c], 10 * f + c);
        }
    }
    std::vector<Samples> back(8, Samples(kFrames));
    SampleUtil::deinterleaveBuffer(back[0].data(), back[1].data(), back[2].data(),
            back[3].data(), back[4].data(), back[5].data(), back[6].data(), back[7].data(),
            stems.data(), kFrames);
    EXPECT_EQ(back, channels);
}

TEST(SampleUtilTest, MonoAndStereo) {
    const Samples mono = {0.5f, -0.25f};
    Samples stereo(4);
    SampleUtil::copyMonoToDualMono(stereo.data(), mono.data(), 2);
    EXPECT_EQ(stereo, (Samples{0.5f, 0.5f, -0.25f, -0.25f}));

    Samples buffer = {1.0f, 0.0f, 0.5f, -0.5f, 0.25f};
    SampleUtil::mixStereoToMono(buffer.data(), 5);
    EXPECT_EQ(buffer, (Samples{0.5f, 0.5f, 0.0f, 0.0f, 0.25f}));

    const Samples source = {1.0f, 0.0f, 0.5f, -0.5f, 0.25f};
    Samples dest = constant(3, 9.0f);
    SampleUtil::mixMultichannelToMono(dest.data(), source.data(), 5);
    EXPECT_EQ(dest, (Samples{0.5f, 0.0f, 9.0f}));
}

TEST(SampleUtilTest, MultichannelToStereo) {
    // Two frames of eight channels: pair p of frame f holds (p + 1) x 10^f.
    const Samples source = {1, -1, 2, -2, 3, -3, 4, -4, 10, -10, 20, -20, 30, -30, 40, -40};
    const struct {
        int mask;
        Samples expected;
    } cases[] = {
            {0, {10, -10, 100, -100}},
            {5, {6, -6, 60, -60}}, // pairs 1 and 3
            {0b1111, {0, 0, 0, 0}},
            {0b1000, {6, -6, 60, -60}},
            {-1, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        Samples dest = constant(4, 9.0f);
        SampleUtil::mixMultichannelToStereo(
                dest.data(), source.data(), 2, ChannelCount::stem(), c.mask);
        EXPECT_EQ(dest, c.expected);
    }
    Samples dest = constant(4, 9.0f);
    SampleUtil::mixMultichannelToStereo(dest.data(), source.data(), 2, ChannelCount::stem());
    EXPECT_EQ(dest, (Samples{10, -10, 100, -100}));

    // An odd last channel is ignored.
    const Samples five = {1, 2, 3, 4, 100, 10, 20, 30, 40, 100};
    SampleUtil::mixMultichannelToStereo(dest.data(), five.data(), 2, ChannelCount(5));
    EXPECT_EQ(dest, (Samples{4, 6, 40, 60}));
}

TEST(SampleUtilTest, MultichannelToStereoWithTooFewChannels) {
    const Samples source = {1, 2, 3, 4};
    Samples dest = constant(4, 9.0f);
    kwelo::test::LogCapture capture;
    SampleUtil::mixMultichannelToStereo(dest.data(), source.data(), 2, ChannelCount::stereo());
    EXPECT_EQ(dest, source);
    SampleUtil::mixMultichannelToStereo(dest.data(), source.data(), 2, ChannelCount::mono());
    EXPECT_EQ(dest, constant(4, 0.0f));
    const auto asserts = capture.debugAsserts();
    ASSERT_EQ(asserts.size(), 2);
    EXPECT_TRUE(
            asserts[0].text.contains("\"numChannels > kwelo::audio::ChannelCount::stereo()\""));
}

TEST(SampleUtilTest, MultichannelToStereoWithMoreChannelsThanMaskBits) {
    // 66 channels = 33 pairs; the mask still excludes pair 0.
    constexpr int kChannels = 66;
    Samples source(kChannels, 1.0f);
    Samples dest(2);
    kwelo::test::LogCapture capture;
    SampleUtil::mixMultichannelToStereo(dest.data(), source.data(), 1, ChannelCount(kChannels), 1);
    EXPECT_EQ(dest, constant(2, 32.0f));
    ASSERT_EQ(capture.debugAsserts().size(), 1);
    EXPECT_TRUE(capture.debugAsserts()[0].text.contains(
            "\"stereoChCount < static_cast<int>(sizeof(excludeChannelMask) * 8)\""));
}

TEST(SampleUtilTest, OneStereoPairOfMultichannel) {
    const Samples multi = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    Samples stereo(4);
    SampleUtil::copyOneStereoFromMulti(stereo.data(), multi.data(), 2, ChannelCount(6), 2);
    EXPECT_EQ(stereo, (Samples{3, 4, 9, 10}));
    SampleUtil::copyOneStereoFromMulti(stereo.data(), multi.data(), 2, ChannelCount(6), 4);
    EXPECT_EQ(stereo, (Samples{5, 6, 11, 12}));

    Samples dest = constant(12, 0.0f);
    const Samples pair = {-1, -2, -3, -4};
    SampleUtil::insertStereoToMulti(dest.data(), pair.data(), 2, ChannelCount(6), 4);
    EXPECT_EQ(dest, (Samples{0, 0, 0, 0, -1, -2, 0, 0, 0, 0, -3, -4}));

    // A pair outside the frame is reported and not touched.
    kwelo::test::LogCapture capture;
    SampleUtil::copyOneStereoFromMulti(stereo.data(), multi.data(), 2, ChannelCount(6), 5);
    SampleUtil::insertStereoToMulti(dest.data(), pair.data(), 2, ChannelCount(6), -1);
    EXPECT_EQ(capture.debugAsserts().size(), 2);
    EXPECT_EQ(stereo, (Samples{5, 6, 11, 12}));
    EXPECT_EQ(dest, (Samples{0, 0, 0, 0, -1, -2, 0, 0, 0, 0, -3, -4}));
}

TEST(SampleUtilTest, CopyReverse) {
    const Samples source = {1, 2, 3, 4, 5, 6}; // a b, c d, e f
    Samples dest(6);
    SampleUtil::copyReverse(dest.data(), source.data(), 6, 2);
    EXPECT_EQ(dest, (Samples{5, 6, 3, 4, 1, 2}));
    SampleUtil::copyReverse(dest.data(), source.data(), 6, 3);
    EXPECT_EQ(dest, (Samples{4, 5, 6, 1, 2, 3}));
    SampleUtil::copyReverse(dest.data(), source.data(), 6, 1);
    EXPECT_EQ(dest, (Samples{6, 5, 4, 3, 2, 1}));

    kwelo::test::LogCapture capture;
    dest = constant(6, 0.0f);
    SampleUtil::copyReverse(dest.data(), source.data(), 5, 2); // whole frames only
    EXPECT_EQ(dest, (Samples{3, 4, 1, 2, 0, 0}));
    ASSERT_EQ(capture.debugAsserts().size(), 1);
    EXPECT_TRUE(capture.debugAsserts()[0].text.contains("\"numSamples % channelCount == 0\""));
}

TEST(SampleUtilTest, ConvertFloat32ToS16) {
    const struct {
        CSAMPLE value;
        SAMPLE expected;
    } cases[] = {
            {1.0f, 32767},
            {-1.0f, -32768},
            {0.5f, 16384},
            {-0.5f, -16384},
            {0.0f, 0},
            {-0.00001f, 0},
            {0.00001f, 0},
            {0.99999f, 32767},
            {32766.9f / 32768.0f, 32766},
            {-32767.5f / 32768.0f, -32767},
            {2.0f, 32767},
            {-2.0f, -32768},
            {kInf, 32767},
            {-kInf, -32768},
            {kNaN, 32767},
    };
    Samples source;
    for (const auto& c : cases) {
        source.push_back(c.value);
    }
    // Also through the vector path: repeat the table past a few vector widths.
    const size_t tableSize = source.size();
    for (int i = 0; i < 5; ++i) {
        source.insert(source.end(), source.begin(), source.begin() + tableSize);
    }
    std::vector<SAMPLE> dest(source.size());
    SampleUtil::convertFloat32ToS16(dest.data(), source.data(), static_cast<SINT>(source.size()));
    for (size_t i = 0; i < dest.size(); ++i) {
        EXPECT_EQ(dest[i], cases[i % tableSize].expected) << cases[i % tableSize].value;
    }
}

TEST(SampleUtilTest, ConvertS16ToFloat32) {
    const std::vector<SAMPLE> source = {-32768, 32767, 0, 1, -1, 16384};
    Samples dest(source.size());
    SampleUtil::convertS16ToFloat32(dest.data(), source.data(), 6);
    EXPECT_EQ(dest, (Samples{-1.0f, 0.999969482421875f, 0.0f, 0.000030517578125f,
                            -0.000030517578125f, 0.5f}));
}

TEST(SampleUtilTest, S16RoundTripIsExact) {
    std::vector<SAMPLE> all(65536);
    for (int i = 0; i < 65536; ++i) {
        all[i] = static_cast<SAMPLE>(i - 32768);
    }
    Samples floats(all.size());
    SampleUtil::convertS16ToFloat32(floats.data(), all.data(), 65536);
    std::vector<SAMPLE> back(all.size());
    SampleUtil::convertFloat32ToS16(back.data(), floats.data(), 65536);
    EXPECT_EQ(back, all);
}

TEST(SampleUtilTest, CopyClampBuffer) {
    const Samples source = {0.5f, 1.0f, 1.0001f, -1.0f, -1.5f, kInf, -kInf, kNaN, -0.0f};
    Samples dest(source.size());
    SampleUtil::copyClampBuffer(dest.data(), source.data(), static_cast<SINT>(source.size()));
    EXPECT_TRUE(sameBits(dest, {0.5f, 1.0f, 1.0f, -1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -0.0f}));
    // In place.
    Samples buffer = source;
    SampleUtil::copyClampBuffer(buffer.data(), buffer.data(), static_cast<SINT>(buffer.size()));
    EXPECT_TRUE(sameBits(buffer, dest));
}

TEST(SampleUtilTest, SumAbsPerChannel) {
    const struct {
        const char* name;
        Samples buffer;
        CSAMPLE left;
        CSAMPLE right;
        int clipping;
    } cases[] = {
            {"no clipping at exactly 1", {1.0f, -1.0f, 0.5f, -0.25f}, 1.5f, 1.25f,
                    SampleUtil::CLIP_NONE},
            {"left clips", {1.0001f, 0.0f, 0.0f, 0.0f}, 1.0001f, 0.0f, SampleUtil::CLIP_LEFT},
            {"right clips", {0.0f, 0.5f, 0.0f, -1.5f}, 0.0f, 2.0f, SampleUtil::CLIP_RIGHT},
            {"both clip", {-2.0f, 2.0f}, 2.0f, 2.0f,
                    SampleUtil::CLIP_LEFT | SampleUtil::CLIP_RIGHT},
            {"odd last sample ignored", {0.5f, 0.5f, 3.0f}, 0.5f, 0.5f, SampleUtil::CLIP_NONE},
            {"NaN does not hide clipping", {kNaN, 0.0f, 2.0f, 0.0f, kNaN, 0.0f}, kNaN, 0.0f,
                    SampleUtil::CLIP_LEFT},
            {"single sample", {5.0f}, 0.0f, 0.0f, SampleUtil::CLIP_NONE},
            {"empty", {}, 0.0f, 0.0f, SampleUtil::CLIP_NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSAMPLE left = -1.0f;
        CSAMPLE right = -1.0f;
        EXPECT_EQ(SampleUtil::sumAbsPerChannel(&left, &right, c.buffer.data(),
                          static_cast<SINT>(c.buffer.size())),
                c.clipping);
        EXPECT_TRUE(sameBits({left, right}, {c.left, c.right}));
    }
}

TEST(SampleUtilTest, SumAbsPerChannelOverLongBuffers) {
    // Clipping in the scalar tail and in every vector lane must count.
    for (SINT numSamples : kLengths) {
        if (numSamples < 2) {
            continue;
        }
        for (SINT position = 0; position < numSamples - numSamples % 2; ++position) {
            Samples buffer = constant(numSamples, 0.5f);
            buffer[position] = -1.5f;
            // A NaN in the same channel before or after must not hide it.
            if (position >= 2) {
                buffer[position - 2] = kNaN;
            } else if (position + 2 < numSamples) {
                buffer[position + 2] = kNaN;
            }
            CSAMPLE left;
            CSAMPLE right;
            const int expected =
                    position % 2 == 0 ? SampleUtil::CLIP_LEFT : SampleUtil::CLIP_RIGHT;
            ASSERT_EQ(SampleUtil::sumAbsPerChannel(&left, &right, buffer.data(), numSamples),
                    expected)
                    << numSamples << " " << position;
        }
        const Samples buffer = constant(numSamples, -0.25f);
        CSAMPLE left;
        CSAMPLE right;
        EXPECT_EQ(SampleUtil::sumAbsPerChannel(&left, &right, buffer.data(), numSamples),
                SampleUtil::CLIP_NONE);
        EXPECT_EQ(left, 0.25f * (numSamples / 2));
        EXPECT_EQ(right, 0.25f * (numSamples / 2));
    }
}

TEST(SampleUtilTest, Rms) {
    EXPECT_TRUE(std::isnan(SampleUtil::rms(nullptr, 0)));
    const Samples constantLevel = constant(1000, -0.5f);
    EXPECT_EQ(SampleUtil::rms(constantLevel.data(), 1000), 0.5f);
    const Samples mixed = {3.0f, -4.0f, 0.0f, 0.0f};
    EXPECT_FLOAT_EQ(SampleUtil::rms(mixed.data(), 4), 2.5f);
    // A full-scale sine of many periods: 1 / sqrt(2).
    Samples sine(48000);
    for (size_t i = 0; i < sine.size(); ++i) {
        sine[i] = static_cast<CSAMPLE>(std::sin(2 * M_PI * 1000.0 * i / 48000.0));
    }
    EXPECT_NEAR(SampleUtil::rms(sine.data(), 48000), M_SQRT1_2, 1e-5);
}

TEST(SampleUtilTest, ElementWiseOperationsWorkInPlace) {
    const Samples input = random(37, 5);
    Samples expected(37);
    SampleUtil::copyWithGain(expected.data(), input.data(), 0.75f, 37);
    Samples buffer = input;
    SampleUtil::copyWithGain(buffer.data(), buffer.data(), 0.75f, 37);
    EXPECT_TRUE(sameBits(buffer, expected));

    SampleUtil::addWithGain(expected.data(), input.data(), 0.5f, 37);
    buffer = input;
    SampleUtil::copyWithGain(buffer.data(), buffer.data(), 0.75f, 37);
    Samples copyOfInput = input;
    SampleUtil::addWithGain(buffer.data(), copyOfInput.data(), 0.5f, 37);
    EXPECT_TRUE(sameBits(buffer, expected));

    Samples same = input;
    SampleUtil::add(same.data(), same.data(), 37);
    for (size_t i = 0; i < same.size(); ++i) {
        EXPECT_EQ(same[i], input[i] + input[i]);
    }
}

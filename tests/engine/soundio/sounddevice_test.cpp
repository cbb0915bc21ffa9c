// The device base: path registration and the conversion between the
// engine's stereo buffers and device buffers of any width.

#include "soundio/sounddevice.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <thread>
#include <vector>

#include "engine/soundio/fakesounddevices.h"
#include "support/logcapture.h"
#include "util/logger.h"

namespace {

using kwelo::test::ManualClockDevice;

struct Frame {
    CSAMPLE left;
    CSAMPLE right;
};

std::vector<CSAMPLE> engineBuffer(const std::vector<Frame>& frames) {
    std::vector<CSAMPLE> samples;
    for (const Frame& frame : frames) {
        samples.push_back(frame.left);
        samples.push_back(frame.right);
    }
    return samples;
}

class SoundDeviceTest : public testing::Test {
  protected:
    SoundDeviceTest() :
            m_device(nullptr, "card", 4, 4) {
    }
    ManualClockDevice m_device;
};

TEST_F(SoundDeviceTest, StereoFastPathClampsFromTheReadOffset) {
    const std::vector<CSAMPLE> engine =
            engineBuffer({{9, 9}, {0.25f, -0.5f}, {1.5f, -2.0f}, {1.0f, -1.0f}});
    ASSERT_EQ(SoundDeviceStatus::Ok,
            m_device.addOutput(AudioOutputBuffer(AudioOutput(AudioPath::MAIN, 0, 2), engine)));
    std::vector<CSAMPLE> out(6, -7.0f);
    m_device.composeOutputBuffer(out.data(), 3, 1, 2);
    EXPECT_EQ((std::vector<CSAMPLE>{0.25f, -0.5f, 1.0f, -1.0f, 1.0f, -1.0f}), out);
}

// Outputs on a wider device, a mono output, and a mono output alone on a
// stereo stream (no fast path: its other channel stays silent).
TEST_F(SoundDeviceTest, ComposeOutputLayouts) {
    const std::vector<CSAMPLE> engine = engineBuffer({{0.8f, 0.6f}, {1.0f, 1.0f}, {1.0f, 2.0f}});
    const struct {
        const char* name;
        std::vector<AudioOutput> outputs;
        int frameSize;
        std::vector<CSAMPLE> expected;
    } cases[] = {
            {"stereo at 2-3 of 4", {AudioOutput(AudioPath::MAIN, 2, 2)}, 4,
                    {0, 0, 0.8f, 0.6f, 0, 0, 1, 1, 0, 0, 1, 1}},
            {"mono at 1 of 4", {AudioOutput(AudioPath::BOOTH, 1, 1)}, 4,
                    {0, 0.7f, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0}},
            {"mono alone on stereo", {AudioOutput(AudioPath::MAIN, 0, 1)}, 2,
                    {0.7f, 0, 1, 0, 1, 0}},
            {"two stereo",
                    {AudioOutput(AudioPath::MAIN, 0, 2), AudioOutput(AudioPath::BOOTH, 2, 2)}, 4,
                    {0.8f, 0.6f, 0.8f, 0.6f, 1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_device.clearOutputs();
        for (const AudioOutput& output : c.outputs) {
            ASSERT_EQ(SoundDeviceStatus::Ok, m_device.addOutput(AudioOutputBuffer(output, engine)));
        }
        std::vector<CSAMPLE> out(c.expected.size(), -7.0f);
        m_device.composeOutputBuffer(out.data(), 3, 0, c.frameSize);
        ASSERT_EQ(c.expected.size(), out.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_FLOAT_EQ(c.expected[i], out[i]) << "sample " << i;
        }
    }
}

TEST_F(SoundDeviceTest, ComposeInputLayouts) {
    const struct {
        const char* name;
        AudioInput input;
        int frameSize;
        std::vector<CSAMPLE> device;
        std::vector<CSAMPLE> expected;
    } cases[] = {
            {"mono device, mono input", AudioInput(AudioPath::MICROPHONE, 0, 1), 1, {0.1f, 0.2f},
                    {0.1f, 0.1f, 0.2f, 0.2f}},
            {"stereo device, stereo input", AudioInput(AudioPath::AUXILIARY, 0, 2), 2,
                    {0.1f, 0.2f, 0.3f, 0.4f}, {0.1f, 0.2f, 0.3f, 0.4f}},
            {"stereo at 2-3 of 4", AudioInput(AudioPath::VINYLCONTROL, 2, 2), 4,
                    {1, 2, 3, 4, 5, 6, 7, 8}, {3, 4, 7, 8}},
            {"mono at 3 of 4", AudioInput(AudioPath::MICROPHONE, 3, 1), 4, {1, 2, 3, 4, 5, 6, 7, 8},
                    {4, 4, 8, 8}},
            // Unclamped.
            {"loud stereo", AudioInput(AudioPath::AUXILIARY, 0, 2), 2, {1.5f, -3, 0, 2},
                    {1.5f, -3, 0, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CSAMPLE> destination(8, -7.0f);
        m_device.clearInputs();
        ASSERT_EQ(SoundDeviceStatus::Ok,
                m_device.addInput(AudioInputBuffer(c.input, destination.data())));
        m_device.composeInputBuffer(c.device.data(), 2, 1, c.frameSize);
        EXPECT_EQ(-7.0f, destination[0]);
        EXPECT_EQ(-7.0f, destination[1]);
        EXPECT_EQ(
                c.expected, std::vector<CSAMPLE>(destination.begin() + 2, destination.begin() + 6));
        EXPECT_EQ(-7.0f, destination[6]);
    }
}

TEST_F(SoundDeviceTest, ClearInputBufferTouchesOnlyItsFrames) {
    std::vector<CSAMPLE> destination(8, -7.0f);
    ASSERT_EQ(SoundDeviceStatus::Ok,
            m_device.addInput(
                    AudioInputBuffer(AudioInput(AudioPath::AUXILIARY, 0, 2), destination.data())));
    m_device.clearInputBuffer(2, 1);
    EXPECT_EQ((std::vector<CSAMPLE>{-7, -7, 0, 0, 0, 0, -7, -7}), destination);
}

TEST_F(SoundDeviceTest, RegistrationStatuses) {
    ManualClockDevice stereo(nullptr, "stereo", 2, 2);
    const std::vector<CSAMPLE> engine(4, 0.0f);
    CSAMPLE input[4];
    EXPECT_EQ(SoundDeviceStatus::Ok,
            stereo.addOutput(AudioOutputBuffer(AudioOutput(AudioPath::MAIN, 0, 2), engine)));
    EXPECT_EQ(SoundDeviceStatus::OutputChannelClash,
            stereo.addOutput(AudioOutputBuffer(AudioOutput(AudioPath::BOOTH, 1, 1), engine)));
    EXPECT_EQ(SoundDeviceStatus::TooFewOutputChannels,
            stereo.addOutput(AudioOutputBuffer(AudioOutput(AudioPath::HEADPHONES, 2, 2), engine)));
    EXPECT_EQ(1, stereo.outputs().size());
    EXPECT_EQ(SoundDeviceStatus::TooFewInputChannels,
            stereo.addInput(AudioInputBuffer(AudioInput(AudioPath::AUXILIARY, 2, 2), input)));
    EXPECT_EQ(SoundDeviceStatus::Ok,
            stereo.addInput(AudioInputBuffer(AudioInput(AudioPath::AUXILIARY, 0, 2), input)));
    EXPECT_EQ(SoundDeviceStatus::Ok,
            stereo.addInput(AudioInputBuffer(AudioInput(AudioPath::MICROPHONE, 0, 2), input)));
    EXPECT_EQ(2, stereo.inputs().size());
}

TEST_F(SoundDeviceTest, TextsAndSettings) {
    EXPECT_EQ(QString("Channel 1"), m_device.getChannelString(ChannelGroup(0, 1)));
    EXPECT_EQ(QString("Channel 3"), m_device.getChannelString(ChannelGroup(2, 1)));
    EXPECT_EQ(QString("Channels 5 - 6"), m_device.getChannelString(ChannelGroup(4, 2)));
    const struct {
        unsigned int requested;
        unsigned int stored;
    } rates[] = {{8000, 8000}, {192000, 192000}, {7999, 44100}, {192001, 44100}};
    for (const auto& rate : rates) {
        m_device.setSampleRate(kwelo::audio::SampleRate(rate.requested));
        EXPECT_EQ(rate.stored, m_device.getSampleRate().value()) << rate.requested;
    }
    m_device.setConfigFramesPerBuffer(8192);
    EXPECT_EQ(8192, m_device.getConfigFramesPerBuffer());
    const kwelo::test::LogCapture log;
    m_device.setConfigFramesPerBuffer(16384);
    EXPECT_EQ(8192, m_device.getConfigFramesPerBuffer());
    EXPECT_TRUE(log.contains(QtWarningMsg, QString("framesPerBuffer too big")));
}

// The clock thread's first callback makes the processor flush denormal
// numbers, from a state that keeps them.
TEST(SoundDeviceDenormalsTest, TheClockThreadFlushesDenormals) {
    struct Device : ManualClockDevice {
        using ManualClockDevice::ManualClockDevice;
        using SoundDevice::enableDenormalsToZero;
    };
    constexpr unsigned int kDenormalsAreZeroAndFlushToZero = 0x40 | 0x8000;
    const kwelo::Logger logger("SoundDeviceDenormalsTest");
    const kwelo::test::LogCapture capture;
    bool keptBefore = false;
    bool flushedAfter = false;
    std::thread clock([&] {
        _mm_setcsr(_mm_getcsr() & ~kDenormalsAreZeroAndFlushToZero);
        volatile double doubleMin = 2.2250738585072014e-308;
        keptBefore = doubleMin / 2 != 0.0;
        Device::enableDenormalsToZero(logger, "Network Sound: ");
        flushedAfter = doubleMin / 2 == 0.0;
    });
    clock.join();
    EXPECT_TRUE(keptBefore);
    EXPECT_TRUE(flushedAfter);
    for (const kwelo::test::CapturedMessage& message : capture.messages()) {
        EXPECT_NE(QtWarningMsg, message.type) << message.text.toStdString();
    }
}

}  // namespace

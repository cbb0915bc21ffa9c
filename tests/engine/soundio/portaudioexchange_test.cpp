// How a PortAudio device that follows the clock exchanges its buffers with
// the clock thread: its callbacks against rings the test fills and drains.

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "engine/soundio/fakesounddevices.h"
#include "soundio/sounddeviceportaudio.h"

namespace {

using kwelo::test::AppControls;
using kwelo::test::CodeRecordingSoundManager;

PaDeviceInfo fakeDeviceInfo() {
    PaDeviceInfo info{};
    info.structVersion = 2;
    info.name = "fake card";
    info.hostApi = 0;
    info.maxInputChannels = 2;
    info.maxOutputChannels = 2;
    info.defaultSampleRate = 48000;
    return info;
}

std::vector<CSAMPLE> ramp(int count, CSAMPLE start) {
    std::vector<CSAMPLE> samples(static_cast<std::size_t>(count));
    std::iota(samples.begin(), samples.end(), start);
    return samples;
}

class PortAudioExchangeTest : public testing::Test {
  protected:
    static constexpr SINT kFrames = 512;
    static constexpr int kChunk = 2 * kFrames;

    PortAudioExchangeTest() :
            m_info(fakeDeviceInfo()),
            m_device(UserSettingsPointer(), &m_manager, &m_info, paALSA, 0) {
    }

    // Empties the ring, then puts that many samples of a ramp from start.
    static void fillRing(kwelo::FIFO<CSAMPLE>* pRing, int count, CSAMPLE start = 1) {
        pRing->skip(pRing->readAvailable());
        const std::vector<CSAMPLE> samples = ramp(count, start);
        ASSERT_EQ(count, pRing->write(samples.data(), count));
    }
    static std::vector<CSAMPLE> drainRing(kwelo::FIFO<CSAMPLE>* pRing) {
        std::vector<CSAMPLE> samples(static_cast<std::size_t>(pRing->readAvailable()));
        pRing->read(samples.data(), static_cast<int>(samples.size()));
        return samples;
    }
    std::vector<CSAMPLE> driftOutput() {
        std::vector<CSAMPLE> out(kChunk, -9.0f);
        m_manager.clearCodes();
        m_device.callbackProcessDrift(kFrames, out.data(), nullptr, nullptr, 0);
        return out;
    }
    void driftInput(const std::vector<CSAMPLE>& in) {
        m_manager.clearCodes();
        m_device.callbackProcessDrift(kFrames, nullptr, in.data(), nullptr, 0);
    }

    AppControls m_controls;
    CodeRecordingSoundManager m_manager;
    PaDeviceInfo m_info;
    SoundDevicePortAudio m_device;
};

TEST_F(PortAudioExchangeTest, DriftOutput) {
    m_device.prepareExchange(2, 0, kFrames, 2);
    kwelo::FIFO<CSAMPLE>* pRing = m_device.outputRing();
    ASSERT_NE(nullptr, pRing);
    EXPECT_EQ(nullptr, m_device.inputRing());
    // Three chunks, half of them silence at the start.
    EXPECT_EQ(4096, pRing->size());
    EXPECT_EQ(1536, pRing->readAvailable());
    EXPECT_EQ(std::vector<CSAMPLE>(kChunk, 0.0f), driftOutput());
    EXPECT_EQ(1, m_device.outputDriftState());

    // On target: the count starts again.
    fillRing(pRing, 2 * kChunk);
    EXPECT_EQ(ramp(kChunk, 1), driftOutput());
    EXPECT_EQ(0, m_device.outputDriftState());

    // Four chunks or more: down to two before reading, reported.
    fillRing(pRing, 4 * kChunk);
    EXPECT_EQ(ramp(kChunk, 1 + 2 * kChunk), driftOutput());
    EXPECT_TRUE(m_manager.reported(26));
    EXPECT_EQ(kChunk, pRing->readAvailable());

    // Below target four times: the fifth callback repeats a frame.
    for (int i = 1; i <= 4; ++i) {
        fillRing(pRing, kChunk + kChunk / 2);
        EXPECT_EQ(ramp(kChunk, 1), driftOutput());
        EXPECT_EQ(i, m_device.outputDriftState());
    }
    fillRing(pRing, kChunk + kChunk / 2);
    const std::vector<CSAMPLE> repeated = driftOutput();
    std::vector<CSAMPLE> expected = ramp(kChunk - 2, 1);
    expected.push_back(expected[kChunk - 4]);
    expected.push_back(expected[kChunk - 3]);
    EXPECT_EQ(expected, repeated);
    EXPECT_EQ(kChunk / 2 + 2, pRing->readAvailable());

    // Empty after the waits: silence, reported.
    pRing->skip(pRing->readAvailable());
    EXPECT_EQ(std::vector<CSAMPLE>(kChunk, 0.0f), driftOutput());
    EXPECT_TRUE(m_manager.reported(11));
}

TEST_F(PortAudioExchangeTest, DriftInput) {
    m_device.prepareExchange(0, 2, kFrames, 2);
    kwelo::FIFO<CSAMPLE>* pRing = m_device.inputRing();
    ASSERT_NE(nullptr, pRing);
    EXPECT_EQ(1536, pRing->readAvailable());
    const std::vector<CSAMPLE> chunk = ramp(kChunk, 1);
    // The clock thread takes faster than the device gives: four callbacks
    // count, the fifth gives its last frame twice.
    for (int i = 1; i <= 4; ++i) {
        pRing->skip(pRing->readAvailable());
        driftInput(chunk);
        EXPECT_EQ(chunk, drainRing(pRing));
        EXPECT_EQ(i, m_device.inputDriftState());
    }
    driftInput(chunk);
    std::vector<CSAMPLE> expected = chunk;
    expected.push_back(chunk[kChunk - 2]);
    expected.push_back(chunk[kChunk - 1]);
    EXPECT_EQ(expected, drainRing(pRing));
    // Exactly a chunk waiting: on target.
    fillRing(pRing, kChunk);
    driftInput(chunk);
    EXPECT_EQ(0, m_device.inputDriftState());
    // More than a chunk and room for one: counted down.
    fillRing(pRing, kChunk + 2);
    driftInput(chunk);
    EXPECT_EQ(-1, m_device.inputDriftState());
}

TEST_F(PortAudioExchangeTest, PlainCallback) {
    m_device.prepareExchange(2, 2, kFrames, 1);
    ASSERT_EQ(kChunk, m_device.outputRing()->size());
    EXPECT_EQ(0, m_device.outputRing()->readAvailable());
    // Half a chunk of output: that, then silence, reported.
    fillRing(m_device.outputRing(), kChunk / 2);
    std::vector<CSAMPLE> out(kChunk, -9.0f);
    const std::vector<CSAMPLE> in = ramp(kChunk, 100);
    m_device.callbackProcess(kFrames, out.data(), in.data(), nullptr, 0);
    std::vector<CSAMPLE> expected = ramp(kChunk / 2, 1);
    expected.resize(kChunk, 0.0f);
    EXPECT_EQ(expected, out);
    EXPECT_TRUE(m_manager.reported(4));
    // Room for exactly a chunk of input takes all of it.
    EXPECT_FALSE(m_manager.reported(2));
    EXPECT_FALSE(m_manager.reported(3));
    EXPECT_EQ(in, drainRing(m_device.inputRing()));
}

}  // namespace

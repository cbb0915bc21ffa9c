// The record side chain: the engine's writes reach its thread, and the
// Record/Broadcast input lands in the mixer's side-chain buffer.

#include "engine/sidechain/enginesidechain.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "util/realtime.h"

namespace {

constexpr int kFrames = 1024;

class EngineSideChainTest : public testing::Test {
  protected:
    EngineSideChainTest() :
            m_pConfig(std::make_shared<UserSettings>(
                    m_settingsDir.filePath(QStringLiteral("kwelo.cfg")),
                    m_settingsDir.path(),
                    m_settingsDir.path())),
            m_sidechainBuffer(kMaxEngineSamples, 0.0f),
            m_sideChain(m_pConfig, m_sidechainBuffer.data()) {
    }

    // Waits, with a generous deadline, for the thread to have drained count.
    bool waitForDrained(std::int64_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_sideChain.drainedSamples() < count) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    }

    QTemporaryDir m_settingsDir;
    UserSettingsPointer m_pConfig;
    std::vector<CSAMPLE> m_sidechainBuffer;
    EngineSideChain m_sideChain;
};

// A writer that never outruns the ring loses nothing: the thread is woken
// once the ring fills past its mark and drains it, many times over. The
// writer (unlike the engine) waits for room, but only while the ring is
// filled past the mark, where a wake-up is due.
TEST_F(EngineSideChainTest, ThreadDrainsWhatTheEngineWrites) {
    constexpr int kBlockSamples = 2 * kFrames;
    constexpr std::int64_t kTotalSamples = 40 * EngineSideChain::kFifoSize;
    const std::vector<CSAMPLE> block(kBlockSamples, 0.5f);
    std::int64_t written = 0;
    while (written < kTotalSamples) {
        ASSERT_TRUE(waitForDrained(written - (EngineSideChain::kFifoSize - kBlockSamples)))
                << "stuck after " << written << " samples";
        kwelo::realtime::ScopedEngineThread engineThread;
        m_sideChain.writeSamples(block.data(), kFrames);
        written += kBlockSamples;
    }
    EXPECT_EQ(0, m_sideChain.droppedSamples());
    // What stays below the mark waits for more.
    EXPECT_TRUE(waitForDrained(
            written - (EngineSideChain::kFifoSize - EngineSideChain::kWakeThreshold)));
}

TEST_F(EngineSideChainTest, RecordInputFillsTheSidechainBuffer) {
    const std::vector<CSAMPLE> input = {0.25f, -0.25f, 0.5f, -0.5f};
    m_sideChain.receiveBuffer(AudioInput(AudioPath::RECORD_BROADCAST, 0, 2), input.data(), 2);
    EXPECT_EQ(input, std::vector<CSAMPLE>(m_sidechainBuffer.begin(), m_sidechainBuffer.begin() + 4));
    EXPECT_EQ(0.0f, m_sidechainBuffer[4]);

    // Other inputs are not the side chain's.
    const std::vector<CSAMPLE> microphone = {1.0f, 1.0f};
    m_sideChain.receiveBuffer(AudioInput(AudioPath::MICROPHONE, 0, 2), microphone.data(), 1);
    EXPECT_EQ(0.25f, m_sidechainBuffer[0]);
}

} // namespace

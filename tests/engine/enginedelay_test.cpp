#include "engine/enginedelay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "control/controlobject.h"
#include "support/allocationcounter.h"
#include "util/realtime.h"

namespace {

const ConfigKey kDelayKey(QStringLiteral("[Master]"), QStringLiteral("delay"));
const ConfigKey kSampleRateKey(QStringLiteral("[App]"), QStringLiteral("samplerate"));

class EngineDelayTest : public testing::Test {
  protected:
    void SetUp() override {
        // Old controls go first: a key has one owner at a time.
        m_pDelay.reset();
        m_pSampleRate.reset();
        m_pSampleRate = std::make_unique<ControlObject>(kSampleRateKey);
        m_pSampleRate->set(48000);
        m_pDelay = std::make_unique<EngineDelay>(kDelayKey);
    }

    // Runs the signal through in buffers of bufferSize samples.
    std::vector<CSAMPLE> run(std::vector<CSAMPLE> signal, std::size_t bufferSize = 1024) {
        for (std::size_t start = 0; start < signal.size(); start += bufferSize) {
            m_pDelay->process(signal.data() + start, std::min(bufferSize, signal.size() - start));
        }
        return signal;
    }

    // An impulse of 1 on the left and 0.5 on the right in the first frame.
    static std::vector<CSAMPLE> impulse(std::size_t samples) {
        std::vector<CSAMPLE> signal(samples, 0.0f);
        signal[0] = 1.0f;
        signal[1] = 0.5f;
        return signal;
    }

    // Where the left impulse came out; -1 when nowhere. Checks that nothing
    // else came out.
    static SINT impulseAt(const std::vector<CSAMPLE>& out) {
        SINT at = -1;
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (out[i] == 1.0f) {
                at = static_cast<SINT>(i);
            } else if (out[i] != 0.0f && !(out[i] == 0.5f && at == static_cast<SINT>(i) - 1)) {
                ADD_FAILURE() << "stray sample " << out[i] << " at " << i;
            }
        }
        return at;
    }

    std::unique_ptr<ControlObject> m_pSampleRate;
    std::unique_ptr<EngineDelay> m_pDelay;
};

// Delay in samples = 2 x floor(ms / 1000 x rate), at most 2 x 97535.
TEST_F(EngineDelayTest, AnImpulseComesOutDelayedBySamples) {
    struct Case {
        double ms;
        double rate;
        SINT expectedAt;
    };
    const Case cases[] = {
            {10.0, 48000, 960}, {0.0, 48000, 0}, {1.0, 44100, 88},  // 44.1 frames, truncated
            {500.0, 192000, 192000},                                // 96000 frames, within the line
            {500.0, 200000, 195070},                                // 100000 frames held at 97535
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ms << " ms at " << c.rate << " Hz");
        SetUp();
        m_pSampleRate->set(c.rate);
        ControlObject::set(kDelayKey, c.ms);
        EXPECT_EQ(c.expectedAt, impulseAt(run(impulse(200000))));
    }
}

TEST_F(EngineDelayTest, StartsUndelayedWhenNotPersisted) {
    EXPECT_EQ(0.0, ControlObject::get(kDelayKey));
    EXPECT_EQ(0, impulseAt(run(impulse(2048))));
}

// A change between buffers makes the output jump to the new delay at once:
// with a ramp as input each output sample tells how far back it comes from.
TEST_F(EngineDelayTest, ChangingTheDelayJumpsAtTheNextBuffer) {
    ControlObject::set(kDelayKey, 10.0);  // 960 samples
    std::vector<CSAMPLE> ramp(4096);
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        ramp[i] = static_cast<CSAMPLE>(i + 1);
    }
    std::vector<CSAMPLE> out = ramp;
    m_pDelay->process(out.data(), 2048);
    ControlObject::set(kDelayKey, 5.0);  // 480 samples
    m_pDelay->process(out.data() + 2048, 2048);
    EXPECT_EQ(0.0f, out[959]);
    EXPECT_EQ(ramp[0], out[960]);
    EXPECT_EQ(ramp[2047 - 960], out[2047]);
    EXPECT_EQ(ramp[2048 - 480], out[2048]);
    EXPECT_EQ(ramp[4095 - 480], out[4095]);
}

// Old audio in the line must not come back when a delay is set again after
// it was 0.
TEST_F(EngineDelayTest, ZeroDelayClearsTheLine) {
    ControlObject::set(kDelayKey, 10.0);
    run(impulse(512));  // the impulse is still in the line
    ControlObject::set(kDelayKey, 0.0);
    run(std::vector<CSAMPLE>(512, 0.0f));
    ControlObject::set(kDelayKey, 10.0);
    EXPECT_EQ(-1, impulseAt(run(std::vector<CSAMPLE>(4096, 0.0f))));
}

TEST_F(EngineDelayTest, ProcessAllocatesNothingAfterWarmUp) {
    ControlObject::set(kDelayKey, 10.0);
    std::vector<CSAMPLE> buffer(1024, 0.25f);
    m_pDelay->process(buffer.data(), buffer.size());
    kwelo::realtime::ScopedEngineThread engineThread;
    kwelo::test::ScopedAllocationCounter counter;
    for (int i = 0; i < 50; ++i) {
        m_pDelay->process(buffer.data(), buffer.size());
    }
    EXPECT_EQ(0u, counter.allocations());
    EXPECT_EQ(0u, counter.frees());
}

}  // namespace

namespace {

// The delay changes on another thread while the engine runs: clean under
// ThreadSanitizer, and every output sample is either silence or the input.
TEST_F(EngineDelayTest, DelayChangesFromAnotherThreadWhileProcessing) {
    std::atomic<bool> done{false};
    std::thread changer([&done] {
        for (int i = 0; !done.load(); ++i) {
            ControlObject::set(kDelayKey, i % 3 == 0 ? 0.0 : 1.0 + i % 20);
        }
    });
    std::vector<CSAMPLE> buffer(512);
    {
        kwelo::realtime::ScopedEngineThread engineThread;
        for (int callback = 0; callback < 2000; ++callback) {
            buffer.assign(buffer.size(), 0.5f);
            m_pDelay->process(buffer.data(), buffer.size());
            for (CSAMPLE sample : buffer) {
                ASSERT_TRUE(sample == 0.0f || sample == 0.5f) << sample;
            }
        }
    }
    done.store(true);
    changer.join();
}

}  // namespace

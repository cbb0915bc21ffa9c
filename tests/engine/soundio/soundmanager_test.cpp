// The sound-device paths and the registration the engine and the players
// use before the devices are set up.

#include "soundio/soundmanager.h"

#include <gtest/gtest.h>

#include "support/logcapture.h"

namespace {

using kwelo::test::LogCapture;

class NullSource : public AudioSource {
  public:
    std::span<const CSAMPLE> buffer(const AudioOutput&) const override {
        return {};
    }
};

class NullDestination : public AudioDestination {
  public:
    void receiveBuffer(const AudioInput&, const CSAMPLE*, unsigned int) override {
    }
};

// Outputs take the main to deck types and record/broadcast, inputs vinyl
// control to record/broadcast; anything else is invalid. Only the numbered
// types keep their index.
TEST(AudioPathTest, EachDirectionTakesItsOwnTypes) {
    const struct {
        int type;
        AudioPath::AudioPathType output;
        AudioPath::AudioPathType input;
        unsigned char index;
    } cases[] = {
            {0, AudioPath::MAIN, AudioPath::INVALID, 0},
            {1, AudioPath::HEADPHONES, AudioPath::INVALID, 0},
            {2, AudioPath::BOOTH, AudioPath::INVALID, 0},
            {3, AudioPath::BUS, AudioPath::INVALID, 3},
            {4, AudioPath::DECK, AudioPath::INVALID, 3},
            {5, AudioPath::INVALID, AudioPath::VINYLCONTROL, 3},
            {6, AudioPath::INVALID, AudioPath::MICROPHONE, 3},
            {7, AudioPath::INVALID, AudioPath::AUXILIARY, 3},
            {8, AudioPath::RECORD_BROADCAST, AudioPath::RECORD_BROADCAST, 0},
            {9, AudioPath::INVALID, AudioPath::INVALID, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const auto type = static_cast<AudioPath::AudioPathType>(c.type);
        const AudioOutput output(type, 4, 2, 3);
        const AudioInput input(type, 4, 2, 3);
        EXPECT_EQ(c.output, output.getType());
        EXPECT_EQ(c.input, input.getType());
        EXPECT_EQ(4, output.getChannelGroup().getChannelBase());
        EXPECT_EQ(2, input.getChannelGroup().getChannelCount());
        if (c.output != AudioPath::INVALID) {
            EXPECT_EQ(c.index, output.getIndex());
        }
        if (c.input != AudioPath::INVALID) {
            EXPECT_EQ(c.index, input.getIndex());
        }
    }
}

// A vinyl input feeds its deck and its vinyl control; an output has one
// source, and a second registration is refused and reported.
TEST(SoundManagerTest, InputsFanOutAndOutputsHaveOneSource) {
    SoundManager manager;
    NullDestination deck;
    NullDestination vinylControl;
    const AudioInput vinyl(AudioPath::VINYLCONTROL, 0, 2, 1);
    manager.registerInput(vinyl, nullptr);
    manager.registerInput(vinyl, &deck);
    manager.registerInput(vinyl, &vinylControl);
    manager.registerInput(AudioInput(AudioPath::MICROPHONE, 0, 2, 0), nullptr);
    EXPECT_EQ(2, manager.registeredInputs().size());
    const QList<AudioDestination*> destinations = manager.destinationsFor(vinyl);
    EXPECT_EQ(2, destinations.size());
    EXPECT_TRUE(destinations.contains(&deck));
    EXPECT_TRUE(destinations.contains(&vinylControl));
    EXPECT_TRUE(manager.destinationsFor(AudioInput(AudioPath::VINYLCONTROL, 0, 2, 2)).isEmpty());

    NullSource mixer;
    NullSource other;
    const AudioOutput main(AudioPath::MAIN, 0, 2);
    manager.registerOutput(main, &mixer);
    const LogCapture log;
    manager.registerOutput(main, &other);
    EXPECT_EQ(1, log.debugAsserts().size());
    EXPECT_EQ(&mixer, manager.sourceFor(main));
    EXPECT_EQ(1, manager.registeredOutputs().size());
    EXPECT_EQ(nullptr, manager.sourceFor(AudioOutput(AudioPath::BOOTH, 0, 2)));
}

} // namespace

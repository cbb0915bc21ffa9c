// Audio paths: their texts, the channel clash rule, their file form, and
// the device identity.

#include "soundio/audiopath.h"

#include <gtest/gtest.h>

#include <QDomDocument>

#include "soundio/sounddeviceid.h"
#include "support/logcapture.h"

namespace {

using kwelo::test::LogCapture;

TEST(AudioPathTest, TypeTexts) {
    const struct {
        AudioPath::AudioPathType type;
        unsigned char index;
        const char* stored;
        const char* display;
    } cases[] = {
            {AudioPath::MAIN, 7, "Master", "Main"},
            {AudioPath::HEADPHONES, 0, "Headphones", "Headphones"},
            {AudioPath::BOOTH, 0, "Booth", "Booth"},
            {AudioPath::BUS, 0, "Bus", "Left Bus"},
            {AudioPath::BUS, 1, "Bus", "Center Bus"},
            {AudioPath::BUS, 2, "Bus", "Right Bus"},
            {AudioPath::BUS, 3, "Bus", "Invalid Bus"},
            {AudioPath::DECK, 0, "Deck", "Deck 1"},
            {AudioPath::VINYLCONTROL, 3, "Vinyl Control", "Vinyl Control 4"},
            {AudioPath::MICROPHONE, 1, "Microphone", "Microphone 2"},
            {AudioPath::AUXILIARY, 9, "Auxiliary", "Auxiliary 10"},
            {AudioPath::RECORD_BROADCAST, 0, "Record/Broadcast", "Record/Broadcast"},
            {AudioPath::INVALID, 0, "Invalid", "Invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(QString(c.stored), AudioPath::getStringFromType(c.type));
        EXPECT_EQ(QString(c.display), AudioPath::getTrStringFromType(c.type, c.index));
    }
    const auto unknown = static_cast<AudioPath::AudioPathType>(12);
    EXPECT_EQ(QString("Unknown path type 12"), AudioPath::getStringFromType(unknown));
    EXPECT_EQ(QString("Unknown path type 12"), AudioPath::getTrStringFromType(unknown, 0));
    EXPECT_EQ(QString("Right Bus"), AudioOutput(AudioPath::BUS, 0, 2, 2).getString());
}

// The stored texts in any capitalisation; the display text of the main mix
// and the word "Invalid" are not stored texts.
TEST(AudioPathTest, TypeFromStoredText) {
    const struct {
        const char* text;
        AudioPath::AudioPathType type;
    } cases[] = {
            {"Master", AudioPath::MAIN},
            {"MASTER", AudioPath::MAIN},
            {"vinyl control", AudioPath::VINYLCONTROL},
            {"record/broadcast", AudioPath::RECORD_BROADCAST},
            {"Main", AudioPath::INVALID},
            {"Invalid", AudioPath::INVALID},
            {"", AudioPath::INVALID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.type, AudioPath::getTypeFromString(QString(c.text)));
    }
}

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

TEST(AudioPathTest, RefusedTypesKeepTheirIndexOnlyWhenNumbered) {
    const AudioOutput microphoneOut(AudioPath::MICROPHONE, 0, 2, 1);
    EXPECT_EQ(AudioPath::INVALID, microphoneOut.getType());
    EXPECT_EQ(1, microphoneOut.getIndex());
    const AudioInput deckIn(AudioPath::DECK, 0, 2, 3);
    EXPECT_EQ(AudioPath::INVALID, deckIn.getType());
    EXPECT_EQ(3, deckIn.getIndex());
    EXPECT_EQ(0, AudioOutput(AudioPath::MAIN, 0, 2, 5).getIndex());
    const AudioInput none;
    EXPECT_EQ(AudioPath::INVALID, none.getType());
    EXPECT_EQ(0, none.getChannelGroup().getChannelCount());
}

TEST(AudioPathTest, ChannelClash) {
    const struct {
        unsigned char baseA, countA, baseB, countB;
        bool clash;
    } cases[] = {
            {0, 2, 1, 2, true},
            {1, 2, 0, 2, true},
            {0, 2, 2, 2, false},
            {2, 2, 0, 2, false},
            {4, 1, 4, 2, true},
            {0, 0, 0, 2, false},
            {0, 2, 1, 0, false},
            {0, 1, 1, 1, false},
            {3, 2, 4, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.baseA) << "+" << int(c.countA) << " vs "
                                        << int(c.baseB) << "+" << int(c.countB));
        const AudioOutput a(AudioPath::MAIN, c.baseA, c.countA);
        const AudioOutput b(AudioPath::BOOTH, c.baseB, c.countB);
        EXPECT_EQ(c.clash, a.channelsClash(b));
    }
}

// One engine object answers for a type and index wherever it is routed.
TEST(AudioPathTest, EqualityAndHashIgnoreChannels) {
    const AudioOutput deckOnFirstPair(AudioPath::DECK, 0, 2, 0);
    const AudioOutput deckOnSecondPair(AudioPath::DECK, 2, 2, 0);
    EXPECT_EQ(deckOnFirstPair, deckOnSecondPair);
    EXPECT_EQ(qHash(deckOnFirstPair, 7), qHash(deckOnSecondPair, 7));
    EXPECT_FALSE(deckOnFirstPair == AudioOutput(AudioPath::DECK, 0, 2, 1));
    EXPECT_TRUE(AudioOutput(AudioPath::DECK, 0, 2, 0) < AudioOutput(AudioPath::DECK, 0, 2, 1));
    EXPECT_TRUE(AudioOutput(AudioPath::BUS, 0, 2, 2) < AudioOutput(AudioPath::DECK, 0, 2, 0));
}

QDomElement pathElement(QDomDocument* pDocument,
        const char* tag,
        const QList<std::pair<const char*, const char*>>& attributes) {
    QDomElement element = pDocument->createElement(QString(tag));
    for (const auto& [name, value] : attributes) {
        element.setAttribute(QString(name), QString(value));
    }
    return element;
}

TEST(AudioPathTest, ReadFromFile) {
    QDomDocument document;
    const struct {
        const char* tag;
        QList<std::pair<const char*, const char*>> attributes;
        AudioPath::AudioPathType type;
        unsigned char index;
        unsigned char base;
        unsigned char count;
        bool assertLogged;
    } cases[] = {
            {"input", {{"type", "Microphone"}}, AudioPath::MICROPHONE, 0, 0, 1, false},
            {"output", {{"type", "Microphone"}}, AudioPath::INVALID, 0, 0, 2, false},
            {"input", {{"type", "Auxiliary"}}, AudioPath::AUXILIARY, 0, 0, 2, false},
            {"output",
                    {{"type", "Deck"}, {"index", "300"}, {"channel", "4"}, {"channel_count", "1"}},
                    AudioPath::DECK, 44, 4, 1, false},
            {"output", {{"type", "master"}, {"index", "3"}}, AudioPath::MAIN, 0, 0, 2, false},
            {"output", {{"type", "Booth"}, {"channel_count", "256"}}, AudioPath::BOOTH, 0, 0, 2,
                    true},
            {"input", {{"type", "Microphone"}, {"channel_count", "-1"}}, AudioPath::MICROPHONE, 0,
                    0, 1, true},
            {"output", {{"type", "Bus"}, {"index", "x"}, {"channel", "-2"}}, AudioPath::BUS, 0, 0,
                    2, false},
            // A wider path would read past the stereo engine buffer.
            {"output", {{"type", "Master"}, {"channel_count", "6"}}, AudioPath::MAIN, 0, 0, 2,
                    false},
            {"input", {{"type", "Vinyl Control"}, {"channel_count", "4"}}, AudioPath::VINYLCONTROL,
                    0, 0, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tag << " " << c.attributes.first().second);
        const QDomElement element = pathElement(&document, c.tag, c.attributes);
        const LogCapture log;
        const AudioPath* pPath = nullptr;
        const AudioOutput out = AudioOutput::fromXML(element);
        const AudioInput in = AudioInput::fromXML(element);
        pPath = QString(c.tag) == "output" ? static_cast<const AudioPath*>(&out) : &in;
        EXPECT_EQ(c.type, pPath->getType());
        EXPECT_EQ(c.index, pPath->getIndex());
        EXPECT_EQ(c.base, pPath->getChannelGroup().getChannelBase());
        EXPECT_EQ(c.count, pPath->getChannelGroup().getChannelCount());
        EXPECT_EQ(c.assertLogged, !log.debugAsserts().isEmpty());
    }
}

TEST(AudioPathTest, WritesItsFourAttributes) {
    QDomDocument document;
    QDomElement element = document.createElement("x");
    AudioOutput(AudioPath::DECK, 2, 2, 3).toXML(&element);
    EXPECT_EQ(QString("output"), element.tagName());
    EXPECT_EQ(4, element.attributes().size());
    EXPECT_EQ(QString("Deck"), element.attribute("type"));
    EXPECT_EQ(QString("3"), element.attribute("index"));
    EXPECT_EQ(QString("2"), element.attribute("channel"));
    EXPECT_EQ(QString("2"), element.attribute("channel_count"));
    const AudioOutput back = AudioOutput::fromXML(element);
    EXPECT_EQ(AudioOutput(AudioPath::DECK, 2, 2, 3), back);
    EXPECT_EQ(ChannelGroup(2, 2), back.getChannelGroup());
}

TEST(SoundDeviceIdTest, DebugName) {
    SoundDeviceId id;
    id.name = "X";
    id.portAudioIndex = 3;
    EXPECT_EQ(QString("X, 3"), id.debugName());
    id.alsaHwDevice = "hw:1,0";
    EXPECT_EQ(QString("X, hw:1,0, 3"), id.debugName());
    SoundDeviceId other = id;
    EXPECT_EQ(id, other);
    other.portAudioIndex = 4;
    EXPECT_FALSE(id == other);
    EXPECT_EQ(-1, SoundDeviceId().portAudioIndex);
}

}  // namespace

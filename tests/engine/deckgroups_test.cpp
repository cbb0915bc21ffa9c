#include "engine/deckgroups.h"

#include <gtest/gtest.h>

namespace {

using namespace kwelo::deckgroups;

TEST(DeckGroupsTest, GroupNamesCountFromOne) {
    EXPECT_EQ(QStringLiteral("[Channel1]"), groupForDeck(0));
    EXPECT_EQ(QStringLiteral("[Channel12]"), groupForDeck(11));
    EXPECT_EQ(QStringLiteral("[Sampler3]"), groupForSampler(2));
    EXPECT_EQ(QStringLiteral("[PreviewDeck1]"), groupForPreviewDeck(0));
}

TEST(DeckGroupsTest, OnlyWellFormedGroupsOfTheKindMatch) {
    struct Case {
        const char* group;
        bool deck;
        bool sampler;
        bool preview;
        int number;
    };
    const Case cases[] = {
            {"[Channel1]", true, false, false, 1},
            {"[Channel42]", true, false, false, 42},
            {"[Sampler7]", false, true, false, 7},
            {"[PreviewDeck1]", false, false, true, 1},
            {"[Channel0]", false, false, false, -1},
            {"[Channel01]", false, false, false, -1},
            {"[Channel]", false, false, false, -1},
            {"[Channel-1]", false, false, false, -1},
            {"[Channel1x]", false, false, false, -1},
            {"Channel1", false, false, false, -1},
            {"[Channel1", false, false, false, -1},
            {"[Master]", false, false, false, -1},
            {"", false, false, false, -1},
    };
    for (const Case& c : cases) {
        const QString group = QString::fromLatin1(c.group);
        int deck = -1;
        int sampler = -1;
        int preview = -1;
        EXPECT_EQ(c.deck, isDeckGroup(group, &deck)) << c.group;
        EXPECT_EQ(c.sampler, isSamplerGroup(group, &sampler)) << c.group;
        EXPECT_EQ(c.preview, isPreviewDeckGroup(group, &preview)) << c.group;
        EXPECT_EQ(c.number, std::max({deck, sampler, preview})) << c.group;
        EXPECT_EQ(c.deck, isDeckGroup(group)) << c.group;
    }
}

} // namespace

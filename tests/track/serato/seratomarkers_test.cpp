#include "track/serato/seratomarkers.h"

#include <gtest/gtest.h>

#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "track/serato/seratocueinfoimporter.h"
#include "track/serato/seratostoredcolor.h"

namespace {

using kwelo::CueInfo;
using kwelo::CueType;
using kwelo::RgbColor;
using kwelo::SeratoMarkers;
using kwelo::SeratoMarkersEntry;
using kwelo::taglib::FileType;

TEST(SeratoStoredColorTest, TrackColors) {
    const struct {
        quint32 stored;
        std::optional<quint32> displayed;
    } toDisplayed[] = {
            {0xFF0000, 0x98999A},
            {0x99999B, 0x333335},
            {0x999998, 0x333332},
            {0x666666, 0x000000},
            {0x999999, 0x090909},
            {0x000000, 0x333333},
            {0xFFFFFF, std::nullopt},
    };
    for (const auto& c : toDisplayed) {
        SCOPED_TRACE(c.stored);
        const auto displayed = kwelo::SeratoStoredTrackColor(c.stored).toDisplayedColor();
        EXPECT_EQ(c.displayed.has_value(), displayed.has_value());
        if (c.displayed && displayed) {
            EXPECT_EQ(*c.displayed, displayed->code());
        }
    }
    const struct {
        std::optional<quint32> displayed;
        quint32 stored;
    } toStored[] = {
            {0x98999A, 0xFF0000},
            {0x99999A, 0x99999B},
            {0x999999, 0x999998},
            {0x000000, 0x666666},
            {0x090909, 0x999999},
            {0x333333, 0x000000},
            {std::nullopt, 0xFFFFFF},
    };
    for (const auto& c : toStored) {
        const auto color = c.displayed ? RgbColor::optional(*c.displayed) : std::nullopt;
        EXPECT_EQ(c.stored, kwelo::SeratoStoredTrackColor::fromDisplayedColor(color).value());
    }
}

TEST(SeratoStoredColorTest, HotcueColors) {
    EXPECT_EQ(RgbColor::optional(0xC02626),
            kwelo::SeratoStoredHotcueColor(0xCC0000).toDisplayedColor());
    EXPECT_EQ(0xCC0000u,
            kwelo::SeratoStoredHotcueColor::fromDisplayedColor(RgbColor(0xC02626)).value());
    EXPECT_EQ(RgbColor::optional(0x6823B6),
            kwelo::SeratoStoredHotcueColor(0x8800CC).toDisplayedColor());
    // Colours outside the palettes pass unchanged.
    EXPECT_EQ(RgbColor::optional(0x123456),
            kwelo::SeratoStoredHotcueColor(0x123456).toDisplayedColor());
    EXPECT_EQ(0x123456u,
            kwelo::SeratoStoredHotcueColor::fromDisplayedColor(RgbColor(0x123456)).value());
    EXPECT_FALSE(kwelo::SeratoStoredHotcueColor(0xFFFFFF).toDisplayedColor());
    EXPECT_EQ(0xFFFFFFu, kwelo::SeratoStoredHotcueColor::fromDisplayedColor(std::nullopt).value());
}

TEST(SeratoCueInfoImporterTest, OnlyHotcuesAndLoops) {
    const kwelo::SeratoCueInfoImporter importer({
            CueInfo(CueType::HotCue, 100, std::nullopt, 0, QString(), RgbColor(0xFF0000)),
            CueInfo(CueType::Loop, 100, 200, 8, QString(), RgbColor(0xFF0000)),
            CueInfo(CueType::MainCue, 100, std::nullopt, std::nullopt, QString(), std::nullopt),
    });
    EXPECT_TRUE(importer.hasCueOfType(CueType::HotCue));
    EXPECT_TRUE(importer.hasCueOfType(CueType::Loop));
    EXPECT_FALSE(importer.hasCueOfType(CueType::MainCue));
}

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// A cue slot at `millis`, red; or an empty cue or loop slot.
QByteArray cueEntryID3(quint32 millis) {
    SeratoMarkersEntry entry(true, millis, false, 0, 0xCC0000, 1, false);
    return entry.dumpID3();
}

QByteArray emptyEntryID3(quint8 type) {
    return SeratoMarkersEntry(false, 0, false, 0, 0, type, false).dumpID3();
}

QByteArray tagID3(const QList<QByteArray>& entries, quint32 count = 14) {
    QByteArray data = hex("0205");
    data.append(static_cast<char>(count >> 24));
    data.append(static_cast<char>(count >> 16));
    data.append(static_cast<char>(count >> 8));
    data.append(static_cast<char>(count));
    for (const auto& entry : entries) {
        data += entry;
    }
    data += hex("00 00 00 00");
    return data;
}

QList<QByteArray> completeEntries() {
    QList<QByteArray> entries;
    entries.append(cueEntryID3(1000));
    for (int i = 1; i < 5; ++i) {
        entries.append(emptyEntryID3(0));
    }
    entries.append(SeratoMarkersEntry(true, 2000, true, 4000, 0x0000CC, 3, true).dumpID3());
    for (int i = 6; i < 14; ++i) {
        entries.append(emptyEntryID3(3));
    }
    return entries;
}

TEST(SeratoMarkersTest, EntryBytes) {
    // 1000 ms packs to 00 00 07 68.
    EXPECT_EQ(hex("00 00000768 7F 7F7F7F7F 007F7F7F7F7F 06300000 01 00"), cueEntryID3(1000));
    // Bits above bit 23 are lost.
    const auto pWide = SeratoMarkersEntry::parseID3(
            SeratoMarkersEntry(true, 0x1FFFFFF, false, 0, 0, 1, false).dumpID3());
    ASSERT_TRUE(pWide);
    EXPECT_EQ(0xFFFFFFu, pWide->getStartPosition());
    EXPECT_EQ(hex("077F7F7F"),
            SeratoMarkersEntry(true, 0x1FFFFFF, false, 0, 0, 1, false).dumpID3().mid(1, 4));

    // A start marker other than 0x00 and 0x7F counts as present.
    QByteArray odd = cueEntryID3(1000);
    odd[0] = 0x01;
    const auto pOdd = SeratoMarkersEntry::parseID3(odd);
    ASSERT_TRUE(pOdd);
    EXPECT_TRUE(pOdd->hasStartPosition());
    EXPECT_EQ(1000u, pOdd->getStartPosition());

    const struct {
        const char* name;
        QByteArray data;
        const char* message;
    } rejected[] = {
            {"absent start with bytes", hex("7F 00000768 7F 7F7F7F7F 007F7F7F7F7F 06300000 01 00"),
                    "startPosition"},
            {"locked cue", hex("00 00000768 7F 7F7F7F7F 007F7F7F7F7F 06300000 01 01"),
                    "isLocked field is not false for non-loop type 3"},
            {"offset 10", hex("00 00000768 7F 7F7F7F7F 017F7F7F7F7F 06300000 01 00"),
                    "Unexpected value at offset 10"},
            {"short", hex("00 00000768"), "Length 5 != 22"},
    };
    for (const auto& c : rejected) {
        SCOPED_TRACE(c.name);
        kwelo::test::LogCapture capture;
        EXPECT_FALSE(SeratoMarkersEntry::parseID3(c.data));
        EXPECT_TRUE(capture.contains(QtWarningMsg, QString::fromLatin1(c.message)));
    }
}

TEST(SeratoMarkersTest, CompleteTagRoundTrip) {
    const QByteArray data = tagID3(completeEntries());
    ASSERT_EQ(318, data.size());
    SeratoMarkers markers;
    ASSERT_TRUE(SeratoMarkers::parse(&markers, data, FileType::MPEG));
    EXPECT_EQ(14, markers.getEntries().size());
    EXPECT_EQ(data, markers.dump(FileType::AIFF));

    const QList<CueInfo> cues = markers.getCues();
    ASSERT_EQ(2, cues.size());
    EXPECT_EQ(CueInfo(CueType::HotCue, 1000, std::nullopt, 0, QString(), RgbColor(0xC02626)),
            cues[0]);
    EXPECT_EQ(CueInfo(CueType::Loop, 2000, 4000, 0, QString(), RgbColor(0x173BA2),
                      kwelo::CueFlag::Locked),
            cues[1]);

    // Text form: 318 bytes of content in five lines of 72 characters and
    // one of 64, directly followed by "A".
    const QByteArray text = markers.dump(FileType::MP4);
    const QList<QByteArray> lines = text.split('\n');
    ASSERT_EQ(6, lines.size());
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(72, lines[i].size());
    }
    EXPECT_EQ(65, lines[5].size());
    EXPECT_EQ('A', text.back());
    SeratoMarkers fromText;
    ASSERT_TRUE(SeratoMarkers::parse(&fromText, text, FileType::MP4));
    EXPECT_EQ(data, fromText.dumpID3());
    EXPECT_EQ(text, fromText.dumpMP4());
}

TEST(SeratoMarkersTest, TextFormDropsCueEnds) {
    // A cue slot with an end in the text form.
    QByteArray entry = hex("000003E8 000007D0 00FFFFFFFF00 CC0000 01 00");
    const auto pEntry = SeratoMarkersEntry::parseMP4(entry);
    ASSERT_TRUE(pEntry);
    EXPECT_FALSE(pEntry->hasEndPosition());
    EXPECT_EQ(0xCC0000u, pEntry->colorValue());
}

TEST(SeratoMarkersTest, RejectedTags) {
    QList<QByteArray> cueInLoopSlot = completeEntries();
    cueInLoopSlot[7] = cueEntryID3(10);
    QList<QByteArray> loopInCueSlot = completeEntries();
    loopInCueSlot[2] = emptyEntryID3(3);
    const struct {
        const char* name;
        QByteArray data;
        const char* message;
    } cases[] = {
            {"13 entries", tagID3(completeEntries().mid(0, 13), 13),
                    "Expected 14 entries but found 13"},
            {"15 entries", tagID3(completeEntries() << emptyEntryID3(3), 15),
                    "Expected 14 entries but found 15"},
            {"cue in loop slot", tagID3(cueInLoopSlot), "Expected loop entry but found type 1"},
            {"loop in cue slot", tagID3(loopInCueSlot), "Expected cue entry but found type 3"},
            {"version", hex("0206") + tagID3(completeEntries()).mid(2),
                    "Unknown Serato Markers_ tag version"},
            {"trailing", tagID3(completeEntries()) + hex("00"), "Unexpected trailing data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kwelo::test::LogCapture capture;
        SeratoMarkers markers;
        EXPECT_FALSE(SeratoMarkers::parseID3(&markers, c.data));
        EXPECT_TRUE(capture.contains(QtWarningMsg, QString::fromLatin1(c.message)));
        EXPECT_TRUE(markers.isEmpty());
    }
}

TEST(SeratoMarkersTest, LoopWithoutEndShiftsFollowingIndices) {
    QList<QByteArray> entries = completeEntries();
    entries[7] = SeratoMarkersEntry(true, 5000, false, 0, 0, 3, false).dumpID3();
    entries[8] = SeratoMarkersEntry(true, 6000, true, 7000, 0, 3, false).dumpID3();
    SeratoMarkers markers;
    ASSERT_TRUE(SeratoMarkers::parseID3(&markers, tagID3(entries)));
    kwelo::test::LogCapture capture;
    const QList<CueInfo> cues = markers.getCues();
    EXPECT_TRUE(capture.contains(QtWarningMsg, "SeratoMarkers: Loop 2 has no end position!"));
    ASSERT_EQ(3, cues.size());
    EXPECT_EQ(2, cues[2].getHotCueIndex());
    EXPECT_EQ(6000, cues[2].getStartPositionMillis());
}

TEST(SeratoMarkersTest, SetCues) {
    SeratoMarkers markers;
    markers.setCues({
            CueInfo(CueType::HotCue, 100, std::nullopt, 0, QString(), std::nullopt),
            CueInfo(CueType::HotCue, 200.9, std::nullopt, 2, QString(), RgbColor(0xC02626)),
            CueInfo(CueType::HotCue, 300, std::nullopt, 2, QString(), RgbColor(0xC02626)),
            CueInfo(CueType::HotCue, 400, std::nullopt, 5, QString(), RgbColor(0xC02626)),
            // Positions the 24-bit fields cannot hold are not written.
            CueInfo(CueType::HotCue, -5, std::nullopt, 3, QString(), RgbColor(0xC02626)),
            CueInfo(CueType::HotCue, 0x1000000, std::nullopt, 4, QString(), RgbColor(0xC02626)),
            CueInfo(CueType::Loop, 1000, 2000, 1, QString(), std::nullopt, kwelo::CueFlag::Locked),
            CueInfo(CueType::Loop, 1000, 0x1000000, 2, QString(), std::nullopt),
    });
    const auto& entries = markers.getEntries();
    ASSERT_EQ(14, entries.size());
    EXPECT_EQ(0, entries[0]->type());  // no colour: empty slot
    EXPECT_EQ(1, entries[2]->type());
    EXPECT_EQ(300u, entries[2]->getStartPosition());
    EXPECT_EQ(0xCC0000u, entries[2]->colorValue());
    EXPECT_EQ(0, entries[3]->type());
    EXPECT_EQ(0, entries[4]->type());
    EXPECT_FALSE(entries[5]->hasStartPosition());
    EXPECT_TRUE(entries[6]->hasStartPosition());
    EXPECT_TRUE(entries[6]->isLocked());
    EXPECT_EQ(0xFFFFFFu, entries[6]->colorValue());
    EXPECT_FALSE(entries[7]->hasStartPosition());
    ASSERT_TRUE(markers.getTrackColor());
    EXPECT_EQ(0xFFFFFFu, markers.getTrackColor()->value());
    // What is written reads back.
    SeratoMarkers reread;
    EXPECT_TRUE(SeratoMarkers::parseID3(&reread, markers.dumpID3()));

    kwelo::test::LogCapture capture;
    markers.setCues({CueInfo(CueType::MainCue, 1, std::nullopt, 0, QString(), std::nullopt)});
    EXPECT_EQ(1, capture.debugAsserts().size());
}

TEST(SeratoMarkersTest, TrackColorOnly) {
    SeratoMarkers markers;
    EXPECT_TRUE(markers.dump(FileType::MPEG).isEmpty());
    markers.setTrackColor(kwelo::SeratoStoredTrackColor(0xFF0000));
    EXPECT_EQ(hex("0205 00000000 077C0000"), markers.dumpID3());
}

}  // namespace

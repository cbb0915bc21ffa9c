#include "track/serato/seratomarkers2.h"

#include <gtest/gtest.h>

#include "support/logcapture.h"
#include "support/qtprinters.h"

namespace {

using kwelo::CueInfo;
using kwelo::CueType;
using kwelo::RgbColor;
using kwelo::SeratoMarkers2;
using kwelo::SeratoMarkers2Entry;
using kwelo::taglib::FileType;

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// Content holding only a locked BPMLOCK entry.
const QByteArray kBpmLockContent = hex("0101 42504D4C4F434B00 00000001 01 00");

// The entry list as the byte form carries it.
QByteArray byteForm(const QByteArray& content) {
    return hex("0101") + content.toBase64(QByteArray::OmitTrailingEquals);
}

QByteArray entry(const char* name, const QByteArray& data) {
    QByteArray bytes(name);
    bytes.append('\0');
    const auto size = static_cast<quint32>(data.size());
    bytes.append(static_cast<char>(size >> 24));
    bytes.append(static_cast<char>(size >> 16));
    bytes.append(static_cast<char>(size >> 8));
    bytes.append(static_cast<char>(size));
    return bytes + data;
}

QByteArray content(const QList<QByteArray>& entries) {
    QByteArray bytes = hex("0101");
    for (const auto& e : entries) {
        bytes += e;
    }
    return bytes + hex("00");
}

const QByteArray kCueData = hex("00 02 000003E8 00 CC0000 0000") + QByteArray("Drop", 5);
const QByteArray kLoopData =
        hex("00 01 000007D0 00000FA0 FFFFFFFF 00 0000CC 00 02") + QByteArray("", 1);

TEST(SeratoMarkers2Test, NewValueWritesNothing) {
    const SeratoMarkers2 markers2;
    for (const FileType fileType :
            {FileType::MPEG, FileType::AIFF, FileType::MP4, FileType::FLAC, FileType::OggVorbis}) {
        EXPECT_TRUE(markers2.dump(fileType).isEmpty());
    }
}

TEST(SeratoMarkers2Test, BpmLockContentAndFilling) {
    SeratoMarkers2 markers2;
    markers2.setBpmLocked(true);
    // Chopped: one character less than the standard text of the 16 bytes.
    const QByteArray chopped = kBpmLockContent.toBase64(QByteArray::OmitTrailingEquals).chopped(1);
    ASSERT_EQ(21, chopped.size());
    EXPECT_EQ(chopped, markers2.dump(FileType::OggVorbis));
    // The chopped text still reads completely.
    SeratoMarkers2 reread;
    ASSERT_TRUE(SeratoMarkers2::parse(&reread, chopped, FileType::OggVorbis));
    EXPECT_TRUE(reread.isBpmLocked());

    // Read from a 470-byte payload: written back at 470 bytes.
    QByteArray payload = hex("0101") + chopped;
    payload.append(470 - payload.size(), '\0');
    SeratoMarkers2 fromFile;
    ASSERT_TRUE(SeratoMarkers2::parse(&fromFile, payload, FileType::MPEG));
    EXPECT_EQ(470, fromFile.getAllocatedSize());
    EXPECT_EQ(payload, fromFile.dump(FileType::MPEG));

    // Content that reaches the allocated size gains one 0x00.
    SeratoMarkers2 grown = fromFile;
    grown.setEntries({std::make_shared<kwelo::SeratoMarkers2UnknownEntry>(
            QStringLiteral("PAD"), QByteArray(400, 'x'))});
    const QByteArray grownDump = grown.dumpID3();
    EXPECT_GT(grownDump.size(), 470);
    EXPECT_EQ('\0', grownDump.back());
    EXPECT_NE('\0', grownDump.at(grownDump.size() - 2));
}

TEST(SeratoMarkers2Test, EmptyTagReadBackIsKept) {
    SeratoMarkers2 markers2;
    ASSERT_TRUE(SeratoMarkers2::parse(&markers2, hex("0101") + "AQEA", FileType::MPEG));
    EXPECT_TRUE(markers2.getEntries().isEmpty());
    const QByteArray dump = markers2.dumpID3();
    ASSERT_EQ(470, dump.size());
    EXPECT_EQ(hex("0101") + "AQE", dump.left(5));
}

TEST(SeratoMarkers2Test, EntriesRoundTrip) {
    const QByteArray bytes = content({entry("COLOR", hex("00FF0000")), entry("CUE", kCueData),
            entry("LOOP", kLoopData), entry("cue", hex("0102")), entry("BPMLOCK", hex("00"))});
    SeratoMarkers2 markers2;
    ASSERT_TRUE(SeratoMarkers2::parse(&markers2, byteForm(bytes), FileType::MPEG));
    ASSERT_EQ(5, markers2.getEntries().size());
    EXPECT_EQ(SeratoMarkers2Entry::TypeId::Unknown, markers2.getEntries()[3]->typeId());
    EXPECT_EQ(QStringLiteral("cue"), markers2.getEntries()[3]->type());
    EXPECT_EQ(0xFF0000u, markers2.getTrackColor()->value());
    EXPECT_FALSE(markers2.isBpmLocked());

    const QList<CueInfo> cues = markers2.getCues();
    ASSERT_EQ(2, cues.size());
    EXPECT_EQ(CueInfo(CueType::HotCue, 1000, std::nullopt, 2, "Drop", RgbColor(0xC02626)), cues[0]);
    // A locked byte of 0x02 reads as locked.
    EXPECT_EQ(CueInfo(CueType::Loop, 2000, 4000, 1, QString(), RgbColor(0x173BA2),
                      kwelo::CueFlag::Locked),
            cues[1]);

    // Written back with the locked byte as 0x01.
    QByteArray expectedLoop = kLoopData;
    expectedLoop[19] = 0x01;
    const QByteArray expected = content({entry("COLOR", hex("00FF0000")), entry("CUE", kCueData),
            entry("LOOP", expectedLoop), entry("cue", hex("0102")), entry("BPMLOCK", hex("00"))});
    SeratoMarkers2 reread;
    ASSERT_TRUE(SeratoMarkers2::parse(&reread, markers2.dump(FileType::MPEG), FileType::MPEG));
    EXPECT_EQ(markers2.dump(FileType::MPEG), reread.dump(FileType::MPEG));
    EXPECT_EQ(expected.toBase64(QByteArray::OmitTrailingEquals).chopped(1).left(60),
            markers2.dumpCommon().left(60));

    // The unknown entry follows BPMLOCK after setCues.
    markers2.setCues(cues);
    ASSERT_EQ(5, markers2.getEntries().size());
    EXPECT_EQ(SeratoMarkers2Entry::TypeId::Color, markers2.getEntries()[0]->typeId());
    EXPECT_EQ(SeratoMarkers2Entry::TypeId::BpmLock, markers2.getEntries()[3]->typeId());
    EXPECT_EQ(QStringLiteral("cue"), markers2.getEntries()[4]->type());
    EXPECT_EQ(hex("0102"), markers2.getEntries()[4]->dump());
}

TEST(SeratoMarkers2Test, RejectedContent) {
    QByteArray badMagic = kLoopData;
    badMagic[12] = 0x00;
    const QByteArray unterminatedLabel = kCueData.chopped(1);
    const struct {
        const char* name;
        QByteArray content;
        const char* message;
    } cases[] = {
            {"loop magic", content({entry("LOOP", badMagic)}), "Invalid magic value"},
            {"label without end", content({entry("CUE", unterminatedLabel)}),
                    "Stream read failed with status"},
            {"trailing content", content({entry("BPMLOCK", hex("01"))}) + hex("00"),
                    "Trailing content"},
            {"short length", hex("0101") + QByteArray("CUE\0\0\0", 6), "No length for entry"},
            {"short cue", content({entry("CUE", hex("00"))}), "Length 1 < 13"},
            {"inner version", hex("0102 00"), "Unknown inner Serato Markers2 tag version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SeratoMarkers2 markers2;
        markers2.setBpmLocked(true);
        kwelo::test::LogCapture capture;
        EXPECT_FALSE(SeratoMarkers2::parse(&markers2, byteForm(c.content), FileType::MPEG));
        EXPECT_TRUE(capture.contains(QtWarningMsg, QString::fromLatin1(c.message)));
        // The value keeps its entries.
        EXPECT_TRUE(markers2.isBpmLocked());
        EXPECT_EQ(0, markers2.getAllocatedSize());
    }
    SeratoMarkers2 markers2;
    kwelo::test::LogCapture capture;
    EXPECT_FALSE(SeratoMarkers2::parse(&markers2, hex("0102"), FileType::MPEG));
    EXPECT_TRUE(capture.contains(QtWarningMsg, "Unknown outer Serato Markers2 tag version"));
    EXPECT_FALSE(SeratoMarkers2::parse(&markers2, byteForm(kBpmLockContent), FileType::WAV));
}

TEST(SeratoMarkers2Test, CutContentNeverReadsPastTheEnd) {
    // Offsets: version 0-1; COLOR 2-15 (name 2-6, its 0x00 at 7, length
    // 8-11, data 12-15); CUE 16-40 (0x00 at 19, data 24-40); LOOP 41-70
    // (0x00 at 45, data 50-70); BPMLOCK 71-83 (0x00 at 78, data 83); "X"
    // 84-91 (0x00 at 85, data 90-91); the end of the list at 92.
    const QByteArray bytes = content({entry("COLOR", hex("00FF0000")), entry("CUE", kCueData),
            entry("LOOP", kLoopData), entry("BPMLOCK", hex("01")), entry("X", hex("ABCD"))});
    ASSERT_EQ(93, bytes.size());
    // A cut inside a name ends the list before that entry; a cut after a
    // name's 0x00 leaves a known entry without its length or part of its
    // data, which rejects the whole tag; an unknown entry keeps the bytes
    // that are there.
    const struct {
        qsizetype from, to;
        bool parsed;
        int entries;
    } ranges[] = {
            {0, 1, false, 0},
            {2, 7, true, 0},
            {8, 15, false, 0},
            {16, 19, true, 1},
            {20, 40, false, 0},
            {41, 45, true, 2},
            {46, 70, false, 0},
            {71, 78, true, 3},
            {79, 83, false, 0},
            {84, 85, true, 4},
            {86, 89, false, 0},
            {90, 93, true, 5},
    };
    qsizetype covered = 0;
    for (const auto& range : ranges) {
        ASSERT_EQ(covered, range.from);
        covered = range.to + 1;
        for (qsizetype size = range.from; size <= range.to; ++size) {
            SCOPED_TRACE(size);
            SeratoMarkers2 markers2;
            markers2.setBpmLocked(true);
            kwelo::test::LogCapture capture;
            ASSERT_EQ(range.parsed,
                    SeratoMarkers2::parse(&markers2, byteForm(bytes.left(size)), FileType::MPEG));
            if (!range.parsed) {
                EXPECT_TRUE(capture.contains(QtWarningMsg, "Parsing SeratoMarkers2 failed:"));
                // The value keeps its entry.
                ASSERT_EQ(1, markers2.getEntries().size());
                EXPECT_TRUE(markers2.isBpmLocked());
                continue;
            }
            ASSERT_EQ(range.entries, markers2.getEntries().size());
            if (range.entries == 5) {
                EXPECT_EQ(QStringLiteral("X"), markers2.getEntries()[4]->type());
                EXPECT_EQ(hex("ABCD").left(size - 90), markers2.getEntries()[4]->dump());
            }
        }
    }
    EXPECT_EQ(bytes.size() + 1, covered);
}

TEST(SeratoMarkers2Test, ContentWithoutFinalZeroReads) {
    SeratoMarkers2 markers2;
    ASSERT_TRUE(SeratoMarkers2::parseCommon(
            &markers2, kBpmLockContent.chopped(1).toBase64(QByteArray::OmitTrailingEquals)));
    EXPECT_TRUE(markers2.isBpmLocked());
}

TEST(SeratoMarkers2Test, Base64Forms) {
    SeratoMarkers2 markers2;
    markers2.setBpmLocked(true);
    const QByteArray mp4 = markers2.dump(FileType::MP4);
    // Unchopped outer text of 470 bytes.
    const QByteArray decoded = QByteArray::fromBase64(QByteArray(mp4).replace('\n', ""));
    EXPECT_EQ(470, decoded.size());
    EXPECT_EQ(QByteArray("application/octet-stream\0\0Serato Markers2\0", 42), decoded.left(42));
    for (const QByteArray& line : mp4.split('\n').mid(0, 8)) {
        EXPECT_EQ(72, line.size());
    }
    SeratoMarkers2 fromMp4;
    ASSERT_TRUE(SeratoMarkers2::parse(&fromMp4, mp4, FileType::MP4));
    EXPECT_EQ(470, fromMp4.getAllocatedSize());
    EXPECT_EQ(mp4, fromMp4.dump(FileType::MP4));

    // FLAC: the last character comes from the text read, "A" in a new value.
    QByteArray flac = markers2.dump(FileType::FLAC);
    EXPECT_EQ('A', flac.back());
    flac.back() = 'w';
    SeratoMarkers2 fromFlac;
    ASSERT_TRUE(SeratoMarkers2::parse(&fromFlac, flac, FileType::FLAC));
    EXPECT_EQ(flac, fromFlac.dump(FileType::FLAC));
    EXPECT_FALSE(SeratoMarkers2::parse(&fromFlac, QByteArray(), FileType::FLAC));
}

TEST(SeratoMarkers2Test, SetCues) {
    SeratoMarkers2 markers2;
    kwelo::test::LogCapture capture;
    markers2.setCues({
            CueInfo(CueType::HotCue, 100, std::nullopt, 3, "first", RgbColor(0xC02626)),
            CueInfo(CueType::HotCue, 200.7, std::nullopt, 3, "second", std::nullopt),
            CueInfo(CueType::Loop, 300, 400, 2, QString(), RgbColor(0xC02626)),
            CueInfo(CueType::HotCue, 500, std::nullopt, 2, QString(), RgbColor(0xC02626)),
            CueInfo(CueType::MainCue, 600, std::nullopt, 4, QString(), std::nullopt),
            // Beyond the 32-bit field: not written.
            CueInfo(CueType::HotCue, -1, std::nullopt, 5, QString(), RgbColor(0xC02626)),
            CueInfo(CueType::HotCue, 5e9, std::nullopt, 6, QString(), RgbColor(0xC02626)),
    });
    EXPECT_EQ(1, capture.debugAsserts().size());
    const auto& entries = markers2.getEntries();
    ASSERT_EQ(3, entries.size());
    const auto& cue2 = static_cast<const kwelo::SeratoMarkers2CueEntry&>(*entries[0]);
    EXPECT_EQ(2, cue2.getIndex());
    const auto& cue3 = static_cast<const kwelo::SeratoMarkers2CueEntry&>(*entries[1]);
    EXPECT_EQ(3, cue3.getIndex());
    EXPECT_EQ(200u, cue3.getPosition());
    EXPECT_EQ(QStringLiteral("second"), cue3.getLabel());
    EXPECT_EQ(0xFFFFFFu, cue3.getColor().value());
    EXPECT_EQ(SeratoMarkers2Entry::TypeId::Loop, entries[2]->typeId());
}

TEST(SeratoMarkers2Test, TrackColorAndBpmLockKeepOrder) {
    SeratoMarkers2 markers2;
    ASSERT_TRUE(SeratoMarkers2::parse(&markers2,
            byteForm(content(
                    {entry("BPMLOCK", hex("01")), entry("X", hex("AA")), entry("CUE", kCueData),
                            entry("COLOR", hex("00112233")), entry("COLOR", hex("00445566"))})),
            FileType::MPEG));
    EXPECT_EQ(0x112233u, markers2.getTrackColor()->value());
    markers2.setTrackColor(kwelo::SeratoStoredTrackColor(0x778899));
    QStringList types;
    for (const auto& pEntry : markers2.getEntries()) {
        types << pEntry->type();
    }
    EXPECT_EQ(QStringList({"COLOR", "CUE", "BPMLOCK", "X"}), types);
    markers2.setBpmLocked(false);
    EXPECT_FALSE(markers2.isBpmLocked());
    EXPECT_EQ(4, markers2.getEntries().size());
    EXPECT_EQ(0x778899u, markers2.getTrackColor()->value());
}

}  // namespace

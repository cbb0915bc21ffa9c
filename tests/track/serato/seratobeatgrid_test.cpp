#include "track/serato/seratobeatgrid.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/logcapture.h"
#include "support/qtprinters.h"

namespace {

using kwelo::SeratoBeatGrid;
using kwelo::taglib::FileType;

QByteArray bytes(std::initializer_list<int> values) {
    QByteArray data;
    for (int value : values) {
        data.append(static_cast<char>(value));
    }
    return data;
}

// 0.0 s at 120 BPM, footer 0.
const QByteArray kOneMarker = bytes(
        {0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x42, 0xF0, 0x00, 0x00, 0x00});

QByteArray float32(float value) {
    quint32 bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bytes({static_cast<int>(bits >> 24), static_cast<int>((bits >> 16) & 0xFF),
            static_cast<int>((bits >> 8) & 0xFF), static_cast<int>(bits & 0xFF)});
}

QByteArray uint32(quint32 value) {
    return bytes({static_cast<int>(value >> 24), static_cast<int>((value >> 16) & 0xFF),
            static_cast<int>((value >> 8) & 0xFF), static_cast<int>(value & 0xFF)});
}

QByteArray payload(quint32 count, const QList<QByteArray>& markers, int footer = 0) {
    QByteArray data = bytes({0x01, 0x00}) + uint32(count);
    for (const auto& marker : markers) {
        data += marker;
    }
    if (footer >= 0) {
        data.append(static_cast<char>(footer));
    }
    return data;
}

TEST(SeratoBeatGridTest, OneMarkerRoundTrip) {
    SeratoBeatGrid grid;
    ASSERT_TRUE(SeratoBeatGrid::parse(&grid, kOneMarker, FileType::MPEG));
    EXPECT_TRUE(grid.nonTerminalMarkers().isEmpty());
    ASSERT_TRUE(grid.terminalMarker());
    EXPECT_EQ(0.0f, grid.terminalMarker()->positionSecs());
    EXPECT_EQ(120.0f, grid.terminalMarker()->bpm());
    EXPECT_EQ(kOneMarker, grid.dump(FileType::MPEG));
    EXPECT_EQ(kOneMarker, grid.dump(FileType::AIFF));
}

TEST(SeratoBeatGridTest, RejectedPayloads) {
    const QByteArray terminal120 = float32(1.0f) + float32(120.0f);
    const struct {
        const char* name;
        QByteArray data;
        const char* message;
    } cases[] = {
            {"version", bytes({0x01, 0x01}) + kOneMarker.mid(2),
                    "Unknown Serato BeatGrid tag version"},
            {"short version", bytes({0x01}), "Unknown Serato BeatGrid tag version"},
            {"no markers", payload(0, {}), "Expected at least one marker, but found 0"},
            {"same position",
                    payload(3, {float32(1.0f) + uint32(4), float32(1.0f) + uint32(4),
                                       float32(2.0f) + float32(120.0f)}),
                    "must be greater than the previous marker's position"},
            {"terminal at last position", payload(2, {float32(1.0f) + uint32(4), terminal120}),
                    "Terminal marker's position"},
            {"zero BPM", payload(1, {float32(1.0f) + float32(0.0f)}), "Terminal marker's BPM"},
            {"zero beats", payload(2, {float32(0.5f) + uint32(0), terminal120}),
                    "beatsTillNextMarker"},
            {"trailing byte", kOneMarker + bytes({0x00}), "Unexpected trailing data"},
            {"no footer", kOneMarker.chopped(1), "Stream read failed with status"},
            {"missing markers", payload(3, {terminal120}), "unable to read"},
            {"negative BPM", payload(1, {float32(1.0f) + float32(-1.0f)}), "is negative"},
            {"negative position", payload(1, {float32(-1.0f) + float32(120.0f)}), "is negative"},
            {"NaN position", payload(1, {float32(std::nanf("")) + float32(120.0f)}),
                    "is not finite"},
            {"NaN BPM", payload(1, {float32(1.0f) + float32(std::nanf(""))}), "is not finite"},
            {"infinite non-terminal", payload(2, {float32(INFINITY) + uint32(4), terminal120}),
                    "is not finite"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kwelo::test::LogCapture capture;
        SeratoBeatGrid grid;
        ASSERT_TRUE(SeratoBeatGrid::parse(&grid, kOneMarker, FileType::MPEG));
        EXPECT_FALSE(SeratoBeatGrid::parse(&grid, c.data, FileType::MPEG));
        EXPECT_TRUE(capture.contains(QtWarningMsg, QString::fromLatin1(c.message)));
        // A failed parse leaves the grid as it was.
        EXPECT_EQ(kOneMarker, grid.dumpID3());
    }
}

TEST(SeratoBeatGridTest, OtherFileTypes) {
    kwelo::test::LogCapture capture;
    SeratoBeatGrid grid;
    EXPECT_FALSE(SeratoBeatGrid::parse(&grid, kOneMarker, FileType::OggVorbis));
    EXPECT_TRUE(capture.messages().isEmpty());
    ASSERT_TRUE(SeratoBeatGrid::parse(&grid, kOneMarker, FileType::MPEG));
    EXPECT_TRUE(grid.dump(FileType::WAV).isEmpty());
    EXPECT_EQ(1, capture.debugAsserts().size());
}

TEST(SeratoBeatGridTest, Base64Form) {
    // 8 markers: 42 + 71 bytes, cut into 54, 54 and 5.
    QList<QByteArray> markers;
    for (int i = 0; i < 7; ++i) {
        markers.append(float32(static_cast<float>(i)) + uint32(4));
    }
    markers.append(float32(7.5f) + float32(128.0f));
    const QByteArray data = payload(8, markers, 0x2A);
    SeratoBeatGrid grid;
    ASSERT_TRUE(SeratoBeatGrid::parseID3(&grid, data));
    const QByteArray text = grid.dump(FileType::FLAC);
    const QList<QByteArray> lines = text.split('\n');
    ASSERT_EQ(3, lines.size());
    EXPECT_EQ(72, lines[0].size());
    EXPECT_EQ(72, lines[1].size());
    // 5 bytes give 7 characters, then the closing character.
    EXPECT_EQ(8, lines[2].size());
    EXPECT_EQ('A', text.back());
    const QByteArray decoded = QByteArray::fromBase64(text.chopped(1).replace('\n', ""));
    EXPECT_EQ(QByteArray("application/octet-stream\0\0Serato BeatGrid\0", 42), decoded.left(42));
    EXPECT_EQ(data, decoded.mid(42));

    // The last character is kept as read, never decoded.
    QByteArray stored = text;
    stored.back() = 'Q';
    SeratoBeatGrid reread;
    ASSERT_TRUE(SeratoBeatGrid::parse(&reread, stored, FileType::MP4));
    EXPECT_EQ(stored, reread.dump(FileType::MP4));
    EXPECT_EQ(data, reread.dumpID3());

    kwelo::test::LogCapture capture;
    EXPECT_TRUE(SeratoBeatGrid::parse(&reread, QByteArray(), FileType::FLAC));
    EXPECT_TRUE(capture.contains(QtWarningMsg, "No data"));
    EXPECT_EQ(data, reread.dumpID3());
    EXPECT_FALSE(SeratoBeatGrid::parse(&reread, "bm90IGEgZ3JpZA==A", FileType::FLAC));
    EXPECT_TRUE(capture.contains(QtWarningMsg, "Unexpected prefix"));
    EXPECT_TRUE(SeratoBeatGrid().dumpBase64Encoded().isEmpty());
}

kwelo::audio::SignalInfo signalInfo(int sampleRate) {
    return kwelo::audio::SignalInfo(kwelo::audio::ChannelCount(2),
            kwelo::audio::SampleRate(static_cast<quint32>(sampleRate)));
}

TEST(SeratoBeatGridTest, SetBeatsConstantTempo) {
    const auto sampleRate = kwelo::audio::SampleRate(44100);
    // One marker whose spacing matches the tempo collapses to one terminal
    // marker; a spacing 0.25 frames longer keeps it.
    for (const double spacingError : {0.0, 1.0}) {
        SCOPED_TRACE(spacingError);
        const auto pBeats = kwelo::Beats::fromBeatMarkers(sampleRate,
                {kwelo::BeatMarker(kwelo::audio::FramePos(44100), 4)},
                kwelo::audio::FramePos(44100 + 4 * 22050 + spacingError), kwelo::Bpm(120));
        ASSERT_TRUE(pBeats);
        SeratoBeatGrid grid;
        grid.setBeats(pBeats, signalInfo(44100), kwelo::Duration::fromSeconds(60), 0);
        ASSERT_TRUE(grid.terminalMarker());
        EXPECT_EQ(120.0f, grid.terminalMarker()->bpm());
        if (spacingError == 0) {
            EXPECT_TRUE(grid.nonTerminalMarkers().isEmpty());
            EXPECT_FLOAT_EQ(1.0f, grid.terminalMarker()->positionSecs());
        } else {
            ASSERT_EQ(1, grid.nonTerminalMarkers().size());
            EXPECT_FLOAT_EQ(1.0f, grid.nonTerminalMarkers()[0]->positionSecs());
            EXPECT_EQ(4u, grid.nonTerminalMarkers()[0]->beatsTillNextMarker());
        }
    }
}

TEST(SeratoBeatGridTest, NegativeAnchorMovesForwardByWholeBeats) {
    // A grid at 120 BPM anchored 1.2 s before the start: Serato cannot hold
    // a negative position, so the first beat at or after 0 is written.
    const auto pBeats = kwelo::Beats::fromConstTempo(
            kwelo::audio::SampleRate(44100), kwelo::audio::FramePos(-1.2 * 44100), kwelo::Bpm(120));
    ASSERT_TRUE(pBeats);
    SeratoBeatGrid grid;
    grid.setBeats(pBeats, signalInfo(44100), kwelo::Duration::fromSeconds(60), 0);
    ASSERT_TRUE(grid.terminalMarker());
    EXPECT_NEAR(0.3, grid.terminalMarker()->positionSecs(), 1e-6);
    SeratoBeatGrid reread;
    EXPECT_TRUE(SeratoBeatGrid::parseID3(&reread, grid.dumpID3()));
}

TEST(SeratoBeatGridTest, TimingOffsetRoundTrip) {
    const auto sampleRate = kwelo::audio::SampleRate(44100);
    const auto pBeats = kwelo::Beats::fromBeatMarkers(sampleRate,
            {kwelo::BeatMarker(kwelo::audio::FramePos(44100), 4),
                    kwelo::BeatMarker(kwelo::audio::FramePos(44100 + 4 * 22050), 8)},
            kwelo::audio::FramePos(44100 + 4 * 22050 + 8 * 22000), kwelo::Bpm(120.2));
    ASSERT_TRUE(pBeats);
    SeratoBeatGrid grid;
    grid.setBeats(pBeats, signalInfo(44100), kwelo::Duration::fromSeconds(60), -26);
    ASSERT_EQ(2, grid.nonTerminalMarkers().size());
    // Written 26 ms later than the frames say...
    EXPECT_NEAR(1.026, grid.nonTerminalMarkers()[0]->positionSecs(), 1e-6);

    SeratoBeatGrid reread;
    ASSERT_TRUE(SeratoBeatGrid::parse(&reread, grid.dump(FileType::MPEG), FileType::MPEG));
    kwelo::SeratoBeatsImporter importer(reread.nonTerminalMarkers(), reread.terminalMarker());
    EXPECT_FALSE(importer.isEmpty());
    // ...and read back at the same frames.
    const auto pImported = importer.importBeatsAndApplyTimingOffset(-26, signalInfo(44100));
    EXPECT_TRUE(importer.isEmpty());
    ASSERT_TRUE(pImported);
    ASSERT_EQ(2u, pImported->getMarkers().size());
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_NEAR(pBeats->getMarkers()[i].position().value(),
                pImported->getMarkers()[i].position().value(), 1.0);
        EXPECT_EQ(pBeats->getMarkers()[i].beatsTillNextMarker(),
                pImported->getMarkers()[i].beatsTillNextMarker());
    }
    EXPECT_NEAR(pBeats->getLastMarkerPosition().value(), pImported->getLastMarkerPosition().value(),
            1.0);
    EXPECT_FLOAT_EQ(120.2f, static_cast<float>(pImported->getLastMarkerBpm().value()));
}

TEST(SeratoBeatGridTest, ImportNeedsStrictlyIncreasingFrames) {
    // Positions 1 µs apart are distinct floats but fall on one frame.
    const QList<kwelo::SeratoBeatGridNonTerminalMarkerPointer> markers = {
            std::make_shared<kwelo::SeratoBeatGridNonTerminalMarker>(1.0f, 4),
            std::make_shared<kwelo::SeratoBeatGridNonTerminalMarker>(1.000001f, 4)};
    kwelo::SeratoBeatsImporter importer(
            markers, std::make_shared<kwelo::SeratoBeatGridTerminalMarker>(3.0f, 120.0f));
    kwelo::test::LogCapture capture;
    EXPECT_FALSE(importer.importBeatsAndApplyTimingOffset(0, signalInfo(44100)));
    EXPECT_TRUE(importer.isEmpty());
    EXPECT_TRUE(capture.contains(QtWarningMsg, "Importing Serato beats failed"));
}

}  // namespace

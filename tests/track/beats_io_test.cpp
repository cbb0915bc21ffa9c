#include <gtest/gtest.h>

#include <QProcess>
#include <QtEndian>
#include <cstring>

#include "proto/beats.pb.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "track/beats.h"

namespace kwelo {
namespace {

using audio::FramePos;
using audio::SampleRate;
using test::LogCapture;

constexpr SampleRate k44k(44100);

QByteArray littleEndianDouble(double value) {
    quint64 bits;
    std::memcpy(&bits, &value, sizeof(bits));
    QByteArray bytes(8, Qt::Uninitialized);
    qToLittleEndian(bits, bytes.data());
    return bytes;
}

QByteArray hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text));
}

// Decodes with the protocol compiler's own schema-less decoder.
QString decodeRaw(const QByteArray& bytes) {
    QProcess protoc;
    protoc.start(QStringLiteral("protoc"), {QStringLiteral("--decode_raw")});
    if (!protoc.waitForStarted()) {
        return QStringLiteral("<protoc not started>");
    }
    protoc.write(bytes);
    protoc.closeWriteChannel();
    protoc.waitForFinished();
    if (protoc.exitCode() != 0) {
        return QStringLiteral("<protoc failed: %1>")
                .arg(QString::fromUtf8(protoc.readAllStandardError()));
    }
    return QString::fromUtf8(protoc.readAllStandardOutput());
}

BeatsPointer makeExampleMap() {
    return Beats::fromBeatMarkers(k44k, {BeatMarker(FramePos(0), 2), BeatMarker(FramePos(200), 2)},
            FramePos(500), Bpm(17640));
}

TEST(BeatsStoredFormTest, GridBytes) {
    const auto pGrid = Beats::fromConstTempo(k44k, FramePos(1000), Bpm(120));
    const QByteArray bytes = pGrid->toByteArray();
    EXPECT_EQ(hex("0A09090000000000005E40120308E807"), bytes);
    EXPECT_EQ(bytes, pGrid->toBeatGridByteArray());
    EXPECT_EQ(QStringLiteral("1 {\n  1: 0x405e000000000000\n}\n2 {\n  1: 1000\n}\n"),
            decodeRaw(bytes));

    const auto pRead = Beats::fromByteArray(k44k, pGrid->getVersion(), QString(), bytes);
    ASSERT_TRUE(pRead);
    EXPECT_EQ(FramePos(1000), pRead->getLastMarkerPosition());
    EXPECT_EQ(Bpm(120), pRead->getLastMarkerBpm());
}

TEST(BeatsStoredFormTest, MapBytes) {
    const auto pMap = makeExampleMap();
    const QByteArray bytes = pMap->toByteArray();
    const QByteArray expected = hex("0A020800"
                                    "0A020864"
                                    "0A0308C801"
                                    "0A0308DE02"
                                    "0A0308F403"
                                    "CA3E1B"
                                    "0801"
                                    "120408001002"
                                    "120508C8011002"
                                    "18F403"
                                    "21") +
                                littleEndianDouble(17640.0);
    EXPECT_EQ(53, expected.size());
    EXPECT_EQ(expected, bytes);
    EXPECT_EQ(bytes, pMap->toBeatMapByteArray());

    const QString decoded = decodeRaw(bytes);
    EXPECT_TRUE(decoded.startsWith(QStringLiteral("1 {\n  1: 0\n}\n1 {\n  1: 100\n}\n")))
            << decoded.toStdString();
    EXPECT_TRUE(decoded.contains(QStringLiteral(
            "1001 {\n  1: 1\n  2 {\n    1: 0\n    2: 2\n  }\n  2 {\n    1: 200\n    2: 2\n  }\n"
            "  3: 500\n")))
            << decoded.toStdString();

    const auto pRead = Beats::fromByteArray(k44k, pMap->getVersion(), QStringLiteral("sub"), bytes);
    ASSERT_TRUE(pRead);
    EXPECT_EQ(pMap->getMarkers(), pRead->getMarkers());
    EXPECT_EQ(FramePos(500), pRead->getLastMarkerPosition());
    EXPECT_EQ(Bpm(17640), pRead->getLastMarkerBpm());
    EXPECT_EQ(QStringLiteral("sub"), pRead->getSubVersion());
    EXPECT_EQ(k44k, pRead->getSampleRate());
}

TEST(BeatsStoredFormTest, GridReaders) {
    LogCapture capture;
    const QByteArray protoGrid = hex("0A09090000000000005E40120308E807");
    // The oldest raw form: BPM, then first beat, two little-endian doubles.
    const QByteArray rawGrid = littleEndianDouble(128.0) + littleEndianDouble(2205.5);
    struct Case {
        const char* name;
        QString version;
        QByteArray bytes;
        bool expectBeats;
        double firstBeat;
        double bpm;
    };
    const Case cases[] = {
            {"message v2", QStringLiteral("BeatGrid-2.0"), protoGrid, true, 1000, 120},
            {"message v1", QStringLiteral("BeatGrid-1.0"), protoGrid, true, 1000, 120},
            {"raw v1", QStringLiteral("BeatGrid-1.0"), rawGrid, true, 2205.5, 128},
            {"raw v2", QStringLiteral("BeatGrid-2.0"), rawGrid, true, 2205.5, 128},
            {"15 bytes", QStringLiteral("BeatGrid-2.0"), rawGrid.left(15), false, 0, 0},
            {"17 bytes", QStringLiteral("BeatGrid-2.0"), rawGrid + '\xff', false, 0, 0},
            // An empty message: BPM 0.
            {"empty", QStringLiteral("BeatGrid-2.0"), QByteArray(), false, 0, 0},
            // A BPM but no first beat: anchored at frame 0.
            {"no first beat", QStringLiteral("BeatGrid-2.0"), hex("0A09090000000000005E40"), true,
                    0, 120},
            {"negative bpm", QStringLiteral("BeatGrid-2.0"),
                    hex("0A0909") + littleEndianDouble(-120), false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pBeats = Beats::fromByteArray(k44k, c.version, QString(), c.bytes);
        ASSERT_EQ(c.expectBeats, static_cast<bool>(pBeats));
        if (pBeats) {
            EXPECT_EQ(FramePos(c.firstBeat), pBeats->getLastMarkerPosition());
            EXPECT_EQ(Bpm(c.bpm), pBeats->getLastMarkerBpm());
        } else {
            EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("Parsing failed")));
        }
        capture.clear();
    }
}

TEST(BeatsStoredFormTest, VersionDispatch) {
    LogCapture capture;
    const QByteArray bytes = makeExampleMap()->toByteArray();
    EXPECT_FALSE(Beats::fromByteArray(k44k, QStringLiteral("beatmap-1.0"), QString(), bytes));
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("Invalid beats version")));
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("\"beatmap-1.0\"")));
    capture.clear();
    EXPECT_FALSE(Beats::fromByteArray(k44k, QStringLiteral("BeatMap-2.0"), QString(), bytes));
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("Invalid beats version")));
    EXPECT_TRUE(capture.debugAsserts().isEmpty());

    EXPECT_FALSE(Beats::fromByteArray(k44k, QString(), QString(), bytes));
    ASSERT_EQ(1, capture.debugAsserts().size());
    capture.clear();
    EXPECT_FALSE(
            Beats::fromByteArray(SampleRate(), QStringLiteral("BeatMap-1.0"), QString(), bytes));
    EXPECT_EQ(1, capture.debugAsserts().size());

    capture.clear();
    EXPECT_TRUE(Beats::fromByteArray(k44k, QStringLiteral("BeatMap-1.0"), QString(), bytes));
    EXPECT_TRUE(capture.contains(QtDebugMsg, QStringLiteral("Successfully deserialized Beats")));
}

QByteArray beatList(const QVector<int>& positions) {
    track::io::BeatMap map;
    for (int position : positions) {
        map.add_beat()->set_frame_position(position);
    }
    return QByteArray::fromStdString(map.SerializeAsString());
}

TEST(BeatsStoredFormTest, MapWithoutMarkers) {
    LogCapture capture;
    EXPECT_FALSE(Beats::fromBeatMapByteArray(k44k, QString(), beatList({100})));
    EXPECT_TRUE(capture.contains(QtWarningMsg,
            QStringLiteral("Failed to deserialize Beats: BeatMap contains only 1 beat(s), at "
                           "least 2 are needed")));

    const auto pGrid = Beats::fromBeatMapByteArray(k44k, QString(), beatList({0, 100}));
    ASSERT_TRUE(pGrid);
    EXPECT_TRUE(pGrid->hasConstantTempo());
    EXPECT_EQ(FramePos(0), pGrid->getLastMarkerPosition());
    EXPECT_EQ(Bpm(60.0 * 44100 / 100), pGrid->getLastMarkerBpm());
}

TEST(BeatsStoredFormTest, FractionalStretchKeepsItsMarkers) {
    // 100.5 frames per beat: the plain list alternates 100 and 101.
    const auto pMap = Beats::fromBeatMarkers(k44k,
            {BeatMarker(FramePos(0), 4), BeatMarker(FramePos(402), 1)}, FramePos(502), Bpm(120));
    const QByteArray bytes = pMap->toByteArray();
    track::io::BeatMap stored;
    ASSERT_TRUE(stored.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size())));
    QVector<int> positions;
    for (const auto& beat : stored.beat()) {
        positions.append(beat.frame_position());
    }
    EXPECT_EQ((QVector<int>{0, 100, 201, 301, 402, 502}), positions);

    const auto pExact = Beats::fromBeatMapByteArray(k44k, QString(), bytes);
    EXPECT_EQ(pMap->getMarkers(), pExact->getMarkers());

    stored.clear_beat_markers();
    const auto pRebuilt = Beats::fromBeatMapByteArray(
            k44k, QString(), QByteArray::fromStdString(stored.SerializeAsString()));
    ASSERT_TRUE(pRebuilt);
    // One marker per beat interval.
    ASSERT_EQ(5u, pRebuilt->getMarkers().size());
    for (const BeatMarker& marker : pRebuilt->getMarkers()) {
        EXPECT_EQ(1, marker.beatsTillNextMarker());
    }
}

TEST(BeatsStoredFormTest, InconsistentMarkersAreRejected) {
    const QByteArray good = makeExampleMap()->toByteArray();
    track::io::BeatMap base;
    ASSERT_TRUE(base.ParseFromArray(good.constData(), static_cast<int>(good.size())));
    struct Case {
        const char* name;
        std::function<void(track::io::OstrelBeatMarkers*)> mutate;
    };
    const Case cases[] = {
            {"version 2", [](auto* m) { m->set_version(2); }},
            {"no version", [](auto* m) { m->clear_version(); }},
            {"no last position", [](auto* m) { m->clear_last_marker_position(); }},
            {"last position beyond 2^53",
                    [](auto* m) { m->set_last_marker_position(std::int64_t{1} << 53); }},
            {"no bpm", [](auto* m) { m->clear_last_marker_bpm(); }},
            {"zero bpm", [](auto* m) { m->set_last_marker_bpm(0); }},
            {"no markers", [](auto* m) { m->clear_markers(); }},
            {"unsorted", [](auto* m) { m->mutable_markers(1)->set_frame_position(0); }},
            {"marker at last position",
                    [](auto* m) { m->mutable_markers(1)->set_frame_position(500); }},
            {"zero count", [](auto* m) { m->mutable_markers(0)->set_beats_till_next_marker(0); }},
            {"count missing",
                    [](auto* m) { m->mutable_markers(0)->clear_beats_till_next_marker(); }},
            {"position missing", [](auto* m) { m->mutable_markers(1)->clear_frame_position(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        track::io::BeatMap map = base;
        c.mutate(map.mutable_beat_markers());
        LogCapture capture;
        EXPECT_FALSE(Beats::fromBeatMapByteArray(
                k44k, QString(), QByteArray::fromStdString(map.SerializeAsString())));
        // No fallback to the intact beat list, and no message of its own.
        EXPECT_TRUE(capture.messages().isEmpty());
    }
    // Markers far beyond 32 bits but within 2^53 are exact.
    track::io::BeatMap far = base;
    far.mutable_beat_markers()->mutable_markers(0)->set_frame_position(-(std::int64_t{1} << 40));
    EXPECT_TRUE(Beats::fromBeatMapByteArray(
            k44k, QString(), QByteArray::fromStdString(far.SerializeAsString())));
}

TEST(BeatsStoredFormTest, BeatsBeyond32BitsStayOutOfTheList) {
    const double start = 2147483647.0 - 150;
    const auto pMap = Beats::fromBeatMarkers(
            k44k, {BeatMarker(FramePos(start), 2)}, FramePos(start + 200), Bpm(26460));
    const QByteArray bytes = pMap->toByteArray();
    track::io::BeatMap stored;
    ASSERT_TRUE(stored.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size())));
    ASSERT_EQ(2, stored.beat_size());
    EXPECT_EQ(2147483647 - 150, stored.beat(0).frame_position());
    EXPECT_EQ(2147483647 - 50, stored.beat(1).frame_position());
    const auto pRead = Beats::fromByteArray(k44k, pMap->getVersion(), QString(), bytes);
    ASSERT_TRUE(pRead);
    EXPECT_EQ(FramePos(start + 200), pRead->getLastMarkerPosition());

    // A grid anchor beyond 32 bits moves by whole beats onto the same grid.
    const auto pGrid = Beats::fromConstTempo(k44k, FramePos(3e9), Bpm(120));
    const auto pGridRead =
            Beats::fromByteArray(k44k, pGrid->getVersion(), QString(), pGrid->toByteArray());
    ASSERT_TRUE(pGridRead);
    EXPECT_EQ(FramePos(3e9), pGridRead->findNextBeat(FramePos(3e9 - 1)));
}

TEST(BeatsStoredFormTest, RoundTrip) {
    const BeatsPointer beats[] = {
            Beats::fromConstTempo(k44k, FramePos(-12345), Bpm(127.93)),
            makeExampleMap(),
            Beats::fromBeatMarkers(k44k,
                    {BeatMarker(FramePos(-100000), 7), BeatMarker(FramePos(50000), 31),
                            BeatMarker(FramePos(700001), 1)},
                    FramePos(720000), Bpm(133.333)),
    };
    for (const auto& pBeats : beats) {
        const auto pRead = Beats::fromByteArray(
                k44k, pBeats->getVersion(), pBeats->getSubVersion(), pBeats->toByteArray());
        ASSERT_TRUE(pRead);
        EXPECT_EQ(pBeats->getMarkers(), pRead->getMarkers());
        EXPECT_EQ(pBeats->getLastMarkerPosition(), pRead->getLastMarkerPosition());
        EXPECT_EQ(pBeats->getLastMarkerBpm(), pRead->getLastMarkerBpm());
        EXPECT_EQ(pBeats->toByteArray(), pRead->toByteArray());
    }
}

TEST(BeatsStoredFormTest, UnknownFieldsAndEnumValuesSurvive) {
    // A beat with source 5 (not an enumerator) and an unknown field 9.
    const QByteArray beatBytes =
            hex("08E807"
                "1805"
                "4807");
    track::io::Beat beat;
    ASSERT_TRUE(beat.ParseFromArray(beatBytes.constData(), static_cast<int>(beatBytes.size())));
    EXPECT_EQ(1000, beat.frame_position());
    EXPECT_FALSE(beat.has_source());
    EXPECT_TRUE(beat.enabled());
    EXPECT_EQ(beatBytes, QByteArray::fromStdString(beat.SerializeAsString()));

    // A map with an unknown top-level field is still read.
    const QByteArray mapBytes = makeExampleMap()->toByteArray() + hex("3A03616263");
    track::io::BeatMap map;
    ASSERT_TRUE(map.ParseFromArray(mapBytes.constData(), static_cast<int>(mapBytes.size())));
    EXPECT_TRUE(QByteArray::fromStdString(map.SerializeAsString()).endsWith(hex("3A03616263")));
    EXPECT_TRUE(Beats::fromBeatMapByteArray(k44k, QString(), mapBytes));
}

}  // namespace
}  // namespace kwelo

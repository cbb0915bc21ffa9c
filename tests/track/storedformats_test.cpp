#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include "proto/headers.pb.h"
#include "proto/skin.pb.h"
#include "proto/waveform.pb.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "track/waveformio.h"

namespace {

using namespace kwelo::track::io;
using kwelo::test::LogCapture;

QByteArray hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text));
}

QByteArray serialized(const google::protobuf::MessageLite& message) {
    return QByteArray::fromStdString(message.SerializeAsString());
}

WaveformValues makeWaveform(int positions, int stemCount) {
    WaveformValues waveform;
    waveform.visualSampleRate = 441;
    waveform.audioVisualRatio = 100;
    waveform.stemCount = stemCount;
    for (int i = 0; i < positions; ++i) {
        WaveformEntry entry;
        entry.low = static_cast<std::uint8_t>(i);
        entry.mid = static_cast<std::uint8_t>(i + 1);
        entry.high = static_cast<std::uint8_t>(i + 2);
        entry.all = static_cast<std::uint8_t>(200 + i);
        for (int s = 0; s < 4; ++s) {
            entry.stems[static_cast<std::size_t>(s)] =
                    s < stemCount ? static_cast<std::uint8_t>(10 * (s + 1) + i) : 0;
        }
        waveform.data.push_back(entry);
    }
    return waveform;
}

TEST(StoredWaveformTest, WriteAndRead) {
    const WaveformValues written = makeWaveform(6, 2);
    const QByteArray bytes = waveformToByteArray(written);
    Waveform message;
    ASSERT_TRUE(message.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size())));
    EXPECT_EQ(2, message.signal_all().channels());
    EXPECT_TRUE(message.signal_all().has_value_kind());
    EXPECT_EQ(600, message.signal_filtered().low_cutoff_hz());
    EXPECT_EQ(600, message.signal_filtered().mid_low_cutoff_hz());
    EXPECT_EQ(4000, message.signal_filtered().mid_high_cutoff_hz());
    EXPECT_EQ(4000, message.signal_filtered().high_cutoff_hz());
    ASSERT_EQ(2, message.signal_stems_size());
    EXPECT_FALSE(message.signal_stems(0).has_channels());
    EXPECT_FALSE(message.signal_stems(0).has_value_kind());

    WaveformValues read;
    ASSERT_TRUE(waveformFromByteArray(bytes, &read));
    EXPECT_EQ(441, read.visualSampleRate);
    EXPECT_EQ(100, read.audioVisualRatio);
    EXPECT_EQ(2, read.stemCount);
    EXPECT_EQ(written.data, read.data);
}

TEST(StoredWaveformTest, WireDetails) {
    // A full-band value of 200 takes three bytes: tag, then the varint.
    WaveformValues one = makeWaveform(1, 0);
    const QByteArray bytes = waveformToByteArray(one);
    Waveform message;
    ASSERT_TRUE(message.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size())));
    EXPECT_EQ(hex("08C801"
                  "1002"
                  "1800"),
            serialized(message.signal_all()));
    // Fields in ascending order; no stems, so no field 5 at all.
    // 441.0 as a little-endian double, then 100.0, then the full band.
    EXPECT_TRUE(
            bytes.startsWith(hex("090000000000907B40"
                                 "110000000000005940"
                                 "1A")));
    EXPECT_EQ(0, message.signal_stems_size());
    WaveformValues read;
    ASSERT_TRUE(waveformFromByteArray(bytes, &read));
    EXPECT_EQ(0, read.stemCount);
    EXPECT_EQ(QStringLiteral("kwelo.track.io.Waveform.Signal"),
            QString::fromStdString(message.signal_all().GetTypeName()));
    EXPECT_EQ(QStringLiteral("kwelo.track.io.Waveform.FilteredSignal"),
            QString::fromStdString(message.signal_filtered().GetTypeName()));
}

TEST(StoredWaveformTest, ShortBandsReadAsZeros) {
    Waveform message;
    const QByteArray bytes = waveformToByteArray(makeWaveform(5, 1));
    ASSERT_TRUE(message.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size())));
    message.mutable_signal_filtered()->mutable_low()->mutable_value()->Truncate(2);
    // A band in another scale is not used at all.
    message.mutable_signal_filtered()->mutable_high()->set_value_kind(Waveform::Signal::RESERVED);
    message.mutable_signal_stems(0)->mutable_value()->Truncate(3);

    LogCapture capture;
    WaveformValues read;
    ASSERT_TRUE(waveformFromByteArray(serialized(message), &read));
    EXPECT_TRUE(capture.contains(QtDebugMsg,
            QStringLiteral("WARNING: Filtered data size does not match all-signal size.")));
    ASSERT_EQ(5u, read.data.size());
    EXPECT_EQ(1, read.data[1].low);
    EXPECT_EQ(0, read.data[2].low);
    EXPECT_EQ(0, read.data[4].low);
    EXPECT_EQ(5, read.data[4].mid);
    EXPECT_EQ(0, read.data[0].high);
    EXPECT_EQ(12, read.data[2].stems[0]);
    EXPECT_EQ(0, read.data[3].stems[0]);
    EXPECT_EQ(204, read.data[4].all);
}

TEST(StoredWaveformTest, AtMostFourStemsAreRead) {
    const QByteArray bytes = waveformToByteArray(makeWaveform(3, 4));
    Waveform message;
    ASSERT_TRUE(message.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size())));
    for (int extra = 0; extra < 3; ++extra) {
        Waveform::Signal* pStem = message.add_signal_stems();
        pStem->add_value(99);
    }
    WaveformValues read;
    ASSERT_TRUE(waveformFromByteArray(serialized(message), &read));
    EXPECT_EQ(4, read.stemCount);
    EXPECT_EQ(40, read.data[0].stems[3]);
    // The writer never writes more than 4 either.
    WaveformValues many = makeWaveform(2, 4);
    many.stemCount = 9;
    Waveform written;
    const QByteArray manyBytes = waveformToByteArray(many);
    ASSERT_TRUE(written.ParseFromArray(manyBytes.constData(), static_cast<int>(manyBytes.size())));
    EXPECT_EQ(4, written.signal_stems_size());
}

TEST(StoredWaveformTest, Rejects) {
    LogCapture capture;
    WaveformValues untouched = makeWaveform(2, 0);
    EXPECT_FALSE(waveformFromByteArray(QByteArray(), &untouched));
    EXPECT_TRUE(capture.messages().isEmpty());

    EXPECT_FALSE(waveformFromByteArray(hex("0A05ff"), &untouched));
    EXPECT_TRUE(capture.contains(
            QtDebugMsg, QStringLiteral("ERROR: Could not parse Waveform from QByteArray of size")));

    Waveform message;
    const QByteArray bytes = waveformToByteArray(makeWaveform(2, 0));
    ASSERT_TRUE(message.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size())));
    const std::function<void(Waveform*)> removals[] = {
            [](Waveform* m) { m->clear_visual_sample_rate(); },
            [](Waveform* m) { m->clear_audio_visual_ratio(); },
            [](Waveform* m) { m->clear_signal_all(); },
            [](Waveform* m) { m->clear_signal_filtered(); },
            [](Waveform* m) { m->mutable_signal_filtered()->clear_low(); },
            [](Waveform* m) { m->mutable_signal_filtered()->clear_mid(); },
            [](Waveform* m) { m->mutable_signal_filtered()->clear_high(); },
    };
    for (const auto& remove : removals) {
        Waveform incomplete = message;
        remove(&incomplete);
        capture.clear();
        EXPECT_FALSE(waveformFromByteArray(serialized(incomplete), &untouched));
        EXPECT_TRUE(capture.contains(QtDebugMsg,
                QStringLiteral("ERROR: Waveform proto is missing key data. Skipping.")));
    }
    EXPECT_EQ(makeWaveform(2, 0).data, untouched.data);
}

TEST(StoredWaveformTest, UnknownFieldsSurvive) {
    const QByteArray bytes = waveformToByteArray(makeWaveform(2, 1)) + hex("3005");
    Waveform message;
    ASSERT_TRUE(message.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size())));
    EXPECT_EQ(bytes, serialized(message));
}

// The fields as protoc, which knows nothing of our generated classes,
// reads them from the bytes alone: field numbers, wire types and values.
QString decodedByProtoc(const QByteArray& bytes) {
    const QString protoc = QStandardPaths::findExecutable(QStringLiteral("protoc"));
    // The build itself needs protoc to generate the message classes.
    EXPECT_FALSE(protoc.isEmpty());
    QProcess process;
    process.start(protoc, {QStringLiteral("--decode_raw")});
    process.write(bytes);
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(0, process.exitCode()) << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

TEST(HeaderViewStateMessageTest, WireForm) {
    kwelo::library::HeaderViewState state;
    auto* pArtist = state.add_header_state();
    pArtist->set_hidden(false);
    pArtist->set_size(120);
    pArtist->set_logical_index(3);
    pArtist->set_visual_index(0);
    pArtist->set_column_name("artist");
    auto* pBpm = state.add_header_state();
    pBpm->set_hidden(true);
    pBpm->set_size(64);
    pBpm->set_logical_index(7);
    pBpm->set_visual_index(1);
    pBpm->set_column_name("bpm");
    state.set_sort_indicator_shown(true);
    state.set_sort_indicator_section(-1);
    state.set_sort_order(1);
    const QByteArray bytes = serialized(state);
    // A negative int32 is a ten-byte varint.
    EXPECT_EQ(QStringLiteral("1 {\n"
                             "  1: 0\n"
                             "  2: 120\n"
                             "  3: 3\n"
                             "  4: 0\n"
                             "  5: \"artist\"\n"
                             "}\n"
                             "1 {\n"
                             "  1: 1\n"
                             "  2: 64\n"
                             "  3: 7\n"
                             "  4: 1\n"
                             "  5: \"bpm\"\n"
                             "}\n"
                             "2: 1\n"
                             "3: 18446744073709551615\n"
                             "4: 1\n"),
            decodedByProtoc(bytes));
    EXPECT_EQ(hex("0A10 0800 1078 1803 2000 2A06617274697374"
                  "0A0D 0801 1040 1807 2001 2A0362706D"
                  "1001 18FFFFFFFFFFFFFFFFFF01 2001"),
            bytes);

    // A hidden sort indicator leaves section and order out; only the fields
    // that were set are written.
    kwelo::library::HeaderViewState unsorted;
    unsorted.add_header_state()->set_column_name("title");
    unsorted.set_sort_indicator_shown(false);
    EXPECT_EQ(QStringLiteral("1 {\n"
                             "  5: \"title\"\n"
                             "}\n"
                             "2: 0\n"),
            decodedByProtoc(serialized(unsorted)));

    // Read in any order, by field number.
    const QByteArray shuffled = hex("2000 1803 0A05 2A03 62706D 1001");
    kwelo::library::HeaderViewState read;
    ASSERT_TRUE(read.ParseFromArray(shuffled.constData(), static_cast<int>(shuffled.size())));
    EXPECT_EQ(0, read.sort_order());
    EXPECT_EQ(3, read.sort_indicator_section());
    EXPECT_TRUE(read.sort_indicator_shown());
    ASSERT_EQ(1, read.header_state_size());
    EXPECT_EQ("bpm", read.header_state(0).column_name());
    EXPECT_FALSE(read.header_state(0).has_size());
}

TEST(SkinManifestMessageTest, Fields) {
    kwelo::skin::SkinManifest manifest;
    // A missing element still sets its field, to the empty text.
    manifest.set_title("");
    manifest.set_author("Kwelo");
    manifest.set_version("1.0");
    manifest.set_language("en");
    manifest.set_description("A skin");
    manifest.set_license("CC0");
    auto* pDecks = manifest.add_attribute();
    pDecks->set_config_key("[Master],num_decks");
    pDecks->set_value("4");
    pDecks->set_persist(true);
    auto* pUnnamed = manifest.add_attribute();
    pUnnamed->set_config_key("");
    pUnnamed->set_value("0");
    pUnnamed->set_persist(false);
    EXPECT_EQ(QStringLiteral("1: \"\"\n"
                             "2: \"Kwelo\"\n"
                             "3: \"1.0\"\n"
                             "4: \"en\"\n"
                             "5: \"A skin\"\n"
                             "6: \"CC0\"\n"
                             "7 {\n"
                             "  1: \"[Master],num_decks\"\n"
                             "  2: \"4\"\n"
                             "  3: 1\n"
                             "}\n"
                             "7 {\n"
                             "  1: \"\"\n"
                             "  2: \"0\"\n"
                             "  3: 0\n"
                             "}\n"),
            decodedByProtoc(serialized(manifest)));
}

}  // namespace

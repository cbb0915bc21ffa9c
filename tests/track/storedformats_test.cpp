#include <gtest/gtest.h>

#include <QProcess>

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

TEST(HeaderViewStateMessageTest, WireForm) {
    kwelo::library::HeaderViewState state;
    auto* pColumn = state.add_header_state();
    pColumn->set_hidden(false);
    pColumn->set_size(120);
    pColumn->set_logical_index(3);
    pColumn->set_visual_index(0);
    pColumn->set_column_name("artist");
    state.set_sort_indicator_shown(false);
    EXPECT_EQ(hex("0A10"
                  "0800"
                  "1078"
                  "1803"
                  "2000"
                  "2A06617274697374"
                  "1000"),
            serialized(state));
    // A hidden sort indicator writes neither section nor order.
    EXPECT_FALSE(state.has_sort_indicator_section());
    EXPECT_FALSE(state.has_sort_order());
    state.set_sort_indicator_shown(true);
    state.set_sort_indicator_section(-1);
    // A negative int32 takes ten bytes.
    EXPECT_TRUE(
            serialized(state).endsWith(hex("1001"
                                           "18FFFFFFFFFFFFFFFFFF01")));
    EXPECT_EQ(QStringLiteral("kwelo.library.HeaderViewState.HeaderState"),
            QString::fromStdString(pColumn->GetTypeName()));

    // Stored as Base64 text; unknown fields come back.
    const QByteArray stored = (serialized(state) + hex("2801")).toBase64();
    const QByteArray decoded = QByteArray::fromBase64(stored);
    kwelo::library::HeaderViewState read;
    ASSERT_TRUE(read.ParseFromArray(decoded.constData(), static_cast<int>(decoded.size())));
    EXPECT_EQ(QByteArray("artist"), QByteArray::fromStdString(read.header_state(0).column_name()));
    EXPECT_EQ(decoded, serialized(read));
}

TEST(SkinManifestMessageTest, Fields) {
    kwelo::skin::SkinManifest manifest;
    // A missing element still sets its field, to the empty text.
    manifest.set_title("");
    manifest.set_description("A skin");
    auto* pAttribute = manifest.add_attribute();
    pAttribute->set_config_key("[Master],num_decks");
    pAttribute->set_value("4");
    pAttribute->set_persist(true);
    EXPECT_TRUE(manifest.has_title());
    EXPECT_FALSE(manifest.has_author());
    const QByteArray bytes = serialized(manifest);
    EXPECT_TRUE(bytes.startsWith(hex("0A00"
                                     "2A06") +
                                 QByteArray("A skin")));
    kwelo::skin::SkinManifest read;
    ASSERT_TRUE(read.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size())));
    ASSERT_EQ(1, read.attribute_size());
    EXPECT_TRUE(read.attribute(0).persist());
    EXPECT_EQ(QStringLiteral("kwelo.skin.SkinManifest.Attribute"),
            QString::fromStdString(read.attribute(0).GetTypeName()));
}

}  // namespace

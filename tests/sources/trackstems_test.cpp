// The track model reads the stem list of its file through the manifest reader
// the decoders install when their providers are registered.
#include <gtest/gtest.h>

#include <QtEndian>

#include "sources/soundsourceproxy.h"
#include "support/tempdir.h"
#include "track/track.h"

namespace kwelo {
namespace {

QByteArray atom(const char* type, const QByteArray& content = {}) {
    QByteArray size(4, '\0');
    qToBigEndian(static_cast<quint32>(8 + content.size()), size.data());
    return size + QByteArray(type, 4) + content;
}

// The smallest MP4 layout that carries a stem manifest.
QByteArray stemFile(const QByteArray& manifest) {
    return atom("ftyp", QByteArray("isom\0\0\2\0isomiso2mp41", 20)) +
           atom("mdat", QByteArray(32, '\x55')) +
           atom("moov", atom("mvhd", QByteArray(100, '\0')) + atom("udta", atom("stem", manifest)));
}

TEST(TrackStemsTest, streamPropertiesOfAStemFileBringItsStems) {
    ASSERT_TRUE(SoundSourceProxy::registerProviders());
    test::TempDir dir;
    const QString path = dir.writeFile(QStringLiteral("mix.stem.mp4"),
            stemFile(R"({"version":1,"stems":[{"name":"Drums","color":"#ff0000"},{"name":"Bass"}]})"));
    const TrackPointer pTrack = Track::newTemporary(path);
    ASSERT_TRUE(pTrack->getStemInfos().isEmpty());

    pTrack->updateStreamInfoFromSource(audio::StreamInfo(
            audio::SignalInfo(audio::ChannelCount::stereo(), audio::SampleRate(44100)),
            audio::Bitrate(320),
            Duration::fromSeconds(1)));
    const QList<StemInfo> stems = pTrack->getStemInfos();
    ASSERT_EQ(2, stems.size());
    EXPECT_EQ(QStringLiteral("Drums"), stems[0].getLabel());
    EXPECT_EQ(QColor(0xff, 0, 0), stems[0].getColor());
    EXPECT_EQ(QStringLiteral("Bass"), stems[1].getLabel());
}

} // namespace
} // namespace kwelo

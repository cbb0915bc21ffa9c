#include "sources/soundsourcemodplug.h"

#include <gtest/gtest.h>
#include <libmodplug/modplug.h>

#include <QFile>
#include <random>
#include <vector>

#include "decodertest.h"
#include "moduletest.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"
#include "track/trackmetadata.h"

namespace kwelo {
namespace {

using test::configureModPlug;
using test::makeModule;

constexpr std::uint32_t kDefaultLimit = test::kDefaultModuleLimit;

SoundSourcePointer newSource(const QString& path) {
    return SoundSourceProviderModPlug().newSoundSource(QUrl::fromLocalFile(path));
}

class SoundSourceModPlugTest : public testing::Test {
  protected:
    void SetUp() override {
        configureModPlug(kDefaultLimit);
    }
    void TearDown() override {
        configureModPlug(kDefaultLimit);
    }
    test::TempDir m_dir;
};

TEST(SoundSourceProviderModPlugTest, describesItsFormats) {
    SoundSourceProviderModPlug provider;
    EXPECT_EQ(QString("MODPlug"), provider.getDisplayName());
    const QStringList types = {"mod", "okt", "s3m", "stm", "xm", "it"};
    EXPECT_EQ(types, provider.getSupportedFileTypes());
    for (const auto& type : types) {
        EXPECT_EQ(SoundSourceProviderPriority::Default, provider.getPriorityHint(type));
    }
}

TEST_F(SoundSourceModPlugTest, typeIsTheModuleFormatName) {
    const QList<std::pair<QString, QString>> cases = {
            {"a.mod", "Protracker"},
            {"a.okt", "Oktalyzer"},
            {"a.s3m", "Scream Tracker 3"},
            {"a.stm", "Scream Tracker"},
            {"a.xm", "FastTracker2"},
            {"a.it", "Impulse Tracker"},
            {"a.umx", "Module"},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name.toStdString());
        const QString path = m_dir.writeFile(name, QByteArray(64, 'x'));
        EXPECT_EQ(expected, newSource(path)->getType());
    }
}

TEST_F(SoundSourceModPlugTest, rendersTheWholeModuleAndReadsAnywhere) {
    const QString path = m_dir.writeFile("tune.mod", makeModule());
    const auto pSource = newSource(path);
    ASSERT_EQ(AudioSource::OpenResult::Succeeded, pSource->open(AudioSource::OpenMode::Strict));
    EXPECT_EQ(2, pSource->getSignalInfo().getChannelCount());
    EXPECT_EQ(44100, pSource->getSignalInfo().getSampleRate());
    EXPECT_EQ(0, pSource->frameIndexMin());
    // About 7.68 s; libmodplug may end the last row a little early or late.
    const SINT frames = pSource->frameIndexRange().length();
    EXPECT_GT(frames, 44100 * 7);
    EXPECT_LT(frames, 44100 * 9);

    const std::vector<float> decoded = test::decodeAll(pSource.get());
    ASSERT_EQ(static_cast<size_t>(frames * 2), decoded.size());
    float peak = 0.0f;
    for (float sample : decoded) {
        ASSERT_GE(sample, -1.0f);
        ASSERT_LT(sample, 1.0f);
        peak = std::max(peak, std::abs(sample));
    }
    EXPECT_GT(peak, 0.01f);
    test::expectRandomReadsEqual(pSource.get(), decoded, 1000, 5000, 7);

    // Closing keeps the rendered samples readable.
    pSource->close();
    test::expectRandomReadsEqual(pSource.get(), decoded, 20, 5000, 8);
}

TEST_F(SoundSourceModPlugTest, theLimitCutsTheModuleAtWholeSteps) {
    const QString path = m_dir.writeFile("tune.mod", makeModule());
    struct Case {
        std::uint32_t limitBytes;
        SINT expectedFrames;
    };
    const QList<Case> cases = {
            // Two steps of 262144 samples reach the limit exactly.
            {2u * 262144u * 2u, 262144},
            // One byte more needs a third step.
            {2u * 262144u * 2u + 2u, 3 * 131072},
            // Never configured: nothing is rendered.
            {0u, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limitBytes);
        configureModPlug(c.limitBytes);
        EXPECT_EQ(c.limitBytes, SoundSourceModPlug::bufferSizeLimit());
        const auto pSource = newSource(path);
        ASSERT_EQ(AudioSource::OpenResult::Succeeded,
                pSource->open(AudioSource::OpenMode::Strict));
        EXPECT_EQ(IndexRange::forward(0, c.expectedFrames), pSource->frameIndexRange());
    }
}

TEST_F(SoundSourceModPlugTest, damagedFilesFailCleanly) {
    const QByteArray full = makeModule();
    std::mt19937 random(3);
    QByteArray noise(4096, '\0');
    for (auto& byte : noise) {
        byte = static_cast<char>(random());
    }
    struct Case {
        const char* name;
        QByteArray content;
    };
    const QList<Case> cases = {
            {"zero bytes", QByteArray()},
            {"random bytes", noise},
            {"title only", full.left(20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture capture;
        const QString path = m_dir.writeFile(QString("bad-%1.mod").arg(c.name), c.content);
        const auto pSource = newSource(path);
        EXPECT_EQ(AudioSource::OpenResult::Failed, pSource->open(AudioSource::OpenMode::Strict));
        bool logged = false;
        for (const auto& message : capture.messages()) {
            logged = logged || message.text.contains("Could not load module file: ");
        }
        EXPECT_TRUE(logged);
        TrackMetadata metadata;
        metadata.refTrackInfo().setTitle("kept");
        EXPECT_EQ(MetadataSource::ImportResult::Failed,
                pSource->importTrackMetadataAndCoverImage(&metadata, nullptr, false).first);
        EXPECT_EQ(QString("kept"), metadata.getTrackInfo().getTitle());
    }
    // Truncated or scrambled copies either fail or decode within their range.
    for (qsizetype size : {qsizetype(600), qsizetype(1084), full.size() - 10}) {
        SCOPED_TRACE(size);
        const auto pSource = newSource(m_dir.writeFile("cut.mod", full.left(size)));
        if (pSource->open(AudioSource::OpenMode::Strict) == AudioSource::OpenResult::Succeeded) {
            test::decodeAll(pSource.get());
        }
    }
}

TEST_F(SoundSourceModPlugTest, importsNameAndStreamInfo) {
    const QString path = m_dir.writeFile("tune.mod", makeModule("my module"));
    const auto pSource = newSource(path);
    TrackMetadata metadata;
    metadata.refTrackInfo().setArtist("untouched");
    const auto [result, syncedAt] =
            pSource->importTrackMetadataAndCoverImage(&metadata, nullptr, true);
    ASSERT_EQ(MetadataSource::ImportResult::Succeeded, result);
    EXPECT_TRUE(syncedAt.isValid());
    EXPECT_EQ(QString("my module"), metadata.getTrackInfo().getTitle());
    EXPECT_EQ(QString("untouched"), metadata.getTrackInfo().getArtist());
    EXPECT_EQ(2, metadata.getStreamInfo().getSignalInfo().getChannelCount());
    EXPECT_EQ(44100, metadata.getStreamInfo().getSignalInfo().getSampleRate());
    EXPECT_EQ(8, metadata.getStreamInfo().getBitrate());
    EXPECT_GT(metadata.getStreamInfo().getDuration().toIntegerMillis(), 7000);
}

} // namespace
} // namespace kwelo

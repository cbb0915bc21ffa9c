#include "sources/soundsourcemodplug.h"

#include <gtest/gtest.h>
#include <libmodplug/modplug.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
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

constexpr std::uint32_t kMiB = 1024u * 1024u;

SoundSourcePointer newSource(const QString& path) {
    return SoundSourceProviderModPlug().newSoundSource(QUrl::fromLocalFile(path));
}

// The whole module as the decoder renders it; empty when it does not open.
std::vector<float> openAndDecode(const QString& path) {
    const auto pSource = newSource(path);
    if (pSource->open(AudioSource::OpenMode::Strict) != AudioSource::OpenResult::Succeeded) {
        return {};
    }
    return test::decodeAll(pSource.get());
}

// The test module followed by zeros up to the given size: libmodplug loads
// it like the module alone.
QByteArray paddedModule(qsizetype size) {
    QByteArray module = makeModule();
    module.append(QByteArray(size - module.size(), '\0'));
    return module;
}

ModPlug_Settings settingsWithResampling(int resamplingMode) {
    ModPlug_Settings settings{};
    settings.mFlags = MODPLUG_ENABLE_OVERSAMPLING;
    settings.mChannels = 2;
    settings.mBits = 16;
    settings.mFrequency = 44100;
    settings.mResamplingMode = resamplingMode;
    settings.mStereoSeparation = 128;
    settings.mMaxMixChannels = 128;
    settings.mLoopCount = 0;
    return settings;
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

TEST_F(SoundSourceModPlugTest, oversizedFilesAreRefusedBeforeLoading) {
    // Over the cap by one byte, one mebibyte, and far over it.
    struct Case {
        const char* name;
        std::uint32_t limitBytes;
        qsizetype fileSize;
        bool opens;
    };
    const QList<Case> cases = {
            {"never configured: 64 MiB cap, 65 MiB file", 0u, 65 * qsizetype(kMiB), false},
            {"64 MiB limit, 65 MiB file", 64u * kMiB, 65 * qsizetype(kMiB), false},
            {"16 MiB limit, one byte over", 16u * kMiB, 16 * qsizetype(kMiB) + 1, false},
            {"16 MiB limit, exactly at it", 16u * kMiB, 16 * qsizetype(kMiB), true},
            // The same 65 MiB file is a module libmodplug plays.
            {"128 MiB limit, 65 MiB file", 128u * kMiB, 65 * qsizetype(kMiB), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configureModPlug(c.limitBytes);
        const QString path = m_dir.writeFile("big.mod", paddedModule(c.fileSize));
        ASSERT_EQ(c.fileSize, QFileInfo(path).size());
        test::LogCapture capture;
        const auto pSource = newSource(path);
        EXPECT_EQ(c.opens ? AudioSource::OpenResult::Succeeded : AudioSource::OpenResult::Failed,
                pSource->open(AudioSource::OpenMode::Strict));
        const QRegularExpression sizeLine(
                QStringLiteral("Module file of +%1 +bytes exceeds the limit of +%2 +bytes: +\"%3\"")
                        .arg(c.fileSize)
                        .arg(c.limitBytes > 0 ? qint64(c.limitBytes) : 64 * qint64(kMiB))
                        .arg(QRegularExpression::escape(path)));
        EXPECT_EQ(!c.opens, capture.contains(QtDebugMsg, sizeLine));
        EXPECT_EQ(!c.opens,
                capture.contains(QtDebugMsg, QStringLiteral("Could not load module file: ")));
        TrackMetadata metadata;
        EXPECT_EQ(c.opens ? MetadataSource::ImportResult::Succeeded
                          : MetadataSource::ImportResult::Failed,
                pSource->importTrackMetadataAndCoverImage(&metadata, nullptr, false).first);
        pSource->close();
        QFile::remove(path);
    }
}

// libmodplug applies most settings at once, even in the middle of a
// rendering: a module opened while the settings change must still be rendered
// with one set of settings and one limit from start to end.
TEST_F(SoundSourceModPlugTest, configureWhileOtherThreadsRender) {
    const QString path = m_dir.writeFile("tune.mod", makeModule());
    const ModPlug_Settings nearest = settingsWithResampling(MODPLUG_RESAMPLE_NEAREST);
    const ModPlug_Settings spline = settingsWithResampling(MODPLUG_RESAMPLE_SPLINE);
    // Two steps only with the second settings: the length tells them apart too.
    const std::uint32_t nearestLimit = kDefaultLimit;
    const std::uint32_t splineLimit = 2u * 262144u * 2u;
    SoundSourceModPlug::configure(nearestLimit, nearest);
    const std::vector<float> expectedNearest = openAndDecode(path);
    SoundSourceModPlug::configure(splineLimit, spline);
    const std::vector<float> expectedSpline = openAndDecode(path);
    ASSERT_EQ(size_t(2 * 262144), expectedSpline.size());
    ASSERT_GT(expectedNearest.size(), expectedSpline.size());
    ASSERT_NE(0, std::memcmp(expectedNearest.data(), expectedSpline.data(),
                         expectedSpline.size() * sizeof(float)));

    constexpr int kRendersPerThread = 6;
    std::atomic<int> rendersLeft = 2 * kRendersPerThread;
    std::thread configurer([&] {
        for (int i = 0; rendersLeft.load() > 0; ++i) {
            if (i % 2 == 0) {
                SoundSourceModPlug::configure(nearestLimit, nearest);
            } else {
                SoundSourceModPlug::configure(splineLimit, spline);
            }
        }
    });
    std::atomic<int> mixed = 0;
    std::atomic<int> failed = 0;
    const auto render = [&] {
        for (int i = 0; i < kRendersPerThread; ++i) {
            const std::vector<float> decoded = openAndDecode(path);
            if (decoded.empty()) {
                ++failed;
            } else if (decoded != expectedNearest && decoded != expectedSpline) {
                ++mixed;
            }
            --rendersLeft;
        }
    };
    std::thread renderer1(render);
    std::thread renderer2(render);
    renderer1.join();
    renderer2.join();
    configurer.join();
    EXPECT_EQ(0, failed.load());
    EXPECT_EQ(0, mixed.load()) << "renderings that mixed both settings";
}

// Registration configures the decoder until the user's settings are applied,
// so that a module has sound before the preferences are ever shown. The
// decode tool is a fresh process that registers the decoders like the program.
TEST_F(SoundSourceModPlugTest, registrationAppliesTheDefaultSettings) {
    const QString path = m_dir.writeFile("tune.mod", makeModule());
    QProcess process;
    process.start(test::buildDir() + QStringLiteral("/kwelo-decode"),
            {path, QStringLiteral("-o"), m_dir.filePath("tune.f32")});
    ASSERT_TRUE(process.waitForFinished(60000));
    ASSERT_EQ(0, process.exitCode()) << process.readAllStandardError().toStdString();
    const std::vector<float> decoded = test::readFloats(m_dir.filePath("tune.f32"));
    // About 7.68 s of stereo.
    EXPECT_GT(decoded.size(), size_t(2 * 44100 * 7));
    EXPECT_LT(decoded.size(), size_t(2 * 44100 * 9));
    double sumOfSquares = 0.0;
    for (float sample : decoded) {
        sumOfSquares += double(sample) * sample;
    }
    const double rms = decoded.empty() ? 0.0 : std::sqrt(sumOfSquares / decoded.size());
    EXPECT_GT(rms, 0.001);

    // Settings applied before are kept.
    configureModPlug(2u * 262144u * 2u);
    SoundSourceModPlug::configureDefaultsUnlessConfigured();
    EXPECT_EQ(2u * 262144u * 2u, SoundSourceModPlug::bufferSizeLimit());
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

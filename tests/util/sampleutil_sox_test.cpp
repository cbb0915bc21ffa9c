// Checks SampleUtil against sox, which nobody here wrote: its 16-bit to float
// conversion and its RMS statistics.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <cmath>
#include <cstring>
#include <vector>

#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "util/sampleutil.h"

namespace {

class SampleUtilSoxTest : public testing::Test {
  protected:
    void SetUp() override {
        KWELO_REQUIRE_TOOLS("sox");
        m_sox = QStandardPaths::findExecutable(QStringLiteral("sox"));
    }

    // Runs sox; returns its standard error (where its statistics go).
    QString sox(const QStringList& arguments) {
        QProcess process;
        process.start(m_sox, QStringList{"-V1"} + arguments);
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return QString::fromUtf8(process.readAllStandardError());
    }

    QString path(const QString& name) const {
        return m_dir.filePath(name);
    }

    // The samples of a WAV file's "data" chunk.
    template<typename T>
    std::vector<T> readWavData(const QString& fileName) {
        QFile file(fileName);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        qsizetype pos = 12; // "RIFF", size, "WAVE"
        while (pos + 8 <= bytes.size()) {
            const QByteArray id = bytes.mid(pos, 4);
            quint32 size;
            std::memcpy(&size, bytes.constData() + pos + 4, 4);
            pos += 8;
            if (id == "data") {
                std::vector<T> samples(size / sizeof(T));
                std::memcpy(samples.data(), bytes.constData() + pos, samples.size() * sizeof(T));
                return samples;
            }
            pos += size + (size & 1);
        }
        ADD_FAILURE() << "no data chunk in " << fileName.toStdString();
        return {};
    }

    QString m_sox;
    kwelo::test::TempDir m_dir;
};

} // namespace

TEST_F(SampleUtilSoxTest, EverySixteenBitValueConvertsLikeSox) {
    std::vector<SAMPLE> all(65536);
    for (int i = 0; i < 65536; ++i) {
        all[i] = static_cast<SAMPLE>(i - 32768);
    }
    QFile raw(path("all.raw"));
    ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
    raw.write(reinterpret_cast<const char*>(all.data()), all.size() * sizeof(SAMPLE));
    raw.close();
    sox({"-t", "raw", "-e", "signed-integer", "-b", "16", "-c", "1", "-r", "44100",
            "-L", path("all.raw"), "-e", "floating-point", "-b", "32", path("all-float.wav")});
    const auto expected = readWavData<float>(path("all-float.wav"));
    ASSERT_EQ(expected.size(), all.size());

    std::vector<CSAMPLE> converted(all.size());
    SampleUtil::convertS16ToFloat32(converted.data(), all.data(), 65536);
    EXPECT_EQ(std::memcmp(converted.data(), expected.data(), expected.size() * sizeof(float)), 0);
}

TEST_F(SampleUtilSoxTest, SynthesizedWavConvertsLikeSox) {
    sox({"-R", "-n", "-r", "44100", "-c", "2", "-b", "16", path("tone.wav"), "synth", "1", "sine",
            "440", "pinknoise", "vol", "0.9"});
    sox({path("tone.wav"), "-e", "floating-point", path("tone-float.wav")});
    const auto pcm = readWavData<SAMPLE>(path("tone.wav"));
    const auto expected = readWavData<float>(path("tone-float.wav"));
    ASSERT_EQ(pcm.size(), 88200u);
    ASSERT_EQ(expected.size(), pcm.size());

    std::vector<CSAMPLE> converted(pcm.size());
    SampleUtil::convertS16ToFloat32(
            converted.data(), pcm.data(), static_cast<SINT>(converted.size()));
    EXPECT_EQ(std::memcmp(converted.data(), expected.data(), expected.size() * sizeof(float)), 0);
}

TEST_F(SampleUtilSoxTest, RmsMatchesSoxStatistics) {
    for (const char* volume : {"0.7", "0.1"}) {
        SCOPED_TRACE(volume);
        const QString wav = path(QStringLiteral("rms-%1.wav").arg(volume));
        sox({"-R", "-n", "-r", "48000", "-c", "1", "-b", "16", wav, "synth", "0.75", "sine", "997",
                "vol", volume});
        const auto pcm = readWavData<SAMPLE>(wav);
        std::vector<CSAMPLE> samples(pcm.size());
        SampleUtil::convertS16ToFloat32(
                samples.data(), pcm.data(), static_cast<SINT>(samples.size()));
        const double rms = SampleUtil::rms(samples.data(), static_cast<SINT>(samples.size()));

        // "RMS     amplitude:     0.494975"
        const QString stat = sox({wav, "-n", "stat"});
        const auto amplitude =
                QRegularExpression(QStringLiteral("RMS\\s+amplitude:\\s+([0-9.]+)")).match(stat);
        ASSERT_TRUE(amplitude.hasMatch()) << stat.toStdString();
        EXPECT_NEAR(rms, amplitude.captured(1).toDouble(), 1e-6);

        // "RMS lev dB     -6.11"
        const QString stats = sox({wav, "-n", "stats"});
        const auto level =
                QRegularExpression(QStringLiteral("RMS lev dB\\s+(-?[0-9.]+)")).match(stats);
        ASSERT_TRUE(level.hasMatch()) << stats.toStdString();
        EXPECT_NEAR(20 * std::log10(rms), level.captured(1).toDouble(), 0.005);
    }
}

// Every decoder against input it was not made for: files with a few bytes
// flipped, and files of another format under its suffix. Each either refuses
// to open or opens and reads within its range, without crashing and without
// failing an internal consistency check.

#include <gtest/gtest.h>

#include <QFile>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "decodertest.h"
#include "moduletest.h"
#include "sources/soundsourceffmpeg.h"
#include "sources/soundsourceflac.h"
#include "sources/soundsourcemodplug.h"
#include "sources/soundsourceoggvorbis.h"
#include "sources/soundsourceopus.h"
#include "sources/soundsourcesndfile.h"
#include "sources/soundsourcestem.h"
#include "sources/soundsourcewv.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"

namespace kwelo {
namespace {

using test::runTool;

struct Format {
    const char* suffix;
    std::shared_ptr<SoundSourceProvider> provider;
    // Makes the file at the path from a short stereo WAV made by sox.
    std::function<bool(const QString& wav, const QString& path)> make;
};

QList<Format> formats() {
    const auto sox = [](const QString& wav, const QString& path) {
        return runTool("sox", {wav, path});
    };
    const auto sndFile = std::make_shared<SoundSourceProviderSndFile>();
    const auto ffmpeg = std::make_shared<SoundSourceProviderFFmpeg>();
    return {
            {"wav", sndFile, sox},
            {"aiff", sndFile, sox},
            {"caf", sndFile, sox},
            {"flac", std::make_shared<SoundSourceProviderFLAC>(),
                    [](const QString& wav, const QString& path) {
                        // Small blocks, so that damage hits block headers too.
                        return runTool("flac", {"-s", "-f", "--blocksize=1152", "-o", path, wav});
                    }},
            {"ogg", std::make_shared<SoundSourceProviderOggVorbis>(),
                    [](const QString& wav, const QString& path) {
                        return runTool("oggenc", {"-Q", "-q", "2", "-o", path, wav});
                    }},
            {"opus", std::make_shared<SoundSourceProviderOpus>(),
                    [](const QString& wav, const QString& path) {
                        return runTool("opusenc", {"--quiet", wav, path});
                    }},
            {"wv", std::make_shared<SoundSourceProviderWV>(),
                    [](const QString& wav, const QString& path) {
                        return runTool("wavpack", {"-q", "-y", wav, "-o", path});
                    }},
            {"mod", std::make_shared<SoundSourceProviderModPlug>(),
                    [](const QString&, const QString& path) {
                        QFile file(path);
                        return file.open(QIODevice::WriteOnly) &&
                               file.write(test::makeModule()) > 0;
                    }},
            {"mp3", ffmpeg,
                    [](const QString& wav, const QString& path) {
                        return runTool("lame", {"--quiet", wav, path});
                    }},
            {"m4a", ffmpeg,
                    [](const QString& wav, const QString& path) {
                        // The index first, so that a cut file still opens and
                        // its reads run into the missing end.
                        return runTool("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", wav,
                                                         "-c:a", "aac", "-b:a", "128k",
                                                         "-movflags", "+faststart", path});
                    }},
            // A mix and four stems of AAC, 1 s each.
            {"stem.mp4", std::make_shared<SoundSourceProviderSTEM>(),
                    [](const QString&, const QString& path) {
                        return runTool("python3",
                                {test::sourceDir() +
                                                QStringLiteral(
                                                        "/tests/fixtures/stems/make-stem-file.py"),
                                        path, "--codec", "aac", "--duration", "1"});
                    }},
    };
}

// The tools that make and read the test files.
constexpr std::array kTools{
        "sox", "flac", "oggenc", "opusenc", "wavpack", "lame", "ffmpeg", "python3"};

class DamagedDecoderInputTest : public testing::Test {
  protected:
    // The encoders take a while: the good files are made once for all tests.
    static void SetUpTestSuite() {
        for (const char* tool : kTools) {
            if (!test::hasTool(tool)) {
                return;
            }
        }
        const test::TempDir dir;
        const QString wav = dir.filePath("source.wav");
        if (!runTool("sox", {"-R", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "1.5",
                                    "sine", "440", "pinknoise", "vol", "0.6"})) {
            return;
        }
        for (const auto& format : formats()) {
            const QString path = dir.filePath(QStringLiteral("good.") + format.suffix);
            if (!format.make(wav, path)) {
                ADD_FAILURE() << "could not make the ." << format.suffix << " file";
                s_files.clear();
                return;
            }
            s_files.append(test::TempDir::readFile(path));
        }
    }

    static void TearDownTestSuite() {
        s_files.clear();
    }

    void SetUp() override {
        test::configureModPlug(test::kDefaultModuleLimit);
        KWELO_REQUIRE_TOOLS(kTools);
        ASSERT_EQ(formats().size(), s_files.size());
        m_files = s_files;
    }

    // Opens the file as the format's decoder does; on success decodes it all
    // and reads at a few random places. Returns whether it opened.
    static bool openAndRead(const Format& format, const QString& path, std::mt19937* pRandom) {
        const SoundSourcePointer pSource =
                format.provider->newSoundSource(QUrl::fromLocalFile(path));
        if (pSource->open(AudioSource::OpenMode::Strict) != AudioSource::OpenResult::Succeeded) {
            return false;
        }
        if (!pSource->verifyReadable()) {
            return true;
        }
        const SINT channels = pSource->getSignalInfo().getChannelCount();
        const std::vector<float> decoded = test::decodeAll(pSource.get());
        EXPECT_LE(
                static_cast<SINT>(decoded.size()), pSource->frameIndexRange().length() * channels);
        for (float sample : decoded) {
            // Lossy decoders may overshoot on garbage, but never produce NaN.
            if (!std::isfinite(sample)) {
                ADD_FAILURE() << "not a finite sample: " << sample;
                break;
            }
        }
        const SINT frames = std::max<SINT>(pSource->frameIndexMax(), 1);
        std::uniform_int_distribution<SINT> startDist(0, frames + 100);
        std::uniform_int_distribution<SINT> lengthDist(1, 5000);
        std::vector<float> buffer;
        for (int i = 0; i < 10; ++i) {
            const auto request = IndexRange::forward(startDist(*pRandom), lengthDist(*pRandom));
            buffer.assign(request.length() * channels, 0.0f);
            const auto result = pSource->readSampleFrames(WritableSampleFrames(
                    request, SampleBuffer::WritableSlice(buffer.data(), buffer.size())));
            if (!result.frameIndexRange().empty()) {
                EXPECT_TRUE(result.frameIndexRange().isSubrangeOf(request));
            }
        }
        return true;
    }

    static inline QList<QByteArray> s_files;  // of formats(), in its order

    test::TempDir m_dir;
    QList<QByteArray> m_files;
};

TEST_F(DamagedDecoderInputTest, aFewBytesFlipped) {
    const QList<Format> all = formats();
    std::mt19937 random(1729);
    for (int f = 0; f < all.size(); ++f) {
        const Format& format = all[f];
        const QByteArray& good = m_files[f];
        int opened = 0;
        for (int copy = 0; copy < 40; ++copy) {
            // Half of the copies are damaged in the first kilobyte, where the
            // headers are; the rest anywhere.
            const int range = copy % 2 == 0 ? std::min<int>(1024, good.size()) : good.size();
            std::uniform_int_distribution<int> position(0, range - 1);
            std::uniform_int_distribution<int> mask(1, 255);
            QByteArray damaged = good;
            const int flips = 1 + copy % 4;
            for (int i = 0; i < flips; ++i) {
                damaged[position(random)] ^= static_cast<char>(mask(random));
            }
            SCOPED_TRACE(QStringLiteral("%1 copy %2").arg(format.suffix).arg(copy).toStdString());
            const QString path = m_dir.writeFile(
                    QStringLiteral("damaged-%1.%2").arg(copy).arg(format.suffix), damaged);
            // Damaged input may be warned about, but never fail a check.
            const test::LogCapture capture(test::LogCapture::DebugAsserts::FailTheTest);
            opened += openAndRead(format, path, &random) ? 1 : 0;
        }
        // Most damage leaves a file that still opens; the reads ran.
        EXPECT_GT(opened, 0) << format.suffix;
    }
}

TEST_F(DamagedDecoderInputTest, truncatedFiles) {
    const QList<Format> all = formats();
    std::mt19937 random(4711);
    for (int f = 0; f < all.size(); ++f) {
        const Format& format = all[f];
        const QByteArray& good = m_files[f];
        // Inside the headers, at the first audio data, and near the end.
        for (const qsizetype size : {qsizetype(4), qsizetype(12), qsizetype(44), qsizetype(100),
                     qsizetype(1000), good.size() / 2, good.size() - 100, good.size() - 1}) {
            SCOPED_TRACE(QStringLiteral("%1 cut to %2 bytes").arg(format.suffix).arg(size)
                                 .toStdString());
            const QString path = m_dir.writeFile(
                    QStringLiteral("cut-%1.%2").arg(size).arg(format.suffix), good.left(size));
            const test::LogCapture capture(test::LogCapture::DebugAsserts::FailTheTest);
            openAndRead(format, path, &random);
        }
    }
}

TEST_F(DamagedDecoderInputTest, otherFormatsUnderTheSuffix) {
    const QList<Format> all = formats();
    std::mt19937 random(31);
    for (const Format& decoder : all) {
        for (int f = 0; f < all.size(); ++f) {
            const Format& content = all[f];
            if (content.provider == decoder.provider) {
                continue;
            }
            SCOPED_TRACE(QStringLiteral("%1 content as .%2")
                                 .arg(content.suffix)
                                 .arg(decoder.suffix)
                                 .toStdString());
            const QString path = m_dir.writeFile(
                    QStringLiteral("%1-content.%2").arg(content.suffix).arg(decoder.suffix),
                    m_files[f]);
            // Damaged input may be warned about, but never fail a check.
            const test::LogCapture capture(test::LogCapture::DebugAsserts::FailTheTest);
            openAndRead(decoder, path, &random);
        }
    }
}

}  // namespace
}  // namespace kwelo

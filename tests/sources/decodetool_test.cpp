// The kwelo-decode tool, run as a process on files made by sox and the
// encoders: its output against sox's own decode, its random-read check and
// its errors.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtEndian>
#include <cstring>
#include <vector>

#include "decodertest.h"
#include "sources/soundsourceproxy.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"

namespace kwelo {
namespace {

using test::runTool;

struct ToolRun {
    int exitCode = -1;
    QByteArray out;
    QString err;
};

ToolRun runDecode(const QStringList& args) {
    QProcess process;
    process.start(test::buildDir() + QStringLiteral("/kwelo-decode"), args);
    ToolRun run;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << "kwelo-decode did not finish: " << args.join(' ').toStdString();
        return run;
    }
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QByteArray soxFloats(const QString& path) {
    const QString refPath = path + QStringLiteral(".sox.f32");
    if (!runTool("sox", {path, "-t", "raw", "-e", "floating-point", "-b", "32", refPath})) {
        return {};
    }
    return test::TempDir::readFile(refPath);
}

// A tone with noise in signed integers, made by sox.
bool makeTone(const QString& path, int rate, int channels, const char* seconds, int bits = 16) {
    return runTool("sox", {"-n", "-r", QString::number(rate), "-c", QString::number(channels), "-b",
                                  QString::number(bits), "-e", "signed-integer", path, "synth",
                                  seconds, "sine", "440", "pinknoise", "vol", "0.6"});
}

quint16 le16(const QByteArray& bytes, int offset) {
    return qFromLittleEndian<quint16>(bytes.constData() + offset);
}

quint32 le32(const QByteArray& bytes, int offset) {
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

// The decoder of the file type that the program registers, if any.
bool decodable(const QString& fileType) {
    SoundSourceProxy::registerProviders();
    return SoundSourceProxy::getPrimaryProviderForFileType(fileType) != nullptr;
}

std::vector<float> ffmpegStream(const QString& path, int audioStream) {
    const QString refPath = path + QStringLiteral(".%1.f32").arg(audioStream);
    if (!runTool("ffmpeg",
                {"-nostdin", "-v", "error", "-y", "-i", path, "-map",
                        QStringLiteral("0:a:%1").arg(audioStream), "-f", "f32le", refPath})) {
        return {};
    }
    return test::readFloats(refPath);
}

std::vector<float> floatsOf(const QByteArray& bytes) {
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

// The tools that make and read the test files.
constexpr std::array kTools{"sox", "flac", "opusenc"};

TEST(DecodeToolTest, writesWhatSoxDecodes) {
    KWELO_REQUIRE_TOOLS(kTools);
    struct Case {
        const char* name;
        int bits;
        int channels;
        bool flac;      // encoded by the flac tool from sox's WAV
        bool wav;       // else raw floats
        bool toStdout;  // else a file
    };
    const QList<Case> cases = {
            {"s16-stereo.wav", 16, 2, false, false, true},
            {"s16-stereo.aiff", 16, 2, false, true, true},
            {"s24-mono.flac", 24, 1, true, true, false},
            {"s16-8ch.flac", 16, 8, true, false, false},
    };
    const test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromUtf8(c.name));
        const QString soxPath = c.flac ? path + QStringLiteral(".wav") : path;
        ASSERT_TRUE(makeTone(soxPath, 44100, c.channels, "1.3", c.bits));
        if (c.flac) {
            ASSERT_TRUE(runTool("flac", {"-s", "-f", "-o", path, soxPath}));
        }
        const QByteArray expected = soxFloats(path);
        ASSERT_FALSE(expected.isEmpty());

        const QString outPath = path + (c.wav ? QStringLiteral(".out.wav") : ".out.f32");
        QStringList args = {"-f", c.wav ? "wav" : "raw", path};
        if (!c.toStdout) {
            args += {"-o", outPath};
        }
        const ToolRun run = runDecode(args);
        ASSERT_EQ(0, run.exitCode) << run.err.toStdString();
        const QByteArray out = c.toStdout ? run.out : test::TempDir::readFile(outPath);
        if (!c.wav) {
            EXPECT_TRUE(out == expected);
            continue;
        }
        // A float WAV file: format 3, the file's channels and rate, 32 bits,
        // the frame count in the fact chunk, then the samples.
        ASSERT_GE(out.size(), 58);
        EXPECT_EQ(QByteArray("RIFF"), out.left(4));
        EXPECT_EQ(static_cast<quint32>(out.size() - 8), le32(out, 4));
        EXPECT_EQ(QByteArray("WAVEfmt "), out.mid(8, 8));
        EXPECT_EQ(3, le16(out, 20));
        EXPECT_EQ(c.channels, le16(out, 22));
        EXPECT_EQ(44100u, le32(out, 24));
        EXPECT_EQ(32, le16(out, 34));
        EXPECT_EQ(QByteArray("fact"), out.mid(38, 4));
        EXPECT_EQ(static_cast<quint32>(expected.size() / 4 / c.channels), le32(out, 46));
        EXPECT_EQ(QByteArray("data"), out.mid(50, 4));
        EXPECT_EQ(static_cast<quint32>(expected.size()), le32(out, 54));
        EXPECT_TRUE(out.mid(58) == expected);
        // sox reads it back to the same samples.
        const QString backPath = dir.writeFile(QStringLiteral("back.wav"), out);
        EXPECT_TRUE(soxFloats(backPath) == expected);
    }
}

TEST(DecodeToolTest, requestedChannelsAndRandomReadCheck) {
    KWELO_REQUIRE_TOOLS(kTools);
    const test::TempDir dir;
    const QString wav = dir.filePath("tone.wav");
    ASSERT_TRUE(makeTone(wav, 48000, 2, "1.5"));
    const QString flac = dir.filePath("tone.flac");
    ASSERT_TRUE(runTool("flac", {"-s", "-f", "-o", flac, wav}));
    const QString opus = dir.filePath("tone.opus");
    ASSERT_TRUE(runTool("opusenc", {"--quiet", wav, opus}));
    const QString sixWav = dir.filePath("six.wav");
    ASSERT_TRUE(makeTone(sixWav, 48000, 6, "0.5"));
    const QString sixOpus = dir.filePath("six.opus");
    ASSERT_TRUE(runTool("opusenc", {"--quiet", sixWav, sixOpus}));

    {
        // A decoder that mixes down delivers the requested count.
        const ToolRun run = runDecode({"-c", "2", "-f", "wav", sixOpus});
        ASSERT_EQ(0, run.exitCode) << run.err.toStdString();
        ASSERT_GE(run.out.size(), 58);
        EXPECT_EQ(2, le16(run.out, 22));
        EXPECT_EQ(static_cast<quint32>(run.out.size() - 58), le32(run.out, 46) * 2 * 4);
    }
    struct Case {
        const char* name;
        QStringList args;
        int exitCode;
        const char* message;
    };
    const QList<Case> cases = {
            {"lossless, bit-exact", {"--check-random", "1000", flac}, 0,
                    "1000 random reads equal the sequential decode of 72000 frames"},
            // After a seek the Opus decoder's state only converges on that
            // of the continuous decode.
            {"lossy, bit-exact", {"--check-random", "300", opus}, 3,
                    "differs from the sequential decode at frame"},
            {"lossy, within a tolerance", {"--check-random", "300", "--tolerance", "0.01", opus}, 0,
                    "300 random reads equal the sequential decode"},
    };
    QList<Case> allCases = cases;
    if (test::hasTool("lame") && decodable("mp3")) {
        const QString mp3 = dir.filePath("tone.mp3");
        ASSERT_TRUE(runTool("lame", {"--quiet", "-b", "160", wav, mp3}));
        allCases.append({"mp3", {"--check-random", "1000", mp3}, 0, "1000 random reads equal"});
    }
    for (const auto& c : allCases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = runDecode(c.args);
        EXPECT_EQ(c.exitCode, run.exitCode) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.message))) << run.err.toStdString();
        // Without -o a check writes nothing.
        EXPECT_TRUE(run.out.isEmpty());
    }
}

TEST(DecodeToolTest, stemFileAsStemsAndAsMaskedSum) {
    KWELO_REQUIRE_TOOLS("ffmpeg", "python3");
    ASSERT_TRUE(decodable("stem.mp4")) << "no decoder for stem files is registered";
    const test::TempDir dir;
    const QString path = dir.filePath("song.stem.mp4");
    ASSERT_TRUE(runTool("python3",
            {test::sourceDir() + QStringLiteral("/tests/fixtures/stems/make-stem-file.py"), path,
                    "--codec", "alac", "--duration", "1.5"}));
    // The four stereo stems follow the mix; lossless, so ffmpeg's decode of
    // each is exact.
    std::vector<std::vector<float>> stems;
    for (int stream = 1; stream <= 4; ++stream) {
        stems.push_back(ffmpegStream(path, stream));
        ASSERT_FALSE(stems.back().empty());
    }
    const size_t frames = stems[0].size() / 2;

    const ToolRun all = runDecode({path});
    ASSERT_EQ(0, all.exitCode) << all.err.toStdString();
    const std::vector<float> eight = floatsOf(all.out);
    ASSERT_EQ(frames * 8, eight.size());
    for (size_t frame = 0; frame < frames; ++frame) {
        for (int channel = 0; channel < 8; ++channel) {
            ASSERT_EQ(stems[channel / 2][frame * 2 + channel % 2], eight[frame * 8 + channel])
                    << "frame " << frame << " channel " << channel;
        }
    }

    // Stems 1 and 3 mixed to stereo.
    const ToolRun masked = runDecode({"-s", "0x5", "-c", "2", path});
    ASSERT_EQ(0, masked.exitCode) << masked.err.toStdString();
    const std::vector<float> sum = floatsOf(masked.out);
    ASSERT_EQ(frames * 2, sum.size());
    for (size_t i = 0; i < sum.size(); ++i) {
        ASSERT_NEAR(stems[0][i] + stems[2][i], sum[i], 1e-6f) << "sample " << i;
    }

    const ToolRun check = runDecode({"--check-random", "1000", "-s", "5", "-c", "2", path});
    EXPECT_EQ(0, check.exitCode) << check.err.toStdString();
}

// A file under another format's suffix: its type comes from its content,
// except for suffixes that are taken without looking; then only the decoders
// of that type try, and none of them may decode the content.
TEST(DecodeToolTest, filesUnderAnotherSuffix) {
    KWELO_REQUIRE_TOOLS("sox", "flac", "wavpack");
    const test::TempDir dir;
    const QString wav = dir.filePath("tone.wav");
    ASSERT_TRUE(makeTone(wav, 44100, 2, "0.7"));
    const QString flac = dir.filePath("tone.flac");
    ASSERT_TRUE(runTool("flac", {"-s", "-f", "-o", flac, wav}));
    const QString wv = dir.filePath("tone.wv");
    ASSERT_TRUE(runTool("wavpack", {"-q", "-y", wav, "-o", wv}));
    const QByteArray expected = soxFloats(wav);
    ASSERT_FALSE(expected.isEmpty());
    struct Case {
        QString content;
        const char* suffix;
        int exitCode;
    };
    const QList<Case> cases = {
            {flac, "wav", 0},
            {wav, "flac", 0},
            {wv, "wav", 0},
            {wv, "aiff", 0},
            {wav, "opus", 1},
            {wv, "flac", 1},
    };
    for (const auto& c : cases) {
        const QString path = dir.filePath(
                QFileInfo(c.content).suffix() + QStringLiteral("-content.") + c.suffix);
        SCOPED_TRACE(path.toStdString());
        ASSERT_TRUE(QFile::copy(c.content, path));
        const ToolRun run = runDecode({path});
        EXPECT_EQ(c.exitCode, run.exitCode) << run.err.toStdString();
        if (c.exitCode == 0) {
            EXPECT_TRUE(run.out == expected);
        } else {
            EXPECT_TRUE(run.err.contains("no decoder could open it")) << run.err.toStdString();
        }
    }
}

TEST(DecodeToolTest, badArgumentsAndUnopenableFiles) {
    const test::TempDir dir;
    const QString text = dir.writeFile("text.wav", QByteArray(4096, 'x'));
    const QString empty = dir.writeFile("empty.flac", QByteArray());
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.flac"));
    const QString folder = dir.filePath("folder.flac");
    // A file in the way of the output's folder.
    const QString blocker = dir.writeFile("blocker", QByteArray("x"));
    struct Case {
        QStringList args;
        int exitCode;
        const char* message;
    };
    const QList<Case> cases = {
            {{}, 2, "expected one input file, got 0"},
            {{text, empty}, 2, "expected one input file, got 2"},
            {{"--bogus", text}, 2, "Unknown option 'bogus'"},
            {{"-c", "256", text}, 2, "channel count \"256\" is not from 0 to 255"},
            {{"-c", "two", text}, 2, "channel count \"two\" is not from 0 to 255"},
            {{"-s", "16", text}, 2, "stem mask \"16\" is not from 0 to 15"},
            {{"-f", "mp3", text}, 2, "unknown output format \"mp3\""},
            {{"--check-random", "0", text}, 2, "--check-random needs a count"},
            {{"--check-random", "many", text}, 2, "--check-random needs a count"},
            {{"--tolerance", "-1", text}, 2, "tolerance \"-1\" is not a number"},
            {{"--tolerance", "nan", text}, 2, "tolerance \"nan\" is not a number"},
            {{"-o", "", text}, 2, "the output path is empty"},
            {{dir.filePath("missing.flac")}, 1, "missing.flac: no such file"},
            {{folder}, 1, "folder.flac: not a file"},
            {{text}, 1, "text.wav: no decoder could open it"},
            {{empty}, 1, "empty.flac: no decoder could open it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ToolRun run = runDecode(c.args);
        EXPECT_EQ(c.exitCode, run.exitCode);
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.message))) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
    }
    KWELO_REQUIRE_TOOLS("sox");
    const QString wav = dir.filePath("tone.wav");
    ASSERT_TRUE(makeTone(wav, 44100, 1, "0.2"));
    const ToolRun run = runDecode({"-o", blocker + QStringLiteral("/out.f32"), wav});
    EXPECT_EQ(1, run.exitCode);
    EXPECT_TRUE(run.err.contains("cannot write")) << run.err.toStdString();
    EXPECT_EQ(QByteArray("x"), test::TempDir::readFile(blocker));
}

}  // namespace
}  // namespace kwelo

// The kwelo-decode tool, run as a process on files made by sox and the
// encoders: its output against sox's own decode, its random-read check, its
// outputs (files, FIFOs, devices, a terminal), its memory on a long file and
// its errors.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QtEndian>
#include <cstring>
#include <vector>

#include "decodertest.h"
#include "sources/soundsourceproxy.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"
#include "util/versionstore.h"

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
    return runTool("sox", {"-R", "-n", "-r", QString::number(rate), "-c", QString::number(channels), "-b",
                                  QString::number(bits), "-e", "signed-integer", path, "synth",
                                  seconds, "sine", "440", "pinknoise", "vol", "0.6"});
}

// The tone as WAV and, beside it under the same name, as FLAC by the
// reference encoder; the FLAC's path, or an empty one when a tool fails.
QString makeToneWithFlac(const QString& wav, int rate, int channels, const char* seconds) {
    const QString flac = QFileInfo(wav).path() + QLatin1Char('/') +
                         QFileInfo(wav).completeBaseName() + QStringLiteral(".flac");
    if (!makeTone(wav, rate, channels, seconds) ||
            !runTool("flac", {"-s", "-f", "-o", flac, wav})) {
        return {};
    }
    return flac;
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

// The type bits of what is at the path, following symbolic links (or not);
// 0 when there is nothing.
mode_t fileTypeOf(const QString& path, bool followLinks = true) {
    struct stat info {};
    const QByteArray name = QFile::encodeName(path);
    const int result = followLinks ? ::stat(name.constData(), &info)
                                   : ::lstat(name.constData(), &info);
    return result == 0 ? (info.st_mode & S_IFMT) : 0;
}

// A device node that discards what is written, like /dev/null, made in the
// folder so that a tool that replaced it would only replace our copy; empty
// when none can be had safely.
QString discardingDevice(const test::TempDir& dir) {
    const QString path = dir.filePath(QStringLiteral("null"));
    if (::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        return path;
    }
    // Without the right to make a node there is none to replace /dev/null.
    return ::geteuid() != 0 ? QStringLiteral("/dev/null") : QString();
}

QStringList entriesOf(const test::TempDir& dir) {
    return dir.dir().entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
}

// A word for the shell.
QString shellQuoted(const QString& text) {
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

// The WAV data after the 58-byte header the tool writes.
constexpr int kWavHeaderBytes = 58;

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
    KWELO_REQUIRE_TOOLS("lame");
    const test::TempDir dir;
    const QString wav = dir.filePath("tone.wav");
    const QString flac = makeToneWithFlac(wav, 48000, 2, "1.5");
    ASSERT_FALSE(flac.isEmpty());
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
        EXPECT_FALSE(run.err.contains("fewer channels")) << run.err.toStdString();
    }
    {
        // One that cannot delivers the file's count, and the tool says so.
        const ToolRun run = runDecode({"-c", "1", "-f", "wav", flac});
        ASSERT_EQ(0, run.exitCode) << run.err.toStdString();
        ASSERT_GE(run.out.size(), 58);
        EXPECT_EQ(2, le16(run.out, 22));
        EXPECT_TRUE(run.err.contains(
                "tone.flac: -c 1 asks for fewer channels than the decoder delivers (2)"))
                << run.err.toStdString();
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
    // MP3 is one of the formats the program must decode.
    ASSERT_TRUE(decodable("mp3")) << "no decoder for MP3 is registered";
    const QString mp3 = dir.filePath("tone.mp3");
    ASSERT_TRUE(runTool("lame", {"--quiet", "-b", "160", wav, mp3}));
    allCases.append({"mp3", {"--check-random", "1000", mp3}, 0, "1000 random reads equal"});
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
    const QString flac = makeToneWithFlac(wav, 44100, 2, "0.7");
    ASSERT_FALSE(flac.isEmpty());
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

// A FIFO or a device is written in place: a rename would put a regular file
// where it was (and, run as root, replace /dev/null itself).
TEST(DecodeToolTest, fifosAndDevicesAreWrittenInPlace) {
    KWELO_REQUIRE_TOOLS("sox", "cat");
    const test::TempDir dir;
    const QString wav = dir.filePath("tone.wav");
    ASSERT_TRUE(makeTone(wav, 44100, 2, "0.5"));
    const QByteArray expected = soxFloats(wav);
    ASSERT_FALSE(expected.isEmpty());
    const QString device = discardingDevice(dir);
    ASSERT_FALSE(device.isEmpty()) << "no device node could be made";
    const QString deviceLink = dir.filePath("null-link");
    ASSERT_TRUE(QFile::link(device, deviceLink));
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(0, ::mkfifo(QFile::encodeName(fifo).constData(), 0600));
    const QStringList entriesBefore = entriesOf(dir);

    for (const QString& path : {device, deviceLink}) {
        SCOPED_TRACE(path.toStdString());
        const ToolRun run = runDecode({"-o", path, wav});
        EXPECT_EQ(0, run.exitCode) << run.err.toStdString();
        EXPECT_EQ(static_cast<mode_t>(S_IFCHR), fileTypeOf(device));
    }
    EXPECT_EQ(static_cast<mode_t>(S_IFLNK), fileTypeOf(deviceLink, false));

    for (const bool wavOutput : {false, true}) {
        SCOPED_TRACE(wavOutput ? "wav to a FIFO" : "raw to a FIFO");
        // Into a file: a pipe to us would fill up while we wait for the tool.
        const QString readPath = dir.filePath("read");
        QProcess reader;
        reader.setStandardOutputFile(readPath);
        reader.start(QStringLiteral("cat"), {fifo});
        ASSERT_TRUE(reader.waitForStarted());
        const ToolRun run = runDecode({"-f", wavOutput ? "wav" : "raw", "-o", fifo, wav});
        EXPECT_EQ(0, run.exitCode) << run.err.toStdString();
        // A reader of a FIFO that was replaced waits for a writer forever.
        if (!reader.waitForFinished(10000)) {
            reader.kill();
            reader.waitForFinished();
            ADD_FAILURE() << "the reader of the FIFO got no end of file";
            continue;
        }
        const QByteArray out = test::TempDir::readFile(readPath);
        QFile::remove(readPath);
        EXPECT_TRUE(out.mid(wavOutput ? kWavHeaderBytes : 0) == expected);
        if (wavOutput) {
            ASSERT_GE(out.size(), kWavHeaderBytes);
            EXPECT_EQ(static_cast<quint32>(expected.size()), le32(out, 54));
        }
        EXPECT_EQ(static_cast<mode_t>(S_IFIFO), fileTypeOf(fifo));
    }
    // No temporary file was left beside them.
    EXPECT_EQ(entriesBefore, entriesOf(dir));
}

// Decoding into the input would replace the file being read: refused before
// anything is written, however the output names it.
TEST(DecodeToolTest, outputThatIsTheInputIsRefused) {
    KWELO_REQUIRE_TOOLS("sox", "flac");
    const test::TempDir dir;
    const QString wav = dir.filePath("tone.wav");
    const QString flac = makeToneWithFlac(wav, 44100, 2, "0.5");
    ASSERT_FALSE(flac.isEmpty());
    const QByteArray original = test::TempDir::readFile(flac);
    const QString symlink = dir.filePath("link.flac");
    ASSERT_TRUE(QFile::link(flac, symlink));
    const QString hardLink = dir.filePath("hard.flac");
    ASSERT_EQ(0, ::link(QFile::encodeName(flac).constData(),
                         QFile::encodeName(hardLink).constData()));
    const QString roundabout = dir.filePath(
            QStringLiteral("../") + QFileInfo(dir.path()).fileName() + QStringLiteral("/tone.flac"));
    const QStringList entriesBefore = entriesOf(dir);

    struct Case {
        QString input;
        QString output;
    };
    const QList<Case> cases = {
            {flac, flac},
            {flac, roundabout},
            {flac, symlink},
            {symlink, flac},
            {flac, hardLink},
    };
    for (const auto& c : cases) {
        for (const char* format : {"raw", "wav"}) {
            SCOPED_TRACE((c.input + QStringLiteral(" -> ") + c.output + QLatin1Char(' ') +
                                 QLatin1String(format))
                                 .toStdString());
            const ToolRun run = runDecode({"-f", format, "-o", c.output, c.input});
            EXPECT_EQ(2, run.exitCode);
            EXPECT_TRUE(run.err.contains(QStringLiteral("the output %1 is the input file")
                                                 .arg(c.output)))
                    << run.err.toStdString();
            EXPECT_TRUE(test::TempDir::readFile(flac) == original);
        }
    }
    EXPECT_EQ(static_cast<mode_t>(S_IFLNK), fileTypeOf(symlink, false));
    EXPECT_EQ(entriesBefore, entriesOf(dir));
}

// The output is opened before the input is decoded (here: before the input
// is found undecodable); a failure leaves the old file and no temporary one.
TEST(DecodeToolTest, outputIsCheckedBeforeDecoding) {
    const test::TempDir dir;
    const QString undecodable = dir.writeFile("text.wav", QByteArray(4096, 'x'));
    const QString blocker = dir.writeFile("blocker", QByteArray("x"));
    const QString old = dir.writeFile("old.f32", QByteArray("old content"));
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    const QStringList entriesBefore = entriesOf(dir);
    struct Case {
        QString output;
        const char* message;
    };
    const QList<Case> cases = {
            // A file in the way of the output's folder.
            {blocker + QStringLiteral("/out.f32"), "cannot write"},
            {dir.filePath("folder"), "folder: it is a folder"},
            {dir.filePath("missing/out.f32"), "cannot write"},
            // Writable: the input's fault is found next.
            {old, "text.wav: no decoder could open it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output.toStdString());
        const ToolRun run = runDecode({"-o", c.output, undecodable});
        EXPECT_EQ(1, run.exitCode);
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.message))) << run.err.toStdString();
        if (c.output != old) {
            EXPECT_FALSE(run.err.contains("no decoder")) << run.err.toStdString();
        }
        EXPECT_EQ(QByteArray("old content"), test::TempDir::readFile(old));
        EXPECT_EQ(QByteArray("x"), test::TempDir::readFile(blocker));
        EXPECT_EQ(entriesBefore, entriesOf(dir));
    }
}

// The decode goes out block by block: the peak memory of a three-minute file
// is that of a short one. Whole-file buffering took over 100 MB more.
TEST(DecodeToolTest, longFileIsStreamedInBoundedMemory) {
    KWELO_REQUIRE_TOOLS("sox", "flac", "lame", "time");
    const test::TempDir dir;
    struct Input {
        QString flac;
        QString mp3;
    };
    const auto makeInput = [&](const QString& name, const char* seconds) {
        const QString wav = dir.filePath(name + QStringLiteral(".wav"));
        Input input{makeToneWithFlac(wav, 44100, 2, seconds),
                dir.filePath(name + QStringLiteral(".mp3"))};
        const bool made =
                !input.flac.isEmpty() && runTool("lame", {"--quiet", "-b", "192", wav, input.mp3});
        QFile::remove(wav);
        return made ? input : Input{};
    };
    const Input shortInput = makeInput(QStringLiteral("short"), "2");
    const Input longInput = makeInput(QStringLiteral("long"), "180");
    ASSERT_FALSE(shortInput.flac.isEmpty());
    ASSERT_FALSE(longInput.flac.isEmpty());
    const QString timeReport = dir.filePath("time.txt");
    // The peak resident memory of a run in kB, as GNU time measures it.
    const auto peakKilobytes = [&](const QStringList& args) -> qint64 {
        QProcess process;
        if (kAddressSanitizer) {
            // The sanitizer keeps freed blocks in quarantine, which grows with
            // the number of allocations rather than with what the tool holds.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            QStringList asanOptions = {QStringLiteral("quarantine_size_mb=0")};
            if (environment.contains("ASAN_OPTIONS")) {
                asanOptions.prepend(environment.value("ASAN_OPTIONS"));
            }
            environment.insert("ASAN_OPTIONS", asanOptions.join(QLatin1Char(':')));
            process.setProcessEnvironment(environment);
        }
        process.start(QStandardPaths::findExecutable("time"),
                QStringList{"-f", "%M", "-o", timeReport,
                        test::buildDir() + QStringLiteral("/kwelo-decode")} +
                        args);
        if (!process.waitForFinished(120000) || process.exitCode() != 0) {
            ADD_FAILURE() << "kwelo-decode failed: " << process.readAllStandardError().data();
            return -1;
        }
        return test::TempDir::readFile(timeReport).trimmed().toLongLong();
    };
    constexpr qint64 kMaxGrowthKilobytes = 16 * 1024;
    const QString out = dir.filePath("out");
    for (const char* format : {"raw", "wav"}) {
        for (const bool mp3 : {false, true}) {
            SCOPED_TRACE(std::string(format) + (mp3 ? " from MP3" : " from FLAC"));
            const qint64 shortPeak = peakKilobytes(
                    {"-f", format, "-o", out, mp3 ? shortInput.mp3 : shortInput.flac});
            const qint64 longPeak = peakKilobytes(
                    {"-f", format, "-o", out, mp3 ? longInput.mp3 : longInput.flac});
            ASSERT_GT(shortPeak, 0);
            EXPECT_LT(longPeak - shortPeak, kMaxGrowthKilobytes)
                    << "short " << shortPeak << " kB, long " << longPeak << " kB";
            if (!kAddressSanitizer) {
                // Without the sanitizer's shadow memory the whole run fits.
                constexpr qint64 kMaxPeakKilobytes = 64 * 1024;
                EXPECT_LT(longPeak, kMaxPeakKilobytes);
            }
        }
    }
    // The last output: the long MP3 as WAV, a whole file with a true header.
    const QByteArray written = test::TempDir::readFile(out);
    ASSERT_GT(written.size(), kWavHeaderBytes);
    EXPECT_EQ(static_cast<quint32>(written.size() - 8), le32(written, 4));
    EXPECT_EQ(static_cast<quint32>(written.size() - kWavHeaderBytes), le32(written, 54));
    EXPECT_GE(le32(written, 46), 180u * 44100u);
    // The long FLAC as raw floats, against sox's decode.
    ASSERT_EQ(0, runDecode({"-o", out, longInput.flac}).exitCode);
    EXPECT_TRUE(test::TempDir::readFile(out) == soxFloats(longInput.flac));
}

// A WAV header announces the length before the decode; when a damaged file
// ends early, a file's header is corrected and a pipe's is reported.
TEST(DecodeToolTest, wavHeaderOfADecodeThatEndsEarly) {
    KWELO_REQUIRE_TOOLS("sox", "flac");
    const test::TempDir dir;
    const QString wav = dir.filePath("tone.wav");
    const QString flac = makeToneWithFlac(wav, 44100, 2, "3");
    ASSERT_FALSE(flac.isEmpty());
    // Cut in the middle: the stream header still announces three seconds.
    const QByteArray whole = test::TempDir::readFile(flac);
    const QString cut = dir.writeFile("cut.flac", whole.left(whole.size() / 2));
    constexpr quint32 kAnnouncedFrames = 3 * 44100;

    const QString outPath = dir.filePath("cut.wav");
    const ToolRun toFile = runDecode({"-f", "wav", "-o", outPath, cut});
    ASSERT_EQ(0, toFile.exitCode) << toFile.err.toStdString();
    const QByteArray file = test::TempDir::readFile(outPath);
    ASSERT_GT(file.size(), kWavHeaderBytes);
    const quint32 dataBytes = static_cast<quint32>(file.size() - kWavHeaderBytes);
    ASSERT_LT(dataBytes, kAnnouncedFrames * 8);
    EXPECT_EQ(dataBytes, le32(file, 54));
    EXPECT_EQ(dataBytes / 8, le32(file, 46));
    EXPECT_EQ(static_cast<quint32>(file.size() - 8), le32(file, 4));
    // sox reads it as a whole file.
    QProcess sox;
    sox.start("sox", {outPath, "-n", "stat"});
    ASSERT_TRUE(sox.waitForFinished());
    EXPECT_FALSE(sox.readAllStandardError().contains("Premature EOF"));

    const ToolRun toPipe = runDecode({"-f", "wav", cut});
    ASSERT_EQ(0, toPipe.exitCode) << toPipe.err.toStdString();
    EXPECT_EQ(kAnnouncedFrames, le32(toPipe.out, 46));
    EXPECT_TRUE(toPipe.out.mid(kWavHeaderBytes) == file.mid(kWavHeaderBytes));
    EXPECT_TRUE(toPipe.err.contains(
            QStringLiteral("the WAV header on standard output announces %1 frames, but the "
                           "decode ended after %2")
                    .arg(kAnnouncedFrames)
                    .arg(dataBytes / 8)))
            << toPipe.err.toStdString();
}

// Raw floats would garble a terminal: the tool writes there only when told
// to with -o -. Run under a pseudo-terminal made by script.
TEST(DecodeToolTest, floatsGoToATerminalOnlyWhenAsked) {
    KWELO_REQUIRE_TOOLS("sox", "script");
    const test::TempDir dir;
    const QString wav = dir.filePath("tone.wav");
    ASSERT_TRUE(makeTone(wav, 8000, 1, "0.05"));
    struct Case {
        QStringList args;
        int exitCode;
        bool refused;
    };
    const QList<Case> cases = {
            {{wav}, 2, true},
            {{"-f", "wav", wav}, 2, true},
            {{"-o", "-", wav}, 0, false},
            {{"-f", "wav", "-o", "-", wav}, 0, false},
            // Writes nothing.
            {{"--check-random", "5", wav}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QStringList words = {shellQuoted(test::buildDir() + QStringLiteral("/kwelo-decode"))};
        for (const QString& arg : c.args) {
            words.append(shellQuoted(arg));
        }
        QProcess script;
        script.start("script", {"-qec", words.join(' '), "/dev/null"});
        ASSERT_TRUE(script.waitForFinished(60000));
        const QByteArray terminal = script.readAllStandardOutput();
        EXPECT_EQ(c.exitCode, script.exitCode()) << terminal.data();
        EXPECT_EQ(c.refused,
                terminal.contains("standard output is a terminal: redirect it, or give -o - "
                                  "to write the samples there anyway"))
                << terminal.data();
    }
}

TEST(DecodeToolTest, versionIsTheProgramVersion) {
    const ToolRun run = runDecode({"--version"});
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ(QByteArray("kwelo-decode ") + VersionStore::version().toUtf8() + '\n', run.out);
}

}  // namespace
}  // namespace kwelo

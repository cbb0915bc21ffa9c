// The render tool's command line, its timing of control writes, and the tool
// run as a process: exit codes and what it leaves on disk.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sndfile.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <cmath>
#include <vector>

#include "engine/soxtestfiles.h"
#include "mixdriver.h"
#include "support/qtprinters.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "support/toolrunner.h"

namespace {

using kwelo::audio::SampleRate;
using kwelo::rendermix::ControlWrite;
using kwelo::rendermix::MixSetup;
using kwelo::rendermix::Output;

constexpr int kExitCannotReadOrWrite = 1;
constexpr int kExitBadCommandLine = 2;

MixSetup parse(const QStringList& arguments) {
    auto parsed = kwelo::rendermix::parseCommandLine(arguments);
    if (const QString* pError = std::get_if<QString>(&parsed)) {
        ADD_FAILURE() << pError->toStdString();
        return MixSetup();
    }
    return std::get<MixSetup>(parsed);
}

TEST(MixCommandLineTest, ReadsChannelsFilesOutputsAndTimedWrites) {
    const MixSetup setup = parse({QStringLiteral("--seconds"), QStringLiteral("3"),
            QStringLiteral("--rate"), QStringLiteral("44100"),
            QStringLiteral("--frames"), QStringLiteral("512"),
            QStringLiteral("--samplers"), QStringLiteral("16"),
            QStringLiteral("--load"), QStringLiteral("[Channel2]=a b.wav"),
            QStringLiteral("--load"), QStringLiteral("[Sampler3]=s.wav"),
            QStringLiteral("--input"), QStringLiteral("[Microphone2]=m.wav"),
            QStringLiteral("--input"), QStringLiteral("[Auxiliary1]=x.wav"),
            QStringLiteral("--main"), QStringLiteral("out/main.wav"),
            QStringLiteral("--record"), QStringLiteral("rec.wav"),
            QStringLiteral("[Channel1],play=1"),
            QStringLiteral("@2.5"), QStringLiteral("[Channel1],rate=-0.1"),
            QStringLiteral("@1 [Master],crossfader=-1e-1")});
    EXPECT_EQ(3.0, setup.seconds);
    EXPECT_EQ(SampleRate(44100), setup.sampleRate);
    EXPECT_EQ(512u, setup.bufferFrames);
    // The counts cover every group named, and no fewer than asked.
    EXPECT_EQ(2, setup.decks);
    EXPECT_EQ(16, setup.samplers);
    EXPECT_EQ(2, setup.microphones);
    EXPECT_EQ(1, setup.auxiliaries);
    ASSERT_EQ(2u, setup.loads.size());
    EXPECT_EQ(QStringLiteral("[Channel2]"), setup.loads[0].group);
    EXPECT_EQ(QStringLiteral("a b.wav"), setup.loads[0].path);
    ASSERT_EQ(2u, setup.inputs.size());
    EXPECT_EQ(QStringLiteral("out/main.wav"), setup.outputPaths[0]);
    EXPECT_TRUE(setup.outputPaths[1].isEmpty());
    EXPECT_TRUE(setup.outputPaths[2].isEmpty());
    EXPECT_EQ(QStringLiteral("rec.wav"), setup.outputPaths[3]);
    ASSERT_EQ(3u, setup.writes.size());
    const struct {
        double seconds;
        const char* group;
        const char* item;
        double value;
    } expected[] = {{0.0, "[Channel1]", "play", 1.0},
            {2.5, "[Channel1]", "rate", -0.1},
            {1.0, "[Master]", "crossfader", -0.1}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].seconds, setup.writes[i].seconds);
        EXPECT_EQ(QLatin1String(expected[i].group), setup.writes[i].group);
        EXPECT_EQ(QLatin1String(expected[i].item), setup.writes[i].item);
        EXPECT_EQ(expected[i].value, setup.writes[i].value);
    }
}

// Live, the devices take the place of the output files, and the timed
// writes are read as offline.
TEST(MixCommandLineTest, ReadsALivePlay) {
    const MixSetup setup = parse({QStringLiteral("--live"), QStringLiteral("sound config.xml"),
            QStringLiteral("--seconds"), QStringLiteral("2"), QStringLiteral("--microphones"),
            QStringLiteral("1"), QStringLiteral("--load"), QStringLiteral("[Channel1]=a.wav"),
            QStringLiteral("@1 [Channel1],play=1")});
    EXPECT_EQ(QStringLiteral("sound config.xml"), setup.soundConfigPath);
    EXPECT_EQ(2.0, setup.seconds);
    EXPECT_EQ(1, setup.decks);
    EXPECT_EQ(1, setup.microphones);
    ASSERT_EQ(1u, setup.writes.size());
    EXPECT_EQ(1.0, setup.writes[0].seconds);
    // Offline set-ups play nowhere.
    EXPECT_TRUE(parse({QStringLiteral("--seconds"), QStringLiteral("1"), QStringLiteral("--main"),
                              QStringLiteral("m.wav")})
                        .soundConfigPath.isEmpty());
}

TEST(MixCommandLineTest, RefusesWhatItCannotRender) {
    const QStringList base = {QStringLiteral("--seconds"), QStringLiteral("1"),
            QStringLiteral("--main"), QStringLiteral("m.wav")};
    const struct {
        QStringList arguments;
        const char* reasonPart;
    } cases[] = {
            {{QStringLiteral("--main"), QStringLiteral("m.wav")}, "--seconds is missing"},
            {{QStringLiteral("--seconds"), QStringLiteral("1")}, "no output"},
            {base + QStringList{QStringLiteral("--seconds"), QStringLiteral("0")}, "above 0"},
            {base + QStringList{QStringLiteral("--seconds"), QStringLiteral("nan")}, "above 0"},
            {base + QStringList{QStringLiteral("--frames"), QStringLiteral("0")}, "frames"},
            // 8193 stereo frames are more samples than the engine's buffers hold.
            {base + QStringList{QStringLiteral("--frames"), QStringLiteral("8193")}, "frames"},
            {base + QStringList{QStringLiteral("--rate"), QStringLiteral("4000")}, "sample rate"},
            {base + QStringList{QStringLiteral("--decks"), QStringLiteral("-1")}, "count"},
            {base + QStringList{QStringLiteral("--decks")}, "needs a value"},
            {base + QStringList{QStringLiteral("--load"), QStringLiteral("[Channel1]")},
                    "GROUP=FILE"},
            {base + QStringList{QStringLiteral("--load"), QStringLiteral("[Channel0]=a.wav")},
                    "[ChannelN]"},
            {base + QStringList{QStringLiteral("--load"), QStringLiteral("[Microphone]=a.wav")},
                    "[ChannelN]"},
            {base + QStringList{QStringLiteral("--input"), QStringLiteral("[Channel1]=a.wav")},
                    "[Microphone]"},
            {base + QStringList{QStringLiteral("--bogus")}, "unknown option"},
            {base + QStringList{QStringLiteral("[Channel1]play=1")}, "not a control write"},
            {base + QStringList{QStringLiteral("[Channel1],play")}, "not a control write"},
            {base + QStringList{QStringLiteral("[Channel1],play=on")}, "does not set a number"},
            {base + QStringList{QStringLiteral("[Channel1],play=inf")}, "does not set a number"},
            {base + QStringList{QStringLiteral("@-1"), QStringLiteral("[Channel1],play=1")},
                    "time in seconds"},
            {base + QStringList{QStringLiteral("@soon [Channel1],play=1")}, "time in seconds"},
            {base + QStringList{QStringLiteral("@2")}, "not followed"},
            // Live, the devices play the outputs, give the inputs and set
            // the callback size.
            {base + QStringList{QStringLiteral("--live"), QStringLiteral("s.xml")},
                    "offline renders only"},
            {{QStringLiteral("--live"), QStringLiteral("s.xml"), QStringLiteral("--seconds"),
                     QStringLiteral("1"), QStringLiteral("--input"),
                     QStringLiteral("[Microphone]=a.wav")},
                    "offline renders only"},
            {{QStringLiteral("--live"), QStringLiteral("s.xml"), QStringLiteral("--seconds"),
                     QStringLiteral("1"), QStringLiteral("--frames"), QStringLiteral("512")},
                    "offline renders only"},
            {{QStringLiteral("--live"), QStringLiteral("s.xml")}, "--seconds is missing"},
            {{QStringLiteral("--seconds"), QStringLiteral("1"), QStringLiteral("--live")},
                    "needs a value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        auto parsed = kwelo::rendermix::parseCommandLine(c.arguments);
        const QString* pError = std::get_if<QString>(&parsed);
        ASSERT_NE(nullptr, pError);
        EXPECT_TRUE(pError->contains(QLatin1String(c.reasonPart))) << pError->toStdString();
    }
}

// A write goes before the first callback that starts at or after its time.
TEST(MixCommandLineTest, AWriteGoesBeforeTheFirstCallbackAtOrAfterItsTime) {
    const struct {
        double seconds;
        unsigned int rate;
        std::size_t frames;
        std::size_t callback;
    } cases[] = {
            {0.0, 48000, 256, 0},
            // Frame 120000 lies inside callback 468 (119808 to 120063).
            {2.5, 48000, 256, 469},
            // On a boundary: the callback that starts there.
            {2.5, 48000, 480, 250},
            {0.01, 44100, 441, 1},
            // 1/3 s is not exact in binary; 16000 frames is still a boundary.
            {1.0 / 3.0, 48000, 16000, 1},
            // One frame past a boundary waits for the next callback.
            {(48000.0 + 1.0) / 48000.0, 48000, 1000, 49},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.seconds << " s, " << c.frames << " frames");
        EXPECT_EQ(c.callback,
                kwelo::rendermix::callbackIndexOf(c.seconds, SampleRate(c.rate), c.frames));
    }
}

class MixToolTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_tempDir.isValid());
    }

    QString path(const QString& name) const {
        return m_tempDir.filePath(name);
    }

    // Runs the tool; its exit code, with standard error in m_stderr.
    int run(const QStringList& arguments) {
        QProcess process;
        process.start(kwelo::test::buildDir() + QStringLiteral("/kwelo-render-mix"), arguments);
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
            ADD_FAILURE() << "the tool did not finish";
            return -1;
        }
        m_stderr = QString::fromUtf8(process.readAllStandardError());
        return process.exitCode();
    }

    QString makeSine(const QString& name, double seconds) {
        const QString file = path(name);
        return kwelo::test::writeSoxSine(file, 48000, seconds) ? file : QString();
    }

    void writeBytes(const QString& name, const QByteArray& bytes) {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(bytes.size(), file.write(bytes));
    }

    QByteArray readBytes(const QString& name) const {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    kwelo::test::TempDir m_tempDir;
    QString m_stderr;
};

// What sox reads of the tool's outputs: float WAV of the whole render at the
// chosen rate, each output its own file.
TEST_F(MixToolTest, WritesEachOutputAsFloatWavOfTheWholeRender) {
    KWELO_REQUIRE_TOOLS("sox", "soxi");
    const QString sine = makeSine(QStringLiteral("sine.wav"), 1.0);
    ASSERT_FALSE(sine.isEmpty());
    // 0.5 s at 48 kHz in callbacks of 100 frames: 240 callbacks.
    ASSERT_EQ(0,
            run({QStringLiteral("--seconds"), QStringLiteral("0.5"), QStringLiteral("--frames"),
                    QStringLiteral("100"), QStringLiteral("--load"),
                    QStringLiteral("[Channel1]=") + sine, QStringLiteral("--main"),
                    path(QStringLiteral("main.wav")), QStringLiteral("--headphone"),
                    path(QStringLiteral("head.wav")), QStringLiteral("--booth"),
                    path(QStringLiteral("booth.wav")), QStringLiteral("--record"),
                    path(QStringLiteral("record.wav")), QStringLiteral("[Channel1],play=1")}))
            << m_stderr.toStdString();
    for (const QString& name : {QStringLiteral("main.wav"), QStringLiteral("head.wav"),
                 QStringLiteral("booth.wav"), QStringLiteral("record.wav")}) {
        SCOPED_TRACE(name.toStdString());
        QProcess soxi;
        soxi.start(QStringLiteral("soxi"), {path(name)});
        ASSERT_TRUE(soxi.waitForFinished());
        const QString info = QString::fromUtf8(soxi.readAllStandardOutput());
        EXPECT_TRUE(info.contains(QStringLiteral("Channels       : 2"))) << info.toStdString();
        EXPECT_TRUE(info.contains(QStringLiteral("Sample Rate    : 48000"))) << info.toStdString();
        EXPECT_TRUE(info.contains(QStringLiteral("24000 samples"))) << info.toStdString();
        EXPECT_TRUE(info.contains(QStringLiteral("32-bit Floating Point PCM")))
                << info.toStdString();
    }
    // The deck plays at unity gain: the sine's own peak.
    QProcess stats;
    stats.start(QStringLiteral("sox"),
            {path(QStringLiteral("main.wav")), QStringLiteral("-n"), QStringLiteral("stats")});
    ASSERT_TRUE(stats.waitForFinished());
    EXPECT_TRUE(QString::fromUtf8(stats.readAllStandardError())
                        .contains(QRegularExpression(QStringLiteral("Pk lev dB\\s+-20\\.0"))));
}

// The deck's pregain at x2 raises the main output's RMS level by 6.02 dB, as
// sox measures it.
TEST_F(MixToolTest, PregainTwoRaisesTheMainLevelBySixDecibels) {
    KWELO_REQUIRE_TOOLS("sox", "sh");
    const QString sine = makeSine(QStringLiteral("sine.wav"), 1.0);
    ASSERT_FALSE(sine.isEmpty());
    std::vector<double> levels;
    for (const char* pregain : {"1", "2"}) {
        const QString main = path(QStringLiteral("main%1.wav").arg(QLatin1String(pregain)));
        ASSERT_EQ(0,
                run({QStringLiteral("--seconds"), QStringLiteral("1"), QStringLiteral("--load"),
                        QStringLiteral("[Channel1]=") + sine, QStringLiteral("--main"), main,
                        QStringLiteral("[Channel1],orientation=1"),
                        QStringLiteral("[Channel1],pregain=") + QLatin1String(pregain),
                        QStringLiteral("[Channel1],play=1")}))
                << m_stderr.toStdString();
        const double level = kwelo::test::soxRmsDb(main);
        ASSERT_FALSE(std::isnan(level));
        levels.push_back(level);
    }
    EXPECT_NEAR(6.02, levels[1] - levels[0], 0.05);
}

TEST_F(MixToolTest, ExitCodesAndTheOldOutputOnFailure) {
    KWELO_REQUIRE_TOOLS("sox");
    const QString sine = makeSine(QStringLiteral("sine.wav"), 0.2);
    ASSERT_FALSE(sine.isEmpty());
    const QByteArray oldMain("the previous render");
    writeBytes(QStringLiteral("main.wav"), oldMain);
    writeBytes(QStringLiteral("garbage.wav"), QByteArray(4096, 'x'));
    ASSERT_TRUE(QDir(m_tempDir.path()).mkdir(QStringLiteral("taken.wav")));
    ASSERT_EQ(0, ::mkfifo(QFile::encodeName(path(QStringLiteral("pipe.wav"))).constData(), 0600));
    const QStringList render = {QStringLiteral("--seconds"), QStringLiteral("0.1"),
            QStringLiteral("--main"), path(QStringLiteral("main.wav"))};
    const struct {
        const char* name;
        QStringList arguments;
        int exitCode;
        const char* reasonPart;
    } cases[] = {
            {"a bad command line", render + QStringList{QStringLiteral("--frames")},
                    kExitBadCommandLine, "needs a value"},
            {"a control that does not exist",
                    render + QStringList{QStringLiteral("[Channel1],no_such_control=1")},
                    kExitBadCommandLine, "no control [Channel1],no_such_control"},
            {"a missing file",
                    render + QStringList{QStringLiteral("--load"),
                                     QStringLiteral("[Channel1]=") + path(QStringLiteral("gone.wav"))},
                    kExitCannotReadOrWrite, "cannot read"},
            {"a file no decoder reads",
                    render + QStringList{QStringLiteral("--load"),
                                     QStringLiteral("[Channel1]=") +
                                             path(QStringLiteral("garbage.wav"))},
                    kExitCannotReadOrWrite, "cannot load"},
            {"a live input that is no audio file",
                    render + QStringList{QStringLiteral("--input"),
                                     QStringLiteral("[Microphone]=") +
                                             path(QStringLiteral("garbage.wav"))},
                    kExitCannotReadOrWrite, "cannot read"},
            // The manager would fall back to its defaults and play nowhere.
            {"a sound configuration that is not there",
                    QStringList{QStringLiteral("--live"), path(QStringLiteral("gone.xml")),
                            QStringLiteral("--seconds"), QStringLiteral("0.1")},
                    kExitCannotReadOrWrite, "cannot read"},
            {"an output where a folder is",
                    QStringList{QStringLiteral("--seconds"), QStringLiteral("0.1"),
                            QStringLiteral("--main"), path(QStringLiteral("taken.wav"))},
                    kExitCannotReadOrWrite, "cannot write"},
            {"an output that is a FIFO",
                    QStringList{QStringLiteral("--seconds"), QStringLiteral("0.1"),
                            QStringLiteral("--main"), path(QStringLiteral("pipe.wav"))},
                    kExitCannotReadOrWrite, "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.exitCode, run(c.arguments));
        EXPECT_TRUE(m_stderr.contains(QLatin1String(c.reasonPart))) << m_stderr.toStdString();
        // Nothing was rendered over the previous output, and no temporary
        // file is left beside it.
        EXPECT_EQ(oldMain, readBytes(QStringLiteral("main.wav")));
        EXPECT_EQ(QStringList({QStringLiteral("garbage.wav"), QStringLiteral("main.wav"),
                          QStringLiteral("pipe.wav"), QStringLiteral("sine.wav"),
                          QStringLiteral("taken.wav")}),
                QDir(m_tempDir.path())
                        .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot));
    }
    // The FIFO is still one: nothing was renamed over it.
    struct stat pipeInfo {};
    ASSERT_EQ(0, ::stat(QFile::encodeName(path(QStringLiteral("pipe.wav"))).constData(), &pipeInfo));
    EXPECT_TRUE(S_ISFIFO(pipeInfo.st_mode));
    EXPECT_EQ(0, run(render));
    EXPECT_NE(oldMain, readBytes(QStringLiteral("main.wav")));
}

} // namespace

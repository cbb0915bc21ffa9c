#include "util/timer.h"

#include <gtest/gtest.h>

#include <QThread>

#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"
#include "util/counter.h"
#include "util/event.h"
#include "util/experiment.h"
#include "util/statstestfixture.h"
#include "util/trace.h"

namespace {

using kwelo::test::LogCapture;

// The "count=N" field of the statistic printed for `tag`, or an empty text.
QString countOf(const QStringList& section, const QString& tag) {
    const QString prefix = QStringLiteral("Stat(\"%1\",\"count=").arg(tag);
    for (const QString& line : section) {
        if (line.startsWith(prefix)) {
            return line.mid(prefix.size()).section(QLatin1Char(','), 0, 0).remove(QLatin1Char('"'));
        }
    }
    return QString();
}

class TimerTest : public kwelo::test::StatsTestFixture {};

TEST_F(TimerTest, ElapsedAndReport) {
    createCollector();
    Timer timer(QStringLiteral("timer"));
    timer.start();
    QThread::msleep(5);
    const kwelo::Duration first = timer.elapsed(false);
    EXPECT_GE(first, kwelo::Duration::fromMillis(5));
    const kwelo::Duration second = timer.elapsed(true);
    EXPECT_GE(second, first);

    const QStringList lines = destroyCollector();
    const QStringList all = section(lines, QStringLiteral("ALL STATS"));
    // Only the reporting call counts; the default flags print all fields.
    ASSERT_EQ(1, all.size());
    EXPECT_TRUE(all.first().startsWith(QStringLiteral("Stat(\"timer\",\"count=1,sum=")))
            << all.first().toStdString();
    EXPECT_TRUE(all.first().contains(QStringLiteral(",stddev=0.00 ns\")")));
}

TEST_F(TimerTest, UnstartedTimerMeasuresNothing) {
    Timer timer(QStringLiteral("unstarted"));
    LogCapture capture;
    EXPECT_EQ(kwelo::Duration(), timer.elapsed(true));
    EXPECT_EQ(1, capture.debugAsserts().size());
}

TEST_F(TimerTest, ExperimentModeIsFixedAtConstruction) {
    createCollector();
    Experiment::setBase();
    Timer baseTimer(QStringLiteral("base timer"));
    baseTimer.start();
    baseTimer.elapsed(true);
    Experiment::setExperiment();
    // Created in base mode, read in experiment mode: nothing is reported,
    // but the time is still measured.
    QThread::msleep(1);
    EXPECT_GE(baseTimer.elapsed(true), kwelo::Duration::fromMillis(1));
    Timer experimentTimer(QStringLiteral("experiment timer"));
    experimentTimer.start();
    experimentTimer.elapsed(true);
    Experiment::disable();
    experimentTimer.elapsed(true);

    const QStringList lines = destroyCollector();
    EXPECT_EQ(QStringLiteral("1"),
            countOf(section(lines, QStringLiteral("ALL STATS")), QStringLiteral("base timer")));
    EXPECT_EQ(QStringLiteral("1"),
            countOf(section(lines, QStringLiteral("BASE STATS")), QStringLiteral("base timer")));
    EXPECT_EQ(QStringLiteral("1"), countOf(section(lines, QStringLiteral("EXPERIMENT STATS")),
                                           QStringLiteral("experiment timer")));
    EXPECT_EQ(QString(), countOf(section(lines, QStringLiteral("BASE STATS")),
                                 QStringLiteral("experiment timer")));
}

TEST_F(TimerTest, ExperimentModeMessages) {
    LogCapture capture;
    Experiment::setExperiment();
    EXPECT_TRUE(Experiment::isExperiment());
    Experiment::setBase();
    EXPECT_TRUE(Experiment::isBase());
    Experiment::disable();
    EXPECT_FALSE(Experiment::isEnabled());
    QStringList texts;
    for (const auto& message : capture.messages()) {
        texts << message.text;
    }
    EXPECT_EQ((QStringList{QStringLiteral("Experiment::setExperiment EXPERIMENT"),
                      QStringLiteral("Experiment::setExperiment BASE"),
                      QStringLiteral("Experiment::setExperiment OFF")}),
            texts);
}

TEST_F(TimerTest, ScopedTimerIsInactiveWithoutStatsOptions) {
    createCollector();
    LogCapture capture;
    {
        // Not a literal: still no assertion, the key is never looked at.
        const QString key = QStringLiteral("scoped %1").arg(1);
        ScopedTimer timer(Stat::kDefaultComputeFlags, key);
        EXPECT_FALSE(timer.isActive());
    }
    EXPECT_TRUE(capture.debugAsserts().isEmpty());
    EXPECT_TRUE(section(destroyCollector(), QStringLiteral("ALL STATS")).isEmpty());
}

TEST_F(TimerTest, ScopedTimerReportsWithStatsOrDeveloper) {
    for (const char* option : {"--stats", "--developer"}) {
        setCommandLine({QString::fromLatin1(option)});
        createCollector();
        {
            ScopedTimer timer(Stat::kDefaultComputeFlags, QStringLiteral("plain"));
            EXPECT_TRUE(timer.isActive());
        }
        { ScopedTimer timer(Stat::COUNT, QStringLiteral("deck %1"), 2); }
        { ScopedTimer timer(Stat::COUNT, QStringLiteral("load %1"), QStringLiteral("x")); }
        const QStringList all = section(destroyCollector(), QStringLiteral("ALL STATS"));
        ASSERT_EQ(3, all.size()) << option;
        EXPECT_EQ(QStringLiteral("Stat(\"deck 2\",\"count=1\")"), all.at(0));
        EXPECT_EQ(QStringLiteral("Stat(\"load x\",\"count=1\")"), all.at(1));
        EXPECT_TRUE(all.at(2).startsWith(QStringLiteral("Stat(\"plain\",\"count=1,sum=")));
    }
}

TEST_F(TimerTest, ScopedTimerKeyMustBeLiteral) {
    setCommandLine({QStringLiteral("--stats")});
    LogCapture capture;
    {
        const QString key = QString::fromLatin1("allocated");
        ScopedTimer timer(Stat::COUNT, key);
        EXPECT_TRUE(timer.isActive());
    }
    ASSERT_EQ(1, capture.debugAsserts().size());
    EXPECT_TRUE(
            capture.debugAsserts().first().text.contains(QStringLiteral("key.capacity() == 0")));
}

TEST_F(TimerTest, CounterAndEventFlags) {
    createCollector();
    Counter counter(QStringLiteral("counter"));
    counter.increment(3);
    counter.increment(-1);
    ++counter;
    Experiment::setBase();
    Event::event(QStringLiteral("event"));
    Experiment::setExperiment();
    counter += 4;
    Event::event(QStringLiteral("event"), Stat::START);
    Experiment::disable();

    const QStringList lines = destroyCollector();
    const QStringList all = section(lines, QStringLiteral("ALL STATS"));
    ASSERT_EQ(2, all.size());
    EXPECT_TRUE(all.at(0).startsWith(QStringLiteral(
            "Stat(\"counter\",\"count=4,sum=7.00 ns,average=1.75 ns,min=-1.00 ns,max=4.00 ns,")))
            << all.at(0).toStdString();
    // Events count only.
    EXPECT_EQ(QStringLiteral("Stat(\"event\",\"count=2\")"), all.at(1));
    EXPECT_EQ(QStringList{QStringLiteral("Stat(\"event\",\"count=1\")")},
            section(lines, QStringLiteral("BASE STATS")));
    const QStringList experiment = section(lines, QStringLiteral("EXPERIMENT STATS"));
    ASSERT_EQ(2, experiment.size());
    EXPECT_TRUE(
            experiment.at(0).startsWith(QStringLiteral("Stat(\"counter\",\"count=1,sum=4.00 ns")));
    EXPECT_EQ(QStringLiteral("Stat(\"event\",\"count=1\")"), experiment.at(1));
}

class TraceTest : public kwelo::test::StatsTestFixture {};

TEST_F(TraceTest, InactiveWithoutLogFlagOrDeveloper) {
    setCommandLine({QStringLiteral("--stats")});
    createCollector();
    LogCapture capture;
    {
        Trace trace("quiet");
        Trace traceWithArg("quiet %1", "x");
    }
    EXPECT_TRUE(section(destroyCollector(), QStringLiteral("ALL STATS")).isEmpty());
}

TEST_F(TraceTest, SpanWithLogAndTime) {
    const kwelo::test::TempDir dir;
    const QString timeline = dir.filePath(QStringLiteral("timeline.csv"));
    setCommandLine({QStringLiteral("--timeline-path"), timeline});
    createCollector();
    LogCapture capture;
    {
        Trace trace("load %1", QStringLiteral("deck"), true, true);
        QThread::msleep(1);
    }
    QStringList texts;
    for (const auto& message : capture.messages()) {
        if (message.text.startsWith(QStringLiteral("START")) ||
                message.text.startsWith(QStringLiteral("END"))) {
            texts << message.text;
        }
    }
    ASSERT_EQ(2, texts.size()) << texts.join('\n').toStdString();
    EXPECT_EQ(QStringLiteral("START [ \"load deck\" ]"), texts.at(0));
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^END \[ "load deck" \] elapsed:  \d+ ns$)"))
                        .match(texts.at(1))
                        .hasMatch())
            << texts.at(1).toStdString();

    const QStringList all = section(destroyCollector(), QStringLiteral("ALL STATS"));
    ASSERT_EQ(2, all.size());
    EXPECT_EQ(QStringLiteral("Stat(\"load deck\",\"count=2\")"), all.at(0));
    // Trace durations: no sum, no experiment bit.
    EXPECT_TRUE(
            all.at(1).startsWith(QStringLiteral("Stat(\"load deck_duration\",\"count=1,average=")))
            << all.at(1).toStdString();
    const QList<QByteArray> rows = kwelo::test::TempDir::readFile(timeline).split('\n');
    ASSERT_EQ(3, rows.size());
    EXPECT_TRUE(rows.at(0).endsWith(",START,load deck"));
    EXPECT_TRUE(rows.at(1).endsWith(",END,load deck"));
}

TEST_F(TraceTest, DeveloperTraceWithoutTimeOrLog) {
    setCommandLine({QStringLiteral("--developer")});
    createCollector();
    LogCapture capture;
    { Trace trace("span", nullptr, false, false); }
    { Trace trace("logged", nullptr, true, false); }
    EXPECT_TRUE(capture.contains(QtDebugMsg, QStringLiteral("END [ \"logged\" ]")));
    EXPECT_FALSE(capture.contains(QtDebugMsg, QStringLiteral("elapsed")));
    const QStringList all = section(destroyCollector(), QStringLiteral("ALL STATS"));
    EXPECT_EQ((QStringList{QStringLiteral("Stat(\"logged\",\"count=2\")"),
                      QStringLiteral("Stat(\"span\",\"count=2\")")}),
            all);
}

}  // namespace

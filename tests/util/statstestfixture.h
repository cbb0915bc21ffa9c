#pragma once

#include <gtest/gtest.h>

#include <QStringList>

#include "support/logcapture.h"
#include "util/cmdlineargs.h"
#include "util/experiment.h"
#include "util/statsmanager.h"
#include "util/time.h"

namespace kwelo::test {

// Runs a test with the given command line and a fresh process clock, and
// leaves no collector, experiment mode or test clock behind.
class StatsTestFixture : public testing::Test {
  protected:
    void SetUp() override {
        setCommandLine({});
        kwelo::Time::start();
    }

    void TearDown() override {
        if (Singleton<StatsManager>::hasInstance()) {
            Singleton<StatsManager>::destroy();
        }
        Experiment::s_mode.store(Experiment::OFF);
        kwelo::Time::setTestMode(false);
        CmdlineArgs::Instance() = CmdlineArgs::makeDefault();
    }

    static void setCommandLine(const QStringList& options) {
        CmdlineArgs::Instance() = CmdlineArgs::makeDefault();
        ASSERT_TRUE(CmdlineArgs::Instance().parse(QStringList{QStringLiteral("kwelo")} + options));
    }

    static StatsManager* createCollector() {
        return Singleton<StatsManager>::createInstance();
    }

    // Destroys the collector and returns the debug lines it logged on the
    // way (the shutdown report).
    static QStringList destroyCollector() {
        LogCapture capture;
        Singleton<StatsManager>::destroy();
        QStringList lines;
        for (const auto& message : capture.messages()) {
            if (message.type == QtDebugMsg) {
                lines << message.text;
            }
        }
        return lines;
    }

    // The section of the report between the heading and the next separator.
    static QStringList section(const QStringList& report, const QString& heading) {
        const qsizetype headingIndex = report.indexOf(heading);
        if (headingIndex < 0) {
            return {};
        }
        QStringList lines;
        for (qsizetype i = headingIndex + 2; i < report.size(); ++i) {
            if (report.at(i) == QLatin1String(kSeparator)) {
                break;
            }
            lines << report.at(i);
        }
        return lines;
    }

    static constexpr const char* kSeparator = "=====================================";
};

}  // namespace kwelo::test

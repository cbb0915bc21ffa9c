// Shared main of every test executable: creates the application object and
// turns unexpected debug assertions into test failures.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>

#include "support/logcapture.h"

namespace {

class DebugAssertListener : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        kwelo::test::beginTest();
    }
    void OnTestEnd(const testing::TestInfo&) override {
        for (const auto& message : kwelo::test::takeUnexpectedDebugAsserts()) {
            ADD_FAILURE() << "Unexpected " << message.text.toStdString();
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    // Widgets need a platform; tests that need OpenGL set xcb themselves.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Dialogs must never wait for an answer in tests.
    qputenv("KWELO_NONINTERACTIVE", "1");
    QCoreApplication::setApplicationName(QStringLiteral("Kwelo-test"));
    testing::InitGoogleMock(&argc, argv);
    QApplication app(argc, argv);
    kwelo::test::installCaptureHandler();
    testing::UnitTest::GetInstance()->listeners().Append(new DebugAssertListener);
    return RUN_ALL_TESTS();
}

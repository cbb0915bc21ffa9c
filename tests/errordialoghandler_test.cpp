#include "errordialoghandler.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>

#include "support/extra/scripteddialogpresenter.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "util/criticalerror.h"

namespace {

using kwelo::test::ScriptedDialogPresenter;

ErrorDialogProperties* warningProps(ErrorDialogHandler& handler, const QString& text) {
    ErrorDialogProperties* pProps = handler.newDialogProperties();
    pProps->setType(DialogType::Warning);
    pProps->setText(text);
    pProps->setModal(false);
    return pProps;
}

TEST(ErrorDialogPropertiesTest, NewRecordAndSetters) {
    ErrorDialogHandler handler;
    std::unique_ptr<ErrorDialogProperties> props(handler.newDialogProperties());
    EXPECT_EQ(QStringLiteral("Kwelo"), props->m_title);
    EXPECT_TRUE(props->m_modal);
    EXPECT_FALSE(props->m_shouldQuit);
    EXPECT_EQ(DialogType::None, props->m_type);
    EXPECT_EQ(QMessageBox::NoIcon, props->m_icon);

    props->setTitle(QStringLiteral("Export"));
    EXPECT_EQ(QStringLiteral("Kwelo - Export"), props->m_title);

    // A fresh record takes the text as its key; a set key is kept.
    props->setText(QStringLiteral("first"));
    EXPECT_EQ(QStringLiteral("first"), props->m_key);
    std::unique_ptr<ErrorDialogProperties> keyed(handler.newDialogProperties());
    keyed->setKey(QStringLiteral("the key"));
    keyed->setText(QStringLiteral("text"));
    EXPECT_EQ(QStringLiteral("the key"), keyed->m_key);
    EXPECT_EQ(QStringLiteral("text"), keyed->m_text);
}

TEST(ErrorDialogPropertiesTest, TypeGivesIcon) {
    ErrorDialogHandler handler;
    const struct {
        DialogType type;
        QMessageBox::Icon icon;
    } cases[] = {
            {DialogType::None, QMessageBox::NoIcon},
            {DialogType::Question, QMessageBox::Question},
            {DialogType::Information, QMessageBox::Information},
            {DialogType::Warning, QMessageBox::Warning},
            {DialogType::Critical, QMessageBox::Critical},
            {DialogType::Fatal, QMessageBox::Critical},
    };
    for (const auto& c : cases) {
        std::unique_ptr<ErrorDialogProperties> props(handler.newDialogProperties());
        props->setType(c.type);
        EXPECT_EQ(c.icon, props->m_icon) << static_cast<int>(c.type);
    }
}

TEST(ErrorDialogHandlerTest, ConvenienceRequestTitles) {
    ScriptedDialogPresenter presenter;
    ErrorDialogHandler handler(&presenter);
    const struct {
        DialogType type;
        const char* title;
        QMessageBox::Icon icon;
    } cases[] = {
            {DialogType::None, "Kwelo", QMessageBox::NoIcon},
            {DialogType::Question, "Kwelo - Question", QMessageBox::Question},
            {DialogType::Information, "Kwelo - Information", QMessageBox::Information},
            {DialogType::Warning, "Kwelo - Warning", QMessageBox::Warning},
            {DialogType::Critical, "Kwelo - Critical error", QMessageBox::Critical},
            {DialogType::Fatal, "Kwelo - Fatal error", QMessageBox::Critical},
    };
    for (const auto& c : cases) {
        const QString message = QStringLiteral("message %1").arg(static_cast<int>(c.type));
        ASSERT_TRUE(handler.requestErrorDialog(c.type, message));
        const auto& request = presenter.shown().last().request;
        EXPECT_EQ(QString::fromLatin1(c.title), request.title);
        EXPECT_EQ(c.icon, request.icon);
        EXPECT_EQ(message, request.text);
    }
}

TEST(ErrorDialogHandlerTest, KeyOnScreenDropsRequestUntilClosed) {
    ScriptedDialogPresenter presenter;
    ErrorDialogHandler handler(&presenter);
    QSignalSpy clicked(&handler, &ErrorDialogHandler::stdButtonClicked);

    EXPECT_TRUE(handler.requestErrorDialog(warningProps(handler, QStringLiteral("disk full"))));
    ASSERT_EQ(1, presenter.openCount());
    EXPECT_FALSE(handler.requestErrorDialog(warningProps(handler, QStringLiteral("disk full"))));
    EXPECT_TRUE(handler.requestErrorDialog(warningProps(handler, QStringLiteral("other"))));
    EXPECT_EQ(2, presenter.shown().size());

    presenter.close(0, QMessageBox::Ok);
    ASSERT_EQ(1, clicked.count());
    EXPECT_EQ(QStringLiteral("disk full"), clicked[0][0].toString());
    EXPECT_EQ(QMessageBox::Ok, clicked[0][1].value<QMessageBox::StandardButton>());

    EXPECT_TRUE(handler.requestErrorDialog(warningProps(handler, QStringLiteral("disk full"))));
}

TEST(ErrorDialogHandlerTest, IgnoreSuppressesKeyForTheRun) {
    ScriptedDialogPresenter presenter;
    ErrorDialogHandler handler(&presenter);
    kwelo::test::LogCapture capture;

    ErrorDialogProperties* pProps = warningProps(handler, QStringLiteral("script broken"));
    pProps->addButton(QMessageBox::Retry);
    pProps->addButton(QMessageBox::Ignore);
    ASSERT_TRUE(handler.requestErrorDialog(pProps));
    presenter.close(0, QMessageBox::Ignore);
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("Suppressing this")));

    EXPECT_FALSE(handler.requestErrorDialog(warningProps(handler, QStringLiteral("script broken"))));
    EXPECT_FALSE(handler.requestErrorDialog(DialogType::Critical, QStringLiteral("script broken")));
    EXPECT_EQ(1, presenter.shown().size());
}

TEST(ErrorDialogHandlerTest, ModalRequestReturnsAfterTheBoxIsClosed) {
    ScriptedDialogPresenter presenter;
    ErrorDialogHandler handler(&presenter);
    bool nestedResult = true;
    presenter.responder = [&](const kwelo::MessageBoxRequest& request) {
        // While the modal box is on screen its key is taken.
        nestedResult = handler.requestErrorDialog(DialogType::Warning, request.text);
        return QMessageBox::Retry;
    };
    QSignalSpy clicked(&handler, &ErrorDialogHandler::stdButtonClicked);
    EXPECT_TRUE(handler.requestErrorDialog(DialogType::Warning, QStringLiteral("modal")));
    EXPECT_FALSE(nestedResult);
    ASSERT_EQ(1, clicked.count());
    EXPECT_EQ(QMessageBox::Retry, clicked[0][1].value<QMessageBox::StandardButton>());
    // Closed with Retry: the key is free again.
    presenter.responder = nullptr;
    EXPECT_TRUE(handler.requestErrorDialog(DialogType::Warning, QStringLiteral("modal")));
}

TEST(ErrorDialogHandlerTest, RequestsFromWorkerThreadShowOnMainThreadOnce) {
    ScriptedDialogPresenter presenter;
    ErrorDialogHandler handler(&presenter);
    bool results[2] = {};
    QThread* pWorker = QThread::create([&] {
        for (bool& result : results) {
            result = handler.requestErrorDialog(warningProps(handler, QStringLiteral("worker")));
        }
    });
    pWorker->start();
    pWorker->wait();
    delete pWorker;
    // Queued to the main thread: nothing is shown before events run.
    EXPECT_EQ(0, presenter.shown().size());
    QCoreApplication::processEvents();
    EXPECT_TRUE(results[0]);
    EXPECT_FALSE(results[1]);
    EXPECT_EQ(1, presenter.shown().size());
}

TEST(ErrorDialogHandlerTest, EmptyTextIsDropped) {
    ScriptedDialogPresenter presenter;
    ErrorDialogHandler handler(&presenter);
    kwelo::test::LogCapture capture;
    EXPECT_FALSE(handler.requestErrorDialog(handler.newDialogProperties()));
    ASSERT_EQ(1, capture.debugAsserts().size());
    EXPECT_TRUE(capture.debugAsserts()[0].text.contains(QStringLiteral("!text.isEmpty()")));
    EXPECT_EQ(0, presenter.shown().size());
}

TEST(ErrorDialogHandlerTest, RecordReachesThePresenter) {
    ScriptedDialogPresenter presenter;
    ErrorDialogHandler handler(&presenter);
    ErrorDialogProperties* pProps = handler.newDialogProperties();
    pProps->setType(DialogType::Question);
    pProps->setTitle(QStringLiteral("Export"));
    pProps->setText(QStringLiteral("Overwrite?"));
    pProps->setInfoText(QStringLiteral("The file exists."));
    pProps->setDetails(QStringLiteral("path"), false);
    pProps->addButton(QMessageBox::Yes);
    pProps->addButton(QMessageBox::No);
    pProps->setDefaultButton(QMessageBox::No);
    pProps->setEscapeButton(QMessageBox::No);
    ASSERT_TRUE(handler.requestErrorDialog(pProps));
    const auto& request = presenter.shown().last().request;
    EXPECT_EQ(QStringLiteral("Kwelo - Export"), request.title);
    EXPECT_EQ(QStringLiteral("The file exists."), request.infoText);
    EXPECT_EQ(QStringLiteral("path"), request.details);
    EXPECT_EQ((QList<QMessageBox::StandardButton>{QMessageBox::Yes, QMessageBox::No}),
            request.buttons);
    EXPECT_EQ(QMessageBox::No, request.defaultButton);
    EXPECT_EQ(QMessageBox::No, request.escapeButton);
    EXPECT_TRUE(request.modal);
    EXPECT_FALSE(request.geometry.has_value());
}

TEST(ErrorDialogHandlerTest, MonospaceDetailsLayout) {
    const struct {
        QRect screen;
        QSize box;
        int minTextWidth;
    } cases[] = {
            {QRect(0, 0, 1024, 768), QSize(944, 500), 894},
            {QRect(0, 0, 1920, 1080), QSize(1000, 500), 950},
            {QRect(0, 0, 800, 560), QSize(720, 480), 670},
    };
    for (const auto& c : cases) {
        const auto layout = MonospaceDetailsLayout::forScreen(c.screen);
        EXPECT_EQ(c.box, layout.geometry.size());
        EXPECT_EQ(c.screen.center(), layout.geometry.center());
        EXPECT_TRUE(layout.styleSheet.contains(QStringLiteral("min-width: %1px").arg(c.minTextWidth)))
                << layout.styleSheet.toStdString();
        EXPECT_TRUE(layout.styleSheet.contains(
                QStringLiteral("max-height: %1px").arg(c.box.height())));
    }
}

TEST(ErrorDialogHandlerTest, NonInteractiveQuestionTakesDefaultAndLogs) {
    // Tests run without anyone to answer: the process-wide presenter answers.
    ASSERT_FALSE(kwelo::DialogPresenter::isInteractive());
    ErrorDialogHandler handler;
    kwelo::test::LogCapture capture;
    QSignalSpy clicked(&handler, &ErrorDialogHandler::stdButtonClicked);
    ErrorDialogProperties* pProps = handler.newDialogProperties();
    pProps->setType(DialogType::Question);
    pProps->setText(QStringLiteral("Keep the unsaved set?"));
    pProps->addButton(QMessageBox::Yes);
    pProps->addButton(QMessageBox::No);
    pProps->setDefaultButton(QMessageBox::No);
    ASSERT_TRUE(handler.requestErrorDialog(pProps));
    ASSERT_EQ(1, clicked.count());
    EXPECT_EQ(QMessageBox::No, clicked[0][1].value<QMessageBox::StandardButton>());
    EXPECT_TRUE(capture.contains(QtInfoMsg, QStringLiteral("Keep the unsaved set?")));
}

} // namespace

// Lower layers without the widget toolkit (the settings store) show critical
// errors through the presenter the process-wide handler installs.
TEST(ErrorDialogHandlerTest, ProcessWideHandlerPresentsCriticalErrorsOfLowerLayers) {
    ScriptedDialogPresenter presenter;
    kwelo::DialogPresenter* const pPrevious = kwelo::DialogPresenter::setInstance(&presenter);
    ErrorDialogHandler::instance();
    EXPECT_TRUE(kwelo::presentCriticalErrorAndQuit(QStringLiteral("settings file unwritable")));
    kwelo::DialogPresenter::setInstance(pPrevious);
    ASSERT_EQ(1, presenter.shown().size());
    const auto& request = presenter.shown().last().request;
    EXPECT_EQ(QStringLiteral("Kwelo - Critical error"), request.title);
    EXPECT_EQ(QStringLiteral("settings file unwritable"), request.text);
}

#include "util/dialogpresenter.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QPointer>
#include <QTimer>

#include "support/extra/scripteddialogpresenter.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"
#include "util/filedialog.h"

namespace {

using kwelo::DialogPresenter;
using kwelo::MessageBoxRequest;

const QString kPlaylistFilters =
        QStringLiteral("M3U Playlist (*.m3u);;M3U8 Playlist (*.m3u8);;PLS Playlist (*.pls)");
const QString kM3u = QStringLiteral("M3U Playlist (*.m3u)");
const QString kPls = QStringLiteral("PLS Playlist (*.pls)");

// A save dialog through the installed presenter, as the callers of the
// extension check show it.
QString showSaveDialog(
        const QString& caption, const QString& dir, const QString& filters, QString* pFilter) {
    return DialogPresenter::instance().getSaveFileName(nullptr, caption, dir, filters, pFilter);
}

TEST(DialogPresenterTest, DefaultAnswer) {
    using B = QMessageBox::StandardButton;
    const struct {
        QList<B> buttons;
        B defaultButton;
        B escapeButton;
        B answer;
    } cases[] = {
            {{B::Yes, B::No}, B::No, B::NoButton, B::No},
            {{B::Yes, B::No}, B::NoButton, B::No, B::No},
            {{B::Save, B::Discard}, B::NoButton, B::NoButton, B::Save},
            {{}, B::NoButton, B::NoButton, B::Ok},
    };
    for (const auto& c : cases) {
        MessageBoxRequest request;
        request.buttons = c.buttons;
        request.defaultButton = c.defaultButton;
        request.escapeButton = c.escapeButton;
        EXPECT_EQ(c.answer, request.defaultAnswer());
    }
}

TEST(DialogPresenterTest, ButtonListInToolkitOrder) {
    EXPECT_EQ((QList<QMessageBox::StandardButton>{QMessageBox::Ok, QMessageBox::Cancel}),
            DialogPresenter::buttonList(QMessageBox::Cancel | QMessageBox::Ok));
}

class EnvGuard {
  public:
    explicit EnvGuard(const char* name)
            : m_name(name),
              m_set(qEnvironmentVariableIsSet(name)),
              m_value(qgetenv(name)) {
    }
    ~EnvGuard() {
        if (m_set) {
            qputenv(m_name, m_value);
        } else {
            qunsetenv(m_name);
        }
    }

  private:
    const char* m_name;
    bool m_set;
    QByteArray m_value;
};

TEST(DialogPresenterTest, NobodyToAnswer) {
    const EnvGuard nonInteractive("KWELO_NONINTERACTIVE");
    const EnvGuard socket("OSTREL_RFB_SOCKET");
    qputenv("KWELO_NONINTERACTIVE", "1");
    qunsetenv("OSTREL_RFB_SOCKET");
    EXPECT_FALSE(DialogPresenter::isInteractive());
    // The tests' platform is offscreen: still nobody to answer.
    qunsetenv("KWELO_NONINTERACTIVE");
    EXPECT_FALSE(DialogPresenter::isInteractive());
    qputenv("OSTREL_RFB_SOCKET", "/run/host.sock");
    EXPECT_FALSE(DialogPresenter::isInteractive());
}

TEST(DialogPresenterTest, HeadlessTakesDefaultsAtOnce) {
    kwelo::HeadlessDialogPresenter presenter;
    kwelo::test::LogCapture capture;
    EXPECT_EQ(QMessageBox::No,
            presenter.question(nullptr,
                    QStringLiteral("Title"),
                    QStringLiteral("Delete everything?"),
                    QMessageBox::Yes | QMessageBox::No,
                    QMessageBox::No));
    EXPECT_TRUE(capture.contains(QtInfoMsg, QStringLiteral("Delete everything?")));
    EXPECT_EQ(QMessageBox::Ok,
            presenter.critical(nullptr, QStringLiteral("T"), QStringLiteral("Broken")));
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("Broken")));

    // A non-modal box is closed at once through its callback.
    MessageBoxRequest request;
    request.modal = false;
    request.text = QStringLiteral("later");
    request.buttons = {QMessageBox::Retry, QMessageBox::Ignore};
    QMessageBox::StandardButton closedWith = QMessageBox::NoButton;
    EXPECT_EQ(QMessageBox::NoButton,
            presenter.showMessageBox(request,
                    [&](QMessageBox::StandardButton button) { closedWith = button; }));
    EXPECT_EQ(QMessageBox::Retry, closedWith);

    EXPECT_TRUE(presenter.getOpenFileName(nullptr, QStringLiteral("Open"), {}, {}).isEmpty());
    EXPECT_TRUE(presenter.getExistingDirectory(nullptr, QStringLiteral("Dir"), {}).isEmpty());
    auto progress = presenter.createProgressDialog(QStringLiteral("Work"), {}, 0, 100);
    EXPECT_EQ(100, progress->maximum());
}

TEST(DialogPresenterTest, ScriptedPresenterIsInstalledWhileItLives) {
    DialogPresenter* before = &DialogPresenter::instance();
    {
        kwelo::test::ScriptedDialogPresenter scripted;
        EXPECT_EQ(&scripted, &DialogPresenter::instance());
        scripted.responder = [](const MessageBoxRequest&) { return QMessageBox::Yes; };
        EXPECT_EQ(QMessageBox::Yes,
                DialogPresenter::instance().question(
                        nullptr, QStringLiteral("T"), QStringLiteral("Sure?")));
        scripted.fileAnswers = {QStringLiteral("/tmp/a.m3u")};
        EXPECT_EQ(QStringLiteral("/tmp/a.m3u"),
                DialogPresenter::instance().getSaveFileName(
                        nullptr, QStringLiteral("Export"), {}, {}));
    }
    EXPECT_EQ(before, &DialogPresenter::instance());
}

TEST(DialogPresenterTest, FilterChosenInTheSaveDialogDecidesTheExtension) {
    kwelo::test::ScriptedDialogPresenter scripted;
    scripted.fileAnswers = {QStringLiteral("/nonexistent/set.pls")};
    scripted.filterAnswers = {kM3u};
    EXPECT_EQ(QStringLiteral("/nonexistent/set.m3u"),
            getFilePathWithVerifiedExtensionFromFileDialog(
                    QStringLiteral("Export"), QString(), kPlaylistFilters, kPls, showSaveDialog));
    EXPECT_EQ(QStringList{kPls}, scripted.offeredFilters);
}

TEST(DialogPresenterTest, HeadlessSaveDialogKeepsTheFilter) {
    kwelo::HeadlessDialogPresenter presenter;
    QString filter = kPls;
    const QString answer = presenter.getSaveFileName(
            nullptr, QStringLiteral("Export"), {}, kPlaylistFilters, &filter);
    EXPECT_TRUE(answer.isEmpty());
    EXPECT_EQ(kPls, filter);
}

} // namespace

namespace {

QMessageBox* findOpenBox(const QString& text) {
    for (QWidget* pWidget : QApplication::topLevelWidgets()) {
        auto* pBox = qobject_cast<QMessageBox*>(pWidget);
        if (pBox && pBox->isVisible() && pBox->text() == text) {
            return pBox;
        }
    }
    return nullptr;
}

// The widget presenter on the offscreen platform: real boxes, closed by a
// timer standing in for the user.
TEST(WidgetDialogPresenterTest, ModalBoxReturnsTheClickedButton) {
    kwelo::WidgetDialogPresenter presenter;
    MessageBoxRequest request;
    request.icon = QMessageBox::Warning;
    request.title = QStringLiteral("Kwelo - Warning");
    request.text = QStringLiteral("modal box");
    request.infoText = QStringLiteral("info");
    request.buttons = {QMessageBox::Retry, QMessageBox::Ignore};
    request.buttonTexts = {{QMessageBox::Ignore, QStringLiteral("Later")}};
    request.defaultButton = QMessageBox::Retry;
    QString seenTitle;
    QString seenButtonText;
    QTimer clicker;
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        if (QMessageBox* pBox = findOpenBox(QStringLiteral("modal box"))) {
            seenTitle = pBox->windowTitle();
            seenButtonText = pBox->button(QMessageBox::Ignore)->text();
            pBox->button(QMessageBox::Ignore)->click();
        }
    });
    clicker.start(10);
    QMessageBox::StandardButton closedWith = QMessageBox::NoButton;
    EXPECT_EQ(QMessageBox::Ignore,
            presenter.showMessageBox(request,
                    [&](QMessageBox::StandardButton button) { closedWith = button; }));
    EXPECT_EQ(QMessageBox::Ignore, closedWith);
    EXPECT_EQ(QStringLiteral("Kwelo - Warning"), seenTitle);
    // A text of our own on a standard button; the answer stays the button.
    EXPECT_EQ(QStringLiteral("Later"), seenButtonText);
}

TEST(WidgetDialogPresenterTest, NonModalBoxReportsWhenClosed) {
    kwelo::WidgetDialogPresenter presenter;
    MessageBoxRequest request;
    request.text = QStringLiteral("non-modal box");
    request.modal = false;
    request.buttons = {QMessageBox::Ok, QMessageBox::Cancel};
    request.geometry = QRect(10, 10, 300, 200);
    QMessageBox::StandardButton closedWith = QMessageBox::NoButton;
    EXPECT_EQ(QMessageBox::NoButton,
            presenter.showMessageBox(request,
                    [&](QMessageBox::StandardButton button) { closedWith = button; }));
    QPointer<QMessageBox> pBox = findOpenBox(QStringLiteral("non-modal box"));
    ASSERT_TRUE(pBox);
    EXPECT_EQ(QMessageBox::NoButton, closedWith);
    pBox->button(QMessageBox::Cancel)->click();
    EXPECT_EQ(QMessageBox::Cancel, closedWith);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(pBox);
}

TEST(WidgetDialogPresenterTest, SaveDialogReportsTheChosenFilter) {
    const kwelo::test::TempDir tempDir;
    const QString answer = tempDir.filePath(QStringLiteral("set"));
    QString offered;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        for (QWidget* pWidget : QApplication::topLevelWidgets()) {
            auto* pDialog = qobject_cast<QFileDialog*>(pWidget);
            if (pDialog && pDialog->isVisible()) {
                offered = pDialog->selectedNameFilter();
                pDialog->selectNameFilter(kM3u);
                pDialog->selectFile(answer);
                // Virtual: the file dialog takes the typed name.
                static_cast<QDialog*>(pDialog)->accept();
                return;
            }
        }
    });
    user.start(10);
    kwelo::WidgetDialogPresenter presenter;
    QString filter = kPls;
    EXPECT_EQ(answer,
            presenter.getSaveFileName(
                    nullptr, QStringLiteral("Export"), tempDir.path(), kPlaylistFilters, &filter));
    EXPECT_EQ(kPls, offered);
    EXPECT_EQ(kM3u, filter);
}

TEST(WidgetDialogPresenterTest, ProgressDialog) {
    kwelo::WidgetDialogPresenter presenter;
    auto progress = presenter.createProgressDialog(QStringLiteral("Work"), QStringLiteral("Abort"), 0, 100);
    progress->setMinimumDuration(60000);
    progress->setMaximum(200);
    progress->setValue(76);
    EXPECT_EQ(0, progress->minimum());
    EXPECT_EQ(200, progress->maximum());
    EXPECT_EQ(76, progress->value());
    EXPECT_TRUE(progress->autoClose());
    progress->reset();
    progress.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

#include "util/dialogpresenter.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMetaEnum>
#include <QPointer>
#include <QProgressDialog>
#include <atomic>

#include "util/logger.h"

namespace kwelo {

namespace {

const Logger kLogger("DialogPresenter");

std::atomic<DialogPresenter*> s_installed{nullptr};

const char* buttonName(QMessageBox::StandardButton button) {
    const QMetaObject& meta = QMessageBox::staticMetaObject;
    const QMetaEnum buttons = meta.enumerator(meta.indexOfEnumerator("StandardButtons"));
    const char* name = buttons.valueToKey(button);
    return name ? name : "NoButton";
}

class WidgetProgressDialog : public ProgressDialog {
  public:
    WidgetProgressDialog(const QString& labelText,
            const QString& cancelButtonText,
            int minimum,
            int maximum)
            : m_dialog(new QProgressDialog(labelText, cancelButtonText, minimum, maximum)) {
        m_dialog->setWindowModality(Qt::ApplicationModal);
        connect(m_dialog, &QProgressDialog::canceled, this, &ProgressDialog::canceled);
    }
    ~WidgetProgressDialog() override {
        // The dialog may be inside its own event processing (cancel pressed).
        if (m_dialog) {
            m_dialog->deleteLater();
        }
    }

    void setRange(int minimum, int maximum) override {
        m_dialog->setRange(minimum, maximum);
    }
    void setMaximum(int maximum) override {
        m_dialog->setMaximum(maximum);
    }
    void setValue(int value) override {
        m_dialog->setValue(value);
    }
    void setMinimumDuration(int millis) override {
        m_dialog->setMinimumDuration(millis);
    }
    int minimum() const override {
        return m_dialog->minimum();
    }
    int maximum() const override {
        return m_dialog->maximum();
    }
    int value() const override {
        return m_dialog->value();
    }
    bool autoClose() const override {
        return m_dialog->autoClose();
    }
    void reset() override {
        m_dialog->reset();
    }

  private:
    QPointer<QProgressDialog> m_dialog;
};

} // namespace

QMessageBox::StandardButton MessageBoxRequest::defaultAnswer() const {
    if (defaultButton != QMessageBox::NoButton) {
        return defaultButton;
    }
    if (escapeButton != QMessageBox::NoButton) {
        return escapeButton;
    }
    if (!buttons.isEmpty()) {
        return buttons.first();
    }
    return QMessageBox::Ok;
}

DialogPresenter& DialogPresenter::instance() {
    if (DialogPresenter* pInstalled = s_installed.load()) {
        return *pInstalled;
    }
    // Asked at every dialog: a dialog requested before the application
    // object exists must not decide for the rest of the run.
    static HeadlessDialogPresenter s_headless;
    static WidgetDialogPresenter s_widgets;
    if (isInteractive()) {
        return s_widgets;
    }
    return s_headless;
}

DialogPresenter* DialogPresenter::setInstance(DialogPresenter* presenter) {
    return s_installed.exchange(presenter);
}

bool DialogPresenter::isInteractive() {
    if (!qEnvironmentVariable("OSTREL_RFB_SOCKET").isEmpty()) {
        return false;
    }
    if (qEnvironmentVariableIsSet("KWELO_NONINTERACTIVE")) {
        return false;
    }
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return false;
    }
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

QList<QMessageBox::StandardButton> DialogPresenter::buttonList(
        QMessageBox::StandardButtons buttons) {
    QList<QMessageBox::StandardButton> result;
    for (uint mask = QMessageBox::FirstButton; mask <= QMessageBox::LastButton; mask <<= 1) {
        if (buttons.testFlag(static_cast<QMessageBox::StandardButton>(mask))) {
            result.append(static_cast<QMessageBox::StandardButton>(mask));
        }
    }
    return result;
}

QMessageBox::StandardButton DialogPresenter::showStandardBox(QMessageBox::Icon icon,
        QWidget* parent,
        const QString& title,
        const QString& text,
        QMessageBox::StandardButtons buttons,
        QMessageBox::StandardButton defaultButton) {
    MessageBoxRequest request;
    request.icon = icon;
    request.parent = parent;
    request.title = title;
    request.text = text;
    request.buttons = buttonList(buttons);
    request.defaultButton = defaultButton;
    request.modal = true;
    return showMessageBox(request);
}

QMessageBox::StandardButton DialogPresenter::question(QWidget* parent,
        const QString& title,
        const QString& text,
        QMessageBox::StandardButtons buttons,
        QMessageBox::StandardButton defaultButton) {
    return showStandardBox(QMessageBox::Question, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton DialogPresenter::information(QWidget* parent,
        const QString& title,
        const QString& text,
        QMessageBox::StandardButtons buttons,
        QMessageBox::StandardButton defaultButton) {
    return showStandardBox(QMessageBox::Information, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton DialogPresenter::warning(QWidget* parent,
        const QString& title,
        const QString& text,
        QMessageBox::StandardButtons buttons,
        QMessageBox::StandardButton defaultButton) {
    return showStandardBox(QMessageBox::Warning, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton DialogPresenter::critical(QWidget* parent,
        const QString& title,
        const QString& text,
        QMessageBox::StandardButtons buttons,
        QMessageBox::StandardButton defaultButton) {
    return showStandardBox(QMessageBox::Critical, parent, title, text, buttons, defaultButton);
}

// --- headless ---

QMessageBox::StandardButton HeadlessDialogPresenter::showMessageBox(
        const MessageBoxRequest& request,
        std::function<void(QMessageBox::StandardButton)> onClosed) {
    const QMessageBox::StandardButton answer = request.defaultAnswer();
    // Errors and warnings must reach the log at the default level.
    const bool important = request.icon == QMessageBox::Warning ||
            request.icon == QMessageBox::Critical;
    QDebug line = important ? kLogger.warning() : kLogger.info();
    line << "Dialog without anyone to answer:" << request.title << "-" << request.text;
    if (!request.infoText.isEmpty()) {
        line << "-" << request.infoText;
    }
    line << "- answered" << buttonName(answer);
    if (onClosed) {
        onClosed(answer);
    }
    return request.modal ? answer : QMessageBox::NoButton;
}

QString HeadlessDialogPresenter::getOpenFileName(
        QWidget*, const QString& caption, const QString&, const QString&) {
    kLogger.info() << "File dialog without anyone to answer:" << caption << "- cancelled";
    return {};
}

QStringList HeadlessDialogPresenter::getOpenFileNames(
        QWidget*, const QString& caption, const QString&, const QString&) {
    kLogger.info() << "File dialog without anyone to answer:" << caption << "- cancelled";
    return {};
}

QString HeadlessDialogPresenter::getSaveFileName(
        QWidget*, const QString& caption, const QString&, const QString&, QString*) {
    kLogger.info() << "File dialog without anyone to answer:" << caption << "- cancelled";
    return {};
}

QString HeadlessDialogPresenter::getExistingDirectory(
        QWidget*, const QString& caption, const QString&) {
    kLogger.info() << "Folder dialog without anyone to answer:" << caption << "- cancelled";
    return {};
}

std::unique_ptr<ProgressDialog> HeadlessDialogPresenter::createProgressDialog(
        const QString& labelText, const QString&, int minimum, int maximum) {
    kLogger.info() << "Progress without a dialog:" << labelText;
    return std::make_unique<HeadlessProgressDialog>(minimum, maximum);
}

// --- widgets ---

QMessageBox::StandardButton WidgetDialogPresenter::showMessageBox(
        const MessageBoxRequest& request,
        std::function<void(QMessageBox::StandardButton)> onClosed) {
    auto* pBox = new QMessageBox(request.parent);
    pBox->setIcon(request.icon);
    pBox->setWindowTitle(request.title);
    pBox->setText(request.text);
    if (!request.infoText.isEmpty()) {
        pBox->setInformativeText(request.infoText);
    }
    if (!request.details.isEmpty()) {
        pBox->setDetailedText(request.details);
    }
    if (request.geometry) {
        pBox->setGeometry(*request.geometry);
    }
    if (!request.styleSheet.isEmpty()) {
        pBox->setStyleSheet(request.styleSheet);
    }
    for (const auto button : request.buttons) {
        QAbstractButton* pButton = pBox->addButton(button);
        const auto text = request.buttonTexts.constFind(button);
        if (pButton && text != request.buttonTexts.constEnd()) {
            pButton->setText(*text);
        }
    }
    if (request.defaultButton != QMessageBox::NoButton) {
        pBox->setDefaultButton(request.defaultButton);
    }
    if (request.escapeButton != QMessageBox::NoButton) {
        pBox->setEscapeButton(request.escapeButton);
    }
    pBox->setModal(request.modal);
    pBox->setAttribute(Qt::WA_QuitOnClose, false);

    auto clicked = [pBox]() {
        return pBox->standardButton(pBox->clickedButton());
    };
    if (request.modal) {
        // Owned here: exec() would delete a box marked delete-on-close
        // before its button could be read.
        std::unique_ptr<QMessageBox> owner(pBox);
        pBox->exec();
        const QMessageBox::StandardButton answer = clicked();
        if (onClosed) {
            onClosed(answer);
        }
        return answer;
    }
    pBox->setAttribute(Qt::WA_DeleteOnClose, true);
    QObject::connect(pBox,
            &QMessageBox::finished,
            pBox,
            [clicked, onClosed = std::move(onClosed)](int) {
                if (onClosed) {
                    onClosed(clicked());
                }
            });
    pBox->show();
    return QMessageBox::NoButton;
}

QString WidgetDialogPresenter::getOpenFileName(
        QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QStringList WidgetDialogPresenter::getOpenFileNames(
        QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
}

QString WidgetDialogPresenter::getSaveFileName(QWidget* parent,
        const QString& caption,
        const QString& dir,
        const QString& filter,
        QString* pSelectedFilter) {
    return QFileDialog::getSaveFileName(parent, caption, dir, filter, pSelectedFilter);
}

QString WidgetDialogPresenter::getExistingDirectory(
        QWidget* parent, const QString& caption, const QString& dir) {
    return QFileDialog::getExistingDirectory(parent, caption, dir);
}

std::unique_ptr<ProgressDialog> WidgetDialogPresenter::createProgressDialog(
        const QString& labelText, const QString& cancelButtonText, int minimum, int maximum) {
    return std::make_unique<WidgetProgressDialog>(labelText, cancelButtonText, minimum, maximum);
}

} // namespace kwelo

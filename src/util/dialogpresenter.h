#pragma once

#include <QList>
#include <QMap>
#include <QMessageBox>
#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace kwelo {

// One message box as the caller describes it.
struct MessageBoxRequest {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QString infoText;
    QString details;
    // Buttons in the order they are added; none leaves the choice to the box.
    QList<QMessageBox::StandardButton> buttons;
    // Texts of our own for some of those buttons (e.g. "Keep Current
    // Beatgrids" on No); the answer is still the standard button.
    QMap<QMessageBox::StandardButton, QString> buttonTexts;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QMessageBox::StandardButton escapeButton = QMessageBox::NoButton;
    bool modal = true;
    // Optional placement and style of the box (used for wide detail boxes).
    std::optional<QRect> geometry;
    QString styleSheet;
    QWidget* parent = nullptr;

    // The answer taken when nobody can answer: the default button, else the
    // escape button, else the first button, else Ok (what a box without
    // buttons shows).
    QMessageBox::StandardButton defaultAnswer() const;
};

// A progress dialog as the task monitor uses it. The interactive form wraps
// the toolkit's dialog; the non-interactive form only keeps the values.
class ProgressDialog : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    ~ProgressDialog() override = default;

    virtual void setRange(int minimum, int maximum) = 0;
    virtual void setMaximum(int maximum) = 0;
    virtual void setValue(int value) = 0;
    virtual void setMinimumDuration(int millis) = 0;
    virtual int minimum() const = 0;
    virtual int maximum() const = 0;
    virtual int value() const = 0;
    virtual bool autoClose() const = 0;
    // Resets the dialog, which also hides it.
    virtual void reset() = 0;

  signals:
    // The user pressed the cancel button.
    void canceled();
};

// The one way the system shows dialogs. The process-wide presenter shows
// real widgets unless nobody can answer them (see isInteractive); then it
// logs every dialog and takes its default answer at once. Tests install a
// scripted presenter.
class DialogPresenter {
  public:
    virtual ~DialogPresenter() = default;

    // Shows a message box. A modal box is closed when this returns: its
    // button is passed to onClosed (if given) and returned. A non-modal box
    // returns NoButton at once and calls onClosed when it is closed.
    virtual QMessageBox::StandardButton showMessageBox(const MessageBoxRequest& request,
            std::function<void(QMessageBox::StandardButton)> onClosed = {}) = 0;

    // File dialogs; an empty result means cancelled.
    virtual QString getOpenFileName(QWidget* parent,
            const QString& caption,
            const QString& dir,
            const QString& filter) = 0;
    virtual QStringList getOpenFileNames(QWidget* parent,
            const QString& caption,
            const QString& dir,
            const QString& filter) = 0;
    // The selected filter, when given, is the one offered first and
    // becomes the one the user chose.
    virtual QString getSaveFileName(QWidget* parent,
            const QString& caption,
            const QString& dir,
            const QString& filter,
            QString* pSelectedFilter = nullptr) = 0;
    virtual QString getExistingDirectory(QWidget* parent,
            const QString& caption,
            const QString& dir) = 0;

    // An application-modal progress dialog, shown by the toolkit only when
    // the work lasts longer than its minimum duration. The caller owns it.
    virtual std::unique_ptr<ProgressDialog> createProgressDialog(const QString& labelText,
            const QString& cancelButtonText,
            int minimum,
            int maximum) = 0;

    // Convenience forms of the toolkit's static message boxes (modal).
    QMessageBox::StandardButton question(QWidget* parent,
            const QString& title,
            const QString& text,
            QMessageBox::StandardButtons buttons =
                    QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No),
            QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    QMessageBox::StandardButton information(QWidget* parent,
            const QString& title,
            const QString& text,
            QMessageBox::StandardButtons buttons = QMessageBox::Ok,
            QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    QMessageBox::StandardButton warning(QWidget* parent,
            const QString& title,
            const QString& text,
            QMessageBox::StandardButtons buttons = QMessageBox::Ok,
            QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    QMessageBox::StandardButton critical(QWidget* parent,
            const QString& title,
            const QString& text,
            QMessageBox::StandardButtons buttons = QMessageBox::Ok,
            QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

    // The installed presenter, or the default one for this process.
    static DialogPresenter& instance();
    // Installs a presenter (not owned; null restores the default) and
    // returns the one installed before.
    static DialogPresenter* setInstance(DialogPresenter* presenter);

    // False when nobody can answer a dialog: the process serves a host's
    // display (OSTREL_RFB_SOCKET not empty), the platform is "offscreen" or
    // "minimal", KWELO_NONINTERACTIVE is set, or there is no widget
    // application.
    static bool isInteractive();

    // Splits a set of buttons into the toolkit's order.
    static QList<QMessageBox::StandardButton> buttonList(QMessageBox::StandardButtons buttons);

  private:
    QMessageBox::StandardButton showStandardBox(QMessageBox::Icon icon,
            QWidget* parent,
            const QString& title,
            const QString& text,
            QMessageBox::StandardButtons buttons,
            QMessageBox::StandardButton defaultButton);
};

// Answers every dialog at once with its default and logs it.
class HeadlessDialogPresenter : public DialogPresenter {
  public:
    QMessageBox::StandardButton showMessageBox(const MessageBoxRequest& request,
            std::function<void(QMessageBox::StandardButton)> onClosed = {}) override;
    QString getOpenFileName(QWidget* parent,
            const QString& caption,
            const QString& dir,
            const QString& filter) override;
    QStringList getOpenFileNames(QWidget* parent,
            const QString& caption,
            const QString& dir,
            const QString& filter) override;
    QString getSaveFileName(QWidget* parent,
            const QString& caption,
            const QString& dir,
            const QString& filter,
            QString* pSelectedFilter = nullptr) override;
    QString getExistingDirectory(QWidget* parent,
            const QString& caption,
            const QString& dir) override;
    std::unique_ptr<ProgressDialog> createProgressDialog(const QString& labelText,
            const QString& cancelButtonText,
            int minimum,
            int maximum) override;
};

// Shows real widgets.
class WidgetDialogPresenter : public DialogPresenter {
  public:
    QMessageBox::StandardButton showMessageBox(const MessageBoxRequest& request,
            std::function<void(QMessageBox::StandardButton)> onClosed = {}) override;
    QString getOpenFileName(QWidget* parent,
            const QString& caption,
            const QString& dir,
            const QString& filter) override;
    QStringList getOpenFileNames(QWidget* parent,
            const QString& caption,
            const QString& dir,
            const QString& filter) override;
    QString getSaveFileName(QWidget* parent,
            const QString& caption,
            const QString& dir,
            const QString& filter,
            QString* pSelectedFilter = nullptr) override;
    QString getExistingDirectory(QWidget* parent,
            const QString& caption,
            const QString& dir) override;
    std::unique_ptr<ProgressDialog> createProgressDialog(const QString& labelText,
            const QString& cancelButtonText,
            int minimum,
            int maximum) override;
};

// A progress dialog that is never shown: it keeps the values, and cancels
// only when someone emits canceled().
class HeadlessProgressDialog : public ProgressDialog {
    Q_OBJECT
  public:
    HeadlessProgressDialog(int minimum, int maximum)
            : m_minimum(minimum),
              m_maximum(maximum) {
    }

    void setRange(int minimum, int maximum) override {
        m_minimum = minimum;
        m_maximum = maximum;
    }
    void setMaximum(int maximum) override {
        m_maximum = maximum;
    }
    void setValue(int value) override {
        m_value = value;
    }
    void setMinimumDuration(int millis) override {
        m_minimumDuration = millis;
    }
    int minimum() const override {
        return m_minimum;
    }
    int maximum() const override {
        return m_maximum;
    }
    int value() const override {
        return m_value;
    }
    bool autoClose() const override {
        return true;
    }
    void reset() override {
        m_value = -1;
        ++m_resetCount;
    }

    int minimumDuration() const {
        return m_minimumDuration;
    }
    int resetCount() const {
        return m_resetCount;
    }

  private:
    int m_minimum;
    int m_maximum;
    // -1 like the toolkit's dialog before the first value.
    int m_value = -1;
    int m_minimumDuration = 0;
    int m_resetCount = 0;
};

} // namespace kwelo

#pragma once

#include <QList>
#include <QMessageBox>
#include <QMutex>
#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>
#include <memory>

namespace kwelo {
class DialogPresenter;
} // namespace kwelo

enum class DialogType {
    None = 0,
    Question = 1,
    Information = 2,
    Warning = 3,
    Critical = 4,
    Fatal = 5,
};

// One error dialog request. A new record is titled with the application
// name; setTitle appends to it.
class ErrorDialogProperties {
  public:
    void setTitle(const QString& title);
    // Also sets the key while it is empty.
    void setText(const QString& text);
    void setType(DialogType type);
    void addButton(QMessageBox::StandardButton button) {
        m_buttons.append(button);
    }
    void setKey(const QString& key) {
        m_key = key;
    }
    void setInfoText(const QString& text) {
        m_infoText = text;
    }
    void setDetails(const QString& details, bool useMonospaceFont = false) {
        m_details = details;
        m_detailsUseMonospaceFont = useMonospaceFont;
    }
    void setModal(bool modal) {
        m_modal = modal;
    }
    void setShouldQuit(bool shouldQuit) {
        m_shouldQuit = shouldQuit;
    }
    void setDefaultButton(QMessageBox::StandardButton button) {
        m_defaultButton = button;
    }
    void setEscapeButton(QMessageBox::StandardButton button) {
        m_escapeButton = button;
    }

    QString m_title;
    QString m_key;
    QString m_text;
    QString m_infoText;
    QString m_details;
    bool m_detailsUseMonospaceFont = false;
    bool m_modal = true;
    bool m_shouldQuit = false;
    DialogType m_type = DialogType::None;
    QMessageBox::Icon m_icon = QMessageBox::NoIcon;
    QList<QMessageBox::StandardButton> m_buttons;
    QMessageBox::StandardButton m_defaultButton = QMessageBox::NoButton;
    QMessageBox::StandardButton m_escapeButton = QMessageBox::NoButton;

  private:
    friend class ErrorDialogHandler;
    ErrorDialogProperties();
};

// Geometry of a box whose details are shown in a monospace text box.
struct MonospaceDetailsLayout {
    QRect geometry;
    QString styleSheet;
    static MonospaceDetailsLayout forScreen(const QRect& screenGeometry);
};

// The process-wide queue of error dialogs: requests come from any thread,
// are shown on the user-interface thread through the dialog presenter, and
// at most one dialog per key is on screen.
class ErrorDialogHandler : public QObject {
    Q_OBJECT
  public:
    // Created on first use and kept until the process ends.
    static ErrorDialogHandler* instance();

    // A handler of its own (tests); null presenter = the process-wide one.
    explicit ErrorDialogHandler(kwelo::DialogPresenter* pPresenter = nullptr,
            QObject* pParent = nullptr);
    ~ErrorDialogHandler() override;

    // The caller fills the record and passes it to requestErrorDialog.
    ErrorDialogProperties* newDialogProperties();

    // Title "Kwelo - <type>", key and text = message.
    bool requestErrorDialog(DialogType type, const QString& message, bool shouldQuit = false);
    // Takes ownership of the record; true when the dialog will be shown,
    // false when dropped (empty text, or its key is on screen or ignored).
    bool requestErrorDialog(ErrorDialogProperties* pProps);

  signals:
    void showErrorDialog(std::shared_ptr<ErrorDialogProperties> props);
    void stdButtonClicked(const QString& key, QMessageBox::StandardButton whichStdButton);

  private slots:
    void errorDialog(std::shared_ptr<ErrorDialogProperties> props);

  private:
    void boxClosed(const QString& key,
            const QString& title,
            QMessageBox::StandardButton whichStdButton);
    void releaseKey(const QString& key);

    kwelo::DialogPresenter* const m_pPresenter;
    QMutex m_mutex;
    // Keys on screen and keys suppressed with Ignore.
    QStringList m_dialogKeys;
};

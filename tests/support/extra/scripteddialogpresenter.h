#pragma once

#include <QList>
#include <QPointer>
#include <functional>

#include "util/dialogpresenter.h"

namespace kwelo::test {

// A presenter for tests: records every dialog and answers as scripted.
// Modal boxes are answered by the responder (default: the box's default
// answer), which runs while the box counts as on screen. Non-modal boxes
// stay open until the test closes them, unless autoCloseNonModal is set.
// Installs itself as the process-wide presenter while it lives.
class ScriptedDialogPresenter : public DialogPresenter {
  public:
    struct Shown {
        MessageBoxRequest request;
        std::function<void(QMessageBox::StandardButton)> onClosed;
        bool open = false;
    };

    ScriptedDialogPresenter();
    ~ScriptedDialogPresenter() override;

    std::function<QMessageBox::StandardButton(const MessageBoxRequest&)> responder;
    bool autoCloseNonModal = false;
    // Answers of file dialogs, taken in order; empty = cancelled.
    QStringList fileAnswers;
    // Filters chosen in save dialogs that offer one, taken in order; when
    // none is left the offered filter stays.
    QStringList filterAnswers;
    // The selected filter offered by each save dialog that was given one.
    QStringList offeredFilters;

    QList<Shown>& shown() {
        return m_shown;
    }
    int openCount() const;
    // Closes the i-th shown box (it must be open) with a button.
    void close(int index, QMessageBox::StandardButton button);
    // The progress dialogs created so far (owned by their callers; null
    // once destroyed).
    QList<QPointer<HeadlessProgressDialog>> progressDialogs;
    QStringList progressLabels;
    QStringList fileCaptions;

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

  private:
    QString takeFileAnswer(const QString& caption);

    QList<Shown> m_shown;
    DialogPresenter* m_pPrevious;
};

} // namespace kwelo::test

#include "support/extra/scripteddialogpresenter.h"

#include <QPointer>

namespace kwelo::test {

ScriptedDialogPresenter::ScriptedDialogPresenter()
        : m_pPrevious(DialogPresenter::setInstance(this)) {
}

ScriptedDialogPresenter::~ScriptedDialogPresenter() {
    DialogPresenter::setInstance(m_pPrevious);
}

int ScriptedDialogPresenter::openCount() const {
    int count = 0;
    for (const auto& shown : m_shown) {
        count += shown.open ? 1 : 0;
    }
    return count;
}

void ScriptedDialogPresenter::close(int index, QMessageBox::StandardButton button) {
    Q_ASSERT(index >= 0 && index < m_shown.size() && m_shown[index].open);
    m_shown[index].open = false;
    // The callback may show further boxes, which appends to the list.
    const auto onClosed = m_shown[index].onClosed;
    if (onClosed) {
        onClosed(button);
    }
}

QMessageBox::StandardButton ScriptedDialogPresenter::showMessageBox(
        const MessageBoxRequest& request,
        std::function<void(QMessageBox::StandardButton)> onClosed) {
    const int index = static_cast<int>(m_shown.size());
    m_shown.append(Shown{request, onClosed, true});
    if (!request.modal && !autoCloseNonModal) {
        return QMessageBox::NoButton;
    }
    const QMessageBox::StandardButton answer =
            responder ? responder(request) : request.defaultAnswer();
    close(index, answer);
    return request.modal ? answer : QMessageBox::NoButton;
}

QString ScriptedDialogPresenter::takeFileAnswer(const QString& caption) {
    fileCaptions.append(caption);
    return fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst();
}

QString ScriptedDialogPresenter::getOpenFileName(
        QWidget*, const QString& caption, const QString&, const QString&) {
    return takeFileAnswer(caption);
}

QStringList ScriptedDialogPresenter::getOpenFileNames(
        QWidget*, const QString& caption, const QString&, const QString&) {
    const QString answer = takeFileAnswer(caption);
    return answer.isEmpty() ? QStringList() : QStringList{answer};
}

QString ScriptedDialogPresenter::getSaveFileName(QWidget*,
        const QString& caption,
        const QString&,
        const QString&,
        QString* pSelectedFilter) {
    if (pSelectedFilter) {
        offeredFilters.append(*pSelectedFilter);
        if (!filterAnswers.isEmpty()) {
            *pSelectedFilter = filterAnswers.takeFirst();
        }
    }
    return takeFileAnswer(caption);
}

QString ScriptedDialogPresenter::getExistingDirectory(
        QWidget*, const QString& caption, const QString&) {
    return takeFileAnswer(caption);
}

std::unique_ptr<ProgressDialog> ScriptedDialogPresenter::createProgressDialog(
        const QString& labelText, const QString&, int minimum, int maximum) {
    auto dialog = std::make_unique<HeadlessProgressDialog>(minimum, maximum);
    progressDialogs.append(QPointer<HeadlessProgressDialog>(dialog.get()));
    progressLabels.append(labelText);
    return dialog;
}

} // namespace kwelo::test

#include "errordialoghandler.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMutexLocker>
#include <QScreen>
#include <QThread>
#include <cstdlib>

#include "util/assert.h"
#include "util/criticalerror.h"
#include "util/dialogpresenter.h"
#include "util/logger.h"
#include "util/versionstore.h"

namespace {

const kwelo::Logger kLogger("ErrorDialogHandler");

QMessageBox::Icon iconOf(DialogType type) {
    switch (type) {
    case DialogType::Question:
        return QMessageBox::Question;
    case DialogType::Information:
        return QMessageBox::Information;
    case DialogType::Warning:
        return QMessageBox::Warning;
    case DialogType::Critical:
    case DialogType::Fatal:
        return QMessageBox::Critical;
    case DialogType::None:
        break;
    }
    return QMessageBox::NoIcon;
}

QString titleSuffixOf(DialogType type) {
    switch (type) {
    case DialogType::Question:
        return ErrorDialogHandler::tr("Question");
    case DialogType::Information:
        return ErrorDialogHandler::tr("Information");
    case DialogType::Warning:
        return ErrorDialogHandler::tr("Warning");
    case DialogType::Critical:
        return ErrorDialogHandler::tr("Critical error");
    case DialogType::Fatal:
        return ErrorDialogHandler::tr("Fatal error");
    case DialogType::None:
        break;
    }
    return {};
}

} // namespace

ErrorDialogProperties::ErrorDialogProperties()
        : m_title(VersionStore::applicationName()) {
}

void ErrorDialogProperties::setTitle(const QString& title) {
    m_title.append(QStringLiteral(" - ")).append(title);
}

void ErrorDialogProperties::setText(const QString& text) {
    if (m_key.isEmpty()) {
        m_key = text;
    }
    m_text = text;
}

void ErrorDialogProperties::setType(DialogType type) {
    m_type = type;
    m_icon = iconOf(type);
}

MonospaceDetailsLayout MonospaceDetailsLayout::forScreen(const QRect& screenGeometry) {
    const int width = screenGeometry.width() >= 1080 ? 1000 : screenGeometry.width() - 80;
    const int height = screenGeometry.height() >= 580 ? 500 : screenGeometry.height() - 80;
    MonospaceDetailsLayout layout;
    layout.geometry = QRect(0, 0, width, height);
    layout.geometry.moveCenter(screenGeometry.center());
    layout.styleSheet =
            QStringLiteral(
                    "QTextEdit { min-width: %1px ; max-height: %2px; font-family: monospace;}")
                    .arg(width - 50)
                    .arg(height);
    return layout;
}

ErrorDialogHandler* ErrorDialogHandler::instance() {
    // Never destroyed: requests may arrive until the process ends.
    static ErrorDialogHandler* const s_pInstance = [] {
        auto* pHandler = new ErrorDialogHandler();
        if (QCoreApplication::instance()) {
            pHandler->moveToThread(QCoreApplication::instance()->thread());
        }
        // The settings store and other lower layers show critical errors
        // through this handler from now on.
        kwelo::installCriticalErrorPresenter([](const QString& message) {
            ErrorDialogHandler::instance()->requestErrorDialog(
                    DialogType::Critical, message, true);
        });
        return pHandler;
    }();
    return s_pInstance;
}

ErrorDialogHandler::ErrorDialogHandler(kwelo::DialogPresenter* pPresenter, QObject* pParent)
        : QObject(pParent),
          m_pPresenter(pPresenter) {
    qRegisterMetaType<std::shared_ptr<ErrorDialogProperties>>();
    connect(this, &ErrorDialogHandler::showErrorDialog, this, &ErrorDialogHandler::errorDialog);
}

ErrorDialogHandler::~ErrorDialogHandler() = default;

ErrorDialogProperties* ErrorDialogHandler::newDialogProperties() {
    return new ErrorDialogProperties();
}

bool ErrorDialogHandler::requestErrorDialog(
        DialogType type, const QString& message, bool shouldQuit) {
    ErrorDialogProperties* pProps = newDialogProperties();
    pProps->setType(type);
    pProps->setText(message);
    pProps->setShouldQuit(shouldQuit);
    const QString suffix = titleSuffixOf(type);
    if (!suffix.isEmpty()) {
        pProps->setTitle(suffix);
    }
    return requestErrorDialog(pProps);
}

bool ErrorDialogHandler::requestErrorDialog(ErrorDialogProperties* pProps) {
    std::shared_ptr<ErrorDialogProperties> props(pProps);
    if (!props) {
        return false;
    }
    const QString& text = props->m_text;
    VERIFY_OR_DEBUG_ASSERT(!text.isEmpty()) {
        return false;
    }
    {
        // Test and reserve in one step, so that two requests of one key made
        // before the first dialog is on screen do not both show.
        const QMutexLocker locker(&m_mutex);
        if (m_dialogKeys.contains(props->m_key)) {
            return false;
        }
        m_dialogKeys.append(props->m_key);
    }
    emit showErrorDialog(std::move(props));
    return true;
}

void ErrorDialogHandler::errorDialog(std::shared_ptr<ErrorDialogProperties> props) {
    if (QCoreApplication::instance() &&
            QThread::currentThread() != QCoreApplication::instance()->thread()) {
        kLogger.warning()
                << "WARNING: errorDialog not called in the main thread. Not showing error dialog.";
        releaseKey(props->m_key);
        return;
    }

    kwelo::MessageBoxRequest request;
    request.icon = props->m_icon;
    request.title = props->m_title;
    request.text = props->m_text;
    request.infoText = props->m_infoText;
    request.details = props->m_details;
    if (!props->m_details.isEmpty() && props->m_detailsUseMonospaceFont) {
        const QScreen* pScreen = QGuiApplication::primaryScreen();
        if (pScreen) {
            const auto layout = MonospaceDetailsLayout::forScreen(pScreen->geometry());
            request.geometry = layout.geometry;
            request.styleSheet = layout.styleSheet;
        }
    }
    request.buttons = props->m_buttons;
    request.defaultButton = props->m_defaultButton;
    request.escapeButton = props->m_escapeButton;
    request.modal = props->m_modal;

    kwelo::DialogPresenter& presenter =
            m_pPresenter ? *m_pPresenter : kwelo::DialogPresenter::instance();
    const QString key = props->m_key;
    const QString title = props->m_title;
    presenter.showMessageBox(request, [this, key, title](QMessageBox::StandardButton button) {
        boxClosed(key, title, button);
    });

    if (props->m_shouldQuit) {
        if (QCoreApplication::instance()) {
            QCoreApplication::exit(-1);
        } else {
            kLogger.warning() << "QCoreApplication::instance() is NULL! Abruptly quitting...";
            if (props->m_type == DialogType::Fatal) {
                std::abort();
            }
            std::exit(-1);
        }
    }
}

void ErrorDialogHandler::boxClosed(const QString& key,
        const QString& title,
        QMessageBox::StandardButton whichStdButton) {
    emit stdButtonClicked(key, whichStdButton);
    if (whichStdButton == QMessageBox::Ignore) {
        kLogger.warning() << "Suppressing this" << title
                          << "error box for the duration of the application.";
        return;
    }
    releaseKey(key);
}

void ErrorDialogHandler::releaseKey(const QString& key) {
    const QMutexLocker locker(&m_mutex);
    if (!m_dialogKeys.removeOne(key)) {
        kLogger.warning() << "Error dialog key is missing from key list!";
    }
}

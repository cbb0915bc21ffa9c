#include "util/widgethelper.h"

#include <QApplication>
#include <QGuiApplication>
#include <QListWidget>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QWindow>
#include <algorithm>

#include "util/assert.h"
#include "util/logger.h"

namespace kwelo::widgethelper {

namespace {

const Logger kLogger("WidgetHelper");

bool isPopupLike(const QWindow& window) {
    const Qt::WindowType type = window.type();
    return type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen;
}

} // namespace

QPoint mapPopupToScreen(
        const QWidget& widget, const QPoint& popupUpperLeft, const QSize& popupSize) {
    const QScreen* const pScreen = widget.screen();
    VERIFY_OR_DEBUG_ASSERT(pScreen) {
        return popupUpperLeft;
    }
    const QRect screenGeometry = pScreen->geometry();
    const int x = std::max(0,
            std::min(popupUpperLeft.x(), screenGeometry.right() - popupSize.width()));
    const int y = std::max(0,
            std::min(popupUpperLeft.y(), screenGeometry.bottom() - popupSize.height()));
    return QPoint(x, y);
}

QScreen* getScreenForWidgetOrApplication(QWidget* pWidget) {
    VERIFY_OR_DEBUG_ASSERT(qGuiApp) {
        return nullptr;
    }
    if (const QWindow* pFocus = QGuiApplication::focusWindow();
            pFocus && pFocus->isVisible() && !isPopupLike(*pFocus) && pFocus->screen()) {
        return pFocus->screen();
    }
    if (const QWidget* pActive = QApplication::activeWindow(); pActive && pActive->screen()) {
        return pActive->screen();
    }
    if (pWidget && pWidget->isVisible() && pWidget->screen()) {
        return pWidget->screen();
    }
    for (const QWindow* pWindow : QGuiApplication::topLevelWindows()) {
        if (pWindow->isVisible() && !isPopupLike(*pWindow) && pWindow->screen()) {
            return pWindow->screen();
        }
    }
    if (pWidget && pWidget->screen()) {
        return pWidget->screen();
    }
    QScreen* const pScreen = QGuiApplication::primaryScreen();
    VERIFY_OR_DEBUG_ASSERT(pScreen) {
        return nullptr;
    }
    kLogger.warning() << "Unable to detect an application window screen. Using primary screen"
                      << pScreen->name();
    return pScreen;
}

void growListWidget(QListWidget& listWidget, const QWidget& parent) {
    QSize limits;
    const QScreen* const pScreen = parent.screen();
    if (pScreen) {
        limits = QSize(pScreen->size().width() * 3 / 4, pScreen->size().height() * 3 / 4);
    } else {
        DEBUG_ASSERT(pScreen);
        kLogger.warning() << "Screen not detected. Assuming screen size of 800x600px.";
        limits = QSize(600, 450);
    }
    const int scrollBarExtent = listWidget.style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int frame = 2 * listWidget.frameWidth();
    const int width = std::min(
            listWidget.sizeHintForColumn(0) + scrollBarExtent + frame, limits.width());
    const int height = std::min(
            listWidget.sizeHintForRow(0) * listWidget.count() + scrollBarExtent + frame,
            limits.height());
    if (width > 0 && height > 0) {
        listWidget.setMinimumSize(width, height);
    }
}

QColor findBaseColor(QWidget* pWidget) {
    for (const QWidget* pCurrent = pWidget; pCurrent; pCurrent = pCurrent->parentWidget()) {
        const QPalette palette = pCurrent->palette();
        if (palette.isBrushSet(QPalette::Active, QPalette::Base)) {
            return palette.color(QPalette::Base);
        }
    }
    return QColor(Qt::black);
}

} // namespace kwelo::widgethelper

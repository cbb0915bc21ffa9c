#pragma once

#include <QColor>
#include <QPoint>
#include <QSize>

class QListWidget;
class QScreen;
class QWidget;

namespace kwelo::widgethelper {

// The upper-left point that keeps a popup of the given size on the
// widget's screen (never above or left of it).
QPoint mapPopupToScreen(const QWidget& widget, const QPoint& popupUpperLeft, const QSize& popupSize);

// The screen the application is shown on, best guess first; null when
// there is none.
QScreen* getScreenForWidgetOrApplication(QWidget* pWidget);

// Makes the list wide and tall enough for its items, within 75 % of the
// screen.
void growListWidget(QListWidget& listWidget, const QWidget& parent);

// The Base colour set explicitly on the widget or its nearest ancestor;
// opaque black when none sets it.
QColor findBaseColor(QWidget* pWidget);

} // namespace kwelo::widgethelper

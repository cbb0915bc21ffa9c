#include "util/osinfo.h"

#include <QGuiApplication>
#include <QPalette>
#include <QSysInfo>

QString getAppleOsVersion() {
    return QSysInfo::prettyProductName();
}

bool darkAppearance() {
    if (!qGuiApp) {
        return false;
    }
    const QPalette palette = QGuiApplication::palette();
    return palette.color(QPalette::Window).lightness() <
            palette.color(QPalette::WindowText).lightness();
}

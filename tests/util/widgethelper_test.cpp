#include "util/widgethelper.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QListWidget>
#include <QScreen>
#include <QWidget>

#include "support/qtprinters.h"
#include "util/osinfo.h"

namespace {

using namespace kwelo::widgethelper;

TEST(WidgetHelperTest, MapPopupToScreen) {
    QWidget widget;
    const QRect screen = widget.screen()->geometry();
    const struct {
        QPoint point;
        QSize size;
        QPoint expected;
    } cases[] = {
            {QPoint(10, 20), QSize(100, 50), QPoint(10, 20)},
            {QPoint(screen.right() - 10, 20), QSize(100, 50),
                    QPoint(screen.right() - 100, 20)},
            {QPoint(10, screen.bottom()), QSize(100, 50), QPoint(10, screen.bottom() - 50)},
            // Wider and taller than the screen.
            {QPoint(50, 50), QSize(screen.width() + 200, screen.height() + 10), QPoint(0, 0)},
            {QPoint(-30, -5), QSize(10, 10), QPoint(0, 0)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, mapPopupToScreen(widget, c.point, c.size));
    }
}

TEST(WidgetHelperTest, ScreenForWidgetOrApplication) {
    QWidget widget;
    EXPECT_NE(nullptr, getScreenForWidgetOrApplication(&widget));
    EXPECT_NE(nullptr, getScreenForWidgetOrApplication(nullptr));
}

TEST(WidgetHelperTest, FindBaseColor) {
    EXPECT_EQ(QColor(Qt::black), findBaseColor(nullptr));
    QWidget grandParent;
    QWidget parent(&grandParent);
    QWidget child(&parent);
    EXPECT_EQ(QColor(Qt::black), findBaseColor(&child));
    QPalette palette = grandParent.palette();
    palette.setColor(QPalette::Active, QPalette::Base, QColor(0x12, 0x34, 0x56));
    grandParent.setPalette(palette);
    EXPECT_EQ(QColor(0x12, 0x34, 0x56), findBaseColor(&child));
    QPalette own = child.palette();
    own.setColor(QPalette::Active, QPalette::Base, QColor(Qt::red));
    child.setPalette(own);
    EXPECT_EQ(QColor(Qt::red), findBaseColor(&child));
}

TEST(WidgetHelperTest, GrowListWidget) {
    QWidget parent;
    QListWidget list(&parent);
    for (int i = 0; i < 5; ++i) {
        list.addItem(QStringLiteral("A rather long entry of the list number %1").arg(i));
    }
    growListWidget(list, parent);
    const QSize limits = parent.screen()->size() * 3 / 4;
    EXPECT_GT(list.minimumWidth(), list.sizeHintForColumn(0));
    EXPECT_LE(list.minimumWidth(), limits.width());
    EXPECT_GE(list.minimumHeight(), list.sizeHintForRow(0) * 5);
    EXPECT_LE(list.minimumHeight(), limits.height());

    for (int i = 0; i < 1000; ++i) {
        list.addItem(QStringLiteral("more"));
    }
    growListWidget(list, parent);
    EXPECT_EQ(limits.height(), list.minimumHeight());
}

TEST(OsInfoTest, VersionAndAppearance) {
    EXPECT_FALSE(getAppleOsVersion().isEmpty());
    const QPalette original = QGuiApplication::palette();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    QGuiApplication::setPalette(dark);
    EXPECT_TRUE(darkAppearance());
    QPalette light;
    light.setColor(QPalette::Window, QColor(0xf0, 0xf0, 0xf0));
    light.setColor(QPalette::WindowText, QColor(0x10, 0x10, 0x10));
    QGuiApplication::setPalette(light);
    EXPECT_FALSE(darkAppearance());
    QGuiApplication::setPalette(original);
}

} // namespace

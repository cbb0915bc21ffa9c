// Smoke test with TigerVNC's viewer on the same X server, driven by xdotool:
// it shows the scene, and a click in it changes the scene.

#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QQuickItem>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>

#include "hostshell/rfbfixture.h"
#include "support/requiredtools.h"

namespace kwelo::test {
namespace {

QString run(const QString& program, const QStringList& arguments, int timeoutMs = 5000) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return QString();
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

bool near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= 8 && std::abs(qGreen(a) - qGreen(b)) <= 8 &&
            std::abs(qBlue(a) - qBlue(b)) <= 8;
}

class VncViewerSmokeTest : public RfbServerFixture {};

TEST_F(VncViewerSmokeTest, ShowsTheSceneAndAClickChangesIt) {
    KWELO_REQUIRE_TOOLS("vncviewer", "xdotool");
    KWELO_REQUIRE(!qgetenv("DISPLAY").isEmpty() &&
                          QGuiApplication::platformName() == QLatin1String("xcb"),
            "an X display (QT_QPA_PLATFORM=xcb)");
    const QString viewer = QStandardPaths::findExecutable(QStringLiteral("vncviewer"));
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));

    // A render loop like the process's: a 16 ms tick serves pending requests.
    int framesSent = 0;
    QTimer tick;
    tick.setInterval(16);
    QObject::connect(&tick, &QTimer::timeout, [&]() {
        if (m_server->frameWanted()) {
            // present() answers an unchanged picture with an empty update.
            m_server->present(m_scene->render());
            ++framesSent;
        }
    });
    tick.start();

    QProcess viewerProcess;
    viewerProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    viewerProcess.start(viewer,
            {m_socketPath,
                    QStringLiteral("-AutoSelect=0"),
                    QStringLiteral("-FullColor=1"),
                    QStringLiteral("-RemoteResize=0")});
    ASSERT_TRUE(viewerProcess.waitForStarted());
    const auto stopViewer = qScopeGuard([&]() {
        viewerProcess.kill();
        viewerProcess.waitForFinished();
    });

    QString window;
    ASSERT_TRUE(waitUntil(
            [&]() {
                window = run(xdotool,
                        {QStringLiteral("search"),
                                QStringLiteral("--onlyvisible"),
                                QStringLiteral("--name"),
                                QStringLiteral("Local graphical surface")})
                                 .section('\n', 0, 0)
                                 .trimmed();
                return !window.isEmpty() && framesSent > 0;
            },
            20000));

    // Where the viewer shows the framebuffer's top left corner.
    const QString geometry = run(xdotool,
            {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
    const QRegularExpression xy(QStringLiteral("X=(-?\\d+)\\s+Y=(-?\\d+)"));
    const QRegularExpressionMatch match = xy.match(geometry);
    ASSERT_TRUE(match.hasMatch()) << geometry.toStdString();
    const QPoint origin(match.captured(1).toInt(), match.captured(2).toInt());
    QScreen* screen = QGuiApplication::primaryScreen();
    const auto screenPixel = [&](QPoint framebufferPoint) {
        const QPoint at = origin + framebufferPoint;
        return screen->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixel(0, 0);
    };

    // The orange block at 200..600 x 100..300 framebuffer pixels, on the
    // dark background.
    EXPECT_TRUE(waitUntil([&]() { return near(screenPixel({400, 200}), qRgb(0xFF, 0x80, 0x00)); },
            10000));
    EXPECT_TRUE(near(screenPixel({800, 600}), qRgb(0x09, 0x0B, 0x0E)));

    // A click turns the background blue.
    run(xdotool,
            {QStringLiteral("mousemove"),
                    QStringLiteral("--window"),
                    window,
                    QStringLiteral("800"),
                    QStringLiteral("600"),
                    QStringLiteral("click"),
                    QStringLiteral("1")});
    EXPECT_TRUE(waitUntil([&]() { return m_scene->root()->property("clicks").toInt() == 1; },
            10000));
    EXPECT_TRUE(waitUntil([&]() { return near(screenPixel({800, 600}), qRgb(0x20, 0x60, 0xA0)); },
            10000));
}

} // namespace
} // namespace kwelo::test

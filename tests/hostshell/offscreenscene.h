#pragma once

#include <QByteArray>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QQmlEngine>
#include <QQuickRenderControl>
#include <QSize>
#include <memory>

class QOpenGLFramebufferObject;
class QQuickItem;
class QQuickWindow;

namespace kwelo::test {

// A QML scene rendered offscreen the way the process renders its interface:
// a never-shown QQuickWindow driven by a QQuickRenderControl on an OpenGL
// core-profile context, read back into an image. Needs the xcb platform.
class OffscreenScene {
  public:
    // A dark background with an orange block at 100,50 (200 x 100 units);
    // a click toggles the background to blue and counts in "clicks".
    static QByteArray defaultQml();

    explicit OffscreenScene(QSize windowSize = QSize(1440, 900),
            double devicePixelRatio = 2.0,
            const QByteArray& qml = defaultQml());
    ~OffscreenScene();

    bool isValid() const {
        return m_root != nullptr;
    }
    QString error() const {
        return m_error;
    }
    QQuickWindow& window() {
        return *m_window;
    }
    QQuickItem* root() const {
        return m_root;
    }
    // Renders one frame at the window's current size times the ratio.
    QImage render();

  private:
    double m_devicePixelRatio;
    QOpenGLContext m_context;
    QOffscreenSurface m_surface;
    QQuickRenderControl m_renderControl;
    std::unique_ptr<QQuickWindow> m_window;
    QQmlEngine m_engine;
    std::unique_ptr<QOpenGLFramebufferObject> m_framebuffer;
    QQuickItem* m_root = nullptr;
    QString m_error;
};

} // namespace kwelo::test

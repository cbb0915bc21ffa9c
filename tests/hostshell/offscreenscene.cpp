#include "hostshell/offscreenscene.h"

#include <QOpenGLFramebufferObject>
#include <QQmlComponent>
#include <QQuickGraphicsDevice>
#include <QQuickItem>
#include <QQuickRenderTarget>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <cmath>

namespace kwelo::test {

QByteArray OffscreenScene::defaultQml() {
    return QByteArrayLiteral(R"(
import QtQuick
Rectangle {
    id: root
    property int clicks: 0
    color: clicks % 2 ? "#2060a0" : "#090b0e"
    Rectangle { x: 100; y: 50; width: 200; height: 100; color: "#ff8000" }
    MouseArea { anchors.fill: parent; onClicked: root.clicks++ }
}
)");
}

OffscreenScene::OffscreenScene(QSize windowSize, double devicePixelRatio, const QByteArray& qml) :
        m_devicePixelRatio(devicePixelRatio) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 2);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    m_context.setFormat(format);
    if (!m_context.create()) {
        m_error = QStringLiteral("no OpenGL context");
        return;
    }
    m_surface.setFormat(m_context.format());
    m_surface.create();
    if (!m_context.makeCurrent(&m_surface)) {
        m_error = QStringLiteral("OpenGL context not current");
        return;
    }
    m_window = std::make_unique<QQuickWindow>(&m_renderControl);
    m_window->setGraphicsDevice(QQuickGraphicsDevice::fromOpenGLContext(&m_context));
    m_window->setGeometry(0, 0, windowSize.width(), windowSize.height());
    m_window->setColor(QColor(0x09, 0x0B, 0x0E));
    if (!m_renderControl.initialize()) {
        m_error = QStringLiteral("render control not initialised");
        return;
    }
    QQmlComponent component(&m_engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/offscreenscene.qml")));
    QObject* object = component.create();
    auto* item = qobject_cast<QQuickItem*>(object);
    if (item == nullptr) {
        m_error = component.errorString();
        delete object;
        return;
    }
    item->setParentItem(m_window->contentItem());
    m_root = item;
    // The window is never shown, so its content item does not follow its
    // size by itself.
    const auto fit = [this]() {
        m_window->contentItem()->setSize(m_window->size());
        m_root->setSize(m_window->size());
    };
    QObject::connect(m_window.get(), &QWindow::widthChanged, m_root, fit);
    QObject::connect(m_window.get(), &QWindow::heightChanged, m_root, fit);
    fit();
}

OffscreenScene::~OffscreenScene() {
    if (m_window) {
        m_context.makeCurrent(&m_surface);
        delete m_root;
        m_framebuffer.reset();
        m_window.reset();
    }
}

QImage OffscreenScene::render() {
    if (!isValid() || !m_context.makeCurrent(&m_surface)) {
        return QImage();
    }
    const QSize pixelSize(static_cast<int>(std::lround(m_window->width() * m_devicePixelRatio)),
            static_cast<int>(std::lround(m_window->height() * m_devicePixelRatio)));
    if (!m_framebuffer || m_framebuffer->size() != pixelSize) {
        m_framebuffer = std::make_unique<QOpenGLFramebufferObject>(
                pixelSize, QOpenGLFramebufferObject::CombinedDepthStencil);
        QQuickRenderTarget target =
                QQuickRenderTarget::fromOpenGLTexture(m_framebuffer->texture(), pixelSize);
        target.setDevicePixelRatio(m_devicePixelRatio);
        m_window->setRenderTarget(target);
    }
    m_renderControl.polishItems();
    m_renderControl.beginFrame();
    m_renderControl.sync();
    m_renderControl.render();
    m_renderControl.endFrame();
    return m_framebuffer->toImage();
}

} // namespace kwelo::test

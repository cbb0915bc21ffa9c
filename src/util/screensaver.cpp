#include "util/screensaver.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QMutex>
#include <QMutexLocker>

#include "util/logger.h"
#include "util/versionstore.h"

namespace kwelo {

namespace {

const Logger kLogger("ScreenSaverHelper");

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");
constexpr int kCallTimeoutMillis = 2000;

QMutex s_mutex;
bool s_enabled = false;
quint32 s_systemSleepAssertionID = 0;
quint32 s_userActivityAssertionID = 0;
bool s_unavailableLogged = false;
std::unique_ptr<ScreenSaverBackend> s_pBackend;

ScreenSaverBackend& backend() {
    if (!s_pBackend) {
        s_pBackend = std::make_unique<DBusScreenSaverBackend>();
    }
    return *s_pBackend;
}

// Called with s_mutex held.
bool backendAvailable() {
    if (backend().isAvailable()) {
        return true;
    }
    if (!s_unavailableLogged) {
        s_unavailableLogged = true;
        kLogger.info() << "No screen saver service; the display is not kept awake";
    }
    return false;
}

void declareUserActivityLocked() {
    if (!backend().declareUserActivity(ScreenSaverHelper::reason(), &s_userActivityAssertionID)) {
        kLogger.warning() << "failed to declare user activity.";
    }
}

QDBusMessage screenSaverCall(const QString& method) {
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

} // namespace

QString ScreenSaverHelper::reason() {
    return VersionStore::applicationName() + QStringLiteral(" digital DJ software");
}

void ScreenSaverHelper::inhibit() {
    const QMutexLocker locker(&s_mutex);
    if (s_enabled || !backendAvailable()) {
        return;
    }
    declareUserActivityLocked();
    if (s_systemSleepAssertionID != 0) {
        kLogger.debug() << "releasing old screensaver inhibitor" << s_systemSleepAssertionID;
        backend().releaseAssertion(s_systemSleepAssertionID);
        s_systemSleepAssertionID = 0;
    }
    if (!backend().createNoDisplaySleepAssertion(reason(), &s_systemSleepAssertionID)) {
        kLogger.warning() << "failed to prevent system sleep";
        return;
    }
    s_enabled = true;
    kLogger.debug() << "screensaver inhibited" << s_systemSleepAssertionID;
}

void ScreenSaverHelper::uninhibit() {
    const QMutexLocker locker(&s_mutex);
    if (!s_enabled) {
        return;
    }
    // A released identifier is forgotten: the platform may hand the same
    // number out again, and releasing it twice would end someone else's.
    if (s_systemSleepAssertionID != 0) {
        s_enabled = false;
        kLogger.debug() << "screensaver uninhibited" << s_systemSleepAssertionID;
        backend().releaseAssertion(s_systemSleepAssertionID);
        s_systemSleepAssertionID = 0;
    }
    if (s_userActivityAssertionID != 0) {
        backend().releaseAssertion(s_userActivityAssertionID);
        s_userActivityAssertionID = 0;
    }
}

void ScreenSaverHelper::triggerUserActivity() {
    const QMutexLocker locker(&s_mutex);
    if (!backendAvailable()) {
        return;
    }
    declareUserActivityLocked();
}

bool ScreenSaverHelper::isInhibited() {
    const QMutexLocker locker(&s_mutex);
    return s_enabled;
}

std::unique_ptr<ScreenSaverBackend> ScreenSaverHelper::setBackend(
        std::unique_ptr<ScreenSaverBackend> pBackend) {
    const QMutexLocker locker(&s_mutex);
    std::unique_ptr<ScreenSaverBackend> pPrevious = std::move(s_pBackend);
    s_pBackend = std::move(pBackend);
    s_enabled = false;
    s_systemSleepAssertionID = 0;
    s_userActivityAssertionID = 0;
    s_unavailableLogged = false;
    return pPrevious;
}

bool DBusScreenSaverBackend::isAvailable() {
    // Asked once: controllers declare activity from their own threads and
    // must not wait for the bus every time.
    if (!m_available.has_value()) {
        const QDBusConnection bus = QDBusConnection::sessionBus();
        bool available = false;
        if (bus.isConnected() && bus.interface()) {
            const QDBusReply<bool> registered = bus.interface()->isServiceRegistered(kService);
            available = registered.isValid() && registered.value();
        }
        m_available = available;
    }
    return *m_available;
}

bool DBusScreenSaverBackend::declareUserActivity(const QString&, quint32*) {
    // The service keeps no assertion for activity, so there is no
    // identifier, and no reply is awaited.
    QDBusMessage call = screenSaverCall(QStringLiteral("SimulateActivity"));
    call.setAutoStartService(false);
    return QDBusConnection::sessionBus().send(call);
}

bool DBusScreenSaverBackend::createNoDisplaySleepAssertion(
        const QString& reason, quint32* pAssertionId) {
    QDBusMessage call = screenSaverCall(QStringLiteral("Inhibit"));
    call << VersionStore::applicationName() << reason;
    const QDBusReply<quint32> reply =
            QDBusConnection::sessionBus().call(call, QDBus::Block, kCallTimeoutMillis);
    if (!reply.isValid()) {
        return false;
    }
    *pAssertionId = reply.value();
    return true;
}

void DBusScreenSaverBackend::releaseAssertion(quint32 assertionId) {
    QDBusMessage call = screenSaverCall(QStringLiteral("UnInhibit"));
    call << assertionId;
    QDBusConnection::sessionBus().send(call);
}

} // namespace kwelo

#include "util/screensaver.h"

#include <gtest/gtest.h>

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QMutex>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>

#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/requiredtools.h"
#include "util/screensavermanager.h"

namespace {

using kwelo::ScreensaverManager;
using kwelo::ScreenSaverHelper;
using ScreenSaver = kwelo::preferences::constants::ScreenSaver;

struct BackendLog {
    QStringList calls;
    bool available = true;
    bool activityFails = false;
    bool createFails = false;
    quint32 nextId = 100;
};

class FakeBackend : public kwelo::ScreenSaverBackend {
  public:
    explicit FakeBackend(BackendLog* pLog)
            : m_pLog(pLog) {
    }
    bool isAvailable() override {
        return m_pLog->available;
    }
    bool declareUserActivity(const QString& reason, quint32* pId) override {
        m_pLog->calls.append(QStringLiteral("activity ") + reason);
        *pId = 7;
        return !m_pLog->activityFails;
    }
    bool createNoDisplaySleepAssertion(const QString& reason, quint32* pId) override {
        m_pLog->calls.append(QStringLiteral("create ") + reason);
        if (m_pLog->createFails) {
            return false;
        }
        *pId = m_pLog->nextId++;
        return true;
    }
    void releaseAssertion(quint32 id) override {
        m_pLog->calls.append(QStringLiteral("release %1").arg(id));
    }

  private:
    BackendLog* m_pLog;
};

class ScreenSaverTest : public testing::Test {
  protected:
    void SetUp() override {
        ScreenSaverHelper::setBackend(std::make_unique<FakeBackend>(&m_log));
    }
    void TearDown() override {
        ScreenSaverHelper::setBackend(nullptr);
    }
    BackendLog m_log;
};

const QString kActivity = QStringLiteral("activity Kwelo digital DJ software");
const QString kCreate = QStringLiteral("create Kwelo digital DJ software");

TEST_F(ScreenSaverTest, InhibitAndRelease) {
    ScreenSaverHelper::inhibit();
    ScreenSaverHelper::inhibit(); // held already
    EXPECT_TRUE(ScreenSaverHelper::isInhibited());
    EXPECT_EQ((QStringList{kActivity, kCreate}), m_log.calls);

    m_log.calls.clear();
    ScreenSaverHelper::uninhibit();
    ScreenSaverHelper::uninhibit(); // not held
    EXPECT_FALSE(ScreenSaverHelper::isInhibited());
    EXPECT_EQ((QStringList{QStringLiteral("release 100"), QStringLiteral("release 7")}),
            m_log.calls);

    // Released identifiers are not released a second time.
    m_log.calls.clear();
    ScreenSaverHelper::inhibit();
    EXPECT_EQ((QStringList{kActivity, kCreate}), m_log.calls);
    ScreenSaverHelper::uninhibit();
}

TEST_F(ScreenSaverTest, PlatformErrors) {
    kwelo::test::LogCapture capture;
    m_log.activityFails = true;
    ScreenSaverHelper::inhibit();
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("failed to declare user activity.")));
    EXPECT_TRUE(ScreenSaverHelper::isInhibited());
    ScreenSaverHelper::uninhibit();

    m_log.activityFails = false;
    m_log.createFails = true;
    ScreenSaverHelper::inhibit();
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("failed to prevent system sleep")));
    EXPECT_FALSE(ScreenSaverHelper::isInhibited());
}

TEST_F(ScreenSaverTest, UnavailableServiceLogsOnce) {
    m_log.available = false;
    kwelo::test::LogCapture capture;
    ScreenSaverHelper::inhibit();
    ScreenSaverHelper::triggerUserActivity();
    ScreenSaverHelper::inhibit();
    EXPECT_TRUE(m_log.calls.isEmpty());
    EXPECT_FALSE(ScreenSaverHelper::isInhibited());
    int notices = 0;
    for (const auto& message : capture.messages()) {
        notices += message.text.contains(QStringLiteral("No screen saver service")) ? 1 : 0;
    }
    EXPECT_EQ(1, notices);
}

TEST_F(ScreenSaverTest, UserActivityFromControllerThreads) {
    QList<QThread*> threads;
    for (int t = 0; t < 4; ++t) {
        threads.append(QThread::create([] {
            for (int i = 0; i < 50; ++i) {
                ScreenSaverHelper::triggerUserActivity();
            }
        }));
        threads.last()->start();
    }
    for (int i = 0; i < 50; ++i) {
        ScreenSaverHelper::inhibit();
        ScreenSaverHelper::uninhibit();
    }
    for (QThread* pThread : threads) {
        pThread->wait();
        delete pThread;
    }
    EXPECT_EQ(200, m_log.calls.count(kActivity) - 50);
}

class MemorySettings : public kwelo::ScreensaverSettings {
  public:
    std::optional<int> value;
    int inhibitScreensaver(int defaultValue) const override {
        return value.value_or(defaultValue);
    }
    void setInhibitScreensaver(int newValue) override {
        value = newValue;
    }
};

class ScreensaverManagerTest : public ScreenSaverTest {
  protected:
    void SetUp() override {
        ScreenSaverTest::SetUp();
        m_pSettings = std::make_shared<MemorySettings>();
    }
    ScreensaverManager::PlayingDeckQuery playingDeck() const {
        return [this] { return m_playingDeck; };
    }
    // Stands in for the players: sets the deck and tells the manager, as the
    // player information's signal does.
    void setPlayingDeck(ScreensaverManager& manager, int deck) {
        m_playingDeck = deck;
        manager.slotCurrentPlayingDeckChanged(deck);
    }
    std::shared_ptr<MemorySettings> m_pSettings;
    int m_playingDeck = -1;
};

TEST_F(ScreensaverManagerTest, DefaultModeOnIsStoredAndHeld) {
    {
        ScreensaverManager manager(m_pSettings, playingDeck());
        EXPECT_EQ(1, m_pSettings->value.value_or(-1));
        EXPECT_TRUE(ScreenSaverHelper::isInhibited());

        manager.setStatus(ScreenSaver::Off);
        EXPECT_FALSE(ScreenSaverHelper::isInhibited());
        EXPECT_EQ(0, m_pSettings->value.value_or(-1));
        m_log.calls.clear();
    }
    // Mode Off: nothing to release.
    EXPECT_TRUE(m_log.calls.isEmpty());
}

TEST_F(ScreensaverManagerTest, OnPlayFollowsThePlayingDeck) {
    m_pSettings->value = static_cast<int>(ScreenSaver::OnPlay);
    ScreensaverManager manager(m_pSettings, playingDeck());
    EXPECT_FALSE(ScreenSaverHelper::isInhibited());
    manager.setStatus(ScreenSaver::OnPlay);
    EXPECT_FALSE(ScreenSaverHelper::isInhibited());

    setPlayingDeck(manager, 1);
    EXPECT_TRUE(ScreenSaverHelper::isInhibited());
    setPlayingDeck(manager, -1);
    EXPECT_FALSE(ScreenSaverHelper::isInhibited());

    // Applying OnPlay while a deck plays holds at once.
    setPlayingDeck(manager, 0);
    manager.setStatus(ScreenSaver::On);
    manager.setStatus(ScreenSaver::OnPlay);
    EXPECT_TRUE(ScreenSaverHelper::isInhibited());

    // In mode On, deck changes do not release.
    manager.setStatus(ScreenSaver::On);
    setPlayingDeck(manager, -1);
    EXPECT_TRUE(ScreenSaverHelper::isInhibited());
}

// --- against a real session bus ---

// The screen saver service as desktops provide it, on its own thread so
// that the blocking calls of the keeper are answered.
class ScreenSaverService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
  public:
    QMutex mutex;
    QStringList calls;
    QSet<uint> held;

  public slots:
    uint Inhibit(const QString& application, const QString& reason) {
        const QMutexLocker locker(&mutex);
        calls.append(QStringLiteral("Inhibit %1 %2").arg(application, reason));
        const uint cookie = 41 + static_cast<uint>(calls.size());
        held.insert(cookie);
        return cookie;
    }
    void UnInhibit(uint cookie) {
        const QMutexLocker locker(&mutex);
        calls.append(QStringLiteral("UnInhibit %1").arg(cookie));
        held.remove(cookie);
    }
    void SimulateActivity() {
        const QMutexLocker locker(&mutex);
        calls.append(QStringLiteral("SimulateActivity"));
    }
};

TEST(ScreenSaverDBusTest, InhibitsThroughTheSessionBus) {
    // The process's session bus connection is made on first use, which is
    // here: no other test of this program reaches the real backend.
    KWELO_REQUIRE_TOOLS("dbus-daemon");
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    ASSERT_TRUE(daemon.waitForStarted() && daemon.waitForReadyRead(5000));
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    ASSERT_FALSE(address.isEmpty());
    const QByteArray previousAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());

    QThread serviceThread;
    auto* pService = new ScreenSaverService();
    ScreenSaverService& service = *pService;
    pService->moveToThread(&serviceThread);
    QObject::connect(&serviceThread, &QThread::finished, pService, &QObject::deleteLater);
    serviceThread.start();
    QDBusConnection serviceBus = QDBusConnection::connectToBus(address, QStringLiteral("service"));
    ASSERT_TRUE(serviceBus.isConnected());
    ASSERT_TRUE(serviceBus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"),
            pService,
            QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(serviceBus.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));

    ScreenSaverHelper::setBackend(std::make_unique<kwelo::DBusScreenSaverBackend>());
    ScreenSaverHelper::inhibit();
    EXPECT_TRUE(ScreenSaverHelper::isInhibited());
    ScreenSaverHelper::uninhibit();
    ScreenSaverHelper::triggerUserActivity();
    // The last two calls expect no reply: wait until they arrived.
    for (int i = 0; i < 500; ++i) {
        {
            const QMutexLocker locker(&service.mutex);
            if (service.calls.size() >= 4) {
                break;
            }
        }
        QThread::msleep(10);
    }
    {
        const QMutexLocker locker(&service.mutex);
        EXPECT_EQ((QStringList{QStringLiteral("SimulateActivity"),
                          QStringLiteral("Inhibit Kwelo Kwelo digital DJ software"),
                          QStringLiteral("UnInhibit 43"),
                          QStringLiteral("SimulateActivity")}),
                service.calls);
        EXPECT_TRUE(service.held.isEmpty());
    }

    ScreenSaverHelper::setBackend(nullptr);
    serviceBus.unregisterObject(QStringLiteral("/org/freedesktop/ScreenSaver"));
    QDBusConnection::disconnectFromBus(QStringLiteral("service"));
    serviceThread.quit();
    serviceThread.wait();
    daemon.terminate();
    daemon.waitForFinished();
    qputenv("DBUS_SESSION_BUS_ADDRESS", previousAddress);
}

} // namespace

#include "screensaver_test.moc"

#include "control/controlproxy.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>

#include "control/controlobject.h"
#include "control/pollingcontrolproxy.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"

namespace {

using kwelo::test::LogCapture;

TEST(ControlObjectTest, InvalidKeyHoldsTheDummy) {
    LogCapture capture;
    {
        ControlObject invalid(ConfigKey("", "x"));
        EXPECT_EQ(0.0, invalid.get());
        invalid.set(1.0);
        EXPECT_EQ(0.0, invalid.get());
        // No lookup warning: the registry is not asked.
        EXPECT_TRUE(capture.messages().isEmpty());
    }
    ASSERT_EQ(1, capture.debugAsserts().size());
    EXPECT_TRUE(capture.debugAsserts()[0].text.contains("success"));
}

TEST(ControlObjectTest, StaticAccessByKey) {
    const ConfigKey missing("[TestStatic]", "missing");
    {
        LogCapture capture;
        EXPECT_FALSE(ControlObject::exists(missing));
        EXPECT_TRUE(capture.messages().isEmpty());
    }
    {
        LogCapture capture;
        EXPECT_EQ(0.0, ControlObject::get(missing));
        ControlObject::set(missing, 1.0);
        EXPECT_EQ(2, capture.debugAsserts().size());
        EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("returning NULL for")));
    }
    const ConfigKey key("[TestStatic]", "present");
    ControlObject owner(key);
    EXPECT_TRUE(ControlObject::exists(key));
    ControlObject::set(key, 0.3);
    EXPECT_EQ(0.3, ControlObject::get(key));
    EXPECT_EQ(&owner, ControlObject::getControl(key));
}

TEST(ControlObjectTest, NobodyHearsTheirOwnChanges) {
    const ConfigKey key("[TestEcho]", "x");
    ControlObject owner(key);
    ControlProxy first(key);
    ControlProxy second(key);
    QList<double> ownerSeen, firstSeen, secondSeen;
    QObject::connect(&owner, &ControlObject::valueChanged, [&](double v) { ownerSeen.append(v); });
    ASSERT_TRUE(first.connectValueChanged(&first, [&](double v) { firstSeen.append(v); }));
    ASSERT_TRUE(second.connectValueChanged(&second, [&](double v) { secondSeen.append(v); }));

    first.set(0.1);
    EXPECT_EQ(QList<double>{}, firstSeen);
    EXPECT_EQ(QList<double>{0.1}, secondSeen);
    EXPECT_EQ(QList<double>{0.1}, ownerSeen);

    owner.set(0.2);
    EXPECT_EQ(QList<double>{0.2}, firstSeen);
    EXPECT_EQ((QList<double>{0.1, 0.2}), secondSeen);
    EXPECT_EQ(QList<double>{0.1}, ownerSeen);

    // A reset has no sender: everybody hears it.
    first.reset();
    EXPECT_EQ((QList<double>{0.2, 0.0}), firstSeen);
    PollingControlProxy polling(key);
    polling.set(0.4);
    EXPECT_EQ((QList<double>{0.2, 0.0, 0.4}), firstSeen);
    EXPECT_EQ((QList<double>{0.1, 0.0, 0.4}), ownerSeen);
}

TEST(ControlObjectTest, QueuedReceiversRunFromTheEventLoop) {
    const ConfigKey key("[TestQueued]", "x");
    ControlObject owner(key);
    ControlProxy proxy(key);
    QList<double> seen;
    ASSERT_TRUE(proxy.connectValueChanged(
            &proxy, [&](double v) { seen.append(v); }, Qt::QueuedConnection));
    owner.set(1.0);
    owner.set(0.0);
    EXPECT_TRUE(seen.isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ((QList<double>{1.0, 0.0}), seen);
}

TEST(ControlObjectTest, ConnectionTypesAndUniqueProxySlots) {
    const ConfigKey key("[TestConnTypes]", "x");
    ControlObject owner(key);
    ControlProxy proxy(key);
    int direct = 0;
    int autoCount = 0;
    ASSERT_TRUE(proxy.connectValueChanged(
            &proxy, [&](double) { ++direct; }, Qt::DirectConnection));
    ASSERT_TRUE(proxy.connectValueChanged(&proxy, [&](double) { ++autoCount; }));
    ASSERT_TRUE(proxy.connectValueChanged(&proxy, [&](double) { ++autoCount; }));
    LogCapture capture;
    EXPECT_FALSE(proxy.connectValueChanged(
            &proxy, [](double) {}, Qt::BlockingQueuedConnection));
    EXPECT_EQ(1, capture.debugAsserts().size());
    owner.set(1.0);
    // Each requested type forwards the change once: every receiver of the
    // proxy signal runs once per connected proxy slot.
    EXPECT_EQ(2, direct);
    EXPECT_EQ(4, autoCount);
}

TEST(ControlObjectTest, ProxyOfAMissingKeyStaysOnTheDummy) {
    const ConfigKey key("[TestEarlyProxy]", "play");
    LogCapture capture;
    ControlProxy early(key, nullptr, ControlFlag::NoAssertIfMissing);
    EXPECT_TRUE(capture.debugAsserts().isEmpty());
    ControlObject owner(key);
    EXPECT_FALSE(early.isValid());
    EXPECT_FALSE(early.connectValueChanged(&early, [](double) {}));
    owner.set(0.7);
    EXPECT_EQ(0.0, early.get());

    // Without tolerance flags: the registry's assertion and the proxy's own.
    capture.clear();
    ControlProxy strict(ConfigKey("[TestEarlyProxy]", "nothing"));
    const auto asserts = capture.debugAsserts();
    ASSERT_EQ(2, asserts.size());
    EXPECT_TRUE(asserts[1].text.contains("flags & ControlFlag::AllowMissingOrInvalid"));
}

TEST(ControlObjectTest, ReadOnlyControlsRefuseSetsButConfirm) {
    const ConfigKey key("[TestReadOnly]", "x");
    ControlObject owner(key);
    owner.setReadOnly();
    ControlProxy proxy(key);
    LogCapture capture;
    proxy.set(1.0);
    owner.set(1.0);
    EXPECT_EQ(0.0, owner.get());
    EXPECT_TRUE(capture.contains(QtWarningMsg,
            QStringLiteral("[TestReadOnly],x is read-only. Ignoring set of value: 1")));
    owner.setAndConfirm(2.0);
    EXPECT_EQ(2.0, proxy.get());
}

TEST(ControlObjectTest, ChangesFromAnotherThreadReachTheProxyThread) {
    const ConfigKey key("[TestThreads]", "x");
    ControlObject owner(key);
    ControlProxy proxy(key);
    std::atomic<Qt::HANDLE> receivedOn{nullptr};
    double received = -1;
    ASSERT_TRUE(proxy.connectValueChanged(&proxy, [&](double v) {
        received = v;
        receivedOn.store(QThread::currentThreadId());
    }));
    QThread* pThread = QThread::create([key] {
        PollingControlProxy polling(key);
        polling.set(0.9);
    });
    pThread->start();
    pThread->wait();
    delete pThread;
    // Queued to the proxy's thread.
    EXPECT_EQ(-1, received);
    QCoreApplication::processEvents();
    EXPECT_EQ(0.9, received);
    EXPECT_EQ(QThread::currentThreadId(), receivedOn.load());
}

}  // namespace

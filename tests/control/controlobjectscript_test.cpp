#include "control/controlobjectscript.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJSEngine>

#include "control/controlcompressingproxy.h"
#include "control/controlobject.h"
#include "controllers/scripting/controllerscriptenginebase.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"

namespace {

using kwelo::test::LogCapture;

const RuntimeLoggingCategory& testCategory() {
    static const RuntimeLoggingCategory category(QStringLiteral("controller.testdevice"));
    return category;
}

int countContaining(const LogCapture& capture, const QString& text) {
    int count = 0;
    for (const auto& message : capture.messages()) {
        count += message.text.contains(text) ? 1 : 0;
    }
    return count;
}

// A control whose changes reach a compressing proxy queued, as a script
// control wires it, and the values the proxy passes on.
struct CompressedControl {
    explicit CompressedControl(const ConfigKey& key) :
            owner(key),
            proxy(key, testCategory(), nullptr) {
        QObject::connect(ControlDoublePrivate::getControl(key).data(),
                &ControlDoublePrivate::valueChanged, &proxy, &CompressingProxy::slotValueChanged,
                Qt::QueuedConnection);
        QObject::connect(&proxy, &CompressingProxy::signalValueChanged,
                [this](double v, QObject*) { passed.append(v); });
    }

    ControlObject owner;
    CompressingProxy proxy;
    QList<double> passed;
};

TEST(CompressingProxyTest, OnlyTheNewestOfABurstIsPassedOn) {
    CompressedControl control(ConfigKey("[TestCompress]", "burst"));
    LogCapture capture;
    control.owner.set(0.1);
    control.owner.set(0.2);
    control.owner.set(0.3);
    QCoreApplication::processEvents();
    EXPECT_EQ(QList<double>{0.3}, control.passed);
    EXPECT_TRUE(capture.contains(QtWarningMsg,
            QStringLiteral("Skipped 2 \"superseded events from [TestCompress], burst, because "
                           "the controller mapping couldn't process them fast enough.\"")));

    // A single change passes without a warning.
    capture.clear();
    control.owner.set(0.4);
    QCoreApplication::processEvents();
    EXPECT_EQ((QList<double>{0.3, 0.4}), control.passed);
    EXPECT_TRUE(capture.messages().isEmpty());
}

TEST(CompressingProxyTest, OverflowDeliversTheNewestValueOnce) {
    CompressedControl control(ConfigKey("[TestCompress]", "overflow"));
    LogCapture capture;
    for (int i = 1; i <= 200; ++i) {
        control.owner.set(i);
    }
    QCoreApplication::processEvents();
    // The queue is cleared at the 129th change; the newest value is passed
    // on instead, once, and nothing older after it.
    EXPECT_EQ(QList<double>{200.0}, control.passed);
    EXPECT_EQ(
            1, countContaining(capture,
                       QStringLiteral("Deleted unprocessed events for [TestCompress], overflow")));
    EXPECT_EQ(0, countContaining(capture, QStringLiteral("Skipped")));
    QCoreApplication::processEvents();
    EXPECT_EQ(QList<double>{200.0}, control.passed);
}

class FakeScriptEngine : public ControllerScriptEngineBase {
  public:
    void showScriptExceptionDialog(const QJSValue& evaluationResult, bool bFatalError) override {
        Q_UNUSED(bFatalError);
        errors.append(evaluationResult.toString());
    }
    QStringList errors;
};

class ControlObjectScriptTest : public testing::Test {
  protected:
    void SetUp() override {
        m_engine.globalObject().setProperty(QStringLiteral("calls"), m_engine.newArray());
    }

    // A callback that records "<name>:<value>:<group>:<item>".
    QJSValue recorder(const QString& name) {
        return m_engine.evaluate(QStringLiteral(
                "(function(value, group, item) { calls.push('%1:' + value + ':' + group + ':' + "
                "item); })")
                                         .arg(name));
    }

    ScriptConnection connection(const ConfigKey& key, const QJSValue& callback, bool skip) {
        ScriptConnection conn;
        conn.key = key;
        conn.id = QUuid::createUuid();
        conn.callback = callback;
        conn.controllerEngine = &m_scriptEngine;
        conn.skipSuperseded = skip;
        return conn;
    }

    QStringList takeCalls() {
        const QStringList calls = m_engine.globalObject()
                                          .property(QStringLiteral("calls"))
                                          .toVariant()
                                          .toStringList();
        m_engine.globalObject().setProperty(QStringLiteral("calls"), m_engine.newArray());
        return calls;
    }

    QJSEngine m_engine;
    FakeScriptEngine m_scriptEngine;
};

TEST_F(ControlObjectScriptTest, BurstReachesSkippingCallbacksOnceWithTheNewestValue) {
    const ConfigKey key("[TestScript]", "burst");
    ControlObject owner(key);
    ControlObjectScript cos(key, testCategory());
    ASSERT_TRUE(cos.addScriptConnection(connection(key, recorder("a"), true)));
    ASSERT_TRUE(cos.addScriptConnection(connection(key, recorder("b"), true)));
    LogCapture capture;
    for (int i = 1; i <= 5; ++i) {
        owner.set(i);
    }
    EXPECT_TRUE(takeCalls().isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ((QStringList{"a:5:[TestScript]:burst", "b:5:[TestScript]:burst"}), takeCalls());
    const auto messages = capture.messages();
    ASSERT_EQ(1, countContaining(capture, QStringLiteral("Skipped 4")));
    for (const auto& message : messages) {
        if (message.text.contains(QLatin1String("Skipped"))) {
            EXPECT_EQ(QStringLiteral("controller.testdevice"), message.category);
        }
    }
}

TEST_F(ControlObjectScriptTest, OneCallbackWithoutSkippingSwitchesSkippingOff) {
    const ConfigKey key("[TestScript]", "mixed");
    ControlObject owner(key);
    ControlObjectScript cos(key, testCategory());
    LogCapture capture;
    ASSERT_TRUE(cos.addScriptConnection(connection(key, recorder("a"), true)));
    ASSERT_TRUE(cos.addScriptConnection(connection(key, recorder("b"), false)));
    EXPECT_EQ(1, countContaining(capture, QStringLiteral("differing state of the skipSuperseded")));
    EXPECT_FALSE(cos.skipsSuperseded());
    owner.set(1);
    owner.set(2);
    QCoreApplication::processEvents();
    EXPECT_EQ((QStringList{"a:1:[TestScript]:mixed", "b:1:[TestScript]:mixed",
                      "a:2:[TestScript]:mixed", "b:2:[TestScript]:mixed"}),
            takeCalls());

    // The other order: no warning, every change reaches both.
    const ConfigKey key2("[TestScript]", "mixed2");
    ControlObject owner2(key2);
    ControlObjectScript cos2(key2, testCategory());
    capture.clear();
    ASSERT_TRUE(cos2.addScriptConnection(connection(key2, recorder("a"), false)));
    ASSERT_TRUE(cos2.addScriptConnection(connection(key2, recorder("b"), true)));
    EXPECT_EQ(0, countContaining(capture, QStringLiteral("differing state")));
    owner2.set(1);
    owner2.set(2);
    QCoreApplication::processEvents();
    EXPECT_EQ(4, takeCalls().size());
}

TEST_F(ControlObjectScriptTest, DuplicatesAndRemoval) {
    const ConfigKey key("[TestScript]", "dup");
    ControlObject owner(key);
    ControlObjectScript cos(key, testCategory());
    const ScriptConnection conn = connection(key, recorder("a"), true);
    LogCapture capture;
    EXPECT_TRUE(cos.addScriptConnection(conn));
    EXPECT_FALSE(cos.addScriptConnection(conn));
    EXPECT_EQ(1, cos.countConnections());
    EXPECT_TRUE(capture.contains(QtWarningMsg, "Connection " + conn.readableId() +
                                                       " already connected to ([TestScript], dup). "
                                                       "Ignoring attempt to connect again."));
    EXPECT_TRUE(conn.readableId().startsWith('{'));
    EXPECT_EQ(38, conn.readableId().size());

    EXPECT_TRUE(cos.removeScriptConnection(conn));
    EXPECT_FALSE(cos.removeScriptConnection(conn));
    EXPECT_TRUE(capture.contains(QtWarningMsg,
            "Failed to disconnect ([TestScript], dup) from connection " + conn.readableId()));
    // Nothing is wired while the list is empty.
    owner.set(1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(takeCalls().isEmpty());

    // Adding a skipping connection again restores the compressing path.
    capture.clear();
    ASSERT_TRUE(cos.addScriptConnection(connection(key, recorder("c"), true)));
    EXPECT_TRUE(cos.skipsSuperseded());
    owner.set(2);
    owner.set(3);
    QCoreApplication::processEvents();
    EXPECT_EQ(QStringList{"c:3:[TestScript]:dup"}, takeCalls());
}

TEST_F(ControlObjectScriptTest, TriggerCallsEveryCallbackInOrderLater) {
    const ConfigKey key("[TestScript]", "trigger");
    ControlObject owner(key);
    owner.set(0.5);
    ControlObjectScript cos(key, testCategory());
    for (const char* name : {"a", "b", "c"}) {
        ASSERT_TRUE(cos.addScriptConnection(connection(key, recorder(name), false)));
    }
    cos.emitValueChanged();
    EXPECT_TRUE(takeCalls().isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ((QStringList{"a:0.5:[TestScript]:trigger", "b:0.5:[TestScript]:trigger",
                      "c:0.5:[TestScript]:trigger"}),
            takeCalls());
}

TEST_F(ControlObjectScriptTest, ScriptsOwnSetsReachItsCallbacks) {
    const ConfigKey key("[TestScript]", "own");
    ControlObject owner(key);
    ControlObjectScript cos(key, testCategory());
    ASSERT_TRUE(cos.addScriptConnection(connection(key, recorder("a"), false)));
    cos.set(0.25);
    QCoreApplication::processEvents();
    EXPECT_EQ(QStringList{"a:0.25:[TestScript]:own"}, takeCalls());
}

TEST_F(ControlObjectScriptTest, ThrowingCallbackIsReportedAndOthersStillRun) {
    const ConfigKey key("[TestScript]", "throw");
    ControlObject owner(key);
    ControlObjectScript cos(key, testCategory());
    const QJSValue thrower = m_engine.evaluate(
            QStringLiteral("(function(value) { throw new Error('boom ' + value); })"));
    ASSERT_TRUE(cos.addScriptConnection(connection(key, recorder("a"), false)));
    const ScriptConnection bad = connection(key, thrower, false);
    ASSERT_TRUE(cos.addScriptConnection(bad));
    ASSERT_TRUE(cos.addScriptConnection(connection(key, recorder("c"), false)));
    LogCapture capture;
    owner.set(7);
    QCoreApplication::processEvents();
    EXPECT_EQ((QStringList{"a:7:[TestScript]:throw", "c:7:[TestScript]:throw"}), takeCalls());
    EXPECT_EQ(QStringList{"Error: boom 7"}, m_scriptEngine.errors);
    EXPECT_TRUE(capture.contains(QtWarningMsg,
            QRegularExpression(QStringLiteral("ControllerEngine: Invocation of connection .*") +
                               QRegularExpression::escape(bad.readableId()) +
                               QStringLiteral(".*connected to \\(\\[TestScript\\], throw\\) "
                                              "failed:.*Error: boom 7"))));
}

TEST_F(ControlObjectScriptTest, DisconnectAllConnectionsToFunction) {
    const ConfigKey key("[TestScript]", "byfunction");
    ControlObject owner(key);
    ControlObjectScript cos(key, testCategory());
    const QJSValue a = recorder("a");
    ASSERT_TRUE(cos.addScriptConnection(connection(key, a, false)));
    ASSERT_TRUE(cos.addScriptConnection(connection(key, recorder("b"), false)));
    ASSERT_TRUE(cos.addScriptConnection(connection(key, a, false)));
    cos.disconnectAllConnectionsToFunction(a);
    EXPECT_EQ(1, cos.countConnections());
    owner.set(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(QStringList{"b:1:[TestScript]:byfunction"}, takeCalls());
}

TEST_F(ControlObjectScriptTest, MissingKeyHoldsTheDummyWithoutAssertion) {
    LogCapture capture;
    ControlObjectScript cos(ConfigKey("[TestScript]", "missing"), testCategory());
    EXPECT_FALSE(cos.isValid());
    EXPECT_TRUE(capture.debugAsserts().isEmpty());
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("returning NULL for")));
}

}  // namespace

#include "control/control.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "control/controlobject.h"
#include "control/controlpotmeter.h"
#include "control/controlproxy.h"
#include "control/pollingcontrolproxy.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"
#include "util/statstestfixture.h"

#include "preferences/usersettings.h"

namespace {

using kwelo::test::LogCapture;

int countMessages(const LogCapture& capture, QtMsgType type, const QString& text) {
    int count = 0;
    for (const auto& message : capture.messages()) {
        if (message.type == type && message.text.contains(text)) {
            ++count;
        }
    }
    return count;
}

TEST(ControlDoublePrivateTest, LookupReturnsTheCreatedCellAndRefusesASecondCreator) {
    const ConfigKey key("[Channel1]", "play");
    ControlObject owner(key);
    const auto pCell = ControlDoublePrivate::getControl(key);
    ASSERT_TRUE(pCell);
    EXPECT_EQ(&owner, pCell->getCreatorCO());
    EXPECT_EQ(pCell, ControlDoublePrivate::getControl(key));

    LogCapture capture;
    ControlObject intruder(key);
    intruder.set(1.0);
    EXPECT_EQ(0.0, owner.get());
    EXPECT_EQ(1, countMessages(capture, QtWarningMsg, "already created"));
    ASSERT_EQ(1, capture.debugAsserts().size());
    EXPECT_TRUE(capture.debugAsserts()[0].text.contains(
            "!\"pCreatorCO != nullptr, ControlObject already created\""));
}

TEST(ControlDoublePrivateTest, AliasLeadsToTheCellWithADeprecationWarning) {
    const ConfigKey key("[TestAlias]", "new_name");
    const ConfigKey alias("[TestAliasOld]", "old_name");
    auto pOwner = std::make_unique<ControlObject>(key);
    pOwner->addAlias(alias);

    LogCapture capture;
    auto pCell = ControlDoublePrivate::getControl(alias);
    EXPECT_EQ(ControlDoublePrivate::getControl(key), pCell);
    ASSERT_EQ(1, countMessages(capture, QtWarningMsg, "ControlObject accessed via deprecated key"));
    EXPECT_TRUE(capture.contains(QtWarningMsg,
            QStringLiteral("ControlObject accessed via deprecated key \"[TestAliasOld]\" "
                           "\"old_name\" - use \"[TestAlias]\" \"new_name\" instead")));

    int listed = 0;
    for (const auto& pListed : ControlDoublePrivate::getAllInstances()) {
        listed += pListed == pCell ? 1 : 0;
    }
    EXPECT_EQ(2, listed);

    // Once the cell is gone the alias entry has expired: a missing key.
    capture.clear();
    const QWeakPointer<ControlDoublePrivate> pWeak = pCell;
    pCell.reset();
    pOwner.reset();
    EXPECT_TRUE(pWeak.isNull());
    EXPECT_FALSE(ControlDoublePrivate::getControl(alias, ControlFlag::NoAssertIfMissing));
    EXPECT_TRUE(capture.contains(
            QtWarningMsg, QStringLiteral("ControlDoublePrivate::getControl returning NULL for ( "
                                         "\"[TestAliasOld]\" , \"old_name\" )")));
    EXPECT_TRUE(capture.debugAsserts().isEmpty());
}

TEST(ControlDoublePrivateTest, AliasErrors) {
    const ConfigKey key("[TestAliasErr]", "x");
    LogCapture capture;
    ControlDoublePrivate::insertAlias(key, key);
    ControlDoublePrivate::insertAlias(ConfigKey("[TestAliasErr]", "y"), key);
    {
        ControlObject owner(key);
        // Keep an expired entry under the key: an alias holds it in place.
        owner.addAlias(ConfigKey("[TestAliasErr]", "z"));
    }
    ControlDoublePrivate::insertAlias(
            ConfigKey("[TestAliasErr]", "w"), ConfigKey("[TestAliasErr]", "z"));
    const auto asserts = capture.debugAsserts();
    ASSERT_EQ(3, asserts.size());
    EXPECT_TRUE(asserts[0].text.contains("alias != key"));
    EXPECT_TRUE(asserts[1].text.contains("it != s_qCOHash.constEnd()"));
    EXPECT_TRUE(asserts[2].text.contains("!pControl.isNull()"));
    EXPECT_TRUE(capture.contains(
            QtWarningMsg, QStringLiteral("cannot create alias with identical key")));
    EXPECT_TRUE(
            capture.contains(QtWarningMsg, QStringLiteral("cannot create alias for null control")));
    EXPECT_TRUE(capture.contains(
            QtWarningMsg, QStringLiteral("cannot create alias for expired control")));
}

TEST(ControlDoublePrivateTest, OrphanedCellOutlivesItsOwnerAndBlocksRecreation) {
    const ConfigKey key("[TestOrphan]", "value");
    auto pOwner = std::make_unique<ControlObject>(key);
    auto pProxy = std::make_unique<ControlProxy>(key);
    pOwner->set(0.25);
    pOwner.reset();
    EXPECT_EQ(0.25, pProxy->get());
    EXPECT_EQ(nullptr, ControlDoublePrivate::getControl(key)->getCreatorCO());
    EXPECT_EQ(nullptr, ControlObject::getControl(key));
    pProxy->set(0.5);
    EXPECT_EQ(0.5, pProxy->get());
    {
        LogCapture capture;
        ControlObject again(key);
        ControlObject* pAgain = &again;
        EXPECT_NE(pAgain, ControlObject::getControl(key));
    }
    {
        // Refused on creation, and "success" fails on destruction.
        LogCapture capture;
        { ControlObject again(key); }
        EXPECT_EQ(2, capture.debugAsserts().size());
    }
    pProxy.reset();
    ControlObject fresh(key);
    EXPECT_EQ(&fresh, ControlObject::getControl(key));
    EXPECT_EQ(0.0, fresh.get());
}

TEST(ControlDoublePrivateTest, IgnoreNopsDropsRepeatedValues) {
    for (bool ignoreNops : {true, false}) {
        SCOPED_TRACE(ignoreNops);
        const ConfigKey key("[TestNops]", ignoreNops ? "on" : "off");
        ControlObject owner(key, ignoreNops);
        const auto pCell = ControlDoublePrivate::getControl(key);
        int emitted = 0;
        QObject::connect(pCell.data(), &ControlDoublePrivate::valueChanged,
                [&emitted](double, QObject*) { ++emitted; });
        const quint64 sequenceBefore = pCell->changeActivity().sequence.load();
        pCell->set(0.5, nullptr);
        pCell->set(0.5, nullptr);
        EXPECT_EQ(ignoreNops ? 1 : 2, emitted);
        // Two steps per stored value; a dropped no-op leaves it alone.
        EXPECT_EQ(sequenceBefore + (ignoreNops ? 2 : 4), pCell->changeActivity().sequence.load());
        EXPECT_EQ(0u, pCell->changeActivity().writers.load());
    }
}

TEST(ControlDoublePrivateTest, BehaviorReplacementCountsAsAChange) {
    const ConfigKey key("[TestBehaviorSeq]", "x");
    ControlObject owner(key);
    const auto pCell = ControlDoublePrivate::getControl(key);
    const quint64 before = pCell->changeActivity().sequence.load();
    pCell->setBehavior(new ControlPotmeterBehavior(0, 2, false));
    EXPECT_EQ(before + 2, pCell->changeActivity().sequence.load());
    EXPECT_EQ(0.5, pCell->getParameterForValue(1.0));
    EXPECT_EQ(std::optional<double>(0.5), pCell->projectCaptureParameterForValue(1.0));
    pCell->setBehavior(nullptr);
    EXPECT_EQ(1.0, pCell->getParameterForValue(1.0));
}

TEST(ControlDoublePrivateTest, RegistryActivityMovesOnMembershipChanges) {
    auto& activity = ControlDoublePrivate::registryActivity();
    const quint64 before = activity.sequence.load();
    {
        ControlObject owner(ConfigKey("[TestRegistrySeq]", "x"));
        EXPECT_GT(activity.sequence.load(), before);
    }
    EXPECT_EQ(0u, activity.writers.load());
    EXPECT_TRUE(activity.stableSequence().has_value());
}

TEST(ControlDoublePrivateTest, MissingAndInvalidKeyReportsFollowTheFlags) {
    const ConfigKey missing("[TestMissing]", "nothing");
    const ConfigKey invalid("", "item");
    struct Case {
        ConfigKey key;
        ControlFlags flags;
        bool warns;
        bool asserts;
    };
    const Case cases[] = {
            {missing, ControlFlag::SilentIfMissing, false, false},
            {missing, ControlFlag::NoAssertIfMissing, true, false},
            {missing, ControlFlag::AllowMissingOrInvalid, true, false},
            {missing, ControlFlag::None, true, true},
            // Bit 4 alone does nothing.
            {missing, ControlFlags(4), true, true},
            {invalid, ControlFlag::AllowMissingOrInvalid, false, false},
            {invalid, ControlFlag::AcceptInvalidKey, false, false},
            {invalid, ControlFlag::None, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key.group.toStdString() << " " << c.flags.toInt());
        LogCapture capture;
        EXPECT_FALSE(ControlDoublePrivate::getControl(c.key, c.flags));
        int warnings = 0;
        for (const auto& message : capture.messages()) {
            warnings += message.type == QtWarningMsg ? 1 : 0;
        }
        EXPECT_EQ(c.warns ? 1 : 0, warnings);
        EXPECT_EQ(c.asserts ? 1 : 0, capture.debugAsserts().size());
    }
}

TEST(ControlDoublePrivateTest, ChangeRequestsGoToTheHandler) {
    const ConfigKey key("[TestRequest]", "pot");
    ControlPotmeter pot(key, 0.0, 1.0);
    const auto pCell = ControlDoublePrivate::getControl(key);
    QList<double> requests;
    QObject receiver;
    EXPECT_TRUE(pCell->connectValueChangeRequest(
            &receiver, [&requests](double v) { requests.append(v); }, Qt::DirectConnection));
    pCell->set(0.8, nullptr);
    EXPECT_EQ(0.5, pCell->get());
    // The filter runs before the request.
    pCell->set(7.0, nullptr);
    EXPECT_EQ((QList<double>{0.8, 1.0}), requests);
    // setAndConfirm bypasses filter and request.
    pCell->setAndConfirm(7.0, nullptr);
    EXPECT_EQ(7.0, pCell->get());
}

TEST(ControlDoublePrivateTest, DummyCellIsSharedAndReadOnly) {
    const auto pDummy = ControlDoublePrivate::getDefaultControl();
    EXPECT_EQ(pDummy, ControlDoublePrivate::getDefaultControl());
    EXPECT_TRUE(pDummy->getKey().isEmpty());
    int requests = 0;
    QObject receiver;
    QObject::connect(pDummy.data(), &ControlDoublePrivate::valueChangeRequest, &receiver,
            [&requests](double) { ++requests; });
    pDummy->set(1.0, nullptr);
    EXPECT_EQ(1, requests);
    LogCapture capture;
    pDummy->setAndConfirm(1.0, nullptr);
    EXPECT_EQ(0.0, pDummy->get());
    ASSERT_EQ(1, capture.debugAsserts().size());
    EXPECT_TRUE(capture.debugAsserts()[0].text.contains(
            "Trying to modify a default constructed (const) control object"));
}

TEST(ControlDoublePrivateTest, MidiWithoutBehaviorWarns) {
    const ConfigKey key("[TestMidi]", "plain");
    ControlObject owner(key);
    LogCapture capture;
    EXPECT_EQ(0.0, owner.getParameterForMidi(64));
    owner.setValueFromMidi(MidiOpCode::ControlChange, 64);
    EXPECT_EQ(0.0, owner.getMidiParameter());
    EXPECT_EQ(0.0, owner.get());
    EXPECT_EQ(3, capture.debugAsserts().size());
    EXPECT_TRUE(
            capture.contains(QtWarningMsg, QStringLiteral("Cannot get [TestMidi],plain for Midi")));
    EXPECT_TRUE(capture.contains(
            QtWarningMsg, QStringLiteral("Cannot set [TestMidi],plain from Midi")));
    EXPECT_TRUE(
            capture.contains(QtWarningMsg, QStringLiteral("Cannot get [TestMidi],plain as Midi")));
}

TEST(ControlDoublePrivateTest, DeleteCreatorLeavesTheCellAlive) {
    const ConfigKey key("[TestDeleteCreator]", "x");
    auto* pOwner = new ControlObject(key);
    QPointer<ControlObject> guard(pOwner);
    PollingControlProxy proxy(key);
    proxy.set(0.5);
    LogCapture capture;
    ControlDoublePrivate::getControl(key)->deleteCreatorCO();
    EXPECT_TRUE(guard.isNull());
    // The destructor found the creator already cleared.
    ASSERT_EQ(1, capture.debugAsserts().size());
    EXPECT_TRUE(capture.debugAsserts()[0].text.contains("success"));
    EXPECT_EQ(0.5, proxy.get());
}

TEST(ControlDoublePrivateTest, TakeAllInstancesEmptiesTheRegistry) {
    // Keep the test's own cells out of everybody else's way: take, check,
    // and let the owners go afterwards.
    auto pOwner = std::make_unique<ControlObject>(ConfigKey("[TestTakeAll]", "x"));
    const auto taken = ControlDoublePrivate::takeAllInstances();
    bool found = false;
    for (const auto& pCell : taken) {
        found = found || pCell->getKey() == ConfigKey("[TestTakeAll]", "x");
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(ControlDoublePrivate::getAllInstances().isEmpty());
    EXPECT_FALSE(ControlObject::exists(ConfigKey("[TestTakeAll]", "x")));
}

// Values whose encoding a torn (half-written) double would not survive.
double encodeValue(int thread, qint64 i) {
    return static_cast<double>(thread * 100000000LL + i) * (4.0 / 3.0);
}
bool isWellFormed(double value) {
    const qint64 n = std::llround(value * 0.75);
    return value == static_cast<double>(n) * (4.0 / 3.0) || value == 0.0;
}

TEST(ControlDoublePrivateTest, ConcurrentSetsAndReadsNeverTear) {
    const ConfigKey key("[TestStress]", "value");
    ControlObject owner(key);
    const auto pCell = ControlDoublePrivate::getControl(key);
    std::atomic<qint64> emitted{0};
    QObject receiver;
    QObject::connect(
            pCell.data(), &ControlDoublePrivate::valueChanged, &receiver,
            [&emitted](double, QObject*) { emitted.fetch_add(1); }, Qt::DirectConnection);
    const quint64 sequenceBefore = pCell->changeActivity().sequence.load();

    constexpr int kThreads = 8;
    std::array<qint64, kThreads> sets{};
    std::array<qint64, kThreads> torn{};
    std::atomic<bool> go{false};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            PollingControlProxy proxy(key);
            while (!go.load()) {
            }
            qint64 i = 1;
            while (std::chrono::steady_clock::now() < deadline) {
                for (int k = 0; k < 64; ++k, ++i) {
                    // Unique values: none is dropped as a no-op.
                    proxy.set(encodeValue(t + 1, i));
                    torn[t] += isWellFormed(proxy.get()) ? 0 : 1;
                }
            }
            sets[t] = i - 1;
        });
    }
    go.store(true);
    for (auto& thread : threads) {
        thread.join();
    }
    qint64 totalSets = 0;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(0, torn[t]) << t;
        totalSets += sets[t];
    }
    EXPECT_GT(totalSets, 1000);
    EXPECT_EQ(totalSets, emitted.load());
    EXPECT_EQ(sequenceBefore + 2 * static_cast<quint64>(totalSets),
            pCell->changeActivity().sequence.load());
    EXPECT_EQ(0u, pCell->changeActivity().writers.load());
    EXPECT_FALSE(pCell->changeActivity().exhausted.load());
}

TEST(ControlDoublePrivateTest, ConcurrentBehaviorSwapsAreSeenWhole) {
    const ConfigKey key("[TestBehaviorSwap]", "x");
    ControlObject owner(key);
    const auto pCell = ControlDoublePrivate::getControl(key);
    pCell->setBehavior(new ControlPotmeterBehavior(0, 1, false));
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!stop.load()) {
            // Either range maps 2 to its maximum: parameter 1.
            const double p = pCell->getParameterForValue(2.0);
            bad.fetch_add(p == 1.0 ? 0 : 1);
        }
    });
    for (int i = 0; i < 20000; ++i) {
        pCell->setBehavior(new ControlPotmeterBehavior(0, (i % 2) ? 1.0 : 2.0, false));
    }
    stop.store(true);
    reader.join();
    EXPECT_EQ(0, bad.load());
}

TEST(ControlDoublePrivateTest, TwoThreadsCreatingOneKeyGetOneCell) {
    LogCapture capture;
    for (int round = 0; round < 200; ++round) {
        const ConfigKey key("[TestCreateRace]", QString::number(round));
        std::atomic<int> ready{0};
        std::unique_ptr<ControlObject> objects[2];
        std::thread threads[2];
        for (int t = 0; t < 2; ++t) {
            threads[t] = std::thread([&, t] {
                ready.fetch_add(1);
                while (ready.load() < 2) {
                }
                objects[t] = std::make_unique<ControlObject>(key);
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        ControlObject* pCreator = ControlObject::getControl(key);
        ASSERT_TRUE(pCreator == objects[0].get() || pCreator == objects[1].get());
        ControlObject* pLoser = pCreator == objects[0].get() ? objects[1].get() : objects[0].get();
        // The loser holds the read-only dummy, not a second real cell.
        pLoser->setAndConfirm(5.0);
        EXPECT_EQ(0.0, pLoser->get()) << round;
        pCreator->set(0.5);
        EXPECT_EQ(0.5, ControlObject::get(key));
    }
    EXPECT_EQ(200, countMessages(capture, QtWarningMsg, "already created"));
}

TEST(ControlDoublePrivateTest, PersistentCellLoadsAndStoresItsValue) {
    const kwelo::test::TempDir tempDir;
    const auto pConfig =
            std::make_shared<UserSettings>(tempDir.filePath(QStringLiteral("kwelo.cfg")));
    ControlDoublePrivate::setUserConfig(pConfig);
    const ConfigKey stored("[TestPersist]", "stored");
    const ConfigKey garbage("[TestPersist]", "garbage");
    const ConfigKey third("[TestPersist]", "third");
    pConfig->set(stored, ConfigValue(QStringLiteral("0.75")));
    pConfig->set(garbage, ConfigValue(QStringLiteral("abc")));
    const ConfigKey notANumber("[TestPersist]", "nan");
    pConfig->set(notANumber, ConfigValue(QStringLiteral("nan")));
    {
        ControlObject a(stored, true, false, true, 0.1);
        ControlObject b(garbage, true, false, true, 0.2);
        ControlObject c(third, true, false, true, 0.0);
        EXPECT_EQ(0.75, a.get());
        EXPECT_EQ(0.1, a.getDefault());
        EXPECT_EQ(0.2, b.get());
        // A damaged entry cannot start a control as NaN.
        ControlObject d(notANumber, true, false, true, 0.3);
        EXPECT_EQ(0.3, d.get());
        c.set(1.0 / 3.0);
    }
    EXPECT_EQ(QStringLiteral("0.333333"), pConfig->getValueString(third));
    EXPECT_EQ(QStringLiteral("0.75"), pConfig->getValueString(stored));
    {
        // A stored pot value outside the range is clamped once.
        pConfig->set(ConfigKey("[TestPersist]", "pot"), ConfigValue(QStringLiteral("5")));
        ControlPotmeter pot(
                ConfigKey("[TestPersist]", "pot"), 0.0, 2.0, false, true, false, true, 0.0);
        EXPECT_EQ(2.0, pot.get());
        EXPECT_EQ(1.0, pot.getDefault());
    }
    EXPECT_EQ(QStringLiteral("2"), pConfig->getValueString(ConfigKey("[TestPersist]", "pot")));
    ControlDoublePrivate::setUserConfig(UserSettingsPointer());
}

TEST(ControlDoublePrivateTest, PersistentCellWithoutSettingsKeepsItsDefault) {
    LogCapture capture;
    {
        ControlObject orphan(ConfigKey("[TestPersist]", "noconfig"), true, false, true, 0.4);
        EXPECT_EQ(0.4, orphan.get());
    }
    ASSERT_EQ(2, capture.debugAsserts().size());
    EXPECT_TRUE(capture.debugAsserts()[0].text.contains(
            "Can't load persistent value s_pUserConfig is null"));
    EXPECT_TRUE(capture.debugAsserts()[1].text.contains("pConfig"));
}

}  // namespace

namespace {

class ControlTrackingTest : public kwelo::test::StatsTestFixture {};

TEST_F(ControlTrackingTest, TrackedCellReportsCreationAndEveryAcceptedSet) {
    createCollector();
    {
        ControlObject tracked(ConfigKey("[TestTrack]", "x"), true, true, false, 0.25);
        tracked.set(0.5);
        tracked.set(0.5);  // a no-op: not reported
        tracked.set(1.0);
        ControlObject untracked(ConfigKey("[TestTrack]", "y"));
        untracked.set(1.0);
    }
    const QStringList lines = destroyCollector();
    QStringList trackedLines;
    for (const auto& line : lines) {
        if (line.contains(QLatin1String("control [TestTrack]"))) {
            trackedLines << line;
        }
    }
    ASSERT_EQ(1, trackedLines.size()) << lines.join('\n').toStdString();
    EXPECT_TRUE(trackedLines[0].startsWith(
            QStringLiteral("Stat(\"control [TestTrack],x\",\"count=3,sum=1.75")))
            << trackedLines[0].toStdString();
}

}  // namespace

#include "effects/backends/effectsbackendmanager.h"

#include <gtest/gtest.h>

#include <QLocale>

#include "control/controlobject.h"
#include "effects/backends/effectprocessor.h"
#include "support/fakeeffects/fakeeffects.h"
#include "support/logcapture.h"

namespace {

using kwelo::test::FakeEffectsBackend;

const ConfigKey kNumEffectsKey(QStringLiteral("[Master]"), QStringLiteral("num_effectsavailable"));

QSharedPointer<FakeEffectsBackend> backendWith(
        EffectBackendType type, const QList<QPair<QString, QString>>& idsAndNames) {
    auto pBackend = QSharedPointer<FakeEffectsBackend>::create(type);
    for (const auto& [id, name] : idsAndNames) {
        pBackend->addPassThroughEffect(kwelo::test::makeFakeManifest(id, name, 1));
    }
    return pBackend;
}

QStringList uniqueIds(const QList<EffectManifestPointer>& manifests) {
    QStringList ids;
    for (const auto& pManifest : manifests) {
        ids.append(pManifest->uniqueId());
    }
    return ids;
}

class EffectsBackendManagerTest : public testing::Test {
  protected:
    void SetUp() override {
        QLocale::setDefault(QLocale::c());
        m_pBuiltIn = backendWith(EffectBackendType::BuiltIn,
                {{QStringLiteral("org.kwelo.effects.zeta"), QStringLiteral("Zeta")},
                        {QStringLiteral("org.kwelo.effects.alpha"), QStringLiteral("Alpha")},
                        {QStringLiteral("effect with blanks"), QStringLiteral("Blanks")},
                        {QString(), QStringLiteral("Nameless")}});
        m_pLV2 = backendWith(EffectBackendType::LV2,
                {{QStringLiteral("http://example.org/aaa"), QStringLiteral("Aaa")},
                        {QStringLiteral("effect with blanks"), QStringLiteral("Plugin")}});
        m_pManager = std::make_unique<EffectsBackendManager>(
                QList<EffectsBackendPointer>{m_pBuiltIn, m_pLV2});
    }

    QSharedPointer<FakeEffectsBackend> m_pBuiltIn;
    QSharedPointer<FakeEffectsBackend> m_pLV2;
    std::unique_ptr<EffectsBackendManager> m_pManager;
};

TEST_F(EffectsBackendManagerTest, UniqueIdsResolveThroughTheBackendTheyName) {
    const struct {
        const char* uniqueId;
        EffectBackendType expectedType; // of the manifest found
        const char* expectedId;         // nullptr: nothing found
    } cases[] = {
            {"http://example.org/aaa LV2", EffectBackendType::LV2, "http://example.org/aaa"},
            {"org.kwelo.effects.alpha Built-In", EffectBackendType::BuiltIn,
                    "org.kwelo.effects.alpha"},
            // Without a blank the text is a built-in id.
            {"org.kwelo.effects.zeta", EffectBackendType::BuiltIn, "org.kwelo.effects.zeta"},
            // A backend name nobody knows means built-in.
            {"org.kwelo.effects.zeta Unknown", EffectBackendType::BuiltIn,
                    "org.kwelo.effects.zeta"},
            {"org.kwelo.effects.zeta lv2", EffectBackendType::BuiltIn, "org.kwelo.effects.zeta"},
            // Only the last blank separates id and backend.
            {"effect with blanks LV2", EffectBackendType::LV2, "effect with blanks"},
            {"effect with blanks Built-In", EffectBackendType::BuiltIn, "effect with blanks"},
            // A first and only blank: the empty id.
            {" Built-In", EffectBackendType::BuiltIn, ""},
            {"", EffectBackendType::BuiltIn, nullptr},
            {"org.kwelo.effects.missing", EffectBackendType::BuiltIn, nullptr},
            {"http://example.org/aaa Built-In", EffectBackendType::BuiltIn, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uniqueId);
        kwelo::test::LogCapture log;
        const EffectManifestPointer pManifest =
                m_pManager->getManifestFromUniqueId(QString::fromUtf8(c.uniqueId));
        EXPECT_TRUE(log.debugAsserts().isEmpty());
        if (!c.expectedId) {
            EXPECT_FALSE(pManifest);
            continue;
        }
        ASSERT_TRUE(pManifest);
        EXPECT_EQ(QString::fromUtf8(c.expectedId), pManifest->id());
        EXPECT_EQ(c.expectedType, pManifest->backendType());
    }
}

TEST_F(EffectsBackendManagerTest, AUniqueIdRoundTripsForEveryManifest) {
    ASSERT_EQ(6, m_pManager->getManifests().size());
    for (const auto& pManifest : m_pManager->getManifests()) {
        EXPECT_EQ(pManifest, m_pManager->getManifestFromUniqueId(pManifest->uniqueId()))
                << pManifest->uniqueId().toStdString();
    }
}

TEST_F(EffectsBackendManagerTest, AllManifestsAreSortedByBackendThenDisplayName) {
    const QStringList expected = {
            QStringLiteral("org.kwelo.effects.alpha Built-In"),
            QStringLiteral("effect with blanks Built-In"),
            QStringLiteral(" Built-In"),
            QStringLiteral("org.kwelo.effects.zeta Built-In"),
            QStringLiteral("http://example.org/aaa LV2"),
            QStringLiteral("effect with blanks LV2"),
    };
    EXPECT_EQ(expected, uniqueIds(m_pManager->getManifests()));
    EXPECT_EQ(6.0, ControlObject::get(kNumEffectsKey));
}

TEST_F(EffectsBackendManagerTest, ManifestsOfOneBackendAreSortedToo) {
    // The backend hands them out in id order.
    EXPECT_EQ(QStringLiteral("Nameless"), m_pBuiltIn->getManifests().first()->name());
    const QStringList expected = {
            QStringLiteral("org.kwelo.effects.alpha Built-In"),
            QStringLiteral("effect with blanks Built-In"),
            QStringLiteral(" Built-In"),
            QStringLiteral("org.kwelo.effects.zeta Built-In"),
    };
    EXPECT_EQ(expected,
            uniqueIds(m_pManager->getManifestsForBackend(EffectBackendType::BuiltIn)));
}

TEST_F(EffectsBackendManagerTest, LookupsInABackendThatIsNotRegisteredFailQuietlyOrWithACheck) {
    kwelo::test::LogCapture log;
    EXPECT_TRUE(m_pManager->getManifestsForBackend(EffectBackendType::AudioUnit).isEmpty());
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("pBackend")));
    log.clear();

    EXPECT_FALSE(m_pManager->getManifest(QStringLiteral("x"), EffectBackendType::AudioUnit));
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("pEffectsBackend")));
    log.clear();

    EXPECT_FALSE(m_pManager->getManifestFromUniqueId(QStringLiteral("x AudioUnit")));
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("pEffectsBackend")));
    log.clear();

    // Preparing is asked before loading, so a missing backend is no fault.
    EXPECT_FALSE(m_pManager->prepareManifest(QStringLiteral("x"), EffectBackendType::AudioUnit));
    EXPECT_TRUE(log.messages().isEmpty());

    const auto pForeign = kwelo::test::makeFakeManifest(QStringLiteral("x"), QStringLiteral("X"), 0);
    pForeign->setBackendType(EffectBackendType::AudioUnit);
    EXPECT_FALSE(m_pManager->createProcessor(pForeign));
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("pBackend")));
    log.clear();

    EXPECT_FALSE(m_pManager->createProcessor({}));
    EXPECT_TRUE(log.messages().isEmpty());
}

TEST_F(EffectsBackendManagerTest, ProcessorsComeFromTheManifestsBackend) {
    const auto pManifest =
            m_pManager->getManifest(QStringLiteral("effect with blanks"), EffectBackendType::LV2);
    ASSERT_TRUE(pManifest);
    EXPECT_TRUE(m_pManager->createProcessor(pManifest));
    EXPECT_EQ(1, m_pLV2->processorsCreated());
    EXPECT_EQ(0, m_pBuiltIn->processorsCreated());
    EXPECT_EQ(pManifest,
            m_pManager->prepareManifest(QStringLiteral("effect with blanks"), EffectBackendType::LV2));
}

TEST(EffectsBackendManagerStandardTest, RegistersAllThreeBackendsAndOwnsTheCountControl) {
    kwelo::test::LogCapture log;
    {
        EffectsBackendManager manager;
        // Every backend type is registered: no check fails for any of them.
        for (const auto type : {EffectBackendType::BuiltIn,
                     EffectBackendType::AudioUnit,
                     EffectBackendType::LV2}) {
            manager.getManifestsForBackend(type);
        }
        EXPECT_TRUE(manager.getManifestsForBackend(EffectBackendType::AudioUnit).isEmpty());
        EXPECT_TRUE(log.debugAsserts().isEmpty());

        const double count = static_cast<double>(manager.getManifests().size());
        EXPECT_EQ(count, ControlObject::get(kNumEffectsKey));
        // Nobody else writes the count.
        ControlObject::set(kNumEffectsKey, count + 5.0);
        EXPECT_EQ(count, ControlObject::get(kNumEffectsKey));
    }
    EXPECT_FALSE(ControlObject::exists(kNumEffectsKey));
}

TEST(EffectsBackendManagerStandardTest, ANullBackendIsReportedAndSkipped) {
    kwelo::test::LogCapture log;
    const auto pBackend = backendWith(EffectBackendType::BuiltIn,
            {{QStringLiteral("a"), QStringLiteral("A")}});
    EffectsBackendManager manager({EffectsBackendPointer(), pBackend});
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("pBackend")));
    EXPECT_EQ(1, manager.getManifests().size());
}

} // namespace

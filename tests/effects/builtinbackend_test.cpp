#include "effects/backends/builtin/builtinbackend.h"

#include <gtest/gtest.h>

#include <QStringList>

#include "support/fakeeffects/fakeeffects.h"
#include "support/logcapture.h"

namespace {

struct TableEntry {
    const char* id;
    const char* name;
};

// The order in which the built-in effects register.
const TableEntry kRegistrationTable[] = {
        {"org.kwelo.effects.bessel4lvmixeq", "Bessel4 LV-Mix Isolator"},
        {"org.kwelo.effects.bessel8lvmixeq", "Bessel8 LV-Mix Isolator"},
        {"org.kwelo.effects.linkwitzrileyeq", "LinkwitzRiley8 Isolator"},
        {"org.kwelo.effects.threebandbiquadeq", "Biquad Equalizer"},
        {"org.kwelo.effects.biquadfullkilleq", "Biquad Full Kill Equalizer"},
        {"org.kwelo.effects.graphiceq", "Graphic Equalizer"},
        {"org.kwelo.effects.parametriceq", "Parametric Equalizer"},
        {"org.kwelo.effects.loudnesscontour", "Loudness Contour"},
        {"org.kwelo.effects.filter", "Filter"},
        {"org.kwelo.effects.moogladder4filter", "Moog Ladder 4 Filter"},
        {"org.kwelo.effects.bitcrusher", "Bitcrusher"},
        {"org.kwelo.effects.whitenoise", "White Noise"},
        {"org.kwelo.effects.balance", "Stereo Balance"},
        {"org.kwelo.effects.flanger", "Flanger"},
        {"org.kwelo.effects.echo", "Echo"},
        {"org.kwelo.effects.autopan", "Autopan"},
        {"org.kwelo.effects.reverb", "Reverb"},
        {"org.kwelo.effects.phaser", "Phaser"},
        {"org.kwelo.effects.metronome", "Metronome"},
        {"org.kwelo.effects.keycomparison", "Key Comparison"},
        {"org.kwelo.effects.tremolo", "Tremolo/Trans"},
        {"org.kwelo.effects.pitchshift", "Pitch Shift"},
        {"org.kwelo.effects.distortion", "Distortion"},
        {"org.kwelo.effects.glitch", "Glitch"},
        {"org.kwelo.effects.compressor", "Compressor"},
        {"org.kwelo.effects.autogaincontrol", "Auto Gain Control"},
        {"org.kwelo.effects.gain", "Gain"},
};

int tableIndex(const QString& id) {
    for (int i = 0; i < static_cast<int>(std::size(kRegistrationTable)); ++i) {
        if (id == QLatin1String(kRegistrationTable[i].id)) {
            return i;
        }
    }
    return -1;
}

// Empty when every id is in the table, each once and in the table's order;
// otherwise what is wrong.
QString checkTableOrder(const QList<QString>& ids) {
    int previous = -1;
    for (const QString& id : ids) {
        const int index = tableIndex(id);
        if (index < 0) {
            return id + QStringLiteral(" is not a built-in effect");
        }
        if (index <= previous) {
            return id + QStringLiteral(" is registered out of order");
        }
        previous = index;
    }
    return {};
}

// Registers effects under the ids it is given, as the constructor would.
class TestBackend : public BuiltInBackend {
  public:
    template <typename EffectClass>
    void registerAs(const QString& id) {
        EffectManifestPointer pManifest = EffectClass::getManifest();
        pManifest->setId(id);
        registerEffectInner(id, pManifest, []() -> std::unique_ptr<EffectProcessor> {
            return std::make_unique<EffectClass>();
        });
    }
    template <typename EffectClass>
    void registerOwn() {
        registerEffect<EffectClass>();
    }
};

TEST(BuiltInBackendTest, RegisteredEffectsFollowTheTable) {
    kwelo::test::LogCapture log;
    const BuiltInBackend backend;
    const QList<QString> ids = backend.getEffectIds();
    EXPECT_EQ(QString(), checkTableOrder(ids));

    QStringList idsInIdOrder = ids;
    idsInIdOrder.sort();
    QStringList manifestIds;
    for (const auto& pManifest : backend.getManifests()) {
        manifestIds.append(pManifest->id());
    }
    EXPECT_EQ(idsInIdOrder, manifestIds);

    for (const QString& id : ids) {
        SCOPED_TRACE(id.toStdString());
        const EffectManifestPointer pManifest = backend.getManifest(id);
        ASSERT_TRUE(pManifest);
        EXPECT_EQ(id, pManifest->id());
        EXPECT_EQ(QLatin1String(kRegistrationTable[tableIndex(id)].name), pManifest->name());
        EXPECT_EQ(EffectBackendType::BuiltIn, pManifest->backendType());
        EXPECT_TRUE(backend.canInstantiateEffect(id));
        const auto pProcessor = backend.createProcessor(pManifest);
        ASSERT_TRUE(pProcessor);
        EXPECT_EQ(0, pProcessor->getGroupDelayFrames());
    }
    EXPECT_TRUE(log.debugAsserts().isEmpty());
}

TEST(BuiltInBackendTest, TheOrderCheckFindsStrangersAndSwaps) {
    const QString filter = QStringLiteral("org.kwelo.effects.filter");
    const QString gain = QStringLiteral("org.kwelo.effects.gain");
    const QString bessel4 = QStringLiteral("org.kwelo.effects.bessel4lvmixeq");
    EXPECT_EQ(QString(), checkTableOrder({bessel4, filter, gain}));
    EXPECT_NE(QString(), checkTableOrder({bessel4, gain, filter}));
    EXPECT_NE(QString(), checkTableOrder({filter, filter}));
    EXPECT_NE(QString(), checkTableOrder({QStringLiteral("org.kwelo.effects.unknown")}));
}

TEST(BuiltInBackendTest, ListsIdsInRegistrationOrderAndManifestsInIdOrder) {
    TestBackend backend;
    backend.registerAs<kwelo::test::FakeGainEffect>(QStringLiteral("org.kwelo.effects.gain"));
    backend.registerAs<kwelo::test::FakeGainEffect>(QStringLiteral("org.kwelo.effects.autogaincontrol"));
    backend.registerAs<kwelo::test::FakeGainEffect>(QStringLiteral("org.kwelo.effects.bitcrusher"));
    const QList<QString> expectedIds = {QStringLiteral("org.kwelo.effects.gain"),
            QStringLiteral("org.kwelo.effects.autogaincontrol"),
            QStringLiteral("org.kwelo.effects.bitcrusher")};
    EXPECT_EQ(expectedIds, backend.getEffectIds());
    const QList<EffectManifestPointer> manifests = backend.getManifests();
    ASSERT_EQ(3, manifests.size());
    EXPECT_EQ(QStringLiteral("org.kwelo.effects.autogaincontrol"), manifests.at(0)->id());
    EXPECT_EQ(QStringLiteral("org.kwelo.effects.bitcrusher"), manifests.at(1)->id());
    EXPECT_EQ(QStringLiteral("org.kwelo.effects.gain"), manifests.at(2)->id());
}

TEST(BuiltInBackendTest, RegistrationClaimsTheManifestAndKeepsTheFirstOfAnId) {
    kwelo::test::LogCapture log;
    TestBackend backend;
    backend.registerOwn<kwelo::test::FakeGainEffect>();
    const QString id = kwelo::test::FakeGainEffect::getId();
    const EffectManifestPointer pFirst = backend.getManifest(id);
    ASSERT_TRUE(pFirst);
    EXPECT_EQ(EffectBackendType::BuiltIn, pFirst->backendType());

    backend.registerAs<kwelo::test::FakePassThroughEffect>(id);
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("!m_registeredEffects.contains(id)")));
    EXPECT_EQ(QList<QString>{id}, backend.getEffectIds());
    EXPECT_EQ(pFirst, backend.getManifest(id));
    const auto pProcessor = backend.createProcessor(pFirst);
    EXPECT_TRUE(dynamic_cast<kwelo::test::FakeGainEffect*>(pProcessor.get()));
}

TEST(BuiltInBackendTest, UnknownIdsGiveNothing) {
    kwelo::test::LogCapture log;
    TestBackend backend;
    backend.registerOwn<kwelo::test::FakeGainEffect>();
    const QString unknown = QStringLiteral("org.kwelo.effects.none");
    EXPECT_FALSE(backend.getManifest(unknown));
    EXPECT_FALSE(backend.prepareManifest(unknown));
    EXPECT_FALSE(backend.canInstantiateEffect(unknown));
    EXPECT_TRUE(log.messages().isEmpty());

    const auto pStranger =
            kwelo::test::makeFakeManifest(unknown, QStringLiteral("None"), 0);
    EXPECT_FALSE(backend.createProcessor(pStranger));
    EXPECT_TRUE(log.contains(QtCriticalMsg,
            QStringLiteral("m_registeredEffects.contains(pManifest->id())")));
}

} // namespace

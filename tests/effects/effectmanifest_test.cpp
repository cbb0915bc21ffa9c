#include "effects/backends/effectmanifest.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <algorithm>

#include "effects/backends/effectsbackend.h"
#include "support/logcapture.h"

namespace {

EffectManifestPointer manifest(EffectBackendType type,
        const QString& name,
        const QString& shortName = QString(),
        const QString& id = QString()) {
    auto pManifest = EffectManifestPointer::create();
    pManifest->setId(id.isEmpty() ? name : id);
    pManifest->setName(name);
    pManifest->setShortName(shortName);
    pManifest->setBackendType(type);
    return pManifest;
}

TEST(EffectManifestTest, UniqueIdIsTheIdABlankAndTheStoredBackendName) {
    const struct {
        EffectBackendType type;
        const char* expected;
    } cases[] = {
            {EffectBackendType::BuiltIn, "org.kwelo.effects.filter Built-In"},
            {EffectBackendType::AudioUnit, "org.kwelo.effects.filter AudioUnit"},
            {EffectBackendType::LV2, "org.kwelo.effects.filter LV2"},
            {EffectBackendType::Unknown, "org.kwelo.effects.filter Unknown"},
            {static_cast<EffectBackendType>(17), "org.kwelo.effects.filter Unknown"},
    };
    for (const auto& c : cases) {
        EffectManifest manifest;
        manifest.setId(QStringLiteral("org.kwelo.effects.filter"));
        manifest.setBackendType(c.type);
        EXPECT_EQ(QString::fromLatin1(c.expected), manifest.uniqueId());
    }
}

TEST(EffectManifestTest, ANewManifestBelongsToNoBackend) {
    EXPECT_EQ(EffectBackendType::Unknown, EffectManifest().backendType());
}

TEST(EffectManifestTest, MetaKnobLinkingNeedsOneLinkedParameter) {
    EffectManifest manifest;
    EXPECT_FALSE(manifest.hasMetaKnobLinking());
    manifest.addParameter();
    manifest.addParameter()->setDefaultLinkInversion(
            EffectManifestParameter::LinkInversion::Inverted);
    EXPECT_FALSE(manifest.hasMetaKnobLinking());
    manifest.addParameter()->setDefaultLinkType(EffectManifestParameter::LinkType::LinkedRight);
    EXPECT_TRUE(manifest.hasMetaKnobLinking());
}

TEST(EffectManifestTest, SortingPutsBackendTypeFirstThenTheDisplayName) {
    QLocale::setDefault(QLocale::c());
    const auto builtInZ = manifest(EffectBackendType::BuiltIn, QStringLiteral("Zeta"));
    const auto builtInShort = manifest(EffectBackendType::BuiltIn,
            QStringLiteral("Zulu Long Name"),
            QStringLiteral("Alpha"));
    const auto builtInB = manifest(EffectBackendType::BuiltIn, QStringLiteral("Bravo"));
    const auto audioUnit = manifest(EffectBackendType::AudioUnit, QStringLiteral("Aaa"));
    const auto lv2 = manifest(EffectBackendType::LV2, QStringLiteral("Aardvark"));

    const struct {
        EffectManifestPointer first;
        EffectManifestPointer second;
        bool firstBeforeSecond;
    } cases[] = {
            // A built-in effect comes before an LV2 one whose name sorts first.
            {builtInZ, lv2, true},
            {lv2, builtInZ, false},
            {audioUnit, lv2, true},
            {builtInZ, audioUnit, true},
            // The short name, not the name, decides.
            {builtInShort, builtInB, true},
            {builtInB, builtInShort, false},
            {builtInB, builtInZ, true},
            {builtInB, builtInB, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first->uniqueId().toStdString() + " / " + c.second->uniqueId().toStdString());
        EXPECT_EQ(c.firstBeforeSecond, EffectManifest::sortLexigraphically(c.first, c.second));
    }

    QList<EffectManifestPointer> manifests = {lv2, builtInZ, audioUnit, builtInB, builtInShort};
    std::sort(manifests.begin(), manifests.end(), EffectManifest::sortLexigraphically);
    const QList<EffectManifestPointer> expected = {builtInShort, builtInB, builtInZ, audioUnit, lv2};
    EXPECT_EQ(expected, manifests);
}

TEST(EffectManifestTest, SortingReportsNullManifests) {
    const auto pManifest = manifest(EffectBackendType::BuiltIn, QStringLiteral("A"));
    kwelo::test::LogCapture log;
    EXPECT_FALSE(EffectManifest::sortLexigraphically({}, pManifest));
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("pManifest1")));
    log.clear();
    EXPECT_TRUE(EffectManifest::sortLexigraphically(pManifest, {}));
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("pManifest2")));
    log.clear();
    EXPECT_FALSE(EffectManifest::sortLexigraphically({}, {}));
    EXPECT_EQ(1, log.debugAsserts().size());
}

TEST(EffectsBackendTest, BackendTypesTranslateToAndFromTheirStoredNames) {
    const struct {
        EffectBackendType type;
        const char* stored;
        const char* display;
    } cases[] = {
            {EffectBackendType::BuiltIn, "Built-In", "Built-In"},
            {EffectBackendType::AudioUnit, "AudioUnit", "AudioUnit"},
            {EffectBackendType::LV2, "LV2", "LV2"},
            {EffectBackendType::Unknown, "Unknown", "Unknown"},
            {static_cast<EffectBackendType>(-1), "Unknown", "Unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QString::fromLatin1(c.stored), EffectsBackend::backendTypeToString(c.type));
        EXPECT_EQ(QString::fromLatin1(c.display), EffectsBackend::translatedBackendName(c.type));
    }
    const struct {
        const char* text;
        EffectBackendType type;
    } reads[] = {
            {"LV2", EffectBackendType::LV2},
            {"AudioUnit", EffectBackendType::AudioUnit},
            {"Built-In", EffectBackendType::BuiltIn},
            {"Unknown", EffectBackendType::BuiltIn},
            {"", EffectBackendType::BuiltIn},
            {"lv2", EffectBackendType::BuiltIn},
            {"audiounit", EffectBackendType::BuiltIn},
            {"LV2 ", EffectBackendType::BuiltIn},
    };
    for (const auto& r : reads) {
        EXPECT_EQ(r.type, EffectsBackend::backendTypeFromString(QString::fromLatin1(r.text)))
                << r.text;
    }
}

TEST(EffectChainMixModeTest, OnlyTheExactDryPlusWetTextReadsAsDryPlusWet) {
    using Type = EffectChainMixMode::Type;
    EXPECT_EQ(QStringLiteral("DRY/WET"), EffectChainMixMode::toString(Type::DrySlashWet));
    EXPECT_EQ(QStringLiteral("DRY+WET"), EffectChainMixMode::toString(Type::DryPlusWet));
    EXPECT_EQ(QStringLiteral("DRY/WET"), EffectChainMixMode::toString(static_cast<Type>(7)));
    EXPECT_EQ(Type::DryPlusWet, EffectChainMixMode::fromString(QStringLiteral("DRY+WET")));
    for (const char* text : {"dry+wet", "", "DRY/WET", "DRY + WET", "1"}) {
        EXPECT_EQ(Type::DrySlashWet, EffectChainMixMode::fromString(QString::fromLatin1(text)))
                << text;
    }
}

TEST(EffectsRequestTest, KindsKeepTheirNumbers) {
    // Both sides of the pipe and the logs agree on these numbers.
    EXPECT_EQ(0, EffectsRequest::ADD_EFFECT_CHAIN);
    EXPECT_EQ(2, EffectsRequest::SET_CHAIN_PARAMETERS);
    EXPECT_EQ(5, EffectsRequest::ENABLE_CHAIN_FOR_INPUT);
    EXPECT_EQ(6, EffectsRequest::DISABLE_CHAIN_FOR_INPUT);
    EXPECT_EQ(8, EffectsRequest::SET_PARAMETER_VALUE);
    EXPECT_EQ(9, EffectsRequest::NUM_REQUEST_TYPES);
    EXPECT_EQ(6, EffectsResponse::HANDLED);
    EXPECT_EQ(0, static_cast<int>(SignalProcessingStage::Prefader));
    EXPECT_EQ(1, static_cast<int>(SignalProcessingStage::Postfader));

    EffectsRequest request(EffectsRequest::SET_EFFECT_ENABLED);
    EXPECT_EQ(-1, request.request_id);
    request.request_id = 41;
    const EffectsResponse response(request, true);
    EXPECT_EQ(41, response.request_id);
    EXPECT_TRUE(response.success);
}

} // namespace

#include "effects/presets/effectpreset.h"

#include <gtest/gtest.h>

#include <QDomDocument>

#include "effects/effectxml.h"
#include "effects/presets/effectchainpreset.h"
#include "effects/presets/presetfile.h"
#include "support/fakeeffects/fakeeffects.h"
#include "support/logcapture.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "support/toolrunner.h"

namespace {

using LinkType = EffectManifestParameter::LinkType;
using LinkInversion = EffectManifestParameter::LinkInversion;

QDomElement parse(const QString& xml) {
    QDomDocument document;
    const auto result = document.setContent(xml);
    EXPECT_TRUE(result) << qPrintable(xml);
    return document.documentElement();
}

// The texts of an element's child elements, in document order.
QStringList childNames(const QDomElement& element) {
    QStringList names;
    for (QDomElement child = element.firstChildElement(); !child.isNull();
            child = child.nextSiblingElement()) {
        names.append(child.tagName());
    }
    return names;
}

void reverseChildren(QDomElement element) {
    QList<QDomNode> children;
    while (element.hasChildNodes()) {
        children.prepend(element.removeChild(element.firstChild()));
    }
    for (const QDomNode& child : children) {
        element.appendChild(child);
    }
}

QString effectXml(const QString& children) {
    return QStringLiteral("<Effect>%1</Effect>").arg(children);
}

QString parameterXml(const QString& children) {
    return effectXml(QStringLiteral("<Id>e</Id><Parameters><Parameter>%1</Parameter>"
                                    "</Parameters>")
                             .arg(children));
}

TEST(EffectPresetTest, EffectElementFieldsFallBackOnUnknownTexts) {
    const struct {
        const char* name;
        QString xml;
        EffectBackendType backendType;
        double metaValue;
    } cases[] = {
            {"no children", QStringLiteral("<Effect/>"), EffectBackendType::Unknown, 0.0},
            {"wrong tag", QStringLiteral("<effect><Id>x</Id></effect>"),
                    EffectBackendType::Unknown, 0.0},
            {"Built-In", effectXml("<Id>x</Id><BackendType>Built-In</BackendType>"),
                    EffectBackendType::BuiltIn, 0.0},
            {"Unknown", effectXml("<Id>x</Id><BackendType>Unknown</BackendType>"),
                    EffectBackendType::BuiltIn, 0.0},
            {"lv2 lower case", effectXml("<Id>x</Id><BackendType>lv2</BackendType>"),
                    EffectBackendType::BuiltIn, 0.0},
            {"backend absent", effectXml("<Id>x</Id>"), EffectBackendType::BuiltIn, 0.0},
            {"LV2", effectXml("<Id>x</Id><BackendType>LV2</BackendType>"),
                    EffectBackendType::LV2, 0.0},
            {"AudioUnit", effectXml("<Id>x</Id><BackendType>AudioUnit</BackendType>"),
                    EffectBackendType::AudioUnit, 0.0},
            {"meta not a number", effectXml("<Id>x</Id><MetaParameterValue>half"
                                            "</MetaParameterValue>"),
                    EffectBackendType::BuiltIn, 0.0},
            {"meta first of two",
                    effectXml("<MetaParameterValue>0.25</MetaParameterValue><Id>x</Id>"
                              "<MetaParameterValue>0.75</MetaParameterValue>"),
                    EffectBackendType::BuiltIn, 0.25},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const EffectPreset preset(parse(testCase.xml));
        EXPECT_EQ(testCase.backendType, preset.backendType());
        EXPECT_EQ(testCase.metaValue, preset.getMetaParameter());
    }
}

TEST(EffectPresetTest, ParameterElementFieldsFallBackOnUnknownTexts) {
    const struct {
        const char* name;
        QString children;
        double value;
        LinkType linkType;
        int linkInversion;
        bool hidden;
    } cases[] = {
            {"all set",
                    "<Id>p</Id><Value>2.5</Value><LinkType>LINKED_LEFT_RIGHT</LinkType>"
                    "<LinkInversion>1</LinkInversion><Hidden>1</Hidden>",
                    2.5, LinkType::LinkedLeftRight, 1, true},
            {"linked lower case", "<Id>p</Id><LinkType>linked</LinkType>", 0.0,
                    LinkType::None, 0, false},
            {"NONE", "<Id>p</Id><LinkType>NONE</LinkType>", 0.0, LinkType::None, 0, false},
            {"LINKED_RIGHT", "<Id>p</Id><LinkType>LINKED_RIGHT</LinkType>", 0.0,
                    LinkType::LinkedRight, 0, false},
            {"inversion truncated", "<Id>p</Id><LinkInversion>0.9</LinkInversion>", 0.0,
                    LinkType::None, 0, false},
            {"hidden true", "<Id>p</Id><Hidden>true</Hidden>", 0.0, LinkType::None, 0, true},
            {"hidden 0.5", "<Id>p</Id><Hidden>0.5</Hidden>", 0.0, LinkType::None, 0, true},
            {"hidden -1", "<Id>p</Id><Hidden>-1</Hidden>", 0.0, LinkType::None, 0, true},
            {"hidden True", "<Id>p</Id><Hidden>True</Hidden>", 0.0, LinkType::None, 0, false},
            {"hidden TRUE", "<Id>p</Id><Hidden>TRUE</Hidden>", 0.0, LinkType::None, 0, false},
            {"hidden yes", "<Id>p</Id><Hidden>yes</Hidden>", 0.0, LinkType::None, 0, false},
            {"hidden 0", "<Id>p</Id><Hidden>0</Hidden>", 0.0, LinkType::None, 0, false},
            {"value not a number", "<Id>p</Id><Value>loud</Value>", 0.0, LinkType::None, 0,
                    false},
            {"children in another order",
                    "<Hidden>1</Hidden><Value>-3</Value><LinkInversion>1</LinkInversion>"
                    "<LinkType>LINKED</LinkType><Id>p</Id><Id>second</Id>",
                    -3.0, LinkType::Linked, 1, true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const EffectPreset preset(parse(parameterXml(testCase.children)));
        ASSERT_EQ(1, preset.getParameterPresets().size());
        const EffectParameterPreset& parameter = preset.getParameterPresets().first();
        EXPECT_EQ(QStringLiteral("p"), parameter.id());
        EXPECT_EQ(testCase.value, parameter.value());
        EXPECT_EQ(testCase.linkType, parameter.linkType());
        EXPECT_EQ(testCase.linkInversion, static_cast<int>(parameter.linkInversion()));
        EXPECT_EQ(testCase.hidden, parameter.hidden());
    }
}

TEST(EffectPresetTest, ForeignChildOfParametersGivesAnEmptyEntryThatIsNotWritten) {
    kwelo::test::LogCapture logCapture;
    const EffectPreset preset(parse(effectXml(
            "<Id>e</Id><Parameters><!-- note --><Param><Id>p</Id></Param>"
            "<Parameter><Id>q</Id></Parameter></Parameters>")));
    ASSERT_EQ(2, preset.getParameterPresets().size());
    EXPECT_TRUE(preset.getParameterPresets().at(0).isNull());
    EXPECT_EQ(QStringLiteral("q"), preset.getParameterPresets().at(1).id());
    EXPECT_TRUE(logCapture.contains(
            QtCriticalMsg, QStringLiteral("parameterElement.tagName() == EffectXml::kParameter")));

    QDomDocument document;
    const QDomElement written = preset.toXml(&document);
    EXPECT_EQ(1, written.firstChildElement(EffectXml::kParametersRoot).childNodes().size());
}

// A preset as a slot might hold it: values that need rounding, every link
// type, an inverted and a hidden parameter.
EffectPreset sampleEffectPreset() {
    return EffectPreset(QStringLiteral("org.kwelo.effects.sample"),
            EffectBackendType::LV2,
            0.123456789,
            {
                    EffectParameterPreset(QStringLiteral("a"),
                            0.707106781,
                            LinkType::LinkedLeft,
                            LinkInversion::Inverted,
                            false),
                    EffectParameterPreset(QStringLiteral("b"),
                            1234567.0,
                            LinkType::LinkedRight,
                            LinkInversion::NotInverted,
                            true),
                    EffectParameterPreset(QStringLiteral("c"),
                            0.00001,
                            LinkType::LinkedLeftRight,
                            LinkInversion::NotInverted,
                            false),
                    EffectParameterPreset(QStringLiteral("d"),
                            -0.5,
                            static_cast<LinkType>(7),
                            LinkInversion::NotInverted,
                            false),
            });
}

TEST(EffectPresetTest, EffectElementIsWrittenInItsOrderWithSixSignificantDigits) {
    QDomDocument document;
    const QDomElement element = sampleEffectPreset().toXml(&document);
    EXPECT_EQ((QStringList{"MetaParameterValue", "Id", "BackendType", "Parameters"}),
            childNames(element));
    EXPECT_EQ(QStringLiteral("0.123457"), element.firstChildElement("MetaParameterValue").text());
    EXPECT_EQ(QStringLiteral("LV2"), element.firstChildElement("BackendType").text());

    const QDomElement first = element.firstChildElement("Parameters").firstChildElement();
    EXPECT_EQ((QStringList{"Id", "Value", "LinkType", "LinkInversion", "Hidden"}),
            childNames(first));
    const struct {
        const char* value;
        const char* linkType;
        const char* linkInversion;
        const char* hidden;
    } expected[] = {
            {"0.707107", "LINKED_LEFT", "1", "0"},
            {"1.23457e+06", "LINKED_RIGHT", "0", "1"},
            {"1e-05", "LINKED_LEFT_RIGHT", "0", "0"},
            {"-0.5", "NONE", "0", "0"},
    };
    QDomElement parameter = first;
    for (const auto& row : expected) {
        SCOPED_TRACE(row.value);
        ASSERT_FALSE(parameter.isNull());
        EXPECT_EQ(QString(row.value), parameter.firstChildElement("Value").text());
        EXPECT_EQ(QString(row.linkType), parameter.firstChildElement("LinkType").text());
        EXPECT_EQ(QString(row.linkInversion),
                parameter.firstChildElement("LinkInversion").text());
        EXPECT_EQ(QString(row.hidden), parameter.firstChildElement("Hidden").text());
        parameter = parameter.nextSiblingElement();
    }
}

TEST(EffectPresetTest, EffectElementRoundTripKeepsEveryFieldToSixDigits) {
    const EffectPreset original = sampleEffectPreset();
    QDomDocument document;
    document.appendChild(original.toXml(&document));
    // Through text, as a file would be read.
    const EffectPreset readBack(parse(document.toString()));

    EXPECT_EQ(original.id(), readBack.id());
    EXPECT_EQ(original.backendType(), readBack.backendType());
    EXPECT_EQ(0.123457, readBack.getMetaParameter());
    const QList<double> roundedValues{0.707107, 1234570.0, 0.00001, -0.5};
    ASSERT_EQ(original.getParameterPresets().size(), readBack.getParameterPresets().size());
    for (int i = 0; i < roundedValues.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& before = original.getParameterPresets().at(i);
        const auto& after = readBack.getParameterPresets().at(i);
        EXPECT_EQ(before.id(), after.id());
        EXPECT_EQ(roundedValues.at(i), after.value());
        // Out of range is written "NONE".
        EXPECT_EQ(i == 3 ? LinkType::None : before.linkType(), after.linkType());
        EXPECT_EQ(before.linkInversion(), after.linkInversion());
        EXPECT_EQ(before.hidden(), after.hidden());
    }
}

TEST(EffectPresetTest, EmptySlotEntryIsWrittenWithoutContentAndReadsBackEmpty) {
    const EffectPreset emptySlot(QString(), EffectBackendType::LV2, 0.9, {});
    QDomDocument document;
    const QDomElement element = emptySlot.toXml(&document);
    EXPECT_FALSE(element.hasChildNodes());
    const EffectPreset readBack(element);
    EXPECT_TRUE(readBack.isNull());
    EXPECT_EQ(EffectBackendType::Unknown, readBack.backendType());
    EXPECT_EQ(0.0, readBack.getMetaParameter());
}

TEST(EffectPresetTest, UpdateParametersFromLaysMatchingIdsOver) {
    const auto entry = [](const char* id, double value, bool hidden = false) {
        return EffectParameterPreset(
                QString(id), value, LinkType::None, LinkInversion::NotInverted, hidden);
    };
    const struct {
        const char* name;
        QList<EffectParameterPreset> other;
        QList<double> expectedValues;
        QList<bool> expectedHidden;
    } cases[] = {
            {"other lacks b", {entry("a", 5)}, {5, 2, 3}, {false, false, false}},
            {"other has an extra", {entry("z", 9), entry("c", 7, true)}, {1, 2, 7},
                    {false, false, true}},
            {"duplicate ids: last counts", {entry("b", 4), entry("b", 6)}, {1, 6, 3},
                    {false, false, false}},
            {"ids compare case-sensitively", {entry("A", 8)}, {1, 2, 3}, {false, false, false}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EffectPreset preset(QStringLiteral("e"),
                EffectBackendType::BuiltIn,
                0.3,
                {entry("a", 1), entry("b", 2), entry("c", 3)});
        preset.updateParametersFrom(
                EffectPreset(QStringLiteral("e"), EffectBackendType::BuiltIn, 0.8, testCase.other));
        EXPECT_EQ(0.3, preset.getMetaParameter());
        ASSERT_EQ(3, preset.getParameterPresets().size());
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(QString(QChar('a' + i)), preset.getParameterPresets().at(i).id());
            EXPECT_EQ(testCase.expectedValues.at(i), preset.getParameterPresets().at(i).value());
            EXPECT_EQ(testCase.expectedHidden.at(i), preset.getParameterPresets().at(i).hidden());
        }
    }
}

EffectChainPreset sampleChainPreset() {
    // Four slots, the second empty.
    QDomDocument document;
    EffectChainPreset chain(parse(QStringLiteral(
            "<EffectChain><Name>Sample</Name><MixMode>DRY+WET</MixMode>"
            "<SuperParameterValue>0.123456789</SuperParameterValue><Effects/></EffectChain>")));
    chain.addEffectPreset(EffectPresetPointer::create(sampleEffectPreset()));
    chain.addEffectPreset(EffectPresetPointer::create());
    chain.addEffectPreset(EffectPresetPointer::create(QStringLiteral("third"),
            EffectBackendType::BuiltIn,
            1.0,
            QList<EffectParameterPreset>{}));
    chain.addEffectPreset(EffectPresetPointer::create(sampleEffectPreset()));
    return chain;
}

TEST(EffectChainPresetTest, ChainRoundTripKeepsSlotsAndDigitsWhateverTheChildOrder) {
    kwelo::test::LogCapture logCapture;
    const EffectChainPreset original = sampleChainPreset();
    QDomDocument document;
    const QDomElement written = original.toXml(&document);
    EXPECT_EQ((QStringList{"Name", "MixMode", "SuperParameterValue", "Effects"}),
            childNames(written));
    EXPECT_EQ(QStringLiteral("0.123457"), written.firstChildElement("SuperParameterValue").text());
    document.appendChild(written);

    // The same content with the children of the chain, of every effect and
    // of every parameter reversed (lists keep their order).
    QDomDocument shuffled;
    shuffled.setContent(document.toString());
    const QDomElement root = shuffled.documentElement();
    reverseChildren(root);
    for (QDomElement effect = root.firstChildElement("Effects").firstChildElement();
            !effect.isNull();
            effect = effect.nextSiblingElement()) {
        reverseChildren(effect);
        for (QDomElement parameter =
                        effect.firstChildElement("Parameters").firstChildElement();
                !parameter.isNull();
                parameter = parameter.nextSiblingElement()) {
            reverseChildren(parameter);
        }
    }
    ASSERT_EQ((QStringList{"Effects", "SuperParameterValue", "MixMode", "Name"}),
            childNames(root));
    ASSERT_EQ((QStringList{"Parameters", "BackendType", "Id", "MetaParameterValue"}),
            childNames(root.firstChildElement("Effects").firstChildElement()));

    for (const QString& text : {document.toString(), shuffled.toString()}) {
        const EffectChainPreset readBack(parse(text));
        EXPECT_EQ(QStringLiteral("Sample"), readBack.name());
        EXPECT_EQ(EffectChainMixMode::Type::DryPlusWet, readBack.mixMode());
        EXPECT_EQ(0.123457, readBack.superValue());
        EXPECT_FALSE(readBack.isReadOnly());
        ASSERT_EQ(4, readBack.effectPresets().size());
        EXPECT_EQ(QStringLiteral("org.kwelo.effects.sample"), readBack.effectPresets()[0]->id());
        EXPECT_TRUE(readBack.effectPresets()[1]->isNull());
        EXPECT_EQ(QStringLiteral("third"), readBack.effectPresets()[2]->id());
        EXPECT_TRUE(readBack.effectPresets()[2]->isEmpty());
        EXPECT_EQ(4, readBack.effectPresets()[3]->getParameterPresets().size());
        EXPECT_EQ(0.123457, readBack.effectPresets()[3]->getMetaParameter());
    }
    EXPECT_TRUE(logCapture.debugAsserts().isEmpty());
}

TEST(EffectChainPresetTest, ChainReaderFallbacks) {
    const struct {
        const char* name;
        QString xml;
        const char* warning; // nullptr: none
        const char* expectedName;
        int numEffects;
        EffectChainMixMode::Type mixMode;
    } cases[] = {
            {"wrong root", "<Chain><Name>X</Name></Chain>", "Effect chain preset has no", "",
                    0, EffectChainMixMode::Type::DrySlashWet},
            {"no child nodes", "<EffectChain/>", "Effect chain preset has no child XML nodes",
                    "", 0, EffectChainMixMode::Type::DrySlashWet},
            {"Effects missing", "<EffectChain><Name>Kept</Name></EffectChain>",
                    "Effect chain preset has no effects", "Kept", 0,
                    EffectChainMixMode::Type::DrySlashWet},
            {"Effects empty",
                    "<EffectChain><Name>Kept</Name><MixMode>dry+wet</MixMode><Effects/>"
                    "</EffectChain>",
                    "Effect chain preset has no effects", "Kept", 0,
                    EffectChainMixMode::Type::DrySlashWet},
            {"foreign children keep slot places",
                    "<EffectChain><Name>N</Name><Effects>text<Slot><Id>x</Id></Slot><!-- c -->"
                    "<Effect/><Effect><Id>y</Id></Effect></Effects></EffectChain>",
                    nullptr, "N", 3, EffectChainMixMode::Type::DrySlashWet},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        kwelo::test::LogCapture logCapture;
        const EffectChainPreset preset(parse(testCase.xml));
        EXPECT_EQ(QString(testCase.expectedName), preset.name());
        EXPECT_EQ(testCase.numEffects, preset.effectPresets().size());
        EXPECT_EQ(testCase.numEffects == 0, preset.isEmpty());
        EXPECT_EQ(testCase.mixMode, preset.mixMode());
        if (testCase.warning) {
            EXPECT_TRUE(logCapture.contains(QtWarningMsg, QString(testCase.warning)));
        } else {
            EXPECT_FALSE(logCapture.contains(QtWarningMsg, QStringLiteral("Effect chain preset")));
        }
        if (testCase.numEffects == 3) {
            EXPECT_TRUE(preset.effectPresets()[0]->isNull());
            EXPECT_TRUE(preset.effectPresets()[1]->isNull());
            EXPECT_EQ(QStringLiteral("y"), preset.effectPresets()[2]->id());
        }
    }
}

TEST(EffectChainPresetTest, PresetFromManifestHoldsTheEffectsDefaults) {
    auto pManifest = kwelo::test::makeFakeManifest(
            QStringLiteral("org.kwelo.tests.two"), QStringLiteral("Two Knobs"), 2, 1);
    pManifest->setShortName(QStringLiteral("Two"));
    pManifest->setBackendType(EffectBackendType::BuiltIn);
    pManifest->setMetaknobDefault(0.25);
    pManifest->parameters()[1]->setRange(-1.0, 0.5, 1.0);
    pManifest->parameters()[1]->setDefaultLinkType(LinkType::LinkedRight);
    pManifest->parameters()[1]->setDefaultLinkInversion(LinkInversion::Inverted);

    const EffectChainPreset preset(pManifest);
    EXPECT_EQ(QStringLiteral("Two"), preset.name());
    EXPECT_EQ(0.25, preset.superValue());
    ASSERT_EQ(1, preset.effectPresets().size());
    const EffectPresetPointer& pEffect = preset.effectPresets().first();
    EXPECT_EQ(0.25, pEffect->getMetaParameter());
    ASSERT_EQ(3, pEffect->getParameterPresets().size());
    const EffectParameterPreset& knob1 = pEffect->getParameterPresets().at(1);
    EXPECT_EQ(QStringLiteral("knob1"), knob1.id());
    EXPECT_EQ(0.5, knob1.value());
    EXPECT_EQ(LinkType::LinkedRight, knob1.linkType());
    EXPECT_EQ(LinkInversion::Inverted, knob1.linkInversion());
    EXPECT_EQ(QStringLiteral("button0"), pEffect->getParameterPresets().at(2).id());
}

TEST(EffectChainPresetTest, WrittenFilesPassXmllint) {
    KWELO_REQUIRE_TOOLS("xmllint");
    const kwelo::test::TempDir tempDir;
    QDomDocument chainDocument = kwelo::presetfile::makeDocument(EffectXml::kChain);
    chainDocument.appendChild(sampleChainPreset().toXml(&chainDocument));
    QDomDocument effectDocument = kwelo::presetfile::makeDocument(EffectXml::kEffect);
    effectDocument.appendChild(sampleEffectPreset().toXml(&effectDocument));

    for (const auto& [fileName, document] :
            {std::pair{QStringLiteral("chain.xml"), chainDocument},
                    std::pair{QStringLiteral("effect.xml"), effectDocument}}) {
        SCOPED_TRACE(qPrintable(fileName));
        const QString path = tempDir.filePath(fileName);
        QString errorString;
        ASSERT_EQ(kwelo::presetfile::WriteStatus::Written,
                kwelo::presetfile::writeDocument(path, document, &errorString));
        EXPECT_TRUE(kwelo::test::runToolSpawned(QStringLiteral("xmllint"), {"--noout", path}));
        EXPECT_TRUE(kwelo::test::TempDir::readFile(path).startsWith(
                "<?xml version=\"1.0\" encoding=\"utf-8\"?>"));
    }
}

} // namespace

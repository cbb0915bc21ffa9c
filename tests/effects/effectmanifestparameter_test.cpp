#include "effects/backends/effectmanifestparameter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "effects/backends/effectmanifest.h"
#include "support/logcapture.h"

namespace {

using Parameter = EffectManifestParameter;
using UnitsHint = Parameter::UnitsHint;
using LinkType = Parameter::LinkType;
using ValueScaler = Parameter::ValueScaler;

TEST(EffectManifestParameterTest, AFreshParameterHasTheDocumentedDefaultsAndItsPosition) {
    EffectManifest manifest;
    EffectManifestParameterPointer pParameters[4];
    for (auto& pParameter : pParameters) {
        pParameter = manifest.addParameter();
    }
    const auto& pFirst = pParameters[0];
    EXPECT_EQ(0, pFirst->index());
    EXPECT_EQ(3, pParameters[3]->index());
    EXPECT_EQ(4, manifest.parameters().size());
    EXPECT_EQ(pParameters[3], manifest.parameters().at(3));

    EXPECT_TRUE(pFirst->id().isEmpty());
    EXPECT_TRUE(pFirst->name().isEmpty());
    EXPECT_EQ(0.0, pFirst->getMinimum());
    EXPECT_EQ(0.0, pFirst->getDefault());
    EXPECT_EQ(1.0, pFirst->getMaximum());
    EXPECT_EQ(UnitsHint::None, pFirst->unitsHint());
    EXPECT_TRUE(pFirst->units().isEmpty());
    EXPECT_EQ(LinkType::None, pFirst->defaultLinkType());
    EXPECT_EQ(Parameter::LinkInversion::NotInverted, pFirst->defaultLinkInversion());
    EXPECT_EQ(0.0, pFirst->neutralPointOnScale());
    EXPECT_EQ(ValueScaler::None, pFirst->valueScaler());
    EXPECT_EQ(Parameter::ParameterType::Knob, pFirst->parameterType());
    EXPECT_TRUE(pFirst->getSteps().isEmpty());
}

struct RangeCase {
    double minimum;
    double defaultValue;
    double maximum;
    bool accepted;
};

TEST(EffectManifestParameterTest, SetRangeStoresOnlyOrderedRanges) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const RangeCase cases[] = {
            {-12.0, 0.0, 12.0, true},
            {1.0, 1.0, 1.0, true},
            {0.0, 0.0, 0.0, true},
            {5.0, 2.0, 4.0, false},  // default below the minimum
            {0.0, 5.0, 4.0, false},  // default above the maximum
            {3.0, 2.0, 1.0, false},  // reversed
            {kNaN, 0.5, 1.0, true},  // a comparison with NaN never refuses
            {0.0, kNaN, 1.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.minimum << " " << c.defaultValue << " " << c.maximum);
        kwelo::test::LogCapture log;
        Parameter parameter;
        parameter.setName(QStringLiteral("Cutoff"));
        parameter.setRange(c.minimum, c.defaultValue, c.maximum);
        if (c.accepted) {
            EXPECT_TRUE(log.debugAsserts().isEmpty());
            const auto same = [](double a, double b) {
                return a == b || (std::isnan(a) && std::isnan(b));
            };
            EXPECT_TRUE(same(c.minimum, parameter.getMinimum()));
            EXPECT_TRUE(same(c.defaultValue, parameter.getDefault()));
            EXPECT_TRUE(same(c.maximum, parameter.getMaximum()));
        } else {
            EXPECT_TRUE(log.contains(QtCriticalMsg,
                    QStringLiteral("minimum <= defaultValue && defaultValue <= maximum")));
            EXPECT_TRUE(log.contains(QtWarningMsg,
                    QStringLiteral("EffectManifestParameter Cutoff tried to set invalid "
                                   "parameter range: minimum")));
            EXPECT_EQ(0.0, parameter.getMinimum());
            EXPECT_EQ(0.0, parameter.getDefault());
            EXPECT_EQ(1.0, parameter.getMaximum());
        }
    }
}

TEST(EffectManifestParameterTest, ARefusedRangeKeepsThePreviousOne) {
    kwelo::test::LogCapture log;
    Parameter parameter;
    parameter.setRange(20.0, 440.0, 20000.0);
    parameter.setRange(20.0, 30000.0, 20000.0);
    EXPECT_EQ(20.0, parameter.getMinimum());
    EXPECT_EQ(440.0, parameter.getDefault());
    EXPECT_EQ(20000.0, parameter.getMaximum());
    EXPECT_EQ(1, log.debugAsserts().size());
}

struct UnitCase {
    UnitsHint hint;
    const char* unitName; // nullptr: no name maps to the hint
    const char* suffix;   // "": no suffix
};

// Every hint with its vocabulary name and display suffix.
const UnitCase kUnitCases[] = {
        {UnitsHint::None, nullptr, ""},
        {UnitsHint::Time, nullptr, ""},
        {UnitsHint::Beats, "beat", ""},
        {UnitsHint::Bars, "bar", ""},
        {UnitsHint::Bpm, "bpm", "BPM"},
        {UnitsHint::Cents, "cent", "ct"},
        {UnitsHint::Centimeters, "cm", "cm"},
        {UnitsHint::Coefficient, "coef", ""},
        {UnitsHint::Decibels, "db", "dB"},
        {UnitsHint::Degrees, "degree", "°"},
        {UnitsHint::Frames, "frame", "f"},
        {UnitsHint::Hertz, "hz", "Hz"},
        {UnitsHint::Inches, "inch", "in"},
        {UnitsHint::Kilohertz, "khz", "kHz"},
        {UnitsHint::Kilometers, "km", "km"},
        {UnitsHint::Meters, "m", "m"},
        {UnitsHint::Megahertz, "mhz", "MHz"},
        {UnitsHint::MidiNote, "midiNote", ""},
        {UnitsHint::Miles, "mile", "mi"},
        {UnitsHint::Minutes, "min", "min"},
        {UnitsHint::Millimeters, "mm", "mm"},
        {UnitsHint::Milliseconds, "ms", "ms"},
        {UnitsHint::Octaves, "oct", "oct"},
        {UnitsHint::Percent, "pc", "%"},
        {UnitsHint::SampleRate, nullptr, ""},
        {UnitsHint::Seconds, "s", "s"},
        {UnitsHint::Semitones, "semitone12TET", "semi"},
};

TEST(EffectManifestParameterTest, UnitsHintsMapToTheirSuffixAndFromTheirUnitName) {
    int numNames = 0;
    for (const auto& c : kUnitCases) {
        SCOPED_TRACE(static_cast<int>(c.hint));
        Parameter parameter;
        parameter.setUnitsHint(UnitsHint::Decibels); // a previous suffix must go
        parameter.setUnitsHint(c.hint);
        EXPECT_EQ(c.hint, parameter.unitsHint());
        EXPECT_EQ(QString::fromUtf8(c.suffix), parameter.units());
        if (c.unitName) {
            ++numNames;
            EXPECT_EQ(c.hint, parameter.unitsHintForName(QString::fromUtf8(c.unitName)));
        }
    }
    EXPECT_EQ(24, numNames);
}

TEST(EffectManifestParameterTest, UnitNamesMatchExactlyAndQuietSymbolsAreKnown) {
    const Parameter parameter;
    EXPECT_EQ(UnitsHint::None, parameter.unitsHintForName(QStringLiteral("dB")));
    EXPECT_EQ(UnitsHint::None, parameter.unitsHintForName(QStringLiteral("Hz")));
    EXPECT_EQ(UnitsHint::None, parameter.unitsHintForName(QString()));
    for (const char* symbol : {"(coef)", "G", "samp", "st"}) {
        EXPECT_TRUE(parameter.isQuietUnitSymbol(QString::fromLatin1(symbol))) << symbol;
    }
    EXPECT_FALSE(parameter.isQuietUnitSymbol(QStringLiteral("g")));
    EXPECT_FALSE(parameter.isQuietUnitSymbol(QStringLiteral("dB")));
}

TEST(EffectManifestParameterTest, TheValueScalerChoosesKnobOrButton) {
    Parameter parameter;
    parameter.setValueScaler(ValueScaler::Toggle);
    EXPECT_EQ(Parameter::ParameterType::Button, parameter.parameterType());
    parameter.setValueScaler(ValueScaler::Integral);
    EXPECT_EQ(Parameter::ParameterType::Knob, parameter.parameterType());
    EXPECT_EQ(ValueScaler::Integral, parameter.valueScaler());
}

TEST(EffectManifestParameterTest, LinkTypesRoundTripThroughTheirStoredNames) {
    const struct {
        LinkType type;
        const char* name;
    } cases[] = {
            {LinkType::None, "NONE"},
            {LinkType::Linked, "LINKED"},
            {LinkType::LinkedLeft, "LINKED_LEFT"},
            {LinkType::LinkedRight, "LINKED_RIGHT"},
            {LinkType::LinkedLeftRight, "LINKED_LEFT_RIGHT"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QString::fromLatin1(c.name), Parameter::LinkTypeToString(c.type));
        EXPECT_EQ(c.type, Parameter::LinkTypeFromString(QString::fromLatin1(c.name)));
    }
    for (const char* other : {"linked", "Linked_Left", "", " LINKED", "LINKED_RIGHT "}) {
        EXPECT_EQ(LinkType::None, Parameter::LinkTypeFromString(QString::fromLatin1(other)))
                << other;
    }
    EXPECT_EQ(QStringLiteral("NONE"), Parameter::LinkTypeToString(LinkType::NumLinkTypes));
    EXPECT_EQ(QStringLiteral("NONE"), Parameter::LinkTypeToString(static_cast<LinkType>(-1)));
}

} // namespace

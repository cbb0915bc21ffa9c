#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QSharedPointer>
#include <QString>

// Description of one effect parameter: identity and texts, knob or button,
// knob scaling, unit, default meta-knob linking, range and named steps.
// Filled by the code that builds its manifest, read-only afterwards; shared.
//
// Threads: filled on the thread building the manifest; read from any thread
// afterwards (no lock, never changed again).
class EffectManifestParameter {
  public:
    enum class ParameterType : int {
        Knob = 0,
        Button = 1,
        NumTypes,
    };

    // How a knob maps its travel onto the parameter's range.
    enum class ValueScaler : int {
        None = 0,
        Linear = 1,
        LinearInverse = 2,
        Logarithmic = 3,
        LogarithmicInverse = 4,
        Integral = 5,
        // A button: no knob behaviour.
        Toggle = 6,
    };

    enum class UnitsHint : int {
        None = 0,
        // A tempo-synced time or rate: beats with a tempo, seconds otherwise.
        Time = 1,
        Beats = 2,
        Bars = 3,
        Bpm = 4,
        Cents = 5,
        Centimeters = 6,
        Coefficient = 7,
        Decibels = 8,
        Degrees = 9,
        Frames = 10,
        Hertz = 11,
        Inches = 12,
        Kilohertz = 13,
        Kilometers = 14,
        Meters = 15,
        Megahertz = 16,
        MidiNote = 17,
        Miles = 18,
        Minutes = 19,
        Millimeters = 20,
        Milliseconds = 21,
        Octaves = 22,
        Percent = 23,
        SampleRate = 24,
        Seconds = 25,
        Semitones = 26,
    };

    // How the parameter follows its effect's meta knob.
    enum class LinkType : int {
        None = 0,
        Linked = 1,
        LinkedLeft = 2,
        LinkedRight = 3,
        LinkedLeftRight = 4,
        NumLinkTypes,
    };

    enum class LinkInversion : int {
        NotInverted = 0,
        Inverted = 1,
    };

    // The stored names; an unknown text (compared exactly) reads as None and
    // any value outside Linked..LinkedLeftRight is written "NONE".
    static QString LinkTypeToString(LinkType type);
    static LinkType LinkTypeFromString(const QString& text);

    // A named value of a stepped parameter.
    typedef QPair<QString, double> Step;

    EffectManifestParameter();

    const QString& id() const {
        return m_id;
    }
    void setId(const QString& id) {
        m_id = id;
    }
    const QString& name() const {
        return m_name;
    }
    void setName(const QString& name) {
        m_name = name;
    }
    const QString& shortName() const {
        return m_shortName;
    }
    void setShortName(const QString& shortName) {
        m_shortName = shortName;
    }
    const QString& description() const {
        return m_description;
    }
    void setDescription(const QString& description) {
        m_description = description;
    }

    // The position in the manifest's parameter list.
    int index() const {
        return m_index;
    }
    void setIndex(int index) {
        m_index = index;
    }

    ParameterType parameterType() const {
        return m_parameterType;
    }
    ValueScaler valueScaler() const {
        return m_valueScaler;
    }
    // Toggle makes the parameter a button, every other scaler a knob.
    void setValueScaler(ValueScaler valueScaler);

    UnitsHint unitsHint() const {
        return m_unitsHint;
    }
    // The display suffix of the units hint; empty when it has none.
    const QString& units() const {
        return m_units;
    }
    void setUnitsHint(UnitsHint unitsHint);

    LinkType defaultLinkType() const {
        return m_defaultLinkType;
    }
    void setDefaultLinkType(LinkType linkType) {
        m_defaultLinkType = linkType;
    }
    LinkInversion defaultLinkInversion() const {
        return m_defaultLinkInversion;
    }
    void setDefaultLinkInversion(LinkInversion linkInversion) {
        m_defaultLinkInversion = linkInversion;
    }
    // The knob position (0 to 1) of the parameter's neutral value.
    double neutralPointOnScale() const {
        return m_neutralPointOnScale;
    }
    void setNeutralPointOnScale(double neutralPoint) {
        m_neutralPointOnScale = neutralPoint;
    }

    double getDefault() const {
        return m_default;
    }
    double getMinimum() const {
        return m_minimum;
    }
    double getMaximum() const {
        return m_maximum;
    }
    // Stores all three when minimum <= defaultValue <= maximum; otherwise
    // reports it and keeps the previous range.
    void setRange(double minimum, double defaultValue, double maximum);

    const QList<Step>& getSteps() const {
        return m_steps;
    }
    void appendStep(const Step& step) {
        m_steps.append(step);
    }

    // A unit name of the plug-in units vocabulary ("db", "hz" ...); None for
    // a name it does not hold (compared exactly).
    UnitsHint unitsHintForName(const QString& unitName) const {
        return m_unitNameToHint.value(unitName, UnitsHint::None);
    }
    // Unit symbols that have no hint but need no notice.
    bool isQuietUnitSymbol(const QString& symbol) const {
        return m_quietUnitSymbols.contains(symbol);
    }

  private:
    QHash<QString, UnitsHint> m_unitNameToHint;
    QHash<UnitsHint, QString> m_unitsHintToSuffix;
    QSet<QString> m_quietUnitSymbols;

    QString m_id;
    QString m_name;
    QString m_shortName;
    QString m_description;
    int m_index = 0;
    ParameterType m_parameterType = ParameterType::Knob;
    ValueScaler m_valueScaler = ValueScaler::None;
    UnitsHint m_unitsHint = UnitsHint::None;
    QString m_units;
    LinkType m_defaultLinkType = LinkType::None;
    LinkInversion m_defaultLinkInversion = LinkInversion::NotInverted;
    double m_neutralPointOnScale = 0.0;
    double m_default = 0.0;
    double m_minimum = 0.0;
    double m_maximum = 1.0;
    QList<Step> m_steps;
};

using EffectParameterType = EffectManifestParameter::ParameterType;

inline std::size_t qHash(EffectManifestParameter::UnitsHint hint, std::size_t seed = 0) {
    return qHash(static_cast<int>(hint), seed);
}
inline std::size_t qHash(EffectManifestParameter::ParameterType type, std::size_t seed = 0) {
    return qHash(static_cast<int>(type), seed);
}

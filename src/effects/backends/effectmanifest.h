#pragma once

#include <QList>
#include <QSharedPointer>
#include <QString>

#include "effects/backends/effectmanifestparameter.h"
#include "effects/defs.h"

// Description of one effect a backend can load: identity, names, flags and
// its ordered parameters. Built by its backend, then shared read-only by the
// slots, presets, state file, preferences and the engine-side effect.
//
// Threads: built on the thread that creates the backend; read from any
// thread afterwards (no lock, never changed once its backend made it).
class EffectManifest {
  public:
    EffectManifest() = default;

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
    // The short name when there is one, else the name.
    const QString& displayName() const {
        return m_shortName.isEmpty() ? m_name : m_shortName;
    }

    EffectBackendType backendType() const {
        return m_backendType;
    }
    void setBackendType(EffectBackendType type) {
        m_backendType = type;
    }

    const QString& author() const {
        return m_author;
    }
    void setAuthor(const QString& author) {
        m_author = author;
    }
    const QString& version() const {
        return m_version;
    }
    void setVersion(const QString& version) {
        m_version = version;
    }
    const QString& description() const {
        return m_description;
    }
    void setDescription(const QString& description) {
        m_description = description;
    }

    // Offered for the deck equalizers.
    bool isMixingEQ() const {
        return m_isMixingEQ;
    }
    void setIsMixingEQ(bool value) {
        m_isMixingEQ = value;
    }
    // Offered for the main output equalizer.
    bool isMainEQ() const {
        return m_isMainEQ;
    }
    void setIsMainEQ(bool value) {
        m_isMainEQ = value;
    }

    // The processor fades itself in from and out to the dry input when
    // switched; otherwise the engine-side effect cross-fades it.
    bool effectRampsFromDry() const {
        return m_effectRampsFromDry;
    }
    void setEffectRampsFromDry(bool value) {
        m_effectRampsFromDry = value;
    }
    // The processor outputs the wet signal only; the chain adds the dry input.
    bool addDryToWet() const {
        return m_addDryToWet;
    }
    void setAddDryToWet(bool value) {
        m_addDryToWet = value;
    }

    // The meta knob's position when the effect is loaded with its defaults.
    double metaknobDefault() const {
        return m_metaknobDefault;
    }
    void setMetaknobDefault(double value) {
        m_metaknobDefault = value;
    }

    const QList<EffectManifestParameterPointer>& parameters() const {
        return m_parameters;
    }
    // A new parameter with default values and the next index, appended.
    EffectManifestParameterPointer addParameter();
    // True when some parameter follows the meta knob by default.
    bool hasMetaKnobLinking() const;

    // The id, a blank and the stored name of the backend type, such as
    // "org.kwelo.effects.filter Built-In".
    QString uniqueId() const;

    // All built-in effects first, then Audio Units, then LV2; within one
    // backend by display name in the locale's order. Not a stable order.
    static bool sortLexigraphically(
            const EffectManifestPointer& pManifest1, const EffectManifestPointer& pManifest2);

  private:
    QString m_id;
    QString m_name;
    QString m_shortName;
    EffectBackendType m_backendType = EffectBackendType::Unknown;
    QString m_author;
    QString m_version;
    QString m_description;
    bool m_isMixingEQ = false;
    bool m_isMainEQ = false;
    QList<EffectManifestParameterPointer> m_parameters;
    bool m_effectRampsFromDry = false;
    bool m_addDryToWet = false;
    double m_metaknobDefault = 0.0;
};

#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

#include "sources/soundsourceprovider.h"

namespace kwelo {

// One provider with its priority for one file type.
class SoundSourceProviderRegistration final {
  public:
    SoundSourceProviderRegistration(
            SoundSourceProviderPointer pProvider,
            SoundSourceProviderPriority providerPriority);

    const SoundSourceProviderPointer& getProvider() const {
        return m_pProvider;
    }
    SoundSourceProviderPriority getProviderPriority() const {
        return m_providerPriority;
    }

  private:
    SoundSourceProviderPointer m_pProvider;
    SoundSourceProviderPriority m_providerPriority;
};

// The providers and, per file type (a case-sensitive key), those that can
// open it from the most to the least preferred. Filled once, then only read.
class SoundSourceProviderRegistry final {
  public:
    // Registers the provider for all its file types. Returns how many types
    // it lists, or 0 when the provider was refused.
    int registerProvider(const SoundSourceProviderPointer& pProvider);

    QStringList getRegisteredFileTypes() const {
        return m_registrationsByFileType.keys();
    }

    QList<SoundSourceProviderRegistration> getRegistrationsForFileType(
            const QString& fileType) const;

    std::optional<SoundSourceProviderRegistration> getPrimaryRegistrationForFileType(
            const QString& fileType) const;

  private:
    static void insertRegistration(
            QList<SoundSourceProviderRegistration>* pRegistrations,
            SoundSourceProviderRegistration&& registration);

    QMap<QString, SoundSourceProviderPointer> m_providersByDisplayName;
    QMap<QString, QList<SoundSourceProviderRegistration>> m_registrationsByFileType;
};

} // namespace kwelo

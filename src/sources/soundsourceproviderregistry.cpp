#include "sources/soundsourceproviderregistry.h"

#include "util/assert.h"
#include "util/logger.h"

namespace kwelo {

namespace {

const Logger kLogger("SoundSourceProviderRegistry");

} // anonymous namespace

QDebug operator<<(QDebug dbg, SoundSourceProviderPriority priority) {
    const char* word = nullptr;
    switch (priority) {
    case SoundSourceProviderPriority::Lowest:
        word = "(lowest)";
        break;
    case SoundSourceProviderPriority::Lower:
        word = "(lower)";
        break;
    case SoundSourceProviderPriority::Default:
        word = "(default)";
        break;
    case SoundSourceProviderPriority::Higher:
        word = "(higher)";
        break;
    case SoundSourceProviderPriority::Highest:
        word = "(highest)";
        break;
    }
    if (!word) {
        reportFailedDebugAssert(
                "unexpected SoundSourceProviderPriority", Q_FUNC_INFO, __FILE__, __LINE__);
        return dbg;
    }
    return dbg << static_cast<int>(priority) << word;
}

SoundSourceProviderRegistration::SoundSourceProviderRegistration(
        SoundSourceProviderPointer pProvider,
        SoundSourceProviderPriority providerPriority) :
        m_pProvider(std::move(pProvider)),
        m_providerPriority(providerPriority) {
    DEBUG_ASSERT(m_pProvider);
}

int SoundSourceProviderRegistry::registerProvider(
        const SoundSourceProviderPointer& pProvider) {
    VERIFY_OR_DEBUG_ASSERT(pProvider) {
        return 0;
    }
    const QString displayName = pProvider->getDisplayName();
    VERIFY_OR_DEBUG_ASSERT(!displayName.isEmpty()) {
        return 0;
    }
    kLogger.debug() << "Registering provider" << displayName;
    {
        const auto pProviderByDisplayName = m_providersByDisplayName.value(displayName);
        VERIFY_OR_DEBUG_ASSERT(!pProviderByDisplayName) {
            if (pProviderByDisplayName == pProvider) {
                kLogger.info() << "Ignoring repeated registration of the same provider"
                               << displayName;
            } else {
                kLogger.warning()
                        << "Cannot register different providers with the same display name"
                        << displayName;
            }
            return 0;
        }
    }
    const QStringList supportedFileTypes = pProvider->getSupportedFileTypes();
    if (supportedFileTypes.isEmpty()) {
        kLogger.warning() << "SoundSource provider" << displayName
                          << "does not support any file extensions";
        return 0;
    }
    for (const auto& fileType : supportedFileTypes) {
        const SoundSourceProviderPriority priority = pProvider->getPriorityHint(fileType);
        kLogger.debug() << "Registering file type" << fileType << "for provider"
                        << displayName << "with priority" << priority;
        insertRegistration(&m_registrationsByFileType[fileType],
                SoundSourceProviderRegistration(pProvider, priority));
    }
    m_providersByDisplayName.insert(displayName, pProvider);
    DEBUG_ASSERT(m_providersByDisplayName.count(displayName) == 1);
    return static_cast<int>(supportedFileTypes.size());
}

// Later registrations go in front of earlier ones of equal priority.
void SoundSourceProviderRegistry::insertRegistration(
        QList<SoundSourceProviderRegistration>* pRegistrations,
        SoundSourceProviderRegistration&& registration) {
    auto i = pRegistrations->begin();
    while (i != pRegistrations->end() &&
            static_cast<int>(registration.getProviderPriority()) <
                    static_cast<int>(i->getProviderPriority())) {
        ++i;
    }
    pRegistrations->insert(i, std::move(registration));
}

QList<SoundSourceProviderRegistration> SoundSourceProviderRegistry::getRegistrationsForFileType(
        const QString& fileType) const {
    const auto i = m_registrationsByFileType.constFind(fileType);
    if (i != m_registrationsByFileType.constEnd()) {
        DEBUG_ASSERT(!i.value().isEmpty());
        return i.value();
    }
    kLogger.debug() << "No provider(s) registered for file extension" << fileType;
    return {};
}

std::optional<SoundSourceProviderRegistration>
SoundSourceProviderRegistry::getPrimaryRegistrationForFileType(
        const QString& fileType) const {
    const auto registrations = getRegistrationsForFileType(fileType);
    if (registrations.isEmpty()) {
        return std::nullopt;
    }
    return registrations.first();
}

} // namespace kwelo

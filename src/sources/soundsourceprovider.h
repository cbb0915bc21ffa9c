#pragma once

#include <QDebug>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>

#include "sources/soundsource.h"

namespace kwelo {

// How strongly a provider wants to open files of a type; greater is preferred.
enum class SoundSourceProviderPriority {
    Lowest = 1,
    Lower = 2,
    Default = 3,
    Higher = 4,
    Highest = 5,
};

QDebug operator<<(QDebug dbg, SoundSourceProviderPriority priority);

// The factory of one decoder: names itself, lists and rates the file types it
// decodes and creates unopened sound sources for file URLs.
class SoundSourceProvider {
  public:
    virtual ~SoundSourceProvider() = default;

    // Unique and human-readable: the provider's identity in the registry.
    virtual QString getDisplayName() const = 0;

    virtual QStringList getSupportedFileTypes() const = 0;

    virtual SoundSourceProviderPriority getPriorityHint(const QString& fileType) const {
        Q_UNUSED(fileType);
        return SoundSourceProviderPriority::Default;
    }

    // A new, not yet opened source for the file, or null.
    virtual SoundSourcePointer newSoundSource(const QUrl& url) = 0;
};

typedef std::shared_ptr<SoundSourceProvider> SoundSourceProviderPointer;

} // namespace kwelo

#pragma once

#include <QString>

namespace kwelo {

inline const QString kSafelyWritableTempFileSuffix = QStringLiteral("_temp");
inline const QString kSafelyWritableTempFilePrefix = QStringLiteral("temp_");
inline const QString kSafelyWritableOrigFileSuffix = QStringLiteral("_orig");

// Rewrites a file through a temporary file in the same folder, so that the
// target is replaced, in one atomic rename, only once the new content is
// complete. A file reached through a symbolic link is replaced at the
// link's target; the link survives.
//
// Construct; when isReady(), write everything to fileName(); then commit()
// and treat false as: the target was not replaced. Leaving without a
// successful commit discards the temporary file.
class SafelyWritableFile final {
  public:
    enum class SafetyMode {
        // The caller writes the target itself.
        Direct = 0,
        // A copy of the target ("<target>_temp") for the caller to change.
        CloneAndReplace = 1,
        // The caller writes a new, empty file "temp_<name>.<suffix>".
        WriteAndReplace = 2,
    };

    SafelyWritableFile(const QString& origFileName, SafetyMode safetyMode);
    ~SafelyWritableFile();

    SafelyWritableFile(const SafelyWritableFile&) = delete;
    SafelyWritableFile& operator=(const SafelyWritableFile&) = delete;

    bool isReady() const {
        return !fileName().isEmpty();
    }

    // The file to write: the temporary file when there is one.
    const QString& fileName() const {
        return m_tempFileName.isNull() ? m_origFileName : m_tempFileName;
    }

    bool commit();
    void cancel();

  private:
    bool createExclusively(const QString& origFileName, const QString& tempFileName);
    bool cloneExclusively(const QString& origFileName, const QString& tempFileName);

    QString m_origFileName;
    QString m_tempFileName;
};

} // namespace kwelo

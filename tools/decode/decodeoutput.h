#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

class QFileDevice;
class QSaveFile;

namespace kwelo::decodetool {

// Where kwelo-decode writes its frames, opened before anything is decoded
// and written block by block:
// - standard output ("-");
// - a regular file, or a new one: written into a temporary file in the same
//   folder that replaces the target (at a symbolic link: the link's target)
//   in one rename when finish() succeeds; until then the old file stays;
// - anything else that can be opened for writing (a FIFO, a device such as
//   /dev/null): written in place, since a rename would put a regular file
//   where the FIFO or device was.
class DecodeOutput {
  public:
    enum class Kind {
        StandardOutput,
        ReplacedFile,
        InPlace,
    };

    // The output, or nothing with *pError set.
    static std::unique_ptr<DecodeOutput> open(const QString& path, QString* pError);
    ~DecodeOutput();

    DecodeOutput(const DecodeOutput&) = delete;
    DecodeOutput& operator=(const DecodeOutput&) = delete;

    Kind kind() const {
        return m_kind;
    }

    bool write(const char* pData, qint64 size);
    // Only the temporary file of a replaced file can be rewritten from its
    // start; the other kinds may be pipes or devices that cannot seek.
    bool canRewriteStart() const {
        return m_kind == Kind::ReplacedFile;
    }
    bool rewriteStart(const QByteArray& bytes);
    // Flushes, and replaces the target with the temporary file; false when
    // that fails (the old file then stays as it was).
    bool finish();

    QString errorString() const;

  private:
    DecodeOutput(Kind kind, std::unique_ptr<QFileDevice> pDevice);

    Kind m_kind;
    std::unique_ptr<QFileDevice> m_pDevice;
};

// Whether two paths name the same file (after following symbolic links);
// false when either does not exist.
bool isSameFile(const QString& path, const QString& otherPath);

} // namespace kwelo::decodetool

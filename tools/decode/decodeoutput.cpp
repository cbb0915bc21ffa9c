#include "decodeoutput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QSaveFile>
#include <optional>

namespace kwelo::decodetool {

namespace {

const QString kStandardOutput = QStringLiteral("-");

// The file at the path, after following symbolic links; nothing when there
// is none (or it cannot be examined), with errno set.
std::optional<struct stat> statOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return std::nullopt;
    }
    return info;
}

std::unique_ptr<QFileDevice> openStandardOutput(QString* pError) {
    auto pFile = std::make_unique<QFile>();
    if (!pFile->open(STDOUT_FILENO, QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) {
        *pError = QStringLiteral("cannot write to standard output: %1").arg(pFile->errorString());
        return nullptr;
    }
    return pFile;
}

std::unique_ptr<QFileDevice> openInPlace(const QString& path, QString* pError) {
    // Opening a FIFO waits here for its reader.
    auto pFile = std::make_unique<QFile>(path);
    if (!pFile->open(QIODevice::WriteOnly)) {
        *pError = QStringLiteral("cannot write %1: %2").arg(path, pFile->errorString());
        return nullptr;
    }
    return pFile;
}

std::unique_ptr<QFileDevice> openReplacement(const QString& path, QString* pError) {
    // The temporary file is created exclusively beside the target.
    auto pFile = std::make_unique<QSaveFile>(path);
    if (!pFile->open(QIODevice::WriteOnly)) {
        *pError = QStringLiteral("cannot write %1: %2").arg(path, pFile->errorString());
        return nullptr;
    }
    return pFile;
}

} // namespace

DecodeOutput::DecodeOutput(Kind kind, std::unique_ptr<QFileDevice> pDevice)
        : m_kind(kind),
          m_pDevice(std::move(pDevice)) {
}

// A replaced file that was not finished leaves its temporary file behind
// only until here: QSaveFile removes it.
DecodeOutput::~DecodeOutput() = default;

std::unique_ptr<DecodeOutput> DecodeOutput::open(const QString& path, QString* pError) {
    if (path == kStandardOutput) {
        auto pDevice = openStandardOutput(pError);
        return pDevice ? std::unique_ptr<DecodeOutput>(
                                 new DecodeOutput(Kind::StandardOutput, std::move(pDevice)))
                       : nullptr;
    }
    const auto info = statOf(path);
    if (info && S_ISDIR(info->st_mode)) {
        *pError = QStringLiteral("cannot write %1: it is a folder").arg(path);
        return nullptr;
    }
    const Kind kind = info && !S_ISREG(info->st_mode) ? Kind::InPlace : Kind::ReplacedFile;
    auto pDevice = kind == Kind::InPlace ? openInPlace(path, pError)
                                         : openReplacement(path, pError);
    return pDevice ? std::unique_ptr<DecodeOutput>(new DecodeOutput(kind, std::move(pDevice)))
                   : nullptr;
}

bool DecodeOutput::write(const char* pData, qint64 size) {
    return m_pDevice->write(pData, size) == size;
}

bool DecodeOutput::rewriteStart(const QByteArray& bytes) {
    if (!canRewriteStart()) {
        return false;
    }
    const qint64 end = m_pDevice->pos();
    return m_pDevice->seek(0) && m_pDevice->write(bytes) == bytes.size() &&
            m_pDevice->seek(end);
}

bool DecodeOutput::finish() {
    if (m_kind == Kind::ReplacedFile) {
        return static_cast<QSaveFile*>(m_pDevice.get())->commit();
    }
    return m_pDevice->flush();
}

QString DecodeOutput::errorString() const {
    return m_pDevice->errorString();
}

bool isSameFile(const QString& path, const QString& otherPath) {
    const auto info = statOf(path);
    const auto otherInfo = statOf(otherPath);
    return info && otherInfo && info->st_dev == otherInfo->st_dev &&
            info->st_ino == otherInfo->st_ino;
}

} // namespace kwelo::decodetool

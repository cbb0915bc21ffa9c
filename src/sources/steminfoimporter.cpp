#include "sources/steminfoimporter.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QtEndian>
#include <algorithm>
#include <array>

#include "util/logger.h"

namespace kwelo {

namespace {

const Logger kLogger("StemInfoImporter");

const std::array<QString, 4> kStemMimes = {
        QStringLiteral("audio/mp4"),
        QStringLiteral("audio/m4a"),
        QStringLiteral("audio/x-m4a"),
        QStringLiteral("video/mp4"),
};

const std::array<QString, 2> kStemPreferredFileExtensions = {
        QStringLiteral(".stem.mp4"),
        QStringLiteral(".stem.m4a"),
};

constexpr std::array<const char*, 3> kStemManifestAtomPath = {"moov", "udta", "stem"};

const std::array<QColor, 4> kStemDefaultColor = {
        QColor(0x009e73),
        QColor(0xd55e00),
        QColor(0xcc79a7),
        QColor(0x56b4e9),
};

// A manifest is a few hundred bytes; the limit keeps a forged atom size from
// making us read a whole file into memory.
constexpr quint64 kMaxManifestSize = 1024 * 1024;

constexpr quint64 kAtomHeaderSize = 8;
constexpr quint64 kExtendedAtomHeaderSize = 16;

quint64 bytesLeft(const QIODevice& device) {
    const qint64 left = device.size() - device.pos();
    return left > 0 ? static_cast<quint64>(left) : 0;
}

// Finds the atom at the end of kStemManifestAtomPath, starting at `depth` in
// the path with the device at the start of a sequence of `bound` bytes of
// atoms. Returns the size of the atom's content that the file actually holds,
// with the device at the start of that content, or 0 when not found.
// Every step reads a header and only ever moves forward, so the walk ends on
// any input.
quint64 seekTillAtom(QIODevice& device, quint64 bound, std::size_t depth) {
    if (depth == kStemManifestAtomPath.size()) {
        return std::min(bound, bytesLeft(device));
    }
    quint64 consumed = 0;
    while (consumed < bound && bytesLeft(device) >= kAtomHeaderSize) {
        const QByteArray header = device.read(kAtomHeaderSize);
        if (header.size() != static_cast<qsizetype>(kAtomHeaderSize)) {
            return 0;
        }
        const quint32 size = qFromBigEndian<quint32>(header.constData());
        const QByteArray type = header.mid(4, 4);
        quint64 headerSize = kAtomHeaderSize;
        quint64 atomSize = size;
        if (size == 1) {
            const QByteArray extendedSize = device.read(8);
            if (extendedSize.size() != 8) {
                return 0;
            }
            headerSize = kExtendedAtomHeaderSize;
            atomSize = qFromBigEndian<quint64>(extendedSize.constData());
            if (atomSize < headerSize) {
                // Cannot even hold its own header: nothing sensible follows.
                kLogger.debug() << "Invalid extended atom size" << atomSize;
                return 0;
            }
        } else if (size < kAtomHeaderSize) {
            // 0 means "up to the end of the file"; sizes 2 to 7 cannot hold
            // their header and are read the same way.
            atomSize = headerSize + bytesLeft(device);
        }
        const quint64 contentSize = atomSize - headerSize;
        if (type == kStemManifestAtomPath[depth]) {
            // The first matching atom decides.
            return seekTillAtom(device, contentSize, depth + 1);
        }
        if (contentSize >= bytesLeft(device)) {
            return 0;
        }
        if (!device.seek(device.pos() + static_cast<qint64>(contentSize))) {
            return 0;
        }
        consumed += atomSize;
    }
    return 0;
}

bool openInputFile(QFile* pFile) {
    if (!pFile->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        kLogger.warning() << "Failed to open input file" << pFile->fileName();
        return false;
    }
    return true;
}

quint64 seekTillManifest(QFile* pFile) {
    return seekTillAtom(*pFile, static_cast<quint64>(std::max<qint64>(pFile->size(), 0)), 0);
}

QColor defaultStemColor(qsizetype stemIndex) {
    // The table covers the four stems of a stem file; further stems reuse it.
    return kStemDefaultColor[static_cast<std::size_t>(stemIndex) % kStemDefaultColor.size()];
}

}  // namespace

bool StemInfoImporter::maybeStemFile(const QString& filePath, QMimeType mimeType) {
    if (!mimeType.isValid() || mimeType.isDefault()) {
        mimeType = QMimeDatabase().mimeTypeForFile(filePath, QMimeDatabase::MatchContent);
    }
    if (!mimeType.isValid() || mimeType.isDefault()) {
        kLogger.debug() << "Unable to detect MIME type from content in file" << filePath;
        return std::any_of(kStemPreferredFileExtensions.begin(), kStemPreferredFileExtensions.end(),
                [&filePath](const QString& extension) {
                    return filePath.endsWith(extension, Qt::CaseSensitive);
                });
    }
    return std::find(kStemMimes.begin(), kStemMimes.end(), mimeType.name()) != kStemMimes.end();
}

bool StemInfoImporter::hasStemAtom(const QString& filePath) {
    QFile file(filePath);
    if (!openInputFile(&file)) {
        return false;
    }
    return seekTillManifest(&file) != 0;
}

QList<StemInfo> StemInfoImporter::importStemInfos(const QString& filePath) {
    QFile file(filePath);
    if (!openInputFile(&file)) {
        return {};
    }
    const quint64 manifestSize = seekTillManifest(&file);
    if (manifestSize == 0) {
        kLogger.debug() << "No stem manifest found in the file" << filePath;
        return {};
    }
    QByteArray manifest = file.read(static_cast<qint64>(std::min(manifestSize, kMaxManifestSize)));
    file.close();
    while (manifest.endsWith('\0')) {
        manifest.chop(1);
    }

    const QJsonDocument jsonData = QJsonDocument::fromJson(manifest);
    if (!jsonData.isObject()) {
        // File content, not a programming error: no assertion.
        kLogger.warning() << "Failed to extract the manifest data" << filePath;
        return {};
    }
    const QJsonObject jsonManifest = jsonData.object();

    const int version = jsonManifest.value(QStringLiteral("version")).toInt(-1);
    if (version < 1) {
        kLogger.debug() << "Unexpected or missing version value in STEM manifest";
        return {};
    }
    if (version != 1) {
        kLogger.warning() << "Unsupported stem version" << version << "but trying anyway";
    }

    const QJsonValue jsonStemsValue = jsonManifest.value(QStringLiteral("stems"));
    if (!jsonStemsValue.isArray()) {
        kLogger.debug() << "Unexpected or missing stems value in STEM manifest";
        return {};
    }
    const QJsonArray jsonStems = jsonStemsValue.toArray();
    QList<StemInfo> stemInfos;
    stemInfos.reserve(jsonStems.size());
    for (qsizetype i = 0; i < jsonStems.size(); ++i) {
        const QJsonValue jsonStemValue = jsonStems.at(i);
        if (!jsonStemValue.isObject()) {
            kLogger.debug() << "Unexpected or missing stems value in STEM manifest";
            return {};
        }
        const QJsonObject jsonStem = jsonStemValue.toObject();

        QColor color = QColor::fromString(jsonStem.value(QStringLiteral("color")).toString());
        if (!color.isValid()) {
            kLogger.debug() << "Unexpected or missing stem color in STEM manifest. Using default";
            color = defaultStemColor(i);
        }
        QString name = jsonStem.value(QStringLiteral("name")).toString();
        if (name.isEmpty()) {
            kLogger.debug() << "Unexpected or missing stem name in STEM manifest. Using default";
            name = QCoreApplication::translate("StemInfoImporter", "Stem #%1").arg(i + 1);
        }
        stemInfos.append(StemInfo(name, color));
    }

    const QJsonObject jsonMasteringDsp =
            jsonManifest.value(QStringLiteral("mastering_dsp")).toObject();
    const QJsonObject jsonCompressor =
            jsonMasteringDsp.value(QStringLiteral("compressor")).toObject();
    const QJsonObject jsonLimiter = jsonMasteringDsp.value(QStringLiteral("limiter")).toObject();
    if (jsonCompressor.value(QStringLiteral("enabled")).toBool() ||
            jsonLimiter.value(QStringLiteral("enabled")).toBool()) {
        kLogger.debug() << "The STEM manifest is requesting DSP effects but this isn't "
                           "supported by Kwelo yet.";
    }
    return stemInfos;
}

}  // namespace kwelo

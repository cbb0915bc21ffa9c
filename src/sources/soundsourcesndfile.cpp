#include "sources/soundsourcesndfile.h"

#include <QFile>

#include "util/logger.h"
#include "util/semanticversion.h"

namespace kwelo {

namespace {

const Logger kLogger("SoundSourceSndFile");

const QStringList kSupportedFileTypes = {
        QStringLiteral("aiff"),
        QStringLiteral("caf"),
        QStringLiteral("flac"),
        QStringLiteral("ogg"),
        QStringLiteral("wav"),
};

// Ogg decoding of these versions is left to the dedicated decoders.
const SemanticVersion kVersionWithoutOgg(1, 0, 30);

} // anonymous namespace

const QString SoundSourceProviderSndFile::kDisplayName = QStringLiteral("libsndfile");

SoundSourceProviderSndFile::SoundSourceProviderSndFile() :
        SoundSourceProviderSndFile(QString::fromUtf8(sf_version_string())) {
}

SoundSourceProviderSndFile::SoundSourceProviderSndFile(const QString& libraryVersion) :
        m_supportedFileTypes(kSupportedFileTypes) {
    const auto dash = libraryVersion.lastIndexOf(QLatin1Char('-'));
    const SemanticVersion version(dash < 0 ? libraryVersion : libraryVersion.mid(dash + 1));
    if (version >= kVersionWithoutOgg) {
        kLogger.info() << "Disabling OGG decoding for" << libraryVersion;
        m_supportedFileTypes.removeAll(QStringLiteral("ogg"));
    }
}

SoundSourceProviderPriority SoundSourceProviderSndFile::getPriorityHint(
        const QString& fileType) const {
    if (fileType.startsWith(QLatin1String("aif")) || fileType == QLatin1String("wav")) {
        return SoundSourceProviderPriority::Default;
    }
    return SoundSourceProviderPriority::Lower;
}

SoundSourceSndFile::SoundSourceSndFile(const QUrl& url) :
        SoundSource(url),
        m_pSndFile(nullptr),
        m_curFrameIndex(0) {
}

SoundSourceSndFile::~SoundSourceSndFile() {
    close();
}

AudioSource::OpenResult SoundSourceSndFile::tryOpen(
        OpenMode /*mode*/, const OpenParams& /*params*/) {
    VERIFY_OR_DEBUG_ASSERT(!m_pSndFile) {
        return OpenResult::Failed;
    }
    // The platform's own file name encoding: libsndfile hands the bytes to
    // the OS as they are.
    const QByteArray path = QFile::encodeName(getUrl().toLocalFile());
    SF_INFO sfInfo{};
    m_pSndFile = sf_open(path.constData(), SFM_READ, &sfInfo);
    switch (sf_error(m_pSndFile)) {
    case SF_ERR_NO_ERROR:
        break;
    case SF_ERR_UNRECOGNISED_FORMAT:
        return OpenResult::Aborted;
    default: {
        const QString errorMsg = QString::fromUtf8(sf_strerror(m_pSndFile));
        if (errorMsg.toLower().contains(QLatin1String("unknown format"))) {
            return OpenResult::Aborted;
        }
        kLogger.warning() << "Error opening libsndfile file:" << getUrlString() << errorMsg;
        return OpenResult::Failed;
    }
    }
    VERIFY_OR_DEBUG_ASSERT(m_pSndFile != nullptr) {
        return OpenResult::Failed;
    }
    initChannelCountOnce(sfInfo.channels);
    initSampleRateOnce(static_cast<SINT>(sfInfo.samplerate));
    initFrameIndexRangeOnce(IndexRange::forward(0, static_cast<SINT>(sfInfo.frames)));
    m_curFrameIndex = frameIndexMin();
    return OpenResult::Succeeded;
}

void SoundSourceSndFile::close() {
    if (m_pSndFile) {
        const int closeResult = sf_close(m_pSndFile);
        if (closeResult != 0) {
            kLogger.warning() << "Failed to close file:" << closeResult
                              << sf_error_number(closeResult) << getUrlString();
        }
        m_pSndFile = nullptr;
        m_curFrameIndex = frameIndexMin();
    }
}

ReadableSampleFrames SoundSourceSndFile::readSampleFramesClamped(
        const WritableSampleFrames& writableSampleFrames) {
    const SINT firstFrameIndex = writableSampleFrames.frameIndexRange().start();
    if (m_curFrameIndex != firstFrameIndex) {
        const sf_count_t seekResult = sf_seek(m_pSndFile, firstFrameIndex, SEEK_SET);
        if (seekResult != firstFrameIndex) {
            kLogger.warning() << "Failed to seek libsnd file:" << seekResult
                              << sf_strerror(m_pSndFile);
            m_curFrameIndex = static_cast<SINT>(sf_seek(m_pSndFile, 0, SEEK_CUR));
            return ReadableSampleFrames(IndexRange(m_curFrameIndex, m_curFrameIndex));
        }
        m_curFrameIndex = firstFrameIndex;
    }
    DEBUG_ASSERT(m_curFrameIndex == firstFrameIndex);

    const SINT numberOfFramesTotal = writableSampleFrames.frameIndexRange().length();
    const sf_count_t readCount = sf_readf_float(
            m_pSndFile, writableSampleFrames.writableData(), numberOfFramesTotal);
    if (readCount >= 0) {
        DEBUG_ASSERT(readCount <= numberOfFramesTotal);
        const auto resultRange = IndexRange::forward(m_curFrameIndex, readCount);
        m_curFrameIndex += readCount;
        return ReadableSampleFrames(resultRange,
                SampleBuffer::ReadableSlice(writableSampleFrames.writableData(),
                        getSignalInfo().frames2samples(readCount)));
    }
    kLogger.warning() << "Failed to read from libsnd file:" << readCount
                      << sf_strerror(m_pSndFile);
    return ReadableSampleFrames(IndexRange(m_curFrameIndex, m_curFrameIndex));
}

} // namespace kwelo

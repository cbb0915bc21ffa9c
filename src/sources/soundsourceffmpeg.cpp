#include "sources/soundsourceffmpeg.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/version.h>
}

#include <QFile>
#include <algorithm>
#include <array>
#include <cstring>

#include "util/logger.h"
#include "util/logging.h"

namespace kwelo {

namespace {

const Logger kLogger("SoundSourceFFmpeg");

// Codec frames of MP3 whose output depends on earlier ones (bit reservoir
// and overlapping transforms), decoded ahead of a seek target. The first try
// of a seek: where the frames are small, it goes further back.
constexpr SINT kMp3SeekPrerollCodecFrames = 9;
constexpr SINT kMp3SamplesPerCodecFrame = 1152;

// The bit reservoir of MPEG audio Layer III: a frame's main data may begin
// up to this many bytes (main_data_begin; 255 in MPEG-2) before the frame,
// in the main data of the frames in front of it. Headers and side
// information do not count.
constexpr SINT kMp3MaxMainDataBegin = 511;
constexpr SINT kMp3HeaderBytes = 4;
constexpr SINT kMp3ChecksumBytes = 2;
constexpr SINT kMpeg1MonoSideInfoBytes = 17;
constexpr SINT kMpeg1SideInfoBytes = 32;
constexpr SINT kMpeg2MonoSideInfoBytes = 9;
constexpr SINT kMpeg2SideInfoBytes = 17;
// The output of a granule depends on the two granules before it: one by
// the overlap of the transform, both by the window of the synthesis filter.
constexpr SINT kMp3SettlingGranules = 2;
// The farthest a seek goes back for the bit reservoir: the smallest frames
// (8 kbit/s stereo at 24 kHz) carry a byte or two of main data.
constexpr SINT kMp3MaxSeekPrerollCodecFrames = 256;

// The encoder delay of AAC when the container does not state one.
constexpr int64_t kAacDefaultStartTime = 2112;
constexpr SINT kAacSeekPrerollFrameCount = 2112;

// The most silence that pads a stream ending before its announced length
// (codec padding, estimated lengths); more means the length is wrong.
constexpr SINT kMaxEndPaddingSeconds = 60;

constexpr SINT kMinFrameBufferCapacity = 48000;
constexpr SINT kFrameBufferCapacityCodecFrames = 16;

// A decoder that reports damaged data again and again without taking new
// packets is given up on.
constexpr int kMaxDamagedFramesPerRead = 64;

constexpr SINT kInvalidFrameIndex = ReadAheadFrameBuffer::kInvalidFrameIndex;
constexpr SINT kUnknownFrameIndex = ReadAheadFrameBuffer::kUnknownFrameIndex;

bool isAacCodec(AVCodecID codecId) {
    return codecId == AV_CODEC_ID_AAC || codecId == AV_CODEC_ID_AAC_LATM;
}

int64_t getStreamStartTime(const AVStream& avStream) {
    if (avStream.start_time != AV_NOPTS_VALUE) {
        return avStream.start_time;
    }
    return isAacCodec(avStream.codecpar->codec_id) ? kAacDefaultStartTime : 0;
}

int64_t getStreamEndTime(const AVStream& avStream) {
    // An unknown duration (AV_NOPTS_VALUE) lies before every start time, and
    // a damaged header may state one before it: the stream is empty then.
    const int64_t startTime = getStreamStartTime(avStream);
    if (avStream.duration < startTime) {
        return startTime;
    }
    return avStream.duration;
}

AVRational frameTimeBase(const AVStream& avStream) {
    return AVRational{1, avStream.codecpar->sample_rate};
}

SINT convertStreamTimeToFrameIndex(const AVStream& avStream, int64_t pts) {
    DEBUG_ASSERT(pts != AV_NOPTS_VALUE);
    return av_rescale_q(
            pts - getStreamStartTime(avStream), avStream.time_base, frameTimeBase(avStream));
}

int64_t convertFrameIndexToStreamTime(const AVStream& avStream, SINT frameIndex) {
    return getStreamStartTime(avStream) +
           av_rescale_q(frameIndex, frameTimeBase(avStream), avStream.time_base);
}

QString channelOrderName(AVChannelOrder order) {
    return QString::number(static_cast<int>(order));
}

// Whether this libfdk_aac wrapper has the fix for timing offsets after a
// seek, by the run-time version of libavcodec.
bool hasLibFdkAacSeekFix(unsigned version) {
    const unsigned major = AV_VERSION_MAJOR(version);
    const unsigned minor = AV_VERSION_MINOR(version);
    const auto above = [version](unsigned ma, unsigned mi, unsigned mc) {
        return version > AV_VERSION_INT(ma, mi, mc);
    };
    const auto atLeast = [version](unsigned ma, unsigned mi, unsigned mc) {
        return version >= AV_VERSION_INT(ma, mi, mc);
    };
    switch (major) {
        case 59:
            return above(59, 37, 100);
        case 60:
            return above(60, 31, 102);
        case 61:
            return atLeast(61, 19, 102);
        case 62:
            return above(62, 28, 103) || (minor == 11 && atLeast(62, 11, 103));
        case 63:
            return above(63, 14, 102) || (minor == 1 && atLeast(63, 1, 102));
        default:
            return major >= 64;
    }
}

// The next packet of the stream into pavPacket: its frame index when known,
// the flush frame index at the end of the file (the packet then asks the
// decoder for the frames it still holds), or kInvalidFrameIndex on error.
SINT readNextPacket(AVFormatContext* pavFormatContext,
        const AVStream* pavStream,
        AVPacket* pavPacket,
        SINT flushFrameIndex) {
    while (true) {
        DEBUG_ASSERT(!pavPacket->buf);
        const int av_read_frame_result = av_read_frame(pavFormatContext, pavPacket);
        if (av_read_frame_result < 0) {
            if (av_read_frame_result == AVERROR_EOF) {
                av_packet_unref(pavPacket);
                pavPacket->data = nullptr;
                pavPacket->size = 0;
                pavPacket->stream_index = pavStream->index;
                return flushFrameIndex;
            }
            kLogger.warning() << "av_read_frame() failed:"
                              << SoundSourceFFmpeg::formatErrorString(av_read_frame_result);
            return kInvalidFrameIndex;
        }
        // An empty packet would ask the decoder for its last frames: only the
        // end of the file may do that.
        if (pavPacket->stream_index != pavStream->index || !pavPacket->data ||
                pavPacket->size <= 0) {
            av_packet_unref(pavPacket);
            continue;
        }
        if (pavPacket->pts == AV_NOPTS_VALUE) {
            // Positioned by the decoded frames alone.
            return flushFrameIndex;
        }
        return convertStreamTimeToFrameIndex(*pavStream, pavPacket->pts);
    }
}

// What the bit reservoir needs of one MP3 frame.
struct Mp3FrameLayout {
    // Where its main data begins: this many bytes in front of the frame,
    // in the main data of the frames before it.
    SINT mainDataBegin;
    // The bytes of main data it carries, for itself and later frames.
    SINT mainDataBytes;
    SINT granules;
};

Mp3FrameLayout mp3FrameLayout(const AVPacket& avPacket) {
    const SINT size = avPacket.size;
    const uint8_t* header = avPacket.data;
    const bool sync =
            header && size >= kMp3HeaderBytes && header[0] == 0xFF && (header[1] & 0xE0) == 0xE0;
    const int version = sync ? (header[1] >> 3) & 3 : 1;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = sync ? (header[1] >> 1) & 3 : 0;    // 1: Layer III
    const bool mpeg1 = version == 3;
    const bool checksum = sync && (header[1] & 1) == 0;
    const bool mono = sync && (header[3] >> 6) == 3;
    const SINT sideInfoStart = kMp3HeaderBytes + (checksum ? kMp3ChecksumBytes : 0);
    const SINT sideInfoBytes = mpeg1 ? (mono ? kMpeg1MonoSideInfoBytes : kMpeg1SideInfoBytes)
                                     : (mono ? kMpeg2MonoSideInfoBytes : kMpeg2SideInfoBytes);
    if (version == 1 || layer != 1 || size < sideInfoStart + sideInfoBytes) {
        // Not a frame that can be read: let it reach as far as any and
        // count it as short as any frame of its size.
        return Mp3FrameLayout{kMp3MaxMainDataBegin,
                std::max<SINT>(0, size - kMp3HeaderBytes - kMp3ChecksumBytes - kMpeg1SideInfoBytes),
                1};
    }
    // main_data_begin leads the side information: 9 bits in MPEG-1, 8 in
    // MPEG-2 and 2.5.
    const uint8_t* sideInfo = header + sideInfoStart;
    const SINT mainDataBegin = mpeg1 ? (sideInfo[0] << 1) | (sideInfo[1] >> 7) : sideInfo[0];
    return Mp3FrameLayout{mainDataBegin, size - sideInfoStart - sideInfoBytes, mpeg1 ? 2 : 1};
}

// Decoders report damaged input with all kinds of codes; only a lack of
// memory and a misuse of the decoder are not about the data.
bool isDamagedDataError(int errnum) {
    return errnum < 0 && errnum != AVERROR(EAGAIN) && errnum != AVERROR_EOF &&
           errnum != AVERROR(ENOMEM) && errnum != AVERROR(EINVAL);
}

// Names of the tested demultiplexers, for the library's format whitelist.
QByteArray testedDemuxerNames() {
    QByteArrayList names;
    void* opaque = nullptr;
    while (const AVInputFormat* pavInputFormat = av_demuxer_iterate(&opaque)) {
        if (!SoundSourceProviderFFmpeg::fileTypesOfDemuxer(pavInputFormat->name).isEmpty()) {
            names.append(QByteArray(pavInputFormat->name));
        }
    }
    return names.join(',');
}

}  // anonymous namespace

// ---- owning wrappers ----

void SoundSourceFFmpeg::InputAVFormatContextPtr::take(AVFormatContext** ppavInputFormatContext) {
    DEBUG_ASSERT(ppavInputFormatContext);
    if (m_pavInputFormatContext != *ppavInputFormatContext) {
        close();
        m_pavInputFormatContext = *ppavInputFormatContext;
    }
    *ppavInputFormatContext = nullptr;
}

void SoundSourceFFmpeg::InputAVFormatContextPtr::close() {
    if (m_pavInputFormatContext) {
        avformat_close_input(&m_pavInputFormatContext);
        DEBUG_ASSERT(m_pavInputFormatContext == nullptr);
    }
}

SoundSourceFFmpeg::AVCodecContextPtr SoundSourceFFmpeg::AVCodecContextPtr::alloc(
        const AVCodec* codec) {
    AVCodecContext* pavCodecContext = avcodec_alloc_context3(codec);
    if (!pavCodecContext) {
        kLogger.warning() << "avcodec_alloc_context3() failed for codec"
                          << (codec ? codec->name : "");
    }
    return AVCodecContextPtr(pavCodecContext);
}

void SoundSourceFFmpeg::AVCodecContextPtr::close() {
    if (m_pavCodecContext) {
        avcodec_free_context(&m_pavCodecContext);
        DEBUG_ASSERT(m_pavCodecContext == nullptr);
    }
}

void SoundSourceFFmpeg::SwrContextPtr::take(SwrContext** ppSwrContext) {
    DEBUG_ASSERT(ppSwrContext);
    if (m_pSwrContext != *ppSwrContext) {
        close();
        m_pSwrContext = *ppSwrContext;
    }
    *ppSwrContext = nullptr;
}

void SoundSourceFFmpeg::SwrContextPtr::close() {
    if (m_pSwrContext) {
        swr_free(&m_pSwrContext);
        DEBUG_ASSERT(m_pSwrContext == nullptr);
    }
}

// ---- provider ----

const QString SoundSourceProviderFFmpeg::kDisplayName = QStringLiteral("FFmpeg");

QString SoundSourceProviderFFmpeg::getDisplayName() const {
    return kDisplayName + QChar(' ') + QString::fromUtf8(av_version_info());
}

QStringList SoundSourceProviderFFmpeg::fileTypesOfDemuxer(const char* name) {
    if (!name) {
        return {};
    }
    const QByteArray demuxer(name);
    if (demuxer == "aac") {
        return {QStringLiteral("aac")};
    }
    if (demuxer == "aiff") {
        return {QStringLiteral("aiff")};
    }
    if (demuxer == "mp3") {
        return {QStringLiteral("mp3")};
    }
    if (demuxer == "mp4" || demuxer == "m4v") {
        return {QStringLiteral("mp4")};
    }
    if (demuxer == "mov,mp4,m4a,3gp,3g2,mj2") {
        return {QStringLiteral("mov"), QStringLiteral("mp4"), QStringLiteral("m4a"),
                QStringLiteral("3gp"), QStringLiteral("3g2"), QStringLiteral("mj2")};
    }
    if (demuxer == "opus" || demuxer == "libopus") {
        return {QStringLiteral("opus")};
    }
    if (demuxer == "wav") {
        return {QStringLiteral("wav")};
    }
    if (demuxer == "wv") {
        return {QStringLiteral("wv")};
    }
    return {};
}

QStringList SoundSourceProviderFFmpeg::getSupportedFileTypes() const {
    QStringList fileTypes;
    QStringList disabledInputFormats;
    void* opaque = nullptr;
    while (const AVInputFormat* pavInputFormat = av_demuxer_iterate(&opaque)) {
        const QStringList types = fileTypesOfDemuxer(pavInputFormat->name);
        if (types.isEmpty()) {
            disabledInputFormats.append(QString::fromUtf8(pavInputFormat->name));
        } else {
            fileTypes.append(types);
        }
    }
    if (!disabledInputFormats.isEmpty()) {
        kLogger.debug() << "Disabling untested input formats:"
                        << disabledInputFormats.join(QStringLiteral(", "));
    }
    return fileTypes;
}

SoundSourceProviderPriority SoundSourceProviderFFmpeg::getPriorityHint(
        const QString& /*fileType*/) const {
    return SoundSourceProviderPriority::Lowest;
}

SoundSourcePointer SoundSourceProviderFFmpeg::newSoundSource(const QUrl& url) {
    return std::make_shared<SoundSourceFFmpeg>(url, SoundSourceFFmpeg::kAnyStreamIndex);
}

SoundSourceFFmpeg::PacketQueue::~PacketQueue() {
    for (AVPacket*& pavPacket : m_packets) {
        av_packet_free(&pavPacket);
    }
}

bool SoundSourceFFmpeg::PacketQueue::push(AVPacket* pavPacket) {
    if (m_end == m_packets.size()) {
        AVPacket* pavNewPacket = av_packet_alloc();
        if (!pavNewPacket) {
            return false;
        }
        m_packets.push_back(pavNewPacket);
    }
    av_packet_move_ref(m_packets[m_end++], pavPacket);
    return true;
}

void SoundSourceFFmpeg::PacketQueue::pop(AVPacket* pavPacket) {
    DEBUG_ASSERT(!empty());
    av_packet_move_ref(pavPacket, m_packets[m_begin++]);
    if (empty()) {
        m_begin = 0;
        m_end = 0;
    }
}

void SoundSourceFFmpeg::PacketQueue::dropFront(SINT count) {
    DEBUG_ASSERT(count >= 0 && count <= size());
    for (SINT i = 0; i < count; ++i) {
        av_packet_unref(m_packets[m_begin++]);
    }
    if (empty()) {
        m_begin = 0;
        m_end = 0;
    }
}

void SoundSourceFFmpeg::PacketQueue::clear() {
    dropFront(size());
}

// ---- source ----

SoundSourceFFmpeg::SoundSourceFFmpeg(const QUrl& url, int streamIndex) :
        SoundSource(url),
        m_pavStream(nullptr),
        m_pavDecodedFrame(nullptr),
        m_seekPrerollFrameCount(0),
        m_avStreamChannelLayout{},
        m_avResampledChannelLayout{},
        m_pavPacket(av_packet_alloc()),
        m_pavResampledFrame(nullptr),
        m_requestedStreamIndex(streamIndex) {
    DEBUG_ASSERT(m_pavPacket);
    av_channel_layout_default(&m_avStreamChannelLayout, 0);
    av_channel_layout_default(&m_avResampledChannelLayout, 0);
}

SoundSourceFFmpeg::~SoundSourceFFmpeg() {
    close();
    av_packet_free(&m_pavPacket);
    DEBUG_ASSERT(!m_pavPacket);
    av_channel_layout_uninit(&m_avStreamChannelLayout);
    av_channel_layout_uninit(&m_avResampledChannelLayout);
}

QString SoundSourceFFmpeg::formatErrorString(int errnum) {
    std::array<char, 64> buffer{};
    av_strerror(errnum, buffer.data(), buffer.size());
    buffer.back() = '\0';
    return QString::fromLocal8Bit(
            buffer.data(), static_cast<qsizetype>(std::strlen(buffer.data())));
}

AVFormatContext* SoundSourceFFmpeg::openInputFile(const QString& fileName) {
    // The platform's own encoding of the name, behind the file protocol
    // prefix so that no part of the name is taken for another protocol.
    const QByteArray url = QByteArrayLiteral("file:") + QFile::encodeName(fileName);
    // Playlist-like demultiplexers would open further files or URLs named
    // inside the file: only the tested ones and only local files are used.
    static const QByteArray kFormatWhitelist = testedDemuxerNames();
    AVDictionary* pavOptions = nullptr;
    av_dict_set(&pavOptions, "protocol_whitelist", "file", 0);
    av_dict_set(&pavOptions, "format_whitelist", kFormatWhitelist.constData(), 0);
    AVFormatContext* pavInputFormatContext = nullptr;
    const int avformat_open_input_result =
            avformat_open_input(&pavInputFormatContext, url.constData(), nullptr, &pavOptions);
    av_dict_free(&pavOptions);
    if (avformat_open_input_result != 0) {
        DEBUG_ASSERT(avformat_open_input_result < 0);
        kLogger.warning() << "avformat_open_input() failed:"
                          << formatErrorString(avformat_open_input_result);
        DEBUG_ASSERT(pavInputFormatContext == nullptr);
        return nullptr;
    }
    return pavInputFormatContext;
}

void SoundSourceFFmpeg::initChannelLayoutFromStream(
        AVChannelLayout* pUninitializedChannelLayout, const AVStream& avStream) {
    DEBUG_ASSERT(pUninitializedChannelLayout);
    const AVChannelLayout& streamLayout = avStream.codecpar->ch_layout;
    if (streamLayout.order != AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_copy(pUninitializedChannelLayout, &streamLayout);
        return;
    }
    av_channel_layout_default(pUninitializedChannelLayout, streamLayout.nb_channels);
    if (streamLayout.nb_channels >= 2) {
        kLogger.warning() << "Unknown channel layout -> using default layout"
                          << channelOrderName(pUninitializedChannelLayout->order) << "for"
                          << streamLayout.nb_channels << "channels";
    }
}

IndexRange SoundSourceFFmpeg::getStreamFrameIndexRange(const AVStream& avStream) {
    const auto frameIndexRange =
            IndexRange(convertStreamTimeToFrameIndex(avStream, getStreamStartTime(avStream)),
                    convertStreamTimeToFrameIndex(avStream, getStreamEndTime(avStream)));
    DEBUG_ASSERT(frameIndexRange.orientation() != IndexRange::Orientation::Backward);
    return frameIndexRange;
}

SINT SoundSourceFFmpeg::getStreamSeekPrerollFrameCount(const AVStream& avStream) {
    const SINT defaultSeekPrerollFrameCount = avStream.codecpar->seek_preroll;
    DEBUG_ASSERT(defaultSeekPrerollFrameCount >= 0);
    switch (avStream.codecpar->codec_id) {
        case AV_CODEC_ID_MP3:
        case AV_CODEC_ID_MP3ON4: {
            const SINT numChannels = avStream.codecpar->ch_layout.nb_channels;
            DEBUG_ASSERT(numChannels <= 2);
            // A stream without channels is refused at open; never divide by 0.
            const SINT mp3SeekPrerollFrameCount =
                    kMp3SeekPrerollCodecFrames *
                    (kMp3SamplesPerCodecFrame / std::max<SINT>(numChannels, 1));
            return std::max(mp3SeekPrerollFrameCount, defaultSeekPrerollFrameCount);
        }
        case AV_CODEC_ID_AAC:
        case AV_CODEC_ID_AAC_LATM:
            return std::max(kAacSeekPrerollFrameCount, defaultSeekPrerollFrameCount);
        default:
            return defaultSeekPrerollFrameCount;
    }
}

bool SoundSourceFFmpeg::openDecodingContext(AVCodecContext* pavCodecContext) {
    VERIFY_OR_DEBUG_ASSERT(pavCodecContext != nullptr) {
        return false;
    }
    const int avcodec_open2_result =
            avcodec_open2(pavCodecContext, pavCodecContext->codec, nullptr);
    if (avcodec_open2_result != 0) {
        DEBUG_ASSERT(avcodec_open2_result < 0);
        kLogger.warning() << "avcodec_open2() failed:" << formatErrorString(avcodec_open2_result);
        return false;
    }
    return true;
}

AudioSource::OpenResult SoundSourceFFmpeg::initDecodingContext(
        AVCodecContextPtr* pavCodecContext, const AVCodec* pDecoder, const AVStream& avStream) {
    *pavCodecContext = AVCodecContextPtr::alloc(pDecoder);
    if (!*pavCodecContext) {
        return OpenResult::Aborted;
    }
    const int avcodec_parameters_to_context_result =
            avcodec_parameters_to_context(pavCodecContext->get(), avStream.codecpar);
    if (avcodec_parameters_to_context_result != 0) {
        DEBUG_ASSERT(avcodec_parameters_to_context_result < 0);
        kLogger.warning() << "avcodec_parameters_to_context() failed:"
                          << formatErrorString(avcodec_parameters_to_context_result);
        return OpenResult::Aborted;
    }
    (*pavCodecContext)->pkt_timebase = avStream.time_base;
    (*pavCodecContext)->request_sample_fmt = AV_SAMPLE_FMT_FLT;
    // The channel layout stays the one of the stream: a decoder told of
    // fewer channels than the stream carries mislays the samples. Readers
    // always receive the stream's own channels.
    if (!openDecodingContext(pavCodecContext->get())) {
        return OpenResult::Failed;
    }
    return OpenResult::Succeeded;
}

bool SoundSourceFFmpeg::renewDecodingContext() {
    AVCodecContextPtr pavCodecContext;
    if (initDecodingContext(&pavCodecContext, m_pavCodecContext->codec, *m_pavStream) !=
            OpenResult::Succeeded) {
        return false;
    }
    // The converter was set up for the old context's output.
    if (pavCodecContext->sample_fmt != m_pavCodecContext->sample_fmt) {
        return false;
    }
    m_pavCodecContext = std::move(pavCodecContext);
    return true;
}

AudioSource::OpenResult SoundSourceFFmpeg::tryOpen(
        OpenMode /*mode*/, const OpenParams& /*params*/) {
    VERIFY_OR_DEBUG_ASSERT(getUrl().isLocalFile()) {
        return OpenResult::Failed;
    }
    const QString localFileName = getUrl().toLocalFile();
    AVFormatContext* pavInputFormatContext = openInputFile(localFileName);
    if (!pavInputFormatContext) {
        kLogger.warning() << "Failed to open input file" << localFileName;
        return OpenResult::Failed;
    }
    m_pavInputFormatContext.take(&pavInputFormatContext);

    const int avformat_find_stream_info_result =
            avformat_find_stream_info(m_pavInputFormatContext.get(), nullptr);
    if (avformat_find_stream_info_result != 0) {
        DEBUG_ASSERT(avformat_find_stream_info_result < 0);
        kLogger.warning() << "avformat_find_stream_info() failed:"
                          << formatErrorString(avformat_find_stream_info_result);
        return OpenResult::Failed;
    }

    const AVCodec* pDecoder = nullptr;
    const int av_find_best_stream_result = av_find_best_stream(m_pavInputFormatContext.get(),
            AVMEDIA_TYPE_AUDIO, m_requestedStreamIndex, -1, &pDecoder, 0);
    if (av_find_best_stream_result < 0) {
        switch (av_find_best_stream_result) {
            case AVERROR_DECODER_NOT_FOUND:
                kLogger.warning()
                        << "av_find_best_stream() failed to find a decoder for any audio stream";
                return OpenResult::Aborted;
            case AVERROR_STREAM_NOT_FOUND:
                if (m_requestedStreamIndex != kAnyStreamIndex) {
                    if (m_requestedStreamIndex <
                            static_cast<int>(m_pavInputFormatContext->nb_streams)) {
                        kLogger.warning()
                                << "stream" << m_requestedStreamIndex << "isn't an audio stream";
                    } else {
                        kLogger.warning() << "cannot find stream" << m_requestedStreamIndex;
                    }
                    return OpenResult::Failed;
                }
                kLogger.warning() << "av_find_best_stream() failed to find an audio stream";
                return OpenResult::Aborted;
            default:
                kLogger.warning() << "av_find_best_stream() failed:"
                                  << formatErrorString(av_find_best_stream_result);
                return OpenResult::Aborted;
        }
    }
    VERIFY_OR_DEBUG_ASSERT(pDecoder) {
        return OpenResult::Aborted;
    }

    if (isAacCodec(pDecoder->id) && std::strcmp(pDecoder->name, "libfdk_aac") == 0 &&
            !hasLibFdkAacSeekFix(avcodec_version())) {
        kLogger.warning() << "Using libfdk_aac without FFmpeg fix #24528. This may cause "
                             "crackling and timing offsets after seek.";
    }

    kLogger.debug() << "using decoder:" << pDecoder->long_name;
    VERIFY_OR_DEBUG_ASSERT(
            av_find_best_stream_result < static_cast<int>(m_pavInputFormatContext->nb_streams)) {
        return OpenResult::Failed;
    }
    AVStream* pavStream = m_pavInputFormatContext->streams[av_find_best_stream_result];
    VERIFY_OR_DEBUG_ASSERT(pavStream != nullptr) {
        return OpenResult::Failed;
    }
    VERIFY_OR_DEBUG_ASSERT(pavStream->index == av_find_best_stream_result) {
        return OpenResult::Failed;
    }

    AVCodecContextPtr pavCodecContext;
    const OpenResult decodingContextResult =
            initDecodingContext(&pavCodecContext, pDecoder, *pavStream);
    if (decodingContextResult != OpenResult::Succeeded) {
        return decodingContextResult;
    }
    m_pavCodecContext = std::move(pavCodecContext);
    m_pavStream = pavStream;

    if (Logging::debugEnabled()) {
        AVChannelLayout fixedChannelLayout{};
        initChannelLayoutFromStream(&fixedChannelLayout, *m_pavStream);
        const AVCodecParameters& par = *m_pavStream->codecpar;
        kLogger.debug() << "AVStream"
                        << "{ index" << m_pavStream->index << "| id" << m_pavStream->id
                        << "| time_base" << m_pavStream->time_base.num << '/'
                        << m_pavStream->time_base.den << "| start_time" << m_pavStream->start_time
                        << "| duration" << m_pavStream->duration << "| nb_frames"
                        << m_pavStream->nb_frames << "| codec_type" << par.codec_type
                        << "| codec_id" << par.codec_id << "| ch_layout.nb_channels"
                        << par.ch_layout.nb_channels << "| ch_layout.order" << par.ch_layout.order
                        << "| ch_layout.order (fixed)" << fixedChannelLayout.order << "| format"
                        << par.format << "| sample_rate" << par.sample_rate << "| bit_rate"
                        << par.bit_rate << "| frame_size" << par.frame_size << "| seek_preroll"
                        << par.seek_preroll << "| initial_padding" << par.initial_padding
                        << "| trailing_padding" << par.trailing_padding << "}";
        av_channel_layout_uninit(&fixedChannelLayout);
    }

    audio::ChannelCount channelCount;
    audio::SampleRate sampleRate;
    if (!initResampling(&channelCount, &sampleRate)) {
        return OpenResult::Failed;
    }
    if (!initChannelCountOnce(channelCount)) {
        kLogger.warning() << "Failed to initialize number of channels" << channelCount;
        return OpenResult::Aborted;
    }
    if (!initSampleRateOnce(sampleRate)) {
        kLogger.warning() << "Failed to initialize sample rate" << sampleRate;
        return OpenResult::Aborted;
    }

    const int64_t bitrate = m_pavStream->codecpar->bit_rate / 1000;
    if (bitrate != 0) {
        const auto value = static_cast<audio::Bitrate::value_t>(std::clamp<int64_t>(
                bitrate, 0, std::numeric_limits<audio::Bitrate::value_t>::max()));
        if (!initBitrateOnce(audio::Bitrate(value))) {
            kLogger.warning() << "Failed to initialize bitrate" << bitrate;
            return OpenResult::Failed;
        }
    }

    if (m_pavStream->duration == AV_NOPTS_VALUE) {
        kLogger.warning() << "Unknown or unlimited stream duration";
        return OpenResult::Failed;
    }

    const IndexRange streamFrameIndexRange = getStreamFrameIndexRange(*m_pavStream);
    VERIFY_OR_DEBUG_ASSERT(streamFrameIndexRange.start() <= streamFrameIndexRange.end()) {
        kLogger.warning() << "Stream with unsupported or invalid frame index range"
                          << streamFrameIndexRange;
        return OpenResult::Failed;
    }
    const IndexRange frameIndexRange = IndexRange::forward(0, streamFrameIndexRange.length());
    if (!initFrameIndexRangeOnce(frameIndexRange)) {
        kLogger.warning() << "Failed to initialize frame index range" << frameIndexRange;
        return OpenResult::Failed;
    }

    VERIFY_OR_DEBUG_ASSERT(!m_pavDecodedFrame) {
        av_frame_free(&m_pavDecodedFrame);
    }
    m_pavDecodedFrame = av_frame_alloc();
    VERIFY_OR_DEBUG_ASSERT(m_pavDecodedFrame) {
        return OpenResult::Failed;
    }
    m_seekPrerollFrameCount = getStreamSeekPrerollFrameCount(*m_pavStream);
    const SINT frameBufferCapacity = std::max<SINT>(kMinFrameBufferCapacity,
            kFrameBufferCapacityCodecFrames * m_pavStream->codecpar->frame_size);
    m_frameBuffer = ReadAheadFrameBuffer(getSignalInfo(), frameBufferCapacity);
    return OpenResult::Succeeded;
}

bool SoundSourceFFmpeg::initResampling(
        audio::ChannelCount* pResampledChannelCount, audio::SampleRate* pResampledSampleRate) {
    VERIFY_OR_DEBUG_ASSERT(pResampledChannelCount) {
        return false;
    }
    VERIFY_OR_DEBUG_ASSERT(pResampledSampleRate) {
        return false;
    }
    AVChannelLayout avStreamChannelLayout{};
    initChannelLayoutFromStream(&avStreamChannelLayout, *m_pavStream);
    const int streamChannelCount = m_pavStream->codecpar->ch_layout.nb_channels;
    const auto resampledChannelCount =
            audio::ChannelCount(audio::ChannelCount::valueFromInt(streamChannelCount));
    AVChannelLayout avResampledChannelLayout{};
    av_channel_layout_default(&avResampledChannelLayout, resampledChannelCount);
    const int streamSampleRate = m_pavStream->codecpar->sample_rate;
    const auto resampledSampleRate = audio::SampleRate(static_cast<audio::SampleRate::value_t>(
            std::clamp<int>(streamSampleRate, 0, audio::SampleRate::kValueMax + 1)));

    const AVSampleFormat sampleFormat = m_pavCodecContext->sample_fmt;
    if (sampleFormat != AV_SAMPLE_FMT_FLT ||
            av_channel_layout_compare(&avResampledChannelLayout, &avStreamChannelLayout) != 0) {
        SwrContext* pSwrContext = nullptr;
        const int swr_alloc_set_opts2_result = swr_alloc_set_opts2(&pSwrContext,
                &avResampledChannelLayout, AV_SAMPLE_FMT_FLT, streamSampleRate,
                &avStreamChannelLayout, sampleFormat, streamSampleRate, 0, nullptr);
        if (swr_alloc_set_opts2_result < 0 || !pSwrContext) {
            kLogger.warning() << "Failed to allocate resampling context";
            swr_free(&pSwrContext);
            av_channel_layout_uninit(&avStreamChannelLayout);
            av_channel_layout_uninit(&avResampledChannelLayout);
            return false;
        }
        m_pSwrContext.take(&pSwrContext);
        const int swr_init_result = swr_init(m_pSwrContext.get());
        if (swr_init_result < 0) {
            kLogger.warning() << "swr_init() failed:" << formatErrorString(swr_init_result);
            av_channel_layout_uninit(&avStreamChannelLayout);
            av_channel_layout_uninit(&avResampledChannelLayout);
            return false;
        }
        VERIFY_OR_DEBUG_ASSERT(!m_pavResampledFrame) {
            av_frame_free(&m_pavResampledFrame);
        }
        m_pavResampledFrame = av_frame_alloc();
        if (!m_pavResampledFrame) {
            av_channel_layout_uninit(&avStreamChannelLayout);
            av_channel_layout_uninit(&avResampledChannelLayout);
            return false;
        }
    }

    av_channel_layout_uninit(&m_avStreamChannelLayout);
    m_avStreamChannelLayout = avStreamChannelLayout;
    av_channel_layout_uninit(&m_avResampledChannelLayout);
    m_avResampledChannelLayout = avResampledChannelLayout;
    *pResampledChannelCount = resampledChannelCount;
    *pResampledSampleRate = resampledSampleRate;
    return true;
}

void SoundSourceFFmpeg::close() {
    m_queuedPackets.clear();
    av_frame_free(&m_pavResampledFrame);
    DEBUG_ASSERT(!m_pavResampledFrame);
    av_frame_free(&m_pavDecodedFrame);
    DEBUG_ASSERT(!m_pavDecodedFrame);
    m_pSwrContext.close();
    m_pavCodecContext.close();
    m_pavInputFormatContext.close();
    m_pavStream = nullptr;
}

// ---- reading ----

SINT SoundSourceFFmpeg::decodedFrameIndex(const AVFrame& avDecodedFrame) const {
    int64_t pts = avDecodedFrame.pts;
    if (pts == AV_NOPTS_VALUE) {
        pts = avDecodedFrame.best_effort_timestamp;
    }
    if (pts != AV_NOPTS_VALUE) {
        return convertStreamTimeToFrameIndex(*m_pavStream, pts);
    }
    // Without a time the frame follows the previous one.
    return m_frameBuffer.isReady() ? m_frameBuffer.writeIndex() : kInvalidFrameIndex;
}

const CSAMPLE* SoundSourceFFmpeg::resampleDecodedAVFrame(AVFrame* pavDecodedFrame) {
    if (!m_pSwrContext) {
        // Never read more samples than the frame holds.
        if (pavDecodedFrame->format != AV_SAMPLE_FMT_FLT ||
                pavDecodedFrame->ch_layout.nb_channels != m_avStreamChannelLayout.nb_channels) {
            kLogger.warning() << "Decoded frame changed its format: format"
                              << pavDecodedFrame->format << "channels"
                              << pavDecodedFrame->ch_layout.nb_channels;
            return nullptr;
        }
        return reinterpret_cast<const CSAMPLE*>(pavDecodedFrame->extended_data[0]);
    }
    // The converted samples of the previous frame have been copied: their
    // buffer takes the next frame when it is large enough, sparing an
    // allocation per frame.
    const int channelCount = m_avResampledChannelLayout.nb_channels;
    const int resampledCapacity = channelCount > 0
                                          ? m_pavResampledFrame->linesize[0] /
                                                    static_cast<int>(sizeof(CSAMPLE) * channelCount)
                                          : 0;
    if (m_pavResampledFrame->data[0] && resampledCapacity >= pavDecodedFrame->nb_samples &&
            av_frame_is_writable(m_pavResampledFrame)) {
        // swr_convert_frame takes the room of the buffer as the limit.
        m_pavResampledFrame->nb_samples = 0;
    } else {
        av_frame_unref(m_pavResampledFrame);
        m_pavResampledFrame->sample_rate = static_cast<int>(getSignalInfo().getSampleRate());
        m_pavResampledFrame->format = AV_SAMPLE_FMT_FLT;
        av_channel_layout_copy(&m_pavResampledFrame->ch_layout, &m_avResampledChannelLayout);
    }
    if (pavDecodedFrame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC &&
            pavDecodedFrame->ch_layout.nb_channels == m_avStreamChannelLayout.nb_channels) {
        av_channel_layout_uninit(&pavDecodedFrame->ch_layout);
        av_channel_layout_copy(&pavDecodedFrame->ch_layout, &m_avStreamChannelLayout);
    }
    const int swr_convert_frame_result =
            swr_convert_frame(m_pSwrContext.get(), m_pavResampledFrame, pavDecodedFrame);
    if (swr_convert_frame_result != 0) {
        kLogger.warning() << "swr_convert_frame() failed:"
                          << formatErrorString(swr_convert_frame_result);
        return nullptr;
    }
    DEBUG_ASSERT(m_pavResampledFrame->pts == AV_NOPTS_VALUE ||
                 m_pavResampledFrame->pts == pavDecodedFrame->pts);
    VERIFY_OR_DEBUG_ASSERT(m_pavResampledFrame->nb_samples == pavDecodedFrame->nb_samples) {
        return nullptr;
    }
    return reinterpret_cast<const CSAMPLE*>(m_pavResampledFrame->extended_data[0]);
}

bool SoundSourceFFmpeg::consumeNextAVPacket(AVPacket** ppavNextPacket) {
    VERIFY_OR_DEBUG_ASSERT(m_pavPacket) {
        return false;
    }
    VERIFY_OR_DEBUG_ASSERT(ppavNextPacket) {
        return false;
    }
    if (!*ppavNextPacket) {
        VERIFY_OR_DEBUG_ASSERT(m_frameBuffer.isValid()) {
            return false;
        }
        if (!m_queuedPackets.empty()) {
            m_queuedPackets.pop(m_pavPacket);
        } else {
            const SINT flushFrameIndex =
                    m_frameBuffer.isReady() ? m_frameBuffer.writeIndex() : kUnknownFrameIndex;
            const SINT packetFrameIndex = readNextPacket(
                    m_pavInputFormatContext.get(), m_pavStream, m_pavPacket, flushFrameIndex);
            if (packetFrameIndex == kInvalidFrameIndex) {
                av_packet_unref(m_pavPacket);
                m_frameBuffer.invalidate();
                return false;
            }
        }
        *ppavNextPacket = m_pavPacket;
    }
    AVPacket* pavNextPacket = *ppavNextPacket;
    const bool flushing = pavNextPacket->size == 0;
    const int avcodec_send_packet_result =
            avcodec_send_packet(m_pavCodecContext.get(), pavNextPacket);
    if (avcodec_send_packet_result == AVERROR(EAGAIN)) {
        // Sent again once the decoded frames have been received.
        return true;
    }
    if (isDamagedDataError(avcodec_send_packet_result)) {
        // One damaged packet: the decoder resynchronises on the next one,
        // and the frames in between read as silence.
        kLogger.warning() << "avcodec_send_packet() failed:"
                          << formatErrorString(avcodec_send_packet_result);
        av_packet_unref(pavNextPacket);
        *ppavNextPacket = nullptr;
        return true;
    }
    // A decoder that already gives out its last frames refuses a second end
    // marker: it is at the end of the stream all the same.
    if (avcodec_send_packet_result < 0 &&
            !(flushing && avcodec_send_packet_result == AVERROR_EOF)) {
        kLogger.warning() << "avcodec_send_packet() failed:"
                          << formatErrorString(avcodec_send_packet_result);
        av_packet_unref(pavNextPacket);
        *ppavNextPacket = nullptr;
        m_frameBuffer.invalidate();
        return false;
    }
    av_packet_unref(pavNextPacket);
    *ppavNextPacket = nullptr;
    return true;
}

bool SoundSourceFFmpeg::seekStream(SINT frameIndex, bool* pFromStreamStart) {
    m_queuedPackets.clear();
    const int64_t seekTimestamp = convertFrameIndexToStreamTime(*m_pavStream, frameIndex);
    const bool rewind = seekTimestamp < getStreamStartTime(*m_pavStream);
    // From the start of the stream a fresh decoder gives exactly what the
    // first decode after opening gave; a flushed one keeps some state (the
    // window shape of AAC) that colours the first codec frame.
    if (!rewind || !renewDecodingContext()) {
        avcodec_flush_buffers(m_pavCodecContext.get());
    }
    int av_seek_frame_result = av_seek_frame(
            m_pavInputFormatContext.get(), m_pavStream->index, seekTimestamp, AVSEEK_FLAG_BACKWARD);
    if (av_seek_frame_result < 0 && rewind) {
        // Some demultiplexers (MP3, ADTS) know no entry point before their
        // first packet and refuse such a target backward: the first entry
        // point after it is the start of the stream, and decoding from there
        // is the pre-roll.
        av_seek_frame_result =
                av_seek_frame(m_pavInputFormatContext.get(), m_pavStream->index, seekTimestamp, 0);
    }
    if (av_seek_frame_result < 0) {
        kLogger.warning() << "av_seek_frame() failed:" << formatErrorString(av_seek_frame_result);
        m_frameBuffer.invalidate();
        return false;
    }
    m_frameBuffer.reset();
    *pFromStreamStart = rewind;
    return true;
}

SoundSourceFFmpeg::PrerollResult SoundSourceFFmpeg::queueMp3Preroll(
        SINT startIndex, bool noFurtherBack) {
    const auto fail = [this]() {
        av_packet_unref(m_pavPacket);
        m_queuedPackets.clear();
        m_frameBuffer.invalidate();
        return PrerollResult::Failed;
    };
    // Up to the packet that holds the start index, or the end of the file.
    SINT targetPacket = -1;
    while (targetPacket < 0) {
        if (readNextPacket(m_pavInputFormatContext.get(), m_pavStream, m_pavPacket,
                    kUnknownFrameIndex) == kInvalidFrameIndex) {
            return fail();
        }
        const bool endOfFile = m_pavPacket->size == 0;
        const int64_t pts = m_pavPacket->pts;
        const int64_t endPts = pts + std::max<int64_t>(m_pavPacket->duration, 0);
        if (!m_queuedPackets.push(m_pavPacket)) {
            return fail();
        }
        if (!endOfFile && pts == AV_NOPTS_VALUE) {
            // Nothing tells where the frames lie: decode them all.
            return PrerollResult::Sufficient;
        }
        if (endOfFile || convertStreamTimeToFrameIndex(*m_pavStream, endPts) > startIndex) {
            targetPacket = m_queuedPackets.size() - 1;
        }
    }
    // The output of the target frame depends on the granules in front of
    // it: the frames that hold them must decode whole.
    SINT settledPacket = targetPacket;
    SINT settlingGranules = 0;
    while (settlingGranules < kMp3SettlingGranules && settledPacket > 0) {
        --settledPacket;
        settlingGranules += mp3FrameLayout(m_queuedPackets.at(settledPacket)).granules;
    }
    if (settlingGranules < kMp3SettlingGranules) {
        return noFurtherBack ? PrerollResult::Sufficient : PrerollResult::TooShort;
    }
    // The main data of the settled frame begins in the packets in front of
    // it. Main data runs in frame order, so that every later frame finds
    // its own too: it begins at most as far back as the frame in front of
    // it plus the main data of that frame.
    const SINT neededBytes = mp3FrameLayout(m_queuedPackets.at(settledPacket)).mainDataBegin;
    SINT firstPacket = settledPacket;
    SINT reservoirBytes = 0;
    while (reservoirBytes < neededBytes && firstPacket > 0) {
        --firstPacket;
        reservoirBytes += mp3FrameLayout(m_queuedPackets.at(firstPacket)).mainDataBytes;
    }
    // At the start of the stream no frame reaches further back.
    if (reservoirBytes < neededBytes && !noFurtherBack) {
        return PrerollResult::TooShort;
    }
    // Earlier packets feed nothing from the start index on.
    m_queuedPackets.dropFront(firstPacket);
    return PrerollResult::Sufficient;
}

bool SoundSourceFFmpeg::adjustCurrentPosition(SINT startIndex) {
    DEBUG_ASSERT(frameIndexRange().containsIndex(startIndex));
    if (m_frameBuffer.tryContinueReadingFrom(startIndex)) {
        return true;
    }
    // Close ahead of the decoder: decoding on is cheaper than a seek with
    // its pre-roll, and continuous.
    if (m_frameBuffer.isReady() && startIndex > m_frameBuffer.writeIndex() &&
            startIndex - m_frameBuffer.writeIndex() <= m_seekPrerollFrameCount) {
        m_frameBuffer.reset(m_frameBuffer.writeIndex());
        return true;
    }
    const bool bitReservoir = m_pavStream->codecpar->codec_id == AV_CODEC_ID_MP3;
    const SINT codecFrameSize = m_pavStream->codecpar->frame_size > 0
                                        ? m_pavStream->codecpar->frame_size
                                        : kMp3SamplesPerCodecFrame;
    const SINT maxPrerollFrameCount =
            std::max(m_seekPrerollFrameCount, kMp3MaxSeekPrerollCodecFrames * codecFrameSize);
    // The pre-roll of MP3 must cover the main data that the bit reservoir
    // reaches back into, which takes the more frames the smaller they are:
    // seek further back until it does.
    for (SINT prerollFrameCount = m_seekPrerollFrameCount;;
            prerollFrameCount = std::min(
                    std::max(2 * prerollFrameCount, codecFrameSize), maxPrerollFrameCount)) {
        bool fromStreamStart = false;
        if (!seekStream(startIndex - prerollFrameCount, &fromStreamStart)) {
            return false;
        }
        if (!bitReservoir) {
            return true;
        }
        const bool noFurtherBack = fromStreamStart || prerollFrameCount >= maxPrerollFrameCount;
        switch (queueMp3Preroll(startIndex, noFurtherBack)) {
            case PrerollResult::Sufficient:
                return true;
            case PrerollResult::Failed:
                return false;
            case PrerollResult::TooShort:
                break;
        }
    }
}

ReadableSampleFrames SoundSourceFFmpeg::readSampleFramesClamped(
        const WritableSampleFrames& originalWritableSampleFrames) {
    const SINT readableStartIndex = originalWritableSampleFrames.frameIndexRange().start();
    if (!m_pavStream) {
        // Closed: nothing to read.
        return ReadableSampleFrames(IndexRange(readableStartIndex, readableStartIndex));
    }
    DEBUG_ASSERT(m_frameBuffer.signalInfo() == getSignalInfo());
    const CSAMPLE* readableData = originalWritableSampleFrames.writableData();
    const auto readResult = [&](const WritableSampleFrames& remaining) {
        const auto readableRange =
                IndexRange(readableStartIndex, remaining.frameIndexRange().start());
        return ReadableSampleFrames(
                readableRange, SampleBuffer::ReadableSlice(readableData,
                                       getSignalInfo().frames2samples(readableRange.length())));
    };

    WritableSampleFrames writableSampleFrames = originalWritableSampleFrames;
    if (m_frameBuffer.isReady()) {
        writableSampleFrames = m_frameBuffer.drainBuffer(writableSampleFrames);
    }
    DEBUG_ASSERT(writableSampleFrames.frameIndexRange().isSubrangeOf(frameIndexRange()));
    if (writableSampleFrames.frameIndexRange().empty()) {
        return readResult(writableSampleFrames);
    }

    if (!adjustCurrentPosition(writableSampleFrames.frameIndexRange().start())) {
        return ReadableSampleFrames();
    }
    DEBUG_ASSERT(m_frameBuffer.isValid());
    // Frames before this index came from the buffer and stay as they are.
    const SINT minOutputIndex = writableSampleFrames.frameIndexRange().start();

    AVPacket* pavNextPacket = nullptr;
    int damagedFrameCount = 0;
    bool streamEnded = false;
    while (m_frameBuffer.isValid() && !streamEnded) {
        if (!pavNextPacket && writableSampleFrames.frameIndexRange().empty()) {
            break;
        }
        if (!consumeNextAVPacket(&pavNextPacket)) {
            break;
        }
        int avcodec_receive_frame_result;
        do {
            DEBUG_ASSERT(writableSampleFrames.frameIndexRange().empty() || m_frameBuffer.isEmpty());
            avcodec_receive_frame_result =
                    avcodec_receive_frame(m_pavCodecContext.get(), m_pavDecodedFrame);
            if (avcodec_receive_frame_result == 0) {
                VERIFY_OR_DEBUG_ASSERT(
                        (m_pavDecodedFrame->flags &
                                (AV_FRAME_FLAG_CORRUPT | AV_FRAME_FLAG_DISCARD)) == 0) {
                    av_frame_unref(m_pavDecodedFrame);
                    continue;
                }
                const SINT decodedFrameCount = m_pavDecodedFrame->nb_samples;
                VERIFY_OR_DEBUG_ASSERT(decodedFrameCount > 0) {
                    av_frame_unref(m_pavDecodedFrame);
                    continue;
                }
                const SINT firstDecodedFrameIndex = decodedFrameIndex(*m_pavDecodedFrame);
                if (firstDecodedFrameIndex == kInvalidFrameIndex) {
                    kLogger.warning() << "Decoded frame without position";
                    av_frame_unref(m_pavDecodedFrame);
                    m_frameBuffer.invalidate();
                    break;
                }
                // Behind buffered frames a gap would be buffered as silence:
                // a damaged time stamp far ahead must not claim the memory.
                if (!m_frameBuffer.isEmpty() &&
                        firstDecodedFrameIndex - m_frameBuffer.writeIndex() >
                                m_frameBuffer.capacity()) {
                    kLogger.warning()
                            << "Decoded frame at" << firstDecodedFrameIndex
                            << "far beyond the buffered frames" << m_frameBuffer.bufferedRange();
                    av_frame_unref(m_pavDecodedFrame);
                    m_frameBuffer.invalidate();
                    break;
                }
                const auto decodedFrameRange =
                        IndexRange::forward(firstDecodedFrameIndex, decodedFrameCount);
                DEBUG_ASSERT(!decodedFrameRange.empty());
                const CSAMPLE* pDecodedSamples = resampleDecodedAVFrame(m_pavDecodedFrame);
                if (!pDecodedSamples) {
                    av_frame_unref(m_pavDecodedFrame);
                    m_frameBuffer.invalidate();
                    break;
                }
                writableSampleFrames = m_frameBuffer.consumeAndFillBuffer(
                        ReadableSampleFrames(decodedFrameRange,
                                SampleBuffer::ReadableSlice(pDecodedSamples,
                                        getSignalInfo().frames2samples(decodedFrameCount))),
                        writableSampleFrames, minOutputIndex);
                av_frame_unref(m_pavDecodedFrame);
                if (!m_frameBuffer.isValid()) {
                    break;
                }
                continue;
            }
            if (avcodec_receive_frame_result == AVERROR_EOF) {
                if (m_frameBuffer.isReady() && !writableSampleFrames.frameIndexRange().empty()) {
                    DEBUG_ASSERT(m_frameBuffer.isEmpty());
                    if (m_frameBuffer.writeIndex() != frameIndexRange().end()) {
                        kLogger.info()
                                << "Stream ends at sample frame" << m_frameBuffer.writeIndex()
                                << "instead of" << frameIndexRange().end();
                    }
                    DEBUG_ASSERT(m_frameBuffer.writeIndex() < frameIndexRange().end());
                }
                // A damaged header may announce years for seconds of audio.
                // Far beyond the real end nothing is padded: the short read
                // shrinks the readable range to the end of the stream.
                const bool lengthImplausible = m_frameBuffer.isReady() &&
                        frameIndexRange().end() - m_frameBuffer.writeIndex() >
                                kMaxEndPaddingSeconds *
                                        static_cast<SINT>(getSignalInfo().getSampleRate());
                if (!lengthImplausible && !writableSampleFrames.frameIndexRange().empty()) {
                    kLogger.debug() << "Padding remaining output buffer with silence"
                                    << writableSampleFrames.frameIndexRange();
                    std::fill_n(writableSampleFrames.writableData(),
                            getSignalInfo().frames2samples(
                                    writableSampleFrames.frameIndexRange().length()),
                            CSAMPLE{0});
                    const SINT end = writableSampleFrames.frameIndexRange().end();
                    writableSampleFrames = WritableSampleFrames(IndexRange(end, end),
                            SampleBuffer::WritableSlice(
                                    writableSampleFrames.writableData() +
                                            writableSampleFrames.writableLength(),
                                    0));
                }
                DEBUG_ASSERT(!pavNextPacket);
                streamEnded = true;
                break;
            }
            if (avcodec_receive_frame_result == AVERROR(EAGAIN)) {
                // The decoder needs the next packet.
                break;
            }
            if (isDamagedDataError(avcodec_receive_frame_result) &&
                    ++damagedFrameCount <= kMaxDamagedFramesPerRead) {
                // Damaged data: go on with the next packet (see
                // consumeNextAVPacket).
                kLogger.warning() << "avcodec_receive_frame() failed:"
                                  << formatErrorString(avcodec_receive_frame_result);
                break;
            }
            kLogger.warning() << "avcodec_receive_frame() failed:"
                              << formatErrorString(avcodec_receive_frame_result);
            m_frameBuffer.invalidate();
            break;
        } while (true);
    }
    if (pavNextPacket) {
        // Only left behind by an error; the next read seeks anyway.
        av_packet_unref(pavNextPacket);
    }
    return readResult(writableSampleFrames);
}

}  // namespace kwelo

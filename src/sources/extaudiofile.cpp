#include "sources/extaudiofile.h"

#include <QFile>
#include <algorithm>
#include <cstring>
#include <vector>

#include "sources/soundsourceffmpeg.h"
#include "util/assert.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace kwelo::extaudio {

namespace {

// Packets decoded ahead of the one that holds a seek target: codecs with
// overlapping transforms need the previous packet to rebuild a frame.
constexpr std::size_t kSeekPrerollPackets = 2;

// Decoded frames kept behind the read position: a seek back into them is
// served as the continuous decode delivered them, without decoding again.
// Covers the longest settling read in front of a seek target (29 MP3
// frames) with room for the read after it.
constexpr std::int64_t kHistoryFrames = 1 << 16;

constexpr int kMaxClientChannels = 8;

// A codec's priming is a few thousand frames; a file that states more (an
// MP4 edit list can name any offset) gets this many, so that no seek has to
// decode without bound before its target.
constexpr std::int64_t kMaxLeadingFrames = 1 << 16;

std::uint32_t formatIdOf(AVCodecID codecId) {
    switch (codecId) {
        case AV_CODEC_ID_MP1:
            return kFormatMPEGLayer1;
        case AV_CODEC_ID_MP2:
            return kFormatMPEGLayer2;
        case AV_CODEC_ID_MP3:
            return kFormatMPEGLayer3;
        case AV_CODEC_ID_AAC:
            return kFormatMPEG4AAC;
        case AV_CODEC_ID_ALAC:
            return kFormatAppleLossless;
        case AV_CODEC_ID_FLAC:
            return kFormatFLAC;
        case AV_CODEC_ID_OPUS:
            return kFormatOpus;
        default:
            break;
    }
    const AVCodecDescriptor* pDescriptor = avcodec_descriptor_get(codecId);
    if (pDescriptor && pDescriptor->name && std::strncmp(pDescriptor->name, "pcm_", 4) == 0) {
        return kFormatLinearPCM;
    }
    return kFormatOther;
}

}  // namespace

struct Converter {
    bool hasPrimeInfo = false;
    PrimeInfo primeInfo;
};

struct File {
    ~File() {
        for (AVPacket* pPacket : packets) {
            av_packet_free(&pPacket);
        }
        av_frame_free(&pFrame);
        swr_free(&pSwr);
        av_channel_layout_uninit(&swrInLayout);
        avcodec_free_context(&pCodec);
        avformat_close_input(&pFormat);
    }

    Status prepareStream();
    int openDecoder();
    // Decoding starts over at the packet.
    void restartDecoder(std::size_t packet);
    Status seek(std::int64_t framePosition);
    // Decodes the next frame into the history; false at the end.
    bool decodeNext();
    std::uint32_t read(float* pOut, std::int64_t count);
    bool convert(const AVFrame& frame, std::vector<float>* pOut);

    AVFormatContext* pFormat = nullptr;
    const AVCodec* pDecoder = nullptr;
    // Null while the stream is not prepared, or when reopening failed.
    AVCodecContext* pCodec = nullptr;
    bool prepared = false;
    bool prepareTried = false;
    Status prepareStatus = kNoError;
    AVFrame* pFrame = nullptr;
    SwrContext* pSwr = nullptr;
    AVChannelLayout swrInLayout{};
    int swrInFormat = -1;
    int swrInRate = 0;
    int streamIndex = -1;

    // The whole compressed stream, so that every seek lands on an exact
    // packet; each packet's pts is its first frame's position.
    std::vector<AVPacket*> packets;

    Converter converter;
    CAStreamBasicDescription fileFormat;
    CAStreamBasicDescription clientFormat;
    bool hasClientFormat = false;

    // Positions count decoded frames from the first one.
    std::int64_t endPosition = 0;  // after the last frame delivered
    std::int64_t position = 0;     // of the next frame read delivers

    std::size_t nextPacket = 0;
    bool draining = false;
    // Decoded frames from historyStart on, in the client format, starting
    // at sample historyOffset of history.
    std::vector<float> history;
    std::size_t historyOffset = 0;
    std::int64_t historyStart = 0;
    // Frames in front of this one came from packets decoded only to settle
    // the decoder after a seek: never served again.
    std::int64_t settledFrom = 0;

    std::int64_t historyEnd() const {
        return historyStart + static_cast<std::int64_t>((history.size() - historyOffset) /
                                                        clientFormat.channelsPerFrame);
    }
    const float* historyData(std::int64_t framePosition) const {
        return history.data() + historyOffset +
               static_cast<std::size_t>(framePosition - historyStart) *
                       clientFormat.channelsPerFrame;
    }
    // Forgets frames more than kHistoryFrames behind the position.
    void trimHistory();
    std::vector<float> converted;
};

int File::openDecoder() {
    avcodec_free_context(&pCodec);
    pCodec = avcodec_alloc_context3(pDecoder);
    if (!pCodec) {
        return AVERROR(ENOMEM);
    }
    const AVCodecParameters* pParams = pFormat->streams[streamIndex]->codecpar;
    const int ret = avcodec_parameters_to_context(pCodec, pParams);
    if (ret < 0) {
        return ret;
    }
    pCodec->pkt_timebase = AVRational{1, pParams->sample_rate};
    // The priming frames are delivered, not dropped: positions count them.
    pCodec->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    return avcodec_open2(pCodec, pDecoder, nullptr);
}

void File::restartDecoder(std::size_t packet) {
    // A new decoder rather than a flushed one: some keep state across a
    // flush (the previous window shape, a noise generator), which would make
    // a decode from the first packet differ from the one after opening.
    if (openDecoder() < 0) {
        avcodec_free_context(&pCodec);
    }
    draining = false;
    nextPacket = packet;
    history.clear();
    historyOffset = 0;
    historyStart = packet < packets.size() ? packets[packet]->pts : endPosition;
}

Status File::prepareStream() {
    int ret = avformat_find_stream_info(pFormat, nullptr);
    if (ret < 0) {
        return ret;
    }
    const AVCodec* pChosenDecoder = nullptr;
    streamIndex = av_find_best_stream(pFormat, AVMEDIA_TYPE_AUDIO, -1, -1, &pChosenDecoder, 0);
    if (streamIndex < 0 || !pChosenDecoder) {
        streamIndex = -1;
        return kUnsupportedDataFormat;
    }
    const AVStream* pStream = pFormat->streams[streamIndex];
    const AVCodecParameters* pParams = pStream->codecpar;
    // The float MPEG audio decoders: the fixed-point ones round to 16 bits
    // with an error feedback that a seek cannot restore.
    const char* floatDecoder = nullptr;
    switch (pParams->codec_id) {
        case AV_CODEC_ID_MP1:
            floatDecoder = "mp1float";
            break;
        case AV_CODEC_ID_MP2:
            floatDecoder = "mp2float";
            break;
        case AV_CODEC_ID_MP3:
            floatDecoder = "mp3float";
            break;
        default:
            break;
    }
    if (floatDecoder) {
        if (const AVCodec* pFloat = avcodec_find_decoder_by_name(floatDecoder)) {
            pChosenDecoder = pFloat;
        }
    }
    if (pParams->sample_rate <= 0 || pParams->ch_layout.nb_channels < 0) {
        return kUnsupportedDataFormat;
    }
    pFrame = av_frame_alloc();
    if (!pFrame) {
        return AVERROR(ENOMEM);
    }
    pDecoder = pChosenDecoder;
    ret = openDecoder();
    if (ret < 0) {
        return ret;
    }
    const AVRational frameTimeBase{1, pParams->sample_rate};

    // Index the packets; the demuxer states the priming frames on the first
    // packet and the end padding on the last.
    std::int64_t start = 0;
    std::int64_t leadingFrames = -1;
    std::int64_t endPadding = 0;
    while (true) {
        AVPacket* pPacket = av_packet_alloc();
        if (!pPacket) {
            return AVERROR(ENOMEM);
        }
        ret = av_read_frame(pFormat, pPacket);
        if (ret < 0) {
            av_packet_free(&pPacket);
            break;  // the end, or damage: decode what was read
        }
        if (pPacket->stream_index != streamIndex) {
            av_packet_free(&pPacket);
            continue;
        }
        const std::int64_t duration =
                av_rescale_q(pPacket->duration, pStream->time_base, frameTimeBase);
        if (duration <= 0) {
            av_packet_free(&pPacket);
            return kUnsupportedDataFormat;
        }
        std::size_t sideDataSize = 0;
        const std::uint8_t* pSkip =
                av_packet_get_side_data(pPacket, AV_PKT_DATA_SKIP_SAMPLES, &sideDataSize);
        if (pSkip && sideDataSize >= 8) {
            if (packets.empty()) {
                leadingFrames = AV_RL32(pSkip);
            }
            endPadding = AV_RL32(pSkip + 4);
        } else {
            endPadding = 0;
        }
        // The decoder must decode and deliver every packet.
        pPacket->flags &= ~AV_PKT_FLAG_DISCARD;
        pPacket->pts = start;
        pPacket->dts = start;
        pPacket->duration = duration;
        start += duration;
        packets.push_back(pPacket);
    }
    if (leadingFrames >= 0) {
        converter.hasPrimeInfo = true;
        converter.primeInfo.leadingFrames =
                static_cast<std::uint32_t>(std::min({leadingFrames, start, kMaxLeadingFrames}));
    }
    endPosition = std::max<std::int64_t>(converter.primeInfo.leadingFrames, start - endPadding);

    fileFormat.sampleRate = pParams->sample_rate;
    fileFormat.formatId = formatIdOf(pParams->codec_id);
    fileFormat.channelsPerFrame = static_cast<std::uint32_t>(pParams->ch_layout.nb_channels);
    fileFormat.framesPerPacket = pParams->frame_size > 0 ? pParams->frame_size : 0;
    fileFormat.bitsPerChannel = static_cast<std::uint32_t>(pParams->bits_per_raw_sample);
    return kNoError;
}

bool File::convert(const AVFrame& frame, std::vector<float>* pOut) {
    if (!pSwr || swrInFormat != frame.format || swrInRate != frame.sample_rate ||
            av_channel_layout_compare(&swrInLayout, &frame.ch_layout) != 0) {
        swr_free(&pSwr);
        av_channel_layout_uninit(&swrInLayout);
        AVChannelLayout inLayout{};
        if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            av_channel_layout_default(&inLayout, frame.ch_layout.nb_channels);
        } else if (av_channel_layout_copy(&inLayout, &frame.ch_layout) < 0) {
            return false;
        }
        const int outChannels = static_cast<int>(clientFormat.channelsPerFrame);
        AVChannelLayout outLayout{};
        if (outChannels == inLayout.nb_channels) {
            // Same channels: only interleaved, never remixed.
            av_channel_layout_copy(&outLayout, &inLayout);
        } else {
            av_channel_layout_default(&outLayout, outChannels);
        }
        const int ret = swr_alloc_set_opts2(&pSwr, &outLayout, AV_SAMPLE_FMT_FLT, frame.sample_rate,
                &inLayout, static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0,
                nullptr);
        av_channel_layout_uninit(&outLayout);
        if (ret >= 0 && inLayout.order == AV_CHANNEL_ORDER_UNSPEC &&
                outChannels < inLayout.nb_channels) {
            // Channels without a meaning cannot be mixed down: keep the first.
            std::vector<double> matrix(
                    static_cast<std::size_t>(outChannels) * inLayout.nb_channels, 0.0);
            for (int i = 0; i < outChannels; ++i) {
                matrix[static_cast<std::size_t>(i) * inLayout.nb_channels + i] = 1.0;
            }
            swr_set_matrix(pSwr, matrix.data(), inLayout.nb_channels);
        }
        if (ret < 0 || swr_init(pSwr) < 0) {
            av_channel_layout_uninit(&inLayout);
            swr_free(&pSwr);
            return false;
        }
        swrInLayout = inLayout;
        swrInFormat = frame.format;
        swrInRate = frame.sample_rate;
    }
    const std::size_t channels = clientFormat.channelsPerFrame;
    pOut->resize(static_cast<std::size_t>(frame.nb_samples) * channels);
    std::uint8_t* outData[] = {reinterpret_cast<std::uint8_t*>(pOut->data())};
    const int converted = swr_convert(pSwr, outData, frame.nb_samples,
            const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
    if (converted < 0) {
        return false;
    }
    pOut->resize(static_cast<std::size_t>(converted) * channels);
    return true;
}

bool File::decodeNext() {
    if (!pCodec) {
        return false;
    }
    while (true) {
        int ret = avcodec_receive_frame(pCodec, pFrame);
        if (ret == 0) {
            const bool ok = convert(*pFrame, &converted);
            const std::int64_t framePts = pFrame->pts;
            av_frame_unref(pFrame);
            if (!ok) {
                continue;
            }
            // Place the frame at its packet's position: a packet the decoder
            // refused leaves silence, never a shift of what follows.
            const std::size_t channels = clientFormat.channelsPerFrame;
            const std::int64_t expected = historyEnd();
            const std::int64_t frameStart = framePts == AV_NOPTS_VALUE ? expected : framePts;
            std::size_t skip = 0;
            if (frameStart > expected) {
                history.insert(history.end(),
                        static_cast<std::size_t>(frameStart - expected) * channels, 0.0f);
            } else if (frameStart < expected) {
                skip = std::min(converted.size(),
                        static_cast<std::size_t>(expected - frameStart) * channels);
            }
            history.insert(history.end(), converted.begin() + skip, converted.end());
            return true;
        }
        if (ret != AVERROR(EAGAIN)) {
            return false;  // drained, or a decoder failure
        }
        if (nextPacket < packets.size()) {
            // A refused packet is left out; its frames become silence.
            avcodec_send_packet(pCodec, packets[nextPacket++]);
        } else if (!draining) {
            draining = true;
            avcodec_send_packet(pCodec, nullptr);
        } else {
            return false;
        }
    }
}

void File::trimHistory() {
    const std::int64_t keepFrom = std::max(historyStart, position - kHistoryFrames);
    const std::int64_t dropped = std::min(keepFrom, historyEnd()) - historyStart;
    historyOffset += static_cast<std::size_t>(dropped) * clientFormat.channelsPerFrame;
    historyStart += dropped;
    if (historyOffset >= history.size() / 2) {
        history.erase(history.begin(), history.begin() + historyOffset);
        historyOffset = 0;
    }
}

Status File::seek(std::int64_t framePosition) {
    if (framePosition < 0 || framePosition > endPosition) {
        return kInvalidPosition;
    }
    position = framePosition;
    if (framePosition >= std::max(historyStart, settledFrom) && framePosition <= historyEnd()) {
        return kNoError;
    }
    const auto it = std::upper_bound(packets.begin(), packets.end(), framePosition,
            [](std::int64_t pos, const AVPacket* pPacket) { return pos < pPacket->pts; });
    std::size_t packet =
            it == packets.begin() ? 0 : static_cast<std::size_t>(it - packets.begin()) - 1;
    packet -= std::min(packet, kSeekPrerollPackets);
    if (framePosition > historyEnd() && packet <= nextPacket && !draining) {
        // Close ahead: decoding on is exact and no more work.
        return kNoError;
    }
    restartDecoder(packet);
    settledFrom = framePosition;
    return kNoError;
}

std::uint32_t File::read(float* pOut, std::int64_t count) {
    const std::size_t channels = clientFormat.channelsPerFrame;
    std::int64_t delivered = 0;
    while (delivered < count) {
        DEBUG_ASSERT(position >= historyStart);
        const std::int64_t available = historyEnd() - position;
        if (available > 0) {
            const std::int64_t n = std::min(available, count - delivered);
            std::memcpy(pOut + delivered * channels, historyData(position),
                    static_cast<std::size_t>(n) * channels * sizeof(float));
            position += n;
            delivered += n;
            continue;
        }
        trimHistory();
        if (!decodeNext()) {
            break;
        }
    }
    return static_cast<std::uint32_t>(delivered);
}

Status openFile(const QString& localFilePath, FileRef* pFile) {
    if (!pFile) {
        return kInvalidCall;
    }
    *pFile = nullptr;
    // Opened like every FFmpeg input: local files only, by their native name,
    // through the demultiplexers of audio formats (a playlist demultiplexer
    // would open the files or addresses a "music file" names).
    AVFormatContext* const pFormat = SoundSourceFFmpeg::openInputFile(localFilePath);
    if (!pFormat) {
        return kUnspecifiedError;
    }
    auto* pNew = new File;
    pNew->pFormat = pFormat;
    *pFile = pNew;
    return kNoError;
}

Status dispose(FileRef file) {
    delete file;
    return kNoError;
}

Status getFileDataFormat(FileRef file, CAStreamBasicDescription* pFormat) {
    if (!file || !pFormat) {
        return kInvalidCall;
    }
    if (!file->prepareTried) {
        // Found out when first asked, so that a file without a decodable
        // stream still opens and only its format is unknown.
        file->prepareTried = true;
        file->prepareStatus = file->prepareStream();
        file->prepared = file->prepareStatus == kNoError;
    }
    if (!file->prepared) {
        return file->prepareStatus;
    }
    *pFormat = file->fileFormat;
    return kNoError;
}

Status setClientDataFormat(FileRef file, const CAStreamBasicDescription& format) {
    if (!file || !file->prepared) {
        return kInvalidCall;
    }
    const std::uint32_t channels = format.channelsPerFrame;
    if (format.formatId != kFormatLinearPCM ||
            format.formatFlags != (kFormatFlagIsFloat | kFormatFlagIsPacked) ||
            format.bitsPerChannel != 32 || format.framesPerPacket != 1 || channels < 1 ||
            channels > kMaxClientChannels || format.bytesPerFrame != 4 * channels ||
            format.bytesPerPacket != 4 * channels ||
            format.sampleRate != file->fileFormat.sampleRate) {
        return kUnsupportedDataFormat;
    }
    file->clientFormat = format;
    file->hasClientFormat = true;
    swr_free(&file->pSwr);
    // Frames decoded so far are in the old format.
    const std::int64_t position = file->position;
    file->restartDecoder(0);
    file->settledFrom = 0;
    file->position = 0;
    return file->seek(position);
}

Status getFileLengthFrames(FileRef file, std::int64_t* pFrames) {
    if (!file || !file->prepared || !pFrames) {
        return kInvalidCall;
    }
    *pFrames = file->endPosition - file->converter.primeInfo.leadingFrames;
    return kNoError;
}

Status getAudioConverter(FileRef file, ConverterRef* pConverter) {
    if (!file || !file->prepared || !pConverter) {
        return kInvalidCall;
    }
    *pConverter = &file->converter;
    return kNoError;
}

Status getPrimeInfo(ConverterRef converter, PrimeInfo* pPrimeInfo) {
    if (!converter || !pPrimeInfo) {
        return kInvalidCall;
    }
    if (!converter->hasPrimeInfo) {
        return kPropertyNotSupported;
    }
    *pPrimeInfo = converter->primeInfo;
    return kNoError;
}

Status seek(FileRef file, std::int64_t framePosition) {
    if (!file || !file->hasClientFormat) {
        return kInvalidCall;
    }
    return file->seek(framePosition);
}

Status tell(FileRef file, std::int64_t* pFramePosition) {
    if (!file || !file->hasClientFormat || !pFramePosition) {
        return kInvalidCall;
    }
    *pFramePosition = file->position - file->converter.primeInfo.leadingFrames;
    return kNoError;
}

Status read(FileRef file, std::uint32_t* pFrameCount, Buffer* pBuffer) {
    if (!pFrameCount) {
        return kInvalidCall;
    }
    const std::uint32_t wanted = *pFrameCount;
    *pFrameCount = 0;
    if (!file || !file->hasClientFormat || !pBuffer ||
            pBuffer->numberChannels != file->clientFormat.channelsPerFrame ||
            (!pBuffer->data && pBuffer->dataByteSize > 0)) {
        return kInvalidCall;
    }
    const std::int64_t fitting = std::min<std::int64_t>(
            wanted, pBuffer->dataByteSize / file->clientFormat.bytesPerFrame);
    const std::int64_t count = std::min(fitting, file->endPosition - file->position);
    if (count > 0) {
        *pFrameCount = file->read(static_cast<float*>(pBuffer->data), count);
    }
    return kNoError;
}

}  // namespace kwelo::extaudio

#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <cstddef>
#include <vector>

#include "sources/readaheadframebuffer.h"
#include "sources/soundsourceprovider.h"

namespace kwelo {

// Everything the FFmpeg libraries can demultiplex and decode, delivered as
// interleaved float in the library's default channel order at the stream's
// own sample rate. The stem decoder binds one instance to each stem stream.
class SoundSourceFFmpeg : public SoundSource {
  public:
    // Owns an opened input (demultiplexer) context.
    class InputAVFormatContextPtr final {
      public:
        InputAVFormatContextPtr() = default;
        explicit InputAVFormatContextPtr(AVFormatContext* pavInputFormatContext) :
                m_pavInputFormatContext(pavInputFormatContext) {
        }
        ~InputAVFormatContextPtr() {
            close();
        }
        InputAVFormatContextPtr(const InputAVFormatContextPtr&) = delete;
        InputAVFormatContextPtr& operator=(const InputAVFormatContextPtr&) = delete;
        InputAVFormatContextPtr(InputAVFormatContextPtr&& that) noexcept :
                m_pavInputFormatContext(that.m_pavInputFormatContext) {
            that.m_pavInputFormatContext = nullptr;
        }
        InputAVFormatContextPtr& operator=(InputAVFormatContextPtr&& that) noexcept {
            if (this != &that) {
                close();
                m_pavInputFormatContext = that.m_pavInputFormatContext;
                that.m_pavInputFormatContext = nullptr;
            }
            return *this;
        }

        // Replaces (and closes) the context held so far.
        void take(AVFormatContext** ppavInputFormatContext);

        void close();

        AVFormatContext* get() const {
            return m_pavInputFormatContext;
        }
        AVFormatContext* operator->() const {
            return m_pavInputFormatContext;
        }
        explicit operator bool() const {
            return m_pavInputFormatContext != nullptr;
        }

      private:
        AVFormatContext* m_pavInputFormatContext = nullptr;
    };

    // Owns a decoding context.
    class AVCodecContextPtr final {
      public:
        // A context for the decoder, or an empty pointer (logged).
        static AVCodecContextPtr alloc(const AVCodec* codec);

        AVCodecContextPtr() = default;
        ~AVCodecContextPtr() {
            close();
        }
        AVCodecContextPtr(const AVCodecContextPtr&) = delete;
        AVCodecContextPtr& operator=(const AVCodecContextPtr&) = delete;
        AVCodecContextPtr(AVCodecContextPtr&& that) noexcept :
                m_pavCodecContext(that.m_pavCodecContext) {
            that.m_pavCodecContext = nullptr;
        }
        AVCodecContextPtr& operator=(AVCodecContextPtr&& that) noexcept {
            if (this != &that) {
                close();
                m_pavCodecContext = that.m_pavCodecContext;
                that.m_pavCodecContext = nullptr;
            }
            return *this;
        }

        void close();

        AVCodecContext* get() const {
            return m_pavCodecContext;
        }
        AVCodecContext* operator->() const {
            return m_pavCodecContext;
        }
        explicit operator bool() const {
            return m_pavCodecContext != nullptr;
        }

      private:
        explicit AVCodecContextPtr(AVCodecContext* pavCodecContext) :
                m_pavCodecContext(pavCodecContext) {
        }

        AVCodecContext* m_pavCodecContext = nullptr;
    };

    // Owns a sample format and channel layout converter.
    class SwrContextPtr final {
      public:
        SwrContextPtr() = default;
        ~SwrContextPtr() {
            close();
        }
        SwrContextPtr(const SwrContextPtr&) = delete;
        SwrContextPtr& operator=(const SwrContextPtr&) = delete;

        // Replaces (and frees) the converter held so far.
        void take(SwrContext** ppSwrContext);

        void close();

        SwrContext* get() const {
            return m_pSwrContext;
        }
        explicit operator bool() const {
            return m_pSwrContext != nullptr;
        }

      private:
        SwrContext* m_pSwrContext = nullptr;
    };

    // Packets read from the file but not yet given to the decoder, in file
    // order: the pre-roll of a seek that had to look at the packets in
    // front of its target.
    class PacketQueue final {
      public:
        PacketQueue() = default;
        ~PacketQueue();
        PacketQueue(const PacketQueue&) = delete;
        PacketQueue& operator=(const PacketQueue&) = delete;

        bool empty() const {
            return m_begin == m_end;
        }
        SINT size() const {
            return static_cast<SINT>(m_end - m_begin);
        }
        const AVPacket& at(SINT index) const {
            return *m_packets[m_begin + static_cast<std::size_t>(index)];
        }
        // Takes over the packet's data, leaving it blank; false (and the
        // packet untouched) when no room can be allocated.
        bool push(AVPacket* pavPacket);
        // Hands over the data of the first packet.
        void pop(AVPacket* pavPacket);
        void dropFront(SINT count);
        void clear();

      private:
        // Allocated on demand and reused: the data moves in and out.
        std::vector<AVPacket*> m_packets;
        std::size_t m_begin = 0;
        std::size_t m_end = 0;
    };

    // -1 selects the best audio stream of the file; 0 or more demands
    // exactly that stream.
    static constexpr int kAnyStreamIndex = -1;

    explicit SoundSourceFFmpeg(const QUrl& url, int streamIndex = kAnyStreamIndex);
    ~SoundSourceFFmpeg() override;

    void close() override;

    // A new input context for the local file, or null (logged). Only local
    // files and the demultiplexers of the provider's types are accepted.
    static AVFormatContext* openInputFile(const QString& fileName);

    // The library's error text for an error code.
    static QString formatErrorString(int errnum);

    // The stream's declared layout, or the default layout for its channel
    // count when it declares none.
    static void initChannelLayoutFromStream(
            AVChannelLayout* pUninitializedChannelLayout, const AVStream& avStream);
    // 0 at the stream's start time.
    static IndexRange getStreamFrameIndexRange(const AVStream& avStream);
    // Frames to decode ahead of a seek target until the output is settled.
    static SINT getStreamSeekPrerollFrameCount(const AVStream& avStream);
    // Opens the decoder on a context allocated for it.
    static bool openDecodingContext(AVCodecContext* pavCodecContext);

    // The stream this source decodes, once opened.
    const AVStream* stream() const {
        return m_pavStream;
    }
    SINT seekPrerollFrameCount() const {
        return m_seekPrerollFrameCount;
    }

  protected:
    ReadableSampleFrames readSampleFramesClamped(const WritableSampleFrames& sampleFrames) override;

  private:
    OpenResult tryOpen(OpenMode mode, const OpenParams& params) override;

    // Allocates and opens a decoding context for the stream.
    static OpenResult initDecodingContext(
            AVCodecContextPtr* pavCodecContext, const AVCodec* pDecoder, const AVStream& avStream);
    // Replaces the decoding context by a fresh one.
    bool renewDecodingContext();
    bool initResampling(
            audio::ChannelCount* pResampledChannelCount, audio::SampleRate* pResampledSampleRate);

    bool adjustCurrentPosition(SINT startIndex);
    // Seeks the demultiplexer to the frame index or before it, with a fresh
    // decoder. *pFromStreamStart tells whether it went back to the start.
    bool seekStream(SINT frameIndex, bool* pFromStreamStart);
    enum class PrerollResult {
        Sufficient,
        TooShort,
        Failed,
    };
    // After a seek into MP3: queues the packets up to the one that holds
    // the start index and drops those in front that no frame from there on
    // needs. TooShort when the seek went not far enough back for the bit
    // reservoir of the frames around the start index, unless it can go no
    // further back.
    PrerollResult queueMp3Preroll(SINT startIndex, bool noFurtherBack);
    bool consumeNextAVPacket(AVPacket** ppavNextPacket);
    const CSAMPLE* resampleDecodedAVFrame(AVFrame* pavDecodedFrame);
    // The frame index of a decoded frame; the write position of the buffer
    // where the decoder gives no time.
    SINT decodedFrameIndex(const AVFrame& avDecodedFrame) const;

    InputAVFormatContextPtr m_pavInputFormatContext;
    AVStream* m_pavStream;
    AVCodecContextPtr m_pavCodecContext;
    AVFrame* m_pavDecodedFrame;
    SINT m_seekPrerollFrameCount;
    ReadAheadFrameBuffer m_frameBuffer;
    SwrContextPtr m_pSwrContext;
    AVChannelLayout m_avStreamChannelLayout;
    AVChannelLayout m_avResampledChannelLayout;
    AVPacket* m_pavPacket;
    AVFrame* m_pavResampledFrame;
    PacketQueue m_queuedPackets;
    const int m_requestedStreamIndex;
};

class SoundSourceProviderFFmpeg final : public SoundSourceProvider {
  public:
    static const QString kDisplayName;

    // "FFmpeg" and the version of the linked libraries.
    QString getDisplayName() const override;

    // The types of the tested demultiplexers, in the library's order,
    // duplicates included.
    QStringList getSupportedFileTypes() const override;

    // The decoder of last resort.
    SoundSourceProviderPriority getPriorityHint(const QString& fileType) const override;

    SoundSourcePointer newSoundSource(const QUrl& url) override;

    // The file types of one demultiplexer name, none for untested ones.
    static QStringList fileTypesOfDemuxer(const char* name);
};

}  // namespace kwelo

#pragma once

#include <QDebug>
#include <QUrl>
#include <algorithm>
#include <memory>
#include <optional>

#include "audio/signalinfo.h"
#include "audio/types.h"
#include "sources/stemchannel.h"
#include "sources/urlresource.h"
#include "util/assert.h"
#include "util/indexrange.h"
#include "util/samplebuffer.h"

namespace kwelo {

// A range of sample frames together with the interleaved samples that belong
// to it.
template<typename Slice>
class SampleFrames {
  public:
    SampleFrames() = default;
    SampleFrames(IndexRange frameIndexRange, Slice slice = Slice()) :
            m_frameIndexRange(frameIndexRange),
            m_slice(slice) {
    }

    IndexRange frameIndexRange() const {
        return m_frameIndexRange;
    }
    const Slice& slice() const {
        return m_slice;
    }

  protected:
    IndexRange m_frameIndexRange;
    Slice m_slice;
};

// Frames to be read into caller-provided memory.
class WritableSampleFrames final : public SampleFrames<SampleBuffer::WritableSlice> {
  public:
    using SampleFrames::SampleFrames;

    CSAMPLE* writableData(SINT offset = 0) const {
        return m_slice.data(offset);
    }
    SINT writableLength(SINT offset = 0) const {
        return m_slice.length(offset);
    }
};

// Frames that have been read: exactly the samples of the range.
class ReadableSampleFrames final : public SampleFrames<SampleBuffer::ReadableSlice> {
  public:
    using SampleFrames::SampleFrames;

    const CSAMPLE* readableData(SINT offset = 0) const {
        return m_slice.data(offset);
    }
    SINT readableLength(SINT offset = 0) const {
        return m_slice.length(offset);
    }
};

// The reading half of an audio source; requests arrive already clamped to
// the readable frames.
class IAudioSourceReader {
  public:
    virtual ~IAudioSourceReader() = default;

  protected:
    friend class AudioSource;
    friend class AudioSourceProxy;
    friend class AudioSourceStereoProxy;

    // Reads the frames of the range into the slice and returns what was
    // actually read: a subrange of the request (empty on failure).
    virtual ReadableSampleFrames readSampleFramesClamped(
            const WritableSampleFrames& sampleFrames) = 0;
};

class AudioSource;
typedef std::shared_ptr<AudioSource> AudioSourcePointer;

// The decoded audio of one file: signal info, bitrate and the range of
// readable frames, set once by the decoder while it opens.
class AudioSource : public UrlResource, public virtual IAudioSourceReader {
  public:
    enum class OpenMode {
        // Refuse files whose properties cannot be determined exactly.
        Strict = 0,
        // Open anyway when another decoder may not do better.
        Permissive = 1,
    };

    enum class OpenResult {
        Succeeded = 0,
        // Declined: another decoder may try.
        Aborted = 1,
        Failed = 2,
    };

    class OpenParams {
      public:
        OpenParams() = default;
        explicit OpenParams(audio::ChannelCount channelCount) :
                m_channelCount(channelCount) {
        }
        OpenParams(audio::ChannelCount channelCount, StemChannelSelection stemMask) :
                m_channelCount(channelCount) {
            setStemMask(stemMask);
        }

        // The most channels the caller takes; 0 keeps the stored count.
        audio::ChannelCount getChannelCount() const {
            return m_channelCount;
        }
        void setChannelCount(audio::ChannelCount channelCount) {
            m_channelCount = channelCount;
        }

        StemChannelSelection stemMask() const {
            return m_stemMask;
        }
        void setStemMask(StemChannelSelection stemMask) {
            DEBUG_ASSERT(stemMask.toInt() <= (2 << kMaxSupportedStems));
            m_stemMask = stemMask;
        }

      private:
        audio::ChannelCount m_channelCount;
        StemChannelSelection m_stemMask;
    };

    ~AudioSource() override = default;

    // Releases the decoder's resources.
    virtual void close() = 0;

    // The only way to open a source; a source is opened once. Exceptions of
    // the decoder become Failed. A source that did not open is closed.
    OpenResult open(OpenMode mode, const OpenParams& params = OpenParams());

    // Reads the first frame, after checking the signal info. An empty stream
    // counts as readable.
    bool verifyReadable();

    // Reads the frames of the request that are readable; frames outside the
    // returned range are left untouched. A decoder that delivers less than
    // requested shrinks the readable range.
    // Threads: one reader thread at a time, never the engine thread: decoders
    // block on file input, allocate and log.
    ReadableSampleFrames readSampleFrames(const WritableSampleFrames& sampleFrames);

    const audio::SignalInfo& getSignalInfo() const {
        return m_signalInfo;
    }
    audio::Bitrate getBitrate() const {
        return m_bitrate;
    }
    IndexRange frameIndexRange() const {
        return m_frameIndexRange;
    }
    SINT frameIndexMin() const {
        DEBUG_ASSERT(m_frameIndexRange.orientation() != IndexRange::Orientation::Backward);
        return m_frameIndexRange.start();
    }
    SINT frameIndexMax() const {
        return m_frameIndexRange.end();
    }
    // Seconds.
    double getDuration() const;

  protected:
    explicit AudioSource(QUrl url);
    // For proxies: the inner source's URL, bitrate and range with the given
    // signal info.
    AudioSource(const AudioSource& inner, const audio::SignalInfo& signalInfo);

    virtual OpenResult tryOpen(OpenMode mode, const OpenParams& params) = 0;

    // Replaces the readable range by a subrange of it.
    virtual void adjustFrameIndexRange(IndexRange frameIndexRange);

    bool initChannelCountOnce(audio::ChannelCount channelCount);
    bool initChannelCountOnce(int channelCount) {
        return initChannelCountOnce(
                audio::ChannelCount(audio::ChannelCount::valueFromInt(channelCount)));
    }
    bool initSampleRateOnce(audio::SampleRate sampleRate);
    bool initSampleRateOnce(SINT sampleRate) {
        VERIFY_OR_DEBUG_ASSERT(sampleRate >= 0) {
            sampleRate = 0;
        }
        return initSampleRateOnce(audio::SampleRate(
                static_cast<audio::SampleRate::value_t>(
                        std::min<SINT>(sampleRate, audio::SampleRate::kValueMax + 1))));
    }
    bool initBitrateOnce(audio::Bitrate bitrate);
    bool initFrameIndexRangeOnce(IndexRange frameIndexRange);

  private:
    friend class AudioSourceProxy;

    std::optional<WritableSampleFrames> clampWritableSampleFrames(
            const WritableSampleFrames& sampleFrames) const;

    audio::SignalInfo m_signalInfo;
    audio::Bitrate m_bitrate;
    IndexRange m_frameIndexRange;
};

// "Strict", "Permissive" or "Unknown"
QDebug operator<<(QDebug dbg, AudioSource::OpenMode mode);
QDebug operator<<(QDebug dbg, AudioSource::OpenResult result);

} // namespace kwelo

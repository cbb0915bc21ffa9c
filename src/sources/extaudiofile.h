#pragma once

// A small extended-audio-file service of our own: open a compressed file,
// describe its stream, deliver interleaved float frames in a client format,
// report the codec's priming frames, seek and read. The CoreAudio decoder is
// written against this interface; here it is implemented over FFmpeg.
//
// Positions: seek() takes positions that count every decoded frame of the
// stream, priming frames included; tell() reports the position counted from
// the first frame after the priming frames. A file delivers its priming
// frames when asked for them, and no frames after the encoder's end padding.

#include <QString>
#include <cstdint>

namespace kwelo {

// The 40-byte description of an audio stream: PCM layout or a compressed
// format identifier, the way the platform's audio services describe it.
struct CAStreamBasicDescription {
    double sampleRate = 0.0;
    std::uint32_t formatId = 0;
    std::uint32_t formatFlags = 0;
    std::uint32_t bytesPerPacket = 0;
    std::uint32_t framesPerPacket = 0;
    std::uint32_t bytesPerFrame = 0;
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 0;
    std::uint32_t reserved = 0;
};
static_assert(sizeof(CAStreamBasicDescription) == 40);

namespace extaudio {

// 0 on success; a four-character code of this service or a (negative)
// FFmpeg error code otherwise.
typedef std::int32_t Status;

constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

constexpr Status kNoError = 0;
// The converter has no priming information.
constexpr Status kPropertyNotSupported = static_cast<Status>(fourCharCode("prop"));
// No decodable audio stream, or a client format that cannot be delivered.
constexpr Status kUnsupportedDataFormat = static_cast<Status>(fourCharCode("fmt?"));
// A seek outside the stream.
constexpr Status kInvalidPosition = static_cast<Status>(fourCharCode("pos?"));
// A call that needs a client format before one was set, or a null argument.
constexpr Status kInvalidCall = static_cast<Status>(fourCharCode("call"));
// The file could not be opened (missing, unreadable or not an audio format).
constexpr Status kUnspecifiedError = static_cast<Status>(fourCharCode("wht?"));

// Format identifiers.
constexpr std::uint32_t kFormatLinearPCM = fourCharCode("lpcm");
constexpr std::uint32_t kFormatMPEGLayer1 = fourCharCode(".mp1");
constexpr std::uint32_t kFormatMPEGLayer2 = fourCharCode(".mp2");
constexpr std::uint32_t kFormatMPEGLayer3 = fourCharCode(".mp3");
constexpr std::uint32_t kFormatMPEG4AAC = fourCharCode("aac ");
constexpr std::uint32_t kFormatAppleLossless = fourCharCode("alac");
constexpr std::uint32_t kFormatFLAC = fourCharCode("flac");
constexpr std::uint32_t kFormatOpus = fourCharCode("opus");
// Anything else FFmpeg decodes.
constexpr std::uint32_t kFormatOther = fourCharCode("othr");

// Linear PCM flags.
constexpr std::uint32_t kFormatFlagIsFloat = 1u << 0;
constexpr std::uint32_t kFormatFlagIsPacked = 1u << 3;

struct File;
typedef File* FileRef;

struct Converter;
typedef const Converter* ConverterRef;

// Frames the converter adds in front of and behind the audio.
struct PrimeInfo {
    std::uint32_t leadingFrames = 0;
    std::uint32_t trailingFrames = 0;
};

// One interleaved buffer.
struct Buffer {
    std::uint32_t numberChannels = 0;
    std::uint32_t dataByteSize = 0;
    void* data = nullptr;
};

// Opens the local file; on success *pFile is an open file to be disposed.
Status openFile(const QString& localFilePath, FileRef* pFile);
Status dispose(FileRef file);

Status getFileDataFormat(FileRef file, CAStreamBasicDescription* pFormat);
// Only interleaved 32-bit float linear PCM at the file's sample rate, 1 to 8
// channels; fewer channels than the file's are a downmix.
Status setClientDataFormat(FileRef file, const CAStreamBasicDescription& format);
// Frames after the priming frames, up to the end padding.
Status getFileLengthFrames(FileRef file, std::int64_t* pFrames);
Status getAudioConverter(FileRef file, ConverterRef* pConverter);
// kPropertyNotSupported when the stream states no priming frames.
Status getPrimeInfo(ConverterRef converter, PrimeInfo* pPrimeInfo);

Status seek(FileRef file, std::int64_t framePosition);
Status tell(FileRef file, std::int64_t* pFramePosition);
// Reads up to *pFrameCount frames (as many as fit into the buffer) in the
// client format; *pFrameCount becomes the number delivered, 0 at the end.
Status read(FileRef file, std::uint32_t* pFrameCount, Buffer* pBuffer);

}  // namespace extaudio
}  // namespace kwelo

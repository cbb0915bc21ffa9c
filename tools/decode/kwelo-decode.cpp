// kwelo-decode: opens an audio file the way a deck does (through the sound
// source proxy, with all its decoders and fallbacks) and writes the float
// frames, or checks that reads at random positions equal the sequential
// decode. For developers and tests.
//
// The frames are written as they are decoded, so memory stays the same for
// any length of file; only --check-random keeps the whole decode, to compare
// with.
//
// Exit codes: 0 success, 1 the file cannot be opened or the output cannot be
// written, 2 bad arguments, 3 a random read differs from the sequential decode.

#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QtEndian>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <variant>
#include <vector>

#include "decodeoutput.h"
#include "sources/soundsourceproxy.h"
#include "track/track.h"
#include "util/versionstore.h"

namespace {

using namespace kwelo;
using decodetool::DecodeOutput;

constexpr int kExitCannotOpen = 1;
constexpr int kExitBadArguments = 2;
constexpr int kExitMismatch = 3;

// Frames per sequential read: odd, so that reads cross block boundaries of
// every codec at changing offsets.
constexpr SINT kReadFrames = 4093;
// Longest random read.
constexpr SINT kMaxRandomReadFrames = 8192;
// The largest WAV file: its sizes are 32-bit.
constexpr quint64 kMaxWavDataBytes = std::numeric_limits<quint32>::max() - 64;

const QString kStandardOutput = QStringLiteral("-");

void printError(const QString& message) {
    std::fprintf(stderr, "kwelo-decode: %s\n", qUtf8Printable(message));
}

struct Options {
    QString inputPath;
    QString outputPath;  // empty: no output
    // Standard output by -o -, not only by default.
    bool outputGiven = false;
    bool wav = false;
    int channels = 0;
    int stemMask = 0;
    int randomReads = 0;
    float tolerance = 0.0f;
    unsigned seed = 1;
    bool verbose = false;
};

// An integer in [min, max], decimal or with a 0x prefix.
std::optional<qint64> parseInteger(const QString& text, qint64 min, qint64 max) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 0);
    if (!ok || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

// The options, or the exit code of a failure (with its message printed).
std::variant<Options, int> parseOptions(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "Decodes an audio file through the sound source proxy into interleaved float "
            "frames, and checks random-position reads against the sequential decode."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("The audio file."));
    const QCommandLineOption outputOption({QStringLiteral("o"), QStringLiteral("output")},
            QStringLiteral("Where the frames go: a file, or - for standard output (the default "
                           "unless --check-random is given; a terminal takes them only with -o "
                           "-). A regular file is replaced once the decode is complete; a FIFO "
                           "or a device such as /dev/null is written in place. The input itself "
                           "is refused."),
            QStringLiteral("path"));
    const QCommandLineOption formatOption({QStringLiteral("f"), QStringLiteral("format")},
            QStringLiteral("raw (32-bit float, little-endian, interleaved; the default) or wav "
                           "(WAV with 32-bit float samples, its header announcing the length "
                           "the decoder reports; corrected in a file if the decode ends "
                           "earlier)."),
            QStringLiteral("format"), QStringLiteral("raw"));
    const QCommandLineOption channelsOption({QStringLiteral("c"), QStringLiteral("channels")},
            QStringLiteral("Asks the decoder for at most this many channels, 1 to 255, as a "
                           "deck does; 0 asks for the file's own count (the default). Decoders "
                           "that cannot mix down deliver the file's count; the tool then says "
                           "so on standard error."),
            QStringLiteral("count"), QStringLiteral("0"));
    const QCommandLineOption stemOption({QStringLiteral("s"), QStringLiteral("stem-mask")},
            QStringLiteral("The stems of a stem file to mix, one bit per stem, 0 to 15; 0 "
                           "decodes every stem as channels of its own (the default)."),
            QStringLiteral("mask"), QStringLiteral("0"));
    const QCommandLineOption checkOption(QStringLiteral("check-random"),
            QStringLiteral("Reads N times at random positions and lengths and compares with the "
                           "sequential decode; exits with 3 at the first difference."),
            QStringLiteral("N"));
    const QCommandLineOption toleranceOption(QStringLiteral("tolerance"),
            QStringLiteral("The largest difference a random read may show (default 0: "
                           "bit-exact)."),
            QStringLiteral("value"), QStringLiteral("0"));
    const QCommandLineOption seedOption(QStringLiteral("seed"),
            QStringLiteral("Seed of the random reads (default 1)."), QStringLiteral("seed"),
            QStringLiteral("1"));
    const QCommandLineOption verboseOption({QStringLiteral("v"), QStringLiteral("verbose")},
            QStringLiteral("Keeps the decoders' log lines and reports what was decoded, with "
                           "the start-up and decode times."));
    // Long form only: -v is --verbose.
    const QCommandLineOption versionOption(
            QStringLiteral("version"), QStringLiteral("Prints the program version."));
    parser.addOptions({outputOption, formatOption, channelsOption, stemOption, checkOption,
            toleranceOption, seedOption, verboseOption, versionOption});

    if (!parser.parse(arguments)) {
        printError(parser.errorText());
        return kExitBadArguments;
    }
    if (parser.isSet(helpOption)) {
        std::fputs(qUtf8Printable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(versionOption)) {
        std::printf("%s %s\n", qUtf8Printable(QCoreApplication::applicationName()),
                qUtf8Printable(QCoreApplication::applicationVersion()));
        return 0;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1) {
        printError(QStringLiteral("expected one input file, got %1 (see --help)")
                           .arg(positional.size()));
        return kExitBadArguments;
    }
    Options options;
    options.inputPath = positional.first();
    options.verbose = parser.isSet(verboseOption);

    const QString format = parser.value(formatOption);
    if (format != QLatin1String("raw") && format != QLatin1String("wav")) {
        printError(QStringLiteral("unknown output format \"%1\": raw or wav").arg(format));
        return kExitBadArguments;
    }
    options.wav = format == QLatin1String("wav");

    const auto channels = parseInteger(parser.value(channelsOption), 0, 255);
    if (!channels) {
        printError(QStringLiteral("channel count \"%1\" is not from 0 to 255")
                           .arg(parser.value(channelsOption)));
        return kExitBadArguments;
    }
    options.channels = static_cast<int>(*channels);

    const auto stemMask =
            parseInteger(parser.value(stemOption), 0, static_cast<int>(StemChannel::All));
    if (!stemMask) {
        printError(QStringLiteral("stem mask \"%1\" is not from 0 to 15")
                           .arg(parser.value(stemOption)));
        return kExitBadArguments;
    }
    options.stemMask = static_cast<int>(*stemMask);

    if (parser.isSet(checkOption)) {
        const auto count = parseInteger(parser.value(checkOption), 1, 100000000);
        if (!count) {
            printError(
                    QStringLiteral("--check-random needs a count from 1 to 100000000, not "
                                   "\"%1\"")
                            .arg(parser.value(checkOption)));
            return kExitBadArguments;
        }
        options.randomReads = static_cast<int>(*count);
    }

    bool ok = false;
    options.tolerance = parser.value(toleranceOption).toFloat(&ok);
    if (!ok || !std::isfinite(options.tolerance) || options.tolerance < 0.0f) {
        printError(QStringLiteral("tolerance \"%1\" is not a number of at least 0")
                           .arg(parser.value(toleranceOption)));
        return kExitBadArguments;
    }
    const auto seed =
            parseInteger(parser.value(seedOption), 0, std::numeric_limits<unsigned>::max());
    if (!seed) {
        printError(QStringLiteral("seed \"%1\" is not a non-negative 32-bit number")
                           .arg(parser.value(seedOption)));
        return kExitBadArguments;
    }
    options.seed = static_cast<unsigned>(*seed);

    if (parser.isSet(outputOption)) {
        options.outputPath = parser.value(outputOption);
        options.outputGiven = true;
        if (options.outputPath.isEmpty()) {
            printError(QStringLiteral("the output path is empty"));
            return kExitBadArguments;
        }
    } else if (options.randomReads == 0) {
        options.outputPath = kStandardOutput;
    }
    return options;
}

// Receives each block of decoded samples; false stops the decode.
using BlockSink = std::function<bool(const CSAMPLE* pSamples, SINT count)>;

// Sequential reads from the start, each block handed on as it is read, up
// to the first short read (after which the source's readable range has
// shrunk to what was read); the frames read, or nothing when the sink
// stopped.
std::optional<SINT> decodeSequentially(AudioSource* pSource, const BlockSink& sink) {
    const SINT channels = pSource->getSignalInfo().getChannelCount();
    std::vector<CSAMPLE> buffer(kReadFrames * channels);
    SINT frame = pSource->frameIndexMin();
    while (frame < pSource->frameIndexMax()) {
        const SINT count = std::min(kReadFrames, pSource->frameIndexMax() - frame);
        const auto result =
                pSource->readSampleFrames(WritableSampleFrames(IndexRange::forward(frame, count),
                        SampleBuffer::WritableSlice(buffer.data(), count * channels)));
        const SINT read = result.frameIndexRange().length();
        if (read > 0 && !sink(result.readableData(), read * channels)) {
            return std::nullopt;
        }
        frame += read;
        if (read < count) {
            break;
        }
    }
    return frame - pSource->frameIndexMin();
}

// Random reads, also partly or wholly past the end, against the sequential
// decode; the message of the first difference, or nothing.
std::optional<QString> checkRandomReads(
        AudioSource* pSource, const std::vector<CSAMPLE>& decoded, const Options& options) {
    const SINT channels = pSource->getSignalInfo().getChannelCount();
    const SINT first = pSource->frameIndexMin();
    const SINT end = first + static_cast<SINT>(decoded.size()) / channels;
    std::mt19937 random(options.seed);
    std::uniform_int_distribution<SINT> startDist(first, end + 10);
    std::uniform_int_distribution<SINT> lengthDist(1, kMaxRandomReadFrames);
    std::vector<CSAMPLE> buffer;
    for (int i = 0; i < options.randomReads; ++i) {
        const SINT start = startDist(random);
        const SINT length = lengthDist(random);
        buffer.assign(length * channels, 0.0f);
        const auto result =
                pSource->readSampleFrames(WritableSampleFrames(IndexRange::forward(start, length),
                        SampleBuffer::WritableSlice(buffer.data(), buffer.size())));
        const IndexRange expected =
                start >= end ? IndexRange()
                             : IndexRange::forward(start, std::min(length, end - start));
        const auto describe = [&](const IndexRange& range) {
            return range.empty() ? QStringLiteral("nothing")
                                 : QStringLiteral("frames %1 to %2")
                                           .arg(range.start())
                                           .arg(range.end() - 1);
        };
        const QString read = QStringLiteral("random read %1 of %2 (%3 frames at frame %4, seed %5)")
                                     .arg(i + 1)
                                     .arg(options.randomReads)
                                     .arg(length)
                                     .arg(start)
                                     .arg(options.seed);
        if (result.frameIndexRange().empty() != expected.empty() ||
                (!expected.empty() && result.frameIndexRange() != expected)) {
            return QStringLiteral("%1 returned %2 instead of %3")
                    .arg(read, describe(result.frameIndexRange()), describe(expected));
        }
        const CSAMPLE* pRead = result.readableData();
        for (SINT s = 0; s < expected.length() * channels; ++s) {
            const CSAMPLE want = decoded[(start - first) * channels + s];
            const CSAMPLE got = pRead[s];
            const bool equal = options.tolerance == 0.0f
                                       ? std::memcmp(&want, &got, sizeof(CSAMPLE)) == 0
                                       : std::abs(want - got) <= options.tolerance;
            if (!equal) {
                return QStringLiteral(
                        "%1 differs from the sequential decode at frame %2, channel %3: %4 "
                        "instead of %5")
                        .arg(read)
                        .arg(start + s / channels)
                        .arg(s % channels)
                        .arg(static_cast<double>(got), 0, 'g', 9)
                        .arg(static_cast<double>(want), 0, 'g', 9);
            }
        }
    }
    return std::nullopt;
}

void appendLittleEndian16(QByteArray* pBytes, quint16 value) {
    const quint16 le = qToLittleEndian(value);
    pBytes->append(reinterpret_cast<const char*>(&le), sizeof(le));
}

void appendLittleEndian32(QByteArray* pBytes, quint32 value) {
    const quint32 le = qToLittleEndian(value);
    pBytes->append(reinterpret_cast<const char*>(&le), sizeof(le));
}

// The header of a WAV file of 32-bit float samples (format 3, with the fact
// chunk that non-PCM formats carry).
QByteArray floatWavHeader(SINT channels, SINT sampleRate, quint32 frames) {
    const quint32 dataBytes = frames * static_cast<quint32>(channels) * 4;
    QByteArray header;
    header.append("RIFF");
    appendLittleEndian32(&header, 4 + (8 + 18) + (8 + 4) + (8 + dataBytes));
    header.append("WAVE");
    header.append("fmt ");
    appendLittleEndian32(&header, 18);
    appendLittleEndian16(&header, 3);  // IEEE float
    appendLittleEndian16(&header, static_cast<quint16>(channels));
    appendLittleEndian32(&header, static_cast<quint32>(sampleRate));
    appendLittleEndian32(&header, static_cast<quint32>(sampleRate * channels * 4));
    appendLittleEndian16(&header, static_cast<quint16>(channels * 4));
    appendLittleEndian16(&header, 32);
    appendLittleEndian16(&header, 0);  // no extension
    header.append("fact");
    appendLittleEndian32(&header, 4);
    appendLittleEndian32(&header, frames);
    header.append("data");
    appendLittleEndian32(&header, dataBytes);
    return header;
}

// Writes samples as 32-bit little-endian floats.
class SampleWriter {
  public:
    explicit SampleWriter(DecodeOutput* pOutput)
            : m_pOutput(pOutput) {
    }

    bool write(const CSAMPLE* pSamples, SINT count) {
        const qint64 size = count * static_cast<qint64>(sizeof(CSAMPLE));
        if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
            return m_pOutput->write(reinterpret_cast<const char*>(pSamples), size);
        } else {
            m_bytes.resize(size);
            qToLittleEndian<quint32>(pSamples, count, m_bytes.data());
            return m_pOutput->write(m_bytes.constData(), size);
        }
    }

  private:
    DecodeOutput* m_pOutput;
    QByteArray m_bytes;
};

QString outputName(const QString& outputPath) {
    return outputPath == kStandardOutput ? QStringLiteral("standard output") : outputPath;
}

void printWriteError(const QString& outputPath, const DecodeOutput& output) {
    printError(QStringLiteral("cannot write %1: %2")
                       .arg(outputName(outputPath), output.errorString()));
}

// Refusals that need no decoding: floats for a terminal that did not ask
// for them, and an output that is the input itself.
std::optional<int> refuseOutput(const Options& options) {
    if (options.outputPath == kStandardOutput && !options.outputGiven &&
            ::isatty(STDOUT_FILENO)) {
        printError(QStringLiteral(
                "standard output is a terminal: redirect it, or give -o - to write the samples "
                "there anyway"));
        return kExitBadArguments;
    }
    if (!options.outputPath.isEmpty() && options.outputPath != kStandardOutput &&
            decodetool::isSameFile(options.inputPath, options.outputPath)) {
        printError(QStringLiteral("the output %1 is the input file").arg(options.outputPath));
        return kExitBadArguments;
    }
    return std::nullopt;
}

// The source, or nothing with the reason printed.
AudioSourcePointer openSource(const Options& options, SoundSourceProxy* pProxy) {
    const AudioSource::OpenParams params(
            audio::ChannelCount(static_cast<uint8_t>(options.channels)),
            StemChannelSelection(options.stemMask));
    const AudioSourcePointer pSource = pProxy->openAudioSource(params);
    if (!pSource) {
        printError(QStringLiteral("%1: no decoder could open it").arg(options.inputPath));
        return nullptr;
    }
    const SINT channels = pSource->getSignalInfo().getChannelCount();
    if (options.channels != 0 && channels > options.channels) {
        printError(QStringLiteral("%1: -c %2 asks for fewer channels than the decoder delivers "
                                  "(%3)")
                           .arg(options.inputPath)
                           .arg(options.channels)
                           .arg(channels));
    }
    return pSource;
}

QByteArray wavHeaderFor(const AudioSource& source, SINT frames) {
    return floatWavHeader(source.getSignalInfo().getChannelCount(),
            static_cast<SINT>(source.getSignalInfo().getSampleRate()),
            static_cast<quint32>(frames));
}

// Whether a WAV file can hold the frames; if not, says so.
bool fitWav(const AudioSource& source, SINT frames, const QString& inputPath) {
    const SINT channels = source.getSignalInfo().getChannelCount();
    if (static_cast<quint64>(frames) * channels * sizeof(CSAMPLE) > kMaxWavDataBytes) {
        printError(QStringLiteral("%1: %2 frames are too many for a WAV file")
                           .arg(inputPath)
                           .arg(frames));
        return false;
    }
    return true;
}

// The header went out announcing the frames the source reported when it
// opened. After a decode that ended earlier, the header of a replaced file
// is corrected; a pipe or device keeps what it was sent, and the tool says
// so.
bool correctWavHeader(DecodeOutput* pOutput, const AudioSource& source, SINT announcedFrames,
        SINT frames, const QString& outputPath) {
    if (frames == announcedFrames) {
        return true;
    }
    if (pOutput->canRewriteStart()) {
        return pOutput->rewriteStart(wavHeaderFor(source, frames));
    }
    printError(QStringLiteral("the WAV header on %1 announces %2 frames, but the decode ended "
                              "after %3")
                       .arg(outputName(outputPath))
                       .arg(announcedFrames)
                       .arg(frames));
    return true;
}

// Corrects the WAV header if needed, then flushes or commits the output.
bool completeOutput(DecodeOutput* pOutput, const AudioSource& source, SINT announcedFrames,
        SINT frames, const Options& options) {
    return (!options.wav ||
                   correctWavHeader(pOutput, source, announcedFrames, frames,
                           options.outputPath)) &&
            pOutput->finish();
}

struct Decoded {
    SINT frames = 0;
    // The whole decode, kept only for --check-random.
    std::vector<CSAMPLE> samples;
};

// Decodes into the output (if any) block by block and completes it;
// nothing, with the reason printed, when that fails.
std::optional<Decoded> decodeInto(
        DecodeOutput* pOutput, AudioSource* pSource, const Options& options) {
    const SINT announcedFrames = pSource->frameIndexRange().length();
    if (pOutput && options.wav) {
        if (!fitWav(*pSource, announcedFrames, options.inputPath)) {
            return std::nullopt;
        }
        const QByteArray header = wavHeaderFor(*pSource, announcedFrames);
        if (!pOutput->write(header.constData(), header.size())) {
            printWriteError(options.outputPath, *pOutput);
            return std::nullopt;
        }
    }
    Decoded decoded;
    SampleWriter writer(pOutput);
    const auto frames = decodeSequentially(pSource, [&](const CSAMPLE* pSamples, SINT count) {
        if (options.randomReads > 0) {
            decoded.samples.insert(decoded.samples.end(), pSamples, pSamples + count);
        }
        return !pOutput || writer.write(pSamples, count);
    });
    const bool completed = pOutput
            ? frames && completeOutput(pOutput, *pSource, announcedFrames, *frames, options)
            : true;
    if (!completed) {
        printWriteError(options.outputPath, *pOutput);
        return std::nullopt;
    }
    decoded.frames = *frames;
    return decoded;
}

void reportDecode(const Options& options, const SoundSourceProxy& proxy,
        const AudioSource& source, SINT frames) {
    printError(QStringLiteral("%1: %2 frames of %3 channels at %4 Hz through %5")
                       .arg(options.inputPath)
                       .arg(frames)
                       .arg(source.getSignalInfo().getChannelCount())
                       .arg(source.getSignalInfo().getSampleRate())
                       .arg(proxy.getProvider() ? proxy.getProvider()->getDisplayName()
                                                : QString()));
}

// Where the time went, for -v.
struct Timings {
    qint64 registerMs = 0;
    qint64 openMs = 0;
    qint64 startupMs = 0;  // from the program's start to the first read
    qint64 decodeMs = 0;
};

void reportTimings(const Timings& timings) {
    printError(QStringLiteral("start-up %1 ms (decoders registered in %2 ms, file opened in %3 "
                              "ms), decode and output %4 ms")
                       .arg(timings.startupMs)
                       .arg(timings.registerMs)
                       .arg(timings.openMs)
                       .arg(timings.decodeMs));
}

void dropChatter(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(message));
    }
}

int run(const Options& options, const QElapsedTimer& sinceStart) {
    if (!options.verbose) {
        qInstallMessageHandler(dropChatter);
    }
    const QFileInfo input(options.inputPath);
    if (!input.exists()) {
        printError(QStringLiteral("%1: no such file").arg(options.inputPath));
        return kExitCannotOpen;
    }
    if (!input.isFile()) {
        printError(QStringLiteral("%1: not a file").arg(options.inputPath));
        return kExitCannotOpen;
    }
    if (const auto exitCode = refuseOutput(options)) {
        return *exitCode;
    }
    // Before anything is decoded: an output that cannot be written is
    // reported at once.
    std::unique_ptr<DecodeOutput> pOutput;
    if (!options.outputPath.isEmpty()) {
        QString error;
        pOutput = DecodeOutput::open(options.outputPath, &error);
        if (!pOutput) {
            printError(error);
            return kExitCannotOpen;
        }
    }
    Timings timings;
    QElapsedTimer step;
    step.start();
    if (!SoundSourceProxy::registerProviders()) {
        printError(QStringLiteral("no decoders could be registered"));
        return kExitCannotOpen;
    }
    timings.registerMs = step.restart();
    // The proxy opens files for tracks: a temporary one stands for the file.
    SoundSourceProxy proxy(Track::newTemporary(input.absoluteFilePath()));
    const AudioSourcePointer pSource = openSource(options, &proxy);
    if (!pSource) {
        return kExitCannotOpen;
    }
    timings.openMs = step.restart();
    timings.startupMs = sinceStart.elapsed();

    const auto decoded = decodeInto(pOutput.get(), pSource.get(), options);
    if (!decoded) {
        return kExitCannotOpen;
    }
    timings.decodeMs = step.elapsed();
    if (options.verbose) {
        reportDecode(options, proxy, *pSource, decoded->frames);
        reportTimings(timings);
    }

    if (options.randomReads > 0) {
        if (const auto mismatch = checkRandomReads(pSource.get(), decoded->samples, options)) {
            printError(*mismatch);
            return kExitMismatch;
        }
        printError(QStringLiteral("%1 random reads equal the sequential decode of %2 frames")
                           .arg(options.randomReads)
                           .arg(decoded->frames));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QElapsedTimer sinceStart;
    sinceStart.start();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kwelo-decode"));
    QCoreApplication::setApplicationVersion(VersionStore::version());
    const auto parsed = parseOptions(QCoreApplication::arguments());
    if (const int* pExitCode = std::get_if<int>(&parsed)) {
        return *pExitCode;
    }
    return run(std::get<Options>(parsed), sinceStart);
}

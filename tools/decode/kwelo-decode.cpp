// kwelo-decode: opens an audio file the way a deck does (through the sound
// source proxy, with all its decoders and fallbacks) and writes the float
// frames, or checks that reads at random positions equal the sequential
// decode. For developers and tests.
//
// Exit codes: 0 success, 1 the file cannot be opened or the output cannot be
// written, 2 bad arguments, 3 a random read differs from the sequential decode.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <variant>
#include <vector>

#include "sources/soundsourceproxy.h"
#include "track/track.h"

namespace {

using namespace kwelo;

constexpr int kExitCannotOpen = 1;
constexpr int kExitBadArguments = 2;
constexpr int kExitMismatch = 3;

// Frames per sequential read: odd, so that reads cross block boundaries of
// every codec at changing offsets.
constexpr SINT kReadFrames = 4093;
// Longest random read.
constexpr SINT kMaxRandomReadFrames = 8192;

void printError(const QString& message) {
    std::fprintf(stderr, "kwelo-decode: %s\n", qUtf8Printable(message));
}

struct Options {
    QString inputPath;
    QString outputPath;  // empty: no output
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
                           "unless --check-random is given)."),
            QStringLiteral("path"));
    const QCommandLineOption formatOption({QStringLiteral("f"), QStringLiteral("format")},
            QStringLiteral("raw (32-bit float, little-endian, interleaved; the default) or wav "
                           "(WAV with 32-bit float samples)."),
            QStringLiteral("format"), QStringLiteral("raw"));
    const QCommandLineOption channelsOption({QStringLiteral("c"), QStringLiteral("channels")},
            QStringLiteral("The most channels to decode, 1 to 255; 0 keeps the file's count "
                           "(the default)."),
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
            QStringLiteral("Keeps the decoders' log lines and reports what was decoded."));
    parser.addOptions({outputOption, formatOption, channelsOption, stemOption, checkOption,
            toleranceOption, seedOption, verboseOption});

    if (!parser.parse(arguments)) {
        printError(parser.errorText());
        return kExitBadArguments;
    }
    if (parser.isSet(helpOption)) {
        std::fputs(qUtf8Printable(parser.helpText()), stdout);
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
        if (options.outputPath.isEmpty()) {
            printError(QStringLiteral("the output path is empty"));
            return kExitBadArguments;
        }
    } else if (options.randomReads == 0) {
        options.outputPath = QStringLiteral("-");
    }
    return options;
}

// Sequential reads from the start, up to the first short read (after which
// the source's readable range has shrunk to what was read).
std::vector<CSAMPLE> decodeAll(AudioSource* pSource) {
    const SINT channels = pSource->getSignalInfo().getChannelCount();
    std::vector<CSAMPLE> samples;
    // A damaged header may claim far more frames than the file holds.
    constexpr SINT kMaxReservedSamples = SINT{1} << 26;
    samples.reserve(std::min(pSource->frameIndexRange().length() * channels, kMaxReservedSamples));
    std::vector<CSAMPLE> buffer(kReadFrames * channels);
    SINT frame = pSource->frameIndexMin();
    while (frame < pSource->frameIndexMax()) {
        const SINT count = std::min(kReadFrames, pSource->frameIndexMax() - frame);
        const auto result =
                pSource->readSampleFrames(WritableSampleFrames(IndexRange::forward(frame, count),
                        SampleBuffer::WritableSlice(buffer.data(), count * channels)));
        const SINT read = result.frameIndexRange().length();
        samples.insert(
                samples.end(), result.readableData(), result.readableData() + read * channels);
        frame += read;
        if (read < count) {
            break;
        }
    }
    return samples;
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

QByteArray littleEndianSamples(const std::vector<CSAMPLE>& samples) {
    QByteArray bytes(static_cast<qsizetype>(samples.size() * sizeof(CSAMPLE)), Qt::Uninitialized);
    for (size_t i = 0; i < samples.size(); ++i) {
        quint32 bits;
        std::memcpy(&bits, &samples[i], sizeof(bits));
        qToLittleEndian(bits, bytes.data() + i * sizeof(bits));
    }
    return bytes;
}

// Writes the bytes to standard output, or to a file that replaces the old
// one only once it is complete.
bool writeOutput(const QString& path, const QByteArray& header, const QByteArray& data) {
    if (path == QLatin1String("-")) {
        QFile out;
        if (!out.open(stdout, QIODevice::WriteOnly)) {
            printError(QStringLiteral("cannot write to standard output"));
            return false;
        }
        const bool written =
                out.write(header) == header.size() && out.write(data) == data.size() && out.flush();
        if (!written) {
            printError(QStringLiteral("writing to standard output failed"));
        }
        return written;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(header) != header.size() ||
            file.write(data) != data.size() || !file.commit()) {
        printError(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

void dropChatter(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(message));
    }
}

int run(const Options& options) {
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
    if (!SoundSourceProxy::registerProviders()) {
        printError(QStringLiteral("no decoders could be registered"));
        return kExitCannotOpen;
    }
    // The proxy opens files for tracks: a temporary one stands for the file.
    const TrackPointer pTrack = Track::newTemporary(input.absoluteFilePath());
    SoundSourceProxy proxy(pTrack);
    const AudioSource::OpenParams params(
            audio::ChannelCount(static_cast<uint8_t>(options.channels)),
            StemChannelSelection(options.stemMask));
    const AudioSourcePointer pSource = proxy.openAudioSource(params);
    if (!pSource) {
        printError(QStringLiteral("%1: no decoder could open it").arg(options.inputPath));
        return kExitCannotOpen;
    }
    const SINT channels = pSource->getSignalInfo().getChannelCount();
    const SINT sampleRate = static_cast<SINT>(pSource->getSignalInfo().getSampleRate());
    const std::vector<CSAMPLE> samples = decodeAll(pSource.get());
    const SINT frames = static_cast<SINT>(samples.size()) / channels;
    if (options.verbose) {
        printError(QStringLiteral("%1: %2 frames of %3 channels at %4 Hz through %5")
                           .arg(options.inputPath)
                           .arg(frames)
                           .arg(channels)
                           .arg(sampleRate)
                           .arg(proxy.getProvider() ? proxy.getProvider()->getDisplayName()
                                                    : QString()));
    }

    if (!options.outputPath.isEmpty()) {
        QByteArray header;
        if (options.wav) {
            if (static_cast<quint64>(samples.size()) * sizeof(CSAMPLE) >
                    std::numeric_limits<quint32>::max() - 64) {
                printError(QStringLiteral("%1 frames are too many for a WAV file").arg(frames));
                return kExitCannotOpen;
            }
            header = floatWavHeader(channels, sampleRate, static_cast<quint32>(frames));
        }
        if (!writeOutput(options.outputPath, header, littleEndianSamples(samples))) {
            return kExitCannotOpen;
        }
    }

    if (options.randomReads > 0) {
        if (const auto mismatch = checkRandomReads(pSource.get(), samples, options)) {
            printError(*mismatch);
            return kExitMismatch;
        }
        printError(QStringLiteral("%1 random reads equal the sequential decode of %2 frames")
                           .arg(options.randomReads)
                           .arg(frames));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const auto parsed = parseOptions(QCoreApplication::arguments());
    if (const int* pExitCode = std::get_if<int>(&parsed)) {
        return *pExitCode;
    }
    return run(std::get<Options>(parsed));
}

#include "mixdriver.h"

#include <sndfile.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "control/controlindicatortimer.h"
#include "control/control.h"
#include "control/controlobject.h"
#include "effects/effectsmanager.h"
#include "engine/bufferscalers/rubberbandworkerpool.h"
#include "engine/cachingreader/cachingreader.h"
#include "engine/channelhandle.h"
#include "engine/channels/engineaux.h"
#include "engine/channels/enginedeck.h"
#include "engine/channels/enginemicrophone.h"
#include "engine/enginebuffer.h"
#include "engine/enginemixer.h"
#include "engine/engineworkerscheduler.h"
#include "offlinedeck.h"
#include "soundio/audiopath.h"
#include "soundio/soundmanager.h"
#include "sources/soundsourceproxy.h"
#include "track/globaltrackcache.h"
#include "track/track.h"
#include "util/fileaccess.h"
#include "util/realtime.h"

namespace kwelo::rendermix {

namespace {

const QString kMixerGroup = QStringLiteral("[Master]");
constexpr auto kTimeout = std::chrono::seconds(60);
// What a scaler may read beyond one callback's frames (the time stretcher's
// look-ahead included).
constexpr SINT kReadMarginFrames = 16384;
constexpr int kStereoChannels = 2;
constexpr int kMinSampleRate = 8000;
constexpr int kMaxSampleRate = 192000;
// The engine's buffers hold 16384 samples: 8192 stereo frames.
constexpr std::size_t kMaxBufferFrames = 8192;
constexpr int kMaxChannelsPerKind = 64;
// A time that lands this close to a frame boundary counts as on it.
constexpr double kFrameTolerance = 1e-6;
// Read into a deck's cache before a live start: half of what it holds, the
// rest left to the reader's own read-ahead.
constexpr SINT kLiveReadFrames = CachingReader::kChunks * CachingReaderChunk::kFrames / 2;

constexpr int kLoadPending = 0;
constexpr int kLoadSucceeded = 1;
constexpr int kLoadFailed = -1;

const QRegularExpression& deckGroupPattern() {
    static const QRegularExpression pattern(QStringLiteral("^\\[(Channel|Sampler)([1-9]\\d*)\\]$"));
    return pattern;
}

const QRegularExpression& inputGroupPattern() {
    static const QRegularExpression pattern(
            QStringLiteral("^\\[(Microphone|Auxiliary)([1-9]\\d*)?\\]$"));
    return pattern;
}

QString microphoneGroup(int number) {
    return number == 1 ? QStringLiteral("[Microphone]")
                       : QStringLiteral("[Microphone%1]").arg(number);
}

// The number of a live input group; [Microphone] is the first microphone.
int inputNumber(const QRegularExpressionMatch& match) {
    return match.captured(2).isEmpty() ? 1 : match.captured(2).toInt();
}

// The set-up with at least the channels its files name.
MixSetup withNamedChannels(MixSetup setup) {
    for (const FileForGroup& load : setup.loads) {
        const QRegularExpressionMatch match = deckGroupPattern().match(load.group);
        if (match.hasMatch()) {
            int* pCount = match.captured(1) == QLatin1String("Channel") ? &setup.decks
                                                                        : &setup.samplers;
            *pCount = std::max(*pCount, match.captured(2).toInt());
        }
    }
    for (const FileForGroup& input : setup.inputs) {
        const QRegularExpressionMatch match = inputGroupPattern().match(input.group);
        if (match.hasMatch()) {
            int* pCount = match.captured(1) == QLatin1String("Microphone") ? &setup.microphones
                                                                           : &setup.auxiliaries;
            *pCount = std::max(*pCount, inputNumber(match));
        }
    }
    return setup;
}

std::optional<double> parseNumber(const QString& text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<int> parseCount(const QString& text, int min, int max) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

std::optional<FileForGroup> parseFileForGroup(const QString& text) {
    const qsizetype equals = text.indexOf(QLatin1Char('='));
    if (equals <= 0 || equals == text.size() - 1) {
        return std::nullopt;
    }
    return FileForGroup{text.left(equals), text.mid(equals + 1)};
}

// The command line's state while it is read.
class CommandLineReader {
  public:
    explicit CommandLineReader(const QStringList& arguments) :
            m_arguments(arguments) {
    }

    std::variant<MixSetup, QString> read() {
        while (m_next < m_arguments.size() && m_error.isEmpty()) {
            readArgument(m_arguments[m_next++]);
        }
        if (m_error.isEmpty()) {
            finish();
        }
        if (!m_error.isEmpty()) {
            return m_error;
        }
        return m_setup;
    }

  private:
    void fail(const QString& error) {
        if (m_error.isEmpty()) {
            m_error = error;
        }
    }

    // The value of an option, or empty with an error.
    QString value(const QString& option) {
        if (m_next >= m_arguments.size()) {
            fail(QStringLiteral("%1 needs a value").arg(option));
            return QString();
        }
        return m_arguments[m_next++];
    }

    void readCount(const QString& option, int* pCount) {
        const QString text = value(option);
        const std::optional<int> count = parseCount(text, 0, kMaxChannelsPerKind);
        if (!count) {
            fail(QStringLiteral("%1 wants a count from 0 to %2, not '%3'")
                            .arg(option, QString::number(kMaxChannelsPerKind), text));
            return;
        }
        *pCount = *count;
    }

    void readArgument(const QString& argument) {
        static const std::array<std::pair<const char*, Output>, kOutputCount> kOutputs = {{
                {"--main", Output::Main},
                {"--headphone", Output::Headphone},
                {"--booth", Output::Booth},
                {"--record", Output::Record},
        }};
        for (const auto& [option, output] : kOutputs) {
            if (argument == QLatin1String(option)) {
                m_setup.outputPaths[static_cast<std::size_t>(output)] = value(argument);
                return;
            }
        }
        if (argument == QLatin1String("--decks")) {
            readCount(argument, &m_setup.decks);
        } else if (argument == QLatin1String("--samplers")) {
            readCount(argument, &m_setup.samplers);
        } else if (argument == QLatin1String("--microphones")) {
            readCount(argument, &m_setup.microphones);
        } else if (argument == QLatin1String("--auxiliaries")) {
            readCount(argument, &m_setup.auxiliaries);
        } else if (argument == QLatin1String("--rate")) {
            readRate(argument);
        } else if (argument == QLatin1String("--frames")) {
            readFrames(argument);
        } else if (argument == QLatin1String("--seconds")) {
            readSeconds(argument);
        } else if (argument == QLatin1String("--load")) {
            readFileForGroup(argument, &m_setup.loads);
        } else if (argument == QLatin1String("--input")) {
            readFileForGroup(argument, &m_setup.inputs);
        } else if (argument == QLatin1String("--live")) {
            m_setup.soundConfigPath = value(argument);
        } else if (argument.startsWith(QLatin1Char('@'))) {
            readTimedWrite(argument);
        } else if (argument.startsWith(QLatin1Char('-'))) {
            fail(QStringLiteral("unknown option '%1'").arg(argument));
        } else {
            readWrite(argument, 0.0);
        }
    }

    void readRate(const QString& option) {
        const QString text = value(option);
        const std::optional<int> rate = parseCount(text, kMinSampleRate, kMaxSampleRate);
        if (!rate) {
            fail(QStringLiteral("--rate wants a sample rate from %1 to %2 Hz, not '%3'")
                            .arg(QString::number(kMinSampleRate),
                                    QString::number(kMaxSampleRate),
                                    text));
            return;
        }
        m_setup.sampleRate = kwelo::audio::SampleRate(static_cast<unsigned int>(*rate));
    }

    void readFrames(const QString& option) {
        const QString text = value(option);
        m_framesGiven = true;
        const std::optional<int> frames =
                parseCount(text, 1, static_cast<int>(kMaxBufferFrames));
        if (!frames) {
            fail(QStringLiteral("--frames wants 1 to %1 frames per callback, not '%2'")
                            .arg(QString::number(kMaxBufferFrames), text));
            return;
        }
        m_setup.bufferFrames = static_cast<std::size_t>(*frames);
    }

    void readSeconds(const QString& option) {
        const QString text = value(option);
        const std::optional<double> seconds = parseNumber(text);
        if (!seconds || *seconds <= 0) {
            fail(QStringLiteral("--seconds wants a length above 0, not '%1'").arg(text));
            return;
        }
        m_setup.seconds = *seconds;
    }

    void readFileForGroup(const QString& option, std::vector<FileForGroup>* pList) {
        const QString text = value(option);
        const std::optional<FileForGroup> entry = parseFileForGroup(text);
        if (!entry) {
            fail(QStringLiteral("%1 wants GROUP=FILE, not '%2'").arg(option, text));
            return;
        }
        pList->push_back(*entry);
    }

    // "@T WRITE" in one argument, or "@T" followed by the write.
    void readTimedWrite(const QString& argument) {
        const qsizetype space = argument.indexOf(QLatin1Char(' '));
        const QString timeText = argument.mid(1, space < 0 ? -1 : space - 1);
        const std::optional<double> seconds = parseNumber(timeText);
        if (!seconds || *seconds < 0) {
            fail(QStringLiteral("'%1' wants a time in seconds of 0 or more after @")
                            .arg(argument));
            return;
        }
        if (space >= 0) {
            readWrite(argument.mid(space + 1).trimmed(), *seconds);
        } else if (m_next < m_arguments.size()) {
            readWrite(m_arguments[m_next++], *seconds);
        } else {
            fail(QStringLiteral("'%1' is not followed by a control write").arg(argument));
        }
    }

    void readWrite(const QString& text, double seconds) {
        std::variant<ControlWrite, QString> write = parseControlWrite(text, seconds);
        if (const QString* pError = std::get_if<QString>(&write)) {
            fail(*pError);
            return;
        }
        m_setup.writes.push_back(std::get<ControlWrite>(write));
    }

    // Counts follow the groups named; every group must be one the render
    // builds.
    void finish() {
        if (m_setup.seconds <= 0) {
            fail(QStringLiteral("--seconds is missing"));
            return;
        }
        const bool noOutputFile = std::all_of(m_setup.outputPaths.begin(),
                m_setup.outputPaths.end(),
                [](const QString& path) { return path.isEmpty(); });
        if (!m_setup.soundConfigPath.isEmpty()) {
            // Live, the devices play the outputs, take the inputs and set
            // the callback size.
            if (!noOutputFile || !m_setup.inputs.empty() || m_framesGiven) {
                fail(QStringLiteral("--live plays through the configured devices: "
                                    "--main, --headphone, --booth, --record, --input and "
                                    "--frames apply to offline renders only"));
                return;
            }
        } else if (noOutputFile) {
            fail(QStringLiteral("no output: give --main, --headphone, --booth or --record"));
            return;
        }
        for (const FileForGroup& load : m_setup.loads) {
            if (!deckGroupPattern().match(load.group).hasMatch()) {
                fail(QStringLiteral("--load wants a [ChannelN] or [SamplerN] group, not '%1'")
                                .arg(load.group));
                return;
            }
        }
        for (const FileForGroup& input : m_setup.inputs) {
            if (!inputGroupPattern().match(input.group).hasMatch()) {
                fail(QStringLiteral("--input wants a [Microphone], [MicrophoneN] or "
                                    "[AuxiliaryN] group, not '%1'")
                                .arg(input.group));
                return;
            }
        }
        m_setup = withNamedChannels(m_setup);
        if (m_setup.decks > kMaxChannelsPerKind || m_setup.samplers > kMaxChannelsPerKind ||
                m_setup.microphones > kMaxChannelsPerKind ||
                m_setup.auxiliaries > kMaxChannelsPerKind) {
            fail(QStringLiteral("at most %1 channels of a kind").arg(kMaxChannelsPerKind));
        }
    }

    const QStringList m_arguments;
    qsizetype m_next = 0;
    bool m_framesGiven = false;
    MixSetup m_setup;
    QString m_error;
};

} // namespace

std::variant<ControlWrite, QString> parseControlWrite(const QString& text, double at) {
    static const QRegularExpression pattern(
            QStringLiteral("^(\\[[^\\[\\],=]+\\]),([^,=\\s]+)=(\\S+)$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        return QStringLiteral("'%1' is not a control write like [Channel1],play=1").arg(text);
    }
    const std::optional<double> value = parseNumber(match.captured(3));
    if (!value) {
        return QStringLiteral("'%1' does not set a number").arg(text);
    }
    return ControlWrite{at, match.captured(1), match.captured(2), *value};
}

std::variant<MixSetup, QString> parseCommandLine(const QStringList& arguments) {
    return CommandLineReader(arguments).read();
}

QString usage() {
    return QStringLiteral(
            "Usage: kwelo-render-mix --seconds S [options] [WRITE | @T WRITE]...\n"
            "       kwelo-render-mix --live SOUNDCONFIG --seconds S [options] [WRITE | @T WRITE]...\n"
            "Renders the engine mixer offline and writes its outputs as float WAV,\n"
            "or plays it live through the sound devices a soundconfig.xml names.\n"
            "\n"
            "  --live FILE         plays for S seconds through the devices of FILE;\n"
            "                      writes at T apply T s after the devices started\n"
            "  --decks N, --samplers N, --microphones N, --auxiliaries N\n"
            "                      channels to build (at least those named below)\n"
            "  --load GROUP=FILE   loads FILE on [ChannelN] or [SamplerN]\n"
            "  --input GROUP=FILE  plays FILE as the device input of [Microphone],\n"
            "                      [MicrophoneN] or [AuxiliaryN]\n"
            "  --rate HZ           sample rate (48000)\n"
            "  --frames N          frames per callback (256, at most 8192)\n"
            "  --seconds S         length of the render\n"
            "  --main FILE, --headphone FILE, --booth FILE, --record FILE\n"
            "                      the outputs to write (a headphone or booth output\n"
            "                      switches that output on)\n"
            "  -v, --verbose       keeps the engine's debug and info lines\n"
            "  WRITE               [Group],item=value, before the first callback\n"
            "  @T WRITE            the same before the first callback at or after T s\n"
            "\n"
            "Exit codes: 0 done, 1 a file cannot be read or written (or, live, the\n"
            "devices cannot be opened), 2 bad command line or a control that does\n"
            "not exist.\n");
}

std::size_t callbackIndexOf(
        double seconds, kwelo::audio::SampleRate sampleRate, std::size_t bufferFrames) {
    const double exactFrame = seconds * sampleRate.toDouble();
    const double nearest = std::round(exactFrame);
    const double frame =
            std::abs(exactFrame - nearest) < kFrameTolerance ? nearest : std::ceil(exactFrame);
    const auto frameIndex = static_cast<std::size_t>(std::max(0.0, frame));
    return (frameIndex + bufferFrames - 1) / bufferFrames;
}

// ---- WAV output ----

// libsndfile writes through these into the QSaveFile, which keeps the bytes
// in a temporary file beside the target until commit.
struct WavWriter::Impl {
    static sf_count_t length(void* pUser) {
        return static_cast<Impl*>(pUser)->file.size();
    }
    static sf_count_t seek(sf_count_t offset, int whence, void* pUser) {
        QSaveFile& file = static_cast<Impl*>(pUser)->file;
        qint64 position = offset;
        if (whence == SEEK_CUR) {
            position += file.pos();
        } else if (whence == SEEK_END) {
            position += file.size();
        }
        return file.seek(position) ? position : -1;
    }
    static sf_count_t read(void* pData, sf_count_t count, void* pUser) {
        return static_cast<Impl*>(pUser)->file.read(static_cast<char*>(pData), count);
    }
    static sf_count_t write(const void* pData, sf_count_t count, void* pUser) {
        return static_cast<Impl*>(pUser)->file.write(static_cast<const char*>(pData), count);
    }
    static sf_count_t tell(void* pUser) {
        return static_cast<Impl*>(pUser)->file.pos();
    }

    explicit Impl(const QString& path) :
            file(path) {
    }

    QSaveFile file;
    SNDFILE* pSndFile = nullptr;
    int channels = 0;
    bool failed = false;
};

WavWriter::WavWriter() = default;

WavWriter::~WavWriter() {
    if (m_pImpl && m_pImpl->pSndFile) {
        sf_close(m_pImpl->pSndFile);
        m_pImpl->file.cancelWriting();
    }
}

bool WavWriter::open(const QString& path,
        int channels,
        kwelo::audio::SampleRate sampleRate,
        QString* pError) {
    // A rename over a FIFO or a device (say /dev/null, as root) would put a
    // regular file in its place.
    const QFileInfo target(path);
    if (target.exists() && !target.isFile() && !target.isDir()) {
        *pError = QStringLiteral("cannot write '%1': not a regular file").arg(path);
        return false;
    }
    m_pImpl = std::make_unique<Impl>(path);
    m_pImpl->channels = channels;
    if (!m_pImpl->file.open(QIODevice::WriteOnly)) {
        *pError = QStringLiteral("cannot write '%1': %2").arg(path, m_pImpl->file.errorString());
        return false;
    }
    SF_VIRTUAL_IO io{&Impl::length, &Impl::seek, &Impl::read, &Impl::write, &Impl::tell};
    SF_INFO info{};
    info.samplerate = static_cast<int>(sampleRate.value());
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    m_pImpl->pSndFile = sf_open_virtual(&io, SFM_WRITE, &info, m_pImpl.get());
    if (!m_pImpl->pSndFile) {
        *pError = QStringLiteral("cannot write '%1': %2")
                          .arg(path, QString::fromUtf8(sf_strerror(nullptr)));
        m_pImpl->file.cancelWriting();
        return false;
    }
    return true;
}

bool WavWriter::write(std::span<const CSAMPLE> samples) {
    if (!m_pImpl || !m_pImpl->pSndFile) {
        return false;
    }
    const auto frames = static_cast<sf_count_t>(samples.size() / m_pImpl->channels);
    if (sf_writef_float(m_pImpl->pSndFile, samples.data(), frames) != frames) {
        m_pImpl->failed = true;
    }
    return !m_pImpl->failed;
}

bool WavWriter::commit(QString* pError) {
    if (!m_pImpl || !m_pImpl->pSndFile) {
        *pError = QStringLiteral("no file open");
        return false;
    }
    const bool closed = sf_close(std::exchange(m_pImpl->pSndFile, nullptr)) == 0;
    QSaveFile& file = m_pImpl->file;
    const bool flushed = closed && !m_pImpl->failed && file.flush() &&
            ::fsync(file.handle()) == 0;
    if (!flushed) {
        *pError = QStringLiteral("cannot write '%1': %2").arg(file.fileName(), file.errorString());
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *pError = QStringLiteral("cannot replace '%1': %2").arg(file.fileName(), file.errorString());
        return false;
    }
    return true;
}

// ---- the driver ----

// Temporary tracks are not saved anywhere.
struct MixDriver::NoSaver : public GlobalTrackCacheSaver {
    void saveEvictedTrack(Track*) noexcept override {
    }
};

struct MixDriver::LiveInput {
    AudioDestination* pDestination = nullptr;
    AudioInput input;
    std::vector<CSAMPLE> samples;
    std::size_t position = 0;
};

MixDriver::MixDriver(const MixSetup& setup) :
        m_setup(withNamedChannels(setup)),
        m_pSaver(std::make_unique<NoSaver>()),
        m_pChannelHandleFactory(std::make_shared<ChannelHandleFactory>()) {
    SoundSourceProxy::registerProviders();
    m_pConfig = std::make_shared<UserSettings>(m_settingsDir.filePath(QStringLiteral("kwelo.cfg")),
            m_setup.resourcePath.isEmpty() ? m_settingsDir.path() : m_setup.resourcePath,
            m_settingsDir.path());
    ControlDoublePrivate::setUserConfig(m_pConfig);
    GlobalTrackCache::createInstance(m_pSaver.get());
    m_pIndicatorTimer = std::make_unique<kwelo::ControlIndicatorTimer>(nullptr);
    if (m_setup.effects) {
        m_pEffectsManager = std::make_unique<EffectsManager>(
                m_pConfig, m_pChannelHandleFactory, m_setup.effectsBackends);
    }
    m_pMixer = std::make_unique<EngineMixer>(
            m_pConfig, kMixerGroup, m_pEffectsManager.get(), m_pChannelHandleFactory, true);
    // As the core services: after the mixer, before the decks. A test that
    // made its own pool keeps it.
    if (!RubberBandWorkerPool::hasInstance()) {
        RubberBandWorkerPool::createInstance(m_pConfig);
        m_ownsRubberBandPool = true;
    }
    ControlObject::set(ConfigKey(QStringLiteral("[App]"), QStringLiteral("samplerate")),
            m_setup.sampleRate.toDouble());
    if (!m_setup.soundConfigPath.isEmpty()) {
        m_pSoundManager = std::make_unique<SoundManager>(m_pConfig,
                m_pMixer.get(),
                SoundManager::DeviceDiscovery::Immediate,
                SoundManager::EnumeratorFactory(),
                m_setup.soundConfigPath);
    }
    addChannels();
    // As the core services start: the units and the output chain once
    // every channel is known.
    if (m_pEffectsManager) {
        m_pEffectsManager->setup();
    }
    if (m_pSoundManager) {
        registerSoundIO();
    } else {
        connectOutputs();
    }
}

MixDriver::~MixDriver() {
    // No callback may run into a mixer that goes.
    m_pSoundManager.reset();
    m_pMixer.reset();
    // The engine has stopped: what the last requests carry can go.
    m_pEffectsManager.reset();
    if (m_ownsRubberBandPool) {
        RubberBandWorkerPool::destroy();
    }
    m_inputs.clear();
    m_tracks.clear();
    GlobalTrackCache::destroyInstance();
    ControlDoublePrivate::setUserConfig(UserSettingsPointer());
}

ChannelHandleAndGroup MixDriver::handleFor(const QString& group) const {
    return ChannelHandleAndGroup(m_pChannelHandleFactory->getOrCreateHandle(group), group);
}

void MixDriver::addDeck(const QString& group, bool primary, int number) {
    // Odd decks start on the crossfader's left, even ones on its right;
    // samplers in the centre.
    const EngineChannel::ChannelOrientation orientation = !primary
            ? EngineChannel::CENTER
            : (number % 2 == 1 ? EngineChannel::LEFT : EngineChannel::RIGHT);
    auto pDeck = std::make_unique<EngineDeck>(handleFor(group),
            m_pConfig,
            m_pMixer.get(),
            m_pEffectsManager.get(),
            orientation,
            primary);
    std::vector<ChannelHandleAndGroup> stems;
    if (primary) {
        for (int stem = 0; stem < kwelo::kMaxSupportedStems; ++stem) {
            stems.push_back(handleFor(EngineDeck::getGroupForStem(group, stem)));
            pDeck->addStemHandle(stems.back());
        }
    }
    m_pMixer->addChannel(std::move(pDeck));
    // As the players do: the deck's equalizer and quick effects.
    if (m_pEffectsManager) {
        m_pEffectsManager->addDeck(handleFor(group));
        for (const ChannelHandleAndGroup& stem : stems) {
            m_pEffectsManager->addStem(stem);
        }
    }
    // As the players do: a deck or sampler feeds the main mix.
    set(group, QStringLiteral("main_mix"), 1.0);
}

void MixDriver::addChannels() {
    for (int i = 1; i <= m_setup.decks; ++i) {
        addDeck(QStringLiteral("[Channel%1]").arg(i), true, i);
    }
    for (int i = 1; i <= m_setup.samplers; ++i) {
        addDeck(QStringLiteral("[Sampler%1]").arg(i), false, i);
    }
    for (int i = 1; i <= m_setup.microphones; ++i) {
        const QString group = microphoneGroup(i);
        m_pMixer->addChannel(std::make_unique<EngineMicrophone>(
                handleFor(group), m_pEffectsManager.get()));
    }
    for (int i = 1; i <= m_setup.auxiliaries; ++i) {
        const QString group = QStringLiteral("[Auxiliary%1]").arg(i);
        m_pMixer->addChannel(std::make_unique<EngineAux>(
                handleFor(group), m_pEffectsManager.get()));
    }
}

// What the players and the core services register, so that any path the
// configuration routes finds its channel.
void MixDriver::registerSoundIO() {
    m_pMixer->registerNonEngineChannelSoundIO(m_pSoundManager.get());
    for (int i = 1; i <= m_setup.decks; ++i) {
        const auto index = static_cast<unsigned char>(i - 1);
        const QString group = QStringLiteral("[Channel%1]").arg(i);
        m_pSoundManager->registerOutput(
                AudioOutput(AudioPath::DECK, 0, kStereoChannels, index), m_pMixer.get());
        m_pSoundManager->registerInput(AudioInput(AudioPath::VINYLCONTROL, 0, kStereoChannels, index),
                dynamic_cast<AudioDestination*>(m_pMixer->getChannel(group)));
    }
    for (int i = 1; i <= m_setup.microphones; ++i) {
        m_pSoundManager->registerInput(AudioInput(AudioPath::MICROPHONE,
                                               0,
                                               kStereoChannels,
                                               static_cast<unsigned char>(i - 1)),
                dynamic_cast<AudioDestination*>(m_pMixer->getChannel(microphoneGroup(i))));
    }
    for (int i = 1; i <= m_setup.auxiliaries; ++i) {
        const QString group = QStringLiteral("[Auxiliary%1]").arg(i);
        m_pSoundManager->registerInput(AudioInput(AudioPath::AUXILIARY,
                                               0,
                                               kStereoChannels,
                                               static_cast<unsigned char>(i - 1)),
                dynamic_cast<AudioDestination*>(m_pMixer->getChannel(group)));
    }
}

void MixDriver::connectOutputs() {
    connectOutput(Output::Main);
    for (const Output output : {Output::Headphone, Output::Booth}) {
        if (!m_setup.outputPaths[static_cast<std::size_t>(output)].isEmpty()) {
            connectOutput(output);
        }
    }
}

void MixDriver::connectOutput(Output output) {
    static const std::array<AudioPath::AudioPathType, 3> kDeviceOutputs = {
            AudioPath::MAIN, AudioPath::HEADPHONES, AudioPath::BOOTH};
    const auto index = static_cast<std::size_t>(output);
    // The record mix needs no device.
    if (index < kDeviceOutputs.size()) {
        m_pMixer->onOutputConnected(AudioOutput(kDeviceOutputs[index], 0, kStereoChannels));
    }
}

EngineBuffer* MixDriver::engineBuffer(const QString& group) const {
    EngineChannel* pChannel = m_pMixer->getChannel(group);
    return pChannel ? pChannel->getEngineBuffer() : nullptr;
}

bool MixDriver::set(const QString& group, const QString& item, double value) {
    ControlObject* pControl =
            ControlObject::getControl(ConfigKey(group, item), ControlFlag::SilentIfMissing);
    if (!pControl) {
        return false;
    }
    // As from outside: the control's owner hears of it (a write through the
    // control object itself would not tell it).
    ControlObject::set(ConfigKey(group, item), value);
    return true;
}

bool MixDriver::load(const QString& group, const QString& path, QString* pError) {
    EngineBuffer* pBuffer = engineBuffer(group);
    if (!pBuffer) {
        *pError = QStringLiteral("there is no deck %1").arg(group);
        return false;
    }
    const QFileInfo fileInfo(path);
    if (!fileInfo.isFile() || !fileInfo.isReadable()) {
        *pError = QStringLiteral("cannot read '%1'").arg(path);
        return false;
    }
    TrackPointer pTrack;
    {
        const GlobalTrackCacheResolver resolver(
                kwelo::FileAccess(kwelo::FileInfo(fileInfo.absoluteFilePath())), true);
        pTrack = resolver.getTrack();
    }
    if (!pTrack) {
        *pError = QStringLiteral("cannot read '%1': no track for it").arg(path);
        return false;
    }
    // Shared with the handlers, which may report after a time-out.
    const auto pOutcome = std::make_shared<std::atomic<int>>(kLoadPending);
    const auto pReason = std::make_shared<QString>();
    const auto onLoaded = QObject::connect(pBuffer, &EngineBuffer::trackLoaded, pBuffer,
            [pOutcome](TrackPointer pNewTrack, TrackPointer) {
                if (pNewTrack) {
                    pOutcome->store(kLoadSucceeded, std::memory_order_release);
                }
            }, Qt::DirectConnection);
    const auto onFailed = QObject::connect(pBuffer, &EngineBuffer::trackLoadFailed, pBuffer,
            [pOutcome, pReason](TrackPointer, const QString& reason) {
                *pReason = reason;
                pOutcome->store(kLoadFailed, std::memory_order_release);
            }, Qt::DirectConnection);
    pBuffer->loadTrack(pTrack, kwelo::StemChannelSelection(), false, nullptr);
    m_pMixer->getWorkerScheduler()->runWorkers();
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    int outcome = kLoadPending;
    while ((outcome = pOutcome->load(std::memory_order_acquire)) == kLoadPending &&
            std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    QObject::disconnect(onLoaded);
    QObject::disconnect(onFailed);
    if (outcome != kLoadSucceeded) {
        *pError = outcome == kLoadFailed
                ? QStringLiteral("cannot load '%1': %2").arg(path, *pReason)
                : QStringLiteral("cannot load '%1': timed out").arg(path);
        return false;
    }
    // The worker clears the loading flag right after its report.
    while (!pBuffer->isTrackLoaded()) {
        if (std::chrono::steady_clock::now() > deadline) {
            *pError = QStringLiteral("cannot load '%1': timed out").arg(path);
            return false;
        }
        std::this_thread::yield();
    }
    m_tracks.push_back(std::move(pTrack));
    return true;
}

bool MixDriver::attachInput(const QString& group, const QString& path, QString* pError) {
    const QRegularExpressionMatch match = inputGroupPattern().match(group);
    auto* pDestination = dynamic_cast<AudioDestination*>(m_pMixer->getChannel(group));
    if (!match.hasMatch() || !pDestination) {
        *pError = QStringLiteral("there is no live input %1").arg(group);
        return false;
    }
    SF_INFO info{};
    SNDFILE* pFile = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!pFile) {
        *pError = QStringLiteral("cannot read '%1': %2")
                          .arg(path, QString::fromUtf8(sf_strerror(nullptr)));
        return false;
    }
    if (info.samplerate != static_cast<int>(m_setup.sampleRate.value()) || info.channels < 1 ||
            info.channels > kStereoChannels) {
        sf_close(pFile);
        *pError = QStringLiteral("'%1' must be mono or stereo at %2 Hz")
                          .arg(path, QString::number(m_setup.sampleRate.value()));
        return false;
    }
    std::vector<CSAMPLE> fileSamples(static_cast<std::size_t>(info.frames * info.channels));
    const sf_count_t frames = sf_readf_float(pFile, fileSamples.data(), info.frames);
    sf_close(pFile);
    auto pInput = std::make_unique<LiveInput>(LiveInput{pDestination,
            AudioInput(match.captured(1) == QLatin1String("Microphone") ? AudioPath::MICROPHONE
                                                                        : AudioPath::AUXILIARY,
                    0,
                    kStereoChannels,
                    static_cast<unsigned char>(inputNumber(match) - 1)),
            {},
            0});
    pInput->samples.resize(static_cast<std::size_t>(frames) * kStereoChannels);
    for (sf_count_t frame = 0; frame < frames; ++frame) {
        for (int channel = 0; channel < kStereoChannels; ++channel) {
            pInput->samples[frame * kStereoChannels + channel] =
                    fileSamples[frame * info.channels + std::min(channel, info.channels - 1)];
        }
    }
    // Silence after the file's end, one callback long.
    pInput->samples.resize(pInput->samples.size() + samplesPerCallback(), 0.0f);
    pDestination->onInputConfigured(pInput->input);
    m_pMixer->onInputConnected(pInput->input);
    m_inputs.push_back(std::move(pInput));
    return true;
}

void MixDriver::feedInputs() {
    const std::size_t samples = samplesPerCallback();
    for (const auto& pInput : m_inputs) {
        const std::size_t last = pInput->samples.size() - samples;
        const std::size_t position = std::min(pInput->position, last);
        pInput->pDestination->receiveBuffer(pInput->input,
                pInput->samples.data() + position,
                static_cast<unsigned int>(m_setup.bufferFrames));
        pInput->position = std::min(position + samples, last);
    }
}

void MixDriver::fillCaches() {
    waitForCaches(kLiveReadFrames);
}

void MixDriver::waitForCaches(SINT marginFrames) {
    for (int kind = 0; kind < 2; ++kind) {
        const int count = kind == 0 ? m_setup.decks : m_setup.samplers;
        for (int i = 1; i <= count; ++i) {
            const QString group = kind == 0 ? QStringLiteral("[Channel%1]").arg(i)
                                            : QStringLiteral("[Sampler%1]").arg(i);
            waitUntilCached(engineBuffer(group),
                    m_pMixer->getWorkerScheduler(),
                    kReadMarginFrames,
                    marginFrames,
                    kTimeout);
        }
    }
}

void MixDriver::runCallback() {
    waitForCaches(kReadMarginFrames);
    {
        const kwelo::realtime::ScopedEngineThread engineThread;
        const ScopedFlushDenormals flushDenormals;
        feedInputs();
        m_pMixer->process(samplesPerCallback());
    }
    if (m_pEffectsManager) {
        m_pEffectsManager->getMessenger()->processEffectsResponses();
    }
    ++m_callbacks;
}

std::span<const CSAMPLE> MixDriver::output(Output output) const {
    static const std::array<AudioOutput, kOutputCount> kOutputs = {
            AudioOutput(AudioPath::MAIN, 0, kStereoChannels),
            AudioOutput(AudioPath::HEADPHONES, 0, kStereoChannels),
            AudioOutput(AudioPath::BOOTH, 0, kStereoChannels),
            AudioOutput(AudioPath::RECORD_BROADCAST, 0, kStereoChannels)};
    const std::span<const CSAMPLE> buffer =
            m_pMixer->buffer(kOutputs[static_cast<std::size_t>(output)]);
    return buffer.first(std::min(buffer.size(), samplesPerCallback()));
}

namespace {

std::vector<ControlWrite> writesInTimeOrder(std::vector<ControlWrite> writes) {
    std::stable_sort(writes.begin(), writes.end(), [](const ControlWrite& a, const ControlWrite& b) {
        return a.seconds < b.seconds;
    });
    return writes;
}

} // namespace

int MixDriver::prepare(QString* pError) {
    for (const ControlWrite& write : m_setup.writes) {
        if (!ControlObject::getControl(
                    ConfigKey(write.group, write.item), ControlFlag::SilentIfMissing)) {
            *pError = QStringLiteral("there is no control %1,%2").arg(write.group, write.item);
            return 2;
        }
    }
    for (const FileForGroup& load : m_setup.loads) {
        if (!this->load(load.group, load.path, pError)) {
            return 1;
        }
    }
    for (const FileForGroup& input : m_setup.inputs) {
        if (!attachInput(input.group, input.path, pError)) {
            return 1;
        }
    }
    return 0;
}

int MixDriver::render(QString* pError) {
    if (const int exitCode = prepare(pError); exitCode != 0) {
        return exitCode;
    }
    std::array<std::unique_ptr<WavWriter>, kOutputCount> writers;
    for (std::size_t i = 0; i < kOutputCount; ++i) {
        if (m_setup.outputPaths[i].isEmpty()) {
            continue;
        }
        writers[i] = std::make_unique<WavWriter>();
        if (!writers[i]->open(m_setup.outputPaths[i], kStereoChannels, m_setup.sampleRate, pError)) {
            return 1;
        }
    }
    const std::vector<ControlWrite> writes = writesInTimeOrder(m_setup.writes);
    const std::size_t callbacks = callbackIndexOf(
            m_setup.seconds, m_setup.sampleRate, m_setup.bufferFrames);
    auto nextWrite = writes.cbegin();
    for (std::size_t callback = 0; callback < callbacks; ++callback) {
        for (; nextWrite != writes.cend() &&
                callbackIndexOf(nextWrite->seconds, m_setup.sampleRate, m_setup.bufferFrames) <=
                        callback;
                ++nextWrite) {
            set(nextWrite->group, nextWrite->item, nextWrite->value);
        }
        runCallback();
        for (std::size_t i = 0; i < kOutputCount; ++i) {
            if (writers[i] && !writers[i]->write(output(static_cast<Output>(i)))) {
                *pError = QStringLiteral("cannot write '%1'").arg(m_setup.outputPaths[i]);
                return 1;
            }
        }
    }
    for (std::size_t i = 0; i < kOutputCount; ++i) {
        if (writers[i] && !writers[i]->commit(pError)) {
            return 1;
        }
    }
    return 0;
}

SoundDeviceStatus MixDriver::startDevices(QString* pError) {
    if (!m_pSoundManager) {
        *pError = QStringLiteral("no sound configuration to play through");
        return SoundDeviceStatus::Failed;
    }
    const SoundDeviceStatus status = m_pSoundManager->setupDevices();
    if (status != SoundDeviceStatus::Ok) {
        *pError = QStringLiteral("cannot open the sound devices of '%1': %2")
                          .arg(m_setup.soundConfigPath,
                                  m_pSoundManager->getLastErrorMessage(status));
    }
    return status;
}

void MixDriver::stopDevices() {
    if (m_pSoundManager) {
        m_pSoundManager->closeDevices();
    }
}

int MixDriver::play(QString* pError) {
    // The manager would fall back to its defaults.
    if (!QFileInfo(m_setup.soundConfigPath).isFile()) {
        *pError = QStringLiteral("cannot read '%1'").arg(m_setup.soundConfigPath);
        return 1;
    }
    if (const int exitCode = prepare(pError); exitCode != 0) {
        return exitCode;
    }
    fillCaches();
    const std::vector<ControlWrite> writes = writesInTimeOrder(m_setup.writes);
    auto nextWrite = writes.cbegin();
    // What applies from the start goes in before the first callback.
    for (; nextWrite != writes.cend() && nextWrite->seconds <= 0; ++nextWrite) {
        set(nextWrite->group, nextWrite->item, nextWrite->value);
    }
    if (startDevices(pError) != SoundDeviceStatus::Ok) {
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto at = [start](double seconds) {
        return start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(seconds));
    };
    const auto end = at(m_setup.seconds);
    for (; nextWrite != writes.cend() && at(nextWrite->seconds) < end; ++nextWrite) {
        std::this_thread::sleep_until(at(nextWrite->seconds));
        set(nextWrite->group, nextWrite->item, nextWrite->value);
    }
    std::this_thread::sleep_until(end);
    stopDevices();
    return 0;
}

} // namespace kwelo::rendermix

#include "support/deckdriver/deckdriver.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "control/controlindicatortimer.h"
#include "control/controlobject.h"
#include "engine/cachingreader/cachingreader.h"
#include "engine/channelhandle.h"
#include "engine/channels/enginechannel.h"
#include "engine/enginebuffer.h"
#include "engine/engineworkerscheduler.h"
#include "mixdriver.h"
#include "offlinedeck.h"
#include "sources/soundsourceproxy.h"
#include "track/track.h"
#include "util/realtime.h"

namespace kwelo::test {

namespace {

constexpr auto kTimeout = std::chrono::seconds(30);
// What a scaler may read beyond one callback's frames (the time stretcher's
// look-ahead included).
constexpr SINT kReadMarginFrames = 16384;
// What a load reported.
constexpr int kLoadPending = 0;
constexpr int kLoadSucceeded = 1;
constexpr int kLoadFailed = -1;

// The settings and the application's controls, shared by the live drivers.
struct SharedEnvironment {
    explicit SharedEnvironment(kwelo::audio::SampleRate sampleRate) {
        pConfig = std::make_shared<UserSettings>(
                settingsDir.filePath(QStringLiteral("kwelo.cfg")),
                settingsDir.path(),
                settingsDir.path());
        ControlDoublePrivate::setUserConfig(pConfig);
        pSampleRate = std::make_unique<ControlObject>(
                ConfigKey(QStringLiteral("[App]"), QStringLiteral("samplerate")));
        pSampleRate->set(sampleRate.toDouble());
        pKeylockEngine = std::make_unique<ControlObject>(
                ConfigKey(QStringLiteral("[App]"), QStringLiteral("keylock_engine")));
        // The deck's lights blink with it; tests tick it by hand.
        pIndicatorTimer = std::make_unique<ControlIndicatorTimer>(nullptr);
    }
    ~SharedEnvironment() {
        pIndicatorTimer.reset();
        pKeylockEngine.reset();
        pSampleRate.reset();
        ControlDoublePrivate::setUserConfig(UserSettingsPointer());
    }

    QTemporaryDir settingsDir;
    UserSettingsPointer pConfig;
    std::unique_ptr<ControlObject> pSampleRate;
    std::unique_ptr<ControlObject> pKeylockEngine;
    std::unique_ptr<ControlIndicatorTimer> pIndicatorTimer;
};

// Stands for the deck where another deck clones it; the driver renders the
// engine buffer itself.
class DriverChannel : public EngineChannel {
  public:
    DriverChannel(const QString& group, EngineBuffer* pBuffer) :
            EngineChannel(ChannelHandleAndGroup(ChannelHandleFactory().getOrCreateHandle(group), group),
                    EngineChannel::CENTER,
                    nullptr,
                    false,
                    false),
            m_pBuffer(pBuffer) {
    }

    void process(CSAMPLE* pOut, const std::size_t bufferSize) override {
        m_pBuffer->process(pOut, bufferSize);
    }
    ActiveState updateActiveState() override {
        return ActiveState::Active;
    }
    EngineBuffer* getEngineBuffer() override {
        return m_pBuffer;
    }

  private:
    EngineBuffer* const m_pBuffer;
};

int s_liveDrivers = 0;
std::unique_ptr<SharedEnvironment> s_pEnvironment;

} // namespace

DeckDriver::DeckDriver() :
        DeckDriver(Options()) {
}

DeckDriver::DeckDriver(Options options) :
        m_options(std::move(options)) {
    SoundSourceProxy::registerProviders();
    if (s_liveDrivers++ == 0) {
        s_pEnvironment = std::make_unique<SharedEnvironment>(m_options.sampleRate);
    }
    m_pPassthrough = std::make_unique<ControlObject>(
            ConfigKey(m_options.group, QStringLiteral("passthrough")));
    m_pReplayGain = std::make_unique<ControlObject>(
            ConfigKey(m_options.group, QStringLiteral("replaygain")));
    m_pScheduler = std::make_unique<EngineWorkerScheduler>();
    m_pScheduler->start();
    m_pDeck = std::make_unique<EngineBuffer>(m_options.group,
            s_pEnvironment->pConfig,
            nullptr,
            nullptr,
            m_options.maxChannels);
    m_pDeck->bindWorkers(m_pScheduler.get());
    m_pChannel = std::make_unique<DriverChannel>(m_options.group, m_pDeck.get());
}

DeckDriver::~DeckDriver() {
    m_pChannel.reset();
    m_pDeck.reset();
    m_pScheduler.reset();
    m_pReplayGain.reset();
    m_pPassthrough.reset();
    if (--s_liveDrivers == 0) {
        s_pEnvironment.reset();
    }
}

EngineChannel* DeckDriver::channel() const {
    return m_pChannel.get();
}

UserSettingsPointer DeckDriver::config() const {
    return s_pEnvironment->pConfig;
}

ControlIndicatorTimer& DeckDriver::indicatorTimer() {
    return *s_pEnvironment->pIndicatorTimer;
}

ControlObject* DeckDriver::control(const QString& group, const QString& item) {
    return ControlObject::getControl(ConfigKey(group, item));
}

void DeckDriver::set(const QString& item, double value) {
    ControlObject::set(ConfigKey(m_options.group, item), value);
}

double DeckDriver::get(const QString& item) const {
    return ControlObject::get(ConfigKey(m_options.group, item));
}

std::size_t DeckDriver::samplesPerCallback() const {
    return m_options.bufferFrames * m_pDeck->getChannelCount();
}

bool DeckDriver::load(const QString& path, bool play, EngineChannel* pCloneFrom) {
    return load(Track::newTemporary(path), play, pCloneFrom);
}

bool DeckDriver::load(TrackPointer pTrack, bool play, EngineChannel* pCloneFrom) {
    // The outcome is handed over through one atomic, stored with release by
    // the worker thread that reports and read with acquire here. The
    // callbacks share its ownership, so a report that arrives after a timeout
    // writes to live memory, not to this call's finished frame.
    const auto pOutcome = std::make_shared<std::atomic<int>>(kLoadPending);
    const auto onLoaded = QObject::connect(m_pDeck.get(), &EngineBuffer::trackLoaded,
            m_pDeck.get(), [pOutcome](TrackPointer pNewTrack, TrackPointer) {
                if (pNewTrack) {
                    pOutcome->store(kLoadSucceeded, std::memory_order_release);
                }
            }, Qt::DirectConnection);
    const auto onFailed = QObject::connect(m_pDeck.get(), &EngineBuffer::trackLoadFailed,
            m_pDeck.get(), [pOutcome](TrackPointer, const QString&) {
                pOutcome->store(kLoadFailed, std::memory_order_release);
            }, Qt::DirectConnection);

    m_pTrack = std::move(pTrack);
    m_pDeck->loadTrack(m_pTrack, kwelo::StemChannelSelection(), play, pCloneFrom);
    m_pScheduler->runWorkers();
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    int outcome = kLoadPending;
    while ((outcome = pOutcome->load(std::memory_order_acquire)) == kLoadPending &&
            std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    QObject::disconnect(onLoaded);
    QObject::disconnect(onFailed);
    bool loaded = outcome == kLoadSucceeded;
    // The worker clears the loading flag right after its report.
    while (loaded && !m_pDeck->isTrackLoaded()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return loaded;
}

void DeckDriver::waitForCache() {
    kwelo::rendermix::waitUntilCached(
            m_pDeck.get(), m_pScheduler.get(), kReadMarginFrames, kReadMarginFrames, kTimeout);
}

void DeckDriver::runCallback(CSAMPLE* out) {
    const kwelo::realtime::ScopedEngineThread engineThread;
    const kwelo::rendermix::ScopedFlushDenormals flushDenormals;
    if (m_options.offline) {
        waitForCache();
    }
    const std::size_t samples = samplesPerCallback();
    m_pDeck->process(out, samples);
    m_pDeck->postProcessLocalBpm();
    m_pDeck->postProcess(m_options.bufferFrames * 2);
    m_pScheduler->runWorkers();
}

std::vector<CSAMPLE> DeckDriver::render(std::size_t callbacks) {
    const std::size_t samples = samplesPerCallback();
    std::vector<CSAMPLE> out(callbacks * samples);
    for (std::size_t i = 0; i < callbacks; ++i) {
        runCallback(out.data() + i * samples);
    }
    return out;
}

bool DeckDriver::writeWav(const QString& path,
        const std::vector<CSAMPLE>& samples,
        kwelo::audio::ChannelCount channels,
        kwelo::audio::SampleRate sampleRate) {
    kwelo::rendermix::WavWriter writer;
    QString error;
    return writer.open(path, channels, sampleRate, &error) && writer.write(samples) &&
            writer.commit(&error);
}

} // namespace kwelo::test

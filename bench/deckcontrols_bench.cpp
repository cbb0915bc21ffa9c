// The engine thread's per-callback deck-control work of four decks with
// 120 BPM beat grids, one of them looping over 4 beats, at 64 and 1024
// frames per callback.
//
// ControlsOnly: the sequence the deck runs on its controls each callback
// (the speed calculation, the loop trigger the read-ahead asks for, the wrap
// report, then every control's frame info and process, then every control's
// read-ahead hints), once with the rate, quantize and looping controls and
// once with copies of the stand-ins they replaced (which answered with the
// tempo ratio, no beats and no loop). Both run here, on the same positions,
// so the difference is what the controls cost.
//
// FullCallback: the whole callback of the same four decks through the deck
// driver (reader, scaler, controls, indicators), for the share the controls
// take of it. The stand-ins cannot be put back into the deck in this build,
// so this one has no stand-in twin; ControlsOnly is the comparison.
//
// Every benchmark counts the heap allocations of the measured loop; there
// must be none.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <array>
#include <memory>
#include <vector>

#include "control/controlobject.h"
#include "control/controlpushbutton.h"
#include "engine/controls/loopingcontrol.h"
#include "engine/controls/quantizecontrol.h"
#include "engine/controls/ratecontrol.h"
#include "engine/enginebuffer.h"
#include "engine/scopedcontrolsettings.h"
#include "support/allocationcounter.h"
#include "support/deckdriver/deckdriver.h"
#include "track/track.h"

namespace {

using kwelo::audio::FramePos;
using kwelo::audio::SampleRate;

constexpr int kDecks = 4;
constexpr int kToneSeconds = 10;
const SampleRate kSampleRate(44100);
const FramePos kTrackEnd(44100.0 * kToneSeconds);
// 4 beats at 120 BPM, from the first beat.
constexpr double kLoopStart = 0;
constexpr double kLoopEnd = 4 * 22050;

BeatsPointer grid120() {
    return kwelo::Beats::fromConstTempo(kSampleRate, FramePos(0), kwelo::Bpm(120));
}

QString deckGroup(int index) {
    return QStringLiteral("[Channel%1]").arg(index + 1);
}

// --- the stand-ins the rate, quantize and looping controls replaced ---

class StandInQuantizeControl : public EngineControl {
  public:
    StandInQuantizeControl(const QString& group, UserSettingsPointer pConfig) :
            EngineControl(group, std::move(pConfig)),
            m_pQuantize(std::make_unique<ControlPushButton>(
                    ConfigKey(group, QStringLiteral("quantize")), true)) {
        m_pQuantize->setButtonMode(kwelo::control::ButtonMode::Toggle);
    }

  private:
    std::unique_ptr<ControlPushButton> m_pQuantize;
};

class StandInLoopingControl : public EngineControl {
  public:
    using EngineControl::EngineControl;
    FramePos nextTrigger(bool, FramePos, FramePos* pTarget) {
        *pTarget = FramePos();
        return FramePos();
    }
};

class StandInRateControl : public EngineControl {
  public:
    StandInRateControl(const QString& group, UserSettingsPointer pConfig) :
            EngineControl(group, std::move(pConfig)),
            m_pRateRatio(std::make_unique<ControlObject>(
                    ConfigKey(group, QStringLiteral("rate_ratio")), true, false, false, 1.0)) {
    }
    double calculateSpeed(double,
            double tempoRatio,
            bool paused,
            std::size_t,
            bool* pIsScratching,
            bool* pIsReverse) {
        *pIsScratching = false;
        *pIsReverse = false;
        return paused ? 0.0 : tempoRatio;
    }
    void notifyWrapAround(FramePos, FramePos) {
    }

  private:
    std::unique_ptr<ControlObject> m_pRateRatio;
};

// The controls of one deck and its play position, run as the deck runs them.
template<typename Quantize, typename Looping, typename Rate>
class DeckControls {
  public:
    DeckControls(const QString& group, const UserSettingsPointer& pConfig, bool looping) :
            m_quantize(group, pConfig),
            m_looping(group, pConfig),
            m_rate(group, pConfig),
            m_controls{&m_quantize, &m_looping, &m_rate} {
        if constexpr (std::is_same_v<Looping, LoopingControl>) {
            m_looping.setRateControl(&m_rate);
        }
        for (EngineControl* pControl : m_controls) {
            pControl->setFrameInfo(m_position, kTrackEnd, kSampleRate);
        }
        const TrackPointer pTrack = Track::newTemporary(QStringLiteral("/nonexistent/deck.wav"));
        pTrack->trySetBeats(grid120());
        for (EngineControl* pControl : m_controls) {
            pControl->trackLoaded(pTrack);
        }
        if constexpr (std::is_same_v<Looping, LoopingControl>) {
            if (looping) {
                m_looping.setLoop(FramePos(kLoopStart), FramePos(kLoopEnd), true);
            }
        }
        m_hints.reserve(16);
    }

    void callback(std::size_t frames) {
        bool scratching = false;
        bool reverse = false;
        const std::size_t samples = frames * 2;
        const double speed =
                m_rate.calculateSpeed(1.0, 1.0, false, samples, &scratching, &reverse);
        FramePos target;
        const FramePos trigger = m_looping.nextTrigger(reverse, m_position, &target);
        FramePos next = m_position + speed * static_cast<double>(frames);
        if (trigger.isValid() && target.isValid() && next >= trigger) {
            next = target + (next - trigger);
            m_rate.notifyWrapAround(trigger, target);
        }
        if (next >= kTrackEnd) {
            next = FramePos(0);
        }
        m_position = next;
        for (EngineControl* pControl : m_controls) {
            pControl->setFrameInfo(m_position, kTrackEnd, kSampleRate);
            pControl->process(speed, m_position, samples);
        }
        m_hints.clear();
        for (EngineControl* pControl : m_controls) {
            pControl->hintReader(&m_hints);
        }
        benchmark::DoNotOptimize(m_hints.data());
    }

  private:
    Quantize m_quantize;
    Looping m_looping;
    Rate m_rate;
    std::array<EngineControl*, 3> m_controls;
    FramePos m_position = FramePos(1000);
    HintVector m_hints;
};

template<typename Deck>
void runControlsOnly(benchmark::State& state) {
    const std::size_t frames = static_cast<std::size_t>(state.range(0));
    const kwelo::test::ScopedControlSettings settings;
    // What the deck and the application own around the controls.
    std::vector<std::unique_ptr<ControlObject>> owned;
    owned.push_back(std::make_unique<ControlObject>(
            ConfigKey(QStringLiteral("[App]"), QStringLiteral("samplerate"))));
    owned.back()->set(kSampleRate.toDouble());
    for (int i = 0; i < kDecks; ++i) {
        for (const char* item : {"slip_enabled", "play", "repeat", "sync_mode"}) {
            owned.push_back(std::make_unique<ControlObject>(
                    ConfigKey(deckGroup(i), QString::fromLatin1(item))));
        }
    }
    std::vector<std::unique_ptr<Deck>> decks;
    for (int i = 0; i < kDecks; ++i) {
        decks.push_back(std::make_unique<Deck>(deckGroup(i), settings.config(), i == 0));
    }
    for (int i = 0; i < 100; ++i) {
        for (auto& pDeck : decks) {
            pDeck->callback(frames);
        }
    }
    const kwelo::test::ScopedAllocationCounter counter;
    for (auto _ : state) {
        for (auto& pDeck : decks) {
            pDeck->callback(frames);
        }
    }
    state.counters["allocations"] = static_cast<double>(counter.allocations());
    state.counters["frees"] = static_cast<double>(counter.frees());
}

using NewDeck = DeckControls<QuantizeControl, LoopingControl, RateControl>;
using StandInDeck = DeckControls<StandInQuantizeControl, StandInLoopingControl, StandInRateControl>;

void BM_ControlsOnly_New(benchmark::State& state) {
    runControlsOnly<NewDeck>(state);
}
BENCHMARK(BM_ControlsOnly_New)->Arg(64)->Arg(1024);

void BM_ControlsOnly_StandIns(benchmark::State& state) {
    runControlsOnly<StandInDeck>(state);
}
BENCHMARK(BM_ControlsOnly_StandIns)->Arg(64)->Arg(1024);

// --- the whole callback of four decks ---

QString makeTone(const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("tone.wav"));
    QProcess sox;
    sox.start(QStringLiteral("sox"),
            {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                    QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"),
                    QStringLiteral("16"), path, QStringLiteral("synth"),
                    QString::number(kToneSeconds), QStringLiteral("sine"),
                    QStringLiteral("440"), QStringLiteral("pinknoise"),
                    QStringLiteral("vol"), QStringLiteral("0.6")});
    if (!sox.waitForFinished(60000) || sox.exitCode() != 0) {
        return QString();
    }
    return path;
}

void BM_FullCallback_New(benchmark::State& state) {
    const std::size_t frames = static_cast<std::size_t>(state.range(0));
    QTemporaryDir dir;
    const QString path = makeTone(dir);
    if (path.isEmpty()) {
        state.SkipWithError("sox failed");
        return;
    }
    std::vector<std::unique_ptr<kwelo::test::DeckDriver>> drivers;
    for (int i = 0; i < kDecks; ++i) {
        kwelo::test::DeckDriver::Options options;
        options.group = deckGroup(i);
        options.bufferFrames = frames;
        drivers.push_back(std::make_unique<kwelo::test::DeckDriver>(options));
        if (!drivers.back()->load(path, true)) {
            state.SkipWithError("load failed");
            return;
        }
        drivers.back()->track()->trySetBeats(grid120());
        drivers.back()->set(QStringLiteral("repeat"), 1);
    }
    drivers[0]->deck().setLoop(FramePos(kLoopStart), FramePos(kLoopEnd), true);
    // One pass over the whole track fills every deck's cache.
    const std::size_t warmUpCallbacks = kToneSeconds * 44100 / frames + 10;
    for (auto& pDriver : drivers) {
        pDriver->render(warmUpCallbacks);
    }
    std::vector<CSAMPLE> out(drivers[0]->samplesPerCallback());
    const kwelo::test::ScopedAllocationCounter counter;
    for (auto _ : state) {
        for (auto& pDriver : drivers) {
            pDriver->deck().process(out.data(), out.size());
            pDriver->deck().postProcess(out.size());
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["allocations"] = static_cast<double>(counter.allocations());
    state.counters["frees"] = static_cast<double>(counter.frees());
    state.counters["loop_enabled"] = drivers[0]->get(QStringLiteral("loop_enabled"));
}
BENCHMARK(BM_FullCallback_New)->Arg(64)->Arg(1024);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

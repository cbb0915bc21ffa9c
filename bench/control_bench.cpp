// Reading and setting controls from the audio thread: a polling proxy's get
// against a raw atomic load, and a set with 0, 1 and 8 queued receivers on
// another thread.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <memory>
#include <vector>

#include "control/controlobject.h"
#include "control/controlproxy.h"
#include "control/pollingcontrolproxy.h"

namespace {

void ensureApplication() {
    static int argc = 1;
    static char name[] = "control_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* pApp = new QCoreApplication(argc, argv);
    Q_UNUSED(pApp);
}

void BM_RawAtomicLoad(benchmark::State& state) {
    std::atomic<double> value{0.5};
    for (auto _ : state) {
        benchmark::DoNotOptimize(value.load());
    }
}
BENCHMARK(BM_RawAtomicLoad);

void BM_PollingControlProxyGet(benchmark::State& state) {
    ControlObject owner(ConfigKey("[Bench]", "get"));
    owner.set(0.5);
    const PollingControlProxy proxy(ConfigKey("[Bench]", "get"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(proxy.get());
    }
}
BENCHMARK(BM_PollingControlProxyGet);

void BM_RawAtomicExchange(benchmark::State& state) {
    std::atomic<double> value{0.0};
    double next = 0;
    for (auto _ : state) {
        next = next == 0 ? 1 : 0;
        benchmark::DoNotOptimize(value.exchange(next));
    }
}
BENCHMARK(BM_RawAtomicExchange);

// Receivers are control proxies living on a thread with an event loop, as
// the GUI thread's are while the audio thread sets.
void BM_PollingControlProxySet(benchmark::State& state) {
    ensureApplication();
    const int receivers = static_cast<int>(state.range(0));
    const ConfigKey key("[Bench]", "set");
    ControlObject owner(key);
    QThread receiverThread;
    receiverThread.start();
    std::atomic<qint64> delivered{0};
    std::vector<std::unique_ptr<ControlProxy>> proxies;
    for (int i = 0; i < receivers; ++i) {
        auto pProxy = std::make_unique<ControlProxy>(key);
        pProxy->connectValueChanged(
                pProxy.get(), [&delivered](double) { delivered.fetch_add(1); },
                Qt::QueuedConnection);
        pProxy->moveToThread(&receiverThread);
        proxies.push_back(std::move(pProxy));
    }
    PollingControlProxy proxy(key);
    double value = 0;
    for (auto _ : state) {
        value = value == 0 ? 1 : 0;  // never a no-op
        proxy.set(value);
    }
    const qint64 expected = static_cast<qint64>(state.iterations()) * receivers;
    while (delivered.load() < expected) {
        QThread::msleep(1);
    }
    receiverThread.quit();
    receiverThread.wait();
    state.counters["delivered"] = static_cast<double>(delivered.load());
}
BENCHMARK(BM_PollingControlProxySet)->Arg(0)->Arg(1)->Arg(8);

}  // namespace

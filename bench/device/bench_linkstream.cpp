// How fast the link moves sample frames from the bulk stream into the frame
// buffer when the instrument answers every read at once. A full-speed bulk
// endpoint carries about 1,500 frames of 770 bytes a second; the link must
// stay far above that so it is never what limits the display.

#include "libusbdevice.h"
#include "simbus.h"
#include "siminstrument.h"

#include <QLoggingCategory>

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <thread>

namespace {

double cpuSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void streamAtZeroFramePeriod(benchmark::State& state) {
    QLoggingCategory::setFilterRules(QStringLiteral("orv.device.link.debug=false"));
    orvsim::Bus& bus = orvsim::Bus::instance();
    bus.reset();
    bus.setRecording(false);
    orvsim::InstrumentConfig config;
    config.framePeriod = std::chrono::microseconds(0);
    auto instrument = std::make_shared<orvsim::Instrument>(config);
    bus.plug(instrument);

    LibUsbDevice link;
    link.initialize();
    link.openDevice(QString());
    if (!link.connected) {
        state.SkipWithError("the simulated instrument did not open");
        return;
    }
    link.startStreaming();

    const std::uint32_t sentBefore = instrument->framesSent();
    const double processBefore = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double consumerBefore = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    std::int64_t delivered = 0;
    for (auto _ : state) {
        // The plot tick's part: take whatever was staged last.
        while (!link.takeFrame())
            std::this_thread::yield();
        benchmark::DoNotOptimize(link.frameBuffer[768]);
        ++delivered;
    }
    const double consumer = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - consumerBefore;
    const double process = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processBefore;
    const double completions = double(instrument->framesSent() - sentBefore);

    link.closeDevice();
    bus.reset();
    bus.setRecording(true);

    using benchmark::Counter;
    state.counters["frames_per_s"] = Counter(double(delivered), Counter::kIsRate);
    state.counters["completions_per_s"] = Counter(completions, Counter::kIsRate);
    // CPU of the stream itself (worker, completions and the simulated bus),
    // without the consumer's spinning, per completed transfer.
    state.counters["stream_cpu_us_per_frame"] =
        completions > 0 ? (process - consumer) * 1e6 / completions : 0;
    state.counters["total_cpu_us_per_frame"] = delivered > 0 ? process * 1e6 / double(delivered) : 0;
}

} // namespace

BENCHMARK(streamAtZeroFramePeriod)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

BENCHMARK_MAIN();

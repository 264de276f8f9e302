// The whole display road, end to end: the real window, connected to the
// simulated instrument over the simulated USB bus, streaming a frame every
// 4 ms (250 per second) for ten seconds, with two analog traces and the
// eight logic traces on a 1920x1080 plot; then with the spectrum and twenty
// faded copies per channel on as well, and with the spectrum and
// persistence (BM_LiveStream/0, /1, /2).
//
// Counters: redraws per second (paints that showed a new frame), frames the instrument sent that
// never reached the screen, the latency from a frame's completion on the
// bus (where the link stages it) to the end of the paint that first shows
// it, p50 and p99, and the process CPU over the run as a share of one core.
//
//   bench_display_live --benchmark_repetitions=3

#include "isolatedsession.h"
#include "simbus.h"
#include "siminstrument.h"
#include "tellurineinterface.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGroupBox>
#include <QSlider>
#include <QThreadPool>
#include <QTimer>
#include <qcustomplot.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr auto FramePeriod = std::chrono::milliseconds(4);
constexpr int RunMs = 10000;
constexpr int FrameCounterOffset = 768;
// What is shown beyond the traces.
enum Extras { PlainScene = 0, WithGhosts = 1, WithPersistence = 2 };

qint64 nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now().time_since_epoch())
        .count();
}

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The simulated instrument, noting when each frame leaves it. The counter
// byte wraps every 256 frames (about a second), far longer than any frame
// waits, so it names a frame without doubt.
class TimedInstrument : public orvsim::Instrument {
public:
    using Instrument::Instrument;

    int bulkIn(std::uint8_t endpoint, std::size_t maxLength, std::vector<std::uint8_t>& data,
               orvsim::Clock::time_point now, orvsim::Clock::time_point& retryAt) override {
        const int status = Instrument::bulkIn(endpoint, maxLength, data, now, retryAt);
        if (data.size() > FrameCounterOffset) {
            std::lock_guard lock(mutex);
            sentAtUs[data[FrameCounterOffset]] = nowUs();
            ++sent;
        }
        return status;
    }

    qint64 sentAt(int counter) const {
        std::lock_guard lock(mutex);
        return sentAtUs[std::size_t(counter & 0xFF)];
    }
    quint64 sentCount() const {
        std::lock_guard lock(mutex);
        return sent;
    }

private:
    mutable std::mutex mutex;
    std::array<qint64, 256> sentAtUs{};
    quint64 sent = 0;
};

// Sees every paint of the plot end, which no signal of the widget tells.
class PaintWatch : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        const bool paint = receiver == watched && event->type() == QEvent::Paint;
        const bool result = QApplication::notify(receiver, event);
        if (paint && onPainted)
            onPainted();
        return result;
    }

    QObject* watched = nullptr;
    std::function<void()> onPainted;
};

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = std::size_t(p * double(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

void BM_LiveStream(benchmark::State& state) {
    auto* app = static_cast<PaintWatch*>(QCoreApplication::instance());
    for (auto _ : state) {
        IsolatedSession session;
        orvsim::Bus::instance().reset();
        orvsim::InstrumentConfig config;
        config.framePeriod = FramePeriod;
        auto instrument = std::make_shared<TimedInstrument>(config);
        orvsim::Bus::instance().plug(instrument);

        auto window = std::make_unique<TellurineInterface>();
        auto* plot = window->findChild<QCustomPlot*>(QStringLiteral("customPlot"));
        window->resize(2200, 1300);
        plot->setFixedSize(1920, 1080);
        window->show();

        // Connect, and let the read-back settle before the scene is fixed.
        QElapsedTimer waited;
        waited.start();
        while (instrument->sentCount() < 20 && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (instrument->sentCount() < 20) {
            state.SkipWithError("the window does not connect to the simulated instrument");
            break;
        }
        for (const char* name : {"groupBoxCH1", "groupBoxCH2", "groupBoxCHD"})
            window->findChild<QGroupBox*>(QLatin1String(name))->setChecked(true);
        for (int k = 0; k < 8; ++k)
            window->findChild<QCheckBox*>(QStringLiteral("checkBoxCHD%1").arg(k))->setChecked(true);
        const int extras = int(state.range(0));
        if (extras != PlainScene) {
            window->findChild<QGroupBox*>(QStringLiteral("groupBoxFFT"))->setChecked(true);
            for (const char* name : {"checkBoxFFTCH1", "checkBoxFFTCH2"})
                window->findChild<QCheckBox*>(QLatin1String(name))->setChecked(true);
        }
        if (extras == WithGhosts)
            window->findChild<QSlider*>(QStringLiteral("sliderIntensity"))->setValue(20);
        auto* persistence = window->findChild<QCheckBox*>(QStringLiteral("checkBoxPersistence"));
        if ((extras == WithPersistence) != persistence->isChecked())
            persistence->click();
        QCoreApplication::processEvents();

        std::vector<double> latenciesMs;
        latenciesMs.reserve(4096);
        int lastShown = window->drawnFrameCounter();
        quint64 shownFrames = 0;
        app->watched = plot;
        app->onPainted = [&] {
            const int counter = window->drawnFrameCounter();
            if (counter < 0 || counter == lastShown)
                return;
            lastShown = counter;
            ++shownFrames;
            latenciesMs.push_back(double(nowUs() - instrument->sentAt(counter)) / 1000.0);
        };

        const quint64 sentBefore = instrument->sentCount();
        const double cpuBefore = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        QEventLoop loop;
        QTimer::singleShot(RunMs, &loop, &QEventLoop::quit);
        loop.exec();
        const double seconds = double(wall.nsecsElapsed()) * 1e-9;
        const double cpu = processCpuSeconds() - cpuBefore;
        const quint64 sent = instrument->sentCount() - sentBefore;
        app->onPainted = nullptr;
        app->watched = nullptr;

        state.counters["frames_per_s"] = double(sent) / seconds;
        state.counters["redraws_per_s"] = double(shownFrames) / seconds;
        state.counters["frames_shown"] = double(shownFrames);
        state.counters["frames_dropped"] = double(sent > shownFrames ? sent - shownFrames : 0);
        state.counters["latency_p50_ms"] = percentile(latenciesMs, 0.50);
        state.counters["latency_p99_ms"] = percentile(latenciesMs, 0.99);
        state.counters["latency_max_ms"] = percentile(latenciesMs, 1.0);
        state.counters["cpu_percent"] = 100.0 * cpu / seconds;
        state.SetLabel(extras == PlainScene   ? "2 analog + 8 logic"
                       : extras == WithGhosts ? "+ FFT + 20 ghosts"
                                              : "+ FFT + persistence");

        window->close();
        window.reset();
        QThreadPool::globalInstance()->waitForDone();
        orvsim::Bus::instance().reset();
    }
}

BENCHMARK(BM_LiveStream)
    ->Arg(PlainScene)
    ->Arg(WithGhosts)
    ->Arg(WithPersistence)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    PaintWatch app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The update sequence that keeps the calibration, from its button to
// "Firmware update done.", against the simulated atxmega32a4u boot loader
// with the chip's own timings (chip erase, flash and EEPROM page writes),
// set on its steady clock. The chip's time is what any program needs; the
// rest is this program's, split into engine starts (a step's line to its
// first request), the engine's requests beyond the chip's work, checks (the
// images before their steps, the result handling), and the read-back's
// verification (written, read back, compared and checked before the erase).
// The read-back's file dialog, the platform's, is not counted from its
// making to its end: the user's time.
//
// Counters, medians over the iterations: total_ms and chip_ms side by side,
// ratio = total_ms / chip_ms (the aim: at most 1.10), and the split:
// starts_ms, requests_ms, checks_ms (before_ms of them before the first
// step) and verification_ms.
#include <benchmark/benchmark.h>

#include "testimages.h"
#include "updaterfixture.h"

#include "simbootloader.h"
#include "simbus.h"

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kImageSize = 24 * 1024; // a typical application
const orvsim::XmegaTiming kChipTiming{50, 4, 4};

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0.0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

struct Run {
    double total = 0;
    double chip = 0;
    double starts = 0;
    double requests = 0;
    double checks = 0;
    double verification = 0;
    double before = 0;
};

bool isStepLine(const QString& line) {
    for (const char* step : {"Reading EEPROM from ", "Erasing memory of ", "Programming Flash to ",
                             "Programming EEPROM to ", "Starting Application..."}) {
        if (line.startsWith(QLatin1String(step)))
            return true;
    }
    return false;
}

// Calls back when the watched object is given a child. (A child being made
// does not know its class yet.)
class ChildWatch : public QObject {
public:
    explicit ChildWatch(std::function<void()> made) : made(std::move(made)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::ChildAdded)
            made();
        return false;
    }

private:
    std::function<void()> made;
};

Run runOnce(const QString& folder, int iteration) {
    orvsim::Bus& bus = orvsim::Bus::instance();
    bus.reset();
    orvsim::BootloaderConfig config;
    config.atmelCommands = true;
    config.atmelFaults.eraseBusyPolls = 0; // the erase takes its time instead
    config.timing = kChipTiming;
    auto loader = std::make_shared<orvsim::Bootloader>(config);
    loader->withMemory([](orvsim::XmegaMemory& memory) {
        memory.loadEeprom(0, memoryBytes(QByteArray("\xCA\x11\xB0\x0B", 4)));
    });
    bus.plug(loader);

    const QString flashFile = folder + QStringLiteral("/update.hex");
    writeFile(flashFile, intelHexImage(firmwareImage(kImageSize, 9, "3.01")));
    const QString readBack = folder + QStringLiteral("/read-back %1.eep").arg(iteration);

    Bootloader dialog;
    dialog.selectDevice(16);
    widget<QLineEdit>(dialog, "lineFlash")->setText(flashFile);

    // The user answers the file dialog at once; that time is the user's.
    Clock::duration userTime{};
    Clock::time_point dialogMade;
    Clock::time_point started;
    // The file dialog is the platform's (a native one on most desktops),
    // from its making on: it is the first child the dialog gets after the
    // button.
    ChildWatch watch([&] {
        if (started != Clock::time_point() && dialogMade == Clock::time_point())
            dialogMade = Clock::now();
    });
    dialog.installEventFilter(&watch);
    std::function<void()> answer = [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* files = qobject_cast<QFileDialog*>(w);
            if (!files || !files->isVisible())
                continue;
            // Until the dialog is gone: closing it is the dialog's own work.
            QObject::connect(files, &QObject::destroyed, [&] { userTime = Clock::now() - dialogMade; });
            files->selectFile(readBack);
            static_cast<QDialog*>(files)->accept();
            return;
        }
        QTimer::singleShot(0, answer);
    };
    QTimer::singleShot(0, answer);

    std::vector<Clock::time_point> stepAt;
    Clock::time_point doneAt;
    QEventLoop loop;
    QObject::connect(widget<QTextEdit>(dialog, "textEdit"), &QTextEdit::textChanged, &dialog, [&] {
        const Clock::time_point now = Clock::now();
        const QStringList lines = logLines(dialog);
        const QString last = lines.value(lines.size() - 1);
        if (isStepLine(last))
            stepAt.push_back(now);
        if (last == QLatin1String("Firmware update done.") ||
            last.startsWith(QLatin1String("Firmware update stopped"))) {
            doneAt = now;
            loop.quit();
        }
    });
    started = Clock::now();
    widget<QPushButton>(dialog, "pushDoEverything")->click();
    if (doneAt == Clock::time_point())
        loop.exec();

    Run run;
    run.total = ms(doneAt - started - userTime);
    run.chip = double(loader->workedMs());
    const std::vector<orvsim::Request> requests = bus.requests();
    // Each step: from its line to its first request, its requests, and from
    // its last request to the next step's line (or the end).
    for (std::size_t s = 0; s < stepAt.size(); ++s) {
        const Clock::time_point next = s + 1 < stepAt.size() ? stepAt[s + 1] : doneAt;
        Clock::time_point firstRequest = next;
        Clock::time_point lastRequest = stepAt[s];
        for (const orvsim::Request& r : requests) {
            if (r.time < stepAt[s] || r.time >= next)
                continue;
            firstRequest = std::min(firstRequest, r.time);
            lastRequest = std::max(lastRequest, r.time);
        }
        run.starts += ms(firstRequest - stepAt[s]);
        run.requests += ms(lastRequest - firstRequest);
        (s == 0 ? run.verification : run.checks) += ms(next - lastRequest);
    }
    run.requests -= run.chip;
    if (!stepAt.empty())
        run.before = ms(stepAt.front() - started - userTime);
    run.checks += run.before;
    return run;
}

void BM_UpdateKeepingCalibration(benchmark::State& state) {
    UpdaterSession session;
    QTemporaryDir folder;
    std::vector<Run> runs;
    for (auto _ : state) {
        const Run run = runOnce(folder.path(), int(runs.size()));
        state.SetIterationTime(run.total / 1000.0);
        runs.push_back(run);
    }
    const auto medianOf = [&](double Run::*field) {
        std::vector<double> values;
        for (const Run& run : runs)
            values.push_back(run.*field);
        return median(values);
    };
    const double total = medianOf(&Run::total);
    const double chip = medianOf(&Run::chip);
    state.counters["total_ms"] = total;
    state.counters["chip_ms"] = chip;
    state.counters["ratio"] = chip > 0 ? total / chip : 0;
    state.counters["starts_ms"] = medianOf(&Run::starts);
    state.counters["requests_ms"] = medianOf(&Run::requests);
    state.counters["checks_ms"] = medianOf(&Run::checks);
    state.counters["verification_ms"] = medianOf(&Run::verification);
    state.counters["before_ms"] = medianOf(&Run::before);
}
BENCHMARK(BM_UpdateKeepingCalibration)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

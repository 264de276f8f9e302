#include "dfurunner.h"

#include <QMetaObject>

#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arguments.h"
#include "engine_output.h"
#include "engine_result.h"
#include "engine_run.h"
#include "usb_driver_match.h"

namespace {

// The runner whose run is active. Taken by one compare-and-swap in start
// and given back on the runner's own thread once the run is complete, so
// two runs can never overlap and a new one never clears data not yet read.
std::atomic<DfuRunner*> activeProgrammer{nullptr};

struct run_context {
    DfuRunner* runner;
    engine_line_buffer lines;
    void (*hand_over)(DfuRunner*, QString);
};

void emit_log_line(void* context, std::string_view line) {
    auto* run = static_cast<run_context*>(context);
    run->hand_over(run->runner, QString::fromLocal8Bit(line.data(), qsizetype(line.size())));
}

void collect_error_text(void* context, std::string_view bytes) {
    auto* run = static_cast<run_context*>(context);
    engine_lines_feed(&run->lines, bytes, emit_log_line, run);
}

} // namespace

DfuRunner::DfuRunner(QObject* parent) : QObject(parent) {}

DfuRunner::~DfuRunner() {
    closing.store(true);
    if (worker.joinable())
        worker.join();
    DfuRunner* self = this;
    activeProgrammer.compare_exchange_strong(self, nullptr);
}

bool DfuRunner::start(const QStringList& args) {
    if (running.load())
        return false;
    DfuRunner* none = nullptr;
    if (!activeProgrammer.compare_exchange_strong(none, this))
        return false;
    running.exchange(true);
    capturedOutput.clear();
    // The previous run of this runner has handed over already; its thread
    // has nothing left to do but end.
    if (worker.joinable())
        worker.join();
    worker = std::thread([this, args] { run(args); });
    return true;
}

bool DfuRunner::isRunning() const {
    return running.load();
}

QByteArray DfuRunner::data() const {
    return capturedOutput;
}

void DfuRunner::run(const QStringList& args) {
    std::vector<QByteArray> storage;
    storage.reserve(size_t(args.size()) + 1);
    storage.push_back(QByteArray(ENGINE_PROGRAM_NAME));
    for (const QString& arg : args)
        storage.push_back(arg.toLocal8Bit());
    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    for (QByteArray& arg : storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int argc = int(storage.size());

    run_context context{
        this, {}, [](DfuRunner* runner, QString line) { runner->handOverLine(std::move(line)); }};
    engine_output_begin(collect_error_text, &context);
    const int result = run_engine_command_line(argc, argv.data());
    const std::string text = engine_output_end();
    QByteArray captured(text.data(), qsizetype(text.size()));
    engine_lines_finish(&context.lines, emit_log_line, &context);

    // The hand-over is one queued call, posted after the last log line, so
    // receivers see the data, the cleared flags and `finished` together.
    {
        std::lock_guard<std::mutex> guard(handoverLock);
        handover = {result, std::move(captured)};
    }
    QMetaObject::invokeMethod(this, "complete", Qt::QueuedConnection);
}

// Moved, never copied: the worker keeps no reference to text that the
// other thread frees.
void DfuRunner::handOverLine(QString line) {
    if (closing.load())
        return;
    bool post = false;
    {
        std::lock_guard<std::mutex> guard(handoverLock);
        pendingLines.append(std::move(line));
        post = !std::exchange(deliveryPosted, true);
    }
    if (post)
        QMetaObject::invokeMethod(this, "deliverLines", Qt::QueuedConnection);
}

void DfuRunner::deliverLines() {
    QStringList lines;
    {
        std::lock_guard<std::mutex> guard(handoverLock);
        lines.swap(pendingLines);
        deliveryPosted = false;
    }
    for (const QString& line : std::as_const(lines))
        Q_EMIT log(line);
}

void DfuRunner::complete() {
    deliverLines();
    Handover done;
    {
        std::lock_guard<std::mutex> guard(handoverLock);
        std::swap(done, handover);
    }
    capturedOutput = done.captured;
    running.exchange(false);
    DfuRunner* self = this;
    activeProgrammer.compare_exchange_strong(self, nullptr);
    Q_EMIT finished(done.result);
}

QString DfuRunner::resultText(int code) {
    if (const engine_result_entry* row = engine_result_find(code))
        return tr(row->text);
    return tr("Unknown error %1").arg(code);
}

// The boot loaders the firmware updater diagnoses; their ids come from the
// engine's target table.
quint16 DfuRunner::productIdForChip(const QString& chip) {
    static constexpr const char* updaterChips[] = {"atxmega32a4u", "atxmega256a3u"};
    for (const char* known : updaterChips) {
        if (chip != QLatin1String(known))
            continue;
        for (const target_entry* row = target_table; row->name != nullptr; ++row) {
            if (std::strcmp(row->name, known) == 0)
                return row->chip_id;
        }
    }
    return 0;
}

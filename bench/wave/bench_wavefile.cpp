// A full frame (10 x 256 values) formatted, written and flushed, as a
// recording does 33 times a second; a 5,000-frame recording loaded frame by
// frame, as Play does; and the resident memory that load takes over the
// memory of the frames it yields. The playback tick is 31 ms and the redraw
// pacing 30 ms: the goals are a 60th of the pacing for a recorded frame and a
// 300th of the tick for a loaded one.

#include "wavereader.h"
#include "wavetext.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int RecordingFrames = 5000;

WaveFrame fullFrame(QRandomGenerator& random) {
    WaveFrame frame;
    frame.samplingValue = 12;
    auto fill = [&](QList<double>& list, int low, int high) {
        for (int i = 0; i < 256; ++i)
            list.append(low + int(random.bounded(high - low)));
    };
    fill(frame.ch1, -128, 640);
    fill(frame.ch2, -128, 640);
    for (auto& bit : frame.bit)
        fill(bit, 0, 2);
    return frame;
}

struct Recording {
    QTemporaryDir dir;
    QString path;
    qint64 bytes = 0;
    Recording() {
        path = dir.filePath(QStringLiteral("recording.qvz"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(path));
        QRandomGenerator random(5);
        for (int i = 0; i < RecordingFrames; ++i) {
            const WaveFrame f = fullFrame(random);
            file.write(recordFrameText(f.samplingValue, f.ch1, f.ch2, f.bit).toUtf8());
        }
        bytes = file.size();
    }
};

Recording& recording() {
    static Recording r;
    return r;
}

qsizetype framesLoaded(const QString& path, QList<WaveFrame>& frames) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return 0;
    WaveFrameReader reader(&file);
    WaveFrame frame;
    while (reader.next(frame))
        frames.append(std::move(frame));
    return frames.size();
}

void BM_RecordFrame(benchmark::State& state) {
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("record.qvz")));
    file.open(QIODevice::WriteOnly | QIODevice::Text);
    QRandomGenerator random(1);
    const WaveFrame frame = fullFrame(random);
    for (auto _ : state) {
        const QByteArray bytes =
            recordFrameText(frame.samplingValue, frame.ch1, frame.ch2, frame.bit).toUtf8();
        file.write(bytes);
        file.flush();
        if (file.size() > (64 << 20))
            file.resize(0);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordFrame)->Unit(benchmark::kMicrosecond);

void BM_LoadRecording(benchmark::State& state) {
    const Recording& r = recording();
    for (auto _ : state) {
        QList<WaveFrame> frames;
        if (framesLoaded(r.path, frames) != RecordingFrames)
            state.SkipWithError("the recording did not load");
        benchmark::DoNotOptimize(frames.data());
    }
    state.SetItemsProcessed(state.iterations() * RecordingFrames);
    state.counters["us_per_frame"] = benchmark::Counter(
        double(state.iterations()) * RecordingFrames,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
    state.counters["MB"] = double(r.bytes) / 1e6;
}
BENCHMARK(BM_LoadRecording)->Unit(benchmark::kMillisecond);

long statusKiB(const char* field) {
    FILE* status = std::fopen("/proc/self/status", "r");
    long value = -1;
    char line[256];
    while (status && std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, field, std::strlen(field)) == 0)
            value = std::atol(line + std::strlen(field));
    }
    if (status)
        std::fclose(status);
    return value;
}

// Resident memory gained by the load (peak) over what the frames hold, in a
// child of its own so the peak is this load's alone.
void BM_LoadPeakMemory(benchmark::State& state) {
    const Recording& r = recording();
    for (auto _ : state) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        const pid_t child = fork();
        if (child == 0) {
            close(pipeFds[0]);
            // Resets the peak to the current resident size.
            if (FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
                std::fputs("5", clear);
                std::fclose(clear);
            }
            const long before = statusKiB("VmRSS:");
            QList<WaveFrame> frames;
            framesLoaded(r.path, frames);
            const long peak = statusKiB("VmHWM:");
            double held = double(frames.capacity()) * sizeof(WaveFrame);
            for (const WaveFrame& f : frames) {
                held += (f.ch1.capacity() + f.ch2.capacity()) * sizeof(double) + 2 * 16;
                for (const auto& bit : f.bit)
                    held += bit.capacity() * sizeof(double) + 16;
            }
            const double ratio = (peak - before) * 1024.0 / held;
            [[maybe_unused]] const auto written = write(pipeFds[1], &ratio, sizeof ratio);
            _exit(0);
        }
        close(pipeFds[1]);
        double ratio = 0;
        [[maybe_unused]] const auto got = read(pipeFds[0], &ratio, sizeof ratio);
        close(pipeFds[0]);
        waitpid(child, nullptr, 0);
        state.counters["peak_over_frames"] = ratio;
    }
}
BENCHMARK(BM_LoadPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

// Reading and writing a 256 KiB image as Intel HEX: the engine's reader and
// writer, the engine's conversions run as a program, and srec_cat doing the
// same conversions on the same files in the same run. The summary at the end
// gives each side's throughput and the engine's lead over srec_cat.

#include "engine_output.h"
#include "intel_hex.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// POSIX leaves this declaration to the program; spawn_quiet passes it on so that children run in
// this process's environment.
extern char** environ;

namespace {

constexpr size_t kImageSize = 256 * 1024;
// Must divide kImageSize (here 512 whole pages): make_files fills a page at a time with no check
// against the image's end.
constexpr size_t kPageSize = 0x200;
// atxmega256a3u holds 0x42000 bytes of flash and boot loader: room for the image.
const char* const kEngineTarget = "atxmega256a3u";

// Filled once by make_files before the benchmarks run and only read by them. Both srec_cat
// benchmarks overwrite the one file at out, so its content means nothing between runs.
struct Files {
    std::string dir;
    std::string bin;
    std::string hex;
    std::string out;
    std::vector<uint8_t> image;
    bool ready = false;
};

Files g_files;

// Runs a program with its standard output and error sent to /dev/null; its
// exit status, or -1.
int spawn_quiet(const std::vector<std::string>& argv) {
    // These pointers borrow the strings of argv, which therefore has to outlive the spawn. The
    // cast is there because posix_spawnp takes non-const pointers, and the list must end in a
    // null.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The redirections take effect in the child alone, so the benchmark's own console report is
    // untouched.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // The error comes back as the return value, not in errno. The name is looked up along PATH,
    // which lets callers write plain "srec_cat".
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    // A child ended by a signal has no exit status and counts as -1, so callers need only compare
    // with 0.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool write_file(const std::string& path, const void* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    // Closing comes first in the expression so that the file is closed even after a short write;
    // buffered data may fail to reach the disk only at this point.
    return std::fclose(f) == 0 && ok;
}

// A firmware-like image: mostly code, with some blank pages.
bool make_files() {
    // A writable array, not a pointer to a literal: mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/bench_intel_hex-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return false;
    g_files.dir = pattern;
    g_files.bin = g_files.dir + "/image.bin";
    g_files.hex = g_files.dir + "/image.hex";
    g_files.out = g_files.dir + "/out";
    // The fixed seed gives the same image on every run, which keeps results comparable.
    std::mt19937 rng(7);
    // Pages skipped below, about one in ten, keep this 0xFF fill, and -unfill then leaves them out
    // of the hex file as gaps.
    g_files.image.assign(kImageSize, 0xFF);
    for (size_t page = 0; page < kImageSize; page += kPageSize) {
        if (rng() % 10 == 0)
            continue;
        for (size_t i = page; i < page + kPageSize; ++i)
            g_files.image[i] = uint8_t(rng());
    }
    if (!write_file(g_files.bin, g_files.image.data(), kImageSize))
        return false;
    // The Intel HEX made by srec_cat, so neither side reads its own output.
    g_files.ready = spawn_quiet({"srec_cat", g_files.bin, "-binary", "-unfill", "0xFF", "16", "-o",
                                 g_files.hex, "-intel", "-obs", "16"}) == 0;
    return g_files.ready;
}

void drop_error_lines(void*, std::string_view) {}

// Counts image bytes, not the longer hex text, so reading and writing share one scale. This call
// also creates the bytes_per_second counter that RatioReporter looks up.
void finish(benchmark::State& state) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageSize));
}

void BM_engine_read_hex(benchmark::State& state) {
    engine_output_begin(&drop_error_lines, nullptr);
    for (auto _ : state) {
        // A fresh buffer each time means that its allocation and setup are part of the measured
        // time.
        intel_buffer_out buffer;
        if (intel_init_buffer_out(&buffer, kImageSize, kPageSize) != 0) {
            state.SkipWithError("cannot allocate");
            break;
        }
        const int rc = intel_hex_to_buffer(g_files.hex.c_str(), &buffer, 0, true);
        benchmark::DoNotOptimize(buffer.data[kImageSize - 1]);
        // Freed before rc is looked at, so a failed read leaks nothing.
        std::free(buffer.data);
        if (rc != 0) {
            state.SkipWithError("read failed");
            // SkipWithError does not leave the loop by itself; the break does, and still reaches
            // engine_output_end.
            break;
        }
    }
    engine_output_end();
    finish(state);
}

void BM_engine_write_hex(benchmark::State& state) {
    intel_buffer_in buffer;
    if (intel_init_buffer_in(&buffer, kImageSize, kPageSize) != 0) {
        state.SkipWithError("cannot allocate");
        return;
    }
    std::memcpy(buffer.data, g_files.image.data(), kImageSize);
    for (auto _ : state) {
        // Begun and ended within each iteration, unlike in the reader, because engine_output_end
        // hands over the text written; collecting it is thus timed too.
        engine_output_begin(&drop_error_lines, nullptr);
        const int rc = intel_hex_from_buffer(&buffer, false, 0);
        const std::string text = engine_output_end();
        benchmark::DoNotOptimize(text.data());
        if (rc != 0) {
            state.SkipWithError("write failed");
            break;
        }
    }
    std::free(buffer.data);
    finish(state);
}

// Each iteration is a whole process, so its start and exit are included in the time.
void run_process(benchmark::State& state, const std::vector<std::string>& argv) {
    for (auto _ : state) {
        if (spawn_quiet(argv) != 0) {
            state.SkipWithError(("failed: " + argv[0]).c_str());
            break;
        }
    }
    finish(state);
}

void BM_srec_cat_read_hex(benchmark::State& state) {
    run_process(state, {"srec_cat", g_files.hex, "-intel", "-o", g_files.out, "-binary"});
}

void BM_srec_cat_write_hex(benchmark::State& state) {
    run_process(state, {"srec_cat", g_files.bin, "-binary", "-o", g_files.out, "-intel", "-obs", "16"});
}

#ifdef DFU_ENGINE_PATH
void BM_engine_process_read_hex(benchmark::State& state) {
    // No output file is named; whatever the program prints goes to /dev/null.
    run_process(state, {DFU_ENGINE_PATH, kEngineTarget, "hex2bin", g_files.hex});
}

void BM_engine_process_write_hex(benchmark::State& state) {
    run_process(state, {DFU_ENGINE_PATH, kEngineTarget, "bin2hex", g_files.bin});
}
#endif

// Console output, plus a summary of the engine against srec_cat.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Under --benchmark_repetitions the runs come with their mean,
        // median, deviation and variation: the median stands for the
        // benchmark, a single run only where there is no median.
        for (const Run& run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            if (run.error_occurred || it == run.counters.end())
                continue;
            if (run.run_type == Run::RT_Aggregate) {
                // function_name is the bare name without suffixes such as "/real_time", which is
                // what lets Finalize find the entry.
                if (run.aggregate_name == "median")
                    m_medians[run.run_name.function_name] = it->second.value;
            } else {
                // Repetitions overwrite one another here, leaving the last.
                m_rates[run.run_name.function_name] = it->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf(
            "\nIntel HEX, 256 KiB image (MB/s of image bytes, medians under repetitions; ratio = engine / "
            "srec_cat):\n");
        // Each word is appended to the benchmark prefixes, so renaming a benchmark function
        // without changing this makes its row vanish silently.
        for (const char* way : {"read_hex", "write_hex"}) {
            const double srec = rate(std::string("BM_srec_cat_") + way);
            print(way, "engine in process", rate(std::string("BM_engine_") + way), srec);
            print(way, "engine as program", rate(std::string("BM_engine_process_") + way), srec);
        }
    }

private:
    double rate(const std::string& name) const {
        if (const auto median = m_medians.find(name); median != m_medians.end())
            return median->second;
        const auto it = m_rates.find(name);
        return it == m_rates.end() ? 0.0 : it->second;
    }

    static void print(const char* way, const char* side, double engine, double srec) {
        // A rate of 0 means no result: filtered out, failed, or not built because DFU_ENGINE_PATH
        // is undefined. The row is dropped, which also avoids dividing by zero.
        if (engine <= 0.0 || srec <= 0.0)
            return;
        // MB here is a million bytes: 500e6 against 50e6 prints 500.0, 50.0 and a ratio of 10.0x.
        std::printf("  %-10s %-18s %9.1f MB/s   srec_cat %7.1f MB/s   ratio %6.1fx\n", way, side,
                    engine / 1e6, srec / 1e6, engine / srec);
    }

    std::map<std::string, double> m_rates;
    std::map<std::string, double> m_medians;
};

} // namespace

BENCHMARK(BM_engine_read_hex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_engine_write_hex)->Unit(benchmark::kMillisecond);
// Real time is needed for the process benchmarks: the work happens in a child, and this process's
// CPU time would barely show it.
BENCHMARK(BM_srec_cat_read_hex)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_srec_cat_write_hex)->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef DFU_ENGINE_PATH
BENCHMARK(BM_engine_process_read_hex)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_engine_process_write_hex)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

int main(int argc, char** argv) {
    // Takes the library's own flags out of argv, so that whatever remains is reported as
    // unrecognized.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!make_files()) {
        std::fprintf(stderr, "cannot make the image files (is srec_cat installed?)\n");
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The directory must be empty for rmdir. The out file may not exist if the srec_cat benchmarks
    // were filtered out, so failures to remove are ignored.
    for (const std::string& f : {g_files.bin, g_files.hex, g_files.out})
        std::remove(f.c_str());
    rmdir(g_files.dir.c_str());
    return 0;
}

// Erasing, programming and validating a full stm32f4_G flash image (1 MiB)
// through the engine's flash command with --erase-first against the
// simulated DfuSe boot loader, whose erases and blocks take no time here.
// Counts the class requests and the bytes both ways against the least the
// protocol allows as the engine uses it: the erase and its two status
// reads; one pointer set (a status read, the command, two status reads)
// per run of blocks the layout forces, which for a whole image is one for
// the writes and one for the read-back; per written block a download and
// two status reads; per read block a status read and an upload. The time
// is the engine's (and the simulator's) CPU time per image.
#include <benchmark/benchmark.h>

#include "enginerun.h"
#include "simbootloader.h"

using namespace orvsim;

namespace {

constexpr std::uint32_t kFlash = 0x100000;
constexpr std::uint32_t kBase = 0x08000000;
constexpr std::size_t kBlock = 2048;
constexpr std::size_t kStatus = 6;

void BM_EraseProgramValidateFullFlash(benchmark::State& state) {
    QTemporaryDir dir;
    const QByteArray path = enginebench::writeImage(dir, enginebench::fullImageHex(kBase, kFlash, 29));
    if (path.isEmpty()) {
        state.SkipWithError("cannot write the image");
        return;
    }

    enginebench::ClassTraffic traffic;
    int result = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Bus::instance().reset();
        BootloaderConfig config = BootloaderConfig::dfuse(stm32Layout("stm32f4_G"));
        config.dfuseTiming = {0, 0, 0};
        Bus::instance().plug(std::make_shared<Bootloader>(config));
        Bus::instance().clearRequests();
        state.ResumeTiming();

        result =
            enginebench::runEngine({"dfu-engine", "stm32f4_G", "flash", "--erase-first", path, "--quiet"});

        state.PauseTiming();
        traffic = enginebench::classTraffic();
        state.ResumeTiming();
    }
    if (result != 0) {
        state.SkipWithError("the flash command failed");
        return;
    }
    const std::size_t blocks = kFlash / kBlock;
    const std::size_t pointerSets = 2;
    const std::size_t minimumTransfers = 3 + pointerSets * 4 + blocks * 3 + blocks * 2;
    const std::size_t minimumOut = 1 + pointerSets * 5 + blocks * kBlock;
    const std::size_t minimumIn = (2 + pointerSets * 3 + blocks * 2 + blocks) * kStatus + blocks * kBlock;
    state.counters["transfers"] = double(traffic.transfers);
    state.counters["minimum_transfers"] = double(minimumTransfers);
    state.counters["transfer_ratio"] = double(traffic.transfers) / double(minimumTransfers);
    state.counters["bytes"] = double(traffic.bytesOut + traffic.bytesIn);
    state.counters["minimum_bytes"] = double(minimumOut + minimumIn);
    state.counters["byte_ratio"] =
        double(traffic.bytesOut + traffic.bytesIn) / double(minimumOut + minimumIn);
}
BENCHMARK(BM_EraseProgramValidateFullFlash)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

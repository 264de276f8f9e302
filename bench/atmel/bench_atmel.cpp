// Programming and validating a full atxmega256a3u flash image through the
// engine's flash command against the simulated boot loader, which answers at
// once. Counts the control transfers and the bytes sent, against the least
// the boot loader's protocol allows for that image: one program message of
// at most 1024 data bytes (64-byte header, 16-byte suffix) and one status
// read per block, and one read message and one upload per block for the
// validation. The time is the engine's (and the simulator's) CPU time.
#include <benchmark/benchmark.h>

#include "enginerun.h"
#include "simbootloader.h"

using namespace orvsim;

namespace {

constexpr std::uint32_t kFlash = 0x40000;
constexpr std::uint32_t kBlock = 1024;

void BM_ProgramAndValidateFullFlash(benchmark::State& state) {
    QTemporaryDir dir;
    const QByteArray path = enginebench::writeImage(dir, enginebench::fullImageHex(0, kFlash, 31));
    if (path.isEmpty()) {
        state.SkipWithError("cannot write the image");
        return;
    }

    enginebench::ClassTraffic traffic;
    int result = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Bus::instance().reset();
        BootloaderConfig config;
        config.chip = xmegaLayout("atxmega256a3u");
        config.productId = config.chip->productId;
        config.atmelCommands = true;
        config.atmelFaults.eraseBusyPolls = 0;
        auto bootloader = std::make_shared<Bootloader>(config);
        bootloader->withMemory([](XmegaMemory& m) { m.erase(); });
        Bus::instance().plug(bootloader);
        Bus::instance().clearRequests();
        state.ResumeTiming();

        result = enginebench::runEngine({"dfu-engine", "atxmega256a3u", "flash", path, "--force", "--quiet"});

        state.PauseTiming();
        traffic = enginebench::classTraffic();
        state.ResumeTiming();
    }
    if (result != 0) {
        state.SkipWithError("the flash command failed");
        return;
    }
    const std::size_t blocks = kFlash / kBlock;
    const std::size_t minimumTransfers = blocks * 2 + blocks * 2;
    const std::size_t minimumBytes = blocks * (64 + kBlock + 16) + blocks * 6;
    state.counters["transfers"] = double(traffic.transfers);
    state.counters["minimum_transfers"] = double(minimumTransfers);
    state.counters["transfer_ratio"] = double(traffic.transfers) / double(minimumTransfers);
    state.counters["bytes_out"] = double(traffic.bytesOut);
    state.counters["minimum_bytes_out"] = double(minimumBytes);
    state.counters["byte_ratio"] = double(traffic.bytesOut) / double(minimumBytes);
}
BENCHMARK(BM_ProgramAndValidateFullFlash)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

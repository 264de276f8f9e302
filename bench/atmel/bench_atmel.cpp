// Programming and validating a full atxmega256a3u flash image through the
// engine's flash command against the simulated boot loader, which answers at
// once. Counts the control transfers and the bytes sent, against the least
// the boot loader's protocol allows for that image: one program message of
// at most 1024 data bytes (64-byte header, 16-byte suffix) and one status
// read per block, and one read message and one upload per block for the
// validation. The time is the engine's (and the simulator's) CPU time.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "engine_output.h"
#include "simbootloader.h"

using namespace orvsim;

namespace {

constexpr std::uint32_t kFlash = 0x40000;
constexpr std::uint32_t kBlock = 1024;

QByteArray hexRecord(int type, std::uint32_t address, const std::uint8_t* data, int count) {
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(address >> 8),
                                    static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(type)};
    bytes.insert(bytes.end(), data, data + count);
    unsigned sum = 0;
    for (std::uint8_t b : bytes)
        sum += b;
    bytes.push_back(static_cast<std::uint8_t>(-sum));
    return ':' +
           QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()))
               .toHex()
               .toUpper() +
           '\n';
}

QByteArray fullImageHex() {
    QByteArray text;
    std::uint8_t line[16];
    for (std::uint32_t address = 0; address < kFlash; address += 16) {
        if ((address & 0xFFFF) == 0) {
            const std::uint8_t segment[2] = {static_cast<std::uint8_t>(address >> 24),
                                             static_cast<std::uint8_t>(address >> 16)};
            text += hexRecord(4, 0, segment, 2);
        }
        for (int i = 0; i < 16; ++i)
            line[i] = static_cast<std::uint8_t>((address + std::uint32_t(i)) * 31 >> 3);
        text += hexRecord(0, address & 0xFFFF, line, 16);
    }
    return text + ":00000001FF\n";
}

void BM_ProgramAndValidateFullFlash(benchmark::State& state) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("full.hex"));
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(fullImageHex()) < 0 || !out.flush()) {
            state.SkipWithError("cannot write the image");
            return;
        }
    }
    const QByteArray path = file.toLocal8Bit();

    std::size_t transfers = 0;
    std::size_t bytesOut = 0;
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
        QByteArray words[] = {"dfu-engine", "atxmega256a3u", "flash", path, "--force", "--quiet"};
        char* argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data(),
                        words[4].data(), words[5].data(), nullptr};
        state.ResumeTiming();

        engine_output_begin(nullptr, nullptr);
        engine_arguments args{};
        result = parse_engine_arguments(&args, 6, argv) == 0 ? run_engine_command(&args) : -1000;
        engine_output_end();

        state.PauseTiming();
        transfers = 0;
        bytesOut = 0;
        for (const Request& r : Bus::instance().requests()) {
            if (r.kind != TransferKind::Control || (r.requestType & 0x60) != 0x20)
                continue; // the class requests of the DFU interface
            ++transfers;
            if ((r.requestType & 0x80) == 0)
                bytesOut += r.data.size();
        }
        state.ResumeTiming();
    }
    if (result != 0) {
        state.SkipWithError("the flash command failed");
        return;
    }
    const std::size_t blocks = kFlash / kBlock;
    const std::size_t minimumTransfers = blocks * 2 + blocks * 2;
    const std::size_t minimumBytes = blocks * (64 + kBlock + 16) + blocks * 6;
    state.counters["transfers"] = double(transfers);
    state.counters["minimum_transfers"] = double(minimumTransfers);
    state.counters["transfer_ratio"] = double(transfers) / double(minimumTransfers);
    state.counters["bytes_out"] = double(bytesOut);
    state.counters["minimum_bytes_out"] = double(minimumBytes);
    state.counters["byte_ratio"] = double(bytesOut) / double(minimumBytes);
}
BENCHMARK(BM_ProgramAndValidateFullFlash)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

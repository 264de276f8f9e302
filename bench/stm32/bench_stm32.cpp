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

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <vector>

#include "arguments.h"
#include "commands.h"
#include "engine_output.h"
#include "simbootloader.h"

using namespace orvsim;

namespace {

constexpr std::uint32_t kFlash = 0x100000;
constexpr std::uint32_t kBase = 0x08000000;
constexpr std::size_t kBlock = 2048;
constexpr std::size_t kStatus = 6;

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
    for (std::uint32_t offset = 0; offset < kFlash; offset += 16) {
        const std::uint32_t address = kBase + offset;
        if ((address & 0xFFFF) == 0) {
            const std::uint8_t segment[2] = {static_cast<std::uint8_t>(address >> 24),
                                             static_cast<std::uint8_t>(address >> 16)};
            text += hexRecord(4, 0, segment, 2);
        }
        for (int i = 0; i < 16; ++i)
            line[i] = static_cast<std::uint8_t>((offset + std::uint32_t(i)) * 29 >> 3);
        text += hexRecord(0, address & 0xFFFF, line, 16);
    }
    return text + ":00000001FF\n";
}

void BM_EraseProgramValidateFullFlash(benchmark::State& state) {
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
    std::size_t bytesIn = 0;
    int result = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Bus::instance().reset();
        BootloaderConfig config = BootloaderConfig::dfuse(stm32Layout("stm32f4_G"));
        config.dfuseTiming = {0, 0, 0};
        Bus::instance().plug(std::make_shared<Bootloader>(config));
        Bus::instance().clearRequests();
        QByteArray words[] = {"dfu-engine", "stm32f4_G", "flash", "--erase-first", path, "--quiet"};
        char* argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data(),
                        words[4].data(), words[5].data(), nullptr};
        state.ResumeTiming();

        engine_output_begin(nullptr, nullptr);
        engine_arguments args{};
        result = parse_engine_arguments(&args, 6, argv) == 0 ? run_engine_command(&args) : -1000;
        engine_output_end();

        state.PauseTiming();
        transfers = bytesOut = bytesIn = 0;
        for (const Request& r : Bus::instance().requests()) {
            if (r.kind != TransferKind::Control || (r.requestType & 0x60) != 0x20)
                continue; // the class requests of the DFU interface
            ++transfers;
            ((r.requestType & 0x80) ? bytesIn : bytesOut) += r.data.size();
        }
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
    state.counters["transfers"] = double(transfers);
    state.counters["minimum_transfers"] = double(minimumTransfers);
    state.counters["transfer_ratio"] = double(transfers) / double(minimumTransfers);
    state.counters["bytes"] = double(bytesOut + bytesIn);
    state.counters["minimum_bytes"] = double(minimumOut + minimumIn);
    state.counters["byte_ratio"] = double(bytesOut + bytesIn) / double(minimumOut + minimumIn);
}
BENCHMARK(BM_EraseProgramValidateFullFlash)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

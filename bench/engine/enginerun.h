#pragma once

// What the engine benchmarks share: a full flash image as Intel HEX in a
// file, one run of the engine's command line inside the process, and the
// class requests of the DFU interface the simulated bus saw during it.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "engine_output.h"
#include "simbus.h"

namespace enginebench {

inline QByteArray hexRecord(int type, std::uint32_t address, const std::uint8_t* data, int count) {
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

// `size` bytes from `base`, every one of them data: byte i of the image is
// (i × step) >> 3, so neighbouring blocks differ.
inline QByteArray fullImageHex(std::uint32_t base, std::uint32_t size, std::uint32_t step) {
    QByteArray text;
    std::uint8_t line[16];
    for (std::uint32_t offset = 0; offset < size; offset += 16) {
        const std::uint32_t address = base + offset;
        if ((address & 0xFFFF) == 0) {
            const std::uint8_t segment[2] = {static_cast<std::uint8_t>(address >> 24),
                                             static_cast<std::uint8_t>(address >> 16)};
            text += hexRecord(4, 0, segment, 2);
        }
        for (int i = 0; i < 16; ++i)
            line[i] = static_cast<std::uint8_t>((offset + std::uint32_t(i)) * step >> 3);
        text += hexRecord(0, address & 0xFFFF, line, 16);
    }
    return text + ":00000001FF\n";
}

// The image written into `dir`; its path in the local encoding, or empty.
inline QByteArray writeImage(const QTemporaryDir& dir, const QByteArray& hex) {
    const QString file = dir.filePath(QStringLiteral("full.hex"));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(hex) != hex.size() || !out.flush())
        return {};
    return file.toLocal8Bit();
}

// One engine command line, "dfu-engine" first, run as the runner runs it;
// -1000 when the line does not parse.
inline int runEngine(std::initializer_list<QByteArray> words) {
    std::vector<QByteArray> storage(words);
    std::vector<char*> argv;
    for (QByteArray& word : storage)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    engine_output_begin(nullptr, nullptr);
    engine_arguments args{};
    const int result = parse_engine_arguments(&args, int(storage.size()), argv.data()) == 0
                           ? run_engine_command(&args)
                           : -1000;
    engine_output_end();
    return result;
}

struct ClassTraffic {
    std::size_t transfers = 0;
    std::size_t bytesOut = 0;
    std::size_t bytesIn = 0;
};

// The class requests of the DFU interface the bus recorded.
inline ClassTraffic classTraffic() {
    ClassTraffic traffic;
    for (const orvsim::Request& r : orvsim::Bus::instance().requests()) {
        if (r.kind != orvsim::TransferKind::Control || (r.requestType & 0x60) != 0x20)
            continue;
        ++traffic.transfers;
        ((r.requestType & 0x80) ? traffic.bytesIn : traffic.bytesOut) += r.data.size();
    }
    return traffic;
}

} // namespace enginebench

#pragma once
// A simulated XMEGA boot loader on the simulated bus, the engine's erase
// clock replaced by a counter, and images written as Intel HEX files.

#include "arguments.h"
#include "atmel.h"
#include "hex_test_support.h"
#include "simbootloader.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <memory>
#include <vector>

// Virtual time for the erase's polling: a pause only moves the counter.
struct FakeEraseClock {
    long long milliseconds = 0;
    int sleeps = 0;
    atmel_clock clock{this, [](void* c) { return static_cast<FakeEraseClock*>(c)->milliseconds / 1000; },
                      [](void* c, unsigned ms) {
                          auto* self = static_cast<FakeEraseClock*>(c);
                          self->milliseconds += ms;
                          ++self->sleeps;
                      }};
    FakeEraseClock() { atmel_set_clock(&clock); }
    ~FakeEraseClock() { atmel_set_clock(nullptr); }
    FakeEraseClock(const FakeEraseClock&) = delete;
    FakeEraseClock& operator=(const FakeEraseClock&) = delete;
};

inline std::shared_ptr<orvsim::Bootloader> plugXmega(const char* chip, bool atmelCommands = true) {
    orvsim::BootloaderConfig config;
    config.chip = orvsim::xmegaLayout(chip);
    config.productId = config.chip->productId;
    config.atmelCommands = atmelCommands;
    auto bootloader = std::make_shared<orvsim::Bootloader>(config);
    orvsim::Bus::instance().plug(bootloader);
    return bootloader;
}

// The DFU_DNLOAD payloads the bus saw, in order (zero-length ones too).
inline QList<QByteArray> downloads() {
    QList<QByteArray> out;
    for (const orvsim::Request& r : orvsim::Bus::instance().requests()) {
        if (r.kind == orvsim::TransferKind::Control && r.requestType == 0x21 && r.request == 1)
            out << QByteArray(reinterpret_cast<const char*>(r.data.data()), qsizetype(r.data.size()));
    }
    return out;
}

inline int countRequests(int request) {
    int n = 0;
    for (const orvsim::Request& r : orvsim::Bus::instance().requests())
        n +=
            r.kind == orvsim::TransferKind::Control && (r.requestType & 0x60) == 0x20 && r.request == request;
    return n;
}

// Intel HEX of `bytes` at `base`: 16-byte records, an extended linear
// address record at each 64 KiB boundary.
inline QByteArray intelHexOf(const QByteArray& bytes, uint32_t base = 0) {
    QByteArray text;
    uint32_t segment = 0xFFFFFFFFu;
    for (qsizetype i = 0; i < bytes.size(); i += 16) {
        const uint32_t address = base + uint32_t(i);
        if ((address >> 16) != segment) {
            segment = address >> 16;
            text += hexLine(4, 0, bytesOf({int(segment >> 8), int(segment & 0xFF)})) + "\n";
        }
        const qsizetype n = qMin<qsizetype>(16, bytes.size() - i);
        const qsizetype room = qsizetype(0x10000 - (address & 0xFFFF));
        text += hexLine(0, int(address & 0xFFFF), bytes.mid(i, qMin(n, room))) + "\n";
        if (room < n) {
            segment = (address >> 16) + 1;
            text += hexLine(4, 0, bytesOf({int(segment >> 8), int(segment & 0xFF)})) + "\n";
            text += hexLine(0, 0, bytes.mid(i + room, n - room)) + "\n";
        }
    }
    return text + ":00000001FF\n";
}

// A firmware-like image that no erased or default memory looks like.
inline QByteArray imagePattern(qsizetype size, int seed) {
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed + (i >> 8) * 3) & 0xFF);
    return bytes;
}

inline QByteArray toBytes(const std::vector<std::uint8_t>& v, size_t offset = 0, size_t length = size_t(-1)) {
    const size_t n = qMin(length, v.size() - offset);
    return QByteArray(reinterpret_cast<const char*>(v.data() + offset), qsizetype(n));
}

// An argument vector as the runner builds it, in storage that lives as long
// as this object.
struct EngineArgv {
    std::vector<QByteArray> storage;
    std::vector<char*> argv;
    explicit EngineArgv(const QStringList& args) {
        storage.push_back(QByteArray("dfu-engine"));
        for (const QString& a : args)
            storage.push_back(a.toLocal8Bit());
        for (QByteArray& a : storage)
            argv.push_back(a.data());
        argv.push_back(nullptr);
    }
    int argc() const { return int(storage.size()); }
};

/*
 * Puts one simulated boot loader on the process-wide bus, opens it through libusb and turns the
 * recorded traffic into lines that tests can compare. DfuseFixture::open() must succeed before its
 * device is used; it clears the requests made while opening, so classRequests() then lists the
 * operation under test alone. pointerSet() builds the expected lines in the same form as
 * describeRequest(), and the two must change together.
 */
#pragma once
// A simulated STM32 DfuSe boot loader on the simulated bus, opened through
// the engine's request layer, and the recorder's requests as text.

#include "dfu.h"
#include "engine_capture.h"
#include "simbootloader.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <memory>

// One class request as a line: the request's name and wValue; a command's
// bytes; a data block's length.
inline QString describeRequest(const orvsim::Request& r) {
    // The index is the DFU request number, 0 to 6, so the order of the names matters; higher
    // numbers are printed as digits.
    static const char* const names[] = {"DETACH",    "DNLOAD",   "UPLOAD", "GETSTATUS",
                                        "CLRSTATUS", "GETSTATE", "ABORT"};
    const QString name = r.request < 7 ? QString::fromLatin1(names[r.request]) : QString::number(r.request);
    const QByteArray data(reinterpret_cast<const char*>(r.data.data()), qsizetype(r.data.size()));
    // Block 0 with data is a DfuSe command, shown by its bytes. Without data it falls through to
    // "DNLOAD 0 0".
    if (r.request == 1 && r.value == 0 && !data.isEmpty())
        return QStringLiteral("DNLOAD 0 [%1]").arg(QString::fromLatin1(data.toHex(' ')));
    if (r.request == 1 || r.request == 2)
        return QStringLiteral("%1 %2 %3").arg(name).arg(r.value).arg(r.length);
    return name;
}

inline QStringList classRequests() {
    QStringList lines;
    for (const orvsim::Request& r : orvsim::Bus::instance().requests()) {
        // Bits 5 and 6 of the request type hold its kind, and 0x20 means class; standard requests
        // such as descriptor reads are left out.
        if (r.kind == orvsim::TransferKind::Control && (r.requestType & 0x60) == 0x20)
            lines << describeRequest(r);
    }
    return lines;
}

// The requests that set the pointer to `address` (little-endian bytes).
inline QStringList pointerSet(const char* addressBytes) {
    // 0x21 is the DfuSe command that sets the address pointer. The first status read after it
    // starts the command, the second fetches its result.
    return {"GETSTATUS", QStringLiteral("DNLOAD 0 [21 %1]").arg(QLatin1String(addressBytes)), "GETSTATUS",
            "GETSTATUS"};
}

struct DfuseFixture {
    libusb_context* context = nullptr;
    dfu_device device{};
    std::shared_ptr<orvsim::Bootloader> bootloader;
    EngineCapture capture;

    bool open(const char* chip, orvsim::BootloaderConfig config = {}) {
        orvsim::Bus::instance().reset();
        // The chip's name counts only when the caller's configuration has no STM32 layout of its
        // own.
        if (config.stm32 == nullptr)
            config = orvsim::BootloaderConfig::dfuse(orvsim::stm32Layout(chip));
        bootloader = std::make_shared<orvsim::Bootloader>(config);
        orvsim::Bus::instance().plug(bootloader);
        if (libusb_init(&context) != 0)
            return false;
        if (!dfu_device_init(orvsim::StVendorId, orvsim::DfuseProductId, 0, 0, &device, false, false,
                             context))
            return false;
        device.type = 16; // ADC_STM32
        orvsim::Bus::instance().clearRequests();
        capture.begin();
        return true;
    }

    // Also runs after an open() that failed half way, so handle and context are checked one by
    // one. The handle must be closed before its context goes.
    ~DfuseFixture() {
        capture.end();
        if (device.handle) {
            libusb_release_interface(device.handle, device.interface_number);
            libusb_close(device.handle);
        }
        if (context)
            libusb_exit(context);
        orvsim::Bus::instance().reset();
    }
};

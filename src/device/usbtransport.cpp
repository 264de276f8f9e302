// The link over USB: vendor control requests for every command, and the
// sample stream as one bulk read that re-arms itself from its completion.

#include "linktransport.h"

#include "deviceregisters.h"
#include "displaybitmap.h"
#include "sanitizerhandover.h"

#include <QDeadlineTimer>
#include <QFuture>
#include <QFutureInterface>
#include <QMutexLocker>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t VendorRequestIn = 0xC0; // vendor request, device to host, recipient device
constexpr int EventTimeoutMs = 100;
// How long closing waits for a cancelled bulk read to come back before it
// gives up on the transfer and leaves it (and the device) to the process end.
constexpr int CancelDrainMs = 2000;
constexpr int VersionLength = 4;

// The bits the display capture reads in the register block: the view (8),
// sniffer and stop (11), roll mode (6) and persistence (7).
constexpr quint8 DisplayModeBits = 0xE0;      // register 8: scope, XY or FFT view
constexpr quint8 StatusSnifferRunning = 0x08; // register 11
constexpr quint8 StatusStopped = 0x10;        // register 11
constexpr quint8 RollModeBit = 0x01;          // register 6
constexpr quint8 PersistenceBit = 0x20;       // register 7
constexpr int LastFastTimeBase = 10;

timeval millisecondsToTimeval(int ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return tv;
}

} // namespace

// ---------------------------------------------------------------------------
// Opening and closing

void LibUsbDevice::UsbTransport::initialize() {
    if (link.initialized)
        return;
    libusb_context* made = nullptr;
    const int rc = libusb_init(&made);
    if (rc < 0) {
        link.lastError = LibUsbDevice::tr("Initialization Error!");
        qCDebug(lcLink, "Initialization Error! %d", rc);
        return;
    }
    link.context = made;
    link.initialized = true;
    libusb_set_option(link.context, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_INFO);
}

void LibUsbDevice::UsbTransport::open(const QString&) {
    LibUsbDevice& d = link;
    d.disconnectReported = false;
    // Without a context of our own libusb would scan its default context,
    // which nobody initialised: a failed initialisation is a failed open.
    if (d.context == nullptr || libusb_get_device_list(d.context, &d.deviceList) < 0) {
        d.deviceList = nullptr;
        d.lastError = LibUsbDevice::tr("Cannot open device!");
        qCDebug(lcLink, "No USB Devices to List");
        return;
    }

    for (int i = 0; d.deviceList[i] != nullptr; ++i) {
        d.device = d.deviceList[i];
        if (libusb_get_device_descriptor(d.device, &d.descriptor) < 0)
            break;
        if (d.descriptor.idVendor != VendorId || d.descriptor.idProduct != ProductId)
            continue;
        if (libusb_open(d.device, &d.handle) == 0) {
            qCDebug(lcLink, "%p Device Opened", static_cast<void*>(d.device));
            break;
        }
        d.lastError = LibUsbDevice::tr("Cannot open device!");
        qCDebug(lcLink, "Cannot open device--%d", i + 1);
        d.handle = nullptr;
    }
    libusb_free_device_list(d.deviceList, 1);
    d.deviceList = nullptr;
    d.device = d.handle != nullptr ? libusb_get_device(d.handle) : nullptr;

    if (d.handle == nullptr) {
        d.lastError = LibUsbDevice::tr("Cannot open device!");
        qCDebug(lcLink, "Cannot open device");
        emit d.serialConnection.connectionStatus(QStringLiteral("Cannot open device"));
        return;
    }

    if (libusb_kernel_driver_active(d.handle, Interface) == 1) {
        qCDebug(lcLink, "Kernel Driver Active");
        if (libusb_detach_kernel_driver(d.handle, Interface) == 0)
            qCDebug(lcLink, "Kernel Driver Detached!");
    }

    if (libusb_claim_interface(d.handle, Interface) < 0) {
        qCDebug(lcLink, "Cannot Claim Interface");
        d.lastError = LibUsbDevice::tr("Cannot open device!");
        libusb_close(d.handle);
        d.handle = nullptr;
        d.device = nullptr;
        d.connected = false;
        return;
    }

    d.deviceCode = d.descriptor.bcdDevice & 0xFF;
    d.deviceRevision = d.descriptor.bcdDevice >> 8;
    d.connected = true;
}

void LibUsbDevice::UsbTransport::close() {
    LibUsbDevice& d = link;
    if (!d.connected) {
        // A failed open: only the context and perhaps a transfer are left.
        d.running = false;
        d.eventWorker.waitForFinished();
        if (waitForTransferIdle()) {
            releaseTransfer();
            endContext();
        }
        d.initialized = false;
        d.disconnectReported = false;
        return;
    }
    {
        // Under the mutex, so a completion that is about to resubmit sees
        // the cleared flag and leaves the transfer idle.
        QMutexLocker lock(&d.stagingMutex);
        d.running = false;
        if (d.readTransfer != nullptr && d.transferInFlight)
            libusb_cancel_transfer(d.readTransfer);
    }
    d.eventWorker.waitForFinished();
    const bool idle = waitForTransferIdle();
    if (!d.disconnectReported)
        d.sendDisconnect();
    if (!idle) {
        // libusb still owns the transfer: freeing it, closing the handle
        // or ending the context now would corrupt its state, so all three
        // are left behind rather than risk a crash.
        qCWarning(lcLink, "Bulk read transfer did not finish; device left open");
        d.readTransfer = nullptr;
        d.handle = nullptr;
        d.context = nullptr;
    } else {
        releaseTransfer();
        libusb_release_interface(d.handle, Interface);
        libusb_close(d.handle);
        d.handle = nullptr;
        endContext();
    }
    d.device = nullptr;
    d.initialized = false;
    d.disconnectReported = false;
    d.connected = false;
}

void LibUsbDevice::UsbTransport::forget() {
    link.handle = nullptr;
    link.context = nullptr;
    if (!link.transferInFlight)
        releaseTransfer();
    link.readTransfer = nullptr;
}

// Handles events on the calling thread until the cancelled bulk read has come
// back, so the transfer can be freed. Bounded: a device that never completes
// the cancellation must not freeze the window.
bool LibUsbDevice::UsbTransport::waitForTransferIdle() {
    if (link.readTransfer == nullptr || link.context == nullptr)
        return !link.transferInFlight;
    QDeadlineTimer deadline(CancelDrainMs);
    while (link.transferInFlight && !deadline.hasExpired()) {
        libusb_cancel_transfer(link.readTransfer);
        timeval tv = millisecondsToTimeval(EventTimeoutMs);
        libusb_handle_events_timeout(link.context, &tv);
    }
    return !link.transferInFlight;
}

void LibUsbDevice::UsbTransport::releaseTransfer() {
    if (link.readTransfer != nullptr)
        libusb_free_transfer(link.readTransfer);
    link.readTransfer = nullptr;
}

// libusb_exit(nullptr) would end the process-wide default context, which is
// not ours: only a context that initialize made is ended.
void LibUsbDevice::UsbTransport::endContext() {
    if (link.context != nullptr)
        libusb_exit(link.context);
    link.context = nullptr;
}

// ---------------------------------------------------------------------------
// Commands

int LibUsbDevice::UsbTransport::controlIn(quint8 request, quint16 value, quint16 index, unsigned char* data,
                                          quint16 length) {
    return libusb_control_transfer(link.handle, VendorRequestIn, request, value, index, data, length,
                                   RequestTimeoutMs);
}

bool LibUsbDevice::UsbTransport::request(quint8 request, quint16 value, quint16 index) {
    const int n = controlIn(request, value, index, link.registers, RegisterBlockLength);
    if (n < 0) {
        link.lastError = LibUsbDevice::tr("Read Error!");
        qCDebug(lcLink, "read error: %d", n);
        return false;
    }
    if (n < RegisterBlockLength)
        link.registers[n] = 0;
    link.replyBytes = n;
    return true;
}

void LibUsbDevice::UsbTransport::writeRegister(quint16 registerNumber, quint8 value) {
    controlIn(CommandWriteRegister, value, registerNumber, nullptr, 0);
}

QString LibUsbDevice::UsbTransport::readVersion() {
    // Zero-filled, so the characters a short reply leaves out read as NULs
    // rather than whatever the stack held.
    unsigned char reply[VersionLength] = {};
    const int n = controlIn(CommandReadFirmwareVersion, 0, 0, reply, sizeof reply);
    if (n <= 0) {
        link.lastError = LibUsbDevice::tr("Read Error!");
        qCDebug(lcLink, "read error: %d", n);
        return QString();
    }
    return QString::fromLatin1(reinterpret_cast<const char*>(reply), sizeof reply);
}

void LibUsbDevice::UsbTransport::command(DeviceCommand command) {
    controlIn(command, 0, 0, nullptr, 0);
}

bool LibUsbDevice::UsbTransport::startBootloader() {
    controlIn(CommandStartBootloader, 0, 0, link.registers, RegisterBlockLength);
    return true;
}

// One bulk OUT; only a transfer that delivered all 256 samples counts.
bool LibUsbDevice::UsbTransport::sendWaveform() {
    int sent = 0;
    const int rc = libusb_bulk_transfer(link.handle, WaveformEndpoint,
                                        reinterpret_cast<unsigned char*>(link.awgWaveform), AwgWaveformLength,
                                        &sent, RequestTimeoutMs);
    if (rc < 0 || sent != AwgWaveformLength) {
        qCDebug(lcLink, "Waveform upload failed: %d, %d of %d bytes", rc, sent, AwgWaveformLength);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The display picture

bool LibUsbDevice::UsbTransport::captureDisplay(QByteArray& picture) {
    unsigned char r[RegisterBlockLength] = {};
    const int n = controlIn(CommandReadRegisters, 0, RegisterReadSettingsIndex, r, RegisterBlockLength);
    // A running scope view redraws its screen while the chunks are read: stop
    // it and let it hold the picture, or the picture comes out torn.
    const bool scopeView = (r[DeviceRegisters::fftOption] & DisplayModeBits) != 0;
    const bool sniffing = (r[DeviceRegisters::status] & StatusSnifferRunning) != 0;
    const bool framed = r[DeviceRegisters::samplingRate] <= LastFastTimeBase ||
                        (r[DeviceRegisters::cursorOption] & RollModeBit);
    if (n < 12 || !scopeView || sniffing || !framed)
        return readDisplayBitmap(picture);

    bool stoppedHere = false;
    if (!(r[DeviceRegisters::status] & StatusStopped)) {
        controlIn(CommandStopAcquisition, 0, 0, nullptr, 0);
        QThread::msleep(50);
        stoppedHere = true;
    }
    controlIn(CommandWriteRegister, r[DeviceRegisters::displayOption] | PersistenceBit,
              DeviceRegisters::displayOption, nullptr, 0);
    QThread::msleep(100);
    const bool ok = readDisplayBitmap(picture);
    controlIn(CommandWriteRegister, r[DeviceRegisters::displayOption], DeviceRegisters::displayOption,
              nullptr, 0);
    if (stoppedHere)
        controlIn(CommandStartAcquisition, 0, 0, nullptr, 0);
    return ok;
}

bool LibUsbDevice::UsbTransport::readDisplayBitmap(QByteArray& picture) {
    DisplayBitmapReader reader;
    DisplayBitmapReader::Status status = DisplayBitmapReader::Status::More;
    for (int i = 0; status == DisplayBitmapReader::Status::More; ++i) {
        unsigned char chunk[DisplayBitmapReader::ChunkLength];
        const int n = controlIn(CommandReadDisplayChunk, 0, quint16(i), chunk, sizeof chunk);
        if (n < 0) {
            link.lastError = LibUsbDevice::tr("Read Error!");
            qCDebug(lcLink, "Display bitmap read error: %d", n);
            picture.clear();
            return false;
        }
        status = reader.add(chunk, n);
    }
    switch (status) {
    case DisplayBitmapReader::Status::Complete:
        picture = reader.picture();
        return true;
    case DisplayBitmapReader::Status::NotSent:
        link.lastError = LibUsbDevice::tr("Device does not send the display bitmap");
        qCDebug(lcLink, "Unexpected display bitmap header");
        break;
    case DisplayBitmapReader::Status::Invalid:
        link.lastError = LibUsbDevice::tr("Invalid display bitmap");
        qCDebug(lcLink, "Invalid display bitmap size");
        break;
    default:
        link.lastError = LibUsbDevice::tr("Incomplete display bitmap");
        qCDebug(lcLink) << "Incomplete display bitmap" << reader.chunks() << "chunks of"
                        << reader.expectedSize() << "bytes";
        break;
    }
    picture.clear();
    return false;
}

// ---------------------------------------------------------------------------
// The sample stream

// What QtConcurrent::run would make of eventLoop, written out so that the
// pool's hand-over can be marked for the thread sanitizer (see
// sanitizerhandover.h) before the task reads itself on the pool thread. The
// future runs from the moment the task is queued, and waitForFinished on it
// still takes a task that is queued behind a busy pool and runs it on the
// waiting thread, as QtConcurrent's does.
class LibUsbDevice::UsbTransport::EventWorkerTask final : public QRunnable {
public:
    static QFuture<void> start(UsbTransport& transport, QThreadPool* pool) {
        auto* task = new EventWorkerTask(transport, pool);
        // Taken first: once queued, the task may run and be deleted at once.
        QFuture<void> future = task->promise.future();
        handOverRelease(task);
        pool->start(task);
        return future;
    }

    void run() override {
        handOverAcquire(this);
        transport.eventLoop();
        promise.reportFinished();
    }

private:
    EventWorkerTask(UsbTransport& transport, QThreadPool* pool) : transport(transport) {
        promise.setThreadPool(pool);
        promise.setRunnable(this);
        promise.reportStarted();
    }

    UsbTransport& transport;
    QFutureInterface<void> promise;
};

void LibUsbDevice::UsbTransport::startStream() {
    LibUsbDevice& d = link;
    if (d.readTransfer == nullptr) {
        d.readTransfer = libusb_alloc_transfer(0);
        if (d.readTransfer == nullptr) {
            d.lastError = LibUsbDevice::tr("Bulk read transfer failed!");
            qCDebug(lcLink, "Cannot allocate transfer");
            return;
        }
    }

    {
        QMutexLocker lock(&d.stagingMutex);
        if (d.bulkSubmitted || d.transferInFlight)
            return;
        libusb_fill_bulk_transfer(d.readTransfer, d.handle, StreamEndpoint, d.transferBuffer, TransferLength,
                                  &LibUsbDevice::bulkReadCallback, &d, 0);
        d.transferInFlight = true;
        const int rc = libusb_submit_transfer(d.readTransfer);
        if (rc < 0) {
            d.transferInFlight = false;
            d.lastError = LibUsbDevice::tr("Bulk read transfer failed!");
            qCDebug(lcLink, "Transfer Failed! %d", rc);
            return;
        }
        d.bulkSubmitted = true;
    }

    if (d.eventWorker.isRunning())
        return;
    d.running = true;
    d.eventWorker = EventWorkerTask::start(*this, &d.eventWorkerPool);
}

void LibUsbDevice::UsbTransport::eventLoop() {
    while (link.running && link.context != nullptr) {
        timeval tv = millisecondsToTimeval(EventTimeoutMs);
        libusb_handle_events_timeout(link.context, &tv);
    }
}

void LibUsbDevice::UsbTransport::completeBulkRead(libusb_transfer* transfer) {
    LibUsbDevice& d = link;
    d.transferInFlight = false;
    if (!d.running)
        return;

    bool lost = false;
    if (transfer->status != LIBUSB_TRANSFER_COMPLETED) {
        qCDebug(lcLink, "Bulk read transfer stopped, status %d", static_cast<int>(transfer->status));
        lost = true;
    } else {
        QMutexLocker lock(&d.stagingMutex);
        if (!d.running) {
            // closeDevice cleared the flag while this completion was on its
            // way in: leave the transfer idle so it can be freed.
            d.bulkSubmitted = false;
        } else if (d.paused) {
            d.bulkSubmitted = false;
        } else {
            const int length = std::clamp(transfer->actual_length, 0, TransferLength);
            std::memcpy(d.stagingBuffer, d.transferBuffer, static_cast<size_t>(length));
            d.stagedLength = length;
            d.stagedReady = true;
            d.transferInFlight = true;
            if (libusb_submit_transfer(transfer) < 0) {
                d.transferInFlight = false;
                d.bulkSubmitted = false;
                qCDebug(lcLink, "Cannot resubmit bulk read transfer");
                lost = true;
            }
        }
    }
    if (lost)
        d.postDisconnectReport();
}

bool LibUsbDevice::UsbTransport::takeFrame() {
    LibUsbDevice& d = link;
    QMutexLocker lock(&d.stagingMutex);
    if (!d.stagedReady)
        return false;
    std::memcpy(d.frameBuffer, d.stagingBuffer, static_cast<size_t>(d.stagedLength));
    d.dataLength = d.stagedLength;
    d.stagedReady = false;
    d.newFrame = true;
    return true;
}

void LibUsbDevice::UsbTransport::pauseStream() {
    QMutexLocker lock(&link.stagingMutex);
    link.paused = true;
    link.stagedReady = false;
}

void LibUsbDevice::UsbTransport::resumeStream() {
    {
        QMutexLocker lock(&link.stagingMutex);
        link.paused = false;
    }
    if (link.connected && link.readTransfer != nullptr)
        startStream();
}

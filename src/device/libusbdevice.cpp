#include "libusbdevice.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QSerialPort>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstring>

Q_LOGGING_CATEGORY(lcLink, "orv.device.link")

namespace {

constexpr uint8_t VendorRequestIn = 0xC0; // vendor request, device to host, recipient device
constexpr int EventTimeoutMs = 100;
// How long closing waits for a cancelled bulk read to come back before it
// gives up on the transfer and leaves it (and the device) to the process end.
constexpr int CancelDrainMs = 2000;
constexpr int SerialRegisterCount = 44;
constexpr int SerialRegisterTimeoutMs = 1000;
constexpr int SerialVersionTimeoutMs = 2000;
constexpr int DrainLimitMs = 500;
constexpr int DrainSilenceMs = 30;

timeval millisecondsToTimeval(int ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return tv;
}

} // namespace

LibUsbDevice::LibUsbDevice() {
    connect(&serialConnection, &SerialPortConnection::newData, this, &LibUsbDevice::newDataAvailable);
    connect(&serialConnection, &SerialPortConnection::clear, this, &LibUsbDevice::clearData);
}

// An owner that forgets to close (a test, a plain quit) must not leave the
// worker looping on a freed object or the interface claimed.
LibUsbDevice::~LibUsbDevice() {
    closeDevice();
    eventWorker.waitForFinished();
}

// ---------------------------------------------------------------------------
// Opening and closing

void LibUsbDevice::initialize() {
    if (!usbMode) {
        initialized = true;
        return;
    }
    if (initialized)
        return;
    libusb_context* made = nullptr;
    const int rc = libusb_init(&made);
    if (rc < 0) {
        lastError = tr("Initialization Error!");
        qCDebug(lcLink, "Initialization Error! %d", rc);
        return;
    }
    context = made;
    initialized = true;
    libusb_set_option(context, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_INFO);
}

void LibUsbDevice::openDevice(QString portName) {
    ++connectionGeneration;
    if (!usbMode) {
        connected = serialConnection.connectToPort(portName);
        if (connected && serialConnection.port != nullptr) {
            serialConnection.write(QStringLiteral("p"));
            serialConnection.port->flush();
        }
        return;
    }

    disconnectReported = false;
    // Without a context of our own libusb would scan its default context,
    // which nobody initialised: a failed initialisation is a failed open.
    if (context == nullptr || libusb_get_device_list(context, &deviceList) < 0) {
        deviceList = nullptr;
        lastError = tr("Cannot open device!");
        qCDebug(lcLink, "No USB Devices to List");
        return;
    }

    for (int i = 0; deviceList[i] != nullptr; ++i) {
        device = deviceList[i];
        if (libusb_get_device_descriptor(device, &descriptor) < 0)
            break;
        if (descriptor.idVendor != VendorId || descriptor.idProduct != ProductId)
            continue;
        if (libusb_open(device, &handle) == 0) {
            qCDebug(lcLink, "%p Device Opened", static_cast<void*>(device));
            break;
        }
        lastError = tr("Cannot open device!");
        qCDebug(lcLink, "Cannot open device--%d", i + 1);
        handle = nullptr;
    }
    libusb_free_device_list(deviceList, 1);
    deviceList = nullptr;
    device = handle != nullptr ? libusb_get_device(handle) : nullptr;

    if (handle == nullptr) {
        lastError = tr("Cannot open device!");
        qCDebug(lcLink, "Cannot open device");
        emit serialConnection.connectionStatus(QStringLiteral("Cannot open device"));
        return;
    }

    if (libusb_kernel_driver_active(handle, Interface) == 1) {
        qCDebug(lcLink, "Kernel Driver Active");
        if (libusb_detach_kernel_driver(handle, Interface) == 0)
            qCDebug(lcLink, "Kernel Driver Detached!");
    }

    if (libusb_claim_interface(handle, Interface) < 0) {
        qCDebug(lcLink, "Cannot Claim Interface");
        lastError = tr("Cannot open device!");
        libusb_close(handle);
        handle = nullptr;
        device = nullptr;
        connected = false;
        return;
    }

    deviceCode = descriptor.bcdDevice & 0xFF;
    deviceRevision = descriptor.bcdDevice >> 8;
    connected = true;
}

void LibUsbDevice::closeDevice() {
    if (connected && usbMode) {
        {
            // Under the mutex, so a completion that is about to resubmit sees
            // the cleared flag and leaves the transfer idle.
            QMutexLocker lock(&stagingMutex);
            running = false;
            if (readTransfer != nullptr && transferInFlight)
                libusb_cancel_transfer(readTransfer);
        }
        eventWorker.waitForFinished();
        const bool idle = waitForTransferIdle();
        if (!disconnectReported)
            sendDisconnect();
        if (!idle) {
            // libusb still owns the transfer: freeing it, closing the handle
            // or ending the context now would corrupt its state, so all three
            // are left behind rather than risk a crash.
            qCWarning(lcLink, "Bulk read transfer did not finish; device left open");
            readTransfer = nullptr;
            handle = nullptr;
            context = nullptr;
        } else {
            releaseTransfer();
            libusb_release_interface(handle, Interface);
            libusb_close(handle);
            handle = nullptr;
            endContext();
        }
        device = nullptr;
        initialized = false;
        disconnectReported = false;
        connected = false;
        return;
    }

    if (connected) {
        serialConnection.streaming = false;
        eventWorker.waitForFinished();
        running = false;
        serialConnection.write(QStringLiteral("p"));
        serialConnection.write(QStringLiteral("d"));
        serialConnection.close();
        connected = false;
        return;
    }

    if (initialized) {
        running = false;
        eventWorker.waitForFinished();
        if (usbMode) {
            if (waitForTransferIdle()) {
                releaseTransfer();
                endContext();
            }
            initialized = false;
            disconnectReported = false;
        } else {
            serialConnection.streaming = false;
            serialConnection.write(QStringLiteral("p"));
            serialConnection.close();
        }
    }
}

void LibUsbDevice::resetLinkState() {
    running = true;
    connected = false;
    initialized = false;
    handle = nullptr;
    context = nullptr;
    if (!transferInFlight)
        releaseTransfer();
    readTransfer = nullptr;
    newFrame = false;
    disconnectReported = false;
    deviceCode = 0;
    deviceRevision = 0;
    QMutexLocker lock(&stagingMutex);
    paused = false;
    bulkSubmitted = false;
    stagedReady = false;
}

// Handles events on the calling thread until the cancelled bulk read has come
// back, so the transfer can be freed. Bounded: a device that never completes
// the cancellation must not freeze the window.
bool LibUsbDevice::waitForTransferIdle() {
    if (readTransfer == nullptr || context == nullptr)
        return !transferInFlight;
    QDeadlineTimer deadline(CancelDrainMs);
    while (transferInFlight && !deadline.hasExpired()) {
        libusb_cancel_transfer(readTransfer);
        timeval tv = millisecondsToTimeval(EventTimeoutMs);
        libusb_handle_events_timeout(context, &tv);
    }
    return !transferInFlight;
}

void LibUsbDevice::releaseTransfer() {
    if (readTransfer != nullptr)
        libusb_free_transfer(readTransfer);
    readTransfer = nullptr;
}

// libusb_exit(nullptr) would end the process-wide default context, which is
// not ours: only a context that initialize made is ended.
void LibUsbDevice::endContext() {
    if (context != nullptr)
        libusb_exit(context);
    context = nullptr;
}

// ---------------------------------------------------------------------------
// Commands

bool LibUsbDevice::requireConnection() const {
    if (connected)
        return true;
    qCDebug(lcLink, "Device not connected");
    return false;
}

int LibUsbDevice::controlIn(quint8 request, quint16 value, quint16 index, unsigned char* data,
                            quint16 length) {
    return libusb_control_transfer(handle, VendorRequestIn, request, value, index, data, length,
                                   RequestTimeoutMs);
}

void LibUsbDevice::pauseSerialStream() {
    serialConnection.streaming = false;
    serialConnection.write(QStringLiteral("p"));
}

void LibUsbDevice::resumeSerialStream() {
    serialConnection.write(QStringLiteral("q"));
    serialConnection.streaming = true;
    serialConnection.parserState = 0;
}

bool LibUsbDevice::sendRequest(quint8 request, quint16 value, quint16 index) {
    if (!requireConnection())
        return false;

    replyLength = 0;
    if (usbMode) {
        const int n = controlIn(request, value, index, registers, RegisterBlockLength);
        if (n < 0) {
            lastError = tr("Read Error!");
            qCDebug(lcLink, "read error: %d", n);
            return false;
        }
        if (n < RegisterBlockLength)
            registers[n] = 0;
        replyLength = n;
        return true;
    }

    pauseSerialStream();
    if (request == CommandReadRegisters)
        drainSerialInput();
    QByteArray bytes(1, static_cast<char>(request));
    if (request == CommandSetAwgFrequency) {
        bytes.append(static_cast<char>(index & 0xFF));
        bytes.append(static_cast<char>(index >> 8));
        bytes.append(static_cast<char>(value & 0xFF));
        bytes.append(static_cast<char>(value >> 8));
    } else if (request == CommandSetPostTrigger) {
        bytes.append(static_cast<char>(value & 0xFF));
        bytes.append(static_cast<char>(value >> 8));
    }
    serialConnection.writeByteArray(bytes);
    bool ok = true;
    if (request == CommandReadRegisters) {
        if (readSerialExact(registers, SerialRegisterCount, SerialRegisterTimeoutMs)) {
            registers[SerialRegisterCount] = 0;
            replyLength = SerialRegisterCount;
        } else {
            lastError = tr("Read Error!");
            ok = false;
        }
    }
    resumeSerialStream();
    return ok;
}

void LibUsbDevice::writeRegister(quint16 registerNumber, quint8 value) {
    if (!requireConnection() || blockRegisterWrites)
        return;
    if (usbMode) {
        controlIn(CommandWriteRegister, value, registerNumber, nullptr, 0);
        return;
    }
    QByteArray bytes;
    bytes.append(static_cast<char>(CommandWriteRegister));
    bytes.append(static_cast<char>(registerNumber & 0xFF));
    bytes.append(static_cast<char>(value));
    serialConnection.writeByteArray(bytes);
}

QString LibUsbDevice::readFirmwareVersion() {
    if (!requireConnection())
        return QString();

    // Zero-filled, so the characters a short reply leaves out read as NULs
    // rather than whatever the stack held.
    unsigned char reply[4] = {};
    if (usbMode) {
        const int n = controlIn(CommandReadFirmwareVersion, 0, 0, reply, sizeof reply);
        if (n <= 0) {
            lastError = tr("Read Error!");
            qCDebug(lcLink, "read error: %d", n);
            return QString();
        }
        return QString::fromLatin1(reinterpret_cast<const char*>(reply), sizeof reply);
    }

    drainSerialInput();
    serialConnection.write(QStringLiteral("a"));
    if (!readSerialExact(reply, sizeof reply, SerialVersionTimeoutMs)) {
        emit serialConnection.connectionStatus(QStringLiteral("Port is busy or unreachable."));
        return QStringLiteral("-1");
    }
    return QString::fromLatin1(reinterpret_cast<const char*>(reply), sizeof reply);
}

bool LibUsbDevice::startBootloader() {
    if (!connected || !usbMode)
        return false;
    controlIn(CommandStartBootloader, 0, 0, registers, RegisterBlockLength);
    return true;
}

void LibUsbDevice::sendCommand(DeviceCommand command) {
    if (!requireConnection())
        return;
    if (usbMode)
        controlIn(command, 0, 0, nullptr, 0);
    else
        serialConnection.write(QString(QLatin1Char(static_cast<char>(command))));
}

void LibUsbDevice::autoSetup() {
    sendCommand(CommandAutoSetup);
}
void LibUsbDevice::forceTrigger() {
    sendCommand(CommandForceTrigger);
}
void LibUsbDevice::restoreSettings() {
    sendCommand(CommandRestoreSettings);
}
void LibUsbDevice::saveCustomWaveform() {
    sendCommand(CommandSaveCustomWaveform);
}
void LibUsbDevice::sendDisconnect() {
    sendCommand(CommandDisconnect);
}
void LibUsbDevice::startAcquisition() {
    sendCommand(CommandStartAcquisition);
}
void LibUsbDevice::stopAcquisition() {
    sendCommand(CommandStopAcquisition);
}

// Serial replies are polled: waitForReadyRead stands in for the 1 ms sleep,
// because QSerialPort only learns of new input while it waits or the event
// loop runs.
void LibUsbDevice::drainSerialInput() {
    QSerialPort* port = serialConnection.port;
    if (port == nullptr)
        return;
    QElapsedTimer total;
    QElapsedTimer silence;
    total.start();
    silence.start();
    while (total.elapsed() < DrainLimitMs) {
        if (port->bytesAvailable() > 0) {
            port->readAll();
            silence.restart();
        } else if (silence.elapsed() >= DrainSilenceMs) {
            return;
        } else {
            port->waitForReadyRead(1);
        }
    }
}

bool LibUsbDevice::readSerialExact(unsigned char* buffer, int count, int timeoutMs) {
    QSerialPort* port = serialConnection.port;
    if (port == nullptr)
        return false;
    QElapsedTimer clock;
    clock.start();
    int received = 0;
    while (received < count && clock.elapsed() < timeoutMs) {
        if (port->bytesAvailable() > 0) {
            const qint64 n = port->read(reinterpret_cast<char*>(buffer) + received, count - received);
            if (n < 0)
                return false;
            received += static_cast<int>(n);
        } else {
            port->waitForReadyRead(1);
        }
    }
    return received == count;
}

// ---------------------------------------------------------------------------
// Slots

void LibUsbDevice::newDataAvailable(int length) {
    newFrame = true;
    dataLength = length;
}

void LibUsbDevice::turnOnAutoMode() {
    if (!usbMode)
        resumeSerialStream();
}

void LibUsbDevice::turnOffAutoMode() {
    if (usbMode)
        return;
    serialConnection.streaming = false;
    serialConnection.write(QStringLiteral("p"));
}

void LibUsbDevice::clearData() {
    std::memset(frameBuffer, 0, sizeof frameBuffer);
    std::memset(registers, 0, sizeof registers);
    std::memset(awgWaveform, 0, sizeof awgWaveform);
}

// ---------------------------------------------------------------------------
// The sample stream

void LibUsbDevice::startStreaming() {
    if (!requireConnection())
        return;
    if (!usbMode) {
        serialConnection.outBuffer = frameBuffer;
        return;
    }
    if (readTransfer == nullptr) {
        readTransfer = libusb_alloc_transfer(0);
        if (readTransfer == nullptr) {
            lastError = tr("Bulk read transfer failed!");
            qCDebug(lcLink, "Cannot allocate transfer");
            return;
        }
    }

    {
        QMutexLocker lock(&stagingMutex);
        if (bulkSubmitted || transferInFlight)
            return;
        libusb_fill_bulk_transfer(readTransfer, handle, StreamEndpoint, transferBuffer, TransferLength,
                                  &LibUsbDevice::bulkReadCallback, this, 0);
        transferInFlight = true;
        const int rc = libusb_submit_transfer(readTransfer);
        if (rc < 0) {
            transferInFlight = false;
            lastError = tr("Bulk read transfer failed!");
            qCDebug(lcLink, "Transfer Failed! %d", rc);
            return;
        }
        bulkSubmitted = true;
    }

    if (eventWorker.isRunning())
        return;
    running = true;
    eventWorker = QtConcurrent::run(QThreadPool::globalInstance(), &LibUsbDevice::usbEventLoop, this);
}

void LibUsbDevice::usbEventLoop() {
    if (!usbMode)
        return;
    while (running && context != nullptr) {
        timeval tv = millisecondsToTimeval(EventTimeoutMs);
        libusb_handle_events_timeout(context, &tv);
    }
}

void LIBUSB_CALL LibUsbDevice::bulkReadCallback(libusb_transfer* transfer) {
    static_cast<LibUsbDevice*>(transfer->user_data)->handleBulkCompletion(transfer);
}

void LibUsbDevice::handleBulkCompletion(libusb_transfer* transfer) {
    transferInFlight = false;
    if (!running)
        return;

    bool lost = false;
    if (transfer->status != LIBUSB_TRANSFER_COMPLETED) {
        qCDebug(lcLink, "Bulk read transfer stopped, status %d", static_cast<int>(transfer->status));
        lost = true;
    } else {
        QMutexLocker lock(&stagingMutex);
        if (!running) {
            // closeDevice cleared the flag while this completion was on its
            // way in: leave the transfer idle so it can be freed.
            bulkSubmitted = false;
        } else if (paused) {
            bulkSubmitted = false;
        } else {
            const int length = std::clamp(transfer->actual_length, 0, TransferLength);
            std::memcpy(stagingBuffer, transferBuffer, static_cast<size_t>(length));
            stagedLength = length;
            stagedReady = true;
            transferInFlight = true;
            if (libusb_submit_transfer(transfer) < 0) {
                transferInFlight = false;
                bulkSubmitted = false;
                qCDebug(lcLink, "Cannot resubmit bulk read transfer");
                lost = true;
            }
        }
    }
    if (lost)
        postDisconnectReport();
}

bool LibUsbDevice::takeFrame() {
    if (!usbMode)
        return false;
    QMutexLocker lock(&stagingMutex);
    if (!stagedReady)
        return false;
    std::memcpy(frameBuffer, stagingBuffer, static_cast<size_t>(stagedLength));
    dataLength = stagedLength;
    stagedReady = false;
    newFrame = true;
    return true;
}

void LibUsbDevice::pauseStreaming() {
    if (!usbMode) {
        pauseSerialStream();
        return;
    }
    QMutexLocker lock(&stagingMutex);
    paused = true;
    stagedReady = false;
}

void LibUsbDevice::resumeStreaming() {
    if (!usbMode) {
        resumeSerialStream();
        return;
    }
    {
        QMutexLocker lock(&stagingMutex);
        paused = false;
    }
    if (connected && readTransfer != nullptr)
        startStreaming();
}

bool LibUsbDevice::markDisconnectReported() {
    if (disconnectReported.exchange(true))
        return false;
    running = false;
    return true;
}

void LibUsbDevice::reportDisconnect() {
    if (markDisconnectReported())
        emit deviceDisconnected();
}

// From the completion: it may run on the worker or inside a synchronous
// request on the GUI thread, so the report always goes through the event
// loop; a direct call would re-enter the main window inside libusb. Invoked
// by name, so nothing of ours is shared with the queued call.
void LibUsbDevice::postDisconnectReport() {
    if (!markDisconnectReported())
        return;
    reportGeneration = connectionGeneration.load();
    QMetaObject::invokeMethod(this, "deliverDisconnectReport", Qt::QueuedConnection);
}

void LibUsbDevice::deliverDisconnectReport() {
    if (reportGeneration == connectionGeneration)
        emit deviceDisconnected();
}

/*
 * Routes the instrument's operations to the transport picked when an attempt starts, and keeps the
 * state that both transports share. Commands are dropped with a false, empty or silent result
 * while `connected` is clear; pausing, resuming and taking frames go straight to the transport.
 * Serial frames are announced by a signal from the receiver, while USB frames are fetched with
 * takeFrame. A loss seen by several callers passes one atomic flag, so it is reported once until
 * resetLinkState clears that flag.
 */
#include "libusbdevice.h"

#include "linktransport.h"

#include <cstring>

Q_LOGGING_CATEGORY(lcLink, "orv.device.link")

LibUsbDevice::LibUsbDevice()
    : usb(std::make_unique<UsbTransport>(*this)), serial(std::make_unique<SerialTransport>(*this)),
      transport(usb.get()) {
    // With one thread, two tasks of this pool never run side by side: a second one waits in the
    // queue until the first returns.
    eventWorkerPool.setMaxThreadCount(1);
    connect(&serialConnection, &SerialPortConnection::newData, this, &LibUsbDevice::newDataAvailable);
    connect(&serialConnection, &SerialPortConnection::clear, this, &LibUsbDevice::clearData);
}

// An owner that forgets to close (a test, a plain quit) must not leave the
// worker looping on a freed object or the interface claimed.
LibUsbDevice::~LibUsbDevice() {
    closeDevice();
    // Members are destroyed after this body, so the worker must be done by here. On a future that
    // was never started this returns at once.
    eventWorker.waitForFinished();
}

LibUsbDevice::Transport& LibUsbDevice::chooseTransport() {
    // The casts give both branches one type; the two transport classes do not convert to each
    // other.
    transport = usbMode ? static_cast<Transport*>(usb.get()) : static_cast<Transport*>(serial.get());
    return *transport;
}

// ---------------------------------------------------------------------------
// Opening and closing

void LibUsbDevice::initialize() {
    chooseTransport().initialize();
}

void LibUsbDevice::openDevice(QString portName) {
    // Raised before the open, so a loss report still queued from the former connection no longer
    // matches.
    ++connectionGeneration;
    chooseTransport().open(portName);
}

// Uses the transport of the current attempt, not `usbMode`, which may have changed since.
// `initialized` alone is enough, so an attempt that never got connected is undone too.
void LibUsbDevice::closeDevice() {
    if (connected || initialized)
        transport->close();
}

void LibUsbDevice::resetLinkState() {
    running = true;
    connected = false;
    initialized = false;
    usb->forget();
    newFrame = false;
    disconnectReported = false;
    deviceCode = 0;
    deviceRevision = 0;
    // Taken only for the three fields below, after forget() has returned.
    QMutexLocker lock(&stagingMutex);
    paused = false;
    bulkSubmitted = false;
    stagedReady = false;
}

// ---------------------------------------------------------------------------
// Commands

bool LibUsbDevice::requireConnection() const {
    if (connected)
        return true;
    qCDebug(lcLink, "Device not connected");
    return false;
}

bool LibUsbDevice::sendRequest(quint8 request, quint16 value, quint16 index) {
    if (!requireConnection())
        return false;
    // Cleared first, so a request that fails without setting a length does not leave the former
    // reply's length standing.
    replyBytes = 0;
    return transport->request(request, value, index);
}

// A write made while the block is set is discarded, not kept for later.
void LibUsbDevice::writeRegister(quint16 registerNumber, quint8 value) {
    if (!requireConnection() || blockRegisterWrites)
        return;
    transport->writeRegister(registerNumber, value);
}

QString LibUsbDevice::readFirmwareVersion() {
    if (!requireConnection())
        return QString();
    return transport->readVersion();
}

bool LibUsbDevice::captureDisplay(QByteArray& picture) {
    // Emptied before the connection test, so a caller never keeps an older picture after a
    // refusal.
    picture.clear();
    return requireConnection() && transport->captureDisplay(picture);
}

bool LibUsbDevice::readDisplayBitmap(QByteArray& picture) {
    picture.clear();
    return requireConnection() && transport->readDisplayBitmap(picture);
}

bool LibUsbDevice::startBootloader() {
    return connected && transport->startBootloader();
}

void LibUsbDevice::sendCommand(DeviceCommand command) {
    if (requireConnection())
        transport->command(command);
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

bool LibUsbDevice::sendAwgWaveform() {
    return requireConnection() && transport->sendWaveform();
}

// Goes to the serial transport whichever one is current, as readSerialExact does, and tests no
// connection here.
void LibUsbDevice::drainSerialInput() {
    serial->drainInput();
}

bool LibUsbDevice::readSerialExact(unsigned char* buffer, int count, int timeoutMs) {
    return serial->readExact(buffer, count, timeoutMs);
}

// ---------------------------------------------------------------------------
// Slots

void LibUsbDevice::newDataAvailable(int length) {
    newFrame = true;
    dataLength = length;
}

void LibUsbDevice::turnOnAutoMode() {
    transport->setAutoMode(true);
}

void LibUsbDevice::turnOffAutoMode() {
    transport->setAutoMode(false);
}

void LibUsbDevice::clearData() {
    // sizeof counts whole arrays here (2570, 64 and 256 bytes); it would give only a pointer's
    // size if these members became pointers.
    std::memset(frameBuffer, 0, sizeof frameBuffer);
    std::memset(registers, 0, sizeof registers);
    std::memset(awgWaveform, 0, sizeof awgWaveform);
}

// ---------------------------------------------------------------------------
// The sample stream

void LibUsbDevice::startStreaming() {
    if (requireConnection())
        transport->startStream();
}

// False over the serial port even when a frame has come: newDataAvailable notes those.
bool LibUsbDevice::takeFrame() {
    return transport->takeFrame();
}

void LibUsbDevice::pauseStreaming() {
    transport->pauseStream();
}

void LibUsbDevice::resumeStreaming() {
    transport->resumeStream();
}

void LIBUSB_CALL LibUsbDevice::bulkReadCallback(libusb_transfer* transfer) {
    // Calls `usb` rather than `transport`, so a late completion reaches its owner even after the
    // serial port was chosen.
    static_cast<LibUsbDevice*>(transfer->user_data)->usb->completeBulkRead(transfer);
}

// ---------------------------------------------------------------------------
// A lost instrument

bool LibUsbDevice::markDisconnectReported() {
    // The exchange lets one caller through even if two threads arrive together: the first gets
    // false back and goes on, the next gets true and leaves.
    if (disconnectReported.exchange(true))
        return false;
    running = false;
    return true;
}

// Emits directly in the calling thread, unlike postDisconnectReport.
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
    // Stored before the call is queued, so the delivery finds the generation it was posted under.
    reportGeneration = connectionGeneration.load();
    QMetaObject::invokeMethod(this, "deliverDisconnectReport", Qt::QueuedConnection);
}

void LibUsbDevice::deliverDisconnectReport() {
    // Posted at generation 3 and delivered after another openDevice made it 4, the report is
    // dropped; with both still 3 it is emitted.
    if (reportGeneration == connectionGeneration)
        emit deviceDisconnected();
}

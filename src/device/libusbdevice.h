#pragma once

#include "devicecommand.h"
#include "scopeframe.h"
#include "serialportconnection.h"

#include <QFuture>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <libusb.h>

#include <atomic>
#include <memory>

// The one object through which the program talks to the instrument, over USB
// (vendor control requests and an asynchronous bulk sample stream) or over
// the serial port. Every operation runs on the GUI thread; only the USB event
// worker and the bulk completion run elsewhere.
//
// Threads and locks:
// - GUI thread: every command, takeFrame, start/pause/resume, close.
// - Event worker (a task on the link's own one-thread pool): the USB
//   transport's eventLoop, and bulkReadCallback as a rule. The callback may also run on
//   the GUI thread inside a synchronous control request, so it never calls
//   into its owner: a lost device is reported by a queued call posted after
//   stagingMutex is released.
// - stagingMutex guards stagingBuffer, stagedLength, stagedReady, paused and
//   bulkSubmitted. No libusb call that can run a completion (synchronous
//   transfers, event handling) is made while holding it.
// - running, disconnectReported and transferInFlight are atomics shared by
//   both threads; frameBuffer, dataLength and newFrame are GUI-thread only.
//
// The work of each link is done by one of two transports behind one small
// face (linktransport.h): the USB one or the serial one, chosen from
// `usbMode` when an attempt starts (initialize, or openDevice) and kept until
// the next one. The members here keep the link's state, which both share;
// the operations test the connection and hand over to the transport.
class LibUsbDevice : public QObject {
    Q_OBJECT

public:
    static constexpr quint16 VendorId = 0x16D0;
    static constexpr quint16 ProductId = 0x06F9;
    static constexpr int Interface = 0;
    static constexpr unsigned char StreamEndpoint = 0x81;
    static constexpr unsigned char WaveformEndpoint = 0x01;
    static constexpr int TransferLength = 2570;
    static constexpr int RegisterBlockLength = 64;
    static constexpr int AwgWaveformLength = 256;
    static constexpr unsigned int RequestTimeoutMs = 1000;

    LibUsbDevice();
    ~LibUsbDevice() override;

    bool connected = false;
    bool initialized = false;
    bool blockRegisterWrites = false; // set while a register read-back loads the controls
    int deviceCode = 0;               // low byte of bcdDevice: the model code
    int deviceRevision = 0;           // high byte of bcdDevice
    QString lastError;
    libusb_device** deviceList = nullptr;
    libusb_device* device = nullptr;
    libusb_device_descriptor descriptor{};
    libusb_device_handle* handle = nullptr;
    libusb_context* context = nullptr;
    libusb_transfer* readTransfer = nullptr;
    bool newFrame = false;
    std::atomic<bool> disconnectReported{false};
    int dataLength = 0;
    unsigned char frameBuffer[TransferLength] = {};
    unsigned char transferBuffer[TransferLength] = {};
    unsigned char stagingBuffer[TransferLength] = {}; // guarded by stagingMutex
    int stagedLength = 0;                             // guarded by stagingMutex
    bool stagedReady = false;                         // guarded by stagingMutex
    unsigned char registers[RegisterBlockLength] = {};
    signed char awgWaveform[AwgWaveformLength] = {};
    std::atomic<bool> running{true};
    QMutex stagingMutex;
    bool paused = false;        // guarded by stagingMutex
    bool bulkSubmitted = false; // guarded by stagingMutex
    // The worker holds its thread for as long as the stream runs. On the
    // global pool it would hold one of Qt's own: the raster engine splits big
    // fills and image conversions over that pool and waits for them on the
    // GUI thread, so where the pool has one thread (one CPU, or a process
    // held to one) the first paint would never end.
    QThreadPool eventWorkerPool;
    QFuture<void> eventWorker;
    SerialPortConnection serialConnection;
    bool usbMode = true;

    void initialize();
    void openDevice(QString portName);
    void closeDevice();
    void resetLinkState();
    bool sendRequest(quint8 request, quint16 value, quint16 index);
    void writeRegister(quint16 registerNumber, quint8 value);
    QString readFirmwareVersion();
    bool startBootloader();
    void autoSetup();
    void forceTrigger();
    void restoreSettings();
    void saveCustomWaveform();
    void sendDisconnect();
    void startAcquisition();
    void stopAcquisition();
    void drainSerialInput();
    bool readSerialExact(unsigned char* buffer, int count, int timeoutMs);
    // Uploads `awgWaveform`: true when the instrument took all 256 samples.
    bool sendAwgWaveform();
    // The meter reading into the caller's 19-byte buffer: the bytes received
    // (USB: the libusb result, negative on an error); -1 when not connected.
    int readMeter(char* buffer);
    // The instrument's display picture as the BMP file it sends (USB only);
    // `lastError` says why when false, and the picture is then empty.
    bool captureDisplay(QByteArray& picture);
    bool readDisplayBitmap(QByteArray& picture);

    // Bytes the last sendRequest got back into `registers` (0 on a failure).
    int replyLength() const { return replyBytes; }
    // The frame that stands in frameBuffer, as the display reads it.
    ScopeFrame scopeFrame() const { return ScopeFrame::fromBuffer(frameBuffer); }

    void startStreaming();
    bool takeFrame();
    void pauseStreaming();
    void resumeStreaming();
    void reportDisconnect();

signals:
    void deviceDisconnected();

public slots:
    void newDataAvailable(int length);
    void turnOnAutoMode();
    void turnOffAutoMode();
    void clearData();

private:
    class Transport;
    class UsbTransport;
    class SerialTransport;

    // Runs on the GUI thread, queued by postDisconnectReport.
    Q_INVOKABLE void deliverDisconnectReport();

    static void LIBUSB_CALL bulkReadCallback(libusb_transfer* transfer);
    void postDisconnectReport();
    bool markDisconnectReported();
    bool requireConnection() const;
    void sendCommand(DeviceCommand command);
    Transport& chooseTransport();

    std::unique_ptr<UsbTransport> usb;
    std::unique_ptr<SerialTransport> serial;
    Transport* transport = nullptr; // of the current attempt; never null
    int replyBytes = 0;

    // The bulk transfer is owned by libusb from submission until its callback
    // runs; it is freed only while this is clear. Kept apart from `running`,
    // which a late completion finds cleared while the transfer is still out.
    std::atomic<bool> transferInFlight{false};
    // Counts connections, so a report posted from one connection is dropped
    // when it is delivered after the next one was opened.
    std::atomic<quint32> connectionGeneration{0};
    std::atomic<quint32> reportGeneration{0};
};

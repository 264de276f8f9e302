#pragma once

// The link's two transports behind one face. Private to the link: only
// libusbdevice.cpp, usbtransport.cpp and serialtransport.cpp include it.
//
// LibUsbDevice tests the connection ("Device not connected") and the
// register-write block before it hands an operation over, so a transport
// runs only what it was asked for on an open link. A new instrument
// operation is one function here, one in each transport, and one member of
// LibUsbDevice that calls it.

#include "libusbdevice.h"

#include <QLoggingCategory>
#include <QSerialPort>

Q_DECLARE_LOGGING_CATEGORY(lcLink)

class LibUsbDevice::Transport {
public:
    explicit Transport(LibUsbDevice& link) : link(link) {}
    virtual ~Transport() = default;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    virtual void initialize() = 0;
    virtual void open(const QString& portName) = 0;
    // Closes an open link, or undoes what a failed attempt left.
    virtual void close() = 0;
    // The request with reply into `registers`; sets the reply's length.
    virtual bool request(quint8 request, quint16 value, quint16 index) = 0;
    virtual void writeRegister(quint16 registerNumber, quint8 value) = 0;
    virtual QString readVersion() = 0;
    // A one-letter command without arguments or reply.
    virtual void command(DeviceCommand command) = 0;
    virtual bool startBootloader() = 0;
    // Uploads `awgWaveform`: true when the instrument took all of it.
    virtual bool sendWaveform() = 0;
    // The meter reading into a 19-byte buffer: the bytes received, or over
    // USB a negative libusb error (metertransfer.cpp).
    virtual int readMeter(unsigned char* buffer) = 0;
    // The display picture, held still while it is read; the chunked read
    // alone. Both leave `lastError` and an empty picture on failure.
    virtual bool captureDisplay(QByteArray& picture) = 0;
    virtual bool readDisplayBitmap(QByteArray& picture) = 0;

    virtual void startStream() = 0;
    virtual void pauseStream() = 0;
    virtual void resumeStream() = 0;
    // Moves a frame that arrived since the last call into frameBuffer.
    virtual bool takeFrame() = 0;
    // The instrument's own streaming switched on or off (serial only).
    virtual void setAutoMode(bool on) = 0;

protected:
    LibUsbDevice& link;
};

// libusb: vendor control requests and one asynchronous bulk read, re-armed
// from its own completion and served by a worker on the link's own pool.
class LibUsbDevice::UsbTransport final : public LibUsbDevice::Transport {
public:
    using Transport::Transport;

    void initialize() override;
    void open(const QString& portName) override;
    void close() override;
    bool request(quint8 request, quint16 value, quint16 index) override;
    void writeRegister(quint16 registerNumber, quint8 value) override;
    QString readVersion() override;
    void command(DeviceCommand command) override;
    bool startBootloader() override;
    bool sendWaveform() override;
    int readMeter(unsigned char* buffer) override;
    bool captureDisplay(QByteArray& picture) override;
    bool readDisplayBitmap(QByteArray& picture) override;
    void startStream() override;
    void pauseStream() override;
    void resumeStream() override;
    bool takeFrame() override;
    void setAutoMode(bool) override {}

    // The worker's body and the bulk read's completion.
    void eventLoop();
    void completeBulkRead(libusb_transfer* transfer);
    // Forgets the handle, the context and an idle transfer without closing.
    void forget();

private:
    // The pool task that runs eventLoop (usbtransport.cpp).
    class EventWorkerTask;

    int controlIn(quint8 request, quint16 value, quint16 index, unsigned char* data, quint16 length);
    bool waitForTransferIdle();
    void releaseTransfer();
    void endContext();
};

// The serial port: command bytes written through `serialConnection`, replies
// polled from its port, and the framed stream parsed by the receiver.
class LibUsbDevice::SerialTransport final : public LibUsbDevice::Transport {
public:
    using Transport::Transport;

    void initialize() override;
    void open(const QString& portName) override;
    void close() override;
    bool request(quint8 request, quint16 value, quint16 index) override;
    void writeRegister(quint16 registerNumber, quint8 value) override;
    QString readVersion() override;
    void command(DeviceCommand command) override;
    bool startBootloader() override { return false; }
    bool sendWaveform() override;
    int readMeter(unsigned char* buffer) override;
    bool captureDisplay(QByteArray& picture) override { return readDisplayBitmap(picture); }
    bool readDisplayBitmap(QByteArray&) override {
        link.lastError = LibUsbDevice::tr("Not available on the serial port");
        return false;
    }
    void startStream() override;
    void pauseStream() override;
    void resumeStream() override;
    bool takeFrame() override { return false; } // the receiver delivers frames itself
    void setAutoMode(bool on) override;

    void drainInput();
    bool readExact(unsigned char* buffer, int count, int timeoutMs);
    // A last look at the line before a wait calls it silent.
    static bool anyInputArrived(QSerialPort& port);

private:
    void watchForLoss(QSerialPort& port);
    void reportLoss();
    // The port has failed in a way that means the instrument is gone.
    bool lost() const;
};

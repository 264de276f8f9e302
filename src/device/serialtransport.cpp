// The link over the serial port: command bytes through the receiver's port,
// replies polled from it, and the stream paused around every reply.

#include "linktransport.h"

#include <QElapsedTimer>
#include <QSerialPort>

namespace {

constexpr int SerialRegisterCount = 44;
constexpr int SerialRegisterTimeoutMs = 1000;
constexpr int SerialVersionTimeoutMs = 2000;
constexpr int VersionLength = 4;
constexpr int UploadReadyTimeoutMs = 1000;
constexpr int UploadDoneTimeoutMs = 2000;
constexpr int DrainLimitMs = 500;
constexpr int DrainSilenceMs = 30;

void appendLittleEndian16(QByteArray& bytes, quint16 value) {
    bytes.append(static_cast<char>(value & 0xFF));
    bytes.append(static_cast<char>(value >> 8));
}

} // namespace

void LibUsbDevice::SerialTransport::initialize() {
    link.initialized = true;
}

void LibUsbDevice::SerialTransport::open(const QString& portName) {
    SerialPortConnection& connection = link.serialConnection;
    link.disconnectReported = false;
    link.connected = connection.connectToPort(portName);
    if (link.connected && connection.port != nullptr) {
        watchForLoss(*connection.port);
        connection.write(serialCommandText(CommandPauseStream));
        connection.port->flush();
    }
}

// An instrument that is gone (a pulled adapter, the far end of the line
// closed) shows only as an error of the port, or the port closing under us;
// it takes the road of a lost USB device. The error can come from inside a
// reply wait, deep in the port's own code, so the report goes through the
// event loop. The receiver drops these connections before it closes or drops
// the port itself.
void LibUsbDevice::SerialTransport::watchForLoss(QSerialPort& port) {
    QObject::connect(&port, &QSerialPort::errorOccurred, &link, [this](QSerialPort::SerialPortError error) {
        if (error == QSerialPort::ResourceError || error == QSerialPort::ReadError ||
            error == QSerialPort::WriteError)
            reportLoss();
    });
    QObject::connect(&port, &QIODevice::aboutToClose, &link, [this] { reportLoss(); });
}

void LibUsbDevice::SerialTransport::reportLoss() {
    if (!link.connected)
        return;
    qCDebug(lcLink) << "Serial port lost:" << link.serialConnection.port->errorString();
    link.postDisconnectReport();
}

bool LibUsbDevice::SerialTransport::lost() const {
    return link.disconnectReported;
}

void LibUsbDevice::SerialTransport::close() {
    SerialPortConnection& connection = link.serialConnection;
    if (link.connected) {
        connection.streaming = false;
        link.eventWorker.waitForFinished();
        link.running = false;
        // A lost instrument is told nothing: there is no one to tell.
        if (!lost()) {
            connection.write(serialCommandText(CommandPauseStream));
            connection.write(serialCommandText(CommandDisconnect));
        }
        connection.close();
        link.connected = false;
        return;
    }
    // A failed open: the port, if any, goes without the leave command.
    link.running = false;
    link.eventWorker.waitForFinished();
    connection.streaming = false;
    connection.write(serialCommandText(CommandPauseStream));
    connection.close();
}

// ---------------------------------------------------------------------------
// Commands

bool LibUsbDevice::SerialTransport::request(quint8 request, quint16 value, quint16 index) {
    pauseStream();
    if (request == CommandReadRegisters)
        drainInput();
    QByteArray bytes(1, static_cast<char>(request));
    if (request == CommandSetAwgFrequency) {
        // The 32-bit frequency goes out least significant byte first: the
        // low half travels in the index, the high half in the value.
        appendLittleEndian16(bytes, index);
        appendLittleEndian16(bytes, value);
    } else if (request == CommandSetPostTrigger) {
        appendLittleEndian16(bytes, value);
    }
    link.serialConnection.writeByteArray(bytes);
    bool ok = true;
    if (request == CommandReadRegisters) {
        if (readExact(link.registers, SerialRegisterCount, SerialRegisterTimeoutMs)) {
            link.registers[SerialRegisterCount] = 0;
            link.replyBytes = SerialRegisterCount;
        } else {
            link.lastError = LibUsbDevice::tr("Read Error!");
            ok = false;
        }
    }
    resumeStream();
    return ok;
}

void LibUsbDevice::SerialTransport::writeRegister(quint16 registerNumber, quint8 value) {
    QByteArray bytes;
    bytes.append(static_cast<char>(CommandWriteRegister));
    bytes.append(static_cast<char>(registerNumber & 0xFF));
    bytes.append(static_cast<char>(value));
    link.serialConnection.writeByteArray(bytes);
}

QString LibUsbDevice::SerialTransport::readVersion() {
    unsigned char reply[VersionLength] = {};
    drainInput();
    link.serialConnection.write(serialCommandText(CommandReadFirmwareVersion));
    if (!readExact(reply, sizeof reply, SerialVersionTimeoutMs)) {
        emit link.serialConnection.connectionStatus(QStringLiteral("Port is busy or unreachable."));
        return QStringLiteral("-1");
    }
    return QString::fromLatin1(reinterpret_cast<const char*>(reply), sizeof reply);
}

void LibUsbDevice::SerialTransport::command(DeviceCommand command) {
    link.serialConnection.write(serialCommandText(command));
}

// 'x', the ready byte, the samples, the done byte, with the stream paused;
// it runs again whatever became of the upload.
bool LibUsbDevice::SerialTransport::sendWaveform() {
    pauseStream();
    drainInput();
    link.serialConnection.write(serialCommandText(CommandUploadWaveform));
    auto replied = [this](DeviceReply expected, int timeoutMs) {
        unsigned char reply = 0;
        return readExact(&reply, 1, timeoutMs) && reply == expected;
    };
    // Without the ready byte the instrument is not taking samples: it would
    // read them as commands.
    bool taken = replied(ReplyUploadReady, UploadReadyTimeoutMs);
    if (taken) {
        link.serialConnection.writeByteArray(
            QByteArray(reinterpret_cast<const char*>(link.awgWaveform), AwgWaveformLength));
        taken = replied(ReplyUploadDone, UploadDoneTimeoutMs);
    }
    if (!taken)
        link.lastError = LibUsbDevice::tr("The device did not take the waveform");
    resumeStream();
    return taken;
}

// Serial replies are polled: waitForReadyRead stands in for the 1 ms sleep,
// because QSerialPort only learns of new input while it waits or the event
// loop runs.
void LibUsbDevice::SerialTransport::drainInput() {
    QSerialPort* port = link.serialConnection.port;
    if (port == nullptr)
        return;
    QElapsedTimer total;
    QElapsedTimer silence;
    total.start();
    silence.start();
    while (total.elapsed() < DrainLimitMs && !lost()) {
        if (port->bytesAvailable() > 0) {
            port->readAll();
            silence.restart();
        } else if (silence.elapsed() >= DrainSilenceMs) {
            if (!anyInputArrived(*port))
                return;
        } else {
            port->waitForReadyRead(1);
        }
    }
}

// The port's count holds only what it took in during its last wait. A
// reader held up after that wait (a loaded machine) would find its silence
// clock run out while the instrument's bytes sat unread at the port, and end
// a reply early or leave a frame's tail for the next reply; so the silence
// counts only once a wait that takes no time finds nothing either.
bool LibUsbDevice::SerialTransport::anyInputArrived(QSerialPort& port) {
    return port.bytesAvailable() > 0 || port.waitForReadyRead(0);
}

bool LibUsbDevice::SerialTransport::readExact(unsigned char* buffer, int count, int timeoutMs) {
    QSerialPort* port = link.serialConnection.port;
    if (port == nullptr)
        return false;
    QElapsedTimer clock;
    clock.start();
    int received = 0;
    while (received < count && clock.elapsed() < timeoutMs && !lost()) {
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
// The sample stream: the receiver writes straight into the frame buffer.

void LibUsbDevice::SerialTransport::startStream() {
    link.serialConnection.outBuffer = link.frameBuffer;
}

void LibUsbDevice::SerialTransport::pauseStream() {
    link.serialConnection.streaming = false;
    link.serialConnection.write(serialCommandText(CommandPauseStream));
}

void LibUsbDevice::SerialTransport::resumeStream() {
    link.serialConnection.write(serialCommandText(CommandResumeStream));
    link.serialConnection.streaming = true;
    link.serialConnection.parserState = 0;
}

void LibUsbDevice::SerialTransport::setAutoMode(bool on) {
    if (on)
        resumeStream();
    else
        pauseStream();
}

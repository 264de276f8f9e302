#include "serialportconnection.h"

#include <QLoggingCategory>
#include <QSerialPort>
#include <QThread>

#include <algorithm>

Q_LOGGING_CATEGORY(lcSerial, "orv.device.serial")

namespace {

constexpr int PollIntervalMs = 10;
constexpr qint32 BaudRate = 115200;
// How long closing may wait for the last commands ("p", "d") to leave.
constexpr int CloseWriteTimeoutMs = 100;
// The most a seeking parser looks at in one go: several frames' worth.
constexpr qint64 SeekWindow = 4096;

} // namespace

SerialPortConnection::SerialPortConnection() {
    connect(&pollTimer, &QTimer::timeout, this, &SerialPortConnection::onReadyRead);
    // The GUI thread carries the serial polling and every blocking reply
    // wait; favour it over the program's workers.
    if (QThread* own = thread(); own != nullptr && own->isRunning())
        own->setPriority(QThread::HighestPriority);
}

// The link closes the port before it is destroyed. A port object left behind
// (a failed attempt that was never cleared) is only deleted, which releases
// its descriptor and sends nothing.
SerialPortConnection::~SerialPortConnection() {
    clearPort();
}

bool SerialPortConnection::portOpen() const {
    return port != nullptr && port->isOpen();
}

bool SerialPortConnection::connectToPort(QString portName) {
    if (portOpen())
        return false;
    delete port;
    port = new QSerialPort();
    port->setPortName(portName);
    port->setBaudRate(BaudRate);
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    port->setFlowControl(QSerialPort::NoFlowControl);
    port->setPortName(portName);
    if (port->open(QIODevice::ReadWrite)) {
        qCDebug(lcSerial, "SUCCESS");
        pollTimer.start(PollIntervalMs);
        return true;
    }
    qCDebug(lcSerial) << "Cannot open" << portName << port->errorString();
    emit connectionStatus(QStringLiteral("Port is busy or unreachable."));
    outBuffer = nullptr;
    delete port;
    port = nullptr;
    return false;
}

void SerialPortConnection::close() {
    if (!portOpen())
        return;
    // What the port says from here on is our own doing, not a lost device.
    port->disconnect();
    outBuffer = nullptr;
    port->flush();
    if (port->bytesToWrite() > 0)
        port->waitForBytesWritten(CloseWriteTimeoutMs);
    port->close();
    delete port;
    port = nullptr;
    pollTimer.stop();
}

// Commands are pushed out at once: QSerialPort would otherwise hold them
// until the event loop runs, and the link often waits for a reply first.
void SerialPortConnection::write(QString text) {
    writeByteArray(text.toLatin1());
}

void SerialPortConnection::writeByteArray(QByteArray bytes) {
    if (!portOpen())
        return;
    port->write(bytes);
    port->flush();
}

bool SerialPortConnection::bytesAvailable() {
    return portOpen() && port->bytesAvailable() > 0;
}

void SerialPortConnection::setSamplingValue(int value) {
    const bool wasRoll = serialIsRollMode(samplingValue);
    const bool isRoll = serialIsRollMode(value);
    if (!wasRoll && isRoll) {
        rollIndex = 0;
        if (portOpen())
            port->flush();
        parserState = 0;
    } else if (wasRoll && !isRoll) {
        parserState = 0;
        if (portOpen())
            port->flush();
    }
    samplingValue = value;
}

void SerialPortConnection::clearPort() {
    outBuffer = nullptr;
    if (port != nullptr)
        port->disconnect();
    delete port;
    port = nullptr;
}

bool SerialPortConnection::groupEquals(const char* tab, const int* marker) const {
    for (int i = 0; i < 3; ++i) {
        if (static_cast<unsigned char>(tab[i]) != marker[i])
            return false;
    }
    return true;
}

bool SerialPortConnection::checkIfEndOfFrame(char* tab) {
    return groupEquals(tab, frameEndMarker);
}

bool SerialPortConnection::checkIfStartOfFrame(char* tab, bool mode) {
    return groupEquals(tab, mode ? frameStartMarker : rollStartMarker);
}

void SerialPortConnection::onReadyRead() {
    if (!streaming || !portOpen() || port->bytesAvailable() <= 0 || outBuffer == nullptr)
        return;
    if (serialIsRollMode(samplingValue))
        readRollMode();
    else
        readFrameMode();
}

// Seeks `marker` one byte at a time through the input, so a stream that was
// left off by a byte or two finds its markers again. Leaves the input at the
// marker (true) or keeps only the last two bytes, which may begin one.
bool SerialPortConnection::skipToMarker(SerialMarker wanted) {
    while (port->bytesAvailable() >= SerialGroupLength) {
        const QByteArray window = port->peek(std::min(port->bytesAvailable(), SeekWindow));
        const auto* data = reinterpret_cast<const unsigned char*>(window.constData());
        const int at = serialFindMarker(data, static_cast<int>(window.size()), wanted);
        if (at >= 0) {
            port->skip(at);
            return true;
        }
        if (port->skip(serialDiscardableWithoutMarker(static_cast<int>(window.size()))) <= 0)
            return false;
    }
    return false;
}

void SerialPortConnection::readFrameMode() {
    switch (parserState) {
    case 0:
        if (skipToMarker(SerialMarker::FrameStart)) {
            port->skip(SerialGroupLength);
            parserState = 1;
        }
        return;
    case 1: {
        if (port->bytesAvailable() < SerialFrameDataLength)
            return;
        unsigned char data[SerialFrameDataLength];
        const qint64 n = port->read(reinterpret_cast<char*>(data), SerialFrameDataLength);
        ScopeFrame frame = ScopeFrame::fromBuffer(outBuffer);
        serialStoreFrame(data, static_cast<int>(std::max<qint64>(n, 0)), frame, frameCounter);
        frame.writeTo(outBuffer);
        emit newData(SerialFrameLength);
        parserState = 2;
        return;
    }
    default:
        if (skipToMarker(SerialMarker::FrameEnd)) {
            port->skip(SerialGroupLength);
            parserState = 0;
        }
        return;
    }
}

void SerialPortConnection::readRollMode() {
    // Before a sweep start every group is dropped anyway; seeking the start
    // byte by byte also puts the triplets that follow it back in step.
    if (parserState == 0 && !skipToMarker(SerialMarker::RollStart))
        return;
    const qint64 whole = port->bytesAvailable() / SerialGroupLength * SerialGroupLength;
    const qint64 n = std::min<qint64>(whole, SerialFrameDataLength);
    if (n == 0)
        return;
    unsigned char data[SerialFrameDataLength];
    const qint64 got = port->read(reinterpret_cast<char*>(data), n);
    // Each triplet updates the frame already delivered; the buffer holds
    // every one of them before it is announced.
    ScopeFrame frame = ScopeFrame::fromBuffer(outBuffer);
    for (qint64 i = 0; i + SerialGroupLength <= got; i += SerialGroupLength) {
        if (serialRollGroup(data + i, frame, rollIndex, frameCounter, parserState)) {
            frame.writeTo(outBuffer);
            emit newData(SerialTripletLength);
        }
    }
}

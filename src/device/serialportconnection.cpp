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
// The most one poll looks at: many frames' worth, far more than 10 ms of the
// line brings.
constexpr qint64 PollWindow = 65536;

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
    // Peeked, and only what the parser used up is taken: the rest stays at
    // the port for the next poll and for the link's own reads.
    const QByteArray input = port->peek(std::min(port->bytesAvailable(), PollWindow));
    SerialReceiverState state{parserState, rollIndex, frameCounter};
    ScopeFrame frame = ScopeFrame::fromBuffer(outBuffer);
    const int used =
        serialReceiverPoll(reinterpret_cast<const unsigned char*>(input.constData()),
                           static_cast<int>(input.size()), serialIsRollMode(samplingValue), state, frame,
                           [this, &state](const ScopeFrame& delivered, int length) {
                               parserState = state.parserState;
                               rollIndex = state.rollIndex;
                               frameCounter = state.frameCounter;
                               delivered.writeTo(outBuffer);
                               emit newData(length);
                           });
    parserState = state.parserState;
    rollIndex = state.rollIndex;
    frameCounter = state.frameCounter;
    port->skip(used);
}

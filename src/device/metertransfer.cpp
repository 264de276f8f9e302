// The meter reading, command 'm', over either transport: up to 19 bytes of
// the instrument's MeterReply into the caller's buffer.

#include "linktransport.h"
#include "meterreply.h"

#include <QElapsedTimer>
#include <QSerialPort>

namespace {

constexpr int SerialMeterTimeoutMs = 250;
// A reply of at least the counter's four bytes ends after this much silence
// (the shorter layouts of older firmware).
constexpr int SerialMeterSilenceMs = 30;

} // namespace

int LibUsbDevice::readMeter(char* buffer) {
    if (!requireConnection())
        return -1;
    return transport->readMeter(reinterpret_cast<unsigned char*>(buffer));
}

int LibUsbDevice::UsbTransport::readMeter(unsigned char* buffer) {
    return controlIn(CommandReadMeter, 0, 0, buffer, MeterReply::FullLength);
}

int LibUsbDevice::SerialTransport::readMeter(unsigned char* buffer) {
    QSerialPort* port = link.serialConnection.port;
    pauseStream();
    if (port == nullptr)
        return 0;
    port->flush();
    port->readAll();
    link.serialConnection.write(serialCommandText(CommandReadMeter));

    QElapsedTimer total;
    QElapsedTimer silence;
    total.start();
    silence.start();
    int received = 0;
    while (received < MeterReply::FullLength && total.elapsed() < SerialMeterTimeoutMs) {
        if (port->bytesAvailable() > 0) {
            const qint64 n =
                port->read(reinterpret_cast<char*>(buffer) + received, MeterReply::FullLength - received);
            if (n < 0)
                break;
            received += int(n);
            silence.restart();
        } else if (received >= MeterReply::MinimumLength && silence.elapsed() >= SerialMeterSilenceMs) {
            if (!anyInputArrived(*port))
                break;
        } else {
            port->waitForReadyRead(1);
        }
    }
    // Meter mode keeps the stream paused: no "q" here.
    port->readAll();
    return received;
}

#include "serialportconnection.h"

#include <QSerialPort>

SerialPortConnection::SerialPortConnection()
{
    connect(&pollTimer, &QTimer::timeout, this, &SerialPortConnection::onReadyRead);
}

// The link closes the port before it is destroyed; a port left behind (a
// failed attempt that was never cleared) is only deleted, nothing is sent.
SerialPortConnection::~SerialPortConnection()
{
    delete port;
}

// Opening a serial port, and the stream parser below, come with the serial
// link. Until then every attempt fails the way a busy port does, so the
// connection road reports it plainly and nothing is left half open.
bool SerialPortConnection::connectToPort(QString portName)
{
    Q_UNUSED(portName);
    if (port != nullptr && port->isOpen())
        return false;
    emit connectionStatus(QStringLiteral("Port is busy or unreachable."));
    outBuffer = nullptr;
    return false;
}

void SerialPortConnection::close()
{
    if (port == nullptr || !port->isOpen())
        return;
    outBuffer = nullptr;
    port->flush();
    port->close();
    delete port;
    port = nullptr;
    pollTimer.stop();
}

void SerialPortConnection::write(QString text)
{
    if (port != nullptr && port->isOpen())
        port->write(text.toLatin1());
}

void SerialPortConnection::writeByteArray(QByteArray bytes)
{
    if (port != nullptr && port->isOpen())
        port->write(bytes);
}

bool SerialPortConnection::bytesAvailable()
{
    return port != nullptr && port->isOpen() && port->bytesAvailable() > 0;
}

void SerialPortConnection::setSamplingValue(int value)
{
    samplingValue = value;
}

void SerialPortConnection::clearPort()
{
    outBuffer = nullptr;
    delete port;
    port = nullptr;
}

bool SerialPortConnection::groupEquals(const char *tab, const int *marker) const
{
    for (int i = 0; i < 3; ++i) {
        if (static_cast<unsigned char>(tab[i]) != marker[i])
            return false;
    }
    return true;
}

bool SerialPortConnection::checkIfEndOfFrame(char *tab)
{
    return groupEquals(tab, frameEndMarker);
}

bool SerialPortConnection::checkIfStartOfFrame(char *tab, bool mode)
{
    return groupEquals(tab, mode ? frameStartMarker : rollStartMarker);
}

void SerialPortConnection::onReadyRead()
{
}

#pragma once
// The decisions of the boot-loader probe, kept apart from the platform
// calls that feed them so that they can be checked anywhere.

#include <QList>
#include <QString>
#include <QStringList>

namespace UsbDriverMatch {

// One present USB device node as the platform's device registry lists it.
struct DeviceNode {
    QStringList hardwareIds;
    bool serviceRead = false; // whether the driver service name could be read
    QString service;
};

// "USB\VID_xxxx&PID_xxxx" with four lower-case hexadecimal digits each.
QString hardwareIdPattern(quint16 vid, quint16 pid);

// The strings of a list of zero-terminated strings that ends in an empty
// one, read from at most `length` characters.
QStringList splitMultiString(const char16_t* buffer, qsizetype length);

// Whether a node names the device (a whole hardware id equal to the pattern,
// without regard to case); `service` gets the driver service of the node
// that decides: the first bound to WinUSB, otherwise the last match.
bool findDriver(const QList<DeviceNode>& nodes, const QString& pattern, QString* service);

// The probe result for a failed open of a matching device.
int resultForOpenError(int libusbError);

// A device that the probe could not open and that the platform binds to a
// driver other than WinUSB cannot be used by the engine: that driver is
// reported in `detail` instead of the open error.
int applyDriverService(int probeResult, bool driverFound, const QString& service, QString* detail);

} // namespace UsbDriverMatch

/*
 * Pure decisions on data that the probe has gathered: it builds the id pattern, splits the
 * registry's id lists, picks the node that decides, and turns an open error into a probe result.
 * applyDriverService comes last, because it may replace that result once the driver is known.
 */
#include "usb_driver_match.h"

#include <libusb.h>

#include "dfurunner.h"

namespace UsbDriverMatch {

namespace {

bool isWinUsb(const QString& service) {
    return service.compare(QLatin1String("WinUSB"), Qt::CaseInsensitive) == 0;
}

} // namespace

QString hardwareIdPattern(quint16 vid, quint16 pid) {
    return QStringLiteral("USB\\VID_%1&PID_%2")
        .arg(vid, 4, 16, QLatin1Char('0'))
        .arg(pid, 4, 16, QLatin1Char('0'));
}

QStringList splitMultiString(const char16_t* buffer, qsizetype length) {
    QStringList strings;
    qsizetype start = 0;
    for (qsizetype i = 0; i < length; ++i) {
        if (buffer[i] != u'\0')
            continue;
        // An empty string ends the list. Text after the last zero is not added: "ab", zero, "cd"
        // gives only "ab".
        if (i == start)
            break;
        strings.append(QString::fromUtf16(buffer + start, i - start));
        start = i + 1;
    }
    return strings;
}

bool findDriver(const QList<DeviceNode>& nodes, const QString& pattern, QString* service) {
    bool found = false;
    if (service)
        service->clear();
    for (const DeviceNode& node : nodes) {
        bool match = false;
        for (const QString& id : node.hardwareIds)
            match = match || id.compare(pattern, Qt::CaseInsensitive) == 0;
        if (!match)
            continue;
        found = true;
        const QString nodeService = node.serviceRead ? node.service : QString();
        if (service)
            *service = nodeService;
        if (isWinUsb(nodeService))
            break;
    }
    return found;
}

int resultForOpenError(int libusbError) {
    switch (libusbError) {
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return DfuRunner::ProbeNoDriver;
    case LIBUSB_ERROR_BUSY:
    case LIBUSB_ERROR_ACCESS:
        return DfuRunner::ProbeBusy;
    default:
        return DfuRunner::ProbeOpenFailed;
    }
}

int applyDriverService(int probeResult, bool driverFound, const QString& service, QString* detail) {
    // Relies on the order of the enum: results below ProbeNoDriver pass unchanged. A node found
    // without a readable service counts as not WinUSB, and `detail` then becomes empty.
    if (probeResult < DfuRunner::ProbeNoDriver || !driverFound || isWinUsb(service))
        return probeResult;
    if (detail)
        *detail = service;
    return DfuRunner::ProbeNoDriver;
}

} // namespace UsbDriverMatch

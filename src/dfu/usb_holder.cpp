/*
 * Finds who holds a USB device by reading files only. The bus number and address lead to the
 * device's sysfs folder, the interface folders beside it name their drivers, and only if one of
 * these is usbfs are the processes searched for an open device node. Whatever cannot be read
 * counts as absent, so the answer may be incomplete.
 */
#include "usb_holder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace UsbHolder {

namespace {

// The kernel's name for a program's claim through the device node.
const char* const userSpaceDriver = "usbfs";

QString firstLine(const QString& path) {
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.readLine(256)).trimmed();
}

// Sysfs numbers are decimal text. The -1 for a missing or odd file equals no real bus number or
// address, so such a folder is passed over.
int number(const QString& path) {
    bool ok = false;
    const int value = firstLine(path).toInt(&ok);
    return ok ? value : -1;
}

// The device's folder name in sysfs ("1-2"), or empty.
QString deviceName(const QDir& devices, int busNumber, int deviceAddress) {
    for (const QString& name : devices.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (name.contains(QLatin1Char(':')))
            continue; // an interface
        const QString folder = devices.filePath(name);
        if (number(folder + QLatin1String("/busnum")) == busNumber &&
            number(folder + QLatin1String("/devnum")) == deviceAddress)
            return name;
    }
    return {};
}

QStringList processesWithOpen(const QDir& proc, const QString& node) {
    QStringList found;
    for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        // Procfs also has folders that are no processes, such as "sys"; only numeric names pass.
        pid.toLongLong(&isPid);
        if (!isPid)
            continue;
        const QDir fds(proc.filePath(pid + QLatin1String("/fd")));
        bool holds = false;
        // QDir::System is needed to list links to device nodes and links whose target is no real
        // path, such as sockets.
        for (const QString& fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
            // The link's own text: the node lies in the holder's view of the
            // system, not under `root`.
            holds = holds || QFile::symLinkTarget(fds.filePath(fd)) == node;
        }
        if (!holds)
            continue;
        const QString program = firstLine(proc.filePath(pid + QLatin1String("/comm")));
        found
            << QStringLiteral("%1 (process %2)").arg(program.isEmpty() ? QStringLiteral("?") : program, pid);
    }
    return found;
}

} // namespace

QStringList holders(const QString& root, int busNumber, int deviceAddress) {
    const QDir devices(QDir(root).filePath(QStringLiteral("sys/bus/usb/devices")));
    const QString device = deviceName(devices, busNumber, deviceAddress);
    if (device.isEmpty())
        return {};
    QStringList drivers;
    bool claimedByProgram = false;
    // The colon keeps out devices behind a hub: for "1-2" it matches "1-2:1.0" but not "1-2.1".
    for (const QString& name : devices.entryList({device + QLatin1String(":*")}, QDir::Dirs)) {
        const QString driver =
            QFileInfo(QFile::symLinkTarget(devices.filePath(name + QLatin1String("/driver")))).fileName();
        if (driver == QLatin1String(userSpaceDriver))
            claimedByProgram = true;
        else if (!driver.isEmpty() && !drivers.contains(driver))
            drivers << driver;
    }
    QStringList found;
    if (claimedByProgram) {
        // Must equal the link text exactly, padding included: bus 1, address 7 gives
        // /dev/bus/usb/001/007.
        const QString node = QStringLiteral("/dev/bus/usb/%1/%2")
                                 .arg(busNumber, 3, 10, QLatin1Char('0'))
                                 .arg(deviceAddress, 3, 10, QLatin1Char('0'));
        found = processesWithOpen(QDir(QDir(root).filePath(QStringLiteral("proc"))), node);
    }
    for (const QString& driver : drivers)
        found << QStringLiteral("the kernel driver %1").arg(driver);
    return found;
}

} // namespace UsbHolder

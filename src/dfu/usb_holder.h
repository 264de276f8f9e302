#pragma once
// Who holds a USB device on Linux, as sysfs and procfs tell it: the kernel
// driver bound to each of its interfaces, and for "usbfs" (a program's
// claim) the programs that have the device's node open. Reading needs no
// USB call, so it works while another program has the device.

#include <QString>
#include <QStringList>

namespace UsbHolder {

// The holders of the device at that bus number and address, as texts such
// as "updater (process 4242)" or "the kernel driver usbhid"; empty when
// nothing is known. `root` is where the system's tree starts ("/"): the
// folders read are root/sys/bus/usb/devices and root/proc. Processes whose
// open files this user may not read are not seen.
QStringList holders(const QString& root, int busNumber, int deviceAddress);

} // namespace UsbHolder

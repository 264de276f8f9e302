// What the updater can tell about a boot loader it could not reach.

#include "bootloader.h"

#include "dfurunner.h"

namespace {

// Turns a failed attempt to reach the boot loader into advice in the log. handleEngineResult calls
// diagnoseUsb when a step ends with result 3; the chip is the first of lastArgs and gives the USB
// product ID, which is then probed. The probe result picks the advice, after refusals outside
// Windows have been sorted out first. It only logs: trying again is left to the user.
constexpr quint16 atmelVendorId = 0x03EB;
// Tells the two chips apart in diagnoseUsb: on a match, atxmega32a4u is the other chip to look
// for, otherwise atxmega256a3u.
constexpr quint16 largeChipProductId = 0x2FEC;
const char* const zadigAddress = "https://zadig.akeo.ie";

// Both numbers are padded to four digits: 0x03EB and 0x2FEC give "03EB 2FEC".
QString usbId(quint16 vendor, quint16 product) {
    return QStringLiteral("%1 %2")
        .arg(vendor, 4, 16, QLatin1Char('0'))
        .arg(product, 4, 16, QLatin1Char('0'))
        .toUpper();
}

} // namespace

void Bootloader::diagnoseUsb() {
    const QString chip = lastArgs.isEmpty() ? QString() : lastArgs.constFirst();
    const quint16 productId = DfuRunner::productIdForChip(chip);
    if (productId == 0)
        return;
    const QString id = usbId(atmelVendorId, productId);
    QString detail;
    int probe = DfuRunner::probeBootloader(atmelVendorId, productId, &detail);
#ifndef Q_OS_WIN
    // Drivers are a Windows matter; elsewhere these are the USB library's
    // own refusals.
    if (probe == DfuRunner::ProbeBusy && detail == QLatin1String("LIBUSB_ERROR_ACCESS")) {
        // Left in lower case, unlike usbId: udev compares the rule with the sysfs attribute, which
        // holds lower-case hex such as 03eb.
        const QString vendor = QStringLiteral("%1").arg(atmelVendorId, 4, 16, QLatin1Char('0'));
        const QString product = QStringLiteral("%1").arg(productId, 4, 16, QLatin1Char('0'));
        // Missing rights also arrive as ProbeBusy; without this early return the switch would
        // blame another program.
        Log(tr("The bootloader (USB ID %1) is on USB, but this user may not open it.").arg(id));
        Log(tr("Allow it with a udev rule: a file in /etc/udev/rules.d/ (for example 70-%1-bootloader.rules) "
               "holding the line SUBSYSTEM==\"usb\", ATTR{idVendor}==\"%2\", ATTR{idProduct}==\"%3\", "
               "TAG+=\"uaccess\"; then run udevadm control --reload-rules, unplug the instrument and plug it "
               "in "
               "again.")
                .arg(chip, vendor, product));
        return;
    }
    // The driver advice in the switch is for Windows, so here the text in `detail` is logged
    // instead.
    if (probe == DfuRunner::ProbeNoDriver)
        probe = DfuRunner::ProbeOpenFailed;
#endif
    switch (probe) {
    case DfuRunner::ProbeAbsent: {
        Log(tr("No %1 bootloader is on USB (USB ID %2).").arg(chip, id));
        const bool large = productId == largeChipProductId;
        const QString other = large ? QStringLiteral("atxmega32a4u") : QStringLiteral("atxmega256a3u");
        // Any result but ProbeAbsent counts, even a boot loader that cannot be opened: with
        // atxmega32a4u selected, a busy atxmega256a3u still shows that the other device should be
        // selected.
        if (DfuRunner::probeBootloader(atmelVendorId, DfuRunner::productIdForChip(other), nullptr) !=
            DfuRunner::ProbeAbsent) {
            Log(tr("An %1 bootloader is on USB instead: select that device above.").arg(other));
        } else if (large) {
            Log(tr("Lunavex: it switches to the bootloader by itself when the update starts; if it did not, "
                   "start "
                   "the update again."));
        } else {
            Log(tr(
                "Orvantis: hold K1 while powering the instrument on, then press the button again. (Current "
                "firmware starts the bootloader when UPGRADE FIRMWARE is pressed while the instrument is "
                "connected; older firmware cannot.)"));
        }
        break;
    }
    case DfuRunner::ProbeOpens:
        Log(tr("The bootloader is on USB (USB ID %1) and opens, but did not answer as a DFU device. Restart "
               "the "
               "bootloader and press the button again.")
                .arg(id));
        break;
    case DfuRunner::ProbeNoDriver:
        // With a driver bound, `detail` holds its name for the second text; the Zadig advice below
        // follows in both cases.
        if (detail.isEmpty())
            Log(tr("The bootloader is on USB (USB ID %1), but Windows did not set up a driver for it.")
                    .arg(id));
        else
            Log(tr("The bootloader is on USB (USB ID %1), but Windows gave it the %2 driver, which this "
                   "application cannot use (Windows Update installs Atmel's libusb0 driver for it).")
                    .arg(id, detail));
        // The last arg() belongs to the second tr() alone, which holds the %1; the address is
        // joined in outside the translated text.
        Log(tr("Install WinUSB for it with Zadig (") + QLatin1String(zadigAddress) +
            tr(") while the bootloader is running: in Options, check List All Devices; pick the device whose "
               "USB ID "
               "is %1; choose WinUSB and press Replace Driver (or Install Driver). Then press the button "
               "here "
               "again.")
                .arg(id));
        Log(tr("Windows keeps that driver per USB port: on another port, or if this stops working on this "
               "one, run "
               "Zadig again."));
        break;
    case DfuRunner::ProbeBusy: {
        Log(tr("The bootloader is on USB (USB ID %1), but another program has it open: close other firmware "
               "tools "
               "and press the button again.")
                .arg(id));
        // The search may name nobody; the advice above is logged first and stands without it.
        const QStringList holders = DfuRunner::bootloaderHolders(atmelVendorId, productId, systemRoot);
        if (!holders.isEmpty())
            Log(tr("It is held by %1.").arg(holders.join(QLatin1String(", "))));
        break;
    }
    case DfuRunner::ProbeOpenFailed:
        // Outside Windows, a ProbeNoDriver result ends here too.
        Log(tr("The bootloader (USB ID %1) cannot be opened: %2").arg(id, detail));
        break;
    default:
        break;
    }
}

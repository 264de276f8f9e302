// What the updater says when the engine cannot reach the boot loader: the
// probe's outcome on the simulated bus (absent, the other chip present,
// open and claim refused, held by another program) and a system tree made
// here that names the holder, turned into log lines.

#include "updaterfixture.h"

#include "../dfu/systemtree.h"

#include "simbootloader.h"
#include "simbus.h"

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <libusb.h>

#include <memory>

using namespace std::chrono_literals;

namespace {

orvsim::Bus& bus() {
    return orvsim::Bus::instance();
}

// Every value but Nothing plugs a simulated boot loader. The two Refused values take their libusb
// result from the refusal column; HeldByAnotherProgram configures no refusal and relies on a claim
// made by the test itself.
enum class Setup {
    Nothing,
    OtherChip,
    OpenRefused,
    ClaimRefused,
    HeldByAnotherProgram,
    EraseFails,
};

// The expected texts are compared as prefixes, so a shown line may go on after them, but it must
// begin exactly like this.
const QString k1Hint =
    "Orvantis: hold K1 while powering the instrument on, then press the button again. (Current firmware "
    "starts "
    "the bootloader when UPGRADE FIRMWARE is pressed while the instrument is connected; older firmware "
    "cannot.)";
const QString lunavexHint = "Lunavex: it switches to the bootloader by itself when the update starts; if it "
                            "did not, start the update again.";
const QString busyLine =
    "The bootloader is on USB (USB ID 03EB 2FE4), but another program has it open: close "
    "other firmware tools and press the button again.";
const QStringList udevLines = {
    "The bootloader (USB ID 03EB 2FE4) is on USB, but this user may not open it.",
    "Allow it with a udev rule: a file in /etc/udev/rules.d/ (for example 70-atxmega32a4u-bootloader.rules) "
    "holding the line SUBSYSTEM==\"usb\", ATTR{idVendor}==\"03eb\", ATTR{idProduct}==\"2fe4\", "
    "TAG+=\"uaccess\"; then run udevadm control --reload-rules, unplug the instrument and plug it in again."};

// The address the bus gave the device with these ids, read as a libusb
// program reads it; 0 when it is not listed.
int addressOf(quint16 product) {
    // A context of its own keeps this listing apart from any other libusb use in the process, and
    // is gone again before the function returns.
    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0)
        return 0;
    libusb_device** list = nullptr;
    int address = 0;
    const ssize_t count = libusb_get_device_list(context, &list);
    // A negative count is an error code; the loop then runs zero times and address stays 0. USB
    // gives no configured device the address 0, so it can stand for "not listed".
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor d{};
        if (libusb_get_device_descriptor(list[i], &d) == 0 && d.idProduct == product)
            address = libusb_get_device_address(list[i]);
    }
    // libusb allocates a list even for a count of 0, but none on an error. The 1 also drops the
    // reference on each device, so the addresses have to be read before this.
    if (count >= 0)
        libusb_free_device_list(list, 1);
    libusb_exit(context);
    return address;
}

// Another program's hold: a handle of its own with the DFU interface claimed.
struct Holder {
    libusb_context* context = nullptr;
    libusb_device_handle* handle = nullptr;
    // Each step needs the one before it, and the chain stops at the first failure. What was
    // obtained up to then stays in the members, and the destructor gives it back.
    bool hold() {
        return libusb_init(&context) == 0 &&
               (handle = libusb_open_device_with_vid_pid(context, 0x03EB, 0x2FE4)) != nullptr &&
               libusb_claim_interface(handle, 0) == 0;
    }
    // The order matters: the interface goes before its handle, and the handle before the context
    // it was opened in. The null checks cover a hold() that failed early or was never called.
    ~Holder() {
        if (handle) {
            libusb_release_interface(handle, 0);
            libusb_close(handle);
        }
        if (context)
            libusb_exit(context);
    }
};

} // namespace

// Lets Setup travel through the QVariant behind addColumn and QFETCH. The macro specialises a Qt
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Setup)

class TestDiagnosis : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(session.isValid()); }
    void init() {
        UpdaterSession::clear();
        bus().reset();
    }
    // Runs after a failed row too, so a boot loader plugged by a row that returned early does not
    // stay on the bus.
    void cleanup() { bus().reset(); }

    void diagnosis_data() {
        QTest::addColumn<int>("model");
        QTest::addColumn<QString>("typedTarget"); // typed over the model's, when not empty
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<int>("refusal");       // the libusb result of the refused open or claim
        QTest::addColumn<QStringList>("lines"); // from the result line on

        const QString noAccess = "dfu-engine: Cannot access the device";
        QTest::newRow("nothing on USB")
            << 16 << "" << Setup::Nothing << 0
            << QStringList{noAccess, "No atxmega32a4u bootloader is on USB (USB ID 03EB 2FE4).", k1Hint};
        QTest::newRow("the other chip's bootloader")
            << 16 << "" << Setup::OtherChip << 0
            << QStringList{noAccess, "No atxmega32a4u bootloader is on USB (USB ID 03EB 2FE4).",
                           "An atxmega256a3u bootloader is on USB instead: select that device above."};
        QTest::newRow("nothing on USB, the larger chip")
            << 32 << "" << Setup::Nothing << 0
            << QStringList{noAccess, "No atxmega256a3u bootloader is on USB (USB ID 03EB 2FEC).",
                           lunavexHint};
        // Only the result line is expected. As the number of lines is compared as well, any hint
        // added for such a target fails the row.
        QTest::newRow("a target without a bootloader id")
            << 16 << "at90usb1287" << Setup::Nothing << 0 << QStringList{noAccess};
        QTest::newRow("open not allowed") << 16 << "" << Setup::OpenRefused << int(LIBUSB_ERROR_ACCESS)
                                          << QStringList{noAccess} + udevLines;
        QTest::newRow("claim not allowed") << 16 << "" << Setup::ClaimRefused << int(LIBUSB_ERROR_ACCESS)
                                           << QStringList{noAccess} + udevLines;
        // The tree made for this row has the device's bus and device numbers but no driver link
        // and no process, so nothing can name the holder and the busy line is the last.
        QTest::newRow("held, the holder unknown")
            << 16 << "" << Setup::ClaimRefused << int(LIBUSB_ERROR_BUSY) << QStringList{noAccess, busyLine};
        QTest::newRow("held by another program")
            << 16 << "" << Setup::HeldByAnotherProgram << 0
            << QStringList{noAccess, busyLine, "It is held by flasher (process 4242)."};
        // Drivers are a Windows matter: elsewhere this is libusb's own refusal.
        QTest::newRow("open not supported")
            << 16 << "" << Setup::OpenRefused << int(LIBUSB_ERROR_NOT_SUPPORTED)
            << QStringList{noAccess,
                           "The bootloader (USB ID 03EB 2FE4) cannot be opened: LIBUSB_ERROR_NOT_SUPPORTED"};
        QTest::newRow("open fails")
            << 16 << "" << Setup::OpenRefused << int(LIBUSB_ERROR_IO)
            << QStringList{noAccess, "The bootloader (USB ID 03EB 2FE4) cannot be opened: LIBUSB_ERROR_IO"};
        // Here the device can be reached and the erase itself goes wrong, so no line about USB
        // access may follow the result.
        QTest::newRow("another failure is not diagnosed")
            << 16 << "" << Setup::EraseFails << 0 << QStringList{"dfu-engine: Writing the device failed"};
    }

    void diagnosis() {
        QFETCH(int, model);
        QFETCH(QString, typedTarget);
        QFETCH(Setup, setup);
        QFETCH(int, refusal);
        QFETCH(QStringList, lines);

        orvsim::BootloaderConfig config;
        config.atmelCommands = true;
        config.atmelFaults.eraseBusyPolls = 0;
        // Layout and product id change together: the dialog is set to model 16 and looks for 2FE4,
        // while the bus shows only 2FEC.
        if (setup == Setup::OtherChip) {
            config.chip = orvsim::xmegaLayout("atxmega256a3u");
            config.productId = 0x2FEC;
        }
        if (setup == Setup::OpenRefused)
            config.openResult = refusal;
        if (setup == Setup::ClaimRefused)
            config.claimResult = refusal;
        if (setup == Setup::EraseFails)
            config.atmelFaults.eraseStatus = 0x0A;
        // The device must be plugged before the tree is made, because the tree repeats the address
        // the bus gives it.
        if (setup != Setup::Nothing)
            bus().plug(std::make_shared<orvsim::Bootloader>(config));

        // The system tree: the boot loader's device claimed through usbfs,
        // its node open in one program.
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // Declared before the dialog and so destroyed after it: the claim lasts for the whole
        // erase attempt. Without hold() it does nothing.
        Holder holder;
        if (setup == Setup::HeldByAnotherProgram || setup == Setup::ClaimRefused) {
            const int address = addressOf(0x2FE4);
            QVERIFY(address > 0);
            const QString device = root.filePath("sys/bus/usb/devices/1-1");
            QVERIFY(writeTreeFile(device + "/busnum", "1\n"));
            // The tree has to agree with the bus. For address 5 this writes "5", and the
            // descriptor link further down ends in 001/005, padded to three digits.
            QVERIFY(writeTreeFile(device + "/devnum", QByteArray::number(address) + "\n"));
            if (setup == Setup::HeldByAnotherProgram) {
                QVERIFY(holder.hold());
                // In sysfs the entry 1-1:1.0 is interface 0 of configuration 1, the interface that
                // Holder claims.
                QVERIFY(makeTreeLink("../../../bus/usb/drivers/usbfs", device + ":1.0/driver"));
                QVERIFY(writeTreeFile(root.filePath("proc/4242/comm"), "flasher\n"));
                QVERIFY(
                    makeTreeLink(QStringLiteral("/dev/bus/usb/001/%1").arg(address, 3, 10, QLatin1Char('0')),
                                 root.filePath("proc/4242/fd/9")));
            }
        }

        Bootloader dialog(nullptr, DownloadSource(), root.path());
        // The model comes first, since a typed target is meant to replace the one that belongs to
        // the model.
        dialog.selectDevice(model);
        if (!typedTarget.isEmpty())
            widget<QLineEdit>(dialog, "lineTarget")->setText(typedTarget);
        widget<QPushButton>(dialog, "pushErase")->click();
        // The result line and what follows it, all logged at once.
        const auto resultAt = [&] {
            // The log is read afresh on each call, so the lambda serves both the wait and the cut
            // below. Both returns must be qsizetype for the return type to be deduced.
            const QStringList log = logLines(dialog);
            for (qsizetype at = 0; at < log.size(); ++at) {
                if (log[at].startsWith(lines.first()))
                    return at;
            }
            return qsizetype(-1);
        };
        QVERIFY2(QTest::qWaitFor([&] { return resultAt() >= 0; }, 20000),
                 qPrintable(logLines(dialog).join("\n")));
        // Everything from the result line to the end of the log is taken, so a surplus line fails
        // the size check. That check also comes before the loop because the loop indexes shown by
        // the positions in lines.
        const QStringList shown = logLines(dialog).mid(resultAt());
        QVERIFY2(shown.size() == lines.size(), qPrintable(shown.join("\n")));
        for (qsizetype i = 0; i < lines.size(); ++i)
            QVERIFY2(shown[i].startsWith(lines[i]), qPrintable(shown[i]));
    }

private:
    UpdaterSession session;
};

QTEST_MAIN(TestDiagnosis)
#include "tst_diagnosis.moc"

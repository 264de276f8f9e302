// The boot-loader probe against devices on the simulated bus.
#include <QtTest>

#include <libusb.h>

#include "dfurunner.h"
#include "simbus.h"
#include "systemtree.h"
#include "usb_holder.h"

namespace {

constexpr int kNoInterface = 1; // not a libusb result: the device has no interface to claim

// A device that answers the probe's open, and the claim of its one
// interface, with chosen results.
class OpenAnswer : public orvsim::Device {
public:
    OpenAnswer(quint16 vid, quint16 pid, int answer, int claim = kNoInterface)
        : vid(vid), pid(pid), answer(answer), claim(claim) {}
    orvsim::DeviceDescriptor descriptor() const override {
        orvsim::DeviceDescriptor d;
        d.idVendor = vid;
        d.idProduct = pid;
        orvsim::ConfigDescriptor config;
        if (claim != kNoInterface) {
            orvsim::AltSetting dfu;
            dfu.interfaceNumber = 2;
            config.interfaces.push_back({{dfu}});
        }
        d.configurations.push_back(config);
        return d;
    }
    int open() override { return answer; }
    int claimInterface(int number) override {
        claimed << number;
        return claim;
    }
    QList<int> claimed;

private:
    quint16 vid;
    quint16 pid;
    int answer;
    int claim;
};

constexpr quint16 kVid = 0x03EB;
constexpr quint16 kPid = 0x2FE4;

} // namespace

class TestDfuProbe : public QObject {
    Q_OBJECT

private slots:
    // A system tree as sysfs and procfs show it: bus 1 holds a device at
    // address 5 claimed by one program, one at 6 with a kernel driver on one
    // interface and a program's claim on the other, and one at 8 that a
    // program has open without claiming anything; device links are the
    // kernel's own, relative to the link.
    void initTestCase() {
        QVERIFY(tree.isValid());
        const QString devices = tree.filePath("sys/bus/usb/devices/");
        const QString drivers = "../../../bus/usb/drivers/";
        struct Entry {
            const char* name;
            const char* bus;
            const char* address;
        };
        for (const Entry& e : {Entry{"1-2", "1\n", "5\n"}, Entry{"1-3", "1\n", "6\n"},
                               Entry{"1-4", "1\n", "8\n"}, Entry{"usb2", "2\n", "5\n"}}) {
            QVERIFY(writeTreeFile(devices + e.name + "/busnum", e.bus));
            QVERIFY(writeTreeFile(devices + e.name + "/devnum", e.address));
        }
        QVERIFY(makeTreeLink(drivers + "usbfs", devices + "1-2:1.0/driver"));
        QVERIFY(makeTreeLink(drivers + "usbhid", devices + "1-3:1.0/driver"));
        QVERIFY(makeTreeLink(drivers + "usbfs", devices + "1-3:1.1/driver"));
        QVERIFY(QDir().mkpath(devices + "1-4:1.0"));
        QVERIFY(makeTreeLink(drivers + "hub", devices + "usb2:1.0/driver"));

        const QString proc = tree.filePath("proc/");
        struct Process {
            const char* pid;
            const char* comm;
            const char* node;
        };
        for (const Process& p : {Process{"4242", "updater\n", "/dev/bus/usb/001/005"},
                                 Process{"4243", "player\n", "/dev/snd/pcmC0D0p"},
                                 Process{"4244", "flasher\n", "/dev/bus/usb/001/006"},
                                 Process{"4245", "lister\n", "/dev/bus/usb/001/008"},
                                 Process{"self", "updater\n", "/dev/bus/usb/001/005"}}) {
            QVERIFY(writeTreeFile(proc + p.pid + "/comm", p.comm));
            QVERIFY(makeTreeLink("/dev/null", proc + p.pid + "/fd/0"));
            QVERIFY(makeTreeLink(p.node, proc + p.pid + "/fd/7"));
        }
    }

    void holders_data() {
        QTest::addColumn<int>("bus");
        QTest::addColumn<int>("address");
        QTest::addColumn<QStringList>("holders");
        QTest::newRow("a program's claim") << 1 << 5 << QStringList{"updater (process 4242)"};
        QTest::newRow("a program and a kernel driver")
            << 1 << 6 << QStringList{"flasher (process 4244)", "the kernel driver usbhid"};
        QTest::newRow("open without a claim holds nothing") << 1 << 8 << QStringList{};
        QTest::newRow("the same address on another bus") << 2 << 5 << QStringList{"the kernel driver hub"};
        QTest::newRow("no such device") << 1 << 9 << QStringList{};
    }

    void holders() {
        QFETCH(int, bus);
        QFETCH(int, address);
        QTEST(UsbHolder::holders(tree.path(), bus, address), "holders");
    }

    void init() { orvsim::Bus::instance().reset(); }
    void cleanup() { orvsim::Bus::instance().reset(); }

    void probe_data() {
        QTest::addColumn<QList<int>>("answers"); // open results of the matching devices, in bus order
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("detail");
        QTest::newRow("absent") << QList<int>{} << 0 << "given";
        QTest::newRow("opens") << QList<int>{LIBUSB_SUCCESS} << 1 << "";
        QTest::newRow("no driver") << QList<int>{LIBUSB_ERROR_NOT_SUPPORTED} << 2
                                   << "LIBUSB_ERROR_NOT_SUPPORTED";
        QTest::newRow("busy") << QList<int>{LIBUSB_ERROR_BUSY} << 3 << "LIBUSB_ERROR_BUSY";
        QTest::newRow("access denied") << QList<int>{LIBUSB_ERROR_ACCESS} << 3 << "LIBUSB_ERROR_ACCESS";
        QTest::newRow("other failure") << QList<int>{LIBUSB_ERROR_IO} << 4 << "LIBUSB_ERROR_IO";
        QTest::newRow("the last one tried decides")
            << QList<int>{LIBUSB_ERROR_BUSY, LIBUSB_ERROR_NOT_SUPPORTED} << 2 << "LIBUSB_ERROR_NOT_SUPPORTED";
        QTest::newRow("one that opens ends the search")
            << QList<int>{LIBUSB_ERROR_BUSY, LIBUSB_SUCCESS, LIBUSB_ERROR_IO} << 1 << "";
    }

    // Any number of programs may open a device on Linux: another program's
    // hold shows at the claim of the DFU interface, which the probe makes too.
    void claim_data() {
        QTest::addColumn<int>("claim");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("detail");
        QTest::newRow("claimed") << int(LIBUSB_SUCCESS) << 1 << "";
        QTest::newRow("held by another program") << int(LIBUSB_ERROR_BUSY) << 3 << "LIBUSB_ERROR_BUSY";
        QTest::newRow("claim not allowed") << int(LIBUSB_ERROR_ACCESS) << 3 << "LIBUSB_ERROR_ACCESS";
        QTest::newRow("claim fails otherwise") << int(LIBUSB_ERROR_IO) << 4 << "LIBUSB_ERROR_IO";
    }

    void claim() {
        QFETCH(int, claim);
        auto device = std::make_shared<OpenAnswer>(kVid, kPid, LIBUSB_SUCCESS, claim);
        orvsim::Bus::instance().plug(device);
        QString detail = "given";
        QTEST(DfuRunner::probeBootloader(kVid, kPid, &detail), "result");
        QTEST(detail, "detail");
        QCOMPARE(device->claimed, QList<int>{2});
        // The same again: the bus refuses a second claim of an interface
        // still held, so the first probe released its claim.
        QTEST(DfuRunner::probeBootloader(kVid, kPid, nullptr), "result");
    }

    void probe() {
        QFETCH(QList<int>, answers);
        auto& bus = orvsim::Bus::instance();
        // A device with other ids is never opened.
        bus.plug(std::make_shared<OpenAnswer>(kVid, 0x2FEC, LIBUSB_ERROR_IO));
        for (int answer : answers)
            bus.plug(std::make_shared<OpenAnswer>(kVid, kPid, answer));
        QString detail = "given";
        QTEST(DfuRunner::probeBootloader(kVid, kPid, &detail), "result");
        QTEST(detail, "detail");
    }

private:
    QTemporaryDir tree;
};

QTEST_GUILESS_MAIN(TestDfuProbe)
#include "tst_dfu_probe.moc"

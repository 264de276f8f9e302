// The boot-loader probe against devices on the simulated bus.
#include <QtTest>

#include <libusb.h>

#include "dfurunner.h"
#include "simbus.h"

namespace {

// A device that answers the probe's open with a chosen result.
class OpenAnswer : public orvsim::Device {
public:
    OpenAnswer(quint16 vid, quint16 pid, int answer) : vid(vid), pid(pid), answer(answer) {}
    orvsim::DeviceDescriptor descriptor() const override {
        orvsim::DeviceDescriptor d;
        d.idVendor = vid;
        d.idProduct = pid;
        d.configurations.push_back({});
        return d;
    }
    int open() override { return answer; }

private:
    quint16 vid;
    quint16 pid;
    int answer;
};

constexpr quint16 kVid = 0x03EB;
constexpr quint16 kPid = 0x2FE4;

} // namespace

class TestDfuProbe : public QObject {
    Q_OBJECT

private slots:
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
};

QTEST_GUILESS_MAIN(TestDfuProbe)
#include "tst_dfu_probe.moc"

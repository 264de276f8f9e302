// The meter over the serial port: the link's meter read against the
// simulated instrument's serial front end, and the real window's Meter page
// over the pseudo-terminal. Also the meter read's USB result as it stands.

#include "../app/isolatedsession.h"
#include "../app/windowlookup.h"
#include "libusbdevice.h"
#include "siminstrument.h"
#include "simserial.h"
#include "tellurineinterface.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QThreadPool>

#include <libusb.h>

#include <memory>

using namespace std::chrono_literals;

namespace {

QByteArray bytesOf(const std::vector<std::uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

} // namespace

class TestMeterSerial : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        session = std::make_unique<IsolatedSession>();
        QVERIFY(session->isValid());
    }
    void init() {
        orvsim::Bus::instance().reset(); // no USB instrument: the window's start-up attempt fails
        instrument = std::make_shared<orvsim::Instrument>();
        sim = std::make_unique<orvsim::SerialInstrument>(instrument);
        std::string error;
        QVERIFY2(sim->start(error), error.c_str());
    }
    void cleanup() {
        if (window)
            window->close();
        window.reset();
        sim.reset();
        instrument.reset();
        orvsim::Bus::instance().reset();
        QThreadPool::globalInstance()->waitForDone();
    }

    void linkReadsTheReply_data();
    void linkReadsTheReply();
    void usbResultAsItStands();
    void meterPageOverThePort();
    void reenteringWhileFramesFlowShowsOnlyReadings();
    void snifferNeedsUsb();

private:
    void connectWindow();
    template <typename T> T* find(const char* name) { return child<T>(*window, name); }
    void showMainPage(const char* page) {
        find<QTabWidget>("tabWidgetMain")->setCurrentWidget(find<QWidget>(page));
    }
    QString labelText(const char* name) { return find<QLabel>(name)->text(); }
    bool labelReads(const char* name, const QString& expected) {
        return QTest::qWaitFor([&] { return labelText(name) == expected; }, 3000);
    }

    std::unique_ptr<IsolatedSession> session;
    std::shared_ptr<orvsim::Instrument> instrument;
    std::unique_ptr<orvsim::SerialInstrument> sim;
    std::unique_ptr<TellurineInterface> window;
};

void TestMeterSerial::linkReadsTheReply_data() {
    QTest::addColumn<int>("splitAt");
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<int>("received");
    QTest::newRow("whole reply") << 0 << 0 << 19;
    QTest::newRow("10 bytes, then silence") << 10 << 400 << 10;
    QTest::newRow("a pause shorter than the silence") << 10 << 5 << 19;
    QTest::newRow("3 bytes are no end of a reply") << 3 << 400 << 3;
}

// A reading ends with its 19th byte, with 30 ms of silence once 4 bytes are
// in, or after 250 ms; the stream stays paused afterwards.
void TestMeterSerial::linkReadsTheReply() {
    QFETCH(int, splitAt);
    QFETCH(int, pauseMs);
    QFETCH(int, received);
    orvsim::SerialFaults faults;
    faults.meterSplitAt = splitAt;
    faults.meterSplitPause = std::chrono::milliseconds(pauseMs);
    sim->setFaults(faults);
    instrument->setRegister(11, 0x81); // peak to peak
    const std::vector<std::uint8_t> expected = instrument->meterReply();

    LibUsbDevice link;
    link.usbMode = false;
    char buffer[19] = {};
    QCOMPARE(link.readMeter(buffer), -1);
    link.initialize();
    link.openDevice(QString::fromStdString(sim->portName()));
    QVERIFY(link.connected);
    // The frame that was on the wire at "p" goes out in full before the drain
    // takes it: the simulator's thread may be held up mid-frame for longer
    // than the drain's silence.
    QVERIFY(sim->waitForQuietLine());
    link.drainSerialInput();
    sim->clearReceived();
    QCOMPARE(link.readMeter(buffer), received);
    QCOMPARE(QByteArray(buffer, received), bytesOf(expected).left(received));
    QVERIFY(sim->waitForReceived([](const auto& r) { return bytesOf(r) == "pm"; }));
    QVERIFY(!link.serialConnection.streaming);
    link.closeDevice();
}

// Over USB the count is libusb's own: the bytes of a short reply, or the
// error code of a failed request.
void TestMeterSerial::usbResultAsItStands() {
    orvsim::Bus& bus = orvsim::Bus::instance();
    auto usbInstrument = std::make_shared<orvsim::Instrument>();
    bus.plug(usbInstrument);
    LibUsbDevice link;
    char buffer[19] = {};
    QCOMPARE(link.readMeter(buffer), -1);
    link.initialize();
    link.openDevice(QString());
    QVERIFY(link.connected);
    QCOMPARE(link.readMeter(buffer), 19);

    orvsim::Fault fault;
    fault.kind = orvsim::FaultKind::ShortReply;
    fault.request = 'm';
    fault.length = 14;
    bus.addFault(fault);
    QCOMPARE(link.readMeter(buffer), 14);
    fault.kind = orvsim::FaultKind::Stall;
    bus.addFault(fault);
    QCOMPARE(link.readMeter(buffer), int(LIBUSB_ERROR_PIPE));
    fault.kind = orvsim::FaultKind::Unplug;
    bus.addFault(fault);
    QCOMPARE(link.readMeter(buffer), int(LIBUSB_ERROR_NO_DEVICE));
    link.closeDevice();
}

void TestMeterSerial::connectWindow() {
    window = std::make_unique<TellurineInterface>();
    window->show();
    QCoreApplication::processEvents(); // the start-up attempt over USB finds nothing
    find<QAbstractButton>("radioButtonSerialPort")->click();
    auto* ports = find<QComboBox>("comboBoxCOMPort");
    ports->clear();
    ports->addItem(QString::fromStdString(sim->portName()) + QStringLiteral(": simulated instrument"));
    find<QAbstractButton>("pushButtonConnect")->click();
    QVERIFY(QTest::qWaitFor([&] { return window->windowTitle().endsWith(QLatin1String("Connected")); }));
    QVERIFY(QTest::qWaitFor([&] { return window->drawnFrameCounter() >= 0; }));
}

// The real window over the pseudo-terminal: the labels show the instrument's
// readings and follow them; leaving sends the time base and gains the
// instrument ranged away from, and the stream comes back.
void TestMeterSerial::meterPageOverThePort() {
    connectWindow();
    showMainPage("tabMeter");
    QVERIFY(labelReads("labelVPPCH1", " 4.000V"));
    QCOMPARE(labelText("labelVPPCH2"), QStringLiteral(" 3.000V"));
    orvsim::MeterInputs inputs;
    inputs.ch1PeakToPeak = {1.5};
    inputs.counterHz = {2500};
    instrument->setMeterInputs(inputs);
    QVERIFY(labelReads("labelVPPCH1", " 1.500V"));

    // 2500 Hz ranges to 64000 samples a second... the slowest at 16 a period:
    // time base 5 (62500); bins 4 and 8 then read 0.977 and 1.953 kHz.
    find<QTabWidget>("tabWidgetMeter")->setCurrentWidget(find<QWidget>("tabMeterFrequency"));
    QVERIFY(labelReads("labelCounterValue", "00002.500kHz"));
    QVERIFY(labelReads("labelFrequencyCH1", " 0.977 kHz"));
    QCOMPARE(labelText("labelFrequencyCH2"), QStringLiteral(" 1.953 kHz"));
    QCOMPARE(int(instrument->registerValue(0)), 5);

    auto* sampling = find<QSlider>("sliderSampling");
    auto* gain1 = find<QSlider>("sliderCH1Gain");
    auto* gain2 = find<QSlider>("sliderCH2Gain");
    sim->clearReceived();
    const int drawn = window->drawnFrameCounter();
    showMainPage("tabOscilloscope");
    const QByteArray restore = QByteArray("b") + char(12) + char(gain1->value()) + 'b' + char(13) +
                               char(gain2->value()) + 'b' + char(0) + char(sampling->value());
    QVERIFY(sim->waitForReceived([&](const auto& r) { return bytesOf(r).contains(restore); }));
    QVERIFY(sim->waitForReceived([&](const auto& r) { return bytesOf(r).endsWith('q'); }));
    QCOMPARE(int(instrument->registerValue(0)), sampling->value());
    QVERIFY(QTest::qWaitFor([&] { return window->drawnFrameCounter() != drawn; }));
}

// Frames stream until "p"; the one on the wire then must not pass for the
// meter's reply. Each entry's first reading is the instrument's.
void TestMeterSerial::reenteringWhileFramesFlowShowsOnlyReadings() {
    connectWindow();
    for (int round = 0; round < 3; ++round) {
        const int drawn = window->drawnFrameCounter();
        QVERIFY(QTest::qWaitFor([&] { return window->drawnFrameCounter() != drawn; }));
        showMainPage("tabMeter");
        QVERIFY(QMetaObject::invokeMethod(window.get(), "mm_request"));
        QCOMPARE(labelText("labelVPPCH1"), QStringLiteral(" 4.000V"));
        QCOMPARE(labelText("labelVPPCH2"), QStringLiteral(" 3.000V"));
        showMainPage("tabOscilloscope");
    }
}

void TestMeterSerial::snifferNeedsUsb() {
    connectWindow();
    showMainPage("tabSniffer");
    sim->clearReceived();
    auto* start = find<QAbstractButton>("pushButtonSnifferStart");
    const QString offered = start->text();
    start->click();
    QCOMPARE(start->text(), offered);
    QCOMPARE(labelText("labelConnectionInfo"), QStringLiteral("The sniffer needs a USB connection"));
    QCoreApplication::processEvents();
    QVERIFY(bytesOf(sim->received()).isEmpty());
}

QTEST_MAIN(TestMeterSerial)
#include "tst_meterserial.moc"

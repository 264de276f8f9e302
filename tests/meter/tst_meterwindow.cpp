// The Meter and Sniffer pages of the real window against the simulated
// instrument over USB: what the labels and views show of the instrument's
// readings and traffic, what goes out on entering and leaving meter mode and
// on the sniffer's buttons, and what a failing link does.

#include "meterwindowfixture.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTextEdit>

#include <qcustomplot.h>

using namespace std::chrono_literals;

namespace {

// Pixels of the plot that show a colour rather than a shade of grey.
int colouredPixels(QWidget* plot) {
    const QImage image = plot->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int coloured = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int r = qRed(line[x]), g = qGreen(line[x]), b = qBlue(line[x]);
            coloured += qMax(r, qMax(g, b)) - qMin(r, qMin(g, b)) > 40 ? 1 : 0;
        }
    }
    return coloured;
}

QString text(QLabel* label) {
    return label->text();
}

std::vector<std::uint8_t> bytesOf(const char* text) {
    return std::vector<std::uint8_t>(text, text + std::strlen(text));
}

} // namespace

class TestMeterWindow : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { f.close(); }

    void voltmeterAndCounterShowTheInputs();
    void usbErrors_data();
    void usbErrors();
    void shortRepliesShowFrequenciesOnTheFifthReading();
    void meterModeRoundTrip_data();
    void meterModeRoundTrip();
    void snifferViewsShowTheTraffic();
    void widenedViewRendersSixteenALine();
    void frameOfTheWrongLengthIsIgnored();
    void snifferStartNeedsAConnection();

private:
    QLabel* label(const char* name) { return f.find<QLabel>(name); }
    bool labelReads(const char* name, const QString& expected, int timeoutMs = 3000) {
        QLabel* l = label(name);
        return QTest::qWaitFor([&] { return l->text() == expected; }, timeoutMs);
    }
    void showMeterPage(const char* page) {
        f.find<QTabWidget>("tabWidgetMeter")->setCurrentWidget(f.find<QWidget>(page));
    }
    void startSniffer(const char* protocolPage);

    MeterWindowFixture f;
};

// The labels follow what the instrument measures, reading by reading.
void TestMeterWindow::voltmeterAndCounterShowTheInputs() {
    orvsim::InstrumentConfig config;
    config.meter.ch1PeakToPeak = {2.0};
    config.meter.ch2PeakToPeak = {1.0};
    config.meter.ch1Dc = {0.5};
    config.meter.ch2Dc = {-1.25};
    config.meter.counterHz = {1000};
    QVERIFY(f.open(config));

    f.showMainPage("tabMeter");
    QVERIFY(labelReads("labelVPPCH1", " 2.000V"));
    QCOMPARE(text(label("labelVPPCH2")), QStringLiteral(" 1.000V"));

    orvsim::MeterInputs changed = config.meter;
    changed.ch1PeakToPeak = {3.3};
    f.instrument->setMeterInputs(changed);
    QVERIFY(labelReads("labelVPPCH1", " 3.300V"));

    showMeterPage("tabMeterVDC");
    QVERIFY(labelReads("labelVDCCH1", " 0.500V"));
    QCOMPARE(text(label("labelVDCCH2")), QStringLiteral("-1.250V"));

    // The counter's time base ranges to 16000 samples a second for 1 kHz;
    // the CH1 and CH2 bins 4 and 8 then read 250 and 500 Hz.
    showMeterPage("tabMeterFrequency");
    QVERIFY(labelReads("labelCounterValue", "00001.000kHz"));
    QVERIFY(labelReads("labelFrequencyCH1", " 250.0 Hz"));
    QCOMPARE(text(label("labelFrequencyCH2")), QStringLiteral(" 500.0 Hz"));

    f.find<QAbstractButton>("radioButtonCounterPulses")->click();
    QVERIFY(QTest::qWaitFor([&] { return text(label("labelCounterValue")).endsWith(QLatin1String("k")); }));
    const QString first = text(label("labelCounterValue"));
    QVERIFY(QTest::qWaitFor([&] {
        const QString now = text(label("labelCounterValue"));
        return now.endsWith(QLatin1String("k")) && now.chopped(1).toDouble() > first.chopped(1).toDouble();
    }));
}

void TestMeterWindow::usbErrors_data() {
    QTest::addColumn<orvsim::FaultKind>("kind");
    QTest::addColumn<int>("failures");
    QTest::addColumn<bool>("reported");
    QTest::addColumn<int>("readsAtReport"); // 'm' requests when the link was closed
    QTest::newRow("nine errors, then a good reading") << orvsim::FaultKind::Error << 9 << false << 0;
    QTest::newRow("ten errors in a row") << orvsim::FaultKind::Error << 10 << true << 10;
    QTest::newRow("unplugged") << orvsim::FaultKind::Unplug << 1 << true << 1;
}

void TestMeterWindow::usbErrors() {
    QFETCH(orvsim::FaultKind, kind);
    QFETCH(int, failures);
    QFETCH(bool, reported);
    QFETCH(int, readsAtReport);

    QVERIFY(f.open({}));
    orvsim::Fault fault;
    fault.kind = kind;
    fault.request = 'm';
    fault.times = failures;
    bus().addFault(fault);
    f.showMainPage("tabMeter");

    auto* info = label("labelConnectionInfo");
    if (reported) {
        QVERIFY(QTest::qWaitFor([&] { return info->text() == QLatin1String("Device disconnected"); }));
        QCOMPARE(requestCount('m'), readsAtReport);
        QVERIFY(f.window->windowTitle().endsWith(QLatin1String("Not Connected")));
    } else {
        QVERIFY(labelReads("labelVPPCH1", " 4.000V"));
        QVERIFY(requestCount('m') > failures);
        QVERIFY(info->text().isEmpty());
    }
}

// Replies of 14 bytes carry no time base: each reading reads the registers
// (index 0) for it, and the frequencies come with the fifth equal one.
void TestMeterWindow::shortRepliesShowFrequenciesOnTheFifthReading() {
    orvsim::InstrumentConfig config;
    config.meterReplyLength = 14;
    QVERIFY(f.open(config));
    showMeterPage("tabMeterFrequency");
    f.showMainPage("tabMeter");

    QLabel* frequency = label("labelFrequencyCH1");
    QList<Write> log;
    QVERIFY(QTest::qWaitFor(
        [&] {
            log = controlRequests("mu");
            return frequency->text() != QLatin1String("--");
        },
        5000));
    QCOMPARE(frequency->text(), QStringLiteral(" 250.0 Hz"));
    // Readings with a register read of their own; a read the poll's floor
    // refused would count nothing.
    int counted = 0;
    for (qsizetype i = 0; i + 1 < log.size(); ++i)
        counted += log[i].request == 'm' && log[i + 1] == Write{'u', 0, 0} ? 1 : 0;
    QCOMPARE(counted, 5);
    QCOMPARE(log.constLast(), (Write{'u', 0, 0}));
}

void TestMeterWindow::meterModeRoundTrip_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QList<Write>>("entry");
    // Register 8 without display bits (meter mode), then the page's code.
    QTest::newRow("voltmeter") << "tabMeterVPP" << QList<Write>{{'b', 8, 0x00}, {'b', 11, 0x81}};
    QTest::newRow("counter") << "tabMeterFrequency"
                             << QList<Write>{{'b', 8, 0x00}, {'b', 11, 0x01}, {'b', 24, 10}};
}

void TestMeterWindow::meterModeRoundTrip() {
    QFETCH(QString, page);
    QFETCH(QList<Write>, entry);
    orvsim::InstrumentConfig config;
    config.framePeriod = 10ms;
    QVERIFY(f.open(config));
    QWidget* plot = f.find<QWidget>("customPlot");
    QVERIFY(QTest::qWaitFor([&] { return f.window->drawnFrameCounter() >= 0; }));
    QVERIFY(QTest::qWaitFor([&] { return colouredPixels(plot) > 0; }));

    startSniffer("tabSPI");
    QVERIFY(colouredPixels(plot) == 0);
    f.showMainPage("tabOscilloscope");
    f.find<QAbstractButton>("pushButtonSnifferStart")->click(); // STOP
    QVERIFY(colouredPixels(plot) > 0);

    startSniffer("tabSPI");
    showMeterPage(page.toLatin1().constData());
    bus().clearRequests();
    f.showMainPage("tabMeter");
    QCOMPARE(f.find<QAbstractButton>("pushButtonSnifferStart")->text(), QStringLiteral("START"));
    QCOMPARE(controlRequests("bcj"), entry);
    QCOMPARE(colouredPixels(plot), 0);

    // The instrument ranges itself: 1 kHz and 4 V and 3 V peak to peak.
    QVERIFY(QTest::qWaitFor([&] { return f.instrument->registerValue(0) == 7; }));
    QCOMPARE(int(f.instrument->registerValue(12)), 3);
    auto* sampling = f.find<QSlider>("sliderSampling");
    auto* gain1 = f.find<QSlider>("sliderCH1Gain");
    auto* gain2 = f.find<QSlider>("sliderCH2Gain");

    bus().clearRequests();
    const int counterBefore = f.window->drawnFrameCounter();
    f.showMainPage("tabOscilloscope");
    const QList<Write> leaving = controlRequests("b");
    QVERIFY(leaving.contains((Write{'b', 12, gain1->value()})));
    QVERIFY(leaving.contains((Write{'b', 13, gain2->value()})));
    QVERIFY(leaving.contains((Write{'b', 0, sampling->value()})));
    QVERIFY(leaving.constFirst().index == 8 && (leaving.constFirst().value & 0xE0) != 0);
    QCOMPARE(int(f.instrument->registerValue(0)), sampling->value());
    QCOMPARE(int(f.instrument->registerValue(12)), gain1->value());
    QCOMPARE(int(f.instrument->registerValue(13)), gain2->value());
    QVERIFY(QTest::qWaitFor([&] { return f.window->drawnFrameCounter() != counterBefore; }));
    QVERIFY(colouredPixels(plot) > 0);
}

void TestMeterWindow::startSniffer(const char* protocolPage) {
    f.showMainPage("tabSniffer");
    f.find<QTabWidget>("tabWidgetSniffer")->setCurrentWidget(f.find<QWidget>(protocolPage));
    auto* start = f.find<QAbstractButton>("pushButtonSnifferStart");
    if (start->text() != QLatin1String("STOP"))
        start->click();
    QCOMPARE(start->text(), QStringLiteral("STOP"));
}

// Known traffic on each protocol page gives exactly its text; the buttons
// write what the instrument needs.
void TestMeterWindow::snifferViewsShowTheTraffic() {
    orvsim::InstrumentConfig config;
    config.framePeriod = std::chrono::microseconds(-1);
    config.sniffer.first = bytesOf("Hi<b>\n");
    config.sniffer.second = {0x00, 0x7F, 0x80, 0xFF, 0x10, 0x20};
    config.sniffer.i2c = {{0xA1, true, true}, {0x42, false, false}, {0x42, true, false}, {0x07, false, true}};
    config.sniffer.bytesPerFrame = 6;
    QVERIFY(f.open(config));

    startSniffer("tabSPI");
    QCOMPARE(controlRequests("b"), (QList<Write>{{'b', 11, 0x18}}));
    f.instrument->releaseFrames(1);
    auto* mosi = f.find<QPlainTextEdit>("plainTextEditSPIMOSI");
    QVERIFY(QTest::qWaitFor([&] { return !mosi->toPlainText().isEmpty(); }));
    QCOMPARE(mosi->toPlainText(), QStringLiteral("48 69 3c 62 3e 0a "));
    QCOMPARE(f.find<QPlainTextEdit>("plainTextEditSPIMISO")->toPlainText(),
             QStringLiteral("00 7f 80 ff 10 20 "));

    bus().clearRequests();
    auto* pause = f.find<QAbstractButton>("pushButtonSnifferPause");
    pause->click();
    QCOMPARE(pause->text(), QStringLiteral("Resume"));
    pause->click();
    QCOMPARE(pause->text(), QStringLiteral("Pause"));
    f.find<QAbstractButton>("pushButtonSnifferStart")->click();
    QCOMPARE(controlRequests("bfg"), (QList<Write>{{'f', 0, 0}, {'g', 0, 0}, {'b', 11, 0x20}}));

    // A protocol page of its own: stop, the protocol, then START again.
    bus().clearRequests();
    startSniffer("tabI2C");
    QCOMPARE(controlRequests("b"), (QList<Write>{{'b', 11, 0x20}, {'b', 32, 1}, {'b', 11, 0x18}}));
    f.instrument->releaseFrames(1);
    auto* i2c = f.find<QTextEdit>("textEditI2C");
    QVERIFY(QTest::qWaitFor([&] { return !i2c->toPlainText().isEmpty(); }));
    QCOMPARE(i2c->toPlainText(), QStringLiteral("50< 42- 21) 07+ 50< 42- "));

    // The I2C frame still in the buffer is not the UART page's: nothing is
    // shown until a frame of the new protocol comes.
    startSniffer("tabUART");
    f.find<QAbstractButton>("checkBoxSnifferASCII")->click();
    auto* rx = f.find<QTextEdit>("textEditUARTRX");
    QCOMPARE(rx->toPlainText(), QString());
    f.instrument->releaseFrames(1);
    QVERIFY(QTest::qWaitFor([&] { return !rx->toPlainText().isEmpty(); }));
    QCOMPARE(rx->toPlainText(), QStringLiteral("Hi<b>_"));
    QCOMPARE(f.find<QPlainTextEdit>("plainTextEditUARTTX")->toPlainText(),
             QStringLiteral("_\u007f\u0080\u00ff_ "));
}

// A view too narrow for 48 digits shows 8 bytes a line; widened, the same
// frame is laid out again at 16.
void TestMeterWindow::widenedViewRendersSixteenALine() {
    orvsim::InstrumentConfig config;
    config.framePeriod = std::chrono::microseconds(-1);
    config.sniffer.bytesPerFrame = 17;
    config.sniffer.first.clear();
    for (int i = 0; i < 17; ++i)
        config.sniffer.first.push_back(std::uint8_t(i));
    QVERIFY(f.open(config));
    f.window->resize(1900, 1000);
    auto* mosi = f.find<QPlainTextEdit>("plainTextEditSPIMOSI");
    mosi->setFixedWidth(200);
    startSniffer("tabSPI");
    f.instrument->releaseFrames(1);
    QVERIFY(QTest::qWaitFor([&] { return !mosi->toPlainText().isEmpty(); }));
    QCOMPARE(mosi->toPlainText(), QStringLiteral("00 01 02 03 04 05 06 07\n08 09 0a 0b 0c 0d 0e 0f\n10 "));

    mosi->setFixedWidth(500);
    QVERIFY(QTest::qWaitFor([&] { return mosi->toPlainText().count(QLatin1Char('\n')) == 1; }));
    QCOMPARE(mosi->toPlainText(), QStringLiteral("00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f\n10 "));
}

// Model 0x21 sends 2569-byte frames: a 1289-byte one between two of them is
// never shown. The instrument's own frames after the injected ones hear 0x33.
void TestMeterWindow::frameOfTheWrongLengthIsIgnored() {
    orvsim::InstrumentConfig config;
    config.modelCode = 0x21;
    config.framePeriod = 30ms; // several plot ticks a frame
    config.sniffer.first = {0x33};
    config.sniffer.second.clear();
    config.sniffer.bytesPerFrame = 1;
    QVERIFY(f.open(config));
    auto* mosi = f.find<QPlainTextEdit>("plainTextEditSPIMOSI");
    QStringList shown;
    connect(mosi, &QPlainTextEdit::textChanged, this, [&] {
        if (!mosi->toPlainText().isEmpty())
            shown << mosi->toPlainText();
    });
    startSniffer("tabSPI");
    f.instrument->injectFrame(orvsim::SnifferCapture::build(2569, {0x11}, 1, 0));
    f.instrument->injectFrame(orvsim::SnifferCapture::build(1289, {0x22}, 1, 0));
    // A window held up past a frame period keeps only the newer frame, so
    // any one may go unseen; the one of the wrong length never shows.
    QVERIFY2(QTest::qWaitFor(
                 [&] { return !shown.isEmpty() && shown.constLast().startsWith(QLatin1String("33")); }),
             qPrintable(shown.join('|')));
    QVERIFY2(!shown.join('|').contains(QLatin1String("22")), qPrintable(shown.join('|')));
}

// Without an instrument START says so and sends nothing.
void TestMeterWindow::snifferStartNeedsAConnection() {
    QVERIFY(f.open({}));
    f.find<QAbstractButton>("pushButtonConnect")->click(); // disconnect
    bus().clearRequests();
    f.showMainPage("tabSniffer");
    auto* start = f.find<QAbstractButton>("pushButtonSnifferStart");
    start->click();
    QCOMPARE(start->text(), QStringLiteral("START"));
    QCOMPARE(label("labelConnectionInfo")->text(), QStringLiteral("Connect a device to start the sniffer"));
    QCOMPARE(bus().requests().size(), size_t(0));
    QVERIFY(!f.find<QAbstractButton>("pushButtonSnifferPause")->isEnabled());
}

QTEST_MAIN(TestMeterWindow)
#include "tst_meterwindow.moc"

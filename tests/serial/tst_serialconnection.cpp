// The main window's connection road over the serial port, against the
// simulated instrument's serial front end: what each outcome of an attempt
// shows, and closing.

#include "../app/windowfixture.h"
#include "../app/windowlookup.h"
#include "simbus.h"
#include "simserial.h"
#include "tellurineinterface.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSerialPort>
#include <QSlider>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <ctime>
#include <memory>

namespace {

const QString serialTitle = QStringLiteral("Quenlix Orvantis Interface - Serial port Connected");
const QString notConnectedTitle = QStringLiteral("Quenlix Orvantis Interface - Not Connected");
const QString busy = QStringLiteral("Port is busy or unreachable.");

QByteArray bytesOf(const std::vector<std::uint8_t>& r) {
    return QByteArray(reinterpret_cast<const char*>(r.data()), static_cast<qsizetype>(r.size()));
}

QByteArray sent(const orvsim::SerialInstrument& sim) {
    return bytesOf(sim.received());
}

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The share of one core the process used over two seconds of the event loop
// (the simulated instrument's thread included: it paces its line with
// sleeps). A busy loop reads about 1.
double cpuShareOverTwoSeconds() {
    QElapsedTimer wall;
    wall.start();
    const double start = processCpuSeconds();
    QTest::qWait(2000);
    return (processCpuSeconds() - start) / (double(wall.nsecsElapsed()) / 1e9);
}

// Confirms every message box while it lives and records its text.
class BoxCloser : public QObject {
public:
    BoxCloser() {
        connect(&poll, &QTimer::timeout, this, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                    texts << box->text();
                    box->done(QMessageBox::Ok);
                }
            }
        });
        poll.start(5);
    }
    QStringList texts;

private:
    QTimer poll;
};

enum class Port { Simulator, Missing, HeldElsewhere };

// The trace's steps are those of a run of CH1 samples of one of the
// instrument's frames (a sample s is drawn at position + 2 * (255 - s), so
// the steps do not depend on the channel's position).
bool drawsInstrumentSamples(const QCPGraph* graph) {
    QList<double> values;
    for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it)
        values.append(it->value);
    if (values.size() < 16)
        return false;
    for (int counter = 0; counter < 256; ++counter) {
        const std::vector<std::uint8_t> f =
            orvsim::Instrument::scopeFrame(static_cast<std::uint8_t>(counter), 0);
        for (int start = 0; start + values.size() <= 256; ++start) {
            bool same = true;
            for (int i = 1; i < values.size() && same; ++i) {
                const int step =
                    f[static_cast<std::size_t>(start + i)] - f[static_cast<std::size_t>(start + i - 1)];
                same = values[i] - values[i - 1] == -2.0 * step;
            }
            if (same)
                return true;
        }
    }
    return false;
}

} // namespace

Q_DECLARE_METATYPE(Port)

class TestSerialConnection : public QObject, WindowFixture {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(startSession()); }
    void init() {
        orvsim::Bus::instance().reset(); // no USB instrument: the start-up attempt fails
        instrument = std::make_shared<orvsim::Instrument>();
        sim = std::make_unique<orvsim::SerialInstrument>(instrument);
        std::string error;
        QVERIFY2(sim->start(error), error.c_str());
    }
    void cleanup() {
        sim.reset();
        instrument.reset();
        endTest();
    }

    void attemptOutcomes_data();
    void attemptOutcomes();
    void closeTellsTheInstrument();
    void readsRegistersAndDrawsFrames_data();
    void readsRegistersAndDrawsFrames();
    void typedPortConnects();
    void streamingDoesNotSpin();
    void lostInstrument_data();
    void lostInstrument();

private:
    // The start-up attempt (USB, nothing there), then Serial and Connect with
    // `port` as the one item of the port list.
    void connectOverSerial(TellurineInterface& window, const QString& port);

    std::shared_ptr<orvsim::Instrument> instrument;
    std::unique_ptr<orvsim::SerialInstrument> sim;
};

void TestSerialConnection::connectOverSerial(TellurineInterface& window, const QString& port) {
    QCoreApplication::processEvents();
    QCOMPARE(window.windowTitle(), notConnectedTitle);
    child<QRadioButton>(window, "radioButtonSerialPort")->click();
    auto* ports = child<QComboBox>(window, "comboBoxCOMPort");
    ports->clear();
    ports->addItem(port + QStringLiteral(": simulated instrument"));
    sim->clearReceived();
    child<QPushButton>(window, "pushButtonConnect")->click();
}

void TestSerialConnection::attemptOutcomes_data() {
    QTest::addColumn<Port>("port");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("answers"); // the instrument replies to 'a'
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("info");
    QTest::addColumn<bool>("warned");
    QTest::addColumn<QByteArray>("wireStart"); // what the instrument got first

    // The common outcomes (answered, older firmware, silent, no port) stand
    // in the connection road's own table; these add what the wire shows.
    // The port is dropped without a pause or a leave command.
    QTest::newRow("no version within 2000 ms")
        << Port::Simulator << "2.98" << false << false << busy << false << QByteArray("pa");
    QTest::newRow("port held by another program")
        << Port::HeldElsewhere << "2.98" << true << false << busy << false << QByteArray();
}

void TestSerialConnection::attemptOutcomes() {
    QFETCH(Port, port);
    QFETCH(QString, version);
    QFETCH(bool, answers);
    QFETCH(bool, connected);
    QFETCH(QString, info);
    QFETCH(bool, warned);
    QFETCH(QByteArray, wireStart);

    instrument->setFirmwareVersion(version.toStdString());
    if (!answers) {
        orvsim::SerialFaults silent;
        silent.silentCommands = {'a'};
        sim->setFaults(silent);
    }
    const QString simPort = QString::fromStdString(sim->portName());
    QSerialPort other(simPort);
    if (port == Port::HeldElsewhere)
        QVERIFY(other.open(QIODevice::ReadWrite));

    BoxCloser boxes;
    TellurineInterface window;
    connectOverSerial(window, port == Port::Missing ? QStringLiteral("/nonexistent/ttyORV") : simPort);

    QCOMPARE(child<QPushButton>(window, "pushButtonConnect")->text(),
             QString::fromLatin1(connected ? "Close connection" : "Connect"));
    QCOMPARE(child<QLabel>(window, "labelConnectionStatus")->text(),
             QString::fromLatin1(connected ? "Serial port Connected" : "Not Connected"));
    QCOMPARE(window.windowTitle(), connected ? serialTitle : notConnectedTitle);
    QVERIFY(showsPicture(child<QLabel>(window, "labelConnectionIcon"),
                         connected ? ":/Bitmaps/Bitmaps/led-on.png" : ":/Bitmaps/Bitmaps/led-off.png"));
    QCOMPARE(child<QLabel>(window, "labelConnectionInfo")->text(), info);
    QCOMPARE(child<QLineEdit>(window, "lineEditFirmwareCurrent")->text(), connected ? version : QString());
    QCOMPARE(child<QRadioButton>(window, "radioButtonUSB")->isEnabled(), !connected);
    QCOMPARE(child<QRadioButton>(window, "radioButtonSerialPort")->isEnabled(), !connected);
    QCOMPARE(child<QPushButton>(window, "pushButtonRescan")->isEnabled(), !connected);
    QVERIFY(child<QWidget>(window, "centralWidget")->isEnabled());
    QCOMPARE(window.plotTimerInterval(), 4);
    QCOMPARE(boxes.texts.size(), warned ? 1 : 0);

    if (!wireStart.isEmpty())
        QVERIFY2(sim->waitForReceived([&](const auto& r) { return bytesOf(r).startsWith(wireStart); }),
                 sent(*sim).constData());
    if (!connected) {
        // Nothing more reaches the instrument after a failed attempt: a byte
        // of our own, sent once the attempt is over, comes next on the line.
        QCoreApplication::processEvents();
        if (!other.isOpen())
            QVERIFY2(other.open(QIODevice::ReadWrite), "the failed attempt kept the port");
        QCOMPARE(other.write("f", 1), qint64(1));
        QVERIFY(other.waitForBytesWritten(5000));
        QVERIFY2(sim->waitForReceived([](const auto& r) { return !r.empty() && r.back() == 'f'; }),
                 sent(*sim).constData());
        QCOMPARE(sent(*sim), wireStart + "f");
        QCOMPARE(instrument->leaveCount(), 0);
    }
}

void TestSerialConnection::closeTellsTheInstrument() {
    BoxCloser boxes;
    TellurineInterface window;
    connectOverSerial(window, QString::fromStdString(sim->portName()));
    QCOMPARE(window.windowTitle(), serialTitle);

    child<QPushButton>(window, "pushButtonConnect")->click();
    QCOMPARE(window.windowTitle(), notConnectedTitle);
    QCOMPARE(child<QLabel>(window, "labelConnectionInfo")->text(), QString());
    // The transport last used was the serial port: Re-scan stays usable.
    QVERIFY(child<QPushButton>(window, "pushButtonRescan")->isEnabled());
    QVERIFY(sim->waitForReceived([](const auto& r) { return bytesOf(r).endsWith("pd"); }));
    QTRY_COMPARE(instrument->leaveCount(), 1);

    // And the next press connects again, to a new port object.
    child<QPushButton>(window, "pushButtonConnect")->click();
    QCOMPARE(window.windowTitle(), serialTitle);
}

void TestSerialConnection::readsRegistersAndDrawsFrames_data() {
    QTest::addColumn<int>("timeBase");
    QTest::newRow("frame mode") << 6;
    QTest::newRow("roll mode") << 11;
}

void TestSerialConnection::readsRegistersAndDrawsFrames() {
    QFETCH(int, timeBase);
    instrument->setRegister(0, static_cast<std::uint8_t>(timeBase));
    BoxCloser boxes;
    TellurineInterface window;
    connectOverSerial(window, QString::fromStdString(sim->portName()));
    QCOMPARE(window.windowTitle(), serialTitle);
    QCOMPARE(child<QSlider>(window, "sliderSampling")->value(), timeBase);
    // The read-back resumed the stream.
    QVERIFY(sim->waitForReceived([](const auto& r) { return bytesOf(r).startsWith("papuq"); }));

    auto* plot = window.findChild<QCustomPlot*>();
    QVERIFY(plot != nullptr && plot->graphCount() > 0);
    QCPGraph* ch1 = plot->graph(0);
    if (timeBase <= 10) {
        QTRY_VERIFY_WITH_TIMEOUT(drawsInstrumentSamples(ch1), 5000);
        return;
    }
    // Roll mode: the trace grows as the triplets come.
    QTRY_VERIFY_WITH_TIMEOUT(ch1->dataCount() > 0, 5000);
    const int drawn = ch1->dataCount();
    QTRY_VERIFY_WITH_TIMEOUT(ch1->dataCount() > drawn || ch1->dataCount() == 256, 5000);
    QVERIFY(sim->unitsSent() > 0);
}

// A port that the port library does not list is typed into the port box.
void TestSerialConnection::typedPortConnects() {
    BoxCloser boxes;
    TellurineInterface window;
    QCoreApplication::processEvents();
    child<QRadioButton>(window, "radioButtonSerialPort")->click();
    auto* ports = child<QComboBox>(window, "comboBoxCOMPort");
    QVERIFY(ports->isEditable());
    ports->lineEdit()->clear();
    QTest::keyClicks(ports->lineEdit(), QString::fromStdString(sim->portName()));
    child<QPushButton>(window, "pushButtonConnect")->click();
    QCOMPARE(window.windowTitle(), serialTitle);
}

// Data comes over the line at its own pace: redrawing faster finds nothing
// new. Streaming stays far from a busy loop, and so does a closed link.
void TestSerialConnection::streamingDoesNotSpin() {
    BoxCloser boxes;
    TellurineInterface window;
    window.show();
    connectOverSerial(window, QString::fromStdString(sim->portName()));
    QCOMPARE(window.windowTitle(), serialTitle);
    auto* plot = window.findChild<QCustomPlot*>();
    QTRY_VERIFY_WITH_TIMEOUT(plot->graph(0)->dataCount() > 0, 5000);

    const std::uint32_t sentBefore = sim->unitsSent();
    const double streaming = cpuShareOverTwoSeconds();
    QVERIFY(sim->unitsSent() > sentBefore);
    QVERIFY2(streaming < 0.5, qPrintable(QStringLiteral("%1 of a core streaming").arg(streaming)));

    child<QPushButton>(window, "pushButtonConnect")->click();
    QCOMPARE(window.windowTitle(), notConnectedTitle);
    const double closed = cpuShareOverTwoSeconds();
    QVERIFY2(closed < 0.5, qPrintable(QStringLiteral("%1 of a core after closing").arg(closed)));
}

void TestSerialConnection::lostInstrument_data() {
    QTest::addColumn<bool>("awaitingReply");
    QTest::newRow("while streaming") << false;
    QTest::newRow("while a reply is awaited") << true;
}

// An instrument that vanishes (its end of the line closed, as a pulled
// adapter) takes the lost-device road: one report, the window not connected,
// and Connect works again once it is back.
void TestSerialConnection::lostInstrument() {
    QFETCH(bool, awaitingReply);
    BoxCloser boxes;
    TellurineInterface window;
    connectOverSerial(window, QString::fromStdString(sim->portName()));
    QCOMPARE(window.windowTitle(), serialTitle);
    auto* plot = window.findChild<QCustomPlot*>();
    QTRY_VERIFY_WITH_TIMEOUT(plot->graph(0)->dataCount() > 0, 5000);

    auto* info = child<QLabel>(window, "labelConnectionInfo");
    if (awaitingReply) {
        orvsim::SerialFaults hangUp;
        hangUp.hangUpOn = {'u'};
        sim->setFaults(hangUp);
        QVERIFY(QMetaObject::invokeMethod(&window, "readDeviceSettings"));
        QVERIFY(sent(*sim).endsWith('u'));
    } else {
        sim->stop();
    }
    QTRY_COMPARE_WITH_TIMEOUT(info->text(), QStringLiteral("Device disconnected"), 5000);
    QCOMPARE(window.windowTitle(), notConnectedTitle);
    QCOMPARE(child<QPushButton>(window, "pushButtonConnect")->text(), QStringLiteral("Connect"));
    QCOMPARE(child<QLabel>(window, "labelConnectionStatus")->text(), QStringLiteral("Not Connected"));
    QVERIFY(showsPicture(child<QLabel>(window, "labelConnectionIcon"), ":/Bitmaps/Bitmaps/led-off.png"));
    QVERIFY(child<QRadioButton>(window, "radioButtonSerialPort")->isEnabled());
    QVERIFY(child<QWidget>(window, "centralWidget")->isEnabled());
    QCOMPARE(logLineCount(QStringLiteral("Device disconnected")), 1);
    QCOMPARE(window.plotTimerInterval(), 4);
    // Whatever else the loss set off has run by now, and reported nothing more.
    QTest::qWait(100);
    QCOMPARE(logLineCount(QStringLiteral("Device disconnected")), 1);
    QCOMPARE(info->text(), QStringLiteral("Device disconnected"));

    sim->setFaults({});
    std::string error;
    QVERIFY2(sim->start(error), error.c_str());
    auto* ports = child<QComboBox>(window, "comboBoxCOMPort");
    ports->clear();
    ports->addItem(QString::fromStdString(sim->portName()) + QStringLiteral(": simulated instrument"));
    child<QPushButton>(window, "pushButtonConnect")->click();
    QCOMPARE(window.windowTitle(), serialTitle);
    QCOMPARE(info->text(), QString());
}

QTEST_MAIN(TestSerialConnection)
#include "tst_serialconnection.moc"

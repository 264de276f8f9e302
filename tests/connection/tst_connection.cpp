// The main window's connection road against the simulated instrument: what
// each outcome of a connection attempt shows, closing, a lost instrument,
// the upgrade button and the reconnection after a firmware update.

#include "../app/windowfixture.h"
#include "../app/windowlookup.h"
#include "bootloader.h"
#include "simbootloader.h"
#include "simbus.h"
#include "siminstrument.h"
#include "simserial.h"
#include "tellurineinterface.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <libusb.h>

#include <cstring>
#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace {

const QString notConnectedTitle = QStringLiteral("Quenlix Orvantis Interface - Not Connected");
const QString usbTitle = QStringLiteral("Quenlix Orvantis Interface - USB Connected");
const QString upgradeWarning = QStringLiteral("Upgrade Firmware: Please upgrade your device firmware");
const QString settingsUnread = QStringLiteral("Could not read the instrument's settings.");
const QString k1Hint = QStringLiteral(
    "This firmware cannot start the bootloader by itself: hold K1 while powering the device on");

orvsim::Bus& bus() {
    return orvsim::Bus::instance();
}

// An instrument whose interface another program holds.
class BusyInstrument : public orvsim::Instrument {
public:
    using orvsim::Instrument::Instrument;
    int claimInterface(int) override { return LIBUSB_ERROR_BUSY; }
};

enum class Plugged { None, Instrument, ClaimFails };
enum class Link { Usb, UsbAbsent, UsbClaimFails, Serial, SerialSilent, SerialNoPort };

// The instrument behind a pseudo-terminal, for the serial port rows.
std::unique_ptr<orvsim::SerialInstrument> startSerialInstrument(const orvsim::InstrumentConfig& config,
                                                                bool silent) {
    orvsim::SerialConfig serialConfig;
    if (silent)
        serialConfig.faults.silentCommands = {'a'};
    auto serial = std::make_unique<orvsim::SerialInstrument>(std::make_shared<orvsim::Instrument>(config),
                                                             serialConfig);
    std::string error;
    if (!serial->start(error))
        qFatal("no pseudo-terminal: %s", error.c_str());
    return serial;
}

std::shared_ptr<orvsim::Instrument> plug(Plugged what, const std::string& version = "2.98",
                                         std::uint8_t model = 0x10, std::uint8_t revision = 1) {
    if (what == Plugged::None)
        return nullptr;
    orvsim::InstrumentConfig config;
    config.modelCode = model;
    config.revision = revision;
    config.firmwareVersion = version;
    config.framePeriod = std::chrono::milliseconds(20);
    auto instrument = what == Plugged::ClaimFails ? std::make_shared<BusyInstrument>(config)
                                                  : std::make_shared<orvsim::Instrument>(config);
    bus().plug(instrument);
    return instrument;
}

int controlRequestCount(std::uint8_t request) {
    int count = 0;
    for (const orvsim::Request& r : bus().requests()) {
        if (r.kind == orvsim::TransferKind::Control && r.request == request)
            ++count;
    }
    return count;
}

// Chooses the serial port and presses Connect; the port list holds only the
// simulated instrument's port ("name: description"), or nothing without one.
void connectOverSerial(QWidget& window, const orvsim::SerialInstrument* serial) {
    child<QRadioButton>(window, "radioButtonSerialPort")->click();
    auto* ports = child<QComboBox>(window, "comboBoxCOMPort");
    ports->clear();
    if (serial)
        ports->addItem(QString::fromStdString(serial->portName()) + QStringLiteral(": USB Serial Device"));
    child<QPushButton>(window, "pushButtonConnect")->click();
}

bool endsWith(const std::vector<std::uint8_t>& bytes, const char* tail) {
    const std::string sent(bytes.begin(), bytes.end());
    return sent.size() >= std::strlen(tail) &&
           sent.compare(sent.size() - std::strlen(tail), std::string::npos, tail) == 0;
}

// The first device on the bus of the given kind.
template <typename T> std::shared_ptr<T> pluggedDevice() {
    for (orvsim::DeviceId id : bus().devices()) {
        if (auto device = std::dynamic_pointer_cast<T>(bus().device(id)))
            return device;
    }
    return nullptr;
}

// Answers every modal window while it lives, so no test waits on a person:
// message boxes are recorded ("title: text") and confirmed, the firmware
// updater is handed to the test's script and closed with OK.
class ModalCloser : public QObject {
public:
    explicit ModalCloser(std::function<void(Bootloader*)> updaterScript = {})
        : script(std::move(updaterScript)) {
        connect(&poll, &QTimer::timeout, this, &ModalCloser::closeModals);
        poll.start(5);
    }

    QStringList boxes;
    QStringList updaterModels; // the model radio checked in each updater run

private:
    void closeModals() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!widget->isVisible())
                continue;
            if (auto* box = qobject_cast<QMessageBox*>(widget)) {
                boxes << box->windowTitle() + QLatin1String(": ") + box->text();
                box->done(QMessageBox::Ok);
            } else if (auto* updater = qobject_cast<Bootloader*>(widget)) {
                for (auto* radio : updater->findChildren<QRadioButton*>()) {
                    if (radio->isChecked())
                        updaterModels << radio->objectName();
                }
                if (script)
                    script(updater);
                updater->accept();
            }
        }
    }

    std::function<void(Bootloader*)> script;
    QTimer poll;
};

} // namespace

class TestConnection : public QObject, WindowFixture {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(startSession()); }

    void init() {
        bus().reset();
        QFile::remove(QStringLiteral("log.txt"));
        // Each case's updater starts with no model remembered.
        QSettings().remove(QStringLiteral("lastDeviceCode"));
    }

    // Each case starts with the window closed and the global pool empty.
    void cleanup() { endTest(); }

    void attemptOutcomes_data() {
        QTest::addColumn<Link>("link");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("status"); // also the window title's end
        QTest::addColumn<QString>("info");
        QTest::addColumn<QString>("shownVersion");
        QTest::addColumn<bool>("warned");

        const QString usb = QStringLiteral("USB Connected");
        const QString none = QStringLiteral("Not Connected");
        const QString notFound = QStringLiteral("Device not found");
        const QString busy = QStringLiteral("Port is busy or unreachable.");
        QTest::newRow("USB, latest firmware") << Link::Usb << "2.98" << usb << ""
                                              << "2.98" << false;
        QTest::newRow("USB, newer firmware") << Link::Usb << "3.00" << usb << ""
                                             << "3.00" << false;
        QTest::newRow("USB, older firmware") << Link::Usb << "2.97" << usb << ""
                                             << "2.97" << true;
        // A version that fails to read asks for an upgrade, and the link stays.
        QTest::newRow("USB, no version") << Link::Usb << "" << usb << ""
                                         << "" << true;
        // Shorter than its four bytes: the padding is no part of the number.
        QTest::newRow("USB, short version") << Link::Usb << "3.1" << usb << ""
                                            << "3.1" << false;
        // Not a number, though text-to-number conversion takes them as one.
        QTest::newRow("USB, version nan") << Link::Usb << "nan" << usb << ""
                                          << "nan" << true;
        QTest::newRow("USB, version inf") << Link::Usb << "inf" << usb << ""
                                          << "inf" << true;
        QTest::newRow("USB, no instrument") << Link::UsbAbsent << "" << none << notFound << "" << false;
        QTest::newRow("USB, interface claimed elsewhere")
            << Link::UsbClaimFails << "2.98" << none << notFound << "" << false;
        QTest::newRow("serial port") << Link::Serial << "2.98"
                                     << "Serial port Connected"
                                     << ""
                                     << "2.98" << false;
        QTest::newRow("serial port, older firmware") << Link::Serial << "2.97"
                                                     << "Serial port Connected"
                                                     << ""
                                                     << "2.97" << true;
        // The port opens, but no version comes within its time.
        QTest::newRow("serial port, silent") << Link::SerialSilent << "2.98" << none << busy << "" << false;
        // No port in the list: the attempt tries an empty port name.
        QTest::newRow("serial, no port") << Link::SerialNoPort << "2.98" << none << busy << "" << false;
    }

    void attemptOutcomes() {
        QFETCH(Link, link);
        QFETCH(QString, version);
        QFETCH(QString, status);
        QFETCH(QString, info);
        QFETCH(QString, shownVersion);
        QFETCH(bool, warned);

        const bool serial = link >= Link::Serial;
        const bool connected = status != QLatin1String("Not Connected");
        orvsim::InstrumentConfig config;
        config.firmwareVersion = version.toStdString();
        std::unique_ptr<orvsim::SerialInstrument> serialInstrument;
        if (link == Link::Usb)
            bus().plug(std::make_shared<orvsim::Instrument>(config));
        else if (link == Link::UsbClaimFails)
            bus().plug(std::make_shared<BusyInstrument>(config));
        else if (link == Link::Serial || link == Link::SerialSilent)
            serialInstrument = startSerialInstrument(config, link == Link::SerialSilent);

        ModalCloser closer;
        TellurineInterface window;
        auto* connectButton = child<QPushButton>(window, "pushButtonConnect");
        QCOMPARE(window.windowTitle(), notConnectedTitle);
        QCoreApplication::processEvents(); // the start-up attempt, over USB
        if (serial) {
            QCOMPARE(child<QLabel>(window, "labelConnectionInfo")->text(),
                     QStringLiteral("Device not found"));
            connectOverSerial(window, serialInstrument.get());
        }

        QCOMPARE(connectButton->text(), QString::fromLatin1(connected ? "Close connection" : "Connect"));
        QCOMPARE(child<QLabel>(window, "labelConnectionStatus")->text(), status);
        QCOMPARE(window.windowTitle(), QStringLiteral("Quenlix Orvantis Interface - ") + status);
        QVERIFY(showsPicture(child<QLabel>(window, "labelConnectionIcon"),
                             connected ? ":/Bitmaps/Bitmaps/led-on.png" : ":/Bitmaps/Bitmaps/led-off.png"));
        QCOMPARE(child<QLabel>(window, "labelConnectionInfo")->text(), info);
        QCOMPARE(child<QLineEdit>(window, "lineEditFirmwareCurrent")->text(), shownVersion);
        QCOMPARE(child<QRadioButton>(window, "radioButtonUSB")->isEnabled(), !connected);
        QCOMPARE(child<QRadioButton>(window, "radioButtonSerialPort")->isEnabled(), !connected);
        // Re-scan follows the transport last used, and never while connected.
        QCOMPARE(child<QPushButton>(window, "pushButtonRescan")->isEnabled(), !connected && serial);
        QVERIFY(child<QWidget>(window, "centralWidget")->isEnabled());
        // The plot ticks at one pace over either transport, and without one.
        QCOMPARE(window.plotTimerInterval(), 4);
        QCOMPARE(closer.boxes, warned ? QStringList{upgradeWarning} : QStringList());
        if (link == Link::SerialSilent) {
            // Dropped without a word: after the version request, nothing.
            const std::vector<std::uint8_t> sent = serialInstrument->received();
            QVERIFY(!sent.empty());
            QCOMPARE(sent.back(), std::uint8_t('a'));
        }
    }

    // Connect while connected closes the link: the instrument is told it is
    // left, and the information line is empty.
    void connectWhileConnectedCloses() {
        auto instrument = plug(Plugged::Instrument);
        ModalCloser closer;
        TellurineInterface window;
        QCoreApplication::processEvents();
        QCOMPARE(window.windowTitle(), usbTitle);

        child<QPushButton>(window, "pushButtonConnect")->click();
        QCOMPARE(window.windowTitle(), notConnectedTitle);
        QCOMPARE(child<QLabel>(window, "labelConnectionInfo")->text(), QString());
        QCOMPARE(child<QLineEdit>(window, "lineEditFirmwareCurrent")->text(), QString());
        QVERIFY(child<QWidget>(window, "centralWidget")->isEnabled());
        QCOMPARE(instrument->leaveCount(), 1);

        // And the next press connects again.
        child<QPushButton>(window, "pushButtonConnect")->click();
        QCOMPARE(window.windowTitle(), usbTitle);
    }

    void lostInstrument_data() {
        QTest::addColumn<bool>("unplug");
        QTest::newRow("stream error") << false;
        QTest::newRow("unplugged") << true;
    }

    void lostInstrument() {
        QFETCH(bool, unplug);
        auto instrument = plug(Plugged::Instrument);
        ModalCloser closer;
        TellurineInterface window;
        QCoreApplication::processEvents();
        QCOMPARE(window.windowTitle(), usbTitle);

        if (unplug) {
            bus().unplug(instrument->busId());
        } else {
            orvsim::Fault fault;
            fault.kind = orvsim::FaultKind::Error;
            fault.transfer = orvsim::TransferKind::Bulk;
            bus().addFault(fault);
        }
        auto* info = child<QLabel>(window, "labelConnectionInfo");
        QTRY_COMPARE_WITH_TIMEOUT(info->text(), QStringLiteral("Device disconnected"), 5000);
        QCOMPARE(window.windowTitle(), notConnectedTitle);
        QCOMPARE(child<QPushButton>(window, "pushButtonConnect")->text(), QStringLiteral("Connect"));
        QVERIFY(child<QWidget>(window, "centralWidget")->isEnabled());
        QCOMPARE(logLineCount(QStringLiteral("Device disconnected")), 1);
        QCOMPARE(instrument->leaveCount(), 0);

        // A second report of the same loss finds the link closed.
        info->clear();
        QVERIFY(QMetaObject::invokeMethod(&window, "onDeviceDisconnected"));
        QCOMPARE(logLineCount(QStringLiteral("Device disconnected")), 1);
        QCOMPARE(info->text(), QString());
        QCOMPARE(instrument->leaveCount(), 0);
    }

    void settingsReadFails_data() {
        QTest::addColumn<orvsim::FaultKind>("fault");
        QTest::addColumn<int>("length");
        QTest::newRow("stall") << orvsim::FaultKind::Stall << 0;
        QTest::newRow("time-out") << orvsim::FaultKind::Timeout << 0;
        QTest::newRow("10 bytes") << orvsim::FaultKind::ShortReply << 10;
    }

    // The controls then do not describe the instrument: the window says so,
    // stays connected, and shows the instrument running once frames come.
    void settingsReadFails() {
        QFETCH(orvsim::FaultKind, fault);
        QFETCH(int, length);
        auto instrument = plug(Plugged::Instrument);
        orvsim::Fault readFault;
        readFault.kind = fault;
        readFault.request = 'u';
        readFault.length = length;
        bus().addFault(readFault);

        ModalCloser closer;
        TellurineInterface window;
        QCoreApplication::processEvents();
        QCOMPARE(window.windowTitle(), usbTitle);
        QCOMPARE(child<QLabel>(window, "labelConnectionInfo")->text(), settingsUnread);
        QCOMPARE(logLineCount(settingsUnread), 1);
        QVERIFY(child<QWidget>(window, "centralWidget")->isEnabled());
        QCOMPARE(closer.boxes, QStringList());

        auto* runStop = child<QPushButton>(window, "pushButtonStartStop");
        QTRY_COMPARE_WITH_TIMEOUT(runStop->property("runState").toString(), QStringLiteral("running"), 5000);
        QCOMPARE(runStop->text(), QStringLiteral("RUNNING"));
        QCOMPARE(window.windowTitle(), usbTitle);
        QCOMPARE(instrument->leaveCount(), 0);
    }

    void upgradeButton_data() {
        QTest::addColumn<Plugged>("plugged");
        QTest::addColumn<int>("model");
        QTest::addColumn<int>("revision");
        QTest::addColumn<bool>("restarts");
        QTest::addColumn<QString>("info");
        QTest::addColumn<QString>("updaterModel");

        const QString restarted = QStringLiteral("Device restarted in bootloader mode");
        QTest::newRow("model 0x20, revision 1")
            << Plugged::Instrument << 0x20 << 1 << true << restarted << QStringLiteral("radioLX");
        QTest::newRow("model 0x10, revision 1")
            << Plugged::Instrument << 0x10 << 1 << false << k1Hint << QStringLiteral("radioTellurine");
        QTest::newRow("model 0x10, revision 2")
            << Plugged::Instrument << 0x10 << 2 << true << restarted << QStringLiteral("radioTellurine");
        QTest::newRow("model 0x13, revision 2")
            << Plugged::Instrument << 0x13 << 2 << true << restarted << QStringLiteral("radioBrisquel");
        // Code 0 selects no model: the updater keeps the one it shows.
        QTest::newRow("not connected")
            << Plugged::None << 0 << 0 << false << "Device not found" << QStringLiteral("radioLX");
    }

    // The updater always opens, preselecting the connected model; only an
    // instrument that can restart into its boot loader is asked to.
    void upgradeButton() {
        QFETCH(Plugged, plugged);
        QFETCH(int, model);
        QFETCH(int, revision);
        QFETCH(bool, restarts);
        QFETCH(QString, info);
        QFETCH(QString, updaterModel);

        auto instrument =
            plug(plugged, "2.98", static_cast<std::uint8_t>(model), static_cast<std::uint8_t>(revision));
        ModalCloser closer;
        TellurineInterface window;
        QCoreApplication::processEvents();
        const bool wasConnected = window.windowTitle() == usbTitle;
        QCOMPARE(wasConnected, plugged != Plugged::None);

        child<QPushButton>(window, "pushButtonUpgradeFirmware")->click();
        QCOMPARE(closer.updaterModels, QStringList{updaterModel});
        QCOMPARE(controlRequestCount(0xBB), restarts ? 1 : 0);
        QCOMPARE(window.windowTitle(), wasConnected && !restarts ? usbTitle : notConnectedTitle);
        QCOMPARE(child<QLabel>(window, "labelConnectionInfo")->text(), info);
        if (instrument)
            QCOMPARE(instrument->leaveCount(), 0);
    }

    void reconnectAfterUpdate_data() {
        QTest::addColumn<bool>("bootloaderAppears");
        QTest::addColumn<bool>("byHand");
        QTest::addColumn<int>("expectedAttempts"); // version reads after the update
        QTest::newRow("application started on closing") << true << false << 1;
        QTest::newRow("application started, reconnected by hand") << true << true << 1;
        QTest::newRow("no bootloader, nothing started") << false << false << 0;
    }

    // Closing the updater while the boot loader answers starts the
    // instrument's application; the window connects by itself 1500 ms
    // later, unless it is connected by then.
    void reconnectAfterUpdate() {
        QFETCH(bool, bootloaderAppears);
        QFETCH(bool, byHand);
        QFETCH(int, expectedAttempts);

        auto instrument = plug(Plugged::Instrument, "2.98", 0x20, 1);
        if (bootloaderAppears) {
            instrument->setBootloader([] {
                orvsim::BootloaderConfig config;
                config.productId = 0x2FEC;
                config.chip = orvsim::xmegaLayout("atxmega256a3u");
                config.atmelCommands = true;
                config.application = [](const std::string&) {
                    orvsim::InstrumentConfig restarted;
                    restarted.modelCode = 0x20;
                    restarted.revision = 1;
                    restarted.firmwareVersion = "2.98";
                    restarted.framePeriod = std::chrono::milliseconds(20);
                    return std::make_shared<orvsim::Instrument>(restarted);
                };
                return std::make_shared<orvsim::Bootloader>(config);
            });
        }
        ModalCloser closer([&](Bootloader*) {
            // The instrument has left for its boot loader.
            QVERIFY(bus().waitUntil([&] { return !bus().isPlugged(instrument->busId()); }, 5000ms));
            if (bootloaderAppears)
                QVERIFY(
                    bus().waitUntil([] { return pluggedDevice<orvsim::Bootloader>() != nullptr; }, 5000ms));
        });
        TellurineInterface window;
        QCoreApplication::processEvents();
        QCOMPARE(window.windowTitle(), usbTitle);

        child<QPushButton>(window, "pushButtonUpgradeFirmware")->click();
        QCOMPARE(closer.updaterModels, QStringList{QStringLiteral("radioLX")});
        QCOMPARE(window.windowTitle(), notConnectedTitle);
        bus().clearRequests();
        if (byHand) {
            // The launch runs on after the dialog closed: connect once the
            // application is back.
            QVERIFY(bus().waitUntil([] { return pluggedDevice<orvsim::Instrument>() != nullptr; }, 5000ms));
            child<QPushButton>(window, "pushButtonConnect")->click();
            QCOMPARE(window.windowTitle(), usbTitle);
        }
        if (bootloaderAppears && !byHand) {
            QTRY_COMPARE_WITH_TIMEOUT(window.windowTitle(), usbTitle, 5000);
        } else {
            // Twice the reconnection's delay after the dialog closed: had it
            // been armed, it has run by now (the timers of one thread run in
            // the order they fall due), and it must have done nothing.
            QTest::qWait(2 * 1500);
        }
        QCOMPARE(window.windowTitle(), bootloaderAppears ? usbTitle : notConnectedTitle);
        QCOMPARE(controlRequestCount('a'), expectedAttempts);
    }

    // The updater lives as long as the window: opened again, it is the one
    // the user left, with what was typed and the model picked.
    void updaterOpenedAgainIsTheOneLeft() {
        QList<QPointer<Bootloader>> opened;
        ModalCloser closer([&](Bootloader* updater) {
            opened << updater;
            if (opened.size() == 1) {
                updater->findChild<QRadioButton*>(QStringLiteral("radioTellurine"))->click();
                updater->findChild<QLineEdit*>(QStringLiteral("lineFlash"))
                    ->setText(QStringLiteral("/typed.hex"));
            }
        });
        TellurineInterface window;
        QCoreApplication::processEvents();
        auto* upgrade = child<QPushButton>(window, "pushButtonUpgradeFirmware");
        upgrade->click();
        upgrade->click();
        QCOMPARE(opened.size(), 2);
        QVERIFY2(opened.at(0), "the updater first opened is gone");
        QCOMPARE(opened.at(1).data(), opened.at(0).data());
        QCOMPARE(closer.updaterModels,
                 (QStringList{QStringLiteral("radioLX"), QStringLiteral("radioTellurine")}));
        QCOMPARE(opened.at(1)->findChild<QLineEdit*>(QStringLiteral("lineFlash"))->text(),
                 QStringLiteral("/typed.hex"));
    }

    // Restore Settings asks the instrument for its stored settings only
    // while connected.
    void restoreSettings() {
        auto instrument = plug(Plugged::Instrument);
        ModalCloser closer;
        TellurineInterface window;
        auto* restore = child<QPushButton>(window, "pushButtonRestoreSettings");
        restore->click(); // before the start-up attempt: not connected
        QCOMPARE(controlRequestCount('k'), 0);
        QCoreApplication::processEvents();
        QCOMPARE(window.windowTitle(), usbTitle);
        restore->click();
        QCOMPARE(controlRequestCount('k'), 1);
    }

    // Over the serial port, Restore Settings first stops the stream, and
    // closing tells the instrument it is left.
    void serialRestoreAndClose() {
        auto serial = startSerialInstrument({}, false);
        ModalCloser closer;
        TellurineInterface window;
        QCoreApplication::processEvents(); // the start-up attempt, over USB: nothing there
        connectOverSerial(window, serial.get());
        QCOMPARE(window.windowTitle(), QStringLiteral("Quenlix Orvantis Interface - Serial port Connected"));

        serial->clearReceived();
        child<QPushButton>(window, "pushButtonRestoreSettings")->click();
        QVERIFY(serial->waitForReceived([](const auto& sent) { return endsWith(sent, "pk"); }));

        child<QPushButton>(window, "pushButtonConnect")->click();
        QCOMPARE(window.windowTitle(), notConnectedTitle);
        QVERIFY(serial->waitForReceived([](const auto& sent) { return endsWith(sent, "pd"); }));
        QVERIFY(child<QPushButton>(window, "pushButtonRescan")->isEnabled());
        QCOMPARE(child<QLabel>(window, "labelConnectionInfo")->text(), QString());
    }

    // The transport radios enable the port list and Re-scan; Re-scan builds
    // the list anew.
    void transportChoiceAndRescan() {
        ModalCloser closer;
        TellurineInterface window;
        QCoreApplication::processEvents();
        auto* ports = child<QComboBox>(window, "comboBoxCOMPort");
        auto* rescan = child<QPushButton>(window, "pushButtonRescan");
        QVERIFY(!ports->isEnabled());
        QVERIFY(!rescan->isEnabled());

        child<QRadioButton>(window, "radioButtonSerialPort")->click();
        QVERIFY(ports->isEnabled());
        QVERIFY(rescan->isEnabled());

        const int listed = ports->count();
        ports->addItem(QStringLiteral("gone: a port unplugged since"));
        rescan->click();
        QCOMPARE(ports->count(), listed);
        QCOMPARE(ports->findText(QStringLiteral("gone: a port unplugged since")), -1);
        QCOMPARE(child<QLabel>(window, "labelConnectionInfo")->text(), QString());
        QVERIFY(child<QWidget>(window, "centralWidget")->isEnabled());

        child<QRadioButton>(window, "radioButtonUSB")->click();
        QVERIFY(!ports->isEnabled());
        QVERIFY(!rescan->isEnabled());
    }

private:
};

QTEST_MAIN(TestConnection)
#include "tst_connection.moc"

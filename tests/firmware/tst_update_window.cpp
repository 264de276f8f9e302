// A firmware update as a user makes it, through the real main window and
// updater dialog: the instrument on the simulated bus restarts into its
// boot loader on Upgrade Firmware, the update keeps its calibration, and
// the window connects again to the instrument that comes back, which now
// reports the version of the image that was flashed.

#include "../app/windowfixture.h"
#include "../app/windowlookup.h"
#include "testimages.h"
#include "updaterfixture.h"

#include "simbootloader.h"
#include "simbus.h"
#include "siminstrument.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

orvsim::Bus& bus() {
    return orvsim::Bus::instance();
}

const QString usbTitle = QStringLiteral("Quenlix Orvantis Interface - USB Connected");

// The old image goes into the boot loader's flash and the new one into the hex file, so the last
// flash comparison can pass only if the update wrote it.
const QByteArray oldFirmware = firmwareImage(0x600, 1, "2.98");
const QByteArray newFirmware = firmwareImage(0x600, 2, "3.01");
const QByteArray calibration = QByteArray("\x5A\xC3\x01\x7E\x42", 5);

// Used for the instrument plugged in at the start and for the one the boot loader starts later, so
// the two differ in nothing but the version string.
orvsim::InstrumentConfig tellurine(const std::string& version) {
    orvsim::InstrumentConfig config;
    config.modelCode = 0x10;
    config.revision = 2; // its firmware starts the boot loader by itself
    config.firmwareVersion = version;
    config.framePeriod = std::chrono::milliseconds(20);
    return config;
}

} // namespace

// QObject has to stay the first base, as moc requires. The bus is one shared instance, so init()
// resets it before each data row.
class TestUpdateWindow : public QObject, WindowFixture {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(startSession());
        QVERIFY(files.isValid());
    }
    void init() { bus().reset(); }
    void cleanup() { endTest(); }

    void update_data() {
        QTest::addColumn<bool>("eraseClearsEeprom");
        QTest::newRow("erase keeps the EEPROM") << false;
        QTest::newRow("erase clears the EEPROM") << true;
    }

    void update() {
        QFETCH(bool, eraseClearsEeprom);
        const QString flashFile = files.filePath("tellurine.hex");
        QVERIFY(writeFile(flashFile, intelHexImage(newFirmware)));
        const QString readBack = files.filePath(QStringLiteral("%1.eep").arg(QTest::currentDataTag()));
        QFile::remove(readBack);

        auto instrument = std::make_shared<orvsim::Instrument>(tellurine("2.98"));
        std::shared_ptr<orvsim::Bootloader> loader;
        // loader stays null until this callback has run, which the timer below checks for. Keeping
        // the pointer in the test as well lets it inspect the flash and EEPROM after the update.
        instrument->setBootloader([&] {
            orvsim::BootloaderConfig config;
            config.atmelCommands = true;
            config.atmelFaults.eraseBusyPolls = 0;
            config.eraseClearsEeprom = eraseClearsEeprom;
            config.application = [](const std::string& version) {
                return std::make_shared<orvsim::Instrument>(tellurine(version));
            };
            loader = std::make_shared<orvsim::Bootloader>(config);
            loader->withMemory([](orvsim::XmegaMemory& memory) {
                memory.loadFlash(0, memoryBytes(oldFirmware));
                memory.loadEeprom(0, memoryBytes(calibration));
            });
            return loader;
        });
        bus().plug(instrument);

        window = std::make_unique<TellurineInterface>();
        QCoreApplication::processEvents();
        QCOMPARE(window->windowTitle(), usbTitle);
        QCOMPARE(child<QLineEdit>(*window, "lineEditFirmwareCurrent")->text(), QStringLiteral("2.98"));

        // The user, once the updater is up and its boot loader on the bus:
        // the new image, the update button, a read-back file; then, when it
        // is done, OK.
        Bootloader* updater = nullptr;
        // Set before the click, because the timer can fire again while click() is still busy in a
        // nested event loop; the second pass must then read the log rather than press the button
        // again.
        bool started = false;
        FileDialogAnswer answer{readBack};
        Clock::time_point closedAt;
        QTimer user;
        connect(&user, &QTimer::timeout, this, [&] {
            if (!started) {
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    if (auto* dialog = qobject_cast<Bootloader*>(w); dialog && dialog->isVisible())
                        updater = dialog;
                }
                // A visible dialog alone is not enough: the callback must have made a loader and
                // the bus must carry it. Otherwise this tick does nothing and the next one, 5 ms
                // later, looks again.
                if (!updater || !loader || !bus().isPlugged(loader->busId()))
                    return;
                started = true;
                widget<QLineEdit>(*updater, "lineFlash")->setText(flashFile);
                // Armed ahead of the click, as the file dialog can open and block inside it.
                answer.arm();
                widget<QPushButton>(*updater, "pushDoEverything")->click();
            } else if (logLines(*updater).contains(QStringLiteral("Firmware update done."))) {
                user.stop();
                closedAt = Clock::now();
                updater->accept();
            }
        });
        user.start(5);
        // Drops the requests of the first connection; without this, the search for 'a' below could
        // find the version read that took place before the update.
        bus().clearRequests();
        child<QPushButton>(*window, "pushButtonUpgradeFirmware")->click();
        QVERIFY(updater);

        QTRY_COMPARE_WITH_TIMEOUT(window->windowTitle(), usbTitle, 20000);
        QCOMPARE(child<QLineEdit>(*window, "lineEditFirmwareCurrent")->text(), QStringLiteral("3.01"));

        // A copy, so the iterators that sent() returns stay valid while the bus records more
        // requests.
        const std::vector<orvsim::Request> requests = bus().requests();
        const auto sent = [&](std::uint8_t request) {
            return std::find_if(requests.begin(), requests.end(),
                                [&](const orvsim::Request& r) { return r.request == request; });
        };
        QVERIFY(sent(0xBB) != requests.end());
        // The new instrument's version was asked for no sooner than 1500 ms
        // after the dialog closed.
        const auto versionRead = sent('a');
        QVERIFY(versionRead != requests.end());
        QVERIFY(versionRead->time - closedAt >= 1500ms);

        const QStringList log = logLines(*updater);
        const QStringList steps = {"Reading EEPROM from atxmega32a4u",
                                   "File saved at: ",
                                   "Erasing memory of atxmega32a4u",
                                   "Programming Flash to atxmega32a4u",
                                   "Programming EEPROM to atxmega32a4u",
                                   "Starting Application...",
                                   "Firmware update done."};
        qsizetype at = 0;
        for (const QString& step : steps) {
            while (at < log.size() && !log[at].startsWith(step))
                ++at;
            QVERIFY2(at++ < log.size(), qPrintable(step));
        }
        QVERIFY(loader->applicationStarted());
        loader->withMemory([&](orvsim::XmegaMemory& memory) {
            QCOMPARE(memoryStart(memory.flash(), newFirmware.size()), newFirmware);
            // In the row whose erase clears the EEPROM, this holds only if the update wrote back
            // the bytes it had read.
            QCOMPARE(memoryStart(memory.eeprom(), calibration.size()), calibration);
        });
    }

private:
    using Clock = orvsim::Clock;
    QTemporaryDir files;
};

QTEST_MAIN(TestUpdateWindow)
#include "tst_update_window.moc"

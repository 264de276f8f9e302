// The update sequence of the dialog against the simulated XMEGA boot loader:
// each outcome's log, what the chip's memories hold afterwards, the
// read-back, what closing does; and controls used while a step runs.

#include "../intel_hex/hex_test_support.h"
#include "updaterfixture.h"

#include "simbootloader.h"
#include "simbus.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

orvsim::Bus& bus() {
    return orvsim::Bus::instance();
}

// Data from address 0 in records of 16 bytes, then the end record.
QByteArray image(const QByteArray& data) {
    QByteArray text;
    for (qsizetype at = 0; at < data.size(); at += 16)
        text += hexLine(0, int(at), data.mid(at, 16)) + '\n';
    return text + ":00000001FF\n";
}

// A whole EEPROM of 1 KiB: `head`, then 0xFF.
QByteArray eepromOf(const QByteArray& head) {
    return head + QByteArray(1024 - head.size(), char(0xFF));
}

const QByteArray newFirmware = QByteArray("\x12\x34\x56\x78\x9A\xBC\xDE\xF0", 8);
const QByteArray oldFirmware = QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
const QByteArray calibration = QByteArray("\xCA\x11\xB0\x0B", 4);
const QByteArray defaultEeprom = eepromOf(QByteArray("\xDE\xFA", 2));

std::vector<std::uint8_t> bytes(const QByteArray& data) {
    return {data.begin(), data.end()};
}

QByteArray first(const std::vector<std::uint8_t>& memory, qsizetype count) {
    return QByteArray(reinterpret_cast<const char*>(memory.data()), count);
}

enum class Fault { None, Absent, BlankEeprom, EraseFails, ProgramRefused, ReadBackRemovedBeforeEepromStep };

bool inOrder(const QStringList& lines, const QStringList& wanted) {
    qsizetype at = 0;
    for (const QString& line : wanted) {
        while (at < lines.size() && !lines[at].startsWith(line))
            ++at;
        if (at++ >= lines.size())
            return false;
    }
    return true;
}

} // namespace

Q_DECLARE_METATYPE(Fault)

class TestSequence : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(session.isValid());
        QVERIFY(files.isValid());
    }
    void init() {
        UpdaterSession::clear();
        bus().reset();
    }

    void sequence_data() {
        QTest::addColumn<bool>("preserve");
        QTest::addColumn<bool>("eraseClearsEeprom");
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QStringList>("lines"); // in this order, each line's beginning
        QTest::addColumn<QByteArray>("flashAfter");
        QTest::addColumn<QByteArray>("eepromAfter");
        QTest::addColumn<bool>("launchedOnClose");
        QTest::addColumn<QString>("closing"); // the line closing logs, if any

        const QString target = "atxmega32a4u";
        const QStringList start = {"Performing Firmware Update...", "Reading EEPROM from " + target,
                                   "File saved at: "};
        const QStringList rest = {"Erasing memory of " + target, "Programming Flash to " + target,
                                  "Programming EEPROM to " + target, "Starting Application...",
                                  "Firmware update done."};
        const QString stopped =
            "Firmware update stopped: the device is in the bootloader, fix the problem and "
            "program it again.";
        const QString calibrationSaved = "The device's calibration is saved in ";
        const QString notProgrammed = "The flash was erased or not completely programmed";

        for (const bool clears : {false, true}) {
            const QString suffix = clears ? ", erase clears the EEPROM" : "";
            QTest::newRow(qPrintable("preserve" + suffix))
                << true << clears << Fault::None << start + rest << newFirmware << calibration << true << "";
            QTest::newRow(qPrintable("default EEPROM image" + suffix))
                << false << clears << Fault::None << QStringList{"Performing Firmware Update..."} + rest
                << newFirmware << defaultEeprom << true << "";
        }
        QTest::newRow("no bootloader")
            << true << false << Fault::Absent
            << QStringList{"Reading EEPROM from " + target, "dfu-engine: Cannot access the device",
                           "No atxmega32a4u bootloader is on USB (USB ID 03EB 2FE4).",
                           "Firmware update stopped: nothing was changed on the device."}
            << QByteArray() << QByteArray() << false << "";
        // Nothing was erased: closing starts the old firmware again.
        QTest::newRow("blank EEPROM")
            << true << false << Fault::BlankEeprom
            << QStringList{"Reading EEPROM from " + target, "File saved at: ",
                           "Firmware update stopped: the EEPROM is blank, there is no calibration to keep."}
            << oldFirmware << QByteArray(4, char(0xFF)) << true << "";
        QTest::newRow("erase fails") << true << false << Fault::EraseFails
                                     << start + QStringList{"Erasing memory of " + target,
                                                            "dfu-engine: ", stopped, calibrationSaved}
                                     << oldFirmware << calibration << false << notProgrammed;
        QTest::newRow("programming refused")
            << true << true << Fault::ProgramRefused
            << start + QStringList{"Erasing memory of " + target, "Programming Flash to " + target,
                                   "dfu-engine: ", stopped, calibrationSaved}
            << QByteArray(8, char(0xFF)) << QByteArray(4, char(0xFF)) << false << notProgrammed;
        // The flash is new, the calibration not yet back: closing must not
        // start the instrument without it.
        QTest::newRow("read-back gone before the EEPROM step")
            << true << true << Fault::ReadBackRemovedBeforeEepromStep
            << start +
                   QStringList{"Erasing memory of " + target, "Programming Flash to " + target,
                               "Invalid EEPROM file: no file selected",
                               "Firmware update stopped: the next step could not start; the device is in the "
                               "bootloader.",
                               calibrationSaved}
            << newFirmware << QByteArray(4, char(0xFF)) << false
            << "The calibration is not programmed back yet";
    }

    void sequence() {
        QFETCH(bool, preserve);
        QFETCH(bool, eraseClearsEeprom);
        QFETCH(Fault, fault);
        QFETCH(QStringList, lines);
        QFETCH(QByteArray, flashAfter);
        QFETCH(QByteArray, eepromAfter);
        QFETCH(bool, launchedOnClose);
        QFETCH(QString, closing);

        std::shared_ptr<orvsim::Bootloader> loader;
        if (fault != Fault::Absent) {
            orvsim::BootloaderConfig config;
            config.atmelCommands = true;
            config.eraseClearsEeprom = eraseClearsEeprom;
            config.atmelFaults.eraseBusyPolls = 0;
            if (fault == Fault::EraseFails)
                config.atmelFaults.eraseStatus = 0x0A; // errCHECK_ERASED
            config.atmelFaults.refuseProgram = fault == Fault::ProgramRefused;
            loader = std::make_shared<orvsim::Bootloader>(config);
            loader->withMemory([&](orvsim::XmegaMemory& memory) {
                memory.loadFlash(0, bytes(oldFirmware));
                memory.loadEeprom(0,
                                  bytes(eepromOf(fault == Fault::BlankEeprom ? QByteArray() : calibration)));
            });
            bus().plug(loader);
        }
        const QString flashFile = files.filePath("new.hex");
        const QString eepromFile = files.filePath("default.eep");
        {
            QFile out(flashFile);
            QVERIFY(out.open(QIODevice::WriteOnly) && out.write(image(newFirmware)) > 0);
            QFile eep(eepromFile);
            QVERIFY(eep.open(QIODevice::WriteOnly) && eep.write(image(defaultEeprom)) > 0);
        }
        const QString readBack =
            files.filePath(QStringLiteral("read-back %1.eep").arg(QTest::currentDataTag()));
        QFile::remove(readBack);

        Bootloader dialog;
        dialog.selectDevice(16);
        if (!preserve)
            widget<QCheckBox>(dialog, "checkPreserveEE")->click();
        widget<QLineEdit>(dialog, "lineFlash")->setText(flashFile);
        widget<QLineEdit>(dialog, "lineEEPROM")->setText(preserve ? QString() : eepromFile);
        if (fault == Fault::ReadBackRemovedBeforeEepromStep) {
            // The moment the flash step starts, the read-back goes.
            connect(widget<QTextEdit>(dialog, "textEdit"), &QTextEdit::textChanged, &dialog, [&] {
                if (logLines(dialog).value(logLines(dialog).size() - 1).startsWith("Programming Flash to"))
                    QFile::remove(readBack);
            });
        }
        FileDialogAnswer answer{readBack};
        if (preserve)
            answer.arm();
        widget<QPushButton>(dialog, "pushDoEverything")->click();
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QString last = logLines(dialog).value(logLines(dialog).size() - 1);
                return last == "Firmware update done." || last.startsWith("Firmware update stopped") ||
                       last.startsWith("The device's calibration is saved in ");
            },
            20000));
        const QStringList log = logLines(dialog);
        QVERIFY2(inOrder(log, lines), qPrintable(log.join('\n')));
        if (preserve)
            QCOMPARE(answer.title, QStringLiteral("Save the EEPROM read-back (the device's calibration)"));

        if (loader) {
            loader->withMemory([&](orvsim::XmegaMemory& memory) {
                QCOMPARE(first(memory.flash(), flashAfter.size()), flashAfter);
                QCOMPARE(first(memory.eeprom(), eepromAfter.size()), eepromAfter);
            });
            if (fault == Fault::BlankEeprom)
                QCOMPARE(loader->atmelErases(), 0);
        }

        dialog.show();
        dialog.accept();
        QCOMPARE(dialog.takeLaunchedOnClose(), launchedOnClose);
        if (!closing.isEmpty())
            QVERIFY2(logLines(dialog).last().startsWith(closing), qPrintable(logLines(dialog).last()));
    }

    // While a step runs the inputs stay as they are: each control answers
    // with the Busy line, and the sequence ends as if nobody had touched it.
    void controlsWhileRunning() {
        orvsim::BootloaderConfig config;
        config.atmelCommands = true;
        config.atmelFaults.eraseBusyPolls = 0;
        auto loader = std::make_shared<orvsim::Bootloader>(config);
        loader->withMemory(
            [&](orvsim::XmegaMemory& memory) { memory.loadEeprom(0, bytes(eepromOf(calibration))); });
        bus().plug(loader);
        const QString flashFile = files.filePath("busy.hex");
        {
            QFile out(flashFile);
            QVERIFY(out.open(QIODevice::WriteOnly) && out.write(image(newFirmware)) > 0);
        }
        const QString readBack = files.filePath("busy read-back.eep");
        QFile::remove(readBack);

        Bootloader dialog;
        dialog.selectDevice(16);
        auto* flash = widget<QLineEdit>(dialog, "lineFlash");
        flash->setText(flashFile);
        FileDialogAnswer answer{readBack};
        answer.arm();
        widget<QPushButton>(dialog, "pushDoEverything")->click();
        QVERIFY(logLines(dialog).contains("Reading EEPROM from atxmega32a4u"));

        const QString busyLine = QStringLiteral("Busy, wait for the running operation to finish");
        const QList<std::pair<const char*, std::function<void()>>> actions = {
            {"another model", [&] { widget<QRadioButton>(dialog, "radioLX")->click(); }},
            {"download", [&] { widget<QPushButton>(dialog, "pushAutoLoad")->click(); }},
            {"flash file", [&] { widget<QPushButton>(dialog, "pushSelectFlashFile")->click(); }},
            {"erase", [&] { widget<QPushButton>(dialog, "pushErase")->click(); }},
            {"start", [&] { widget<QPushButton>(dialog, "pushStart")->click(); }},
            {"read EEPROM", [&] { widget<QPushButton>(dialog, "pushReadEE")->click(); }},
            {"sequence", [&] { widget<QPushButton>(dialog, "pushDoEverything")->click(); }},
        };
        for (const auto& [name, action] : actions) {
            const qsizetype before = logLines(dialog).size();
            action();
            QVERIFY2(logLines(dialog).mid(before).contains(busyLine), name);
        }
        const qsizetype before = logLines(dialog).size();
        dialog.done(QDialog::Accepted);
        QCOMPARE(logLines(dialog).mid(before),
                 QStringList{"Wait for the running operation to finish before closing this window"});
        QVERIFY(widget<QRadioButton>(dialog, "radioTellurine")->isChecked());
        QCOMPARE(widget<QLineEdit>(dialog, "lineTarget")->text(), QStringLiteral("atxmega32a4u"));
        QCOMPARE(flash->text(), flashFile);

        QVERIFY(QTest::qWaitFor([&] { return logLines(dialog).contains("Firmware update done."); }, 20000));
        loader->withMemory([&](orvsim::XmegaMemory& memory) {
            QCOMPARE(first(memory.flash(), newFirmware.size()), newFirmware);
            QCOMPARE(first(memory.eeprom(), calibration.size()), calibration);
        });
    }

    // The read-back may not be the flash image's file: nothing is read.
    void readBackRefused() {
        Bootloader dialog;
        dialog.selectDevice(16);
        const QString flashFile = files.filePath("planned.hex");
        widget<QLineEdit>(dialog, "lineFlash")->setText(flashFile);
        FileDialogAnswer answer{flashFile};
        answer.arm();
        widget<QPushButton>(dialog, "pushReadEE")->click();
        QCOMPARE(logLines(dialog), QStringList{"The read-back would overwrite the flash file " + flashFile +
                                               ": choose another file"});
        QVERIFY(!QFile::exists(flashFile));
    }

private:
    UpdaterSession session;
    QTemporaryDir files;
};

QTEST_MAIN(TestSequence)
#include "tst_sequence.moc"

// The update sequence of the dialog against the simulated XMEGA boot loader:
// each outcome's log, what the chip's memories hold afterwards, the
// read-back, what closing does; and controls used while a step runs.

#include "testimages.h"
#include "updaterfixture.h"

#include "simbootloader.h"
#include "simbus.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

// One simulated bus serves the whole process, so plugged devices, armed faults and recorded
// requests are shared by all tests here; init() resets it before each row.
orvsim::Bus& bus() {
    return orvsim::Bus::instance();
}

// A whole EEPROM of 1 KiB: `head`, then 0xFF.
QByteArray eepromOf(const QByteArray& head) {
    // The head may be at most 1024 bytes long. An empty one gives a fully blank EEPROM.
    return head + QByteArray(1024 - head.size(), char(0xFF));
}

// Three engine blocks' worth each.
const QByteArray newFirmware = firmwareImage(0xA00, 3, "3.01");
// Same length as the new image but different content, so a comparison tells which of the two the
// flash holds, or how far programming got.
const QByteArray oldFirmware = firmwareImage(0xA00, 5, "2.98");
// Stands for the data the update must carry over the erase. It is not all 0xFF, since a blank
// EEPROM stops the sequence.
const QByteArray calibration = QByteArray("\xCA\x11\xB0\x0B", 4);
// Differs from the calibration in its first bytes, so the EEPROM shows whether the read-back or
// the chosen file was programmed.
const QByteArray defaultEeprom = eepromOf(QByteArray("\xDE\xFA", 2));

// The chip erase message of the boot loader's command set.
const std::vector<std::uint8_t> eraseMessage = {0x04, 0x00, 0xFF};

// Counts the erase messages sent, not the erases that worked: the row whose erase fails still
// expects 1. The data must match exactly, so other commands that begin with 0x04 are not counted.
int erasesRecorded() {
    int count = 0;
    for (const orvsim::Request& r : bus().requests())
        count += r.request == 1 && r.data == eraseMessage;
    return count;
}

// What goes wrong in a row of sequence(). Most are armed in the simulated boot loader or on the
// bus. Absent plugs nothing in, BlankEeprom changes the EEPROM's content, and the two ReadBack
// faults act on the file on disk.
enum class Fault {
    None,
    Absent,
    EepromReadStalls,
    ReadBackUnwritable,
    BlankEeprom,
    EraseFails,
    FlashBlockRefused,
    UnplugMidFlash,
    EepromProgramRefused,
    LaunchFails,
    ReadBackRemovedBeforeEepromStep,
};

// True if each wanted beginning is found in the given order; other lines may stand between them.
// The engine's own output can therefore vary without breaking a row.
bool inOrder(const QStringList& lines, const QStringList& wanted) {
    qsizetype at = 0;
    for (const QString& line : wanted) {
        while (at < lines.size() && !lines[at].startsWith(line))
            ++at;
        // Running off the end means the line is missing. The increment moves past the matched
        // line, so one log line can't satisfy two wanted ones.
        if (at++ >= lines.size())
            return false;
    }
    return true;
}

// Stricter than inOrder: the same number of lines, each with its beginning. An empty list
// therefore demands that nothing was logged.
bool beginsEach(const QStringList& lines, const QStringList& beginnings) {
    if (lines.size() != beginnings.size())
        return false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines[i].startsWith(beginnings[i]))
            return false;
    }
    return true;
}

// One engine run opens the boot loader once: with the calibration kept,
// the read is the first opening, the erase the second, and so on.
orvsim::OpeningFault atOpening(int opening, orvsim::FaultKind kind, int request, int nth = 1) {
    // The fault strikes the nth request of the given number within that opening. The counting of
    // openings holds only for rows that read the EEPROM first; without the read, the erase would
    // be the first.
    orvsim::OpeningFault armed;
    armed.opening = opening;
    armed.fault.kind = kind;
    armed.fault.request = request;
    armed.fault.nth = nth;
    return armed;
}

// Request numbers of the USB DFU class: download sends to the device, upload reads from it.
constexpr int dfuDownload = 1;
constexpr int dfuUpload = 2;

} // namespace

// Needed for the Fault column, and placed outside the unnamed namespace as the macro requires.
Q_DECLARE_METATYPE(Fault)

class TestSequence : public QObject {
    Q_OBJECT

private slots:
    // A failure here stops the whole test class, so no row runs without its temporary folders or
    // srec_cat.
    void initTestCase() {
        QVERIFY(session.isValid());
        QVERIFY(files.isValid());
        // The oracle is part of the test: without it the test fails.
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("srec_cat")).isEmpty(),
                 "srec_cat (Debian package srecord) is not installed");
    }
    // Runs before every row. The rows compare absolute erase counts, so requests or faults left
    // from an earlier row would falsify them.
    void init() {
        UpdaterSession::clear();
        bus().reset();
    }

    // Each row gives a fault, the log it must lead to, the memories after it and what closing the
    // dialog does. flashAfter and eepromAfter are compared from address 0 over their own length
    // only.
    void sequence_data() {
        QTest::addColumn<bool>("preserve");
        QTest::addColumn<bool>("eraseClearsEeprom");
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QStringList>("lines"); // in this order, each line's beginning
        QTest::addColumn<QByteArray>("flashAfter");
        QTest::addColumn<QByteArray>("eepromAfter");
        QTest::addColumn<int>("erases");
        QTest::addColumn<bool>("readBackKept");   // the read-back file holds the EEPROM as it was
        QTest::addColumn<QStringList>("closing"); // what closing logs, each line's beginning
        QTest::addColumn<bool>("launchedOnClose");

        const QString target = "atxmega32a4u";
        const QString read = "Reading EEPROM from " + target;
        const QString erase = "Erasing memory of " + target;
        const QString flash = "Programming Flash to " + target;
        const QString eeprom = "Programming EEPROM to " + target;
        const QString launch = "Starting Application...";
        const QStringList start = {"Performing Firmware Update...", read, "File saved at: "};
        const QStringList rest = {erase, flash, eeprom, launch, "Firmware update done."};
        const QString unchanged = "Firmware update stopped: nothing was changed on the device.";
        const QString stopped =
            "Firmware update stopped: the device is in the bootloader, fix the problem and "
            "program it again.";
        const QString calibrationSaved = "The device's calibration is saved in ";
        const QStringList notProgrammed = {"The flash was erased or not completely programmed"};
        const QStringList notRestored = {"The calibration is not programmed back yet"};
        const QStringList launches = {launch};
        // As long as the new image, so that left(n) of one and mid(n) of the other make up a
        // partly programmed flash.
        const QByteArray blankFlash(newFirmware.size(), char(0xFF));
        const QByteArray blankEeprom(calibration.size(), char(0xFF));

        // Both kinds of erase must end the same way. If the erase clears the EEPROM, only
        // programming it can bring the calibration back; if it doesn't, the content must still be
        // right.
        for (const bool clears : {false, true}) {
            const QString suffix = clears ? ", erase clears the EEPROM" : "";
            // The sequence has already started the application, so closing logs nothing, but the
            // dialog still reports a launch.
            QTest::newRow(qPrintable("preserve" + suffix))
                << true << clears << Fault::None << start + rest << newFirmware << calibration << 1 << true
                << QStringList{} << true;
            // With Preserve off nothing is read, so the log goes straight from the first line to
            // the erase, and the chosen image replaces the calibration.
            QTest::newRow(qPrintable("default EEPROM image" + suffix))
                << false << clears << Fault::None << QStringList{"Performing Firmware Update..."} + rest
                << newFirmware << defaultEeprom << 1 << false << QStringList{} << true;
        }
        // Nothing reached the device: closing finds no boot loader and
        // says nothing.
        QTest::newRow("no bootloader")
            << true << false << Fault::Absent
            << QStringList{read, "dfu-engine: Cannot access the device",
                           "No atxmega32a4u bootloader is on USB (USB ID 03EB 2FE4).", unchanged}
            << QByteArray() << QByteArray() << 0 << false << QStringList{} << false;
        // Nothing was erased: closing starts the old firmware again.
        QTest::newRow("EEPROM read stalls")
            << true << false << Fault::EepromReadStalls
            << QStringList{read, "Read failed, no file was written", "dfu-engine: ", unchanged} << oldFirmware
            << calibration << 0 << false << launches << true;
        QTest::newRow("read-back unwritable") << true << false << Fault::ReadBackUnwritable
                                              << QStringList{read, "Can't write file: ", unchanged}
                                              << oldFirmware << calibration << 0 << false << launches << true;
        // The file is still saved, but the sequence stops before the erase: programming a blank
        // read-back would lose nothing visibly and keep no calibration. readBackKept is false here
        // only to skip the comparison of the file.
        QTest::newRow("blank EEPROM")
            << true << false << Fault::BlankEeprom
            << QStringList{read, "File saved at: ",
                           "Firmware update stopped: the EEPROM is blank, there is no calibration to keep."}
            << oldFirmware << blankEeprom << 0 << false << launches << true;
        // The erase was sent, so it counts as 1 although the flash still holds the old image. Once
        // it has been tried, closing no longer starts the application.
        QTest::newRow("erase fails") << true << false << Fault::EraseFails
                                     << start + QStringList{erase, "dfu-engine: ", stopped, calibrationSaved}
                                     << oldFirmware << calibration << 1 << true << notProgrammed << false;
        // The blocks before the refused one are written.
        QTest::newRow("a flash block refused")
            << true << true << Fault::FlashBlockRefused
            << start + QStringList{erase, flash, "dfu-engine: ", stopped, calibrationSaved}
            << newFirmware.left(0x800) + blankFlash.mid(0x800) << blankEeprom << 1 << true << notProgrammed
            << false;
        // The boot loader is gone: closing has nothing to start.
        QTest::newRow("unplugged mid-flash")
            << true << false << Fault::UnplugMidFlash
            << start + QStringList{erase, flash, "dfu-engine: ", stopped, calibrationSaved}
            << newFirmware.left(0x400) + blankFlash.mid(0x400) << calibration << 1 << true << QStringList{}
            << false;
        // The flash is new, the calibration not yet back: closing must not
        // start the instrument without it.
        QTest::newRow("EEPROM program refused")
            << true << true << Fault::EepromProgramRefused
            << start + QStringList{erase, flash, eeprom, "dfu-engine: ", stopped, calibrationSaved}
            << newFirmware << blankEeprom << 1 << true << notRestored << false;
        // Everything is in place: closing starts the application.
        QTest::newRow("launch fails")
            << true << false << Fault::LaunchFails
            << start + QStringList{erase, flash, eeprom, launch, "dfu-engine: ", stopped} << newFirmware
            << calibration << 1 << true << launches << true;
        // The file is deleted after the erase, so readBackKept is false, but the copy taken when
        // the erase was logged is still compared.
        QTest::newRow("read-back gone before the EEPROM step")
            << true << true << Fault::ReadBackRemovedBeforeEepromStep
            << start + QStringList{erase, flash, "Invalid EEPROM file: no file selected",
                                   "Firmware update stopped: the next step could not start; the device is "
                                   "in the bootloader.",
                                   calibrationSaved}
            << newFirmware << blankEeprom << 1 << false << notRestored << false;
    }

    // Sets up the chip and the files, runs the whole sequence through the dialog's buttons, then
    // checks in turn the log, the erases, the read-back, the memories and the closing.
    void sequence() {
        QFETCH(bool, preserve);
        QFETCH(bool, eraseClearsEeprom);
        QFETCH(Fault, fault);
        QFETCH(QStringList, lines);
        QFETCH(QByteArray, flashAfter);
        QFETCH(QByteArray, eepromAfter);
        QFETCH(int, erases);
        QFETCH(bool, readBackKept);
        QFETCH(QStringList, closing);
        QFETCH(bool, launchedOnClose);

        const QByteArray eepromBefore = eepromOf(fault == Fault::BlankEeprom ? QByteArray() : calibration);
        // Stays null in the Absent row, which is why the later checks on the device ask for it
        // first.
        std::shared_ptr<orvsim::Bootloader> loader;
        if (fault != Fault::Absent) {
            orvsim::BootloaderConfig config;
            config.atmelCommands = true;
            config.eraseClearsEeprom = eraseClearsEeprom;
            config.atmelFaults.eraseBusyPolls = 0;
            switch (fault) {
            case Fault::EepromReadStalls:
                // The first opening is the EEPROM read, and its first upload stalls.
                config.openingFaults = {atOpening(1, orvsim::FaultKind::Stall, dfuUpload)};
                break;
            case Fault::EraseFails:
                config.atmelFaults.eraseStatus = 0x0A; // errCHECK_ERASED
                break;
            case Fault::FlashBlockRefused:
                // 0x900 lies in the third block, 0x800 to 0x9FF. The two blocks before it are in
                // the flash, hence the 0x800 new bytes expected, with 0xFF after them.
                config.atmelFaults.refuseFlashAddress = 0x900;
                break;
            // The flash run's seventh download: its second block, after a
            // selection, a blank check, another selection and its first block.
            case Fault::UnplugMidFlash:
                // Opening 3 is the flash run, after the read and the erase. Losing the device at
                // the second block leaves one block, 0x400 bytes.
                config.openingFaults = {atOpening(3, orvsim::FaultKind::Unplug, dfuDownload, 7)};
                break;
            case Fault::EepromProgramRefused:
                config.atmelFaults.refuseEepromProgram = true;
                break;
            case Fault::LaunchFails: {
                // Hits the download that begins with 04 03, the start of the application; the
                // erase begins with 04 00 and is not touched. Closing sends the start once more,
                // and the row expects that one to work.
                orvsim::Fault start;
                start.request = dfuDownload;
                start.dataPrefix = {0x04, 0x03};
                bus().addFault(start);
                break;
            }
            // The remaining faults need nothing from the boot loader: they lie in the EEPROM's
            // content or in the read-back file.
            default:
                break;
            }
            loader = std::make_shared<orvsim::Bootloader>(config);
            // The memories are filled before the device is plugged in, so the engine can't meet a
            // half-prepared chip.
            loader->withMemory([&](orvsim::XmegaMemory& memory) {
                memory.loadFlash(0, memoryBytes(oldFirmware));
                memory.loadEeprom(0, memoryBytes(eepromBefore));
            });
            bus().plug(loader);
        }
        const QString flashFile = files.filePath("new.hex");
        const QString eepromFile = files.filePath("default.eep");
        {
            // The block closes both files, which writes out their buffers before the dialog reads
            // them.
            QFile out(flashFile);
            QVERIFY(out.open(QIODevice::WriteOnly) && out.write(intelHexImage(newFirmware)) > 0);
            QFile eep(eepromFile);
            QVERIFY(eep.open(QIODevice::WriteOnly) && eep.write(intelHexImage(defaultEeprom)) > 0);
        }
        // All rows share one folder, so the row's name goes into the path.
        const QString readBack =
            files.filePath(QStringLiteral("read-back %1.eep").arg(QTest::currentDataTag()));
        QFile::remove(readBack);
        // A folder with the file's name makes it impossible to open the path for writing, whatever
        // rights the user has.
        if (fault == Fault::ReadBackUnwritable)
            QVERIFY(QDir().mkpath(readBack));

        Bootloader dialog;
        dialog.selectDevice(16);
        // A click toggles the box, so this relies on Preserve being on in a new dialog.
        if (!preserve)
            widget<QCheckBox>(dialog, "checkPreserveEE")->click();
        widget<QLineEdit>(dialog, "lineFlash")->setText(flashFile);
        // Left empty when preserving: the image for the EEPROM step then has to come from the
        // read-back.
        widget<QLineEdit>(dialog, "lineEEPROM")->setText(preserve ? QString() : eepromFile);
        // What was on the bus and on disk as each step was logged, before
        // its run started.
        int erasesBeforeTheErase = -1;
        // A copy of the read-back as it was when the erase was announced. The old copy is removed
        // first, because QFile::copy doesn't overwrite.
        const QString readBackAtErase = readBack + ".at-erase";
        QFile::remove(readBackAtErase);
        // The handler runs inside the logging of a line, before the step it names, so it sees the
        // state just ahead of that step. Looking after the run could not prove the order.
        connect(widget<QTextEdit>(dialog, "textEdit"), &QTextEdit::textChanged, &dialog, [&] {
            const QString last = logLines(dialog).value(logLines(dialog).size() - 1);
            // The start value -1 means the erase was never logged. The test for it keeps the first
            // count if the text changes again while this line is still the last.
            if (last.startsWith("Erasing memory of") && erasesBeforeTheErase < 0) {
                erasesBeforeTheErase = erasesRecorded();
                QFile::copy(readBack, readBackAtErase);
            }
            // At this point the erase is done and its copy taken, while the EEPROM step is still
            // to come.
            if (fault == Fault::ReadBackRemovedBeforeEepromStep && last.startsWith("Programming Flash to"))
                QFile::remove(readBack);
        });
        // The answer has to be armed before the click, since the click itself opens the file
        // dialog. It is marked unchecked where the path is a folder and not a usable file.
        FileDialogAnswer answer{readBack};
        answer.unchecked = fault == Fault::ReadBackUnwritable;
        if (preserve)
            answer.arm();
        widget<QPushButton>(dialog, "pushDoEverything")->click();
        // Any of the three final lines ends the wait. The calibration line is among them because
        // it follows the stop line and may already be the last one.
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

        QCOMPARE(erasesRecorded(), erases);
        // A read-back may leave out 0xFF bytes at the end, so it is padded to the full 1024.
        // Padding never shortens, so a file that is too long still fails the comparison.
        const auto wholeEeprom = [](const QByteArray& read) { return read.leftJustified(1024, char(0xFF)); };
        // Rows with Preserve off have no read-back, and rows without an erase have no copy to look
        // at.
        if (erases > 0 && preserve) {
            // Nothing was erased before the read-back was on disk.
            QCOMPARE(erasesBeforeTheErase, 0);
            // The saved file must already be complete when the erase is announced; its mere
            // existence would not be enough.
            QCOMPARE(wholeEeprom(srecBinary(readBackAtErase)), eepromBefore);
        }
        if (readBackKept)
            QCOMPARE(wholeEeprom(srecBinary(readBack)), eepromBefore);
        if (loader) {
            // A failing QCOMPARE in here leaves only the lambda. The failure is recorded, but the
            // checks below still run.
            loader->withMemory([&](orvsim::XmegaMemory& memory) {
                QCOMPARE(memoryStart(memory.flash(), flashAfter.size()), flashAfter);
                QCOMPARE(memoryStart(memory.eeprom(), eepromAfter.size()), eepromAfter);
            });
        }

        // A started application leaves the bus before the dialog closes.
        if (loader && loader->applicationStarted())
            QVERIFY(bus().waitUntil([&] { return !bus().isPlugged(loader->busId()); }, 20000ms));
        // Shown first, so that the check for an invisible dialog after accept() proves that it
        // closed.
        dialog.show();
        // Marks the end of the sequence's log, so that only the lines closing adds are compared.
        const qsizetype before = logLines(dialog).size();
        dialog.accept();
        QVERIFY2(beginsEach(logLines(dialog).mid(before), closing),
                 qPrintable(logLines(dialog).mid(before).join('\n')));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.takeLaunchedOnClose(), launchedOnClose);
        // Only the rows where closing itself starts the application log something and report a
        // launch. In the successful rows the sequence did it before.
        if (launchedOnClose && !closing.isEmpty())
            QVERIFY(bus().waitUntil([&] { return loader->applicationStarted(); }, 20000ms));
    }

    // While a step runs the inputs stay as they are: each control answers
    // with the Busy line, and the sequence ends as if nobody had touched it.
    void controlsWhileRunning() {
        // Only the EEPROM is filled: a blank one would stop the sequence after the read, while the
        // flash content before the update doesn't matter here.
        orvsim::BootloaderConfig config;
        config.atmelCommands = true;
        config.atmelFaults.eraseBusyPolls = 0;
        auto loader = std::make_shared<orvsim::Bootloader>(config);
        loader->withMemory(
            [&](orvsim::XmegaMemory& memory) { memory.loadEeprom(0, memoryBytes(eepromOf(calibration))); });
        bus().plug(loader);
        const QString flashFile = files.filePath("busy.hex");
        {
            QFile out(flashFile);
            QVERIFY(out.open(QIODevice::WriteOnly) && out.write(intelHexImage(newFirmware)) > 0);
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
        // The click returns while the read is still running. Without this check the actions below
        // might be tried on an idle dialog and prove nothing.
        QVERIFY(logLines(dialog).contains("Reading EEPROM from atxmega32a4u"));

        const QString busyLine = QStringLiteral("Busy, wait for the running operation to finish");
        // The name of each action is printed if it fails. They run one after another without
        // waiting in between, so the read doesn't get the chance to finish meanwhile.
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
            // Only lines added by this action count; otherwise the Busy line of the one before
            // would satisfy the check.
            const qsizetype before = logLines(dialog).size();
            action();
            QVERIFY2(logLines(dialog).mid(before).contains(busyLine), name);
        }
        const qsizetype before = logLines(dialog).size();
        // Closing is refused with a line of its own, and exactly one.
        dialog.done(QDialog::Accepted);
        QCOMPARE(logLines(dialog).mid(before),
                 QStringList{"Wait for the running operation to finish before closing this window"});
        // The click on another model must leave no trace: the selection, the target and the flash
        // file are still those the sequence started with.
        QVERIFY(widget<QRadioButton>(dialog, "radioTellurine")->isChecked());
        QCOMPARE(widget<QLineEdit>(dialog, "lineTarget")->text(), QStringLiteral("atxmega32a4u"));
        QCOMPARE(flash->text(), flashFile);

        // The refused clicks and the refused closing must not have stopped the sequence, which now
        // runs to its end.
        QVERIFY(QTest::qWaitFor([&] { return logLines(dialog).contains("Firmware update done."); }, 20000));
        loader->withMemory([&](orvsim::XmegaMemory& memory) {
            QCOMPARE(memoryStart(memory.flash(), newFirmware.size()), newFirmware);
            QCOMPARE(memoryStart(memory.eeprom(), calibration.size()), calibration);
        });
    }

    // An image or a choice the update cannot use: one clear line, and the
    // device is not touched.
    void badInput_data() {
        QTest::addColumn<bool>("preserve");
        QTest::addColumn<QByteArray>("flash");  // the flash file's text
        QTest::addColumn<QByteArray>("eeprom"); // the EEPROM file's text (Preserve off)
        QTest::addColumn<bool>("readBackChosen");
        QTest::addColumn<QString>("line"); // its beginning

        const QByteArray flash = intelHexImage(newFirmware);
        const QByteArray eeprom = intelHexImage(defaultEeprom);
        const QByteArray end = ":00000001FF\n";
        // 0x9000: past the application flash and the boot section.
        const QByteArray pastFlash = hexLine(0, 0, newFirmware.left(16)) + '\n' +
                                     hexLine(0, 0x9000, newFirmware.left(16)) + '\n' + end;
        // A complete EEPROM image with its end record taken off, then 16 bytes at 0x400 and the
        // end record again. The records are all well formed, so only the address, the first one
        // past 1 KiB, is wrong.
        const QByteArray pastEeprom =
            eeprom.left(eeprom.size() - end.size()) + hexLine(0, 0x400, QByteArray(16, '\x55')) + '\n' + end;
        QTest::newRow("flash image cut mid-line")
            << true << flash.left(flash.size() / 2) << QByteArray() << true << "Invalid HEX file: ";
        // Cuts after the first line feed from the middle on. Every line left is a whole record,
        // and only the missing end record shows the cut.
        QTest::newRow("flash image cut after a line")
            << true << flash.left(flash.indexOf('\n', flash.size() / 2) + 1) << QByteArray() << true
            << "Invalid HEX file: ";
        QTest::newRow("flash image past the chip")
            << true << pastFlash << QByteArray() << true << "Invalid HEX file: ";
        // An empty text means that no file is made and the path field stays empty.
        QTest::newRow("no flash file")
            << true << QByteArray() << QByteArray() << true << "Invalid HEX file: no file selected";
        QTest::newRow("EEPROM image past 1 KiB")
            << false << flash << pastEeprom << false << "Invalid EEPROM file: ";
        QTest::newRow("no EEPROM file")
            << false << flash << QByteArray() << false << "Invalid EEPROM file: no file selected";
        // The flash image is good here, so the sequence gets as far as asking for the read-back
        // file, and that question is cancelled.
        QTest::newRow("no read-back file chosen")
            << true << flash << QByteArray() << false
            << "No file chosen for the EEPROM read-back, nothing was done";
    }

    // Runs the sequence with input it must refuse and checks that the refusal comes before any
    // request on the bus.
    void badInput() {
        QFETCH(bool, preserve);
        QFETCH(QByteArray, flash);
        QFETCH(QByteArray, eeprom);
        QFETCH(bool, readBackChosen);
        QFETCH(QString, line);

        orvsim::BootloaderConfig config;
        config.atmelCommands = true;
        auto loader = std::make_shared<orvsim::Bootloader>(config);
        loader->withMemory([&](orvsim::XmegaMemory& memory) {
            memory.loadFlash(0, memoryBytes(oldFirmware));
            memory.loadEeprom(0, memoryBytes(eepromOf(calibration)));
        });
        bus().plug(loader);
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        const QString flashFile = flash.isEmpty() ? QString() : files.filePath(tag + ".hex");
        const QString eepromFile = eeprom.isEmpty() ? QString() : files.filePath(tag + ".eep");
        if (!flashFile.isEmpty())
            QVERIFY(writeFile(flashFile, flash));
        if (!eepromFile.isEmpty())
            QVERIFY(writeFile(eepromFile, eeprom));
        const QString readBack = files.filePath(tag + " read-back.eep");

        Bootloader dialog;
        dialog.selectDevice(16);
        if (!preserve)
            widget<QCheckBox>(dialog, "checkPreserveEE")->click();
        widget<QLineEdit>(dialog, "lineFlash")->setText(flashFile);
        widget<QLineEdit>(dialog, "lineEEPROM")->setText(eepromFile);
        // An empty answer stands for a cancelled file dialog.
        FileDialogAnswer answer{readBackChosen ? readBack : QString()};
        if (preserve)
            answer.arm();
        // Forgets whatever plugging in has recorded, so that any request found afterwards comes
        // from the click.
        bus().clearRequests();
        widget<QPushButton>(dialog, "pushDoEverything")->click();

        // Read right after the click, without waiting: the refusal has to come at once, as the
        // only line.
        const QStringList log = logLines(dialog);
        QCOMPARE(log.size(), 1);
        QVERIFY2(log.first().startsWith(line), qPrintable(log.first()));
        QVERIFY(bus().requests().empty());
        // A refused update must not leave an empty read-back file behind either.
        QVERIFY(!QFile::exists(readBack));
        loader->withMemory([&](orvsim::XmegaMemory& memory) {
            QCOMPARE(memoryStart(memory.flash(), oldFirmware.size()), oldFirmware);
            QCOMPARE(memoryStart(memory.eeprom(), 1024), eepromOf(calibration));
        });
    }

    // The read-back may not be the flash image's file: nothing is read.
    void readBackRefused() {
        // No device is plugged in and the flash file doesn't exist. The two equal paths alone must
        // bring the refusal, and its line is the only one, so no read was started.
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
    // One folder for all rows, deleted with the test object. Tests therefore use names of their
    // own or remove old files first.
    QTemporaryDir files;
};

// The dialog is a widget, so unlike a plain unit test this one needs the full application object.
QTEST_MAIN(TestSequence)
#include "tst_sequence.moc"

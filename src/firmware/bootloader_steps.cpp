// The engine steps, the update sequence that chains them, and closing.

#include "bootloader.h"

#include "chiptable.h"
#include "dfurunner.h"
#include "ui_bootloader.h"
#include "updatersettings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

namespace {

// Runs one engine step at a time and, for an update, chains them. A button slot or the sequence
// calls a step method, which hands its arguments to runEngine; the result comes back through
// DfuFinished to handleEngineResult, which tells from lastArgs what ran. While sequenceRunning is
// set, continueSequence then starts the next step from plan or ends the run. flashIncomplete and
// restorePending outlive a stopped run, and done reads them to decide whether the application may
// be started on closing.
constexpr quint16 atmelVendorId = 0x03EB;

const char* const stepsText =
    "Read EEPROM -> Erase Chip -> Program Flash -> Program EEPROM -> Start Application";
const char* const stepsTextWithoutPreserve =
    "Erase Chip -> Program Flash -> Program EEPROM -> Start Application";

QString busyText() {
    return Bootloader::tr("Busy, wait for the running operation to finish");
}

} // namespace

bool Bootloader::busy() const {
    return sequenceRunning || stepRunning;
}

// With `alsoWhileStep` false, a lone running step passes here and is left to runEngine, which logs
// the same Busy line. Slots that open a file dialog or change fields before a step pass true, to
// refuse before doing so.
bool Bootloader::refusedAsBusy(bool alsoWhileStep) {
    if (!sequenceRunning && !(alsoWhileStep && (stepRunning || programmer->isRunning())))
        return false;
    Log(busyText());
    return true;
}

bool Bootloader::runEngine(const QString& line, const QStringList& args) {
    if (stepRunning || programmer->isRunning()) {
        Log(busyText());
        return false;
    }
    // Replaced only after the busy test: the result of a running step is interpreted by these
    // arguments, so a refused call must not change them.
    lastArgs = args;
    Log(line);
    stepRunning = programmer->start(lastArgs);
    return stepRunning;
}

bool Bootloader::readEeprom(const QString& target, const QString& path) {
    if (path.isEmpty())
        return false;
    readBackFile = path;
    return runEngine(QStringLiteral("Reading EEPROM from ") + target,
                     {target, QStringLiteral("read"), QStringLiteral("--eeprom")});
}

bool Bootloader::eraseChip(const QString& target) {
    if (!runEngine(QStringLiteral("Erasing memory of ") + target, {target, QStringLiteral("erase")}))
        return false;
    // Set once the erase has started, whatever its result: even a failed erase may have removed
    // part of the flash. A successful flash step or launch clears it.
    flashIncomplete = true;
    return true;
}

// Checks the image again although the sequence checked it at its start, since the file may have
// changed in between. With 32768 bytes of flash, an end of 32768 logs nothing, while 36864 logs
// the bootloader notice; neither stops the step.
bool Bootloader::programFlash(const QString& target, const QString& image) {
    const QString path = absoluteImagePath(image);
    quint64 end = 0;
    if (!checkFirmwareFile(path, false, &end))
        return false;
    if (const ChipInfo* chip = findChip(target); chip && end > chip->flashSize)
        Log(tr("The flash file also holds a bootloader: that part is skipped, the device keeps its own "
               "bootloader."));
    if (!runEngine(QStringLiteral("Programming Flash to ") + target,
                   {target, QStringLiteral("flash"), path, QStringLiteral("--ignore-outside"),
                    QStringLiteral("--suppress-bootloader-mem")}))
        return false;
    // Needed even when no erase came before: programming that breaks off leaves a partial program
    // in the flash.
    flashIncomplete = true;
    return true;
}

bool Bootloader::programEeprom(const QString& target, const QString& image) {
    const QString path = absoluteImagePath(image);
    if (!checkFirmwareFile(path, true))
        return false;
    return runEngine(
        QStringLiteral("Programming EEPROM to ") + target,
        {target, QStringLiteral("flash"), QStringLiteral("--eeprom"), path, QStringLiteral("--force")});
}

bool Bootloader::startApplication(const QString& target) {
    return runEngine(QStringLiteral("Starting Application..."), {target, QStringLiteral("launch")});
}

void Bootloader::DfuFinished(int result) {
    // Handled before the next step can start; a step the handling starts
    // sets the flag again.
    stepRunning = false;
    handleEngineResult(result, programmer->data());
}

bool Bootloader::saveReadBack(const QByteArray& output, bool eeprom) {
    if (eeprom && isBlankHex(output) && QFileInfo::exists(readBackFile)) {
        // It may hold the calibration an earlier update saved.
        Log(tr("The EEPROM reads back blank: %1 was left as it was")
                .arg(QDir::toNativeSeparators(readBackFile)));
        return false;
    }
    QSaveFile file(readBackFile);
    // flush() before commit(): a short write shows there; and the copy is
    // read back, as it may be the device's only calibration.
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Text) && file.write(output) == output.size() &&
                   file.flush();
    // Read before cancelWriting(), which replaces the error text; a failing commit() sets it anew
    // below.
    QString why = file.errorString();
    if (!written)
        file.cancelWriting();
    else if (!(written = file.commit()))
        why = file.errorString();
    if (written) {
        QFile back(readBackFile);
        if (!back.open(QIODevice::ReadOnly) || back.readAll() != output) {
            written = false;
            why = tr("the file does not read back as written");
        }
    }
    if (!written) {
        Log(QStringLiteral("Can't write file: ") + readBackFile + QLatin1String(": ") + why);
        return false;
    }
    readBackFiles.append(readBackFile);
    (eeprom ? ui->lineEEPROM : ui->lineFlash)->setText(readBackFile);
    Log(QStringLiteral("File saved at: ") + QDir::toNativeSeparators(readBackFile));
    return true;
}

// Updates the state flags before it goes on with the sequence, because the next step replaces
// lastArgs and may set flashIncomplete again.
void Bootloader::handleEngineResult(int result, const QByteArray& output) {
    // contains() compares whole arguments, and image paths are absolute, so a file called flash or
    // read is not mistaken for a command.
    const bool read = lastArgs.contains(QStringLiteral("read"));
    const bool eeprom = lastArgs.contains(QStringLiteral("--eeprom"));
    bool saved = false;
    if (!read) {
        if (!output.isEmpty())
            Log(QString::fromLocal8Bit(output));
    } else if (result != 0 || output.isEmpty()) {
        Log(tr("Read failed, no file was written"));
    } else {
        saved = saveReadBack(output, eeprom);
    }

    if (result != 0) {
        Log(QStringLiteral("dfu-engine: %1").arg(DfuRunner::resultText(result)));
        if (result == 3)
            diagnoseUsb();
    } else if (lastArgs.contains(QStringLiteral("flash")) && !eeprom) {
        flashIncomplete = false;
    } else if (lastArgs.contains(QStringLiteral("flash")) && lastArgs.contains(restorePending)) {
        // Cleared only when the programmed file is the saved read-back: another EEPROM image
        // leaves the calibration still to be restored.
        restorePending.clear();
    } else if (lastArgs.contains(QStringLiteral("launch"))) {
        flashIncomplete = false;
        launchedOnClose = true;
    }
    if (sequenceRunning)
        continueSequence(result, saved, output);
}

// Needs lastArgs to be still those of the finished step. The order of the tests matters: a flash
// step without --eeprom leads to programEeprom, so the later flash test can only mean that the
// EEPROM was programmed, and leads to the launch.
void Bootloader::continueSequence(int result, bool readBackSaved, const QByteArray& output) {
    const bool read = lastArgs.contains(QStringLiteral("read"));
    const bool eeprom = lastArgs.contains(QStringLiteral("--eeprom"));
    // The EEPROM read is the one step that comes before the erase, so only its failure leaves the
    // device unchanged.
    const QString failed = read && eeprom
                               ? tr("nothing was changed on the device")
                               : tr("the device is in the bootloader, fix the problem and program it again");
    if (result != 0 || (read && !readBackSaved)) {
        stopSequence(failed);
        return;
    }
    bool started = false;
    if (read && eeprom) {
        // Reached when no file of that name existed before: saveReadBack then writes the blank
        // image and returns true. Over an existing file it returns false, and the test above has
        // already stopped the run.
        if (isBlankHex(output)) {
            stopSequence(
                tr("the EEPROM is blank, there is no calibration to keep. If an earlier update stopped "
                   "after the erase, program its read-back with Program EEPROM, or clear Preserve "
                   "EEPROM to use the default file"));
            return;
        }
        // The copy on disk must be the device's EEPROM before anything is
        // erased: it is checked as the image it is about to become.
        if (!checkFirmwareFile(readBackFile, true)) {
            stopSequence(failed);
            return;
        }
        plan.eeprom = readBackFile;
        // Set before the erase starts, so that from then on a stop logs where the calibration is,
        // and done keeps the device in the bootloader.
        restorePending = readBackFile;
        started = eraseChip(plan.target);
    } else if (lastArgs.contains(QStringLiteral("erase"))) {
        started = programFlash(plan.target, plan.flash);
    } else if (lastArgs.contains(QStringLiteral("flash")) && !eeprom) {
        started = programEeprom(plan.target, plan.eeprom);
    } else if (lastArgs.contains(QStringLiteral("flash"))) {
        started = startApplication(plan.target);
    } else {
        sequenceRunning = false;
        Log(tr("Firmware update done."));
        return;
    }
    if (!started)
        stopSequence(tr("the next step could not start; the device is in the bootloader"));
}

void Bootloader::stopSequence(const QString& reason) {
    sequenceRunning = false;
    Log(tr("Firmware update stopped: %1.").arg(reason));
    if (!restorePending.isEmpty())
        Log(tr("The device's calibration is saved in %1: once the flash is programmed, program that file "
               "with "
               "Program EEPROM.")
                .arg(QDir::toNativeSeparators(restorePending)));
}

// Needs an absolute path, as askReadBackFile returns, because the flash field is compared as text
// in its absolute form. An empty field gives an empty string and matches no chosen file.
bool Bootloader::acceptableReadBack(const QString& path) {
    if (path == absoluteImagePath(ui->lineFlash->text())) {
        Log(tr("The read-back would overwrite the flash file %1: choose another file")
                .arg(QDir::toNativeSeparators(path)));
        return false;
    }
    if (downloadDir.isValid() &&
        QFileInfo(path).absolutePath() == QFileInfo(downloadDir.path()).absoluteFilePath()) {
        Log(tr(
            "The read-back cannot be kept in the download folder, which is removed on closing the program: "
            "choose another folder"));
        return false;
    }
    return true;
}

// The old thread is joined first: assigning to a std::thread that is still joinable ends the
// program. The folder is captured by value, as the thread may outlive this call.
void Bootloader::storeReadBackDir(const QString& folder) {
    if (readBackDirWriter.joinable())
        readBackDirWriter.join();
    // A settings object of its own: distinct ones may share a file across threads.
    readBackDirWriter =
        std::thread([folder] { QSettings().setValue(QLatin1String(UpdaterKey::readBackDir), folder); });
}

QString Bootloader::askReadBackFile(bool eeprom) {
    // A write still under way is awaited, so the folder chosen last time is the one read here.
    if (readBackDirWriter.joinable())
        readBackDirWriter.join();
    QString folder = QSettings().value(QLatin1String(UpdaterKey::readBackDir)).toString();
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = workingDir;
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const std::optional<ModelEntry> model = checkedModel();
    const QString name = model ? model->radio->text() : ui->lineTarget->text();
    // The time part has no colons, which Windows refuses in file names, and its seconds give each
    // read a fresh name, so an earlier calibration is not offered for overwriting.
    const QString fileName =
        QStringLiteral("%1 %2 %3.%4")
            .arg(name, eeprom ? QStringLiteral("EEPROM") : QStringLiteral("flash"),
                 QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hhmmss")),
                 eeprom ? QStringLiteral("eep") : QStringLiteral("hex"));
    const QString path = QFileDialog::getSaveFileName(
        this,
        eeprom ? tr("Save the EEPROM read-back (the device's calibration)") : tr("Save the flash read-back"),
        QDir(folder).filePath(fileName),
        eeprom ? tr("EEPROM Files (*.eep);;All Files (*.*)") : tr("HEX Files (*.hex);;All Files (*.*)"));
    if (path.isEmpty())
        return {};
    storeReadBackDir(QFileInfo(path).absolutePath());
    return absoluteImagePath(path);
}

void Bootloader::on_pushErase_clicked() {
    if (!refusedAsBusy(false))
        eraseChip(ui->lineTarget->text());
}

void Bootloader::on_pushFlash_clicked() {
    if (!refusedAsBusy(false))
        programFlash(ui->lineTarget->text(), ui->lineFlash->text());
}

void Bootloader::on_pushEEPROM_clicked() {
    if (!refusedAsBusy(false))
        programEeprom(ui->lineTarget->text(), ui->lineEEPROM->text());
}

void Bootloader::on_pushStart_clicked() {
    if (!refusedAsBusy(false))
        startApplication(ui->lineTarget->text());
}

void Bootloader::on_pushReadEE_clicked() {
    if (refusedAsBusy(true))
        return;
    const QString path = askReadBackFile(true);
    if (path.isEmpty()) {
        Log(tr("No file chosen, the EEPROM was not read"));
        return;
    }
    if (acceptableReadBack(path))
        readEeprom(ui->lineTarget->text(), path);
}

void Bootloader::on_pushReadFlash_clicked() {
    if (refusedAsBusy(true))
        return;
    const QString path = askReadBackFile(false);
    if (path.isEmpty()) {
        Log(tr("No file chosen, the flash was not read"));
        return;
    }
    if (!acceptableReadBack(path))
        return;
    // Set only after the checks that may refuse the path; saveReadBack writes to it. The absence
    // of --eeprom in the arguments below marks this as a flash read.
    readBackFile = path;
    const QString target = ui->lineTarget->text();
    runEngine(QStringLiteral("Reading Flash from ") + target, {target, QStringLiteral("read")});
}

// The questions and checks that may end the run come before plan, restorePending and
// sequenceRunning change, so a cancelled start leaves them as they were. With preserve set,
// plan.eeprom stays empty until continueSequence puts the checked read-back in it; otherwise the
// file from the field is checked now, before the erase.
void Bootloader::on_pushDoEverything_clicked() {
    if (refusedAsBusy(true))
        return;
    SequencePlan next;
    next.preserve = ui->checkPreserveEE->isChecked();
    next.target = ui->lineTarget->text();
    next.flash = absoluteImagePath(ui->lineFlash->text());
    if (!checkFirmwareFile(next.flash, false))
        return;
    if (!next.preserve) {
        next.eeprom = absoluteImagePath(ui->lineEEPROM->text());
        if (!checkFirmwareFile(next.eeprom, true))
            return;
    }
    QString readBack;
    if (next.preserve) {
        readBack = askReadBackFile(true);
        if (readBack.isEmpty()) {
            Log(tr("No file chosen for the EEPROM read-back, nothing was done"));
            return;
        }
        if (!acceptableReadBack(readBack))
            return;
    }
    Log(QStringLiteral("Performing Firmware Update..."));
    plan = next;
    restorePending.clear();
    // Set before the first step, because handleEngineResult goes on with the sequence only while
    // it is true.
    sequenceRunning = true;
    bool started;
    if (plan.preserve) {
        ui->lineEEPROM->clear();
        started = readEeprom(plan.target, readBack);
    } else {
        started = eraseChip(plan.target);
    }
    if (!started)
        stopSequence(tr("it could not start"));
}

// Changes the display only; a run reads the box itself when it starts, and keeps that answer in
// plan.
void Bootloader::on_checkPreserveEE_toggled(bool checked) {
    ui->pushDoEverything->setText(QLatin1String(checked ? stepsText : stepsTextWithoutPreserve));
    ui->pushSelectEEPROMFile->setEnabled(!checked);
    ui->lineEEPROM->setEnabled(!checked);
}

// QDialog sends accept, reject and the close button through here, so returning without
// QDialog::done keeps the window open.
void Bootloader::done(int result) {
    if (busy() || programmer->isRunning()) {
        Log(tr("Wait for the running operation to finish before closing this window"));
        return;
    }
    const QString target = ui->lineTarget->text();
    const quint16 productId = DfuRunner::productIdForChip(target);
    if (productId != 0 &&
        DfuRunner::probeBootloader(atmelVendorId, productId, nullptr) == DfuRunner::ProbeOpens) {
        // Tested before restorePending: after an erase both can be pending, and the flash has to
        // be programmed first.
        if (flashIncomplete) {
            Log(tr("The flash was erased or not completely programmed: the device stays in the bootloader. "
                   "Program the flash, then press Start Application."));
        } else if (!restorePending.isEmpty()) {
            // Started now, the instrument would run without its calibration.
            Log(tr("The calibration is not programmed back yet: the device stays in the bootloader. Program "
                   "%1 "
                   "with Program EEPROM, then press Start Application.")
                    .arg(QDir::toNativeSeparators(restorePending)));
        } else if (startApplication(target)) {
            // Set on the start itself, since the dialog goes on to close and does not rely on
            // handleEngineResult having run by then.
            launchedOnClose = true;
        }
    }
    QDialog::done(result);
}

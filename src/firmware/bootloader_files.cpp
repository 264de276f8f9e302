// The updater's images: downloads from the maker's host, the file dialogs,
// and the checks that run before anything reaches the device.

#include "bootloader.h"

#include "chiptable.h"
#include "filedownloader.h"
#include "intelhexcheck.h"
#include "ui_bootloader.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// Fills the flash and EEPROM path fields with images, and decides whether an image may be used.
// on_pushAutoLoad_clicked starts two independent downloads; each answer reaches handleDownload,
// which drops it if its URL is no longer wanted, checks the body, writes it to the temporary
// folder and only then sets its field. The select buttons put a chosen path in the same fields
// without looking at the content. checkFirmwareFile covers both origins later, when a path is
// about to be used, and shares imageTarget with the downloads, so both are judged by the chip in
// lineTarget.
struct NetworkErrorText {
    int code;
    const char* text;
};

// The codes are the numeric values of QNetworkReply::NetworkError. Gaps are allowed, as the lookup
// compares codes and does not index by them.
constexpr NetworkErrorText networkErrorTexts[] = {
    {0, "No error"},
    {1, "The remote server refused the connection"},
    {2, "The remote server closed the connection prematurely"},
    {3, "The remote host name was not found (invalid hostname)"},
    {4, "The connection to the remote server timed out"},
    {5, "The operation was canceled"},
    {6, "The SSL/TLS handshake failed"},
    {7, "The connection was broken; try again"},
    {8, "The connection was broken due to a network failure"},
    {101, "The connection to the proxy server was refused"},
    {102, "The proxy server closed the connection prematurely"},
    {103, "The proxy host name was not found"},
    {104, "The connection to the proxy timed out"},
    {105, "The proxy requires authentication"},
    {201, "The access to the remote content was denied (similar to HTTP error 403)"},
    {203, "The remote content was not found (similar to HTTP error 404)"},
    {499, "An unknown server error was detected"},
};

QString networkErrorText(int code) {
    for (const NetworkErrorText& entry : networkErrorTexts) {
        if (entry.code == code)
            return QLatin1String(entry.text);
    }
    // Codes without an entry, such as 202, end here; ShowDownloadError logs the number next to
    // this text, so the cause can still be told.
    return QStringLiteral("Network error");
}

} // namespace

void Bootloader::on_pushAutoLoad_clicked() {
    if (refusedAsBusy(true))
        return;
    if (!source.isUsable()) {
        // RemoveUserInfo keeps a user name or password in the address out of the log.
        Log(tr("Downloads are refused: %1 is not an https address of a host")
                .arg(source.origin.toDisplayString(QUrl::RemoveUserInfo)));
        return;
    }
    if (!downloadDir.isValid()) {
        Log(tr("Downloads are refused: the temporary folder for them could not be made (%1)")
                .arg(downloadDir.errorString()));
        return;
    }
    // Emptied only after both refusals, so a refused click keeps the chosen paths, while a failed
    // download leaves its field empty and an older image is not taken for the new one.
    ui->lineEEPROM->clear();
    ui->lineFlash->clear();
    // Each request replaces any still open, whose answer is then dropped.
    hexDownloader->download(hexUrl);
    eepDownloader->download(eepUrl);
}

void Bootloader::HEXDownloaded(QNetworkReply::NetworkError error, QString ErrorString) {
    handleDownload(hexDownloader, error, ErrorString, false);
}

void Bootloader::EEPDownloaded(QNetworkReply::NetworkError error, QString ErrorString) {
    handleDownload(eepDownloader, error, ErrorString, true);
}

void Bootloader::handleDownload(FileDownloader* downloader, QNetworkReply::NetworkError error,
                                QString errorString, bool eeprom) {
    // An answer for a model no longer selected changes nothing.
    if (downloader->url() != (eeprom ? eepUrl : hexUrl))
        return;
    const QString kind = eeprom ? QStringLiteral("EEP") : QStringLiteral("HEX");
    if (error != QNetworkReply::NoError) {
        Log(QStringLiteral("Could not download %1 File: ").arg(kind) + errorString);
        ShowDownloadError(error);
        return;
    }

    // Checked before it is written, so a bad body never replaces a file.
    const QByteArray body = downloader->downloadedData();
    QString reason;
    if (!checkIntelHex(body, imageTarget(eeprom), &reason)) {
        Log((eeprom ? tr("Invalid EEPROM file: ") : tr("Invalid HEX file: ")) +
            downloader->url().toDisplayString(QUrl::RemoveUserInfo) + QLatin1String(": ") + reason);
        return;
    }
    // The name is the last part of the URL with its percent codes decoded: fw%20a.hex is stored as
    // "fw a.hex".
    const QString path =
        downloadDir.path() + QLatin1Char('/') + downloader->url().fileName(QUrl::FullyDecoded);
    QSaveFile file(path);
    // flush() before commit(): a short write shows there, and commit()
    // alone can still put a truncated file in place.
    if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size() || !file.flush()) {
        // Taken before cancelWriting(), which puts its own error text in place of the real cause.
        const QString why = file.errorString();
        file.cancelWriting();
        Log(QStringLiteral("Unable to write ") + path + QLatin1String(": ") + why);
        return;
    }
    if (!file.commit()) {
        Log(QStringLiteral("Unable to write ") + path + QLatin1String(": ") + file.errorString());
        return;
    }
    (eeprom ? ui->lineEEPROM : ui->lineFlash)->setText(path);
    Log(QStringLiteral("%1 File downloaded successfully").arg(kind));
}

void Bootloader::ShowDownloadError(QNetworkReply::NetworkError error) {
    Log(QStringLiteral("Error %1: ").arg(int(error)) + networkErrorText(int(error)));
}

// Returns the chosen path, or an empty string on cancel, which the callers take as no change.
// workingDir follows each accepted choice, so the HEX and EEPROM dialogs open where the last one
// ended, and askReadBackFile can fall back to it.
QString Bootloader::SelectFile(bool LoadHEX) {
    QFileDialog dialog(nullptr, QString(), QString(), QString());
    if (!workingDir.isEmpty() && QDir(workingDir).exists())
        dialog.setDirectory(workingDir);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Select"));
    if (LoadHEX) {
        dialog.setDefaultSuffix(QStringLiteral("hex"));
        dialog.setNameFilter(QStringLiteral("HEX Files (*.hex);;All Files (*.*)"));
        dialog.setWindowTitle(QStringLiteral("Select HEX File"));
    } else {
        dialog.setDefaultSuffix(QStringLiteral("eep"));
        dialog.setNameFilter(QStringLiteral("EEPROM Files (*.eep);;All Files (*.*)"));
        dialog.setWindowTitle(QStringLiteral("Select EEPROM File"));
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    const QString path = dialog.selectedFiles().constFirst();
    if (!path.isEmpty())
        workingDir = QFileInfo(path).absolutePath();
    return path;
}

void Bootloader::on_pushSelectFlashFile_clicked() {
    if (refusedAsBusy(true))
        return;
    const QString path = SelectFile(true);
    if (!path.isEmpty())
        ui->lineFlash->setText(absoluteImagePath(path));
}

void Bootloader::on_pushSelectEEPROMFile_clicked() {
    if (refusedAsBusy(true))
        return;
    const QString path = SelectFile(false);
    if (!path.isEmpty())
        ui->lineEEPROM->setText(absoluteImagePath(path));
}

// An unknown chip name leaves capacity and dataBelow at the defaults of HexTarget. For a chip with
// 32768 bytes of flash and a boot section of 4096, the flash image gets a capacity of 36864 and a
// dataBelow of 32768; an EEPROM image has no such split.
HexTarget Bootloader::imageTarget(bool eeprom) const {
    HexTarget target;
    target.name = ui->lineTarget->text();
    if (const ChipInfo* chip = findChip(target.name)) {
        target.capacity = eeprom ? chip->eepromSize : quint64(chip->flashSize) + chip->bootloaderSize;
        // The flash step leaves the boot section alone.
        if (!eeprom)
            target.dataBelow = chip->flashSize;
    }
    return target;
}

// Silent on success; a failure logs one line that names the cause. programFlash passes `end` to
// learn whether the image reaches the boot section. It must not be relied on after a false return,
// as the early failures never set it.
bool Bootloader::checkFirmwareFile(const QString& path, bool eeprom, quint64* end) {
    const QString file = absoluteImagePath(path);
    QString reason;
    // A folder or a missing file is reported like an empty field.
    if (file.isEmpty() || !QFileInfo(file).isFile()) {
        reason = tr("no file selected");
    } else {
        const QString shown = QDir::toNativeSeparators(file) + QLatin1String(": ");
        // The size is compared before readAll(), so a huge file picked by mistake is not loaded
        // into memory; a file of exactly maxBodySize still passes.
        QFile image(file);
        if (!image.open(QIODevice::ReadOnly)) {
            reason = shown + image.errorString();
        } else if (image.size() > FileDownloader::maxBodySize) {
            reason = shown + tr("it is larger than %1 MiB, no firmware image is")
                                 .arg(FileDownloader::maxBodySize / (1024 * 1024));
        } else {
            QString why;
            if (checkIntelHex(image.readAll(), imageTarget(eeprom), &why, end))
                return true;
            reason = shown + why;
        }
    }
    Log((eeprom ? tr("Invalid EEPROM file: ") : tr("Invalid HEX file: ")) + reason);
    return false;
}

#pragma once
// The firmware updater dialog: the instrument model and its chip, the
// firmware and EEPROM images (downloaded or picked), and the engine steps
// that program them through the instrument's USB DFU boot loader.
//
// Its member functions live in files by concern:
//   bootloader.cpp        construction, models, picture, log, settings
//   bootloader_files.cpp  downloads, file dialogs, image checks
//   bootloader_steps.cpp  engine steps, the update sequence, closing

#include "downloadsource.h"
#include "intelhexcheck.h"

#include <QDialog>
#include <QNetworkReply>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <optional>

class DfuRunner;
class FileDownloader;
class QRadioButton;

namespace Ui {
class bootloader;
}

class Bootloader : public QDialog {
    Q_OBJECT

public:
    // `source` is where "Download Latest Firmware" fetches the images from.
    explicit Bootloader(QWidget* parent = nullptr, const DownloadSource& source = DownloadSource());
    ~Bootloader() override;

    // Selects the model with this code, as a click on its radio button
    // would; an unknown code or the model already selected changes nothing.
    void selectDevice(int code);
    // Whether the dialog started the instrument's application; cleared.
    bool takeLaunchedOnClose();

    bool eventFilter(QObject* watched, QEvent* event) override;
    void done(int result) override;

    struct ModelEntry {
        int code;
        QRadioButton* radio;
        QString picture;
        QString chip;
        QString firmwareBase;
    };

private slots:
    void applyDevice();
    void on_pushSelectFlashFile_clicked();
    void on_pushSelectEEPROMFile_clicked();
    void on_pushErase_clicked();
    void on_pushFlash_clicked();
    void on_pushEEPROM_clicked();
    void on_pushStart_clicked();
    void on_pushDoEverything_clicked();
    void HEXDownloaded(QNetworkReply::NetworkError error, QString ErrorString);
    void EEPDownloaded(QNetworkReply::NetworkError error, QString ErrorString);
    void on_pushAutoLoad_clicked();
    void on_checkPreserveEE_toggled(bool checked);
    void on_pushReadFlash_clicked();
    void on_pushReadEE_clicked();
    void DfuFinished(int result);
    void Log(QString text);
    QString SelectFile(bool LoadHEX);
    void ShowDownloadError(QNetworkReply::NetworkError error);

private:
    QList<ModelEntry> modelTable() const;
    std::optional<ModelEntry> checkedModel() const;
    void saveFirmwarePaths();
    void scalePicture();

    void handleDownload(FileDownloader* downloader, QNetworkReply::NetworkError error, QString errorString,
                        bool eeprom);
    bool checkFirmwareFile(const QString& path, bool eeprom, quint64* end = nullptr);
    // The image of the selected chip: its capacity, and for the flash the
    // boot section the flash step skips.
    HexTarget imageTarget(bool eeprom) const;

    // Logs the Busy line and answers true while the sequence runs (or any
    // engine run, with `alsoWhileRunning`).
    bool refusedAsBusy(bool alsoWhileRunning);
    bool runEngine(const QString& line, const QStringList& args);
    bool readEeprom(const QString& path);
    bool eraseChip();
    bool programFlash();
    bool programEeprom();
    bool startApplication();
    void handleEngineResult(int result, const QByteArray& output);
    // Whether the read-back reached its file intact.
    bool saveReadBack(const QByteArray& output, bool eeprom);
    void continueSequence(int result, bool readBackSaved, const QByteArray& output);
    void stopSequence(const QString& reason);
    QString askReadBackFile(bool eeprom);
    void diagnoseUsb();

    Ui::bootloader* ui;
    QPixmap devicePicture;
    int currentDeviceCode = -1;
    bool flashIncomplete = false;
    bool launchedOnClose = false;
    QString readBackFile;
    QStringList readBackFiles;
    bool sequenceRunning = false;
    DfuRunner* programmer = nullptr;
    QString workingDir;
    QStringList lastArgs;
    FileDownloader* hexDownloader = nullptr;
    FileDownloader* eepDownloader = nullptr;
    QUrl hexUrl;
    QUrl eepUrl;
    QTemporaryDir downloadDir;
    DownloadSource source;
};

// A path as the updater uses it: absolute, so that a name beginning with
// "-" can never reach the engine as an option. Empty stays empty.
QString absoluteImagePath(const QString& path);

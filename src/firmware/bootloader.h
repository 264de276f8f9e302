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
#include <thread>

class DfuRunner;
class FileDownloader;
class QRadioButton;

namespace Ui {
class bootloader;
}

class Bootloader : public QDialog {
    Q_OBJECT

public:
    // `source` is where "Download Latest Firmware" fetches the images from;
    // `systemRoot` where sysfs and procfs are found, to name the program
    // that holds a boot loader.
    explicit Bootloader(QWidget* parent = nullptr, const DownloadSource& source = DownloadSource(),
                        const QString& systemRoot = QStringLiteral("/"));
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

    // A step or the sequence is under way: the inputs are frozen.
    bool busy() const;
    // Logs the Busy line and answers true while busy (the sequence only,
    // unless `alsoWhileStep`).
    bool refusedAsBusy(bool alsoWhileStep);
    bool runEngine(const QString& line, const QStringList& args);
    bool readEeprom(const QString& target, const QString& path);
    bool eraseChip(const QString& target);
    bool programFlash(const QString& target, const QString& path);
    bool programEeprom(const QString& target, const QString& path);
    bool startApplication(const QString& target);
    void handleEngineResult(int result, const QByteArray& output);
    // Whether the read-back reached its file intact.
    bool saveReadBack(const QByteArray& output, bool eeprom);
    void continueSequence(int result, bool readBackSaved, const QByteArray& output);
    void stopSequence(const QString& reason);
    QString askReadBackFile(bool eeprom);
    void storeReadBackDir(const QString& folder);
    // False, with the reason logged, for a read-back path that would
    // overwrite the flash image or vanish with the download folder.
    bool acceptableReadBack(const QString& path);
    void diagnoseUsb();

    Ui::bootloader* ui;
    QPixmap devicePicture;
    int currentDeviceCode = -1;
    bool flashIncomplete = false;
    bool launchedOnClose = false;
    QString readBackFile;
    QStringList readBackFiles;
    bool sequenceRunning = false;
    // From a step's start until its result is handled.
    bool stepRunning = false;
    // What the sequence works on, taken when it starts: later edits of the
    // fields or the model do not reach it.
    struct SequencePlan {
        bool preserve = false;
        QString target;
        QString flash;
        QString eeprom; // the default image, or the verified read-back
    } plan;
    // From the erase of a sequence that keeps the calibration until its
    // read-back is programmed: the application must not be started.
    QString restorePending;
    DfuRunner* programmer = nullptr;
    QString workingDir;
    QStringList lastArgs;
    FileDownloader* hexDownloader = nullptr;
    FileDownloader* eepDownloader = nullptr;
    QUrl hexUrl;
    QUrl eepUrl;
    QTemporaryDir downloadDir;
    DownloadSource source;
    QString systemRoot;
    // Writes the read-back folder: the settings file reaches the disk with
    // a sync (15 ms here, far more on a busy disk) that the update must not
    // wait for. Joined before the next write and on destruction.
    std::thread readBackDirWriter;
};

// A path as the updater uses it: absolute, so that a name beginning with
// "-" can never reach the engine as an option. Empty stays empty.
QString absoluteImagePath(const QString& path);

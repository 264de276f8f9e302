/*
 * The dialog's model selection, its picture, its log and the settings it keeps. A click on a
 * model's radio button leads to applyDevice, which stores the image paths of the model shown so
 * far, then loads chip, download addresses, picture and paths of the new one. currentDeviceCode
 * ties the two path fields to a model and is therefore changed last. While an operation runs, the
 * selection is put back instead.
 */
#include "bootloader.h"

#include "dfurunner.h"
#include "filedownloader.h"
#include "ui_bootloader.h"
#include "updatersettings.h"

#include <QEvent>
#include <QFileInfo>
#include <QScrollBar>
#include <QSettings>
#include <QSslConfiguration>
#include <QTextCursor>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// The instrument models, keyed by the code the instrument reports: the
// radio button that selects it, its picture, its chip (engine target) and
// the base name of its images on the download host.
struct ModelRow {
    int code;
    // A pointer to a member of the form class, not to a widget: the table can be constant, and
    // modelTable finds the real button through `ui`.
    QRadioButton* Ui::bootloader::*radio;
    const char* picture;
    const char* chip;
    const char* firmwareBase;
};

// The code is also the key under which settings keep the last model and its image paths, so a
// changed code loses what was stored for it. Codes need not be consecutive.
constexpr ModelRow modelRows[] = {
    {16, &Ui::bootloader::radioTellurine, ":/Bitmaps/Bitmaps/tellurine.jpg", "atxmega32a4u", "tellurine"},
    {17, &Ui::bootloader::radioTellurinePlain, ":/Bitmaps/Bitmaps/tellurine-plain.jpg", "atxmega32a4u",
     "tellurine-plain"},
    {18, &Ui::bootloader::radioTellurinePortable, ":/Bitmaps/Bitmaps/tellurine-portable.jpg", "atxmega32a4u",
     "tellurine-portable"},
    {19, &Ui::bootloader::radioBrisquel, ":/Bitmaps/Bitmaps/brisquel.jpg", "atxmega32a4u", "brisquel"},
    {20, &Ui::bootloader::radioBrisquelB, ":/Bitmaps/Bitmaps/brisquel.jpg", "atxmega32a4u", "brisquel2_4"},
    {21, &Ui::bootloader::radioBrisquuelPortable, ":/Bitmaps/Bitmaps/brisquel-portable.jpg", "atxmega32a4u",
     "brisquel-portable1_1"},
    {22, &Ui::bootloader::radioBrisquuelPortable1_11, ":/Bitmaps/Bitmaps/brisquel-portable.jpg",
     "atxmega32a4u", "brisquel-portable1_11"},
    {32, &Ui::bootloader::radioLX, ":/Bitmaps/Bitmaps/lunavex.jpg", "atxmega256a3u", "lunavex"},
};

// The clamp comes before the conversion, because converting a floating value outside the range of
// int is undefined.
int roundedPixels(qreal value) {
    return int(std::clamp<qreal>(std::round(value), qreal(INT_MIN), qreal(INT_MAX)));
}

} // namespace

QString absoluteImagePath(const QString& path) {
    return path.isEmpty() ? path : QFileInfo(path).absoluteFilePath();
}

Bootloader::Bootloader(QWidget* parent, const DownloadSource& downloadSource, const QString& root)
    : QDialog(parent), ui(new Ui::bootloader), source(downloadSource), systemRoot(root) {
    ui->setupUi(this);
    ui->textEdit->clear();
    // With the height ignored, the layout does not follow the size of the pixmap; the picture
    // follows the label instead, through eventFilter.
    ui->labelDevice->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Ignored);
    ui->labelDevice->installEventFilter(this);
    ui->pushAutoLoad->setToolTip(tr("Download corresponding files from ") + source.origin.host());

    sequenceRunning = false;
    programmer = new DfuRunner(this);
    connect(programmer, &DfuRunner::log, this, &Bootloader::Log);
    connect(programmer, &DfuRunner::finished, this, &Bootloader::DfuFinished);

    hexDownloader = new FileDownloader(0, hexUrl, this);
    eepDownloader = new FileDownloader(0, eepUrl, this);
    if (!source.extraCaCertificates.isEmpty()) {
        // Only this dialog's requests trust the extra authorities.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // setCaCertificates replaces the list, so the system's authorities are put in again;
        // without them ordinary hosts would fail the check.
        tls.setCaCertificates(QSslConfiguration::systemCaCertificates() + source.extraCaCertificates);
        hexDownloader->setTlsConfiguration(tls);
        eepDownloader->setTlsConfiguration(tls);
    }
    connect(hexDownloader, &FileDownloader::downloaded, this, &Bootloader::HEXDownloaded);
    connect(eepDownloader, &FileDownloader::downloaded, this, &Bootloader::EEPDownloaded);

    QSettings settings;
    workingDir = settings.value(QLatin1String(UpdaterKey::workingDir)).toString();
    settings.remove(QLatin1String(UpdaterKey::lastHexFile));
    settings.remove(QLatin1String(UpdaterKey::lastEepFile));

    // Connected before selectDevice, whose click has to reach applyDevice.
    for (const ModelEntry& model : modelTable())
        connect(model.radio, &QRadioButton::clicked, this, &Bootloader::applyDevice);
    selectDevice(settings.value(QLatin1String(UpdaterKey::lastDeviceCode), 0).toInt());
    // Covers a button that the form already has checked, where selectDevice makes no click. With
    // no stored code the value is 0, which matches no model. A second run for the same model is
    // harmless.
    applyDevice();

    // Preserve EEPROM is on whenever the dialog is built.
    on_checkPreserveEE_toggled(ui->checkPreserveEE->isChecked());
}

Bootloader::~Bootloader() {
    hexDownloader->abort();
    eepDownloader->abort();
    // A thread object that is still joinable must not be destroyed, so the dialog waits for the
    // writer to end.
    if (readBackDirWriter.joinable())
        readBackDirWriter.join();
    QSettings settings;
    settings.setValue(QLatin1String(UpdaterKey::workingDir), workingDir);
    // Reads the path fields, so it has to run before `ui` is deleted.
    saveFirmwarePaths();
    delete ui;
}

QList<Bootloader::ModelEntry> Bootloader::modelTable() const {
    QList<ModelEntry> table;
    for (const ModelRow& row : modelRows) {
        table.append({row.code, ui->*row.radio, QString::fromLatin1(row.picture),
                      QString::fromLatin1(row.chip), QString::fromLatin1(row.firmwareBase)});
    }
    return table;
}

std::optional<Bootloader::ModelEntry> Bootloader::checkedModel() const {
    for (const ModelEntry& model : modelTable()) {
        if (model.radio->isChecked())
            return model;
    }
    return std::nullopt;
}

void Bootloader::selectDevice(int code) {
    for (const ModelEntry& model : modelTable()) {
        if (model.code == code) {
            // click() and not setChecked(), since only the former emits clicked and so runs
            // applyDevice. An unknown code leaves the selection as it is.
            if (!model.radio->isChecked())
                model.radio->click();
            return;
        }
    }
}

bool Bootloader::takeLaunchedOnClose() {
    // Reading clears the flag, so a second call answers false.
    return std::exchange(launchedOnClose, false);
}

void Bootloader::applyDevice() {
    const std::optional<ModelEntry> model = checkedModel();
    if (!model)
        return;
    if (busy() && model->code != currentDeviceCode) {
        // The running steps belong to the model shown: it stays selected.
        for (const ModelEntry& shown : modelTable()) {
            // setChecked emits no clicked signal, so applyDevice is not entered again.
            if (shown.code == currentDeviceCode)
                shown.radio->setChecked(true);
        }
        Log(tr("Busy, wait for the running operation to finish"));
        return;
    }
    if (model->code != currentDeviceCode) {
        // Images still on their way belong to the model shown until now.
        hexDownloader->abort();
        eepDownloader->abort();
    }
    // Must come before the fields are refilled and the code changes. Going from 16 to 32, the
    // fields still hold the paths of 16 and are stored under 16.
    saveFirmwarePaths();
    ui->lineTarget->setText(model->chip);
    hexUrl = source.imageUrl(model->firmwareBase, QStringLiteral("hex"));
    eepUrl = source.imageUrl(model->firmwareBase, QStringLiteral("eep"));
    devicePicture = QPixmap(model->picture);
    scalePicture();
    ui->labelDevice->setToolTip(model->radio->text());

    QSettings settings;
    settings.setValue(QLatin1String(UpdaterKey::lastDeviceCode), model->code);
    for (const bool eeprom : {false, true}) {
        const QString path = settings.value(UpdaterKey::firmwarePath(model->code, eeprom)).toString();
        QLineEdit* field = eeprom ? ui->lineEEPROM : ui->lineFlash;
        // A stored path is shown only while its file exists; otherwise the field is emptied, so
        // the former model's path does not stay.
        field->setText(!path.isEmpty() && QFileInfo(path).isFile() ? absoluteImagePath(path) : QString());
    }
    currentDeviceCode = model->code;
}

void Bootloader::saveFirmwarePaths() {
    // No model has been applied yet, so the fields belong to none.
    if (currentDeviceCode == -1)
        return;
    QSettings settings;
    for (const bool eeprom : {false, true}) {
        const QString path = (eeprom ? ui->lineEEPROM : ui->lineFlash)->text();
        // A read-back is the device's own data, never the model's firmware.
        if (!readBackFiles.contains(path))
            settings.setValue(UpdaterKey::firmwarePath(currentDeviceCode, eeprom), path);
    }
}

void Bootloader::scalePicture() {
    const QSize area = ui->labelDevice->contentsRect().size();
    if (devicePicture.isNull() || area.isEmpty())
        return;
    // Scales in device pixels: a label of 200 x 100 at ratio 1.5 gets a picture fitted into 300 x
    // 150, which setDevicePixelRatio then shows at the label's size, sharp.
    const qreal ratio = ui->labelDevice->devicePixelRatioF();
    QPixmap scaled =
        devicePicture.scaled(QSize(roundedPixels(area.width() * ratio), roundedPixels(area.height() * ratio)),
                             Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    ui->labelDevice->setPixmap(scaled);
}

bool Bootloader::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->labelDevice && event->type() == QEvent::Resize)
        scalePicture();
    // The resize is passed on, not consumed, so the label still handles it.
    return QDialog::eventFilter(watched, event);
}

void Bootloader::Log(QString text) {
    // Plain text always: a server's reason phrase or an engine line is
    // never taken for markup.
    QTextDocument* document = ui->textEdit->document();
    // A cursor of its own leaves the user's selection in the log alone.
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    // The first text fills the empty block that a cleared document has, so the log does not start
    // with a blank line.
    if (!document->isEmpty())
        cursor.insertBlock();
    cursor.insertText(text);
    QScrollBar* bar = ui->textEdit->verticalScrollBar();
    bar->setValue(bar->maximum());
}

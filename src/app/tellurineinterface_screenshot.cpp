// The instrument's own display picture.

#include "tellurineinterface.h"

#include "displaypicture.h"
#include "ui_tellurineinterface.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QSaveFile>

#include <cmath>

// Reads the display bitmap from the connected device, shows it at twice its size in a label and
// saves it as BMP or PNG. A click stores the bytes as received and then the image decoded from
// them. The label is painted from the image, while the context menu writes the bytes for BMP and
// the image for PNG. The bytes are stored before the decode is checked, so they can be present
// while the image is null, and each use of the image tests for that.
void TellurineInterface::updateScreenshotLabel() {
    QLabel* label = ui->labelDeviceScreenshot;
    const double ratio = label->devicePixelRatioF();
    const int side = screenshotLabelSide(ratio);
    label->setFixedSize(side, side);
    if (screenshotImage.isNull())
        return;
    // The fast transformation repeats each pixel as a 2 by 2 block without blending, which keeps
    // the edges of the picture sharp.
    const QImage twice =
        screenshotImage.scaled(screenshotImage.size() * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // The side is in logical pixels and the pixmap in physical ones: a side of 300 at a ratio of
    // 1.5 gives an edge of 450.
    const int edge = int(std::lround(side * ratio));
    QPixmap pixmap(edge, edge);
    pixmap.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is changed again. The ratio is set
        // only afterwards, since a painter opened on a pixmap with a ratio would scale these
        // physical coordinates by it.
        QPainter painter(&pixmap);
        painter.drawImage((edge - twice.width()) / 2, (edge - twice.height()) / 2, twice);
    }
    pixmap.setDevicePixelRatio(ratio);
    label->setPixmap(pixmap);
}

void TellurineInterface::on_pushButtonDeviceScreenshot_clicked() {
    if (!device.connected) {
        setInfoText(tr("Connect a device to take a display screenshot"));
        return;
    }
    if (!device.usbMode) {
        setInfoText(tr("Display screenshot needs a USB connection"));
        return;
    }
    // Reading into a local keeps the stored bytes and image as they were when the capture fails.
    QByteArray picture;
    if (!device.captureDisplay(picture)) {
        setInfoText(device.lastError);
        QMessageBox::warning(
            this, tr("Display Screenshot"),
            tr("Cannot read the display bitmap.\nThe device firmware may be too old to send it."),
            QMessageBox::Ok);
        return;
    }
    screenshotData = picture;
    screenshotImage = decodeDisplayBitmap(screenshotData);
    // Bytes that came whole but hold no picture keep the last picture shown;
    // they can still be saved as received.
    if (screenshotImage.isNull()) {
        setInfoText(tr("The display bitmap cannot be decoded"));
        return;
    }
    updateScreenshotLabel();
    setInfoText();
}

void TellurineInterface::displayBmpContextMenu(QPoint pos) {
    if (screenshotData.isEmpty())
        return;
    QMenu menu(this);
    QAction* save = menu.addAction(tr("Save Bitmap..."));
    // A dismissed menu returns null, which differs from the action too.
    if (menu.exec(ui->labelDeviceScreenshot->mapToGlobal(pos)) != save)
        return;

    const QString proposed = defaultDir + QDir::separator() + QStringLiteral("screenshot") +
                             QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-hh-mm-ss")) +
                             QStringLiteral(".bmp");
    // The dialog adds the suffix to a bare name itself, so it asks about an
    // existing file of the full name before anything is replaced.
    QFileDialog dialog(this, tr("Save Display Bitmap"), proposed,
                       tr("Bitmap files (*.bmp);;PNG files (*.png)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("bmp"));
    dialog.selectFile(proposed);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    QString path = dialog.selectedFiles().first();
    // The suffix alone selects the format below, not the filter picked in the dialog, so a name
    // still without one becomes a bitmap.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".bmp");
    // Set before the write, so the next proposal starts in this folder even if the write fails.
    defaultDir = QFileInfo(path).absolutePath();

    const bool png = QFileInfo(path).suffix().compare(QLatin1String("png"), Qt::CaseInsensitive) == 0;
    if (png && screenshotImage.isNull()) {
        setInfoText(tr("The display bitmap cannot be decoded"));
        return;
    }
    // A buffered write takes everything even on a full disk: only a flush
    // that succeeds lets the old file be replaced.
    QSaveFile file(path);
    bool written = file.open(QIODevice::WriteOnly);
    if (written) {
        // PNG is encoded from the decoded image; any other suffix gets the received bytes
        // unchanged, and a short write counts as a failure.
        written =
            png ? screenshotImage.save(&file, "PNG") : file.write(screenshotData) == screenshotData.size();
        written = written && file.flush();
        if (written)
            written = file.commit();
        else
            file.cancelWriting();
    }
    if (written) {
        setInfoText(tr("Screenshot saved"));
    } else {
        QMessageBox::warning(this, tr("Save Display Bitmap"), tr("Cannot write %1").arg(path),
                             QMessageBox::Ok);
    }
}

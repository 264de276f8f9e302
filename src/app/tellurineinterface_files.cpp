// Recording, playback and wave files.

#include "tellurineinterface.h"

#include "ui_tellurineinterface.h"
#include "wavereader.h"
#include "wavetext.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QStandardPaths>
#include <QTime>
#include <QTimer>

namespace {

const char* const recordIcon = ":/Bitmaps/Bitmaps/ico-record.png";
const char* const recordActiveIcon = ":/Bitmaps/Bitmaps/ico-record-active.png";
const char* const successIcon = ":/Bitmaps/Bitmaps/QN-icon24.png";

// About fifty minutes of frames at 33 a second: more is no recording of ours,
// and reading it would hold the window for minutes.
constexpr qint64 MaxWaveFileBytes = qint64(1024) * 1024 * 1024;

// Opens a file that did not exist before under folder/stem + suffix, or, when
// that name is taken, stem-2, stem-3, ... A name made of the time of day
// comes round again every day, and a recording is never replaced unasked.
bool openNewFile(QFile& file, const QString& folder, const QString& stem, const QString& suffix,
                 QIODevice::OpenMode mode) {
    const QDir dir(folder);
    for (int n = 1; n < 1000; ++n) {
        const QString name = n == 1 ? stem + suffix : QStringLiteral("%1-%2%3").arg(stem).arg(n).arg(suffix);
        file.setFileName(dir.filePath(name));
        if (file.open(mode | QIODevice::NewOnly))
            return true;
        if (!QFileInfo::exists(file.fileName()))
            return false;
    }
    return false;
}

// The stem of a saved wave or picture: the time of day in Qt's text form,
// without its colons.
QString timeStem(const char* prefix) {
    return QLatin1String(prefix) + QTime::currentTime().toString().remove(QLatin1Char(':'));
}

} // namespace

// ---------------------------------------------------------------------------
// Recording

void TellurineInterface::on_pushButtonRecord_clicked() {
    if (recording) {
        finishRecording(true);
        return;
    }
    QString folder = defaultDir;
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        // A fresh Linux account often has no documents folder yet.
        QDir().mkpath(folder);
    }
    const QString stem = QStringLiteral("record") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-hh-mm-ss"));
    if (!openNewFile(recordFile, folder, stem, QStringLiteral(".qvz"),
                     QIODevice::WriteOnly | QIODevice::Text)) {
        QMessageBox::warning(
            this, tr("Record"),
            tr("Could not create %1:\n%2")
                .arg(QDir::toNativeSeparators(recordFile.fileName()), recordFile.errorString()),
            QMessageBox::Ok);
        return;
    }
    recording = true;
    rollSampleCount = 256;
    replotRequested = true;
    ui->pushButtonRecord->setText(tr("Stop"));
    ui->pushButtonRecord->setIcon(QIcon(QLatin1String(recordActiveIcon)));
    ui->labelRecordStatus->setText(tr("Recording wave."));
}

void TellurineInterface::writeRecordedFrame(const QList<double>& ch1, const QList<double>& ch2,
                                            const std::array<QList<double>, 8>& bits) {
    const QByteArray bytes = recordFrameText(ui->sliderSampling->value(), ch1, ch2, bits).toUtf8();
    // A buffered write takes everything even when the disk is full; only the
    // flush says whether the frame is in the file. Each frame is flushed, so a
    // crash loses at most the frame being written.
    if (recordFile.write(bytes) == bytes.size() && recordFile.flush())
        return;
    const QString error = recordFile.errorString();
    finishRecording(false);
    // Called from the redraw: a modal box here would run the redraws again
    // inside it, so it comes after this tick.
    QTimer::singleShot(0, this, [this, error] {
        QMessageBox::warning(this, tr("Record"),
                             tr("Recording stopped, the file could not be written:\n%1").arg(error),
                             QMessageBox::Ok);
    });
}

void TellurineInterface::finishRecording(bool showMessage) {
    recording = false;
    const qint64 size = recordFile.size();
    const bool flushed = recordFile.flush();
    recordFile.close();
    const bool written = flushed && recordFile.error() == QFileDevice::NoError;
    const QString error = recordFile.errorString();
    ui->pushButtonRecord->setText(tr("Record"));
    ui->pushButtonRecord->setIcon(QIcon(QLatin1String(recordIcon)));
    ui->labelRecordStatus->clear();
    if (!showMessage)
        return;
    if (!written) {
        QMessageBox::warning(this, tr("Record"),
                             tr("Recording stopped, the file could not be written:\n%1").arg(error),
                             QMessageBox::Ok);
        return;
    }
    QMessageBox box(
        QMessageBox::Information, QStringLiteral("Success"),
        tr("File %1 saved (%2 kB).").arg(QDir::toNativeSeparators(recordFile.fileName())).arg(size / 1024));
    box.setWindowIcon(QIcon(QLatin1String(successIcon)));
    box.exec();
}

// ---------------------------------------------------------------------------
// Playback and loaded waves

bool TellurineInterface::loadWaveFile(const QString& path, QList<WaveFrame>& frames, int maxFrames) {
    const QString shown = QDir::toNativeSeparators(path);
    const QFileInfo info(path);
    QString problem;
    QList<WaveFrame> read;
    // A FIFO would block the open and a device never ends.
    if (info.exists() && !info.isFile()) {
        problem = tr("%1 is not a regular file.").arg(shown);
    } else if (info.size() > MaxWaveFileBytes) {
        problem = tr("%1 is too large (over 1024 MB).").arg(shown);
    } else {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            WaveFrameReader reader(&file);
            WaveFrame frame;
            while ((maxFrames < 0 || read.size() < maxFrames) && reader.next(frame))
                read.append(std::move(frame));
            if (reader.frameTooLong())
                problem = tr("%1 is not a wave file.").arg(shown);
        }
        if (problem.isEmpty() && read.isEmpty())
            problem = tr("%1 has no waveform in it.").arg(shown);
    }
    if (!problem.isEmpty()) {
        QMessageBox::warning(this, tr("Open File"), problem, QMessageBox::Ok);
        return false;
    }
    defaultDir = info.absolutePath();
    frames = std::move(read);
    return true;
}

void TellurineInterface::on_pushButtonPlay_clicked() {
    const QString path = QFileDialog::getOpenFileName(this, tr("Choose file with recorded wave"), defaultDir,
                                                      tr("Orvantis files (*.qvz)"));
    activateWindow();
    if (path.isEmpty())
        return;
    stopPlayback();
    ui->labelRecordStatus->setText(tr("Reading data from file. Please wait"));
    // The read holds the event loop: paint the line before it starts.
    ui->labelRecordStatus->repaint();
    QList<WaveFrame> frames;
    if (!loadWaveFile(path, frames)) {
        ui->labelRecordStatus->clear();
        return;
    }
    playFrames = std::move(frames);
    savedSamplingValue = ui->sliderSampling->value();
    playIndex = -1;
    ui->labelRecordStatus->setText(tr("Playing recorded wave"));
    playNextFrame();
    playTimer.start();
}

void TellurineInterface::applyPlaybackTimeBase(int value) {
    QSlider* slider = ui->sliderSampling;
    if (value < slider->minimum() || value > slider->maximum() || value == slider->value())
        return;
    slider->setValue(value);
    device.serialConnection.setSamplingValue(value);
}

void TellurineInterface::playNextFrame() {
    if (playIndex + 1 >= playFrames.size()) {
        stopPlayback();
        return;
    }
    ++playIndex;
    applyPlaybackTimeBase(playFrames[playIndex].samplingValue);
    replotRequested = true;
}

void TellurineInterface::stopPlayback() {
    playTimer.stop();
    if (playIndex < 0)
        return;
    playIndex = -1;
    playFrames.clear();
    if (savedSamplingValue >= 0)
        applyPlaybackTimeBase(savedSamplingValue);
    savedSamplingValue = -1;
    ui->labelRecordStatus->clear();
    replotRequested = true;
}

void TellurineInterface::on_pushButtonLoadWave_clicked() {
    const QString path =
        QFileDialog::getOpenFileName(this, tr("Open File"), defaultDir, tr("Orvantis files (*.qvz)"));
    if (path.isEmpty())
        return;
    QList<WaveFrame> frames;
    if (!loadWaveFile(path, frames, 1))
        return;
    loadedWave = frames.first();
    showLoadedWave = true;
    ui->labelFileStatus->setText(tr("Loaded %1").arg(QFileInfo(path).fileName()));
    replotRequested = true;
}

void TellurineInterface::on_pushButtonClearWave_clicked() {
    showLoadedWave = false;
    loadedWave = WaveFrame();
    ui->labelFileStatus->clear();
    replotRequested = true;
}

// ---------------------------------------------------------------------------
// Saved waves and plot pictures

bool TellurineInterface::chooseSaveFolder() {
    if (saveFolder.isEmpty())
        saveFolder = QFileDialog::getExistingDirectory(this, tr("Choose Destination Folder"), defaultDir,
                                                       QFileDialog::ShowDirsOnly);
    if (saveFolder.isEmpty())
        return false;
    defaultDir = saveFolder;
    return true;
}

void TellurineInterface::on_pushButtonSaveWave_clicked() {
    // The folder is asked here, not in the redraw that writes the file.
    if (!chooseSaveFolder())
        return;
    saveWaveRequested = true;
    replotRequested = true;
}

bool TellurineInterface::writeNewFile(const char* prefix, const QString& suffix, QIODevice::OpenMode mode,
                                      const std::function<bool(QFile&)>& write) {
    QFile file;
    const QString stem = timeStem(prefix);
    bool written = openNewFile(file, saveFolder, stem, suffix, mode);
    if (written) {
        written = write(file) && file.flush();
        file.close();
        written = written && file.error() == QFileDevice::NoError;
        if (!written)
            file.remove(); // a cut file is no wave and no picture
    }
    const QString name = written ? QFileInfo(file.fileName()).fileName() : stem + suffix;
    ui->labelFileStatus->setText(written ? QStringLiteral("File ") + name + QStringLiteral(" created!")
                                         : tr("Could not write %1").arg(name));
    return written;
}

void TellurineInterface::saveCurrentWave(const QList<double>& ch1, const QList<double>& ch2,
                                         const std::array<QList<double>, 8>& bits) {
    if (saveFolder.isEmpty())
        return;
    defaultDir = saveFolder;
    writeNewFile("waveFile", QStringLiteral(".qvz"), QIODevice::WriteOnly | QIODevice::Text,
                 [&](QFile& file) {
                     const QByteArray bytes = waveFrameText(ch1, ch2, bits).toUtf8();
                     return file.write(bytes) == bytes.size();
                 });
}

void TellurineInterface::on_pushButtonScreenshot_clicked() {
    const QPixmap picture = ui->widgetPlot->grab();
    if (!chooseSaveFolder())
        return;
    writeNewFile("sshot", QStringLiteral(".png"), QIODevice::WriteOnly,
                 [&](QFile& file) { return picture.save(&file, "PNG"); });
}

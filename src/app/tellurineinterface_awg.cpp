// The waveform generator's controls and custom waveforms. The arithmetic and
// the wave texts are the pure units of awgwave.h and awgfrequency.h; this
// file binds them to the page and the instrument.

#include "tellurineinterface.h"

#include "awgfrequency.h"
#include "awgwave.h"
#include "deviceregisters.h"
#include "ui_tellurineinterface.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QStringDecoder>

#include <array>

namespace {

// A wave text is a few kilobytes; anything this large is not one, and is
// neither read whole nor shown.
constexpr qint64 maxWaveFileBytes = 1024 * 1024;
// How much of an offending value a message quotes.
constexpr int quotedValueLength = 24;

constexpr double amplitudeStep = 0.03125;        // V per amplitude slider step
constexpr double dutyCycleStep = 0.39063;        // % per duty cycle slider step
constexpr double offsetStep = 0.50016 * 0.03125; // V per offset slider step
constexpr double sweepAmplitudeStep = 0.015625;

// Texts from files and from the editor may look like markup: shown as they are.
void warnPlain(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Also while it is dragged; quietly, so the one write that follows carries
// the value held.
void holdSliderAt(QSlider* slider, int value) {
    const QSignalBlocker blocker(slider);
    slider->setValue(value);
    slider->setSliderPosition(value);
}

QString quoted(const QString& value) {
    if (value.size() <= quotedValueLength)
        return value;
    return value.left(quotedValueLength) + QChar(0x2026);
}

} // namespace

void TellurineInterface::setupAwgPage() {
    // A typed frequency is sent once, when it is committed (Enter or leaving
    // the box); the arrows, the slider and the range buttons send at once.
    ui->doubleSpinBoxAWGFrequency->setKeyboardTracking(false);

    const std::array<QRadioButton*, 6> waveformButtons = {
        ui->radioButtonAWGNoise,    ui->radioButtonAWGSine, ui->radioButtonAWGSquare,
        ui->radioButtonAWGTriangle, ui->radioButtonAWGExpo, ui->radioButtonAWGCustom};
    for (int code = 0; code < int(waveformButtons.size()); ++code) {
        connect(waveformButtons[code], &QRadioButton::toggled, this, [this, code](bool checked) {
            if (checked)
                showBuiltinWaveText(code);
        });
    }
    connect(ui->textEditAWGCSV, &QTextEdit::textChanged, this, &TellurineInterface::keepCustomWaveText);
}

// ---------------------------------------------------------------------------
// Waveforms

void TellurineInterface::showWaveText(const QString& text) {
    if (ui->textEditAWGCSV->toPlainText() == text)
        return;
    settingAwgText = true;
    ui->textEditAWGCSV->setPlainText(text);
    settingAwgText = false;
}

void TellurineInterface::showBuiltinWaveText(int waveform) {
    const QString text = waveform == AwgCustom ? customWaveText : builtinWaveText(waveform);
    if (!text.isEmpty())
        showWaveText(text);
}

void TellurineInterface::keepCustomWaveText() {
    if (!settingAwgText)
        customWaveText = ui->textEditAWGCSV->toPlainText();
}

// Register 37 from the checked waveform button: the clicked one's code.
void TellurineInterface::sendWaveformType() {
    writeRegisterGroup(DeviceRegisters::awgWaveformType);
}

void TellurineInterface::on_radioButtonAWGNoise_clicked() {
    sendWaveformType();
}
void TellurineInterface::on_radioButtonAWGSine_clicked() {
    sendWaveformType();
}
void TellurineInterface::on_radioButtonAWGSquare_clicked() {
    sendWaveformType();
}
void TellurineInterface::on_radioButtonAWGTriangle_clicked() {
    sendWaveformType();
}
void TellurineInterface::on_radioButtonAWGExpo_clicked() {
    sendWaveformType();
}
void TellurineInterface::on_radioButtonAWGCustom_clicked() {
    sendWaveformType();
}

namespace {

QString waveTextProblem(const CustomWaveParse& parsed) {
    const QString rule =
        TellurineInterface::tr("A custom waveform is up to 256 whole numbers from -127 to 127, "
                               "separated by commas or line breaks.");
    switch (parsed.outcome) {
    case CustomWaveParse::Outcome::Taken:
        break;
    case CustomWaveParse::Outcome::NoValues:
        return TellurineInterface::tr("The text holds no values.") + QLatin1Char('\n') + rule;
    case CustomWaveParse::Outcome::TooManyValues:
        return TellurineInterface::tr("The text holds more than 256 values.") + QLatin1Char('\n') + rule;
    case CustomWaveParse::Outcome::BadValue:
        if (parsed.field.isEmpty())
            return TellurineInterface::tr("Value %1 is blank.").arg(parsed.position) + QLatin1Char('\n') +
                   rule;
        return TellurineInterface::tr("Value %1, \"%2\", is not a whole number from -127 to 127.")
                   .arg(parsed.position)
                   .arg(quoted(parsed.field)) +
               QLatin1Char('\n') + rule;
    }
    return QString();
}

} // namespace

void TellurineInterface::on_pushButtonAWGOpenCSV_clicked() {
    const QString title = tr("Open File");
    const QString name = QFileDialog::getOpenFileName(
        this, title, defaultDir, QStringLiteral("CSV files (*.csv *.txt);;All files (*.*)"));
    if (name.isEmpty())
        return;

    // A pipe or a device would block the window or never end.
    QFile file(name);
    if (!QFileInfo(name).isFile() || !file.open(QIODevice::ReadOnly)) {
        warnPlain(this, title, tr("Cannot open %1").arg(name));
        return;
    }
    const QByteArray bytes = file.read(maxWaveFileBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        warnPlain(this, title, tr("Cannot open %1").arg(name));
        return;
    }
    if (bytes.size() > maxWaveFileBytes) {
        warnPlain(this, title, tr("%1 is larger than 1 MiB: it is not a waveform text.").arg(name));
        return;
    }
    // Stateless: a sequence cut off at the end is an error too.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    if (decoder.hasError()) {
        warnPlain(this, title, tr("%1 is not a UTF-8 text.").arg(name));
        return;
    }
    AwgWave check{};
    const CustomWaveParse parsed = parseCustomWaveCsv(text, check);
    if (!parsed.ok()) {
        warnPlain(this, title, name + QLatin1Char('\n') + waveTextProblem(parsed));
        return;
    }
    // Becomes the custom text through keepCustomWaveText.
    ui->textEditAWGCSV->setPlainText(text);
}

void TellurineInterface::on_pushButtonAWGSaveCustom_clicked() {
    if (!device.connected)
        return;
    const QString title = tr("Save as Custom");
    const QString text = ui->textEditAWGCSV->toPlainText();
    // The link's waveform changes only for a text read whole, so what the
    // instrument stores is always the text on the page.
    const CustomWaveParse parsed = parseCustomWaveCsv(text, device.awgWaveform);
    if (!parsed.ok()) {
        warnPlain(this, title, waveTextProblem(parsed));
        return;
    }
    if (!device.sendAwgWaveform()) {
        warnPlain(this, title, tr("The device did not take the waveform."));
        return;
    }
    device.saveCustomWaveform();
    customWaveText = text;
    ui->radioButtonAWGCustom->setChecked(true);
    sendWaveformType();
    if (parsed.count < AwgWaveLength)
        setInfoText(tr("Custom waveform saved: %1 values taken, the other %2 are 0.")
                        .arg(parsed.count)
                        .arg(AwgWaveLength - parsed.count));
    else
        setInfoText(tr("Custom waveform saved: %1 values taken.").arg(parsed.count));
}

// ---------------------------------------------------------------------------
// Amplitude, duty cycle and offset: the spin box drives the register, its
// slider sets the spin box (never the other way round).

void TellurineInterface::on_doubleSpinBoxAWGAmplitude_valueChanged(double) {
    writeRegisterGroup(DeviceRegisters::awgAmplitude);
}

void TellurineInterface::on_sliderAWGAmplitude_valueChanged(int value) {
    ui->doubleSpinBoxAWGAmplitude->setValue(value * amplitudeStep);
}

void TellurineInterface::on_doubleSpinBoxAWGDutyCycle_valueChanged(double) {
    writeRegisterGroup(DeviceRegisters::awgDutyCycle);
}

void TellurineInterface::on_sliderAWGDutyCycle_valueChanged(int value) {
    ui->doubleSpinBoxAWGDutyCycle->setValue(value * dutyCycleStep);
}

void TellurineInterface::on_doubleSpinBoxAWGOffset_valueChanged(double) {
    writeRegisterGroup(DeviceRegisters::awgOffset);
}

void TellurineInterface::on_sliderAWGOffset_valueChanged(int value) {
    ui->doubleSpinBoxAWGOffset->setValue(value * offsetStep);
}

// ---------------------------------------------------------------------------
// Frequency

void TellurineInterface::setAwgFrequency(double f) {
    const AwgOutputFrequency output = awgOutputFrequency(f);
    ui->labelAWGActualFrequencyUnit->setText(output.kilohertz ? QStringLiteral("kHz") : QStringLiteral("Hz"));
    ui->lineEditAWGActualFrequency->setText(output.text);
    sendRegisterValue(DeviceRegisters::awgFrequency, output.desired);
}

// With keyboard tracking off the box reports a typed value once, when it is
// committed, and a step or a value set by the program at once.
void TellurineInterface::on_doubleSpinBoxAWGFrequency_valueChanged(double value) {
    setAwgFrequency(value);
}

// The value was reported by valueChanged already; sending it here as well
// would send a typed value twice.
void TellurineInterface::on_doubleSpinBoxAWGFrequency_editingFinished() {}

void TellurineInterface::updateAwgFrequencySpin() {
    const double v = ui->sliderAWGFrequency->value();
    const std::array<std::pair<QRadioButton*, double>, 6> ranges = {{
        {ui->radioButtonAWGRange100mHz, 0.001},
        {ui->radioButtonAWGRange1Hz, 0.01},
        {ui->radioButtonAWGRange10Hz, 0.1},
        {ui->radioButtonAWGRange100Hz, 1},
        {ui->radioButtonAWGRange1kHz, 10},
        {ui->radioButtonAWGRange10kHz, 100},
    }};
    double scale = 1000; // 100K, or no range chosen
    for (const auto& [button, factor] : ranges) {
        if (button->isChecked()) {
            scale = factor;
            break;
        }
    }
    ui->doubleSpinBoxAWGFrequency->setValue(v * scale);
}

void TellurineInterface::on_sliderAWGFrequency_valueChanged(int) {
    updateAwgFrequencySpin();
}
void TellurineInterface::on_radioButtonAWGRange100mHz_clicked() {
    updateAwgFrequencySpin();
}
void TellurineInterface::on_radioButtonAWGRange1Hz_clicked() {
    updateAwgFrequencySpin();
}
void TellurineInterface::on_radioButtonAWGRange10Hz_clicked() {
    updateAwgFrequencySpin();
}
void TellurineInterface::on_radioButtonAWGRange100Hz_clicked() {
    updateAwgFrequencySpin();
}
void TellurineInterface::on_radioButtonAWGRange1kHz_clicked() {
    updateAwgFrequencySpin();
}
void TellurineInterface::on_radioButtonAWGRange10kHz_clicked() {
    updateAwgFrequencySpin();
}
void TellurineInterface::on_radioButtonAWGRange100kHz_clicked() {
    updateAwgFrequencySpin();
}

// ---------------------------------------------------------------------------
// Sweep

// The start never passes the end: a start dragged beyond it stays at the
// end's value, and that value is what the instrument gets (and likewise for
// an end dragged below the start).
void TellurineInterface::on_sliderSweepStart_valueChanged(int value) {
    const int end = ui->sliderSweepEnd->value();
    if (end < value)
        holdSliderAt(ui->sliderSweepStart, end);
    updateSweepLabels();
    writeRegisterGroup(DeviceRegisters::sweepStart);
}

void TellurineInterface::on_sliderSweepEnd_valueChanged(int value) {
    const int start = ui->sliderSweepStart->value();
    if (value < start)
        holdSliderAt(ui->sliderSweepEnd, start);
    updateSweepLabels();
    writeRegisterGroup(DeviceRegisters::sweepEnd);
}

void TellurineInterface::on_sliderSweepSpeed_valueChanged(int value) {
    ui->lineEditSweepSpeed->setText(QString::number(value));
    writeRegisterGroup(DeviceRegisters::sweepSpeed);
}

// The range of the swept quantity, in its own unit; the first checked sweep
// decides which.
void TellurineInterface::updateSweepLabels() {
    const int s = ui->sliderSweepStart->value();
    const int e = ui->sliderSweepEnd->value();
    double start = 0;
    double end = 0;
    QString unit;
    if (ui->checkBoxSweepFrequency->isChecked()) {
        const int timeBase = ui->sliderSampling->value();
        const bool kilohertz = timeBase <= SweepKilohertzLastTimeBase;
        const double k = kilohertz ? 1000 : 1;
        start = sweepFrequency(s, timeBase) / k;
        end = sweepFrequency(e, timeBase) / k;
        unit = kilohertz ? QStringLiteral("kHz") : QStringLiteral("Hz");
    } else if (ui->checkBoxSweepAmplitude->isChecked()) {
        start = s * sweepAmplitudeStep;
        end = e * sweepAmplitudeStep;
        unit = QStringLiteral("V");
    } else if (ui->checkBoxSweepOffset->isChecked()) {
        start = (128 - s) * offsetStep;
        end = (128 - e) * offsetStep;
        unit = QStringLiteral("V");
    } else if (ui->checkBoxSweepDutyCycle->isChecked()) {
        start = s * dutyCycleStep;
        end = e * dutyCycleStep;
        unit = QStringLiteral("%");
    } else {
        return;
    }
    ui->lineEditSweepStart->setText(QString::number(start, 'g', 6));
    ui->lineEditSweepEnd->setText(QString::number(end, 'g', 6));
    ui->labelSweepStartUnit->setText(unit);
    ui->labelSweepEndUnit->setText(unit);
}

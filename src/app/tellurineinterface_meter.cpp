// Meter and frequency counter: meter mode on the Meter page, the poll of the
// meter reading and its labels, and the greying of the plot while meter mode
// or the sniffer has it.

#include "tellurineinterface.h"

#include "deviceregisters.h"
#include "meterreply.h"
#include "registerstate.h"
#include "ui_tellurineinterface.h"

#include <QGraphicsColorizeEffect>

#include <qcustomplot.h>

namespace {

// Ten failed readings in a row over USB are a lost instrument.
constexpr int meterErrorLimit = 10;
// The register context is read at most this often. The 20 ms counter poll
// fires as early as 19 ms after the last tick (coarse or precise timer): a
// floor of the poll's own period refused a third of the reads.
constexpr int meterContextFloorMs = 15;
const QColor grayedPlotColor(96, 96, 96);

} // namespace

meter::Page TellurineInterface::currentMeterPage() const {
    QWidget* page = ui->tabWidgetMeter->currentWidget();
    if (page == ui->tabMeterVDC)
        return meter::Page::Dc;
    if (page == ui->tabMeterFrequency)
        return meter::Page::Frequency;
    return meter::Page::PeakToPeak;
}

void TellurineInterface::enterMeterMode() {
    setSnifferRunning(false);
    if (!device.connected)
        return;
    device.pauseStreaming();
    // The stream's frame on the wire when "p" went out still arrives; the
    // first reading would take its tail for the reply.
    if (!device.usbMode)
        device.drainSerialInput();
    checkFCRadioButtons(ui->comboBoxTriggerSource->currentIndex());
    RegisterContext context = registerContext();
    context.meterMode = true; // no display-mode bit: the instrument measures
    writeRegisterGroup(DeviceRegisters::fftOption, context);
    sendMeterStatus();
    if (currentMeterPage() == meter::Page::Frequency)
        sendTSource(-1);
    clearMMLabels();
    meterContextTimer.invalidate();
    startMeterTimer();
}

void TellurineInterface::leaveMeterMode() {
    meterTimer.stop();
    updatePlotGrayed();
    if (!device.connected)
        return;
    sendFftOptions();
    // Meter mode ranged the time base and the gains by itself.
    restoreUiSettings();
    plotTimer.setInterval(plotInterval);
    device.resumeStreaming();
    replotRequested = true;
}

void TellurineInterface::on_tabWidgetMain_currentChanged(int index) {
    const int meterTab = ui->tabWidgetMain->indexOf(ui->tabMeter);
    const int previous = previousMainTab;
    previousMainTab = index;
    if (previous == meterTab) {
        if (index != meterTab)
            leaveMeterMode();
    } else if (index == meterTab) {
        enterMeterMode();
    }
    updatePlotGrayed();
}

void TellurineInterface::on_tabWidgetMeter_currentChanged(int) {
    meterTimer.stop();
    clearMMLabels();
    meterContextTimer.invalidate();
    ui->radioButtonCounterFrequency->setChecked(true);
    if (ui->tabWidgetMain->currentWidget() != ui->tabMeter || !device.connected)
        return;
    sendMeterStatus();
    if (currentMeterPage() == meter::Page::Frequency)
        sendTSource(-1);
    startMeterTimer();
}

void TellurineInterface::mm_request() {
    if (!device.connected)
        return;
    const meter::Page page = currentMeterPage();
    char buffer[MeterReply::FullLength] = {};
    const int n = device.readMeter(buffer);
    if (device.usbMode && n < 0) {
        if (n != LIBUSB_ERROR_NO_DEVICE && ++meterErrorCount < meterErrorLimit)
            return;
        meterTimer.stop();
        device.reportDisconnect();
        return;
    }
    meterErrorCount = 0;
    const std::optional<MeterReply> reply =
        MeterReply::fromBytes(reinterpret_cast<const unsigned char*>(buffer), n);
    if (!reply)
        return;

    meter::Poll poll;
    poll.page = page;
    poll.link = device.usbMode ? meter::Link::Usb : meter::Link::Serial;
    poll.pulses = ui->radioButtonCounterPulses->isChecked();
    poll.sliderGain1 = ui->sliderCH1Gain->value();
    poll.sliderGain2 = ui->sliderCH2Gain->value();
    poll.readContext = [this]() -> std::optional<meter::Context> {
        if (!readMeterContext(meterContextFloorMs))
            return std::nullopt;
        return meter::Context{meterContextRate, meterContextGain1, meterContextGain2};
    };
    meter::Memory memory;
    memory.context = {meterContextRate, meterContextGain1, meterContextGain2};
    memory.lastBin1 = lastFrequencyBin1;
    memory.lastBin2 = lastFrequencyBin2;
    memory.lastRate = lastFrequencyRate;
    memory.repeatCount = frequencyRepeatCount;

    const meter::Readout readout = meter::readout(*reply, poll, memory);

    meterContextRate = memory.context.rate;
    meterContextGain1 = memory.context.gain1;
    meterContextGain2 = memory.context.gain2;
    lastFrequencyBin1 = memory.lastBin1;
    lastFrequencyBin2 = memory.lastBin2;
    lastFrequencyRate = memory.lastRate;
    frequencyRepeatCount = memory.repeatCount;

    auto show = [](QLabel* label, const std::optional<QString>& text) {
        if (text)
            label->setText(*text);
    };
    if (page == meter::Page::PeakToPeak) {
        show(ui->labelVPPCH1, readout.ch1);
        show(ui->labelVPPCH2, readout.ch2);
    } else if (page == meter::Page::Dc) {
        show(ui->labelVDCCH1, readout.ch1);
        show(ui->labelVDCCH2, readout.ch2);
    }
    show(ui->labelCounterValue, readout.counter);
    show(ui->labelFrequencyCH1, readout.frequency1);
    show(ui->labelFrequencyCH2, readout.frequency2);
}

void TellurineInterface::clearMMLabels() {
    ui->labelCounterValue->setText(meter::counterText(0, ui->radioButtonCounterPulses->isChecked()));
    for (QLabel* label : {ui->labelVDCCH1, ui->labelVDCCH2, ui->labelVPPCH1, ui->labelVPPCH2})
        label->setText(meter::clearedVoltText());
    ui->labelFrequencyCH1->setText(QStringLiteral("--"));
    ui->labelFrequencyCH2->setText(QStringLiteral("--"));
    lastFrequencyBin1 = lastFrequencyBin2 = lastFrequencyRate = -1;
    frequencyRepeatCount = 0;
}

QString TellurineInterface::get4Digits(double number) {
    return meter::get4Digits(number);
}

QString TellurineInterface::channelFrequencyText(int bin, int srate) {
    return meter::channelFrequencyText(bin, srate);
}

// ---------------------------------------------------------------------------
// Greying

void TellurineInterface::updatePlotGrayed() {
    setPlotGrayed(snifferRunning == 1 || ui->tabWidgetMain->currentWidget() == ui->tabMeter);
}

void TellurineInterface::setPlotGrayed(bool grayed) {
    if (grayed == plotGrayed)
        return;
    plotGrayed = grayed;
    QCustomPlot* plot = ui->customPlot;
    if (grayed) {
        auto* effect = new QGraphicsColorizeEffect;
        effect->setColor(grayedPlotColor);
        effect->setStrength(1);
        plot->setGraphicsEffect(effect); // the plot owns it
    } else {
        plot->setGraphicsEffect(nullptr);
    }
    plot->setEnabled(!grayed);
}

// The control slots: each hands its control's change to the encoder of the
// register group it belongs to, or to the window state it drives, and the
// commands of the oscilloscope page.

#include "tellurineinterface.h"

#include "deviceregisters.h"
#include "markerpixmap.h"
#include "persistenceitem.h"
#include "ui_tellurineinterface.h"

#include <QStandardItemModel>

#include <qcustomplot.h>

namespace {

// Time left between the auto setup command and reading the settings back. It is spent in a
// single-shot timer, so the GUI thread keeps running meanwhile.
constexpr int autoSetupReadBackDelayMs = 2000;

// The trigger mode items that only an analogue source can use: the two
// slopes and "Window".
constexpr int firstAnalogueOnlyMode = 3;
// Both bounds are inclusive and are positions in the trigger mode list, so items 3, 4 and 5 are
// meant. Adding or moving items in the form means changing these numbers too.
constexpr int lastAnalogueOnlyMode = 5;
// Lies outside the range 3 to 5, so the fallback is an item that every source can use.
constexpr int risingEdgeMode = 0;

} // namespace

// ---------------------------------------------------------------------------
// Commands of the oscilloscope page

void TellurineInterface::on_pushButtonAuto_clicked() {
    // The command goes out in any case, while the read-back is scheduled only with a connection.
    // The window is the timer's context object, so a pending read-back is dropped if the window is
    // destroyed first.
    device.autoSetup();
    if (device.connected)
        QTimer::singleShot(autoSetupReadBackDelayMs, this, &TellurineInterface::readDeviceSettings);
}

void TellurineInterface::on_pushButtonForceTrigger_clicked() {
    device.forceTrigger();
}

// Without a connection neither the command nor the shown run state changes, so the button cannot
// claim a state the instrument was never told about.
void TellurineInterface::on_pushButtonStartStop_clicked() {
    if (!device.connected)
        return;
    // The flag still holds the state before the click. It selects the command here and is negated
    // afterwards, so setScopeRunning has to stay the last step.
    if (running)
        device.stopAcquisition();
    else
        device.startAcquisition();
    setScopeRunning(!running);
}

// Only flags are set: plotData takes the reference during its next redraw, where the frame is at
// hand. The replot request lets that redraw happen although no new frame may be coming.
void TellurineInterface::on_pushButtonCapture_clicked() {
    captureReferenceRequested = true;
    replotRequested = true;
}

// Meter mode changes the time base, the gains and the trigger source behind
// the controls' backs; leaving it sends them again.
void TellurineInterface::restoreUiSettings() {
    // The list still shows the same index, so setting it again would emit no signal. The direct
    // call sends the source and also repeats the mode check and the enabling of the mode items.
    chooseTriggerSource(ui->comboBoxTriggerSource->currentIndex());
    device.forceTrigger();
    // sendGain and sendSamplingRate do not check the connection themselves. Their callers do, here
    // as in the slider slots.
    if (device.connected) {
        sendGain(DeviceRegisters::gainCh1);
        sendGain(DeviceRegisters::gainCh2);
        sendSamplingRate();
    }
    // Auto mode is left out while the VDC page is the current one among the meter pages.
    if (ui->tabWidgetMeter->currentWidget() != ui->tabMeterVDC)
        device.turnOnAutoMode();
}

// ---------------------------------------------------------------------------
// Time base, gains and trigger

void TellurineInterface::sendSamplingRate() {
    // The serial connection is given the slider value in addition to the register write, so both
    // have to be done together whenever the time base changes.
    const int value = ui->sliderSampling->value();
    writeRegisterGroup(DeviceRegisters::samplingRate);
    device.serialConnection.setSamplingValue(value);
    updateTimeLabel();
    // While the window is still being set up the markers are left alone; they depend on the time
    // base, so afterwards each change places them again.
    if (!initializing)
        placeTriggerMarkers();
}

// Any number other than gainCh1 refreshes the CH2 label, so only the two gain groups may be
// passed.
void TellurineInterface::sendGain(int number) {
    writeRegisterGroup(number);
    if (number == DeviceRegisters::gainCh1)
        updateCh1Label();
    else
        updateCh2Label();
}

// valueChanged fires for a move made by code as well as by the user. The argument is ignored
// because sendSamplingRate reads the slider itself, which also lets restoreUiSettings call it
// without a value.
void TellurineInterface::on_sliderSampling_valueChanged(int) {
    if (device.connected)
        sendSamplingRate();
}

void TellurineInterface::on_sliderCH1Gain_valueChanged(int) {
    if (device.connected)
        sendGain(DeviceRegisters::gainCh1);
}

void TellurineInterface::on_sliderCH2Gain_valueChanged(int) {
    if (device.connected)
        sendGain(DeviceRegisters::gainCh2);
}

// Unlike the gain slots, this one hands on each change without looking at the connection.
void TellurineInterface::on_doubleSpinBoxTriggerHold_valueChanged(double) {
    writeRegisterGroup(DeviceRegisters::triggerHold);
}

void TellurineInterface::on_doubleSpinBoxTriggerTimeout_valueChanged(double) {
    writeRegisterGroup(DeviceRegisters::triggerTimeout);
}

// Sends the source, then makes the trigger mode fit it. With source 3 and mode 4, the mode falls
// back to 0 and the trigger type is sent again; with source 3 and mode 1, the mode stays. An
// analogue source enables the three special items again but does not bring back an earlier mode.
void TellurineInterface::chooseTriggerSource(int index) {
    sendTSource(index);
    // Anything but 0 and 1 counts as not analogue, including the -1 that a combo box reports when
    // nothing is selected.
    const bool analogue = index == 0 || index == 1;
    const int mode = ui->comboBoxTriggerMode->currentIndex();
    if (!analogue && mode >= firstAnalogueOnlyMode && mode <= lastAnalogueOnlyMode) {
        // The mode list's slot listens to activated, which Qt emits for user choices only. Setting
        // the index here does not reach it, so the trigger type must be sent explicitly.
        ui->comboBoxTriggerMode->setCurrentIndex(risingEdgeMode);
        sendTriggerType();
    }
    // The list's model is a QStandardItemModel as long as the form fills it.
    if (auto* model = qobject_cast<QStandardItemModel*>(ui->comboBoxTriggerMode->model())) {
        // Runs after the fallback, so the current mode is no longer one of the items being
        // disabled. item() returns null for a row that the list does not have, and such a row is
        // skipped.
        for (int item = firstAnalogueOnlyMode; item <= lastAnalogueOnlyMode; ++item) {
            if (QStandardItem* entry = model->item(item))
                entry->setEnabled(analogue);
        }
    }
    if (!initializing)
        placeTriggerMarkers();
    updateTriggerIcon();
}

// currentIndexChanged also fires when code changes the selection, for instance during setup, which
// is why chooseTriggerSource tests initializing.
void TellurineInterface::on_comboBoxTriggerSource_currentIndexChanged(int index) {
    chooseTriggerSource(index);
}

// Reacts to the user's choice only; code that changes this list has to call sendTriggerType
// itself.
void TellurineInterface::on_comboBoxTriggerType_activated(int) {
    sendTriggerType();
    updateTriggerIcon();
    replotRequested = true;
}

void TellurineInterface::on_comboBoxTriggerMode_activated(int) {
    sendTriggerType();
    updateTriggerIcon();
}

// ---------------------------------------------------------------------------
// Channels

void TellurineInterface::on_groupBoxCH1_clicked() {
    sendCh1Options();
    // Qt toggles a checkable group box before it emits clicked, so isChecked already gives the new
    // state.
    showChannelZero(ch1ZeroLine, ch1ZeroMarker, ui->groupBoxCH1->isChecked());
}

void TellurineInterface::on_groupBoxCH2_clicked() {
    sendCh2Options();
    showChannelZero(ch2ZeroLine, ch2ZeroMarker, ui->groupBoxCH2->isChecked());
}

// sendCh1Options takes no argument: whichever option changed, the CH1 options are sent as a whole.
// The CH2 slots work the same way.
void TellurineInterface::on_checkBoxCH1Average_clicked() {
    sendCh1Options();
}
void TellurineInterface::on_checkBoxCH1Derivative_clicked() {
    sendCh1Options();
}
void TellurineInterface::on_checkBoxCH1AC_clicked() {
    sendCh1Options();
}
void TellurineInterface::on_checkBoxCH2Average_clicked() {
    sendCh2Options();
}
void TellurineInterface::on_checkBoxCH2Derivative_clicked() {
    sendCh2Options();
}
void TellurineInterface::on_checkBoxCH2AC_clicked() {
    sendCh2Options();
}

// Both labels are refreshed whichever channel was inverted, and the trigger markers and icon
// follow as well. Any channel number other than 1 is treated as CH2.
void TellurineInterface::channelInverted(int channel) {
    if (channel == 1)
        sendCh1Options();
    else
        sendCh2Options();
    if (!initializing)
        placeTriggerMarkers();
    updateCh1Label();
    updateCh2Label();
    updateTriggerIcon();
}

void TellurineInterface::on_checkBoxCH1Invert_clicked() {
    channelInverted(1);
}
void TellurineInterface::on_checkBoxCH2Invert_clicked() {
    channelInverted(2);
}

// Shared by the group box and its two radio buttons, so switching the math on and changing the
// operation take the same path. Only the label of the channel concerned is refreshed.
void TellurineInterface::channelMathChanged(int channel) {
    if (channel == 1) {
        sendCh1Options();
        updateCh1Label();
    } else {
        sendCh2Options();
        updateCh2Label();
    }
}

void TellurineInterface::on_groupBoxCH1Math_clicked() {
    channelMathChanged(1);
}
void TellurineInterface::on_radioButtonCH1Multiply_clicked() {
    channelMathChanged(1);
}
void TellurineInterface::on_radioButtonCH1Subtract_clicked() {
    channelMathChanged(1);
}
void TellurineInterface::on_groupBoxCH2Math_clicked() {
    channelMathChanged(2);
}
void TellurineInterface::on_radioButtonCH2Multiply_clicked() {
    channelMathChanged(2);
}
void TellurineInterface::on_radioButtonCH2Subtract_clicked() {
    channelMathChanged(2);
}

// ---------------------------------------------------------------------------
// Logic channels

void TellurineInterface::on_groupBoxCHD_clicked() {
    sendChdOptions();
    // The marker pointer may be null, in which case only the options are sent.
    if (chdZeroMarker)
        chdZeroMarker->setVisible(ui->groupBoxCHD->isChecked());
}

void TellurineInterface::on_checkBoxCHDInvert_clicked() {
    sendChdOptions();
}
void TellurineInterface::on_checkBoxCHDThick0_clicked() {
    sendChdOptions();
}
void TellurineInterface::on_checkBoxCHDParallel_clicked() {
    sendChdOptions();
}
void TellurineInterface::on_checkBoxCHDSerial_clicked() {
    sendChdOptions();
}
void TellurineInterface::on_sliderCHDPull_valueChanged(int) {
    sendChdOptions();
}

// All eight bit boxes send the whole mask. The plot needs no extra step, because chdBitEnabled
// reads the same boxes at each redraw.
void TellurineInterface::on_checkBoxCHD0_clicked() {
    sendChdMask();
}
void TellurineInterface::on_checkBoxCHD1_clicked() {
    sendChdMask();
}
void TellurineInterface::on_checkBoxCHD2_clicked() {
    sendChdMask();
}
void TellurineInterface::on_checkBoxCHD3_clicked() {
    sendChdMask();
}
void TellurineInterface::on_checkBoxCHD4_clicked() {
    sendChdMask();
}
void TellurineInterface::on_checkBoxCHD5_clicked() {
    sendChdMask();
}
void TellurineInterface::on_checkBoxCHD6_clicked() {
    sendChdMask();
}
void TellurineInterface::on_checkBoxCHD7_clicked() {
    sendChdMask();
}

// ---------------------------------------------------------------------------
// Cursors, display, spectrum and XY

void TellurineInterface::on_checkBoxRollMode_clicked() {
    // Roll mode goes out together with the sniffer's normal or single choice. The display reads
    // the box itself when viewSettings is filled for a redraw.
    sendCursorOptions();
}
void TellurineInterface::on_radioButtonSnifferNormal_clicked() {
    sendCursorOptions();
}
void TellurineInterface::on_radioButtonSnifferSingle_clicked() {
    sendCursorOptions();
}

// Restarts the accumulated picture and hides it. plotData shows the item again on its next redraw
// if persistence is on and XY mode is off, so callers need not do so.
void TellurineInterface::clearPersistence() {
    if (!persistenceItem)
        return;
    persistenceItem->restart();
    persistenceItem->setVisible(false);
    // With acquisition stopped no frame comes to redraw the emptied picture.
    replotRequested = true;
}

void TellurineInterface::on_checkBoxDisplayInvert_clicked() {
    sendDisplayOptions();
    replotRequested = true;
}

void TellurineInterface::on_checkBoxDisplayFlip_clicked() {
    sendDisplayOptions();
    replotRequested = true;
}

void TellurineInterface::on_checkBoxShowSettings_clicked() {
    sendDisplayOptions();
}
void TellurineInterface::on_checkBoxElasticTrace_clicked() {
    sendDisplayOptions();
}

// plotData adds no history traces while persistence is on, so those already stored would stay
// under the picture unless they were cleared here.
void TellurineInterface::on_checkBoxPersistence_clicked() {
    clearTraceHistory();
    clearPersistence();
    sendDisplayOptions();
}

void TellurineInterface::on_checkBoxVectors_clicked() {
    // setVectors restyles the history graphs in place, so they can stay. The persistence picture
    // was painted in the old style and has to start afresh.
    setVectors(ui->checkBoxVectors->isChecked());
    clearPersistence();
    sendDisplayOptions();
}

// The pen is applied even during setup so the grid matches the list from the start; only sending
// waits until setup is over.
void TellurineInterface::on_comboBoxGrid_currentIndexChanged(int) {
    applyGridPen();
    if (!initializing)
        sendDisplayOptions();
    replotRequested = true;
}

// plotData stores history only while this slider is above 0. Clearing here makes sure that at 0 no
// old trace remains. Replotting directly is enough, as the live data do not change.
void TellurineInterface::on_sliderIntensity_valueChanged(int) {
    clearTraceHistory();
    updateTraceHistoryPens();
    ui->customPlot->replot(QCustomPlot::rpRefreshHint);
}

// The decay affects only the pens, so the stored traces are kept and merely drawn again.
void TellurineInterface::on_sliderDecay_valueChanged(int) {
    updateTraceHistoryPens();
    ui->customPlot->replot(QCustomPlot::rpRefreshHint);
}

// History and persistence belong to the time view and would lie under the XY figure. The mode
// itself is sent with the spectrum options.
void TellurineInterface::on_checkBoxXYMode_clicked() {
    clearTraceHistory();
    clearPersistence();
    sendFftOptions();
}

void TellurineInterface::on_groupBoxFFT_clicked() {
    sendFftOptions();
}
void TellurineInterface::on_checkBoxFFTLogY_clicked() {
    sendFftOptions();
}
void TellurineInterface::on_checkBoxFFTIQ_clicked() {
    sendFftOptions();
}

// Makes sure that an enabled window has a type: if none of the three is chosen, Hamming is
// selected. setChecked emits no clicked signal, so fftWindowChosen below is still needed and runs
// just once.
void TellurineInterface::on_groupBoxFFTWindow_clicked() {
    if (ui->groupBoxFFTWindow->isChecked() && !ui->radioButtonFFTHamming->isChecked() &&
        !ui->radioButtonFFTHann->isChecked() && !ui->radioButtonFFTBlackman->isChecked())
        ui->radioButtonFFTHamming->setChecked(true);
    fftWindowChosen();
}

// The window is filled for the chosen type before the options are sent, so both follow the same
// radio buttons.
void TellurineInterface::fftWindowChosen() {
    fillFftWindow(fftWindowType());
    sendFftOptions();
}

void TellurineInterface::on_radioButtonFFTHamming_clicked() {
    fftWindowChosen();
}
void TellurineInterface::on_radioButtonFFTHann_clicked() {
    fftWindowChosen();
}
void TellurineInterface::on_radioButtonFFTBlackman_clicked() {
    fftWindowChosen();
}

// ---------------------------------------------------------------------------
// Generator sweeps

void TellurineInterface::on_checkBoxSweepFrequency_clicked() {
    // The sweep boxes share one sender, so each click sends the sweep options as a whole.
    sendSweepOptions();
}
void TellurineInterface::on_checkBoxSweepAmplitude_clicked() {
    sendSweepOptions();
}
void TellurineInterface::on_checkBoxSweepDutyCycle_clicked() {
    sendSweepOptions();
}
void TellurineInterface::on_checkBoxSweepOffset_clicked() {
    sendSweepOptions();
}
void TellurineInterface::on_checkBoxSweepDirection_clicked() {
    sendSweepOptions();
}
void TellurineInterface::on_checkBoxSweepPingPong_clicked() {
    sendSweepOptions();
}
void TellurineInterface::on_checkBoxSweepAccelerate_clicked() {
    sendSweepOptions();
}
void TellurineInterface::on_checkBoxSweepAccelDirection_clicked() {
    sendSweepOptions();
}

// ---------------------------------------------------------------------------
// Sniffer options

void TellurineInterface::on_checkBoxSnifferASCII_clicked() {
    // This choice is sent with the logic channel options. sniffProtocol is called at once instead
    // of being left to a later tick of plotData.
    sendChdOptions();
    replotRequested = true;
    sniffProtocol();
}

void TellurineInterface::on_checkBoxSnifferCircular_clicked() {
    // The circular choice is sent with the trigger type, not with the other sniffer controls.
    sendTriggerType();
    replotRequested = true;
    sniffProtocol();
}

void TellurineInterface::on_comboBoxUARTBaud_currentIndexChanged(int) {
    // The list and spin box signals used here also fire when code sets a value, so loading
    // settings can send the sniffer controls several times.
    sendSnifferControls();
}
void TellurineInterface::on_spinBoxUARTDataBits_valueChanged(int) {
    sendSnifferControls();
}
void TellurineInterface::on_comboBoxUARTParity_currentIndexChanged(int) {
    sendSnifferControls();
}
void TellurineInterface::on_comboBoxUARTStopBits_currentIndexChanged(int) {
    sendSnifferControls();
}
void TellurineInterface::on_comboBoxSPICPOL_currentIndexChanged(int) {
    sendSnifferControls();
}
void TellurineInterface::on_comboBoxSPICPHA_currentIndexChanged(int) {
    sendSnifferControls();
}
void TellurineInterface::on_checkBoxSPIInvertSS_clicked() {
    sendSnifferControls();
}

// ---------------------------------------------------------------------------
// Counter source and type

void TellurineInterface::on_radioButtonCounterSourceEXT_clicked() {
    // The numbers are those of the trigger source list: bit n is n + 2, so bit 5 sends 7, and the
    // external input follows the last bit as 10. sendTSource is called directly, leaving the
    // trigger list and mode alone; restoreUiSettings later sends the source still selected there.
    sendTSource(10);
}
void TellurineInterface::on_radioButtonCounterSource7_clicked() {
    sendTSource(9);
}
void TellurineInterface::on_radioButtonCounterSource6_clicked() {
    sendTSource(8);
}
void TellurineInterface::on_radioButtonCounterSource5_clicked() {
    sendTSource(7);
}
void TellurineInterface::on_radioButtonCounterSource4_clicked() {
    sendTSource(6);
}
void TellurineInterface::on_radioButtonCounterSource3_clicked() {
    sendTSource(5);
}
void TellurineInterface::on_radioButtonCounterSource2_clicked() {
    sendTSource(4);
}
void TellurineInterface::on_radioButtonCounterSource1_clicked() {
    sendTSource(3);
}
void TellurineInterface::on_radioButtonCounterSource0_clicked() {
    sendTSource(2);
}

void TellurineInterface::on_radioButtonCounterFrequency_clicked() {
    // The counter type is sent before the timer is started, so the readings that follow are for
    // the new type.
    sendMeterStatus();
    startMeterTimer();
}

void TellurineInterface::on_radioButtonCounterPulses_clicked() {
    sendMeterStatus();
    startMeterTimer();
}

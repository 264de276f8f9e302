// The spectrum view of the current frame.

#include "tellurineinterface.h"

#include "ui_tellurineinterface.h"

// Computes the spectrum of the instrument's current frame and hands it to the FFT graphs, with the
// options read from the form. The weights in fftWindow are kept between redraws, so a new window
// type takes effect only once fillFftWindow has run.
void TellurineInterface::drawSpectrum() {
    // Always the instrument's own 256 samples, never a played wave.
    const ScopeFrame frame = device.scopeFrame();
    spectrum::Options options;
    options.ch1 = ui->checkBoxFFTCH1->isChecked();
    options.ch2 = ui->checkBoxFFTCH2->isChecked();
    options.iq = ui->checkBoxFFTIQ->isChecked();
    options.logScale = ui->checkBoxFFTLogY->isChecked();
    options.horizontalOffset = horizontalOffset;
    options.firstSample = spectrum::firstSample(ui->sliderSampling->value(),
                                                ui->checkBoxRollMode->isChecked(), frame.writeIndex);
    spectrum::compute(frame, fftWindow, options, spectrumValues);
    spectrum::binKeys(samplesPerScreen, spectrumKeys);
    // IQ gives a single trace: it takes the CH1 graph even with CH1 unticked, and the CH2 graph
    // gets no new data.
    if (options.iq || options.ch1)
        setGraphData(ch1FftGraph, spectrumKeys, spectrumValues.first);
    if (!options.iq && options.ch2)
        setGraphData(ch2FftGraph, spectrumKeys, spectrumValues.second);
}

void TellurineInterface::fillFftWindow(int window) {
    spectrum::fillWindow(fftWindow, window);
}

int TellurineInterface::fftWindowType() const {
    // An unticked group overrides whichever radio button is selected.
    if (!ui->groupBoxFFTWindow->isChecked())
        return spectrum::NoWindow;
    if (ui->radioButtonFFTHann->isChecked())
        return spectrum::Hann;
    if (ui->radioButtonFFTBlackman->isChecked())
        return spectrum::Blackman;
    // Hamming is also the result when no radio button is checked.
    return spectrum::Hamming;
}

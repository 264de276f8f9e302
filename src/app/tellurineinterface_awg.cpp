// The waveform generator's controls and custom waveforms.

#include "tellurineinterface.h"

void TellurineInterface::showBuiltinWaveText(int) {}

void TellurineInterface::keepCustomWaveText() {}

void TellurineInterface::on_radioButtonAWGExpo_clicked() {}

void TellurineInterface::on_radioButtonAWGTriangle_clicked() {}

void TellurineInterface::on_radioButtonAWGSquare_clicked() {}

void TellurineInterface::on_radioButtonAWGSine_clicked() {}

void TellurineInterface::on_radioButtonAWGNoise_clicked() {}

void TellurineInterface::on_radioButtonAWGCustom_clicked() {}

void TellurineInterface::on_pushButtonAWGOpenCSV_clicked() {}

void TellurineInterface::on_pushButtonAWGSaveCustom_clicked() {}

void TellurineInterface::on_sliderSweepStart_valueChanged(int) {}

void TellurineInterface::on_sliderSweepEnd_valueChanged(int) {}

void TellurineInterface::on_sliderSweepSpeed_valueChanged(int) {}

void TellurineInterface::on_doubleSpinBoxAWGAmplitude_valueChanged(double) {}

void TellurineInterface::on_sliderAWGAmplitude_valueChanged(int) {}

void TellurineInterface::on_doubleSpinBoxAWGDutyCycle_valueChanged(double) {}

void TellurineInterface::on_sliderAWGDutyCycle_valueChanged(int) {}

void TellurineInterface::on_doubleSpinBoxAWGOffset_valueChanged(double) {}

void TellurineInterface::on_sliderAWGOffset_valueChanged(int) {}

void TellurineInterface::on_doubleSpinBoxAWGFrequency_valueChanged(double) {}

void TellurineInterface::on_sliderAWGFrequency_valueChanged(int) {}

void TellurineInterface::on_radioButtonAWGRange100mHz_clicked() {}

void TellurineInterface::on_radioButtonAWGRange1Hz_clicked() {}

void TellurineInterface::on_radioButtonAWGRange10Hz_clicked() {}

void TellurineInterface::on_radioButtonAWGRange100Hz_clicked() {}

void TellurineInterface::on_radioButtonAWGRange1kHz_clicked() {}

void TellurineInterface::on_radioButtonAWGRange10kHz_clicked() {}

void TellurineInterface::on_radioButtonAWGRange100kHz_clicked() {}

void TellurineInterface::on_doubleSpinBoxAWGFrequency_editingFinished() {}

void TellurineInterface::updateSweepLabels() {}

void TellurineInterface::setAwgFrequency(double) {}

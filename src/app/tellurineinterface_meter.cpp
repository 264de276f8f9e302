// Meter and frequency counter.

#include "tellurineinterface.h"

void TellurineInterface::mm_request() {}

void TellurineInterface::enterMeterMode() {}

void TellurineInterface::leaveMeterMode() {}

void TellurineInterface::on_tabWidgetMain_currentChanged(int) {}

void TellurineInterface::on_tabWidgetMeter_currentChanged(int) {}

void TellurineInterface::clearMMLabels() {}

void TellurineInterface::updatePlotGrayed() {}

void TellurineInterface::setPlotGrayed(bool) {}

QString TellurineInterface::get4Digits(double) {
    return QString();
}

QString TellurineInterface::channelFrequencyText(int, int) {
    return QString();
}

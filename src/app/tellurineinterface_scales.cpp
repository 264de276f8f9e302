// Scale labels: volts and time per division.

#include "tellurineinterface.h"

void TellurineInterface::initScaleTables() {}

void TellurineInterface::updateCh1Label() {}

void TellurineInterface::updateCh2Label() {}

void TellurineInterface::applyScaleLabels() {}

void TellurineInterface::updateTimeLabel() {}

void TellurineInterface::setScaleLabel(int, QString, QString) {}

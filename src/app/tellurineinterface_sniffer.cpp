// The protocol sniffer views.

#include "tellurineinterface.h"

void TellurineInterface::sniffProtocol() {}

void TellurineInterface::setSnifferRunning(bool) {}

void TellurineInterface::on_pushButtonSnifferStart_clicked() {}

void TellurineInterface::on_pushButtonSnifferPause_clicked() {}

void TellurineInterface::on_tabWidgetSniffer_currentChanged(int) {}

void TellurineInterface::applySnifferControls(int) {}

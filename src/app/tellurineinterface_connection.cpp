// The connection road: connecting, closing, a lost instrument, serial ports.

#include "tellurineinterface.h"

void TellurineInterface::on_pushButtonConnect_clicked()
{
}

void TellurineInterface::onDeviceDisconnected()
{
}

void TellurineInterface::setInfoText(QString)
{
}

void TellurineInterface::checkForAvailableComPorts()
{
}

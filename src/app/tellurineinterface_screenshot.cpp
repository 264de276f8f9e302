// The instrument's own display picture.

#include "tellurineinterface.h"

void TellurineInterface::updateScreenshotLabel() {}

void TellurineInterface::displayBmpContextMenu(QPoint) {}

void TellurineInterface::on_pushButtonDeviceScreenshot_clicked() {}

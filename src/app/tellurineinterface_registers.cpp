// Register synchronisation: the controls drive the instrument's registers,
// and a read-back sets the controls.

#include "tellurineinterface.h"

void TellurineInterface::readDeviceSettings()
{
}

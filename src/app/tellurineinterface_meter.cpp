// Meter and frequency counter.

#include "tellurineinterface.h"

void TellurineInterface::mm_request()
{
}

void TellurineInterface::enterMeterMode()
{
}

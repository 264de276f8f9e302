// The protocol sniffer views.

#include "tellurineinterface.h"

void TellurineInterface::sniffProtocol()
{
}

void TellurineInterface::setSnifferRunning(bool)
{
}

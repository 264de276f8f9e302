// The waveform generator's controls and custom waveforms.

#include "tellurineinterface.h"

void TellurineInterface::showBuiltinWaveText(int)
{
}

void TellurineInterface::keepCustomWaveText()
{
}

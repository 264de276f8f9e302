// Recording, playback and wave files.

#include "tellurineinterface.h"

void TellurineInterface::playNextFrame()
{
}

// Colour themes of the plot and the channel widgets.

#include "tellurineinterface.h"

void TellurineInterface::setTheme(int, CustomColors *)
{
}

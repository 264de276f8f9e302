// The display pipeline: from the sample frame to the plot.

#include "tellurineinterface.h"

void TellurineInterface::plotData()
{
}

// The plot scene: axes, layers, graphs and items, created once.

#include "tellurineinterface.h"

void TellurineInterface::setupPlot(QCustomPlot *)
{
}

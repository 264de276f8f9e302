// Colour themes of the plot and the channel widgets.

#include "tellurineinterface.h"

void TellurineInterface::setTheme(int, CustomColors*) {}

void TellurineInterface::on_comboBoxTheme_activated(int) {}

void TellurineInterface::applyGridPen() {}

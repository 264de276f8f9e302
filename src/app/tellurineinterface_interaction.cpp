// Plot interaction: cursors, markers and the context menu.

#include "tellurineinterface.h"

void TellurineInterface::moveCursor(QMouseEvent *)
{
}

void TellurineInterface::selectItem(QMouseEvent *)
{
}

void TellurineInterface::deselectItem(QMouseEvent *)
{
}

void TellurineInterface::itemDoubleClick(QCPAbstractItem *, QMouseEvent *)
{
}

void TellurineInterface::plotContextMenu(QPoint)
{
}

void TellurineInterface::setVerticalCursors()
{
}

void TellurineInterface::placeZeroMarkers()
{
}

void TellurineInterface::setTriggerMarkerPosition(QPointF)
{
}

void TellurineInterface::setScopeRunning(bool)
{
}

void TellurineInterface::updateTriggerPos()
{
}

void TellurineInterface::showHideCH1ZeroVerticalIndicator()
{
}

void TellurineInterface::showHideCH2ZeroVerticalIndicator()
{
}

void TellurineInterface::showHideCHDZeroIndicator()
{
}

void TellurineInterface::updateCursorItems()
{
}

void TellurineInterface::placeTriggerMarkers()
{
}

void TellurineInterface::updateTriggerIcon()
{
}

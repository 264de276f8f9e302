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

void TellurineInterface::setScopeRunning(bool)
{
}

void TellurineInterface::setTriggerMarkerPosition(QPointF)
{
}

#pragma once

#include <QLineF>
#include <QPen>

class QCPItemStraightLine;
class QCPPainter;

// Whether the painter strokes a line with `pen`, at `scale` device pixels a
// logical one, pixel by pixel (one device pixel wide or less).
bool drawnPixelByPixel(const QPen& pen, qreal scale);

// The part of a straight line item that QCustomPlot 2.1's draw strokes (the
// line cut to the item's clip, with a pen's width more), and its pen. Null
// when it strokes nothing.
QLineF straightLineShown(const QCPItemStraightLine* item, QPen& pen);

// Draws a straight line item as QCustomPlot 2.1's QCPItemStraightLine::draw
// does, but when the painter is clipped to a small part of a long line, only
// the part that reaches the clip. The painter walks a line no wider than a
// device pixel pixel by pixel from one end to the other, however little of
// it the clip lets through: a cursor line across the plot cost as much
// redrawn under a read-out as drawn whole. Shortened only where the pixels
// cannot differ: a line along a pixel row or column, its ends moved inward
// by whole lengths of its dash pattern (where the dashes begin is where the
// line begins), to well outside the clip; else it is drawn whole.
// False (nothing drawn) for an item of another class.
bool drawStraightLine(QCPItemStraightLine* item, QCPPainter* painter);

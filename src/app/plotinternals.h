#pragma once

// The few protected members of QCustomPlot that drawing a plot's layers
// ourselves needs, in one place. Written against QCustomPlot 2.1.0: the
// background brush (which has no getter), the layout pass, each object's
// clip, antialiasing and draw, and the plot's paint buffers. A newer library may rename or move
// them; the test of this file checks the version and what each member does.

#include <QBrush>
#include <QRect>
#include <qcustomplot.h>

namespace plotinternals {

// QCUSTOMPLOT_VERSION of the library these members were read from.
constexpr int writtenAgainst = 0x020100;

QBrush backgroundBrush(const QCustomPlot* plot);
// Lays out the axis rects and the axes' ticks, as a replot does first.
void updateLayout(QCustomPlot* plot);
QRect clipRect(const QCPLayerable* layerable);
void applyDefaultAntialiasingHint(const QCPLayerable* layerable, QCPPainter* painter);
// Whether the library draws an element of the plot antialiased: the plot's
// forced settings first, then the object's own (`own`).
bool antialiased(const QCustomPlot* plot, QCP::AntialiasedElement element, bool own);
void draw(QCPLayerable* layerable, QCPPainter* painter);

// Idle, the plot's pixmap paint buffers hold no pixels and show nothing: for
// a plot whose layers are drawn by someone else, the library's own buffers
// (a full-size image per group of layers, cleared at every replot) are dead
// weight. Made busy again, each is made at the plot's size by the next
// replot, which fills it. Buffers the library adds later (a new buffered
// layer) are made idle by the next call.
void setPaintBuffersIdle(QCustomPlot* plot, bool idle);
// How many of the plot's paint buffers hold pixels now.
int paintBuffersHoldingPixels(const QCustomPlot* plot);

} // namespace plotinternals

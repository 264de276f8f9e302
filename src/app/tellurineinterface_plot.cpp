// The plot scene: axes, layers, graphs and items, created once. Every later
// step only moves, fills, recolours, shows and hides what is made here.

#include "tellurineinterface.h"

#include "markerpixmap.h"
#include "persistenceitem.h"
#include "plotcompositor.h"
#include "ui_tellurineinterface.h"

#include <QCoreApplication>

#include <qcustomplot.h>

namespace {

const QString bitmapPath = QStringLiteral(":/Bitmaps/Bitmaps/");

QPixmap bitmap(const char* name) {
    return QPixmap(bitmapPath + QLatin1String(name));
}

MarkerPixmap* makeMarker(QCustomPlot* plot, const char* picture, QPoint hotSpot) {
    auto* marker = new MarkerPixmap(plot);
    marker->setPixmap(bitmap(picture));
    marker->hotSpot = hotSpot;
    return marker;
}

// A straight line fixed to an anchor: through the anchor and the point
// `offset` pixels away from it. The offsets are set after parenting, because
// parenting resets a position's coordinates to the anchor itself.
void attachLine(QCPItemStraightLine* line, QCPItemAnchor* anchor, QPointF offset) {
    for (QCPItemPosition* point : {line->point1, line->point2}) {
        point->setParentAnchor(anchor, false);
        point->setType(QCPItemPosition::ptAbsolute);
    }
    line->point1->setCoords(0, 0);
    line->point2->setCoords(offset);
}

QCPItemStraightLine* makeLine(QCustomPlot* plot) {
    auto* line = new QCPItemStraightLine(plot);
    line->setSelectable(false);
    return line;
}

} // namespace

void TellurineInterface::setupPlot(QCustomPlot* plot) {
    createPlotGraphs(plot);
    createTextItems(plot);
    createCursorItems(plot);
    createTracers(plot);

    setTheme(ui->comboBoxTheme->currentIndex());

    QSharedPointer<QCPAxisTickerFixed> xTicker(new QCPAxisTickerFixed);
    xTicker->setTickStep(samplesPerScreen / 8);
    QSharedPointer<QCPAxisTickerFixed> yTicker(new QCPAxisTickerFixed);
    yTicker->setTickStep(64);
    plot->xAxis->setTicker(xTicker);
    plot->xAxis2->setTicker(xTicker);
    plot->yAxis->setTicker(yTicker);
    plot->yAxis2->setTicker(yTicker);

    plot->xAxis->setTickLabels(false);
    plot->xAxis->setRange(0, samplesPerScreen);
    plot->yAxis->setTickLabels(false);
    plot->yAxis->setRange(0, 512);
    plot->yAxis2->setTickLabels(false);
    plot->axisRect(0)->setupFullAxesBox(false);
    connect(plot->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), plot->xAxis2,
            qOverload<const QCPRange&>(&QCPAxis::setRange));

    plot->setInteractions(QCP::iSelectPlottables);
    plot->setPlottingHints(plot->plottingHints() & ~QCP::phImmediateRefresh);
    plot->setAttribute(Qt::WA_OpaquePaintEvent);
    plot->setPlottingHint(QCP::phFastPolylines, true);
    // Traces with hard edges: the compositor's rasteriser draws no other
    // kind, and the library's own drawing of them must look the same.
    plot->setNotAntialiasedElements(QCP::aePlottables | QCP::aeScatters);
    plot->layer(QStringLiteral("overlay"))->setMode(QCPLayer::lmLogical);
    plotCompositor = new PlotCompositor(plot);

    // The library's constructor queued a replot of its own. Showing the
    // window lays the plot out and replots it at its size before the first
    // paint; the queued one would only draw the same picture again, in front
    // of that paint.
    QCoreApplication::removePostedEvents(plot, QEvent::MetaCall);

    steadyClock.start();
}

void TellurineInterface::createPlotGraphs(QCustomPlot* plot) {
    // The plot shows no legend; a legend item per graph would still be
    // measured, its text shaped, on every replot.
    plot->setAutoAddPlottableToLegend(false);
    plot->addLayer(QStringLiteral("persistence"), plot->layer(QStringLiteral("grid")), QCustomPlot::limBelow);
    persistenceItem = new PersistenceItem(plot);
    persistenceItem->setSelectable(false);
    persistenceItem->setLayer(QStringLiteral("persistence"));
    persistenceItem->setVisible(false);

    auto addGraph = [plot](QCPGraph::LineStyle style, bool selectable) {
        QCPGraph* graph = plot->addGraph();
        graph->setLineStyle(style);
        graph->setSelectable(selectable ? QCP::stWhole : QCP::stNone);
        return graph;
    };
    ch1Graph = addGraph(QCPGraph::lsLine, true);
    ch1RefGraph = addGraph(QCPGraph::lsLine, true);
    ch2Graph = addGraph(QCPGraph::lsLine, true);
    ch2RefGraph = addGraph(QCPGraph::lsLine, true);
    for (int i = 0; i < HistoryDepth; ++i) {
        ch1HistoryGraphs[i] = addGraph(QCPGraph::lsLine, true);
        ch2HistoryGraphs[i] = addGraph(QCPGraph::lsLine, true);
    }
    for (int k = 0; k < 8; ++k) {
        chdGraphs[k] = addGraph(QCPGraph::lsStepCenter, false);
        chdThickGraphs[k] = addGraph(QCPGraph::lsLine, false);
        chdRefGraphs[k] = addGraph(QCPGraph::lsStepCenter, true);
    }
    ch1FftGraph = addGraph(QCPGraph::lsImpulse, true);
    ch2FftGraph = addGraph(QCPGraph::lsImpulse, true);

    xyCurve = new QCPCurve(plot->xAxis, plot->yAxis);
    xyCurve->setLineStyle(QCPCurve::lsLine);
    xyCurve->setVisible(false);
}

void TellurineInterface::createTextItems(QCustomPlot* plot) {
    const QFont font(monoFontFamily, 10, 600);
    auto makeText = [plot, &font](QPointF position, Qt::Alignment alignment, const QString& text,
                                  bool visible) {
        auto* item = new QCPItemText(plot);
        item->setFont(font);
        item->setSelectable(false);
        item->position->setCoords(position);
        if (alignment)
            item->setPositionAlignment(alignment);
        item->setText(text);
        item->setVisible(visible);
        return item;
    };
    for (int k = 0; k < 8; ++k) {
        bitLabels[k] = makeText({0, 0}, {}, QStringLiteral("Bit %1").arg(k), false);
        bitLabels[k]->setClipToAxisRect(false);
        parallelDecodeLabels[k] = makeText({0, 0}, Qt::AlignLeft | Qt::AlignVCenter, QString(), false);
        serialDecodeLabels[k] = makeText({0, 0}, Qt::AlignRight | Qt::AlignVCenter, QString(), false);
    }
    deltaTText = makeText({225, 502}, Qt::AlignRight, QStringLiteral("ΔT = 0 ms"), false);
    inverseDeltaTText = makeText({225, 487}, Qt::AlignRight, QStringLiteral(" 1/ΔT = 0 ms "), false);
    deltaVText = makeText({200, 25}, Qt::AlignLeft, QStringLiteral("ΔV = 0 V"), false);
    vbText = makeText({200, 40}, Qt::AlignLeft, QStringLiteral("Vb = 0 V"), false);
    vaText = makeText({200, 55}, Qt::AlignLeft, QStringLiteral("Va = 0 V"), false);
    hoverText = makeText({100, 10}, Qt::AlignLeft, QString(), true);
    plot->setCursor(Qt::CrossCursor);
}

void TellurineInterface::createCursorItems(QCustomPlot* plot) {
    // Lines that no frame or user has placed yet stay hidden: at their
    // creation places they would cut through the empty plot.
    horizontalCursorLineA = makeLine(plot);
    horizontalCursorLineA->setVisible(false);
    horizontalCursorHandleA = makeMarker(plot, "hcursorA.png", {0, 15});
    horizontalCursorHandleA->topLeft->setCoords(-3, horizontalCursorA);
    horizontalCursorHandleA->setVisible(false);
    attachLine(horizontalCursorLineA, horizontalCursorHandleA->right, {10, 0});

    horizontalCursorLineB = makeLine(plot);
    horizontalCursorLineB->setVisible(false);
    horizontalCursorHandleB = makeMarker(plot, "hcursorB.png", {0, 15});
    horizontalCursorHandleB->topLeft->setCoords(-3, horizontalCursorB);
    horizontalCursorHandleB->setVisible(false);
    attachLine(horizontalCursorLineB, horizontalCursorHandleB->right, {10, 0});

    verticalCursorLineA = makeLine(plot);
    verticalCursorLineA->setVisible(false);
    verticalCursorLineB = makeLine(plot);
    verticalCursorLineB->setVisible(false);
    auto makeVerticalHandle = [plot](const char* picture, QPointF pixel) {
        auto* handle = new QCPItemPixmap(plot);
        handle->setPixmap(bitmap(picture));
        handle->topLeft->setType(QCPItemPosition::ptAbsolute);
        handle->topLeft->setCoords(pixel);
        handle->setVisible(false);
        return handle;
    };
    verticalCursorHandleA = makeVerticalHandle("vcursorA.png", {150, 10});
    attachLine(verticalCursorLineA, verticalCursorHandleA->bottom, {0, 10});
    verticalCursorHandleB = makeVerticalHandle("vcursorB.png", {100, 10});
    attachLine(verticalCursorLineB, verticalCursorHandleB->bottom, {0, 10});

    // The zero markers sit at provisional heights until placeZeroMarkers
    // puts them at their channels' zero lines.
    auto makeZeroMarker = [plot](const char* picture, int y) {
        QPixmap pixmap = bitmap(picture);
        auto* marker = makeMarker(plot, picture, {0, pixmap.height() / 2});
        marker->topLeft->setType(QCPItemPosition::ptAbsolute);
        marker->topLeft->setCoords(2, y);
        marker->setClipToAxisRect(false);
        return marker;
    };
    ch1ZeroLine = makeLine(plot);
    ch1ZeroMarker = makeZeroMarker("chan1-zero.png", horizontalCursorA);
    attachLine(ch1ZeroLine, ch1ZeroMarker->right, {9, 0});
    ch2ZeroLine = makeLine(plot);
    ch2ZeroMarker = makeZeroMarker("chan2-zero.png", horizontalCursorB);
    attachLine(ch2ZeroLine, ch2ZeroMarker->right, {9, 0});
    chdZeroMarker = makeZeroMarker("chand-zero.png", chdMarkerLevel);
    chdZeroMarker->setVisible(false);

    auto makeTriggerMarker = [plot](const char* picture, QPoint hotSpot) {
        MarkerPixmap* marker = makeMarker(plot, picture, hotSpot);
        marker->topLeft->setCoords(150, 250);
        marker->setVisible(false);
        // Its hot spot is kept inside the plot widget, which is wider than
        // the axis rectangle: at the trigger position's extremes a clipped
        // marker would be cut in half.
        marker->setClipToAxisRect(false);
        return marker;
    };
    triggerMarker = makeTriggerMarker("dualr.png", {8, 7});
    windowTriggerMarkerA = makeTriggerMarker("risingg.png", {8, 8});
    windowTriggerMarkerB = makeTriggerMarker("fallingg.png", {8, 5});
}

void TellurineInterface::createTracers(QCustomPlot* plot) {
    for (QCPItemTracer*& tracer : cursorTracers) {
        tracer = new QCPItemTracer(plot);
        tracer->setStyle(QCPItemTracer::tsCircle);
        tracer->setSize(7);
        tracer->setInterpolating(true);
        // Hidden until a redraw gives it a graph: with none it would sit at
        // the plot's origin.
        tracer->setVisible(false);
    }
}

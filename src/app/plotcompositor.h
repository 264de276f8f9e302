#pragma once

#include "traceraster.h"

#include <QImage>
#include <QMetaProperty>
#include <QObject>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QVariant>

#include <cstddef>
#include <utility>
#include <vector>

class QCPAbstractPlottable;
class QCPLayer;
class QCustomPlot;
class QPaintEvent;
class QPainter;

// Remembers what a set of plot objects looked like when last asked, so that a
// picture of them is rendered again only when one of them changed. It reads
// every Qt property of every visible object (so a new property of the library
// is covered without code here) plus the item positions in pixels.
class PictureSignature {
public:
    void begin();
    void add(const QVariant& value);
    void addProperties(const QObject* object);
    void addParentProperties(const QObject* parent);
    // True when anything added since begin() differs from the previous round.
    bool end();

private:
    const std::vector<QMetaProperty>& propertiesOf(const QMetaObject* meta);

    std::vector<std::pair<const QMetaObject*, std::vector<QMetaProperty>>> properties_;
    std::vector<QVariant> values_;
    std::vector<const QObject*> parents_;
    std::size_t count_ = 0;
    bool changed_ = false;
};

// Shows the plot with its traces drawn by our own rasteriser between two
// pictures that QCustomPlot renders only when something else changed: all
// layers under the traces' layer, and the traces' layer (without the traces)
// with every layer above it. A redraw of live traces then touches only the
// pixels the traces cover, and the widget repaints only the tiles that
// changed. A scene holding what the rasteriser does not draw (a selected or
// filled graph, a dashed pen, another scatter shape or line style, a log
// axis) is left to QCustomPlot as it stands.
class PlotCompositor : public QObject {
    Q_OBJECT

public:
    explicit PlotCompositor(QCustomPlot* plot);

    // The redraw for a new frame: in place of QCustomPlot::replot.
    void redraw();

    // True while the compositor, not QCustomPlot, paints the widget.
    bool composing() const { return composing_; }

    // Switched off, the plot is replotted and painted by QCustomPlot alone,
    // as if there were no compositor; on again, the next redraw composes.
    void setActive(bool active);
    bool active() const { return active_; }

    // The share of the plot's area that the last redraw repainted.
    double repaintedShare() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCPLayer* tracesLayer() const;
    bool sceneSupported() const;
    bool drawable(const QCPAbstractPlottable* plottable) const;
    void updateSignatures(QCPLayer* traces);
    void renderLayers(QImage& image, int from, int to, bool under);
    void renderPictures(QCPLayer* traces);
    void drawTraces(QCPLayer* traces);
    QRegion dirtyRegion();
    void drawPlottable(QCPAbstractPlottable* plottable);
    bool sizeChanged() const;
    void paint(QPaintEvent* event);
    bool renderInto(QPainter& painter, const QRegion& region);
    bool paintsWindow(QPainter& painter) const;
    QImage shownFrame() const;

    QCustomPlot* plot_;
    raster::TraceCanvas canvas_;
    QImage under_;
    QImage over_;
    QSize size_;
    qreal ratio_ = 0;
    bool active_ = true;
    bool composing_ = false;
    bool underStale_ = true;
    bool overStale_ = true;
    // What the redraws since the window's last paint asked to repaint.
    QRegion pendingRegion_;
    bool askedWhole_ = false;
    std::vector<QRect> rects_;
    std::vector<raster::Rect> rasterRects_;
    PictureSignature underSignature_;
    PictureSignature overSignature_;
    std::vector<raster::PointF> points_;
};

#pragma once

#include "persistencepaint.h"
#include "picturesignature.h"
#include "textitempainter.h"
#include "traceraster.h"

#include <QImage>
#include <QMetaProperty>
#include <QObject>
#include <QPoint>
#include <QPointer>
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
class PersistenceItem;
class QPaintEvent;
class QPainter;

// Shows the plot with its traces drawn by our own rasteriser between two
// pictures that QCustomPlot renders only when something else changed: all
// layers under the traces' layer, and the traces' layer (without the traces)
// with every layer above it. A redraw of live traces then touches only the
// pixels the traces cover, and the widget repaints only the tiles that
// changed. When objects of a picture change (a read-out text, a cursor), only
// where they drew and now draw is rendered again, by the objects that reach
// there; a replot while composing is such a change, and the library's own
// drawing of it is skipped. A scene holding what the rasteriser does not draw (a selected or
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
    bool updateSignatures(QCPLayer* traces);
    void takePainted(PersistenceItem* persistence);
    static QRegion unite(const std::vector<QRect>& rects);
    QRegion logicalRegion(const QRegion& region, qreal ratio);
    void tilesOf(const QRegion& region);
    void compose();
    void renderPicture(QImage& image, bool over, int top, const QRegion& band, const QRegion* region,
                       std::size_t from = 0);
    bool blendsPersistence() const;
    void coverPart(int top, int rows, const QRegion& part, bool whole);
    QRegion blendPersistence(const QRegion& part);
    bool underSource(const PersistenceItem& item, const raster::Pixel*& pixels, std::ptrdiff_t& stride,
                     QRect& shows, raster::Pixel& colour) const;
    void checkUnderSource();
    void persistBand(int top, int rows, const QRegion& part);
    static QRegion coarsened(const QRegion& region);
    bool allocateBands(int width, int height, qreal ratio);
    QImage& bandImage(int picture, int top);
    void renderBands(const QRegion (&regions)[2], const bool (&whole)[2], const QRegion& painted);
    void renderPictures();
    void drawTraces(QCPLayer* traces);
    QRegion dirtyRegion();
    void drawPlottable(QCPAbstractPlottable* plottable);
    bool sizeChanged() const;
    void stopComposing();
    void paint(QPaintEvent* event);
    bool renderInto(QPainter& painter, const QRegion& region);
    bool paintsWindow(QPainter& painter) const;

    QCustomPlot* plot_;
    raster::TraceCanvas canvas_;
    // One band of rows of each picture, drawn and handed to the canvas,
    // under `bandMargin_` rows more. While an object draws thin dashed
    // lines, which the edge of a band's image would cut, each picture is
    // drawn whole instead, into `tall_`, one picture after the other.
    QImage bands_[2];
    QImage tall_;
    int bandMargin_ = 0;
    QSize size_;
    qreal ratio_ = 0;
    bool active_ = true;
    bool composing_ = false;
    bool underStale_ = true;
    bool overStale_ = true;
    // What the redraws since the window's last paint asked to repaint.
    QRegion pendingRegion_;
    bool askedWhole_ = false;
    // The window's image the canvas last knew the frame in: by its pixels,
    // since at a ratio other than 1 each paint comes with an image object of
    // its own over the same pixels.
    struct WindowImage {
        const void* bits = nullptr;
        QSize size;
        QPoint origin;
        friend bool operator==(const WindowImage&, const WindowImage&) = default;
    };
    WindowImage windowImage_;
    std::vector<QRect> rects_;
    std::vector<raster::Rect> rasterRects_;
    std::vector<raster::Rect> paintedRects_;
    // Where a persistence picture was painted on since it was last drawn
    // into the picture under the traces, in the pictures' pixels.
    QRegion persistencePainted_;
    // The same, row by row of pixels, in the persistence picture's pixels.
    raster::PaintedTiles persistenceRows_;
    std::vector<raster::TraceCanvas::UnderRows> underRows_;
    // The persistence picture the canvas reads in place, while it does.
    QPointer<PersistenceItem> sourceItem_;
    // The persistence picture's place among objects_ (or -1), and which
    // pixels of the picture under the traces the objects drawn after it
    // reach (a bit a pixel, rows of coverWords_ words), as drawn over
    // transparency into the band once the canvas has it: elsewhere its
    // paints are blended into that picture here, not drawn again by
    // QCustomPlot. Known from a drawing of all of the picture with the
    // persistence picture at coverFrom_ - 1, kept up where parts are drawn
    // again.
    long persistenceIndex_ = -1;
    std::vector<std::uint64_t> covered_;
    int coverWords_ = 0;
    std::size_t coverFrom_ = 0;
    // What each picture shows beyond its objects: the plot's size, ratio and
    // background, the axis rect, the layers and their objects in order.
    PictureSignature underSignature_;
    PictureSignature overSignature_;
    // Each object of the pictures, in drawing order, and where it drew.
    struct LayerObject {
        QCPLayerable* object = nullptr;
        bool over = false;
        bool changed = true;
        // Draws a dashed line thin enough that the edge of an image cutting
        // it would move its dashes.
        bool thinDashes = false;
        PictureSignature signature;
        QRect footprint; // in the pictures' pixels
    };
    std::vector<LayerObject> objects_;
    std::vector<QCPLayer*> hiddenForReplot_;
    PropertyCache properties_;
    // The texts of the pictures' text items, laid out once for measuring
    // and drawing them.
    TextItemPainter textPainter_;
    FootprintMeter footprints_{textPainter_};
    std::vector<raster::PointF> points_;
    // The traces as calls of the rasteriser, this compose's and the last
    // one drawn: when they are alike (a change of the scene that leaves the
    // traces alone), the frame shown is kept, not drawn again.
    struct TraceCall {
        raster::Rect clip;
        raster::Pixel color = 0;
        std::uint32_t width = 0;
        std::uint32_t dots = 0;
        std::uint32_t first = 0;
        std::uint32_t count = 0;
    };
    void addTraceCall(bool dots, raster::Pixel color, int width, const raster::Rect& clip);
    std::size_t drawnAlike(std::size_t i) const;
    std::vector<TraceCall> calls_;
    std::vector<TraceCall> drawnCalls_;
    std::vector<raster::PointF> callPoints_;
    std::vector<raster::PointF> drawnPoints_;
};

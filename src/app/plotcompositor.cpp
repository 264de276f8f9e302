// The plot's redraw path for live frames. QCustomPlot redraws a whole
// 1920x1080 scene in several full-frame pixel passes (clear, background,
// layers, then the blend onto the widget); here only the traces are drawn per
// frame, by our own rasteriser, and only the tiles they changed are repainted.

#include "plotcompositor.h"

#include "markerpixmap.h"
#include "persistenceitem.h"
#include "plotinternals.h"

#include <qcustomplot.h>

#include <QBackingStore>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

PlotCompositor::PlotCompositor(QCustomPlot* plot) : QObject(plot), plot_(plot) {
    plot->installEventFilter(this);
    // While the compositor paints, the library's own drawing of a replot
    // would never be shown: its layers are hidden for the replot, which
    // then only lays the plot out.
    connect(plot, &QCustomPlot::beforeReplot, this, [this] {
        if (!composing_ || !active_ || !sceneSupported())
            return;
        // Nor are the library's own buffers: they hold no pixels meanwhile.
        plotinternals::setPaintBuffersIdle(plot_, true);
        for (int i = 0; i < plot_->layerCount(); ++i) {
            QCPLayer* layer = plot_->layer(i);
            if (layer->visible()) {
                layer->setVisible(false);
                hiddenForReplot_.push_back(layer);
            }
        }
    });
    // A replot is a change of the scene like any other: what changed is
    // drawn again. Without the compositor painting, all of it is.
    connect(plot, &QCustomPlot::afterReplot, this, [this] {
        for (QCPLayer* layer : hiddenForReplot_)
            layer->setVisible(true);
        const bool hidden = !hiddenForReplot_.empty();
        hiddenForReplot_.clear();
        if (hidden && plot_->isVisible() && canvas_.width() > 0) {
            compose();
        } else {
            underStale_ = true;
            overStale_ = true;
        }
    });
}

QCPLayer* PlotCompositor::tracesLayer() const {
    if (plot_->plottableCount() == 0)
        return nullptr;
    return plot_->plottable(0)->layer();
}

bool PlotCompositor::updateSignatures(QCPLayer* traces) {
    underSignature_.begin();
    overSignature_.begin();
    underSignature_.add(plot_->size());
    underSignature_.add(plot_->devicePixelRatioF());
    underSignature_.add(QVariant::fromValue(plotinternals::backgroundBrush(plot_)));
    underSignature_.addProperties(plot_->axisRect());
    std::size_t count = 0;
    bool anyChanged = false;
    persistenceIndex_ = -1;
    for (int i = 0; i < plot_->layerCount(); ++i) {
        QCPLayer* layer = plot_->layer(i);
        const bool over = i >= traces->index();
        PictureSignature& signature = over ? overSignature_ : underSignature_;
        signature.add(QVariant::fromValue(quintptr(layer)));
        signature.add(layer->visible());
        if (!layer->visible())
            continue;
        for (QCPLayerable* child : layer->children()) {
            if (qobject_cast<QCPAbstractPlottable*>(child))
                continue;
            // Which objects there are, and their order, belong to the
            // picture; what each looks like, to the object.
            signature.add(QVariant::fromValue(quintptr(child)));
            if (count == objects_.size())
                objects_.emplace_back();
            LayerObject& entry = objects_[count++];
            if (entry.object != child || entry.over != over) {
                entry = LayerObject();
                entry.object = child;
                entry.over = over;
                entry.signature = PictureSignature(&properties_);
            }
            PictureSignature& own = entry.signature;
            own.begin();
            const bool visible = child->realVisibility();
            own.add(visible);
            if (visible) {
                own.addProperties(child);
                // A grid draws at the ticks of its axis, which lies elsewhere.
                if (const auto* axis = qobject_cast<const QCPAxis*>(child->parentLayerable())) {
                    own.add(QVariant::fromValue(axis->range()));
                    own.add(axis->rangeReversed());
                    own.add(int(axis->scaleType()));
                    own.add(QVariant::fromValue(quintptr(axis->ticker().data())));
                } else if (const QCPLayerable* parent = child->parentLayerable()) {
                    signature.addParentProperties(parent);
                }
                if (const auto* axis = qobject_cast<const QCPAxis*>(child)) {
                    own.add(axis->ticker()->tickCount());
                    own.add(axis->ticker()->tickOrigin());
                    if (const auto* fixed = dynamic_cast<const QCPAxisTickerFixed*>(axis->ticker().data()))
                        own.add(fixed->tickStep());
                }
                if (auto* item = qobject_cast<QCPAbstractItem*>(child)) {
                    if (auto* tracer = qobject_cast<QCPItemTracer*>(item))
                        tracer->updatePosition();
                    for (const QCPItemPosition* position : item->positions())
                        own.add(position->pixelPosition());
                    if (const auto* marker = dynamic_cast<const MarkerPixmap*>(item))
                        own.add(marker->hotSpot);
                    if (auto* persistence = dynamic_cast<PersistenceItem*>(item)) {
                        persistenceIndex_ = long(count) - 1;
                        own.add(QVariant::fromValue(persistence->generation()));
                        own.add(persistence->image.size());
                        own.add(persistence->image.devicePixelRatio());
                        takePainted(persistence);
                    }
                }
            }
            entry.changed = own.end();
            anyChanged |= entry.changed;
        }
    }
    objects_.resize(count);
    if (underSignature_.end())
        underStale_ = true;
    if (overSignature_.end())
        overStale_ = true;
    return anyChanged;
}

// A picture comes from QCustomPlot's own drawing of its objects, done here
// as its layers do it. Hiding layers for the moment would not do: an object
// is hidden with the layer of its parent, and every grid's parent axis lies
// on a layer above the traces. The picture is drawn a band of rows at a
// time into `image` (the band, whose first row is row `top` of the
// picture): no full-size copy of either picture is kept beside the
// canvas's. Given a region (in the picture's pixels), only that is drawn
// again, by the objects that reach it, over what the band already holds.
// From object `from` on, over transparency, without the background.
void PlotCompositor::renderPicture(QImage& image, bool over, int top, const QRegion& band,
                                   const QRegion* region, std::size_t from) {
    const qreal ratio = plot_->devicePixelRatioF();
    const QBrush background = from == 0 ? plotinternals::backgroundBrush(plot_) : QBrush();
    const QColor fill =
        !over && background.style() == Qt::SolidPattern ? background.color() : Qt::transparent;
    if (!region)
        image.fill(fill);
    QCPPainter painter(&image);
    // The band's rows lie `top` device pixels up: an exact shift, so that
    // every band draws its pixels as a picture drawn whole would.
    painter.translate(0, -top / ratio);
    if (region) {
        // The region in whole logical pixels, rounded out.
        QRegion logical;
        if (ratio == 1) {
            logical = *region;
        } else {
            rects_.clear();
            for (const QRect& r : *region) {
                const int left = int(std::floor(r.x() / ratio));
                const int rTop = int(std::floor(r.y() / ratio));
                rects_.emplace_back(left, rTop, int(std::ceil((r.x() + r.width()) / ratio)) - left,
                                    int(std::ceil((r.y() + r.height()) / ratio)) - rTop);
            }
            logical = unite(rects_);
        }
        painter.setClipRegion(logical);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(QRect(QPoint(0, 0), plot_->size()), fill);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    if (!over && background.style() != Qt::SolidPattern && background.style() != Qt::NoBrush)
        painter.fillRect(plot_->viewport(), background);
    const QRegion& reach = region ? *region : band;
    for (std::size_t i = from; i < objects_.size(); ++i) {
        const LayerObject& entry = objects_[i];
        if (entry.over != over || entry.footprint.isEmpty() || !reach.intersects(entry.footprint))
            continue;
        painter.save();
        painter.setClipRect(plotinternals::clipRect(entry.object).translated(0, -1),
                            region ? Qt::IntersectClip : Qt::ReplaceClip);
        plotinternals::applyDefaultAntialiasingHint(entry.object, &painter);
        plotinternals::draw(entry.object, &painter);
        painter.restore();
    }
}

// Rows to a band: whole tiles, and where the ratio allows, a whole number of
// logical pixels, so that a band's shift is exact in both.
static int bandRows(qreal ratio) {
    constexpr int Tile = raster::TraceCanvas::TileSize;
    constexpr int Wanted = 128;
    for (int tiles = 1; tiles <= 16; ++tiles) {
        const double logical = tiles * Tile / ratio;
        if (std::abs(logical - std::round(logical)) < 1e-9)
            return tiles * Tile * std::max(1, Wanted / (tiles * Tile));
    }
    return Wanted;
}

// Each picture given to the canvas band by band: drawn whole where it is
// stale, else drawn again only where its objects changed, over the band
// read back from the canvas; and the picture under the traces where a
// persistence picture was painted on, rectangle by rectangle (clipped to a
// rectangle the painter copies the persistence picture row by row, clipped
// to a region of many it puts it together span by span, which costs more
// than the area saved).
void PlotCompositor::renderBands(const QRegion (&regions)[2], const bool (&whole)[2],
                                 const QRegion& paintedFine) {
    const int width = canvas_.width();
    const int height = canvas_.height();
    const qreal ratio = plot_->devicePixelRatioF();
    const int rowsPerBand = bandRows(ratio);
    for (QImage& band : bands_) {
        if (band.width() != width || band.height() != rowsPerBand ||
            band.format() != QImage::Format_ARGB32_Premultiplied) {
            band = QImage(width, rowsPerBand, QImage::Format_ARGB32_Premultiplied);
            if (band.isNull())
                return;
        }
        band.setDevicePixelRatio(ratio);
    }
    auto render = [&](int picture, int top, int rows, const QRegion& part, bool drawWhole) {
        QImage& band = bands_[picture];
        tilesOf(part);
        auto* bits = reinterpret_cast<raster::Pixel*>(band.bits());
        const std::ptrdiff_t stride = band.bytesPerLine() / 4;
        raster::Pixel* under = picture == 0 ? bits : nullptr;
        raster::Pixel* over = picture == 1 ? bits : nullptr;
        if (!drawWhole)
            canvas_.readPictureRows(top, rows, under, stride, over, stride, rasterRects_.data(),
                                    rasterRects_.size());
        renderPicture(band, picture == 1, top, QRegion(0, top, width, rows), drawWhole ? nullptr : &part);
        if (picture == 0)
            coverPart(top, rows, part, drawWhole);
        canvas_.updatePictureRows(top, rows, under, stride, over, stride, rasterRects_.data(),
                                  rasterRects_.size());
    };
    // Drawn again by the library, persistence paints go by coarse blocks:
    // each rectangle costs a pass of its own.
    const bool blend = !paintedFine.isEmpty() && blendsPersistence();
    const QRegion painted = blend ? paintedFine : coarsened(paintedFine);
    for (int top = 0; top < height; top += rowsPerBand) {
        const int rows = std::min(rowsPerBand, height - top);
        const QRect bandRect(0, top, width, rows);
        for (int picture = 0; picture < 2; ++picture) {
            const QRegion part = regions[picture] & bandRect;
            if (!part.isEmpty())
                render(picture, top, rows, part, whole[picture]);
        }
        const QRegion paintedPart = painted & bandRect;
        if (paintedPart.isEmpty())
            continue;
        if (blend) {
            persistBand(top, rows, paintedPart);
        } else {
            for (const QRect& r : paintedPart)
                render(0, top, rows, QRegion(r), false);
        }
    }
}

// The columns of the canvas's tiles that a region meets, in the region's own
// rows: the canvas reads and compares a tile's row for every rectangle that
// meets it, and a banded region cuts a moved line's row of tiles at every
// edge of whatever changed beside it; but a line a few rows high changes
// only those rows of the tiles it crosses.
void PlotCompositor::tilesOf(const QRegion& region) {
    constexpr int Tile = raster::TraceCanvas::TileSize;
    rects_.clear();
    for (const QRect& r : region) {
        const int left = r.x() / Tile * Tile;
        rects_.emplace_back(left, r.y(), (r.x() + r.width() + Tile - 1) / Tile * Tile - left, r.height());
    }
    rasterRects_.clear();
    for (const QRect& r : unite(rects_))
        rasterRects_.push_back(raster::Rect{r.x(), r.y(), r.width(), r.height()});
}

void PlotCompositor::renderPictures() {
    // The signatures were read before the layout: one that moves the axis
    // rect (a range with wider tick labels) moves everything.
    const QRect laidOut = plot_->axisRect()->outerRect();
    const QRect inner = plot_->axisRect()->rect();
    plotinternals::updateLayout(plot_);
    const bool moved = laidOut != plot_->axisRect()->outerRect() || inner != plot_->axisRect()->rect();
    const qreal ratio = plot_->devicePixelRatioF();
    const QSize pixels(qRound(plot_->width() * ratio), qRound(plot_->height() * ratio));
    const QRect all(QPoint(0, 0), pixels);
    // A canvas of another size than the plot's is stale, whatever the
    // signatures say: made again, black and clear (or empty, for a plot of
    // no size or one too large).
    const bool resized = canvas_.width() != pixels.width() || canvas_.height() != pixels.height();
    if (resized)
        canvas_.setPictures(pixels.width(), pixels.height(), nullptr, 0, nullptr, 0);
    if (canvas_.width() == 0) {
        bands_[0] = bands_[1] = QImage();
        return;
    }
    const bool whole[2] = {moved || underStale_ || resized, moved || overStale_ || resized};
    // Of a picture kept, what changed: where its changed objects drew, and
    // where they draw now. Of one drawn whole, where each object draws.
    QRegion regions[2];
    for (LayerObject& entry : objects_) {
        if (whole[entry.over]) {
            entry.footprint = entry.object->realVisibility()
                                  ? footprints_.measure(entry.object, plot_->size(), ratio)
                                  : QRect();
            continue;
        }
        if (!entry.changed)
            continue;
        QRegion& region = regions[entry.over];
        region += entry.footprint;
        entry.footprint = entry.object->realVisibility()
                              ? footprints_.measure(entry.object, plot_->size(), ratio)
                              : QRect();
        region += entry.footprint;
    }
    for (int picture = 0; picture < 2; ++picture)
        regions[picture] = whole[picture] ? QRegion(all) : regions[picture] & all;
    const QRegion painted = whole[0] ? QRegion() : persistencePainted_ & all;
    persistencePainted_ = QRegion();
    renderBands(regions, whole, painted);
    size_ = plot_->size();
    ratio_ = ratio;
    underStale_ = false;
    overStale_ = false;
}

bool PlotCompositor::sizeChanged() const {
    return size_ != plot_->size() || ratio_ != plot_->devicePixelRatioF();
}

void PlotCompositor::setActive(bool active) {
    active_ = active;
    if (!active && composing_) {
        // The library's buffers were idle: the paint that shows them must
        // come after a replot that fills them.
        stopComposing();
        plot_->replot(QCustomPlot::rpQueuedReplot);
    }
}

// From here QCustomPlot paints, from its own buffers, which the next replot
// fills.
void PlotCompositor::stopComposing() {
    composing_ = false;
    plotinternals::setPaintBuffersIdle(plot_, false);
}

void PlotCompositor::redraw() {
    if (!active_ || !sceneSupported()) {
        stopComposing();
        plot_->replot(QCustomPlot::rpRefreshHint);
        return;
    }
    if (!composing_) {
        // The window holds what QCustomPlot painted: all of it is ours to
        // paint again.
        composing_ = true;
        plotinternals::setPaintBuffersIdle(plot_, true);
        underStale_ = overStale_ = true;
        canvas_.forgetWindow();
        pendingRegion_ = QRegion(plot_->rect());
        plot_->update();
    }
    // A hidden plot is drawn when it is first painted.
    if (!plot_->isVisible() || plot_->width() <= 0 || plot_->height() <= 0) {
        underStale_ = overStale_ = true;
        return;
    }
    compose();
}

// The pictures brought up to date where the scene changed, and the traces
// drawn over them; the widget is asked to repaint what changed.
void PlotCompositor::compose() {
    QCPLayer* traces = tracesLayer();
    const bool objectsChanged = updateSignatures(traces);
    if (underStale_ || overStale_ || sizeChanged() || objectsChanged || !persistencePainted_.isEmpty())
        renderPictures();
    if (canvas_.width() == 0)
        return;
    drawTraces(traces);
    const QRegion region = dirtyRegion();
    if (region.isEmpty())
        return;
    pendingRegion_ = pendingRegion_.isEmpty() ? region : pendingRegion_ + region;
    plot_->update(region);
}

// The changed tiles in the widget's coordinates, as a banded region built in
// one step: a region grown rectangle by rectangle costs more than the paint.
QRegion PlotCompositor::dirtyRegion() {
    const qreal ratio = ratio_;
    rects_.clear();
    for (const raster::Rect& r : canvas_.dirtyRects()) {
        const int left = int(std::floor(r.x / ratio));
        const int top = int(std::floor(r.y / ratio));
        const QRect rect(left, top, int(std::ceil((r.x + r.width) / ratio)) - left,
                         int(std::ceil((r.y + r.height) / ratio)) - top);
        // Rounding out to whole logical pixels can make neighbours touch.
        if (!rects_.empty() && rects_.back().top() == rect.top() && rects_.back().right() + 1 >= rect.left())
            rects_.back().setRight(rect.right());
        else
            rects_.push_back(rect);
    }
    QRegion region;
    if (ratio == std::floor(ratio)) {
        region.setRects(rects_.data(), int(rects_.size()));
        return region;
    }
    // At a fractional ratio the rows of tiles round out into overlapping
    // bands, which a banded region must not have: unite them instead.
    return unite(rects_);
}

// In pairs, so that no region grows one rectangle at a time.
QRegion PlotCompositor::unite(const std::vector<QRect>& rects) {
    std::vector<QRegion> parts(rects.begin(), rects.end());
    for (std::size_t step = 1; step < parts.size(); step *= 2)
        for (std::size_t i = 0; i + step < parts.size(); i += 2 * step)
            parts[i] += parts[i + step];
    return parts.empty() ? QRegion() : parts.front();
}

double PlotCompositor::repaintedShare() const {
    if (canvas_.width() == 0 || canvas_.height() == 0)
        return 0;
    double area = 0;
    for (const raster::Rect& r : canvas_.dirtyRects())
        area += double(r.width) * r.height;
    return area / (double(canvas_.width()) * canvas_.height());
}

void PlotCompositor::paint(QPaintEvent* event) {
    QCPLayer* traces = tracesLayer();
    if (underStale_ || overStale_ || sizeChanged() || canvas_.width() == 0) {
        updateSignatures(traces);
        renderPictures();
        if (canvas_.width() == 0)
            return;
        drawTraces(traces);
        // What changed beyond this paint's region is painted next.
        const QRegion region = dirtyRegion();
        pendingRegion_ += region;
        if (!(region - event->region()).isEmpty())
            plot_->update(region);
    }
    QPainter painter(plot_);
    if (renderInto(painter, event->region()))
        return;
    // Scaled by the painter, the window's pixels are not the frame's.
    if (paintsWindow(painter)) {
        canvas_.forgetWindow();
        pendingRegion_ -= event->region();
    }
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const qreal ratio = ratio_;
    const QRect canvasRect(0, 0, canvas_.width(), canvas_.height());
    for (const QRect& r : event->region()) {
        // Rect by rect, so that no image of the whole frame is kept for a
        // paint that comes seldom.
        const QRect area =
            QRectF(r.x() * ratio, r.y() * ratio, r.width() * ratio, r.height() * ratio).toAlignedRect() &
            canvasRect;
        if (area.isEmpty())
            continue;
        QImage part(area.size(), QImage::Format_RGB32);
        if (part.isNull())
            continue;
        const raster::Rect rect{area.x(), area.y(), area.width(), area.height()};
        canvas_.render(reinterpret_cast<raster::Pixel*>(part.bits()), part.bytesPerLine() / 4, -area.x(),
                       -area.y(), &rect, 1);
        part.setDevicePixelRatio(ratio);
        painter.drawImage(
            QRectF(area.x() / ratio, area.y() / ratio, area.width() / ratio, area.height() / ratio), part);
    }
}

bool PlotCompositor::paintsWindow(QPainter& painter) const {
    const QPaintEngine* engine = painter.paintEngine();
    QBackingStore* store = plot_->backingStore();
    return engine && store && engine->paintDevice() == store->paintDevice();
}

// A widget paints into an image (the window's backing store, or the picture
// of a grab) through a painter clipped to the repainted region; with many
// small rectangles the painter's clipping costs more than the pixels, and a
// whole frame composed first would be written twice. When the painter's
// device is such an image at the frame's own scale, the canvas writes into it
// directly: into the window's image, when it holds a frame known to the
// canvas and the paint is the one the redraws asked for, only the pixels the
// traces cover where they changed; otherwise every pixel of the region.
bool PlotCompositor::renderInto(QPainter& painter, const QRegion& region) {
    QPaintEngine* engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster)
        return false;
    QPaintDevice* device = engine->paintDevice();
    if (!device || device->devType() != QInternal::Image)
        return false;
    auto* image = static_cast<QImage*>(device);
    switch (image->format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        break;
    default:
        return false;
    }
    const QTransform transform = painter.deviceTransform();
    const qreal ratio = ratio_;
    const int dx = qRound(transform.dx());
    const int dy = qRound(transform.dy());
    if (transform.type() > QTransform::TxScale || transform.m11() != ratio || transform.m22() != ratio ||
        dx != transform.dx() || dy != transform.dy() || !image->isDetached())
        return false;
    const bool window = paintsWindow(painter);
    painter.end();

    auto* bits = reinterpret_cast<raster::Pixel*>(image->bits());
    const qsizetype stride = image->bytesPerLine() / 4;
    // In the canvas's pixels, cut to the part of it that lies in the image.
    const QRect canvasRect(0, 0, canvas_.width(), canvas_.height());
    const QRect target = image->rect().translated(-dx, -dy) & canvasRect;
    // Written pixel by pixel, past the painter's clip: only where all of the
    // plot shows, or the pixels would land on whatever covers it.
    const QRegion whole(plot_->rect());
    // A window image made again (the window resized) or the plot moved in it
    // holds nothing of ours.
    const WindowImage shown{image->constBits(), image->size(), QPoint(dx, dy)};
    if (window && !(shown == windowImage_))
        canvas_.forgetWindow();
    // Outside what the redraws asked for, the window holds the frame shown
    // already; a paint of more (the whole plot, after a replot) writes only
    // what changed.
    if (window && canvas_.windowKnown() && target == canvasRect && (pendingRegion_ - region).isEmpty() &&
        plot_->visibleRegion() == whole) {
        canvas_.updateWindow(bits, stride, dx, dy);
        pendingRegion_ = QRegion();
        return true;
    }
    rasterRects_.clear();
    for (const QRect& r : region) {
        const QRect area = transform.mapRect(QRectF(r)).toAlignedRect().translated(-dx, -dy) & target;
        if (!area.isEmpty())
            rasterRects_.push_back(raster::Rect{area.x(), area.y(), area.width(), area.height()});
    }
    canvas_.render(bits, stride, dx, dy, rasterRects_.data(), rasterRects_.size());
    if (window) {
        // Outside what changed since, the window held the frame shown; so
        // it does everywhere once all of that is painted. Of a paint that
        // misses some of it, the window holds a mixture.
        const bool covered =
            (whole - region).isEmpty() || (canvas_.windowKnown() && (pendingRegion_ - region).isEmpty());
        pendingRegion_ -= region;
        if (covered && target == canvasRect) {
            canvas_.windowShowsFrame();
            windowImage_ = shown;
            askedWhole_ = false;
        } else {
            canvas_.forgetWindow();
            // One paint of all of it makes the window known again; asked
            // for once, so that a plot that never shows whole does not
            // repaint without end.
            if (!askedWhole_) {
                askedWhole_ = true;
                plot_->update();
            }
        }
    }
    return true;
}

bool PlotCompositor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == plot_ && event->type() == QEvent::Paint && composing_) {
        // A replot that repaints at once paints before it ends: the layers
        // it hid come back now, and everything is drawn afresh.
        if (!hiddenForReplot_.empty()) {
            for (QCPLayer* layer : hiddenForReplot_)
                layer->setVisible(true);
            hiddenForReplot_.clear();
            underStale_ = overStale_ = true;
        }
        if (sceneSupported()) {
            paint(static_cast<QPaintEvent*>(event));
            return true;
        }
        // Something the rasteriser cannot draw came in by a plain replot:
        // QCustomPlot paints from here on, from a replot of its own.
        stopComposing();
        plot_->replot(QCustomPlot::rpQueuedReplot);
    }
    return QObject::eventFilter(watched, event);
}

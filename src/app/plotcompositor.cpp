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

// A persistence picture painted on changes only where the paints went:
// only there is the picture under the traces drawn again, not all of what
// the image covers (which is nearly all of the plot).
void PlotCompositor::takePainted(PersistenceItem* persistence) {
    persistence->painted.take(paintedRects_);
    if (paintedRects_.empty() || persistence->image.isNull())
        return;
    rects_.clear();
    for (const raster::Rect& r : paintedRects_)
        rects_.emplace_back(r.x, r.y, r.width, r.height);
    QRegion painted;
    painted.setRects(rects_.data(), int(rects_.size()));
    // Where the item puts the image's first pixel, in the pictures' pixels.
    const qreal ratio = plot_->devicePixelRatioF();
    const QPointF origin = QPointF(plotinternals::clipRect(persistence).topLeft()) * ratio;
    const QPoint whole(int(std::floor(origin.x())), int(std::floor(origin.y())));
    painted.translate(whole);
    // Off the pixel grid, the image lands a pixel either way.
    if (QPointF(whole) != origin)
        painted += painted.translated(1, 1);
    persistencePainted_ += painted;
}

// A picture comes from QCustomPlot's own drawing of its objects, done here
// as its layers do it. Hiding layers for the moment would not do: an object
// is hidden with the layer of its parent, and every grid's parent axis lies
// on a layer above the traces. Given a region (in the picture's pixels),
// only that is drawn again, by the objects that reach it; the rest of the
// picture stays as it was. Drawn whole, each object's footprint is found
// again.
void PlotCompositor::renderPicture(QImage& image, bool over, const QRegion* region) {
    // The screen's own ratio, so that the frame goes to the window unscaled
    // (the library's buffers keep the ratio the plot was made on).
    const qreal ratio = plot_->devicePixelRatioF();
    const QSize pixels(qRound(plot_->width() * ratio), qRound(plot_->height() * ratio));
    if (!region) {
        // The last picture's memory is used again: a fresh image of a large
        // plot costs a page fault per 4 KiB on its first fill.
        if (image.size() != pixels || image.format() != QImage::Format_ARGB32_Premultiplied)
            image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        if (image.isNull())
            return;
        image.setDevicePixelRatio(ratio);
    }
    const QBrush background = plotinternals::backgroundBrush(plot_);
    const QColor fill =
        !over && background.style() == Qt::SolidPattern ? background.color() : Qt::transparent;
    QCPPainter painter(&image);
    if (region) {
        // The region in whole logical pixels, rounded out.
        QRegion logical;
        if (ratio == 1) {
            logical = *region;
        } else {
            rects_.clear();
            for (const QRect& r : *region) {
                const int left = int(std::floor(r.x() / ratio));
                const int top = int(std::floor(r.y() / ratio));
                rects_.emplace_back(left, top, int(std::ceil((r.x() + r.width()) / ratio)) - left,
                                    int(std::ceil((r.y() + r.height()) / ratio)) - top);
            }
            logical = unite(rects_);
        }
        painter.setClipRegion(logical);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(QRect(QPoint(0, 0), plot_->size()), fill);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else {
        image.fill(fill);
    }
    if (!over && background.style() != Qt::SolidPattern && background.style() != Qt::NoBrush)
        painter.fillRect(plot_->viewport(), background);
    for (LayerObject& entry : objects_) {
        if (entry.over != over)
            continue;
        if (!entry.object->realVisibility()) {
            entry.footprint = QRect();
            continue;
        }
        if (!region)
            entry.footprint = footprint(entry.object, plot_->size(), ratio);
        else if (!region->intersects(entry.footprint))
            continue;
        painter.save();
        painter.setClipRect(plotinternals::clipRect(entry.object).translated(0, -1),
                            region ? Qt::IntersectClip : Qt::ReplaceClip);
        plotinternals::applyDefaultAntialiasingHint(entry.object, &painter);
        plotinternals::draw(entry.object, &painter);
        painter.restore();
    }
}

void PlotCompositor::renderPictures() {
    // The signatures were read before the layout: one that moves the axis
    // rect (a range with wider tick labels) moves everything.
    const QRect laidOut = plot_->axisRect()->outerRect();
    const QRect inner = plot_->axisRect()->rect();
    plotinternals::updateLayout(plot_);
    const bool moved = laidOut != plot_->axisRect()->outerRect() || inner != plot_->axisRect()->rect();
    // A picture of another size than the plot's is stale, whatever the
    // signatures say.
    const qreal ratio = plot_->devicePixelRatioF();
    const QSize pixels(qRound(plot_->width() * ratio), qRound(plot_->height() * ratio));
    const bool underWhole = moved || underStale_ || under_.size() != pixels;
    const bool overWhole = moved || overStale_ || over_.size() != pixels;
    // Of a picture kept, what changed: where its changed objects drew, and
    // where they draw now.
    QRegion changed[2];
    for (LayerObject& entry : objects_) {
        if (!entry.changed || (entry.over ? overWhole : underWhole))
            continue;
        QRegion& region = changed[entry.over];
        region += entry.footprint;
        entry.footprint =
            entry.object->realVisibility() ? footprint(entry.object, plot_->size(), ratio) : QRect();
        region += entry.footprint;
    }
    const QRect all(QPoint(0, 0), pixels);
    for (QRegion& region : changed)
        region &= all;
    const QRegion painted = underWhole ? QRegion() : persistencePainted_ & all;
    persistencePainted_ = QRegion();
    if (underWhole) {
        renderPicture(under_, false, nullptr);
    } else {
        if (!changed[0].isEmpty())
            renderPicture(under_, false, &changed[0]);
        // Rectangle by rectangle: clipped to a rectangle the painter copies
        // the persistence picture row by row, clipped to a region of many it
        // puts it together span by span, which costs more than the area saved.
        for (const QRect& r : painted) {
            const QRegion one(r);
            renderPicture(under_, false, &one);
        }
        changed[0] += painted;
    }
    if (overWhole)
        renderPicture(over_, true, nullptr);
    else if (!changed[1].isEmpty())
        renderPicture(over_, true, &changed[1]);
    if (under_.size() != over_.size() || under_.isNull()) {
        under_ = over_ = QImage();
        canvas_.setPictures(0, 0, nullptr, 0, nullptr, 0);
        return;
    }
    // The canvas keeps a picture not given, and marks only the tiles where
    // a given one changed: moving a cursor repaints the tiles it crossed.
    auto bits = [](const QImage& image, bool given) {
        return given ? reinterpret_cast<const raster::Pixel*>(image.constBits()) : nullptr;
    };
    const std::ptrdiff_t stride = under_.bytesPerLine() / 4;
    if (underWhole || overWhole || canvas_.width() != under_.width() || canvas_.height() != under_.height())
        canvas_.setPictures(under_.width(), under_.height(), bits(under_, underWhole), stride,
                            bits(over_, overWhole), stride);
    const QRegion partly = (underWhole ? QRegion() : changed[0]) + (overWhole ? QRegion() : changed[1]);
    if (!partly.isEmpty()) {
        rasterRects_.clear();
        for (const QRect& r : partly)
            rasterRects_.push_back(raster::Rect{r.x(), r.y(), r.width(), r.height()});
        canvas_.updatePictures(bits(under_, !underWhole && !changed[0].isEmpty()), stride,
                               bits(over_, !overWhole && !changed[1].isEmpty()), stride, rasterRects_.data(),
                               rasterRects_.size());
    }
    size_ = plot_->size();
    ratio_ = under_.devicePixelRatio();
    underStale_ = false;
    overStale_ = false;
}

bool PlotCompositor::sizeChanged() const {
    return size_ != plot_->size() || ratio_ != plot_->devicePixelRatioF();
}

void PlotCompositor::setActive(bool active) {
    active_ = active;
    if (!active)
        composing_ = false;
}

void PlotCompositor::redraw() {
    if (!active_ || !sceneSupported()) {
        composing_ = false;
        plot_->replot(QCustomPlot::rpRefreshHint);
        return;
    }
    if (!composing_) {
        // The window holds what QCustomPlot painted: all of it is ours to
        // paint again.
        composing_ = true;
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
    const QImage frame = shownFrame();
    const qreal ratio = ratio_;
    for (const QRect& r : event->region()) {
        const QRectF source(r.x() * ratio, r.y() * ratio, r.width() * ratio, r.height() * ratio);
        painter.drawImage(QRectF(r), frame, source);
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

// The whole frame as an image, for a paint that cannot build on the last one.
QImage PlotCompositor::shownFrame() const {
    QImage frame(reinterpret_cast<const uchar*>(canvas_.frame()), canvas_.width(), canvas_.height(),
                 canvas_.width() * 4, QImage::Format_RGB32);
    frame.setDevicePixelRatio(ratio_);
    return frame;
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
        composing_ = false;
        plot_->replot(QCustomPlot::rpQueuedReplot);
    }
    return QObject::eventFilter(watched, event);
}

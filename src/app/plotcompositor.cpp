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
    checkUnderSource();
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
    checkUnderSource();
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

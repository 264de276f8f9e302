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
#include <limits>

namespace {

constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

// The value a signature keeps for a property: pictures by their cache key
// (a picture has no equality), line endings by their fields, and types that
// cannot be compared by their type alone.
QVariant comparable(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::QPixmap:
        return qint64(value.value<QPixmap>().cacheKey());
    case QMetaType::QImage:
        return qint64(value.value<QImage>().cacheKey());
    default:
        break;
    }
    if (value.metaType() == QMetaType::fromType<QCPLineEnding>()) {
        const auto ending = value.value<QCPLineEnding>();
        return QRectF(ending.style(), ending.width(), ending.length(), ending.inverted());
    }
    if (!value.metaType().isEqualityComparable())
        return value.typeId();
    return value;
}

// Device pixels of a logical coordinate.
float device(double logical, qreal ratio) {
    return float(logical * ratio);
}

// Every point of a plottable's data, in data order.
template <typename Container, typename Function>
void forEachPoint(const Container& data, Function&& function) {
    for (auto it = data.constBegin(); it != data.constEnd(); ++it)
        function(it->key, it->value);
}

// A plottable with no data draws nothing, whatever its settings.
bool empty(const QCPAbstractPlottable* plottable) {
    if (const auto* graph = qobject_cast<const QCPGraph*>(plottable))
        return graph->data()->isEmpty();
    if (const auto* curve = qobject_cast<const QCPCurve*>(plottable))
        return curve->data()->isEmpty();
    return false;
}

// Whether QCustomPlot draws this element of the plottable antialiased: the
// plot's forced settings first, then the plottable's own.
bool antialiased(const QCPAbstractPlottable* plottable, QCP::AntialiasedElement element, bool own) {
    const QCustomPlot* plot = plottable->parentPlot();
    if (plot->notAntialiasedElements().testFlag(element))
        return false;
    return plot->antialiasedElements().testFlag(element) || own;
}

raster::Pixel premultiplied(const QColor& color) {
    return qPremultiply(color.rgba());
}

int devicePenWidth(const QPen& pen, qreal ratio) {
    const double width = pen.isCosmetic() ? pen.widthF() : pen.widthF() * ratio;
    return qMax(1, int(std::lround(width)));
}

} // namespace

void PictureSignature::begin() {
    count_ = 0;
    changed_ = false;
    parents_.clear();
}

void PictureSignature::add(const QVariant& value) {
    if (count_ < values_.size()) {
        if (!(values_[count_] == value)) {
            values_[count_] = value;
            changed_ = true;
        }
    } else {
        values_.push_back(value);
        changed_ = true;
    }
    ++count_;
}

// Many objects share a parent (the axes their axis rect): its properties
// are read once a round.
void PictureSignature::addParentProperties(const QObject* parent) {
    if (std::find(parents_.begin(), parents_.end(), parent) != parents_.end())
        return;
    parents_.push_back(parent);
    addProperties(parent);
}

void PictureSignature::addProperties(const QObject* object) {
    const QMetaObject* meta = object->metaObject();
    add(QVariant::fromValue(quintptr(meta)));
    for (const QMetaProperty& property : propertiesOf(meta))
        add(comparable(property.read(object)));
}

// Making a QMetaProperty of an enumeration looks the enumeration up by name;
// the few classes of a plot keep theirs.
const std::vector<QMetaProperty>& PictureSignature::propertiesOf(const QMetaObject* meta) {
    for (const auto& [known, properties] : properties_)
        if (known == meta)
            return properties;
    // An axis's ticks and their labels are worked out by each replot from
    // its range and ticker, which are read: as lists they cost more to read
    // and compare than everything else.
    auto derived = [](const QMetaProperty& property) {
        return !property.isWritable() && (property.metaType() == QMetaType::fromType<QVector<double>>() ||
                                          property.metaType() == QMetaType::fromType<QVector<QString>>());
    };
    std::vector<QMetaProperty> properties;
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i)
        if (meta->property(i).isReadable() && !derived(meta->property(i)))
            properties.push_back(meta->property(i));
    properties_.emplace_back(meta, std::move(properties));
    return properties_.back().second;
}

bool PictureSignature::end() {
    if (count_ != values_.size()) {
        values_.resize(count_);
        changed_ = true;
    }
    return changed_;
}

PlotCompositor::PlotCompositor(QCustomPlot* plot) : QObject(plot), plot_(plot) {
    plot->installEventFilter(this);
    // Whoever changes the scene and replots wants all of it drawn again.
    connect(plot, &QCustomPlot::afterReplot, this, [this] {
        underStale_ = true;
        overStale_ = true;
    });
}

QCPLayer* PlotCompositor::tracesLayer() const {
    if (plot_->plottableCount() == 0)
        return nullptr;
    return plot_->plottable(0)->layer();
}

bool PlotCompositor::drawable(const QCPAbstractPlottable* plottable) const {
    const QCPAxis* key = plottable->keyAxis();
    const QCPAxis* value = plottable->valueAxis();
    if (!key || !value || key->orientation() != Qt::Horizontal || key->scaleType() != QCPAxis::stLinear ||
        value->scaleType() != QCPAxis::stLinear || key->axisRect() != value->axisRect())
        return false;
    if (plottable->selected() || plottable->brush().style() != Qt::NoBrush)
        return false;
    // The rasteriser draws hard edges only.
    if (antialiased(plottable, QCP::aePlottables, plottable->antialiased()) ||
        antialiased(plottable, QCP::aeScatters, plottable->antialiasedScatters()))
        return false;
    const Qt::PenStyle pen = plottable->pen().style();
    if (pen != Qt::SolidLine && pen != Qt::NoPen)
        return false;
    QCPScatterStyle scatter;
    if (const auto* graph = qobject_cast<const QCPGraph*>(plottable)) {
        switch (graph->lineStyle()) {
        case QCPGraph::lsNone:
        case QCPGraph::lsLine:
        case QCPGraph::lsStepCenter:
        case QCPGraph::lsImpulse:
            break;
        default:
            return false;
        }
        if (graph->channelFillGraph())
            return false;
        scatter = graph->scatterStyle();
    } else if (const auto* curve = qobject_cast<const QCPCurve*>(plottable)) {
        scatter = curve->scatterStyle();
    } else {
        return false;
    }
    return scatter.shape() == QCPScatterStyle::ssNone || scatter.shape() == QCPScatterStyle::ssDot;
}

// The traces must all lie on one layer, before every item of that layer, so
// that the two pictures sandwich them exactly as QCustomPlot stacks them.
bool PlotCompositor::sceneSupported() const {
    QCPLayer* traces = tracesLayer();
    if (!traces || plot_->openGl() || !plot_->background().isNull())
        return false;
    for (int i = 0; i < plot_->plottableCount(); ++i) {
        QCPAbstractPlottable* plottable = plot_->plottable(i);
        if (plottable->layer() != traces)
            return false;
        if (plottable->realVisibility() && !empty(plottable) && !drawable(plottable))
            return false;
    }
    bool drawnBefore = false;
    for (QCPLayerable* child : traces->children()) {
        if (qobject_cast<QCPAbstractPlottable*>(child)) {
            if (drawnBefore)
                return false;
        } else if (!qobject_cast<QCPLayout*>(child)) {
            drawnBefore = true;
        }
    }
    return true;
}

void PlotCompositor::updateSignatures(QCPLayer* traces) {
    underSignature_.begin();
    overSignature_.begin();
    underSignature_.add(plot_->size());
    underSignature_.add(plot_->devicePixelRatioF());
    underSignature_.add(QVariant::fromValue(plotinternals::backgroundBrush(plot_)));
    underSignature_.addProperties(plot_->axisRect());
    for (int i = 0; i < plot_->layerCount(); ++i) {
        QCPLayer* layer = plot_->layer(i);
        PictureSignature& signature = i < traces->index() ? underSignature_ : overSignature_;
        signature.add(QVariant::fromValue(quintptr(layer)));
        signature.add(layer->visible());
        if (!layer->visible())
            continue;
        for (QCPLayerable* child : layer->children()) {
            if (qobject_cast<QCPAbstractPlottable*>(child))
                continue;
            signature.add(QVariant::fromValue(quintptr(child)));
            const bool visible = child->realVisibility();
            signature.add(visible);
            if (!visible)
                continue;
            signature.addProperties(child);
            // A grid draws at the ticks of its axis, which lies elsewhere.
            if (const auto* axis = qobject_cast<const QCPAxis*>(child->parentLayerable())) {
                signature.add(QVariant::fromValue(axis->range()));
                signature.add(axis->rangeReversed());
                signature.add(int(axis->scaleType()));
                signature.add(QVariant::fromValue(quintptr(axis->ticker().data())));
            } else if (const QCPLayerable* parent = child->parentLayerable()) {
                signature.addParentProperties(parent);
            }
            if (auto* item = qobject_cast<QCPAbstractItem*>(child)) {
                if (auto* tracer = qobject_cast<QCPItemTracer*>(item))
                    tracer->updatePosition();
                for (const QCPItemPosition* position : item->positions())
                    signature.add(position->pixelPosition());
                if (const auto* marker = dynamic_cast<const MarkerPixmap*>(item))
                    signature.add(marker->hotSpot);
                if (const auto* persistence = dynamic_cast<const PersistenceItem*>(item))
                    signature.add(qint64(persistence->image.cacheKey()));
            }
        }
    }
    if (underSignature_.end())
        underStale_ = true;
    if (overSignature_.end())
        overStale_ = true;
}

// Both pictures come from QCustomPlot's own drawing of the layers' objects,
// done here as its layers do it, over a range of layers. Hiding layers for
// the moment would not do: an object is hidden with the layer of its parent,
// and every grid's parent axis lies on a layer above the traces.
void PlotCompositor::renderLayers(QImage& image, int from, int to, bool under) {
    // The screen's own ratio, so that the frame goes to the window unscaled
    // (the library's buffers keep the ratio the plot was made on).
    const qreal ratio = plot_->devicePixelRatioF();
    const QSize pixels(qRound(plot_->width() * ratio), qRound(plot_->height() * ratio));
    // The last picture's memory is used again: a fresh image of a large plot
    // costs a page fault per 4 KiB on its first fill.
    if (image.size() != pixels || image.format() != QImage::Format_ARGB32_Premultiplied)
        image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return;
    image.setDevicePixelRatio(ratio);
    const QBrush background = plotinternals::backgroundBrush(plot_);
    image.fill(under && background.style() == Qt::SolidPattern ? background.color()
                                                               : QColor(Qt::transparent));
    QCPPainter painter(&image);
    if (under && background.style() != Qt::SolidPattern && background.style() != Qt::NoBrush)
        painter.fillRect(plot_->viewport(), background);
    for (int i = from; i < to; ++i) {
        for (QCPLayerable* child : plot_->layer(i)->children()) {
            if (!child->realVisibility() || (!under && qobject_cast<QCPAbstractPlottable*>(child)))
                continue;
            painter.save();
            painter.setClipRect(plotinternals::clipRect(child).translated(0, -1));
            plotinternals::applyDefaultAntialiasingHint(child, &painter);
            plotinternals::draw(child, &painter);
            painter.restore();
        }
    }
}

void PlotCompositor::renderPictures(QCPLayer* traces) {
    plotinternals::updateLayout(plot_);
    // A picture of another size than the plot's is stale, whatever the
    // signatures say.
    const qreal ratio = plot_->devicePixelRatioF();
    const QSize pixels(qRound(plot_->width() * ratio), qRound(plot_->height() * ratio));
    const bool underNew = underStale_ || under_.size() != pixels;
    const bool overNew = overStale_ || over_.size() != pixels;
    if (underNew)
        renderLayers(under_, 0, traces->index(), true);
    if (overNew)
        renderLayers(over_, traces->index(), plot_->layerCount(), false);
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
    canvas_.setPictures(under_.width(), under_.height(), bits(under_, underNew), under_.bytesPerLine() / 4,
                        bits(over_, overNew), over_.bytesPerLine() / 4);
    size_ = plot_->size();
    ratio_ = under_.devicePixelRatio();
    underStale_ = false;
    overStale_ = false;
}

void PlotCompositor::drawPlottable(QCPAbstractPlottable* plottable) {
    const qreal ratio = ratio_;
    const QCPAxis* keyAxis = plottable->keyAxis();
    const QCPAxis* valueAxis = plottable->valueAxis();
    // Both axes are linear, so two points give the whole mapping.
    const double x0 = keyAxis->coordToPixel(0) * ratio;
    const double xScale = keyAxis->coordToPixel(1) * ratio - x0;
    const double y0 = valueAxis->coordToPixel(0) * ratio;
    const double yScale = valueAxis->coordToPixel(1) * ratio - y0;
    // The library's hard-edged drawing puts a point on the pixel nearest to
    // it, the rasteriser on the pixel it lies in: half a pixel apart.
    auto point = [&](double key, double value) {
        return raster::PointF{float(x0 + xScale * key + 0.5), float(y0 + yScale * value + 0.5)};
    };
    // As QCustomPlot clips a plottable: to its axis rectangle, one pixel up.
    const QRect area = keyAxis->axisRect()->rect().translated(0, -1);
    const int left = int(std::floor(area.left() * ratio));
    const int top = int(std::floor(area.top() * ratio));
    const raster::Rect clip{left, top, int(std::ceil((area.right() + 1) * ratio)) - left,
                            int(std::ceil((area.bottom() + 1) * ratio)) - top};

    const QPen pen = plottable->pen();
    const raster::Pixel color = premultiplied(pen.color());
    const int width = devicePenWidth(pen, ratio);
    QCPScatterStyle scatter;
    points_.clear();
    bool lines = pen.style() != Qt::NoPen;

    if (const auto* graph = qobject_cast<const QCPGraph*>(plottable)) {
        scatter = graph->scatterStyle();
        const QCPGraphDataContainer& data = *graph->data();
        switch (graph->lineStyle()) {
        case QCPGraph::lsStepCenter: {
            // Level to halfway, step, level on: as QCustomPlot's centred steps.
            raster::PointF last{};
            bool first = true;
            forEachPoint(data, [&](double key, double value) {
                const raster::PointF p = point(key, value);
                if (!first) {
                    const float middle = (last.x + p.x) * 0.5f;
                    points_.push_back({middle, last.y});
                    points_.push_back({middle, p.y});
                }
                points_.push_back(p);
                last = p;
                first = false;
            });
            break;
        }
        case QCPGraph::lsImpulse: {
            const float base = device(valueAxis->coordToPixel(0), ratio) + 0.5f;
            forEachPoint(data, [&](double key, double value) {
                const raster::PointF p = point(key, value);
                points_.push_back({p.x, base});
                points_.push_back(p);
                points_.push_back({notANumber, notANumber});
            });
            break;
        }
        case QCPGraph::lsNone:
            lines = false;
            [[fallthrough]];
        default:
            forEachPoint(data, [&](double key, double value) { points_.push_back(point(key, value)); });
            break;
        }
        if (lines)
            canvas_.drawPolyline(points_.data(), points_.size(), color, width, clip);
        if (scatter.shape() == QCPScatterStyle::ssDot) {
            points_.clear();
            forEachPoint(data, [&](double key, double value) { points_.push_back(point(key, value)); });
        }
    } else if (const auto* curve = qobject_cast<const QCPCurve*>(plottable)) {
        scatter = curve->scatterStyle();
        forEachPoint(*curve->data(), [&](double key, double value) { points_.push_back(point(key, value)); });
        if (lines && curve->lineStyle() == QCPCurve::lsLine)
            canvas_.drawPolyline(points_.data(), points_.size(), color, width, clip);
    }
    if (scatter.shape() == QCPScatterStyle::ssDot) {
        const QPen dotPen = scatter.isPenDefined() ? scatter.pen() : pen;
        if (dotPen.style() != Qt::NoPen)
            canvas_.drawDots(points_.data(), points_.size(), premultiplied(dotPen.color()),
                             devicePenWidth(dotPen, ratio), clip);
    }
}

void PlotCompositor::drawTraces(QCPLayer* traces) {
    canvas_.beginFrame();
    if (traces->visible()) {
        for (QCPLayerable* child : traces->children()) {
            auto* plottable = qobject_cast<QCPAbstractPlottable*>(child);
            if (plottable && plottable->realVisibility() && !empty(plottable))
                drawPlottable(plottable);
        }
    }
    canvas_.endFrame();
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
    QCPLayer* traces = tracesLayer();
    updateSignatures(traces);
    if (underStale_ || overStale_ || sizeChanged())
        renderPictures(traces);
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
    // bands, which a banded region must not have: unite them instead, in
    // pairs, so that no region grows one rectangle at a time.
    std::vector<QRegion> parts(rects_.begin(), rects_.end());
    for (std::size_t step = 1; step < parts.size(); step *= 2)
        for (std::size_t i = 0; i + step < parts.size(); i += 2 * step)
            parts[i] += parts[i + step];
    return parts.empty() ? region : parts.front();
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
        renderPictures(traces);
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
    if (window && canvas_.windowKnown() && target == canvasRect && region == pendingRegion_ &&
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

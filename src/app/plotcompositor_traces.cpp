// The traces of the plot, drawn by our rasteriser in place of QCustomPlot:
// which plottables it can draw as the library would, and their drawing.

#include "plotcompositor.h"

#include "plotinternals.h"

#include <qcustomplot.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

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

raster::Pixel premultiplied(const QColor& color) {
    return qPremultiply(color.rgba());
}

// A plottable drawn selected as a whole (any selection of a plottable of the
// whole-selection kind, as a click on a trace makes, or one that takes in all
// its data) is drawn with its selection decorator's pen; its dots too, as the
// decorator's scatter style takes over nothing and so lends them that pen.
// Null for a plottable not selected, or selected in part or with a scatter
// style of the decorator's own, which are left to QCustomPlot.
const QCPSelectionDecorator* wholeSelection(const QCPAbstractPlottable* plottable) {
    const QCPSelectionDecorator* decorator = plottable->selectionDecorator();
    if (!plottable->selected() || !decorator || decorator->usedScatterProperties() != QCPScatterStyle::spNone)
        return nullptr;
    if (plottable->selectable() == QCP::stWhole)
        return decorator;
    int count = -1;
    if (const auto* graph = qobject_cast<const QCPGraph*>(plottable))
        count = graph->data()->size();
    else if (const auto* curve = qobject_cast<const QCPCurve*>(plottable))
        count = curve->data()->size();
    if (count < 0 || !plottable->selection().contains(QCPDataSelection(QCPDataRange(0, count))))
        return nullptr;
    return decorator;
}

// The pen the plottable's lines are drawn with.
QPen usedPen(const QCPAbstractPlottable* plottable) {
    const QCPSelectionDecorator* decorator = wholeSelection(plottable);
    return decorator ? decorator->pen() : plottable->pen();
}

int devicePenWidth(const QPen& pen, qreal ratio) {
    const double width = pen.isCosmetic() ? pen.widthF() : pen.widthF() * ratio;
    return qMax(1, int(std::lround(width)));
}

// The rasteriser stamps its width past each end of a run, as a square cap
// does; a flat-capped line ends at its points. Each run's ends move inward
// by half the width, where the run's end segment is long enough.
void trimToFlatCaps(std::vector<raster::PointF>& points, int width) {
    const float half = width * 0.5f;
    auto finite = [&](std::size_t i) {
        return i < points.size() && std::isfinite(points[i].x) && std::isfinite(points[i].y);
    };
    auto pull = [&](std::size_t end, std::size_t towards) {
        const float dx = points[towards].x - points[end].x;
        const float dy = points[towards].y - points[end].y;
        const float length = std::sqrt(dx * dx + dy * dy);
        if (length <= 2 * half)
            return;
        points[end].x += dx * half / length;
        points[end].y += dy * half / length;
    };
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (!finite(i))
            continue;
        std::size_t last = i;
        while (finite(last + 1))
            ++last;
        if (last > i) {
            pull(i, i + 1);
            pull(last, last - 1);
        }
        i = last;
    }
}

} // namespace

bool PlotCompositor::drawable(const QCPAbstractPlottable* plottable) const {
    const QCPAxis* key = plottable->keyAxis();
    const QCPAxis* value = plottable->valueAxis();
    if (!key || !value || key->orientation() != Qt::Horizontal || key->scaleType() != QCPAxis::stLinear ||
        value->scaleType() != QCPAxis::stLinear || key->axisRect() != value->axisRect())
        return false;
    if ((plottable->selected() && !wholeSelection(plottable)) || plottable->brush().style() != Qt::NoBrush)
        return false;
    // The rasteriser draws hard edges only.
    if (plotinternals::antialiased(plottable->parentPlot(), QCP::aePlottables, plottable->antialiased()) ||
        plotinternals::antialiased(plottable->parentPlot(), QCP::aeScatters,
                                   plottable->antialiasedScatters()))
        return false;
    const Qt::PenStyle pen = usedPen(plottable).style();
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

    const QPen pen = usedPen(plottable);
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
                // The library ends impulses flat: one of no length (a
                // zero bin) draws nothing, where a square pen would stamp
                // a dot on the baseline.
                if (!(std::abs(p.y - base) >= 0.5f))
                    return;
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
        if (lines && pen.capStyle() == Qt::FlatCap && width > 1)
            trimToFlatCaps(points_, width);
        if (lines)
            addTraceCall(false, color, width, clip);
        if (scatter.shape() == QCPScatterStyle::ssDot) {
            points_.clear();
            forEachPoint(data, [&](double key, double value) { points_.push_back(point(key, value)); });
        }
    } else if (const auto* curve = qobject_cast<const QCPCurve*>(plottable)) {
        scatter = curve->scatterStyle();
        forEachPoint(*curve->data(), [&](double key, double value) { points_.push_back(point(key, value)); });
        if (lines && curve->lineStyle() == QCPCurve::lsLine)
            addTraceCall(false, color, width, clip);
    }
    if (scatter.shape() == QCPScatterStyle::ssDot) {
        const QPen dotPen = scatter.isPenDefined() ? scatter.pen() : pen;
        if (dotPen.style() != Qt::NoPen)
            addTraceCall(true, premultiplied(dotPen.color()), devicePenWidth(dotPen, ratio), clip);
    }
}

void PlotCompositor::addTraceCall(bool dots, raster::Pixel color, int width, const raster::Rect& clip) {
    TraceCall call;
    call.clip = clip;
    call.color = color;
    call.width = std::uint32_t(width);
    call.dots = dots;
    call.first = std::uint32_t(callPoints_.size());
    call.count = std::uint32_t(points_.size());
    callPoints_.insert(callPoints_.end(), points_.begin(), points_.end());
    calls_.push_back(call);
}

// Bytewise, so that a NaN that breaks a trace compares equal to itself.
template <typename T> static bool sameBytes(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// The call of the frame drawn last with the same points, pen width, clip
// and kind as call `i` of this one (its colour aside), or past the end. The
// trace history's graphs keep their data and change their colour with age,
// and mostly keep their place among the calls.
std::size_t PlotCompositor::drawnAlike(std::size_t i) const {
    const TraceCall& call = calls_[i];
    auto alike = [&](std::size_t j) {
        const TraceCall& was = drawnCalls_[j];
        return was.count == call.count && was.width == call.width && was.dots == call.dots &&
               was.clip == call.clip &&
               std::memcmp(drawnPoints_.data() + was.first, callPoints_.data() + call.first,
                           call.count * sizeof(raster::PointF)) == 0;
    };
    if (i < drawnCalls_.size() && alike(i))
        return i;
    for (std::size_t j = 0; j < drawnCalls_.size(); ++j)
        if (j != i && alike(j))
            return j;
    return drawnCalls_.size();
}

void PlotCompositor::drawTraces(QCPLayer* traces) {
    calls_.clear();
    callPoints_.clear();
    if (traces->visible()) {
        for (QCPLayerable* child : traces->children()) {
            auto* plottable = qobject_cast<QCPAbstractPlottable*>(child);
            if (plottable && plottable->realVisibility() && !empty(plottable))
                drawPlottable(plottable);
        }
    }
    if (sameBytes(calls_, drawnCalls_) && sameBytes(callPoints_, drawnPoints_) && canvas_.repeatFrame())
        return;
    canvas_.beginFrame();
    for (std::size_t i = 0; i < calls_.size(); ++i) {
        const TraceCall& call = calls_[i];
        const raster::PointF* points = callPoints_.data() + call.first;
        const std::size_t drawn = drawnAlike(i);
        if (drawn < drawnCalls_.size() && canvas_.repeatDraw(drawn, call.color))
            continue;
        if (call.dots)
            canvas_.drawDots(points, call.count, call.color, int(call.width), call.clip);
        else
            canvas_.drawPolyline(points, call.count, call.color, int(call.width), call.clip);
    }
    canvas_.endFrame();
    std::swap(calls_, drawnCalls_);
    std::swap(callPoints_, drawnPoints_);
}

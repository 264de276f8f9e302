#include "straightlinepainter.h"

#include "plotinternals.h"

#include <qcustomplot.h>

#include <cmath>

namespace {

// Pointers to protected members, formed through derived classes, reach them
// legally; the classes are never instantiated.
struct LineAccess : QCPItemStraightLine {
    using Clipped = QLineF (QCPItemStraightLine::*)(const QCPVector2D&, const QCPVector2D&,
                                                    const QRect&) const;
    using Pen = QPen (QCPItemStraightLine::*)() const;
    static Clipped clippedMember() { return &LineAccess::getRectClippedStraightLine; }
    static Pen penMember() { return &LineAccess::mainPen; }
};

struct PainterAccess : QCPPainter {
    static bool QCPPainter::*antialiasingMember() { return &PainterAccess::mIsAntialiasing; }
};

// Device pixels from a line's end beyond the clip: a cap reaches half a
// pixel past the end, antialiasing one pixel more.
constexpr double EndMargin = 3;
constexpr int MaxParts = 8;

// The length in whole device pixels after which the dashes of a pen the
// painter draws pixel by pixel repeat, or 0 where it draws otherwise or its
// pattern does not come out in whole pixels.
int patternPixels(const QPen& pen, qreal scale) {
    if (!drawnPixelByPixel(pen, scale))
        return 0;
    if (pen.style() == Qt::SolidLine)
        return 1;
    double sum = 0;
    for (qreal dash : pen.dashPattern()) {
        if (dash != std::floor(dash) || dash < 1)
            return 0;
        sum += dash;
    }
    return sum >= 1 && sum <= 4096 ? int(sum) : 0;
}

// The line as drawn: the library's painter puts a line on whole pixels
// unless it antialiases.
QLineF drawnLine(const QLineF& line, QCPPainter* painter) {
    if (painter->*PainterAccess::antialiasingMember() || painter->modes().testFlag(QCPPainter::pmVectorized))
        return line;
    return QLineF(line.toLine());
}

// A move of this many logical pixels along a line is a whole number of the
// pattern's lengths in device pixels, and keeps a line on whole pixels on
// whole pixels; 0 if no small one is.
int patternStep(double scale, int period) {
    for (int k = 1; k <= 64; ++k) {
        const double pixels = k * scale;
        if (pixels == std::floor(pixels) && int(pixels) % period == 0)
            return k;
    }
    return 0;
}

// `line` (as drawn, in the painter's coordinates) with its ends moved
// inward by whole steps to no nearer than `keepFrom`..`keepTo` (device
// pixels along the line's axis), as far as keeps every pixel there the
// same; false where an end cannot move exactly or the ends would cross.
bool shortened(const QLineF& line, const QTransform& device, bool alongX, int step, double keepFrom,
               double keepTo, QLineF& result) {
    const QPointF ends[2] = {device.map(line.p1()), device.map(line.p2())};
    auto along = [alongX](const QPointF& p) { return alongX ? p.x() : p.y(); };
    const double scale = alongX ? device.m11() : device.m22();
    QPointF moved[2] = {line.p1(), line.p2()};
    for (int i = 0; i < 2; ++i) {
        const double at = along(ends[i]);
        const double other = along(ends[1 - i]);
        // Inward, toward the other end, up to the kept span.
        const double room = other > at ? keepFrom - at : at - keepTo;
        const double steps = std::floor(room / (step * scale));
        if (steps <= 0)
            continue;
        const double logical = (other > at ? 1 : -1) * steps * step;
        QPointF candidate = moved[i];
        (alongX ? candidate.rx() : candidate.ry()) += logical;
        // Exactly the device pixels wanted, or the dashes and the
        // antialiasing of the pixels left could shift.
        const QPointF wanted = alongX ? QPointF(ends[i].x() + logical * scale, ends[i].y())
                                      : QPointF(ends[i].x(), ends[i].y() + logical * scale);
        if (device.map(candidate) != wanted)
            return false;
        moved[i] = candidate;
    }
    // Still the same way round, and longer than a point (which the painter
    // draws otherwise).
    const double length = along(device.map(moved[1])) - along(device.map(moved[0]));
    if (length * (along(ends[1]) - along(ends[0])) <= 0 || std::abs(length) < 1)
        return false;
    result = QLineF(moved[0], moved[1]);
    return true;
}

// The pieces of `line` that the painter's clip needs, into `parts`: as
// many as the clip has places apart along the line (each run of the line
// through the clip, grown by the margin and the pattern, lies far enough
// from the next that what one piece draws beyond its run the clip hides),
// or the whole line. Returns how many.
int visibleParts(const QLineF& line, QCPPainter* painter, QLineF (&parts)[MaxParts]) {
    parts[0] = line;
    const QPaintDevice* target = painter->device();
    if (!painter->hasClipping() || !target || target->devType() != QInternal::Image)
        return 1;
    const QTransform device = painter->deviceTransform();
    if (device.type() > QTransform::TxScale || device.m11() <= 0 || device.m22() <= 0)
        return 1;
    const QLineF drawn = drawnLine(line, painter);
    const QPointF a = device.map(drawn.p1());
    const QPointF b = device.map(drawn.p2());
    const bool alongX = a.y() == b.y();
    if (!alongX && a.x() != b.x())
        return 1;
    const int period = patternPixels(painter->pen(), device.m11());
    if (period == 0)
        return 1;
    // A line the painter cuts at the image's edge has its dashes begin
    // there: only a line wholly inside the image may move its ends. (An
    // image's size is in device pixels.)
    const double extent = alongX ? target->width() : target->height();
    const double low = std::min(alongX ? a.x() : a.y(), alongX ? b.x() : b.y());
    const double high = std::max(alongX ? a.x() : a.y(), alongX ? b.x() : b.y());
    if (period > 1 && (low < 1 || high > extent - 2))
        return 1;
    // The clip where the line can draw: a strip along it, a few pixels
    // wide, cut into its runs along the line. In the painter's coordinates
    // a clip is rounded to whole pixels; a pixel more each way covers that.
    const QRectF strip = device.inverted().mapRect(alongX ? QRectF(low - 4, a.y() - 4, high - low + 8, 8)
                                                          : QRectF(a.x() - 4, low - 4, 8, high - low + 8));
    const QRegion reach = painter->clipRegion() & strip.toAlignedRect();
    struct Run {
        double from;
        double to;
    };
    Run runs[MaxParts];
    int count = 0;
    for (const QRect& r : reach) {
        const QRectF onDevice = device.mapRect(QRectF(r).adjusted(-1, -1, 1, 1));
        const Run run{alongX ? onDevice.left() : onDevice.top(),
                      alongX ? onDevice.right() : onDevice.bottom()};
        // A region lists its rectangles row by row: runs along a row come
        // in order, along a column they may not.
        int i = 0;
        while (i < count && runs[i].to < run.from)
            ++i;
        if (i < count && runs[i].from <= run.to) {
            runs[i].from = std::min(runs[i].from, run.from);
            runs[i].to = std::max(runs[i].to, run.to);
        } else {
            if (count == MaxParts)
                return 1;
            for (int j = count; j > i; --j)
                runs[j] = runs[j - 1];
            runs[i] = run;
            ++count;
        }
    }
    const int step = patternStep(alongX ? device.m11() : device.m22(), period);
    if (count == 0 || step == 0)
        return 1;
    // Runs so near that their pieces could meet are one run: a piece may
    // reach the margin and up to one step beyond its run, its cap and
    // antialiasing two pixels more.
    const double reachBeyond = EndMargin + step * (alongX ? device.m11() : device.m22()) + 2;
    int merged = 0;
    for (int i = 0; i < count; ++i) {
        if (merged > 0 && runs[i].from - runs[merged - 1].to < 2 * reachBeyond)
            runs[merged - 1].to = std::max(runs[merged - 1].to, runs[i].to);
        else
            runs[merged++] = runs[i];
    }
    int pieces = 0;
    for (int i = 0; i < merged; ++i) {
        // A run beyond the line's ends gets none of its pixels.
        if (runs[i].from - EndMargin > high || runs[i].to + EndMargin < low)
            continue;
        if (!shortened(drawn, device, alongX, step, runs[i].from - EndMargin, runs[i].to + EndMargin,
                       parts[pieces])) {
            parts[0] = line;
            return 1;
        }
        ++pieces;
    }
    return pieces;
}

} // namespace

bool drawnPixelByPixel(const QPen& pen, qreal scale) {
    return pen.style() != Qt::NoPen && (pen.isCosmetic() ? pen.widthF() : pen.widthF() * scale) <= 1;
}

// What the library's draw strokes.
QLineF straightLineShown(const QCPItemStraightLine* item, QPen& pen) {
    const QCPVector2D start(item->point1->pixelPosition());
    const QCPVector2D end(item->point2->pixelPosition());
    pen = (item->*LineAccess::penMember())();
    const int clipPad = int(std::ceil(pen.widthF()));
    return (item->*LineAccess::clippedMember())(
        start, end - start, plotinternals::clipRect(item).adjusted(-clipPad, -clipPad, clipPad, clipPad));
}

bool drawStraightLine(QCPItemStraightLine* item, QCPPainter* painter) {
    if (item->metaObject() != &QCPItemStraightLine::staticMetaObject)
        return false;
    QPen pen;
    const QLineF line = straightLineShown(item, pen);
    if (line.isNull())
        return true;
    painter->setPen(pen);
    QLineF parts[MaxParts];
    const int count = visibleParts(line, painter, parts);
    for (int i = 0; i < count; ++i)
        painter->drawLine(parts[i]);
    return true;
}

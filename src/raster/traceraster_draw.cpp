// The canvas's drawing half: clipped segments, polylines and dots stamped
// with a square pen into the frame being drawn, as runs along tile rows and
// columns.

#include "tracecanvas_internal.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace raster {

using detail::blend;
using detail::MaxPen;

namespace {

// floor() for values well inside the int range, without a library call.
inline int floorToInt(double v) {
    const int t = static_cast<int>(v);
    return t - (v < t ? 1 : 0);
}

inline bool finite(const PointF& p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

// Cuts the segment to the closed box [lx, hx] x [ly, hy]. Each intersection
// is measured from whichever end lies nearer the boundary, so that a segment
// from a sample on screen to one at 1e30 keeps its direction on screen.
bool clipSegment(double& x0, double& y0, double& x1, double& y1, double lx, double ly, double hx, double hy) {
    auto outcode = [&](double x, double y) {
        int code = 0;
        if (x < lx)
            code |= 1;
        else if (x > hx)
            code |= 2;
        if (y < ly)
            code |= 4;
        else if (y > hy)
            code |= 8;
        return code;
    };
    // Along the line through (px, py) and (qx, qy), the other coordinate
    // where the first one equals `at`.
    auto cross = [](double at, double px, double py, double qx, double qy) {
        if (std::fabs(at - qx) < std::fabs(at - px))
            return qy + (at - qx) * ((py - qy) / (px - qx));
        return py + (at - px) * ((qy - py) / (qx - px));
    };
    // Each pass puts one end on a boundary; rounding can need a few more.
    for (int pass = 0; pass < 8; ++pass) {
        const int c0 = outcode(x0, y0);
        const int c1 = outcode(x1, y1);
        if ((c0 | c1) == 0)
            return true;
        if (c0 & c1)
            return false;
        const bool moveFirst = c0 != 0;
        double& px = moveFirst ? x0 : x1;
        double& py = moveFirst ? y0 : y1;
        const double qx = moveFirst ? x1 : x0;
        const double qy = moveFirst ? y1 : y0;
        const int code = moveFirst ? c0 : c1;
        if (code & 3) {
            // The other end lies on the inner side of this boundary, so
            // px != qx.
            const double at = (code & 1) ? lx : hx;
            py = cross(at, px, py, qx, qy);
            px = at;
        } else {
            const double at = (code & 4) ? ly : hy;
            px = cross(at, py, px, qy, qx);
            py = at;
        }
    }
    x0 = std::clamp(x0, lx, hx);
    x1 = std::clamp(x1, lx, hx);
    y0 = std::clamp(y0, ly, hy);
    y1 = std::clamp(y1, ly, hy);
    return true;
}

} // namespace

void TraceCanvas::beginFrame() {
    drawing_.clear();
}

bool TraceCanvas::startDraw(Pixel color, int size, const Rect& clip, Pen& pen) {
    if (width_ == 0 || (color >> 24) == 0 || drawing_.colors.size() >= Entry::MaxCalls)
        return false;
    const long long cx0 = std::max<long long>(clip.x, 0);
    const long long cy0 = std::max<long long>(clip.y, 0);
    const long long cx1 = std::min<long long>(static_cast<long long>(clip.x) + clip.width, width_);
    const long long cy1 = std::min<long long>(static_cast<long long>(clip.y) + clip.height, height_);
    if (cx0 >= cx1 || cy0 >= cy1)
        return false;
    pen.size = std::clamp(size, 1, MaxPen);
    pen.lead = pen.size / 2;
    pen.x0 = int(cx0);
    pen.y0 = int(cy0);
    pen.x1 = int(cx1);
    pen.y1 = int(cy1);
    pen.call = std::uint32_t(drawing_.colors.size());
    drawing_.colors.push_back(color);
    return true;
}

void TraceCanvas::endDraw(std::size_t first) {
    drawing_.requests.push_back(Request{std::uint32_t(first), std::uint32_t(drawing_.entries.size())});
}

// A call's entries do not depend on the calls before it (runs of different
// calls never merge), nor on its number, which is all that is rewritten.
bool TraceCanvas::repeatDraw(std::size_t request, Pixel color) {
    if (request >= ended_.requests.size() || ended_.requests[request].first == Request::Refused)
        return false;
    const Request was = ended_.requests[request];
    if ((color >> 24) == 0 || drawing_.colors.size() >= Entry::MaxCalls) {
        refuseDraw();
        return true;
    }
    const auto call = std::uint32_t(drawing_.colors.size());
    drawing_.colors.push_back(color);
    std::vector<Entry>& entries = drawing_.entries;
    const std::size_t first = entries.size();
    entries.resize(first + (was.end - was.first));
    const Entry* from = ended_.entries.data() + was.first;
    constexpr std::uint32_t shape = (std::uint32_t(1) << Entry::CallShift) - 1;
    for (std::size_t k = 0; k < was.end - was.first; ++k)
        entries[first + k] = Entry{from[k].cell, (from[k].info & shape) | call << Entry::CallShift};
    endDraw(first);
    return true;
}

inline std::uint32_t TraceCanvas::cellAt(int x, int y) const {
    const std::uint32_t tile = (std::uint32_t(y / TileSize) << shift_) | std::uint32_t(x / TileSize);
    return tile << 8 | std::uint32_t(y % TileSize) << 4 | std::uint32_t(x % TileSize);
}

// Only notes the pixels: blending waits for the render, which meets them
// tile by tile. A run that starts within or right after the last run of the
// same call, along the same row or column of the same tile, lengthens it, so
// that a level or upright trace costs an entry per tile, not per pixel, and
// the joint pixel of consecutive segments is noted once.
inline void TraceCanvas::putRun(std::uint32_t cell, std::uint32_t length, bool upright, const Pen& pen) {
    std::vector<Entry>& entries = drawing_.entries;
    upright = upright && length > 1;
    if (!entries.empty()) {
        Entry& last = entries.back();
        if (last.call() == pen.call && (last.cell >> 8) == (cell >> 8)) {
            const std::uint32_t lx = last.cell & 15, ly = last.cell >> 4 & 15;
            const std::uint32_t x = cell & 15, y = cell >> 4 & 15;
            const std::uint32_t lastLength = last.length();
            const std::uint32_t keep = last.info & ~std::uint32_t(31);
            if (y == ly && !upright && !last.upright() && x >= lx && x <= lx + lastLength) {
                const std::uint32_t end = std::max(lx + lastLength, x + length);
                last.info = keep | (end - lx - 1);
                return;
            }
            if (x == lx && (upright || length == 1) && (last.upright() || lastLength == 1) && y >= ly &&
                y <= ly + lastLength) {
                const std::uint32_t end = std::max(ly + lastLength, y + length);
                last.info = keep | (end - ly > 1 ? Entry::Upright : 0) | (end - ly - 1);
                return;
            }
        }
    }
    entries.push_back(
        Entry{cell, pen.call << Entry::CallShift | (upright ? Entry::Upright : 0) | (length - 1)});
}

// An inclusive span a .. b of row `line` (or, upright, of column `line`),
// clipped here, cut where it crosses into the next tile.
inline void TraceCanvas::span(bool upright, int line, int a, int b, const Pen& pen) {
    const int lineLow = upright ? pen.x0 : pen.y0;
    const int lineHigh = upright ? pen.x1 : pen.y1;
    if (line < lineLow || line >= lineHigh)
        return;
    a = std::max(a, upright ? pen.y0 : pen.x0);
    b = std::min(b, (upright ? pen.y1 : pen.x1) - 1);
    for (int at = a; at <= b;) {
        const int end = std::min(b, at | (TileSize - 1));
        putRun(upright ? cellAt(line, at) : cellAt(at, line), std::uint32_t(end - at + 1), upright, pen);
        at = end + 1;
    }
}

// Columns xa .. xb of rows ya .. yb, cut to the clip, as spans along the
// rows or along the columns (the longer way, fewest runs).
void TraceCanvas::fillRect(int xa, int xb, int ya, int yb, bool alongRows, const Pen& pen) {
    xa = std::max(xa, pen.x0);
    xb = std::min(xb, pen.x1 - 1);
    ya = std::max(ya, pen.y0);
    yb = std::min(yb, pen.y1 - 1);
    if (alongRows) {
        for (int y = ya; y <= yb; ++y)
            span(false, y, xa, xb, pen);
    } else {
        for (int x = xa; x <= xb; ++x)
            span(true, x, ya, yb, pen);
    }
}

void TraceCanvas::stampSquare(int cx, int cy, const Pen& pen) {
    fillRect(cx - pen.lead, cx - pen.lead + pen.size - 1, cy - pen.lead, cy - pen.lead + pen.size - 1, true,
             pen);
}

// Steps along the major axis one pixel at a time, sampling the line at each
// pixel's centre (kept within the segment), so that the pixels form an
// 8-connected path that does not depend on the direction of travel.
void TraceCanvas::drawSegment(double x0, double y0, double x1, double y1, const Pen& pen) {
    // Far enough outside the clip that cutting the segment there changes no
    // pixel the pen can reach.
    const double margin = double(pen.size) + 2.0;
    const double lx = pen.x0 - margin, ly = pen.y0 - margin;
    const double hx = pen.x1 + margin, hy = pen.y1 + margin;
    const bool inside =
        x0 >= lx && x0 <= hx && x1 >= lx && x1 <= hx && y0 >= ly && y0 <= hy && y1 >= ly && y1 <= hy;
    if (!inside && !clipSegment(x0, y0, x1, y1, lx, ly, hx, hy))
        return;
    // Level and upright segments, most of a logic trace, are plain spans
    // (every sample of them falls in the same row or column), and with a
    // wide pen a rectangle of them, laid along the segment.
    {
        const int r0 = floorToInt(y0);
        const int c0 = floorToInt(x0);
        const int r1 = floorToInt(y1);
        const int c1 = floorToInt(x1);
        if (r0 == r1 || c0 == c1) {
            fillRect(std::min(c0, c1) - pen.lead, std::max(c0, c1) - pen.lead + pen.size - 1,
                     std::min(r0, r1) - pen.lead, std::max(r0, r1) - pen.lead + pen.size - 1, r0 == r1, pen);
            return;
        }
    }
    const bool xMajor = std::fabs(x1 - x0) >= std::fabs(y1 - y0);
    if (!xMajor) {
        std::swap(x0, y0);
        std::swap(x1, y1);
    }
    // Now in (major, minor) coordinates.
    if (x0 > x1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    const double slope = x1 > x0 ? (y1 - y0) / (x1 - x0) : 0.0;
    auto minorAt = [&](int c) {
        double at = c + 0.5;
        if (at < x0)
            at = x0;
        if (at > x1)
            at = x1;
        return floorToInt(y0 + (at - x0) * slope);
    };
    // Pixels of the path this far outside the clip along the major axis
    // still reach into it with their pen.
    const int reach = pen.size - 1;
    const int first = std::max(floorToInt(x0), (xMajor ? pen.x0 : pen.y0) - reach);
    const int last = std::min(floorToInt(x1), (xMajor ? pen.x1 : pen.y1) - 1 + reach);
    if (first > last)
        return;
    // Consecutive pixels of the path that share their minor coordinate are
    // one run, and the pen's squares centred on a run make one rectangle,
    // laid along the major axis: a steep trace is mostly upright runs.
    auto run = [&](int minor, int a, int b) {
        const int majorA = a - pen.lead;
        const int majorB = b - pen.lead + pen.size - 1;
        const int minorA = minor - pen.lead;
        const int minorB = minor - pen.lead + pen.size - 1;
        if (xMajor)
            fillRect(majorA, majorB, minorA, minorB, true, pen);
        else
            fillRect(minorA, minorB, majorA, majorB, false, pen);
    };
    int runStart = first;
    int runMinor = minorAt(first);
    for (int c = first + 1; c <= last; ++c) {
        const int r = minorAt(c);
        if (r != runMinor) {
            run(runMinor, runStart, c - 1);
            runStart = c;
            runMinor = r;
        }
    }
    run(runMinor, runStart, last);
}

void TraceCanvas::drawPolyline(const PointF* points, std::size_t count, Pixel color, int width, Rect clip) {
    Pen pen;
    if (!points || count < 2 || !startDraw(color, width, clip, pen)) {
        refuseDraw();
        return;
    }
    const std::size_t first = drawing_.entries.size();
    for (std::size_t i = 1; i < count; ++i) {
        const PointF& a = points[i - 1];
        const PointF& b = points[i];
        if (finite(a) && finite(b))
            drawSegment(a.x, a.y, b.x, b.y, pen);
    }
    endDraw(first);
}

void TraceCanvas::drawDots(const PointF* points, std::size_t count, Pixel color, int size, Rect clip) {
    Pen pen;
    if (!points || count == 0 || !startDraw(color, size, clip, pen)) {
        refuseDraw();
        return;
    }
    const std::size_t first = drawing_.entries.size();
    const double margin = double(pen.size) + 2.0;
    for (std::size_t i = 0; i < count; ++i) {
        const PointF& p = points[i];
        if (!finite(p))
            continue;
        if (p.x < pen.x0 - margin || p.x > pen.x1 + margin || p.y < pen.y0 - margin || p.y > pen.y1 + margin)
            continue;
        stampSquare(floorToInt(p.x), floorToInt(p.y), pen);
    }
    endDraw(first);
}

} // namespace raster

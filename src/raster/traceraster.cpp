#include "traceraster.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace raster {

namespace {

// Larger pictures would not fit the 32-bit offsets; a plot is far smaller.
constexpr int MaxSide = 1 << 15;
// A pen wider than this covers any canvas from anywhere it can reach.
constexpr int MaxPen = 4 * MaxSide;

constexpr Pixel OpaqueBlack = 0xff000000u;

// src over dst, both premultiplied: dst * (255 - alpha) / 255 on two
// channels at a time, rounded, without a division.
inline Pixel blend(Pixel src, Pixel dst) {
    const std::uint32_t inv = 255u - (src >> 24);
    std::uint32_t rb = (dst & 0x00ff00ffu) * inv;
    std::uint32_t ag = ((dst >> 8) & 0x00ff00ffu) * inv;
    rb = ((rb + ((rb >> 8) & 0x00ff00ffu) + 0x00800080u) >> 8) & 0x00ff00ffu;
    ag = (ag + ((ag >> 8) & 0x00ff00ffu) + 0x00800080u) & 0xff00ff00u;
    return src + (rb | ag);
}

inline Pixel compose(Pixel over, Pixel canvas) {
    const std::uint32_t alpha = over >> 24;
    if (alpha == 0)
        return canvas;
    if (alpha == 255)
        return over;
    return blend(over, canvas);
}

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

// Reserves room for n items without touching it, and on Linux asks for huge
// pages first: a trace crosses rows all the time, and with small pages nearly
// every row would cost a page-table walk.
template <typename T> void reserveLarge(std::vector<T>& v, std::size_t n) {
    if (v.capacity() >= n)
        return;
    v = std::vector<T>();
#ifdef __linux__
    constexpr std::size_t Huge = std::size_t(2) << 20;
    v.reserve(n + Huge / sizeof(T));
    const auto begin = reinterpret_cast<std::uintptr_t>(v.data());
    const auto end = begin + v.capacity() * sizeof(T);
    const auto aligned = (begin + Huge - 1) & ~(Huge - 1);
    if (end > aligned + Huge)
        madvise(reinterpret_cast<void*>(aligned), (end - aligned) & ~(Huge - 1), MADV_HUGEPAGE);
#else
    v.reserve(n);
#endif
}

// Copies a row of up to a tile's width, mapped, and tells whether it
// changed; an unchanged row is not written, so that its memory stays clean.
template <typename Map> bool copyRow(Pixel* to, const Pixel* from, int count, Map map) {
    Pixel row[TraceCanvas::TileSize];
    bool changed = false;
    for (int x = 0; x < count; ++x) {
        row[x] = map(from[x]);
        changed |= row[x] != to[x];
    }
    if (changed)
        std::copy_n(row, count, to);
    return changed;
}

} // namespace

struct TraceCanvas::Pen {
    int size;
    // The square of a pen centred on pixel (c, r) covers columns
    // c - lead .. c - lead + size - 1, and the same for rows.
    int lead;
    // Where drawing may land, half-open: the clip rect within the canvas.
    int x0, y0, x1, y1;
    std::uint32_t call;
};

void TraceCanvas::Frame::clear() {
    entries.clear();
    colors.clear();
    tiles.clear();
    starts.clear();
}

void TraceCanvas::setPictures(int width, int height, const Pixel* under, std::ptrdiff_t underStride,
                              const Pixel* over, std::ptrdiff_t overStride) {
    frameStale_ = true;
    if (width <= 0 || height <= 0 || width > MaxSide || height > MaxSide) {
        drawing_.clear();
        for (Frame& f : frames_)
            f.clear();
        shown_ = 0;
        inWindow_ = -1;
        dirty_.clear();
        width_ = height_ = 0;
        shift_ = 0;
        picturesChanged_ = windowPicturesChanged_ = false;
        allDirty_ = false;
        under_.clear();
        over_.clear();
        overTiles_.clear();
        uniformTiles_.clear();
        tileColors_.clear();
        changedTiles_.clear();
        windowChangedTiles_.clear();
        counts_.clear();
        shownSlot_.clear();
        frame_.clear();
        return;
    }
    const bool sameSize = width == width_ && height == height_;
    if (!sameSize) {
        drawing_.clear();
        for (Frame& f : frames_)
            f.clear();
        shown_ = 0;
        inWindow_ = -1;
        width_ = width;
        height_ = height;
        const int tilesPerRow = (width + TileSize - 1) / TileSize;
        const int tileRows = (height + TileSize - 1) / TileSize;
        shift_ = 0;
        while ((1 << shift_) < tilesPerRow)
            ++shift_;
        const std::size_t tileSlots = std::size_t(tileRows) << shift_;
        const std::size_t area = tileSlots * TileSize * TileSize;
        // The ends of the last tiles lie outside the canvas and are never
        // shown.
        reserveLarge(under_, area);
        under_.assign(area, OpaqueBlack);
        reserveLarge(over_, area);
        over_.assign(area, 0);
        overTiles_.assign(tileSlots, 0);
        uniformTiles_.assign(tileSlots, 1);
        tileColors_.assign(tileSlots, OpaqueBlack);
        changedTiles_.assign(tileSlots, 0);
        windowChangedTiles_.assign(tileSlots, 0);
        counts_.assign(tileSlots, 0);
        shownSlot_.assign(tileSlots, 0);
        picturesChanged_ = windowPicturesChanged_ = false;
        allDirty_ = true;
    }
    const Rect all{0, 0, width, height};
    copyTiles(under, underStride, over, overStride, &all, 1, !sameSize);
}

void TraceCanvas::updatePictures(const Pixel* under, std::ptrdiff_t underStride, const Pixel* over,
                                 std::ptrdiff_t overStride, const Rect* rects, std::size_t count) {
    if (width_ == 0 || (!under && !over) || count == 0)
        return;
    frameStale_ = true;
    copyTiles(under, underStride, over, overStride, rects, count, false);
}

// Tile by tile, so that each tile is written in one sweep and compared with
// what it held: a change of the scene (a cursor moved) then marks only the
// tiles it reaches. Every tile that meets one of `rects` is read whole.
void TraceCanvas::copyTiles(const Pixel* under, std::ptrdiff_t underStride, const Pixel* over,
                            std::ptrdiff_t overStride, const Rect* rects, std::size_t count, bool fresh) {
    const int width = width_;
    const int height = height_;
    const int tilesPerRow = (width + TileSize - 1) / TileSize;
    const int tileRows = (height + TileSize - 1) / TileSize;
    // A tile met by two rects is read twice, and found unchanged the second
    // time.
    for (std::size_t i = 0; i < count; ++i) {
        const Rect& r = rects[i];
        if (r.width <= 0 || r.height <= 0)
            continue;
        const int tx0 = std::max(0, r.x / TileSize);
        const int ty0 = std::max(0, r.y / TileSize);
        const int tx1 = std::min(tilesPerRow, (r.x + r.width + TileSize - 1) / TileSize);
        const int ty1 = std::min(tileRows, (r.y + r.height + TileSize - 1) / TileSize);
        for (int ty = ty0; ty < ty1; ++ty) {
            const int rows = std::min(TileSize, height - ty * TileSize);
            for (int tx = tx0; tx < tx1; ++tx) {
                const int columns = std::min(TileSize, width - tx * TileSize);
                const std::uint32_t tile = std::uint32_t(ty) << shift_ | std::uint32_t(tx);
                copyTile(tile, tx, ty, columns, rows, under, underStride, over, overStride, fresh);
            }
        }
    }
}

void TraceCanvas::copyTile(std::uint32_t tile, int tx, int ty, int columns, int rows, const Pixel* under,
                           std::ptrdiff_t underStride, const Pixel* over, std::ptrdiff_t overStride,
                           bool fresh) {
    const std::size_t base = std::size_t(tile) << 8;
    bool changed = fresh;
    if (under || fresh) {
        Pixel* below = under_.data() + base;
        const Pixel first = under ? under[ty * TileSize * underStride + tx * TileSize] : OpaqueBlack;
        bool uniform = true;
        for (int y = 0; y < rows; ++y) {
            Pixel* to = below + y * TileSize;
            if (under) {
                const Pixel* u = under + (ty * TileSize + y) * underStride + tx * TileSize;
                changed = copyRow(to, u, columns, [](Pixel p) { return p; }) || changed;
            } else {
                std::fill_n(to, columns, OpaqueBlack);
            }
            // Most tiles of a plot's background are one colour; those
            // are filled, not read.
            for (int x = 0; x < columns; ++x)
                uniform &= to[x] == first;
        }
        uniformTiles_[tile] = uniform;
        tileColors_[tile] = first;
    }
    if (over || fresh) {
        Pixel* above = over_.data() + base;
        bool shows = false;
        for (int y = 0; y < rows; ++y) {
            Pixel* to = above + y * TileSize;
            if (over) {
                const Pixel* v = over + (ty * TileSize + y) * overStride + tx * TileSize;
                // Clear is clear, whatever colour it carries.
                changed = copyRow(to, v, columns, [](Pixel p) { return (p >> 24) != 0 ? p : 0; }) || changed;
            } else {
                std::fill_n(to, columns, 0u);
            }
            for (int x = 0; x < columns; ++x)
                shows |= to[x] != 0;
        }
        overTiles_[tile] = shows;
    }
    if (changed && !fresh) {
        changedTiles_[tile] = 1;
        windowChangedTiles_[tile] = 1;
        picturesChanged_ = windowPicturesChanged_ = true;
    }
}

const Pixel* TraceCanvas::frame() const {
    if (frameStale_ && width_ > 0) {
        reserveLarge(frame_, std::size_t(width_) * std::size_t(height_));
        frame_.resize(std::size_t(width_) * std::size_t(height_));
        const Rect all{0, 0, width_, height_};
        render(frame_.data(), width_, 0, 0, &all, 1);
    }
    frameStale_ = false;
    return frame_.data();
}

void TraceCanvas::beginFrame() {
    drawing_.entries.clear();
    drawing_.colors.clear();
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
    if (!points || count < 2 || !startDraw(color, width, clip, pen))
        return;
    for (std::size_t i = 1; i < count; ++i) {
        const PointF& a = points[i - 1];
        const PointF& b = points[i];
        if (finite(a) && finite(b))
            drawSegment(a.x, a.y, b.x, b.y, pen);
    }
}

void TraceCanvas::drawDots(const PointF* points, std::size_t count, Pixel color, int size, Rect clip) {
    Pen pen;
    if (!points || count == 0 || !startDraw(color, size, clip, pen))
        return;
    const double margin = double(pen.size) + 2.0;
    for (std::size_t i = 0; i < count; ++i) {
        const PointF& p = points[i];
        if (!finite(p))
            continue;
        if (p.x < pen.x0 - margin || p.x > pen.x1 + margin || p.y < pen.y0 - margin || p.y > pen.y1 + margin)
            continue;
        stampSquare(floorToInt(p.x), floorToInt(p.y), pen);
    }
}

// Sorts the frame drawn by tile, keeping the drawing order within each tile
// (it decides what lies on top), by counting.
void TraceCanvas::sortInto(Frame& sorted) {
    const std::vector<Entry>& entries = drawing_.entries;
    std::uint32_t* counts = counts_.data();
    sorted.tiles.clear();
    for (const Entry& e : entries)
        if (counts[e.cell >> 8]++ == 0)
            sorted.tiles.push_back(e.cell >> 8);
    // Put in order: when traces cross a good share of the tiles, reading
    // the counts in order costs far less than sorting.
    if (sorted.tiles.size() * 16 > counts_.size()) {
        sorted.tiles.clear();
        for (std::uint32_t tile = 0; tile < counts_.size(); ++tile)
            if (counts[tile])
                sorted.tiles.push_back(tile);
    } else {
        std::sort(sorted.tiles.begin(), sorted.tiles.end());
    }
    sorted.starts.resize(sorted.tiles.size() + 1);
    std::uint32_t at = 0;
    for (std::size_t i = 0; i < sorted.tiles.size(); ++i) {
        std::uint32_t& count = counts[sorted.tiles[i]];
        sorted.starts[i] = at;
        at += count;
        count = sorted.starts[i];
    }
    sorted.starts.back() = at;
    sorted.entries.resize(entries.size());
    for (const Entry& e : entries)
        sorted.entries[counts[e.cell >> 8]++] = e;
    for (std::uint32_t tile : sorted.tiles)
        counts[tile] = 0;
    std::swap(sorted.colors, drawing_.colors);
}

// Whether two frames draw one tile alike: the same pixels in the same order
// with the same colours, split into calls the same way (a call blends each
// pixel once).
bool TraceCanvas::sameTile(const Frame& a, std::size_t ai, const Frame& b, std::size_t bi) {
    const std::uint32_t aFirst = a.starts[ai];
    const std::uint32_t bFirst = b.starts[bi];
    const std::uint32_t n = a.starts[ai + 1] - aFirst;
    if (b.starts[bi + 1] - bFirst != n)
        return false;
    const Entry* ea = a.entries.data() + aFirst;
    const Entry* eb = b.entries.data() + bFirst;
    constexpr std::uint32_t shape = (std::uint32_t(1) << Entry::CallShift) - 1;
    for (std::uint32_t k = 0; k < n; ++k) {
        if (ea[k].cell != eb[k].cell || ((ea[k].info ^ eb[k].info) & shape) != 0 ||
            a.colors[ea[k].call()] != b.colors[eb[k].call()])
            return false;
        if (k > 0 && (ea[k].call() == ea[k - 1].call()) != (eb[k].call() == eb[k - 1].call()))
            return false;
    }
    return true;
}

void TraceCanvas::endFrame() {
    if (width_ == 0)
        return;
    int free = 0;
    while (free == shown_ || free == inWindow_)
        ++free;
    Frame& next = frames_[free];
    sortInto(next);
    drawing_.entries.clear();
    drawing_.colors.clear();
    dirty_.clear();
    if (allDirty_) {
        dirty_.push_back(Rect{0, 0, width_, height_});
        if (picturesChanged_)
            std::fill(changedTiles_.begin(), changedTiles_.end(), 0);
        allDirty_ = picturesChanged_ = false;
    } else if (picturesChanged_) {
        // The tiles whose pictures changed, and those where the traces did,
        // in order.
        forDifferentTiles(frames_[shown_], next,
                          [this](std::uint32_t tile, long, long) { changedTiles_[tile] = 1; });
        for (std::size_t tile = 0; tile < changedTiles_.size(); ++tile)
            if (changedTiles_[tile]) {
                changedTiles_[tile] = 0;
                addDirtyTile(std::uint32_t(tile));
            }
        picturesChanged_ = false;
    } else {
        findDirtyRects(next);
    }
    for (std::uint32_t tile : frames_[shown_].tiles)
        shownSlot_[tile] = 0;
    shown_ = free;
    for (std::size_t i = 0; i < next.tiles.size(); ++i)
        shownSlot_[next.tiles[i]] = std::uint32_t(i + 1);
    frameStale_ = true;
}

void TraceCanvas::addDirtyTile(std::uint32_t tile) {
    const int x = int(tile & ((std::uint32_t(1) << shift_) - 1)) * TileSize;
    const int y = int(tile >> shift_) * TileSize;
    const int w = std::min(TileSize, width_ - x);
    // Tiles come in order: a neighbour in the same row extends the last run.
    if (!dirty_.empty()) {
        Rect& last = dirty_.back();
        if (last.y == y && last.x + last.width == x) {
            last.width += w;
            return;
        }
    }
    dirty_.push_back(Rect{x, y, w, std::min(TileSize, height_ - y)});
}

template <typename Visit> void TraceCanvas::forDifferentTiles(const Frame& a, const Frame& b, Visit&& visit) {
    const std::vector<std::uint32_t>& before = a.tiles;
    const std::vector<std::uint32_t>& after = b.tiles;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < before.size() || j < after.size()) {
        if (j == after.size() || (i < before.size() && before[i] < after[j])) {
            visit(before[i], long(i), -1L);
            ++i;
        } else if (i == before.size() || after[j] < before[i]) {
            visit(after[j], -1L, long(j));
            ++j;
        } else {
            if (!sameTile(a, i, b, j))
                visit(after[j], long(i), long(j));
            ++i;
            ++j;
        }
    }
}

void TraceCanvas::findDirtyRects(const Frame& next) {
    forDifferentTiles(frames_[shown_], next, [this](std::uint32_t tile, long, long) { addDirtyTile(tile); });
}

void TraceCanvas::windowShowsFrame() {
    if (width_ == 0)
        return;
    inWindow_ = shown_;
    if (windowPicturesChanged_)
        std::fill(windowChangedTiles_.begin(), windowChangedTiles_.end(), 0);
    windowPicturesChanged_ = false;
}

// Marks the pixels of one frame's runs in one tile.
void TraceCanvas::markTile(const Frame& f, long index, std::uint16_t* rows) {
    if (index < 0)
        return;
    const Entry* e = f.entries.data() + f.starts[std::size_t(index)];
    const Entry* end = f.entries.data() + f.starts[std::size_t(index) + 1];
    for (; e != end; ++e) {
        const std::uint32_t x = e->cell & 15;
        const std::uint32_t y = e->cell >> 4 & 15;
        if (!e->upright()) {
            rows[y] |= std::uint16_t(((1u << e->length()) - 1) << x);
        } else {
            for (std::uint32_t k = 0; k < e->length(); ++k)
                rows[y + k] |= std::uint16_t(1u << x);
        }
    }
}

// Tile by tile, only the pixels that either frame's traces cover: the
// tile's other pixels show the pictures alone in both frames and are left as
// they are, so that the window's memory is touched only under the traces.
void TraceCanvas::updateWindow(Pixel* target, std::ptrdiff_t stride, int originX, int originY) {
    if (width_ == 0 || inWindow_ < 0 || !target)
        return;
    const Frame& before = frames_[inWindow_];
    const Frame& after = frames_[shown_];
    const std::uint32_t columnMask = (std::uint32_t(1) << shift_) - 1;
    const std::uint8_t* repicture = windowChangedTiles_.data();
    const bool anyRepicture = windowPicturesChanged_;
    if (inWindow_ != shown_) {
        forDifferentTiles(before, after, [&](std::uint32_t tile, long i, long j) {
            // A tile whose pictures changed is drawn whole below.
            if (anyRepicture && repicture[tile])
                return;
            std::uint16_t rows[TileSize] = {};
            markTile(before, i, rows);
            markTile(after, j, rows);
            Pixel scratch[TileSize * TileSize];
            composeTile(tile, after, j, rows, 0, 0, TileSize, TileSize, scratch);
            const int left = originX + int(tile & columnMask) * TileSize;
            const int top = originY + int(tile >> shift_) * TileSize;
            for (int y = 0; y < TileSize; ++y) {
                if (!rows[y])
                    continue;
                Pixel* out = target + (std::ptrdiff_t(top) + y) * stride + left;
                for (unsigned bits = rows[y]; bits; bits &= bits - 1) {
                    const int x = std::countr_zero(bits);
                    out[x] = scratch[y * TileSize + x];
                }
            }
        });
    }
    if (anyRepicture) {
        for (std::size_t tile = 0; tile < windowChangedTiles_.size(); ++tile) {
            if (!windowChangedTiles_[tile])
                continue;
            const int tx = int(tile & columnMask) * TileSize;
            const int ty = int(tile >> shift_) * TileSize;
            if (tx < width_ && ty < height_)
                renderTile(std::uint32_t(tile), 0, 0, std::min(TileSize, width_ - tx),
                           std::min(TileSize, height_ - ty), target, stride, originX + tx, originY + ty);
        }
    }
    windowShowsFrame();
}

// The pixels of one tile that `rows` marks (bit x of rows[y]), put together
// in `scratch` (16 pixels a row): under, then the traces of `frame` there
// (its tile at `index` of its tiles, or none) in the order drawn, then over. The traces are cut to columns x0
// .. x1 - 1 and rows y0 .. y1 - 1, which must hold only marked pixels.
void TraceCanvas::composeTile(std::uint32_t tile, const Frame& frame, long index, const std::uint16_t* rows,
                              int x0, int y0, int x1, int y1, Pixel* scratch) const {
    const std::uint32_t base = tile << 8;
    const Pixel* under = under_.data() + base;
    const bool uniform = uniformTiles_[tile];
    const Pixel color0 = tileColors_[tile];
    for (int y = 0; y < TileSize; ++y)
        for (unsigned bits = rows[y]; bits; bits &= bits - 1) {
            const int p = y * TileSize + std::countr_zero(bits);
            scratch[p] = uniform ? color0 : under[p];
        }
    if (index >= 0) {
        const Entry* e = frame.entries.data() + frame.starts[std::size_t(index)];
        const Entry* end = frame.entries.data() + frame.starts[std::size_t(index) + 1];
        std::uint32_t call = ~std::uint32_t(0);
        Pixel color = 0;
        bool opaque = true;
        for (; e != end; ++e) {
            if (e->call() != call) {
                call = e->call();
                color = frame.colors[call];
                opaque = (color >> 24) == 255;
                if (++stamp_ == 0) {
                    std::fill(std::begin(seen_), std::end(seen_), 0u);
                    stamp_ = 1;
                }
            }
            int x = int(e->cell & 15);
            int y = int(e->cell >> 4 & 15);
            const int length = int(e->length());
            const bool upright = e->upright();
            // The run cut to the clip: first pixel and count.
            int first;
            int count;
            if (upright) {
                if (x < x0 || x >= x1)
                    continue;
                first = std::max(y, y0);
                count = std::min(y + length, y1) - first;
                y = first;
            } else {
                if (y < y0 || y >= y1)
                    continue;
                first = std::max(x, x0);
                count = std::min(x + length, x1) - first;
                x = first;
            }
            if (count <= 0)
                continue;
            const int step = upright ? TileSize : 1;
            int p = y * TileSize + x;
            if (opaque) {
                for (int k = 0; k < count; ++k, p += step)
                    scratch[p] = color;
            } else {
                for (int k = 0; k < count; ++k, p += step) {
                    if (seen_[p] != stamp_) {
                        seen_[p] = stamp_;
                        scratch[p] = blend(color, scratch[p]);
                    }
                }
            }
        }
    }
    if (overTiles_[tile]) {
        const Pixel* above = over_.data() + base;
        for (int y = 0; y < TileSize; ++y)
            for (unsigned bits = rows[y]; bits; bits &= bits - 1) {
                const int p = y * TileSize + std::countr_zero(bits);
                scratch[p] = compose(above[p], scratch[p]);
            }
    }
}

void TraceCanvas::render(Pixel* target, std::ptrdiff_t stride, int originX, int originY, const Rect* rects,
                         std::size_t count) const {
    if (width_ == 0 || !target)
        return;
    for (std::size_t i = 0; i < count; ++i) {
        const Rect& r = rects[i];
        const long long left = std::max<long long>(r.x, 0);
        const long long top = std::max<long long>(r.y, 0);
        const long long right = std::min<long long>(static_cast<long long>(r.x) + r.width, width_);
        const long long bottom = std::min<long long>(static_cast<long long>(r.y) + r.height, height_);
        if (left >= right || top >= bottom)
            continue;
        for (int ty = int(top) / TileSize; ty * TileSize < bottom; ++ty) {
            const int y0 = std::max(int(top) - ty * TileSize, 0);
            const int y1 = std::min(int(bottom) - ty * TileSize, TileSize);
            for (int tx = int(left) / TileSize; tx * TileSize < right; ++tx) {
                const int x0 = std::max(int(left) - tx * TileSize, 0);
                const int x1 = std::min(int(right) - tx * TileSize, TileSize);
                renderTile(std::uint32_t(ty) << shift_ | std::uint32_t(tx), x0, y0, x1, y1, target, stride,
                           originX + tx * TileSize, originY + ty * TileSize);
            }
        }
    }
}

// Pixels x0 .. x1 - 1 of rows y0 .. y1 - 1 of one tile, whose pixel (0, 0)
// goes to target[originY * stride + originX].
void TraceCanvas::renderTile(std::uint32_t tile, int x0, int y0, int x1, int y1, Pixel* target,
                             std::ptrdiff_t stride, int originX, int originY) const {
    std::uint16_t rows[TileSize] = {};
    const auto columns = std::uint16_t(((1u << (x1 - x0)) - 1) << x0);
    for (int y = y0; y < y1; ++y)
        rows[y] = columns;
    Pixel scratch[TileSize * TileSize];
    composeTile(tile, frames_[shown_], long(shownSlot_[tile]) - 1, rows, x0, y0, x1, y1, scratch);
    const std::size_t bytes = std::size_t(x1 - x0) * sizeof(Pixel);
    for (int y = y0; y < y1; ++y)
        std::memcpy(target + (std::ptrdiff_t(originY) + y) * stride + originX + x0,
                    scratch + y * TileSize + x0, bytes);
}

} // namespace raster

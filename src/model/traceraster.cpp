#include "traceraster.h"

#include <algorithm>
#include <cmath>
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
inline Pixel blend(Pixel src, Pixel dst)
{
    const std::uint32_t inv = 255u - (src >> 24);
    std::uint32_t rb = (dst & 0x00ff00ffu) * inv;
    std::uint32_t ag = ((dst >> 8) & 0x00ff00ffu) * inv;
    rb = ((rb + ((rb >> 8) & 0x00ff00ffu) + 0x00800080u) >> 8) & 0x00ff00ffu;
    ag = (ag + ((ag >> 8) & 0x00ff00ffu) + 0x00800080u) & 0xff00ff00u;
    return src + (rb | ag);
}

inline Pixel compose(Pixel over, Pixel canvas)
{
    const std::uint32_t alpha = over >> 24;
    if (alpha == 0)
        return canvas;
    if (alpha == 255)
        return over;
    return blend(over, canvas);
}

// How far ahead a loop over scattered pixels asks for their memory.
constexpr std::size_t Lookahead = 64;

inline void prefetch(const void *p)
{
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// floor() for values well inside the int range, without a library call.
inline int floorToInt(double v)
{
    const int t = static_cast<int>(v);
    return t - (v < t ? 1 : 0);
}

inline bool finite(const PointF &p)
{
    return std::isfinite(p.x) && std::isfinite(p.y);
}

// Cuts the segment to the closed box [lx, hx] x [ly, hy]. Each intersection
// is measured from whichever end lies nearer the boundary, so that a segment
// from a sample on screen to one at 1e30 keeps its direction on screen.
bool clipSegment(double &x0, double &y0, double &x1, double &y1, double lx, double ly, double hx,
                 double hy)
{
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
        double &px = moveFirst ? x0 : x1;
        double &py = moveFirst ? y0 : y1;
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
template<typename T>
void reserveLarge(std::vector<T> &v, std::size_t n)
{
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
        madvise(reinterpret_cast<void *>(aligned), (end - aligned) & ~(Huge - 1), MADV_HUGEPAGE);
#else
    v.reserve(n);
#endif
}

} // namespace

struct TraceCanvas::Pen {
    Pixel color;
    bool opaque;
    int size;
    // The square of a pen centred on pixel (c, r) covers columns
    // c - lead .. c - lead + size - 1, and the same for rows.
    int lead;
    // Where drawing may land, half-open: the clip rect within the canvas.
    int x0, y0, x1, y1;
    std::uint32_t generation;
};

void TraceCanvas::setPictures(int width, int height, const Pixel *under, std::ptrdiff_t underStride,
                              const Pixel *over, std::ptrdiff_t overStride)
{
    previous_.clear();
    current_.clear();
    dirty_.clear();
    changed_.clear();
    frameStale_ = true;
    if (width <= 0 || height <= 0 || width > MaxSide || height > MaxSide) {
        width_ = height_ = 0;
        shift_ = 0;
        composeAll_ = false;
        cells_.clear();
        over_.clear();
        overTiles_.clear();
        frame_.clear();
        tiles_.clear();
        return;
    }
    width_ = width;
    height_ = height;
    const int tilesPerRow = (width + TileSize - 1) / TileSize;
    const int tileRows = (height + TileSize - 1) / TileSize;
    shift_ = 0;
    while ((1 << shift_) < tilesPerRow)
        ++shift_;
    const std::size_t tileSlots = std::size_t(tileRows) << shift_;
    const std::size_t area = tileSlots * TileSize * TileSize;
    // Cells outside the canvas (the ends of the last tiles) are never drawn
    // or shown, so only the canvas's own are written: once, with the frame
    // beside them, since a new picture is usually shown whole next.
    reserveLarge(cells_, area);
    cells_.resize(area);
    reserveLarge(over_, area);
    over_.resize(area);
    overTiles_.assign(tileSlots, 0);
    reserveLarge(frame_, std::size_t(width) * std::size_t(height));
    frame_.resize(std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y) {
        const Pixel *u = under ? under + y * underStride : nullptr;
        const Pixel *v = over ? over + y * overStride : nullptr;
        Pixel *shownRow = frame_.data() + std::size_t(y) * std::size_t(width);
        // A row of a tile is TileSize cells in a row.
        for (int x0 = 0; x0 < width; x0 += TileSize) {
            const std::uint32_t first = cellAt(x0, y);
            Cell *cell = &cells_[first];
            Pixel *o = &over_[first];
            const int x1 = std::min(x0 + TileSize, width);
            bool shows = false;
            for (int x = x0; x < x1; ++x, ++cell, ++o) {
                const Pixel below = u ? u[x] : OpaqueBlack;
                const Pixel above = v && (v[x] >> 24) != 0 ? v[x] : 0;
                shows = shows || above != 0;
                *o = above;
                *cell = Cell{below, below, compose(above, below), 0};
                shownRow[x] = cell->shown;
            }
            if (shows)
                overTiles_[first >> 8] = 1;
        }
    }
    frameStale_ = false;
    generation_ = 0;
    frameStart_ = 1;
    tiles_.assign(tileSlots, 0);
    composeAll_ = true;
}

const Pixel *TraceCanvas::frame() const
{
    if (frameStale_ && width_ > 0) {
        reserveLarge(frame_, std::size_t(width_) * std::size_t(height_));
        frame_.resize(std::size_t(width_) * std::size_t(height_));
        for (int y = 0; y < height_; ++y) {
            Pixel *dst = frame_.data() + std::size_t(y) * std::size_t(width_);
            for (int x0 = 0; x0 < width_; x0 += TileSize) {
                const Cell *cell = &cells_[cellAt(x0, y)];
                const int x1 = std::min(x0 + TileSize, width_);
                for (int x = x0; x < x1; ++x, ++cell)
                    dst[x] = cell->shown;
            }
        }
    }
    frameStale_ = false;
    return frame_.data();
}

void TraceCanvas::beginFrame()
{
    if (width_ == 0)
        return;
    // Nothing is erased: a cell drawn before this frame began holds a stale
    // canvas, and reads as `under` (see liveCanvas). The stamps start over
    // long before they could wrap within a frame.
    if (generation_ > 0xf0000000u) {
        for (Cell &cell : cells_)
            cell.mark = 0;
        generation_ = 0;
    }
    frameStart_ = generation_ + 1;
    // The frame shown differs from the pictures only where the last frame
    // that reached endFrame drew. If no endFrame came since that frame, the
    // list still holds it, and what was drawn since then never got shown.
    if (previous_.empty())
        std::swap(previous_, current_);
    current_.clear();
}

bool TraceCanvas::startDraw(Pixel color, int size, const Rect &clip, Pen &pen)
{
    if (width_ == 0 || (color >> 24) == 0)
        return false;
    const long long cx0 = std::max<long long>(clip.x, 0);
    const long long cy0 = std::max<long long>(clip.y, 0);
    const long long cx1 = std::min<long long>(static_cast<long long>(clip.x) + clip.width, width_);
    const long long cy1 = std::min<long long>(static_cast<long long>(clip.y) + clip.height, height_);
    if (cx0 >= cx1 || cy0 >= cy1)
        return false;
    pen.color = color;
    pen.opaque = (color >> 24) == 255;
    pen.size = std::clamp(size, 1, MaxPen);
    pen.lead = pen.size / 2;
    pen.x0 = int(cx0);
    pen.y0 = int(cy0);
    pen.x1 = int(cx1);
    pen.y1 = int(cy1);
    pen.generation = ++generation_;
    return true;
}

inline std::uint32_t TraceCanvas::cellAt(int x, int y) const
{
    const std::uint32_t tile = (std::uint32_t(y / TileSize) << shift_) | std::uint32_t(x / TileSize);
    return tile << 8 | std::uint32_t(y % TileSize) << 4 | std::uint32_t(x % TileSize);
}

// Only notes the pixel: the pixels of a whole draw call are blended
// afterwards in one pass that asks for their memory ahead (see paint), since
// a trace's pixels lie scattered over the large pictures.
inline void TraceCanvas::put(std::uint32_t o, const Pen &)
{
    // Consecutive segments share their joint pixel.
    if (current_.empty() || current_.back() != o)
        current_.push_back(o);
}

// Blends the pen into the pixels noted since `from`. An opaque pen may
// overwrite a pixel twice; a translucent one is blended once per call.
void TraceCanvas::paint(std::size_t from, const Pen &pen)
{
    Cell *cells = cells_.data();
    const std::uint32_t *offsets = current_.data();
    const std::size_t n = current_.size();
    for (std::size_t i = from; i < n; ++i) {
        if (i + Lookahead < n)
            prefetch(&cells[offsets[i + Lookahead]]);
        Cell &cell = cells[offsets[i]];
        if (pen.opaque) {
            cell.canvas = pen.color;
        } else if (cell.mark != pen.generation) {
            cell.canvas = blend(pen.color, liveCanvas(cell));
        }
        cell.mark = pen.generation;
    }
}

// Inclusive spans, clipped here.
inline void TraceCanvas::rowSpan(int y, int xa, int xb, const Pen &pen)
{
    if (y < pen.y0 || y >= pen.y1)
        return;
    xa = std::max(xa, pen.x0);
    xb = std::min(xb, pen.x1 - 1);
    for (int x = xa; x <= xb; ++x)
        put(cellAt(x, y), pen);
}

inline void TraceCanvas::columnSpan(int x, int ya, int yb, const Pen &pen)
{
    if (x < pen.x0 || x >= pen.x1)
        return;
    ya = std::max(ya, pen.y0);
    yb = std::min(yb, pen.y1 - 1);
    for (int y = ya; y <= yb; ++y)
        put(cellAt(x, y), pen);
}

void TraceCanvas::stampSquare(int cx, int cy, const Pen &pen)
{
    const int xa = cx - pen.lead;
    const int ya = std::max(cy - pen.lead, pen.y0);
    const int yb = std::min(cy - pen.lead + pen.size - 1, pen.y1 - 1);
    for (int y = ya; y <= yb; ++y)
        rowSpan(y, xa, xa + pen.size - 1, pen);
}

// The pen moved by (mx, my), each -1, 0 or 1, onto (cx, cy): only the
// leading column and row of its square are new.
inline void TraceCanvas::stampStep(int cx, int cy, int mx, int my, const Pen &pen)
{
    const int xa = cx - pen.lead;
    const int ya = cy - pen.lead;
    const int xb = xa + pen.size - 1;
    const int yb = ya + pen.size - 1;
    if (mx < -1 || mx > 1 || my < -1 || my > 1) {
        // Only rounding makes such a jump; keep the trace closed.
        stampSquare(cx, cy, pen);
        return;
    }
    if (mx != 0)
        columnSpan(mx > 0 ? xb : xa, ya, yb, pen);
    if (my != 0)
        rowSpan(my > 0 ? yb : ya, xa, xb, pen);
}

// Steps along the major axis one pixel at a time, sampling the line at each
// pixel's centre (kept within the segment), so that the pixels form an
// 8-connected path that does not depend on the direction of travel.
void TraceCanvas::drawSegment(double x0, double y0, double x1, double y1, const Pen &pen)
{
    // Far enough outside the clip that cutting the segment there changes no
    // pixel the pen can reach.
    const double margin = double(pen.size) + 2.0;
    const double lx = pen.x0 - margin, ly = pen.y0 - margin;
    const double hx = pen.x1 + margin, hy = pen.y1 + margin;
    const bool inside = x0 >= lx && x0 <= hx && x1 >= lx && x1 <= hx && y0 >= ly && y0 <= hy
                        && y1 >= ly && y1 <= hy;
    if (!inside && !clipSegment(x0, y0, x1, y1, lx, ly, hx, hy))
        return;
    // Level and upright segments, most of a logic trace, are plain spans:
    // every sample of them falls in the same row (or column).
    if (pen.size == 1) {
        const int r0 = floorToInt(y0);
        const int c0 = floorToInt(x0);
        if (r0 == floorToInt(y1)) {
            const int c1 = floorToInt(x1);
            rowSpan(r0, std::min(c0, c1), std::max(c0, c1), pen);
            return;
        }
        if (c0 == floorToInt(x1)) {
            const int r1 = floorToInt(y1);
            columnSpan(c0, std::min(r0, r1), std::max(r0, r1), pen);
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
    const int first = floorToInt(x0);
    const int last = floorToInt(x1);
    const bool wide = pen.size > 1;
    int prevMajor = 0;
    int prevMinor = 0;
    for (int c = first; c <= last; ++c) {
        double at = c + 0.5;
        if (at < x0)
            at = x0;
        if (at > x1)
            at = x1;
        const int r = floorToInt(y0 + (at - x0) * slope);
        const int px = xMajor ? c : r;
        const int py = xMajor ? r : c;
        if (!wide) {
            if (unsigned(px - pen.x0) < unsigned(pen.x1 - pen.x0) && unsigned(py - pen.y0) < unsigned(pen.y1 - pen.y0))
                put(cellAt(px, py), pen);
        } else if (c == first) {
            stampSquare(px, py, pen);
        } else {
            const int dMajor = c - prevMajor;
            const int dMinor = r - prevMinor;
            stampStep(px, py, xMajor ? dMajor : dMinor, xMajor ? dMinor : dMajor, pen);
        }
        prevMajor = c;
        prevMinor = r;
    }
}

void TraceCanvas::drawPolyline(const PointF *points, std::size_t count, Pixel color, int width, Rect clip)
{
    Pen pen;
    if (!points || count < 2 || !startDraw(color, width, clip, pen))
        return;
    const std::size_t from = current_.size();
    for (std::size_t i = 1; i < count; ++i) {
        const PointF &a = points[i - 1];
        const PointF &b = points[i];
        if (finite(a) && finite(b))
            drawSegment(a.x, a.y, b.x, b.y, pen);
    }
    paint(from, pen);
}

void TraceCanvas::drawDots(const PointF *points, std::size_t count, Pixel color, int size, Rect clip)
{
    Pen pen;
    if (!points || count == 0 || !startDraw(color, size, clip, pen))
        return;
    const double margin = double(pen.size) + 2.0;
    const std::size_t from = current_.size();
    for (std::size_t i = 0; i < count; ++i) {
        const PointF &p = points[i];
        if (!finite(p))
            continue;
        if (p.x < pen.x0 - margin || p.x > pen.x1 + margin || p.y < pen.y0 - margin || p.y > pen.y1 + margin)
            continue;
        stampSquare(floorToInt(p.x), floorToInt(p.y), pen);
    }
    paint(from, pen);
}

void TraceCanvas::endFrame()
{
    if (width_ == 0)
        return;
    Cell *cells = cells_.data();
    const Pixel *over = over_.data();
    const std::uint8_t *overTiles = overTiles_.data();
    dirty_.clear();
    changed_.clear();
    const std::uint32_t tileMask = (std::uint32_t(1) << shift_) - 1;
    std::uint8_t *tiles = tiles_.data();
    const bool all = composeAll_;
    auto composeAt = [&](const std::vector<std::uint32_t> &offsets, bool skipDrawn) {
        const std::size_t n = offsets.size();
        for (std::size_t i = 0; i < n; ++i) {
            // The pixels lie scattered over a large picture: ask for them
            // well before they are needed, so that the misses overlap.
            if (i + Lookahead < n)
                prefetch(&cells[offsets[i + Lookahead]]);
            const std::uint32_t o = offsets[i];
            Cell &cell = cells[o];
            if (skipDrawn && cell.mark >= frameStart_)
                continue;
            const Pixel canvas = liveCanvas(cell);
            const Pixel value = overTiles[o >> 8] ? compose(over[o], canvas) : canvas;
            if (cell.shown == value)
                continue;
            cell.shown = value;
            const std::uint32_t tile = o >> 8;
            const std::uint32_t x = (tile & tileMask) * TileSize + (o & 15);
            const std::uint32_t y = (tile >> shift_) * TileSize + (o >> 4 & 15);
            if (all) {
                // The frame was written whole with the pictures; its few
                // trace pixels follow here.
                frame_[std::size_t(y) * std::size_t(width_) + x] = value;
                continue;
            }
            tiles[o >> 8] = 1;
            changed_.push_back(Change{y << 16 | x, value});
        }
    };
    // This frame's pixels first, while drawing them has left them in the
    // cache; of the last frame's, only those not drawn again are cold.
    composeAt(current_, false);
    composeAt(previous_, true);
    previous_.clear();
    frameStale_ = frameStale_ || !all;
    if (all) {
        dirty_.push_back(Rect{0, 0, width_, height_});
        composeAll_ = false;
        return;
    }
    findDirtyRects();
}

// Runs of dirty tiles within each tile row. Clears the tiles.
void TraceCanvas::findDirtyRects()
{
    const int tilesPerRow = (width_ + TileSize - 1) / TileSize;
    const int tileRows = (height_ + TileSize - 1) / TileSize;
    for (int row = 0; row < tileRows; ++row) {
        const int top = row * TileSize;
        const int h = std::min(TileSize, height_ - top);
        std::uint8_t *tiles = tiles_.data() + (std::size_t(row) << shift_);
        for (int a = 0; a < tilesPerRow;) {
            if (!tiles[a]) {
                ++a;
                continue;
            }
            int b = a;
            while (b < tilesPerRow && tiles[b]) {
                tiles[b] = 0;
                ++b;
            }
            const int x = a * TileSize;
            dirty_.push_back(Rect{x, top, std::min(b * TileSize, width_) - x, h});
            a = b;
        }
    }
}

} // namespace raster

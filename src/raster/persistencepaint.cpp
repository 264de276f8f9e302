/*
 * Draws lines and dots by stamping squares into an image that keeps its earlier content. The paint
 * functions drop unusable points and cut coordinates to the image's surroundings; the stamp then
 * cuts to exact pixels, marks them and blends. The marks hold one bit per tile column for every
 * row of pixels, and taking them folds the rows of a tile into rectangles and clears them. The
 * marks must first be reset to the image's size, since at size zero each mark is cut away.
 */
#include "persistencepaint.h"

#include "tracecanvas_internal.h"

#include <algorithm>
#include <cmath>

namespace raster {

namespace {

// The source must be premultiplied: no channel then exceeds its alpha, and the sum cannot carry
// into the next channel. Adding 127 rounds to nearest: at alpha 128 a target channel of 200
// contributes (200 * 127 + 127) / 255 = 100.
Pixel blend(Pixel source, Pixel target) {
    const std::uint32_t inverse = 255 - (source >> 24);
    if (inverse == 0)
        return source;
    auto channel = [&](int shift) {
        const std::uint32_t t = (target >> shift) & 0xff;
        return ((t * inverse + 127) / 255) << shift;
    };
    return source + (channel(0) | channel(8) | channel(16) | channel(24));
}

// floor() for the coordinates a stamp takes (cut to the image and a margin,
// far inside an int), without the library call: a line of a full-screen
// trace stamps thousands of times a frame.
int floorOf(double v) {
    // The cast cuts towards zero, which is one too high for negative fractions: -2.5 gives -2,
    // then -3.
    const int i = int(v);
    return i > v ? i - 1 : i;
}

void stamp(const Image& image, double x, double y, Pixel color, int size, PaintedTiles* painted) {
    const double half = size * 0.5;
    // Centres the square on the point: at x = 10 a size of 3 gives left = 9 and covers columns 9
    // to 11.
    const int left = floorOf(x - half + 0.5);
    const int top = floorOf(y - half + 0.5);
    const int x0 = std::max(0, left);
    const int y0 = std::max(0, top);
    const int x1 = std::min(image.width, left + size);
    const int y1 = std::min(image.height, top + size);
    if (x0 >= x1 || y0 >= y1)
        return;
    if (painted)
        painted->mark(x0, y0, x1, y1);
    // A translucent stamp blends by itself, so a pixel under several stamps of one line is blended
    // once for each.
    const bool opaque = (color >> 24) == 255;
    for (int j = y0; j < y1; ++j) {
        Pixel* row = image.pixels + j * image.stride;
        if (opaque)
            std::fill(row + x0, row + x1, color);
        else
            for (int i = x0; i < x1; ++i)
                row[i] = blend(color, row[i]);
    }
}

bool finite(const PointF& p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

// Cuts the segment to the box (Liang-Barsky); false when none of it is in.
bool clipSegment(double& x0, double& y0, double& x1, double& y1, double left, double top, double right,
                 double bottom) {
    double t0 = 0;
    double t1 = 1;
    const double dx = x1 - x0;
    const double dy = y1 - y0;
    // One entry per side: left, right, top, bottom. p is negative where the segment heads inwards
    // across that side and positive where it heads out; q is the start's distance inside it.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - left, right - x0, y0 - top, bottom - y0};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        // For x from -10 to 30 in a box from 0 to 20, the left side gives t0 = 10/40 = 0.25 and
        // the right side t1 = 30/40 = 0.75, so x is cut to 0 and 20.
        const double t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1)
            return false;
    }
    // The new start is held aside because the new end is still computed from the old one.
    const double ax = x0 + t0 * dx;
    const double ay = y0 + t0 * dy;
    x1 = x0 + t1 * dx;
    y1 = y0 + t1 * dy;
    x0 = ax;
    y0 = ay;
    return true;
}

bool usable(const Image& image) {
    return image.pixels && image.width > 0 && image.height > 0 && image.stride >= image.width;
}

} // namespace

void PaintedTiles::reset(int width, int height) {
    width_ = std::max(0, width);
    height_ = std::max(0, height);
    columns_ = (width_ + Size - 1) / Size;
    rows_ = (height_ + Size - 1) / Size;
    words_ = (columns_ + 63) / 64;
    bits_.assign(std::size_t(words_) * std::size_t(height_), 0);
    tileRow_.assign(std::size_t(words_), 0);
    any_ = false;
}

void PaintedTiles::clear() {
    // While any_ is false all bits are zero, so the fill can be skipped. Code that sets bits must
    // set any_ as well.
    if (any_)
        std::fill(bits_.begin(), bits_.end(), 0);
    any_ = false;
}

namespace {

// Bits first .. last of a row of words.
void setBits(std::uint64_t* words, int first, int last) {
    for (int word = first / 64; word <= last / 64; ++word) {
        const int from = word == first / 64 ? first % 64 : 0;
        const int to = word == last / 64 ? last % 64 : 63;
        // Shifting all ones right by 63 - (to - from) leaves to - from + 1 of them. The shift
        // stays within 0 to 63 even for a full word, where a shift by 64 would be undefined.
        words[word] |= (~std::uint64_t(0) >> (63 - (to - from))) << from;
    }
}

bool anyBit(const std::uint64_t* words, int first, int last) {
    for (int word = first / 64; word <= last / 64; ++word) {
        const int from = word == first / 64 ? first % 64 : 0;
        const int to = word == last / 64 ? last % 64 : 63;
        if (words[word] & ((~std::uint64_t(0) >> (63 - (to - from))) << from))
            return true;
    }
    return false;
}

} // namespace

void PaintedTiles::mark(int x0, int y0, int x1, int y1) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, width_);
    y1 = std::min(y1, height_);
    if (x0 >= x1 || y0 >= y1)
        return;
    const int first = x0 / Size;
    // x1 is exclusive, so its last pixel decides: 14 to 18 meets tiles 0 and 1, but 14 to 16 only
    // tile 0.
    const int last = (x1 - 1) / Size;
    if (first / 64 == last / 64) {
        // A stamp's few pixels: one word a row.
        const std::uint64_t bits = (~std::uint64_t(0) >> (63 - (last - first))) << (first % 64);
        std::uint64_t* word = bits_.data() + std::size_t(y0) * std::size_t(words_) + first / 64;
        for (int y = y0; y < y1; ++y, word += words_)
            *word |= bits;
    } else {
        for (int y = y0; y < y1; ++y)
            setBits(bits_.data() + std::size_t(y) * std::size_t(words_), first, last);
    }
    any_ = true;
}

std::uint32_t PaintedTiles::rowsMarked(int y, int count, int x0, int x1) const {
    x0 = std::max(x0, 0);
    x1 = std::min(x1, width_);
    if (!any_ || x0 >= x1 || count <= 0)
        return 0;
    const int first = x0 / Size;
    const int last = (x1 - 1) / Size;
    std::uint32_t rows = 0;
    // Rows above or below the image leave their bits zero: with y = -3, bit 3 is the first that
    // can be set, for row 0.
    for (int r = std::max(0, -y); r < std::min(count, 32) && y + r < height_; ++r)
        if (anyBit(bits_.data() + std::size_t(y + r) * std::size_t(words_), first, last))
            rows |= std::uint32_t(1) << r;
    return rows;
}

void PaintedTiles::take(std::vector<Rect>& rects, PaintedTiles* rows) {
    rects.clear();
    if (!any_)
        return;
    // Marks made for another size address other pixels, so they are dropped before the new ones
    // are added.
    if (rows && (rows->width_ != width_ || rows->height_ != height_))
        rows->reset(width_, height_);
    for (int row = 0; row < rows_; ++row) {
        const int top = row * Size;
        const int height = std::min(Size, height_ - top);
        std::fill(tileRow_.begin(), tileRow_.end(), 0);
        for (int y = top; y < top + height; ++y) {
            std::uint64_t* line = bits_.data() + std::size_t(y) * std::size_t(words_);
            std::uint64_t* into = rows ? rows->bits_.data() + std::size_t(y) * std::size_t(words_) : nullptr;
            for (int word = 0; word < words_; ++word) {
                tileRow_[std::size_t(word)] |= line[word];
                if (into)
                    into[word] |= line[word];
                // Cleared in the same pass that reads it, so that any_ can become false below
                // without another fill.
                line[word] = 0;
            }
        }
        auto marked = [&](int column) {
            return (tileRow_[std::size_t(column / 64)] >> (column % 64) & 1) != 0;
        };
        for (int column = 0; column < columns_;) {
            if (!marked(column)) {
                ++column;
                continue;
            }
            const int first = column;
            while (column < columns_ && marked(column))
                ++column;
            // Tile columns 2 to 4 of an image 70 wide give left = 32 and a width of min(80, 70) -
            // 32 = 38.
            const int left = first * Size;
            rects.push_back(Rect{left, top, std::min(column * Size, width_) - left, height});
        }
    }
    if (rows)
        rows->any_ = true;
    any_ = false;
}

void paintPolyline(const Image& image, const PointF* points, std::size_t count, Pixel color, int width,
                   PaintedTiles* painted) {
    if (!usable(image) || !points)
        return;
    width = std::clamp(width, 1, 64);
    const double margin = width;
    for (std::size_t i = 1; i < count; ++i) {
        if (!finite(points[i - 1]) || !finite(points[i]))
            continue;
        double x0 = points[i - 1].x;
        double y0 = points[i - 1].y;
        double x1 = points[i].x;
        double y1 = points[i].y;
        // A stamp reaches about half its width from its centre, so a margin of the full width
        // loses no pixel. The cut also bounds the number of steps and keeps coordinates within
        // what floorOf can convert.
        if (!clipSegment(x0, y0, x1, y1, -margin, -margin, image.width + margin, image.height + margin))
            continue;
        // One stamp per pixel step along the longer axis: at most a few
        // thousand for a segment cut to the image.
        const int steps = int(std::ceil(std::max(std::abs(x1 - x0), std::abs(y1 - y0))));
        for (int s = 0; s <= steps; ++s) {
            // Zero steps means both ends coincide: one stamp, and no division by zero. Otherwise
            // the last step has t = 1 and lands on the segment's end.
            const double t = steps == 0 ? 0 : double(s) / steps;
            stamp(image, x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, color, width, painted);
        }
    }
}

void paintDots(const Image& image, const PointF* points, std::size_t count, Pixel color, int size,
               PaintedTiles* painted) {
    if (!usable(image) || !points)
        return;
    size = std::clamp(size, 1, 64);
    for (std::size_t i = 0; i < count; ++i) {
        const PointF& p = points[i];
        // Compared as floating point before any cast, so a huge coordinate does not reach floorOf.
        // The bounds are generous; stamp makes the exact cut.
        if (finite(p) && p.x > -size && p.y > -size && p.x < image.width + size && p.y < image.height + size)
            stamp(image, p.x, p.y, color, size, painted);
    }
}

} // namespace raster

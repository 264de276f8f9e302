#pragma once

// Paints traces straight into an accumulating image (the persistence
// picture): hard-edged square pens blended over what the image holds, with
// no frame kept. Pixels as in traceraster.h.

#include "traceraster.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace raster {

struct Image {
    Pixel* pixels = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0; // pixels per row
};

// Where paints changed an image, by square tiles of `Size` pixels: whoever
// shows the image then draws again only those tiles, not all of it. The
// trace canvas's tiles, so that a blend of the changes costs little more than
// the paints; who draws them with a painter, where each rectangle costs a
// pass of its own, takes them in coarser blocks. The marks are kept row by
// row of pixels, so that who blends the changes can pass over the rows of a
// tile the paints missed: a tile's row is one cache line of the image.
class PaintedTiles {
public:
    static constexpr int Size = 16;

    // For an image of this size, nothing marked.
    void reset(int width, int height);
    // Marks the tiles that the pixels x0 .. x1 - 1, y0 .. y1 - 1 meet (cut
    // to the image), in those rows.
    void mark(int x0, int y0, int x1, int y1);
    bool any() const { return any_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // One rectangle for each run of marked tiles within a row of tiles, cut
    // to the image, sorted by row and then by column (a banded region);
    // then nothing is marked. With `rows` given, the marks are added to it
    // as well (made this size first, if it was another).
    void take(std::vector<Rect>& rects, PaintedTiles* rows = nullptr);
    // Of rows y .. y + count - 1 (count at most 32), those marked in a tile
    // that columns x0 .. x1 - 1 meet: bit r for row y + r.
    std::uint32_t rowsMarked(int y, int count, int x0, int x1) const;
    // Nothing marked, at the same size.
    void clear();

private:
    int width_ = 0;
    int height_ = 0;
    int columns_ = 0;
    int rows_ = 0;
    bool any_ = false;
    // A bit a tile's column, `words_` words a row of pixels.
    int words_ = 0;
    std::vector<std::uint64_t> bits_;
    std::vector<std::uint64_t> tileRow_;
};

// Segments between consecutive finite points (a NaN breaks the line), with
// a square pen of `width` pixels centred on the line. Only pixels inside the
// image are touched, whatever the coordinates (huge ones included); those
// touched are marked in `painted` when it is given.
void paintPolyline(const Image& image, const PointF* points, std::size_t count, Pixel color, int width,
                   PaintedTiles* painted = nullptr);

// A square of `size` pixels centred on every finite point.
void paintDots(const Image& image, const PointF* points, std::size_t count, Pixel color, int size,
               PaintedTiles* painted = nullptr);

} // namespace raster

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
// pass of its own, takes them in coarser blocks.
class PaintedTiles {
public:
    static constexpr int Size = 16;

    // For an image of this size, nothing marked.
    void reset(int width, int height);
    // Marks the tiles that the pixels x0 .. x1 - 1, y0 .. y1 - 1 meet (cut
    // to the image).
    void mark(int x0, int y0, int x1, int y1);
    bool any() const { return any_; }
    // One rectangle for each run of marked tiles within a row of tiles, cut
    // to the image, sorted by row and then by column (a banded region);
    // then nothing is marked.
    void take(std::vector<Rect>& rects);

private:
    int width_ = 0;
    int height_ = 0;
    int columns_ = 0;
    int rows_ = 0;
    bool any_ = false;
    std::vector<std::uint8_t> marks_;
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

// A picture shown over one colour: target[i] = source[i] over `under`,
// premultiplied, rounded as a painter blends an image. What the colour
// keeps of itself under each alpha is worked out once.
class OverColour {
public:
    explicit OverColour(Pixel under);
    void show(Pixel* target, const Pixel* source, std::size_t count) const {
        for (std::size_t i = 0; i < count; ++i) {
            const Pixel s = source[i];
            target[i] = (s >> 24) == 0 ? under_ : s + kept_[s >> 24];
        }
    }

private:
    Pixel under_;
    Pixel kept_[256];
};

} // namespace raster

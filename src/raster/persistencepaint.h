#pragma once

// Paints traces straight into an accumulating image (the persistence
// picture): hard-edged square pens blended over what the image holds, with
// no frame kept. Pixels as in traceraster.h.

#include "traceraster.h"

#include <cstddef>

namespace raster {

struct Image {
    Pixel* pixels = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0; // pixels per row
};

// Segments between consecutive finite points (a NaN breaks the line), with
// a square pen of `width` pixels centred on the line. Only pixels inside the
// image are touched, whatever the coordinates (huge ones included).
void paintPolyline(const Image& image, const PointF* points, std::size_t count, Pixel color, int width);

// A square of `size` pixels centred on every finite point.
void paintDots(const Image& image, const PointF* points, std::size_t count, Pixel color, int size);

} // namespace raster

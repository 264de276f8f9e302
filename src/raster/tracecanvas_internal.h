#pragma once

// What both halves of the canvas share: the pixel blend and the pen. Private
// to src/raster (traceraster.cpp and traceraster_draw.cpp).

#include "traceraster.h"

#include <cstdint>

namespace raster {
namespace detail {

// Larger pictures would not fit the 32-bit offsets; a plot is far smaller.
constexpr int MaxSide = 1 << 15;
// A pen wider than this covers any canvas from anywhere it can reach.
constexpr int MaxPen = 4 * MaxSide;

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

} // namespace detail

struct TraceCanvas::Pen {
    int size;
    // The square of a pen centred on pixel (c, r) covers columns
    // c - lead .. c - lead + size - 1, and the same for rows.
    int lead;
    // Where drawing may land, half-open: the clip rect within the canvas.
    int x0, y0, x1, y1;
    std::uint32_t call;
};

} // namespace raster

// The canvas's picture under the traces read in place: a picture that
// changes a few rows a frame along the traces (persistence) and covers most
// of the plot would otherwise be copied into the canvas's blocks a row at a
// time, just after it was painted and just before it is read again; read
// where it lies, the copy and the second picture's memory are saved.

#include "traceraster.h"

#include <algorithm>

namespace raster {

namespace {

constexpr Pixel OpaqueBlack = 0xff000000u;

} // namespace

void TraceCanvas::setUnderSource(const Pixel* pixels, std::ptrdiff_t stride, Rect area, Pixel colour) {
    if (!pixels || stride != sourceStride_ || !(area == sourceArea_) || colour != sourceOver_.under())
        dropSource();
    source_ = pixels;
    sourceStride_ = pixels ? stride : 0;
    sourceArea_ = pixels ? area : Rect();
    if (colour != sourceOver_.under())
        sourceOver_ = OverColour(colour);
}

// The tiles that showed the source show black, to be given anew.
void TraceCanvas::dropSource() {
    frameStale_ = frameStale_ || sourceTiles_ != 0;
    for (std::size_t tile = 0; tile < fromSource_.size() && sourceTiles_ != 0; ++tile) {
        if (!fromSource_[tile])
            continue;
        fromSource_[tile] = 0;
        --sourceTiles_;
        tileColors_[tile] = OpaqueBlack;
        if (!allDirty_)
            markChanged(std::uint32_t(tile), ~std::uint32_t(0) >> (32 - TileSize));
    }
    sourceTiles_ = 0;
}

// The source's pixel at the tile's first pixel.
const Pixel* TraceCanvas::sourceAt(std::uint32_t tile) const {
    const int x = int(tile & ((std::uint32_t(1) << shift_) - 1)) * TileSize;
    const int y = int(tile >> shift_) * TileSize;
    return source_ + std::ptrdiff_t(y - sourceArea_.y) * sourceStride_ + (x - sourceArea_.x);
}

bool TraceCanvas::showSource(int x, int y, std::uint32_t rows) {
    if (width_ == 0 || !source_ || x < 0 || y < 0 || x >= width_ || y >= height_)
        return false;
    const int x0 = x / TileSize * TileSize;
    const int y0 = y / TileSize * TileSize;
    const int x1 = std::min(x0 + TileSize, width_);
    const int y1 = std::min(y0 + TileSize, height_);
    const Rect& a = sourceArea_;
    if (x0 < a.x || y0 < a.y || x1 > a.x + a.width || y1 > a.y + a.height)
        return false;
    const std::uint32_t tile = std::uint32_t(y0 / TileSize) << shift_ | std::uint32_t(x0 / TileSize);
    const std::uint32_t all = (std::uint32_t(1) << (y1 - y0)) - 1;
    if (!fromSource_[tile]) {
        fromSource_[tile] = 1;
        ++sourceTiles_;
        if (underSlots_[tile])
            freeBlocks_.push_back(underSlots_[tile]);
        underSlots_[tile] = 0;
        rows = all;
    }
    rows &= all;
    if (!rows)
        return true;
    frameStale_ = true;
    if (!allDirty_)
        markChanged(tile, rows);
    return true;
}

// Before a tile is given pixels otherwise: what it showed of the source
// becomes its block, so that rows not given keep showing it; all of it is
// marked changed, since the source may have changed meanwhile.
void TraceCanvas::leaveSource(std::uint32_t tile) {
    if (!fromSource_[tile])
        return;
    fromSource_[tile] = 0;
    --sourceTiles_;
    const std::uint32_t slot = allocateBlock();
    underSlots_[tile] = slot;
    Pixel* pixels = block(slot);
    const int x0 = int(tile & ((std::uint32_t(1) << shift_) - 1)) * TileSize;
    const int y0 = int(tile >> shift_) * TileSize;
    const int columns = std::min(TileSize, width_ - x0);
    const int rows = std::min(TileSize, height_ - y0);
    std::fill_n(pixels, TilePixels, sourceOver_.under());
    const Pixel* from = sourceAt(tile);
    for (int r = 0; r < rows; ++r)
        sourceOver_.show(pixels + r * TileSize, from + r * sourceStride_, std::size_t(columns));
    frameStale_ = true;
    if (!allDirty_)
        markChanged(tile, (std::uint32_t(1) << rows) - 1);
}

} // namespace raster

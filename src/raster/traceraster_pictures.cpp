// The canvas's picture half: the pictures under and over the traces kept
// tile by tile, a tile of one colour (under) or clear (over) as no more than
// that, and the changed tiles told apart from the rest.

#include "traceraster.h"

#include "tracecanvas_internal.h"

#include <algorithm>
#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <iterator>

namespace raster {

void TraceCanvas::updatePictures(const Pixel* under, std::ptrdiff_t underStride, const Pixel* over,
                                 std::ptrdiff_t overStride, const Rect* rects, std::size_t count) {
    updatePictureRows(0, height_, under, underStride, over, overStride, rects, count);
}

// Calls visit(tile, column, row of tiles, columns, rows, first, end) for
// every tile that one of `rects` meets and that lies within rows top .. top
// + rows - 1 (or reaches the canvas's bottom); first .. end - 1 are the rows
// of the tile the rect covers. A tile met by two rects is visited twice.
template <typename Visit>
void TraceCanvas::forTilesInRows(int top, int rows, const Rect* rects, std::size_t count,
                                 Visit&& visit) const {
    if (width_ == 0 || rows <= 0 || top < 0)
        return;
    const int tilesPerRow = (width_ + TileSize - 1) / TileSize;
    const int tileRows = (height_ + TileSize - 1) / TileSize;
    const int bandFirst = (top + TileSize - 1) / TileSize;
    const int bandEnd = top + rows >= height_ ? tileRows : (top + rows) / TileSize;
    for (std::size_t i = 0; i < count; ++i) {
        const Rect& r = rects[i];
        if (r.width <= 0 || r.height <= 0)
            continue;
        const long long right = static_cast<long long>(r.x) + r.width;
        const long long bottom = static_cast<long long>(r.y) + r.height;
        if (right <= 0 || bottom <= 0)
            continue;
        const int tx0 = std::max(0, r.x / TileSize);
        const int ty0 = std::max(bandFirst, r.y / TileSize);
        const int tx1 = int(std::min<long long>(tilesPerRow, (right + TileSize - 1) / TileSize));
        const int ty1 = int(std::min<long long>(bandEnd, (bottom + TileSize - 1) / TileSize));
        for (int ty = ty0; ty < ty1; ++ty) {
            const int tileHeight = std::min(TileSize, height_ - ty * TileSize);
            const long long tileTop = static_cast<long long>(ty) * TileSize;
            const int first = int(std::max<long long>(0, r.y - tileTop));
            const int end = int(std::min<long long>(tileHeight, bottom - tileTop));
            for (int tx = tx0; tx < tx1; ++tx)
                visit(std::uint32_t(ty) << shift_ | std::uint32_t(tx), tx, ty,
                      std::min(TileSize, width_ - tx * TileSize), tileHeight, first, end);
        }
    }
}

// Tile by tile, each compared with what it held, and of a tile only the rows
// the rects cover: a change of the scene (a cursor moved) then marks only
// the tiles it reaches, and a line across the plot costs its rows alone.
void TraceCanvas::updatePictureRows(int top, int rows, const Pixel* under, std::ptrdiff_t underStride,
                                    const Pixel* over, std::ptrdiff_t overStride, const Rect* rects,
                                    std::size_t count) {
    if (width_ == 0 || (!under && !over) || count == 0)
        return;
    frameStale_ = true;
    const bool fresh = allDirty_;
    forTilesInRows(top, rows, rects, count,
                   [&](std::uint32_t tile, int tx, int ty, int columns, int tileRows, int first, int end) {
                       const std::ptrdiff_t y = std::ptrdiff_t(ty) * TileSize - top;
                       const std::ptrdiff_t x = std::ptrdiff_t(tx) * TileSize;
                       const Pixel* u = under ? under + y * underStride + x : nullptr;
                       const Pixel* o = over ? over + y * overStride + x : nullptr;
                       if (first == 0 && end == tileRows)
                           copyTile(tile, columns, tileRows, u, underStride, o, overStride, fresh);
                       else
                           copyTileRows(tile, columns, tileRows, first, end, u, underStride, o, overStride,
                                        fresh);
                   });
}

void TraceCanvas::readPictureRows(int top, int rows, Pixel* under, std::ptrdiff_t underStride, Pixel* over,
                                  std::ptrdiff_t overStride, const Rect* rects, std::size_t count) const {
    if (!under && !over)
        return;
    forTilesInRows(top, rows, rects, count,
                   [&](std::uint32_t tile, int tx, int ty, int columns, int, int first, int end) {
                       const std::ptrdiff_t y = std::ptrdiff_t(ty) * TileSize - top;
                       const std::ptrdiff_t x = std::ptrdiff_t(tx) * TileSize;
                       for (int row = first; row < end; ++row) {
                           if (under) {
                               Pixel* to = under + (y + row) * underStride + x;
                               if (fromSource_[tile])
                                   sourceOver_.show(to, sourceAt(tile) + row * sourceStride_,
                                                    std::size_t(columns));
                               else if (underSlots_[tile])
                                   std::copy_n(block(underSlots_[tile]) + row * TileSize, columns, to);
                               else
                                   std::fill_n(to, columns, tileColors_[tile]);
                           }
                           if (over) {
                               Pixel* to = over + (y + row) * overStride + x;
                               if (overSlots_[tile])
                                   std::copy_n(block(overSlots_[tile]) + row * TileSize, columns, to);
                               else
                                   std::fill_n(to, columns, 0u);
                           }
                       }
                   });
}

std::uint32_t TraceCanvas::allocateBlock() {
    ++allocatedSinceOrder_;
    if (!freeBlocks_.empty()) {
        const std::uint32_t slot = freeBlocks_.back();
        freeBlocks_.pop_back();
        return slot;
    }
    if (blocksUsed_ == chunks_.size() * ChunkBlocks)
        chunks_.emplace_back(ChunkBlocks * TilePixels);
    return ++blocksUsed_;
}

// The blocks moved so that they lie in the order of their tiles, under before
// over: a pass over the tiles in order (as the window's update makes) then
// reads the pool front to back, which the memory streams ahead, instead of
// in the scattered order in which tiles got their blocks. Moved in place, a
// cycle of the permutation at a time, so that no second pool is ever held;
// the chunks no block lies in any more are given back.
void TraceCanvas::orderBlocks() {
    allocatedSinceOrder_ = 0;
    std::vector<std::uint32_t> to(std::size_t(blocksUsed_) + 1, 0);
    std::uint32_t next = 0;
    for (std::size_t tile = 0; tile < underSlots_.size(); ++tile) {
        for (std::uint32_t* slot : {&underSlots_[tile], &overSlots_[tile]}) {
            if (*slot) {
                to[*slot] = ++next;
                *slot = next;
            }
        }
    }
    Pixel spare[TilePixels];
    for (std::uint32_t s = 1; s <= blocksUsed_; ++s) {
        while (to[s] != 0 && to[s] != s) {
            const std::uint32_t d = to[s];
            std::copy_n(block(s), TilePixels, spare);
            std::copy_n(block(d), TilePixels, block(s));
            std::copy_n(spare, TilePixels, block(d));
            to[s] = to[d];
            to[d] = d;
        }
    }
    blocksUsed_ = next;
    freeBlocks_.clear();
    chunks_.resize((std::size_t(next) + ChunkBlocks - 1) / ChunkBlocks);
}

// Keeps a tile of `under` (`pixels`, a whole tile, the part outside the
// canvas filled with `color`), and tells whether it changed.
bool TraceCanvas::storeUnder(std::uint32_t tile, bool uniform, Pixel color, const Pixel* pixels) {
    std::uint32_t& slot = underSlots_[tile];
    if (uniform) {
        if (!slot && tileColors_[tile] == color)
            return false;
        if (slot)
            freeBlocks_.push_back(slot);
        slot = 0;
        tileColors_[tile] = color;
        return true;
    }
    return storeBlock(slot, pixels);
}

bool TraceCanvas::storeOver(std::uint32_t tile, bool shows, const Pixel* pixels) {
    std::uint32_t& slot = overSlots_[tile];
    if (!shows) {
        if (!slot)
            return false;
        freeBlocks_.push_back(slot);
        slot = 0;
        return true;
    }
    return storeBlock(slot, pixels);
}

// A tile of pixels into its block (made if there is none); an unchanged
// tile is not written, so that its memory stays clean.
bool TraceCanvas::storeBlock(std::uint32_t& slot, const Pixel* pixels) {
    if (slot && std::equal(pixels, pixels + TilePixels, block(slot)))
        return false;
    if (!slot)
        slot = allocateBlock();
    std::copy_n(pixels, TilePixels, block(slot));
    return true;
}

// `under` and `over` point at the tile's first pixel (or are null: kept).
void TraceCanvas::copyTile(std::uint32_t tile, int columns, int rows, const Pixel* under,
                           std::ptrdiff_t underStride, const Pixel* over, std::ptrdiff_t overStride,
                           bool fresh) {
    bool changed = false;
    Pixel pixels[TilePixels];
    if (under) {
        leaveSource(tile);
        const Pixel first = under[0];
        std::fill(std::begin(pixels), std::end(pixels), first);
        bool uniform = true;
        for (int y = 0; y < rows; ++y) {
            const Pixel* from = under + y * underStride;
            Pixel* to = pixels + y * TileSize;
            for (int x = 0; x < columns; ++x) {
                to[x] = from[x];
                uniform &= from[x] == first;
            }
        }
        changed = storeUnder(tile, uniform, first, pixels) || changed;
    }
    if (over) {
        std::fill(std::begin(pixels), std::end(pixels), 0u);
        bool shows = false;
        for (int y = 0; y < rows; ++y) {
            const Pixel* from = over + y * overStride;
            Pixel* to = pixels + y * TileSize;
            for (int x = 0; x < columns; ++x) {
                // Clear is clear, whatever colour it carries.
                to[x] = (from[x] >> 24) != 0 ? from[x] : 0;
                shows |= to[x] != 0;
            }
        }
        changed = storeOver(tile, shows, pixels) || changed;
    }
    if (changed && !fresh)
        markChanged(tile, (std::uint32_t(1) << rows) - 1);
}

void TraceCanvas::markChanged(std::uint32_t tile, std::uint32_t rows) {
    changedTiles_[tile] = 1;
    windowChangedRows_[tile] |= rows;
    picturesChanged_ = windowPicturesChanged_ = true;
}

namespace {

// Without an early way out, so that the compiler can do a row at a time.
bool rowDiffers(const Pixel* a, const Pixel* b, int count) {
    Pixel differ = 0;
    for (int x = 0; x < count; ++x)
        differ |= a[x] ^ b[x];
    return differ != 0;
}

bool rowIsNot(const Pixel* a, Pixel value, int count) {
    Pixel differ = 0;
    for (int x = 0; x < count; ++x)
        differ |= a[x] ^ value;
    return differ != 0;
}

// Clear is clear, whatever colour it carries.
Pixel shown(Pixel p) {
    return (p >> 24) != 0 ? p : 0u;
}

bool overRowDiffers(const Pixel* from, const Pixel* held, int count) {
    Pixel differ = 0;
    for (int x = 0; x < count; ++x)
        differ |= shown(from[x]) ^ held[x];
    return differ != 0;
}

// Whether a block holds one value throughout its `rows` x `columns`: rows
// first .. end - 1 are looked at first, as the rows just written are the
// likeliest to break it.
bool blockIs(const Pixel* pixels, Pixel value, int columns, int rows, int first, int end) {
    for (int y = first; y < end; ++y)
        if (rowIsNot(pixels + y * TraceCanvas::TileSize, value, columns))
            return false;
    for (int y = 0; y < rows; ++y)
        if ((y < first || y >= end) && rowIsNot(pixels + y * TraceCanvas::TileSize, value, columns))
            return false;
    return true;
}

} // namespace

// Rows first .. end - 1 of a tile of `rows` rows, as copyTile takes a whole
// one; the tile's other rows are the caller's promise to be unchanged. A tile
// of one colour (or clear) gets a block only when these rows break it, and
// gives it back when they make it whole again.
void TraceCanvas::copyTileRows(std::uint32_t tile, int columns, int rows, int first, int end,
                               const Pixel* under, std::ptrdiff_t underStride, const Pixel* over,
                               std::ptrdiff_t overStride, bool fresh) {
    bool changed = false;
    if (under) {
        leaveSource(tile);
        std::uint32_t& slot = underSlots_[tile];
        const Pixel color = tileColors_[tile];
        bool same = true;
        for (int y = first; y < end && same; ++y) {
            const Pixel* from = under + y * underStride;
            same = slot ? !rowDiffers(from, block(slot) + y * TileSize, columns)
                        : !rowIsNot(from, color, columns);
        }
        if (!same) {
            changed = true;
            if (!slot) {
                slot = allocateBlock();
                std::fill_n(block(slot), TilePixels, color);
            }
            Pixel* pixels = block(slot);
            for (int y = first; y < end; ++y)
                std::copy_n(under + y * underStride, columns, pixels + y * TileSize);
            const Pixel one = pixels[first * TileSize];
            if (blockIs(pixels, one, columns, rows, first, end)) {
                freeBlocks_.push_back(slot);
                slot = 0;
                tileColors_[tile] = one;
            }
        }
    }
    if (over) {
        std::uint32_t& slot = overSlots_[tile];
        bool same = true;
        for (int y = first; y < end && same; ++y) {
            const Pixel* from = over + y * overStride;
            if (slot) {
                same = !overRowDiffers(from, block(slot) + y * TileSize, columns);
            } else {
                Pixel alpha = 0;
                for (int x = 0; x < columns; ++x)
                    alpha |= from[x] >> 24;
                same = alpha == 0;
            }
        }
        if (!same) {
            changed = true;
            if (!slot) {
                slot = allocateBlock();
                std::fill_n(block(slot), TilePixels, 0u);
            }
            Pixel* pixels = block(slot);
            for (int y = first; y < end; ++y) {
                const Pixel* from = over + y * overStride;
                Pixel* to = pixels + y * TileSize;
                for (int x = 0; x < columns; ++x)
                    to[x] = shown(from[x]);
            }
            if (blockIs(pixels, 0u, columns, rows, first, end)) {
                freeBlocks_.push_back(slot);
                slot = 0;
            }
        }
    }
    if (changed && !fresh)
        markChanged(tile, ((std::uint32_t(1) << end) - 1) & ~((std::uint32_t(1) << first) - 1));
}

// Pixels x .. x + count - 1 of row y lie within one tile and the canvas.
bool TraceCanvas::rowsOfOneTile(int x, int y, int count) const {
    return width_ != 0 && count > 0 && x >= 0 && y >= 0 && y < height_ && x + count <= width_ &&
           x / TileSize == (x + count - 1) / TileSize;
}

// Row `row` of a tile under the traces from `column` on, compared first, so
// that an unchanged row leaves the tile's memory, and the tile, as they
// were; whether it changed.
bool TraceCanvas::storeUnderRow(std::uint32_t tile, int row, int column, const Pixel* pixels, int count) {
    leaveSource(tile);
    std::uint32_t& slot = underSlots_[tile];
    if (!slot) {
        const Pixel color = tileColors_[tile];
        if (!rowIsNot(pixels, color, count))
            return false;
        slot = allocateBlock();
        std::fill_n(block(slot), TilePixels, color);
    }
    Pixel* held = block(slot) + row * TileSize + column;
    if (!rowDiffers(pixels, held, count))
        return false;
    std::copy_n(pixels, count, held);
    return true;
}

void TraceCanvas::updateUnderRow(int x, int y, const Pixel* pixels, int count) {
    if (!rowsOfOneTile(x, y, count))
        return;
    const std::uint32_t tile = std::uint32_t(y / TileSize) << shift_ | std::uint32_t(x / TileSize);
    if (!storeUnderRow(tile, y % TileSize, x % TileSize, pixels, count))
        return;
    frameStale_ = true;
    if (!allDirty_)
        markChanged(tile, std::uint32_t(1) << (y % TileSize));
}

// An opaque pixel keeps none of the colour: blend() of it gives itself.
OverColour::OverColour(Pixel under) : under_(under) {
    kept_[0] = under;
    for (std::uint32_t alpha = 1; alpha < 256; ++alpha)
        kept_[alpha] = detail::blend(alpha << 24, under) - (alpha << 24);
}

// A picture read in place is shown over the colour every time its tiles are
// put together: four pixels at a time where the processor can, with the
// table's sums worked out in the lanes (the same rounding), and without a
// branch on each pixel's alpha, which a picture of scattered clear pixels
// would mispredict.
void OverColour::show(Pixel* target, const Pixel* source, std::size_t count) const {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    if (under_ == 0xff000000u || under_ == 0) {
        // Over opaque black (the usual background) or nothing, a pixel
        // keeps its colours and over black turns opaque: what the sums give,
        // without them.
        const __m128i alpha = _mm_set1_epi32(int(under_));
        for (; i + 4 <= count; i += 4) {
            const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
            const __m128i shown = _mm_andnot_si128(_mm_cmpeq_epi32(_mm_srli_epi32(s, 24), zero), s);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i), _mm_or_si128(shown, alpha));
        }
    }
    const __m128i full = _mm_set1_epi32(255);
    const __m128i half = _mm_set1_epi16(128);
    const __m128i colour = _mm_unpacklo_epi8(_mm_set1_epi32(int(under_)), zero);
    for (; i + 4 <= count; i += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        const __m128i alpha = _mm_srli_epi32(s, 24);
        __m128i inv = _mm_sub_epi32(full, alpha);
        inv = _mm_or_si128(inv, _mm_slli_epi32(inv, 16));
        __m128i low = _mm_mullo_epi16(colour, _mm_unpacklo_epi32(inv, inv));
        __m128i high = _mm_mullo_epi16(colour, _mm_unpackhi_epi32(inv, inv));
        low = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(low, _mm_srli_epi16(low, 8)), half), 8);
        high = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(high, _mm_srli_epi16(high, 8)), half), 8);
        const __m128i kept = _mm_packus_epi16(low, high);
        const __m128i shown = _mm_andnot_si128(_mm_cmpeq_epi32(alpha, zero), s);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i), _mm_add_epi32(shown, kept));
    }
#endif
    for (; i < count; ++i) {
        const Pixel s = source[i];
        target[i] = ((s >> 24) != 0 ? s : 0u) + kept_[s >> 24];
    }
}

void TraceCanvas::updateUnderRows(int x, int y, int count, std::uint32_t rows, const Pixel* source,
                                  std::ptrdiff_t sourceStride, const OverColour& over) {
    const UnderRows one{x, y, count, rows, source};
    updateUnderRows(&one, 1, sourceStride, over);
}

// Of one tile's given rows, those that lie in the canvas (none if the tile's
// pixels do not lie in one tile and the canvas).
std::uint32_t TraceCanvas::underRowsIn(const UnderRows& u) const {
    if (!rowsOfOneTile(u.x, u.y, u.count) || !u.source)
        return 0;
    return u.rows & ((std::uint32_t(1) << std::min(TileSize - u.y % TileSize, height_ - u.y)) - 1);
}

void TraceCanvas::updateUnderRows(const UnderRows* list, std::size_t n, std::ptrdiff_t sourceStride,
                                  const OverColour& over) {
    // The rows to read and the blocks to write lie scattered (the rows
    // along the traces just painted, the blocks wherever their tiles got
    // them): both are asked for a few tiles ahead of their use.
    constexpr std::size_t Ahead = 4;
    const auto fetch = [&](const UnderRows& u) {
        const std::uint32_t rows = underRowsIn(u);
        if (!rows)
            return;
        const std::uint32_t slot =
            underSlots_[std::uint32_t(u.y / TileSize) << shift_ | std::uint32_t(u.x / TileSize)];
        const Pixel* held = slot ? block(slot) + (u.y % TileSize) * TileSize + u.x % TileSize : nullptr;
        for (std::uint32_t bits = rows; bits; bits &= bits - 1) {
            const int r = std::countr_zero(bits);
            __builtin_prefetch(u.source + r * sourceStride);
            if (held)
                __builtin_prefetch(held + r * TileSize, 1);
        }
    };
    for (std::size_t k = 0; k < std::min(Ahead, n); ++k)
        fetch(list[k]);
    for (std::size_t k = 0; k < n; ++k) {
        if (k + Ahead < n)
            fetch(list[k + Ahead]);
        storeUnderRows(list[k], sourceStride, over);
    }
}

void TraceCanvas::storeUnderRows(const UnderRows& u, std::ptrdiff_t sourceStride, const OverColour& over) {
    std::uint32_t rows = underRowsIn(u);
    if (!rows)
        return;
    const std::uint32_t tile = std::uint32_t(u.y / TileSize) << shift_ | std::uint32_t(u.x / TileSize);
    leaveSource(tile);
    std::uint32_t& slot = underSlots_[tile];
    const int first = u.y % TileSize;
    const int column = u.x % TileSize;
    Pixel shown[TileSize];
    std::uint32_t changed = 0;
    if (slot) {
        // Written without reading what the block held: a row given anew is
        // taken as changed, which costs the window no more than a write of
        // that row, and the block's memory is not waited for.
        for (std::uint32_t bits = rows; bits; bits &= bits - 1) {
            const int r = std::countr_zero(bits);
            over.show(block(slot) + (first + r) * TileSize + column, u.source + r * sourceStride,
                      std::size_t(u.count));
        }
        changed = rows << first;
        rows = 0;
    }
    for (std::uint32_t bits = rows; bits; bits &= bits - 1) {
        const int r = std::countr_zero(bits);
        over.show(shown, u.source + r * sourceStride, std::size_t(u.count));
        if (storeUnderRow(tile, first + r, column, shown, u.count))
            changed |= std::uint32_t(1) << (first + r);
    }
    if (!changed)
        return;
    frameStale_ = true;
    if (!allDirty_)
        markChanged(tile, changed);
}

} // namespace raster

#include "traceraster.h"

#include "tracecanvas_internal.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

namespace raster {

using detail::blend;
using detail::compose;
using detail::MaxSide;

namespace {

constexpr Pixel OpaqueBlack = 0xff000000u;

} // namespace

void TraceCanvas::Frame::clear() {
    entries.clear();
    requests.clear();
    colors.clear();
    tiles.clear();
    starts.clear();
}

void TraceCanvas::setPictures(int width, int height, const Pixel* under, std::ptrdiff_t underStride,
                              const Pixel* over, std::ptrdiff_t overStride) {
    frameStale_ = true;
    if (width <= 0 || height <= 0 || width > MaxSide || height > MaxSide) {
        drawing_.clear();
        ended_.clear();
        for (Frame& f : frames_)
            f.clear();
        shown_ = 0;
        inWindow_ = -1;
        dirty_.clear();
        width_ = height_ = 0;
        shift_ = 0;
        picturesChanged_ = windowPicturesChanged_ = false;
        allDirty_ = false;
        chunks_ = {};
        blocksUsed_ = 0;
        allocatedSinceOrder_ = 0;
        freeBlocks_ = std::vector<std::uint32_t>();
        underSlots_.clear();
        overSlots_.clear();
        tileColors_.clear();
        fromSource_.clear();
        sourceTiles_ = 0;
        changedTiles_.clear();
        windowChangedRows_.clear();
        counts_.clear();
        shownSlot_.clear();
        frame_ = std::vector<Pixel>();
        return;
    }
    const bool sameSize = width == width_ && height == height_;
    if (!sameSize) {
        // Entries of the last size address other tiles.
        drawing_.clear();
        ended_.clear();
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
        // The memory of the last size goes back; the pictures start black
        // and clear, which takes none.
        chunks_ = {};
        blocksUsed_ = 0;
        allocatedSinceOrder_ = 0;
        freeBlocks_ = std::vector<std::uint32_t>();
        frame_ = std::vector<Pixel>();
        underSlots_.assign(tileSlots, 0);
        overSlots_.assign(tileSlots, 0);
        tileColors_.assign(tileSlots, OpaqueBlack);
        fromSource_.assign(tileSlots, 0);
        sourceTiles_ = 0;
        changedTiles_.assign(tileSlots, 0);
        windowChangedRows_.assign(tileSlots, 0);
        counts_.assign(tileSlots, 0);
        shownSlot_.assign(tileSlots, 0);
        picturesChanged_ = windowPicturesChanged_ = false;
        allDirty_ = true;
    }
    const Rect all{0, 0, width, height};
    updatePictureRows(0, height, under, underStride, over, overStride, &all, 1);
}

const Pixel* TraceCanvas::frame() const {
    if (frameStale_ && width_ > 0) {
        frame_.resize(std::size_t(width_) * std::size_t(height_));
        const Rect all{0, 0, width_, height_};
        render(frame_.data(), width_, 0, 0, &all, 1);
    }
    frameStale_ = false;
    return frame_.data();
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
    std::swap(ended_.entries, drawing_.entries);
    std::swap(ended_.requests, drawing_.requests);
    drawing_.clear();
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
        addChangedTiles();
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

bool TraceCanvas::repeatFrame() {
    if (width_ == 0 || allDirty_)
        return false;
    drawing_.clear();
    dirty_.clear();
    if (picturesChanged_)
        addChangedTiles();
    frameStale_ = true;
    return true;
}

// The tiles whose pictures changed, in order, as dirty; none marked after.
void TraceCanvas::addChangedTiles() {
    for (std::size_t tile = 0; tile < changedTiles_.size(); ++tile)
        if (changedTiles_[tile]) {
            changedTiles_[tile] = 0;
            addDirtyTile(std::uint32_t(tile));
        }
    picturesChanged_ = false;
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
        std::fill(windowChangedRows_.begin(), windowChangedRows_.end(), 0u);
    windowPicturesChanged_ = false;
}

// The rows of one tile that one frame's runs there cross, a bit a row.
std::uint32_t TraceCanvas::tileRows(const Frame& f, long index) {
    if (index < 0)
        return 0;
    const Entry* e = f.entries.data() + f.starts[std::size_t(index)];
    const Entry* end = f.entries.data() + f.starts[std::size_t(index) + 1];
    std::uint32_t rows = 0;
    for (; e != end; ++e) {
        const std::uint32_t y = e->cell >> 4 & 15;
        rows |= e->upright() ? ((std::uint32_t(1) << e->length()) - 1) << y : std::uint32_t(1) << y;
    }
    return rows;
}

// Tile by tile, only the rows that either frame's traces cross, or whose
// pictures changed: the tile's other rows show the same in both frames and
// are left as they are, so that the window's memory is touched only along
// the traces and the changes. A row is written whole (one cache line); its
// pixels off the traces get what they held.
void TraceCanvas::updateWindow(Pixel* target, std::ptrdiff_t stride, int originX, int originY) {
    if (width_ == 0 || inWindow_ < 0 || !target)
        return;
    // Worth a pass over the pool once a good share of its blocks came in
    // out of order; a picture that settles (persistence filling up, a grid)
    // then stays in order.
    if (allocatedSinceOrder_ > 64 + (blocksUsed_ - freeBlocks_.size()) / 8)
        orderBlocks();
    const Frame& before = frames_[inWindow_];
    const Frame& after = frames_[shown_];
    const std::uint32_t columnMask = (std::uint32_t(1) << shift_) - 1;
    std::uint32_t* repicture = windowChangedRows_.data();
    const bool anyRepicture = windowPicturesChanged_;
    // The tiles and rows to write, found first: the memory they read and
    // write is then asked for a few tiles ahead, since it lies scattered
    // over the pictures' blocks and the window's rows.
    writes_.clear();
    if (inWindow_ != shown_) {
        forDifferentTiles(before, after, [&](std::uint32_t tile, long i, long j) {
            std::uint32_t rows = tileRows(before, i) | tileRows(after, j);
            if (anyRepicture) {
                rows |= repicture[tile];
                repicture[tile] = 0;
            }
            writes_.push_back(TileWrite{tile, std::int32_t(j), rows});
        });
    }
    if (anyRepicture) {
        // Where both frames draw alike: the changed rows, and those the
        // traces cross, which are composed with them.
        for (std::size_t tile = 0; tile < windowChangedRows_.size(); ++tile) {
            if (!repicture[tile])
                continue;
            const long index = long(shownSlot_[tile]) - 1;
            writes_.push_back(TileWrite{std::uint32_t(tile), std::int32_t(index),
                                        repicture[tile] | tileRows(after, index)});
        }
    }
    auto rowsOf = [&](const TileWrite& w) {
        const int ty = int(w.tile >> shift_) * TileSize;
        return w.rows & ((std::uint32_t(1) << std::min(TileSize, height_ - ty)) - 1);
    };
    auto out = [&](std::uint32_t tile) {
        return target + (std::ptrdiff_t(originY) + int(tile >> shift_) * TileSize) * stride + originX +
               int(tile & columnMask) * TileSize;
    };
    constexpr std::size_t Ahead = 4;
    auto fetch = [&](const TileWrite& w) {
        const std::uint32_t rows = rowsOf(w);
        const Pixel* under = underSlots_[w.tile] ? block(underSlots_[w.tile]) : nullptr;
        const Pixel* source = fromSource_[w.tile] ? sourceAt(w.tile) : nullptr;
        Pixel* window = out(w.tile);
        for (std::uint32_t bits = rows; bits; bits &= bits - 1) {
            const int y = std::countr_zero(bits);
            if (under)
                __builtin_prefetch(under + y * TileSize);
            else if (source)
                __builtin_prefetch(source + y * sourceStride_);
            __builtin_prefetch(window + y * stride, 1);
        }
    };
    for (std::size_t k = 0; k < std::min(Ahead, writes_.size()); ++k)
        fetch(writes_[k]);
    for (std::size_t k = 0; k < writes_.size(); ++k) {
        if (k + Ahead < writes_.size())
            fetch(writes_[k + Ahead]);
        const TileWrite& w = writes_[k];
        const int tx = int(w.tile & columnMask) * TileSize;
        const int ty = int(w.tile >> shift_) * TileSize;
        const int columns = std::min(TileSize, width_ - tx);
        const std::uint32_t rows = rowsOf(w);
        Pixel scratch[TileSize * TileSize];
        composeTile(w.tile, after, w.index, rows, 0, 0, columns, std::min(TileSize, height_ - ty), scratch);
        Pixel* to = out(w.tile);
        if (columns == TileSize) {
            for (std::uint32_t bits = rows; bits; bits &= bits - 1) {
                const int y = std::countr_zero(bits);
                std::memcpy(to + y * stride, scratch + y * TileSize, TileSize * sizeof(Pixel));
            }
        } else {
            for (std::uint32_t bits = rows; bits; bits &= bits - 1) {
                const int y = std::countr_zero(bits);
                std::memcpy(to + y * stride, scratch + y * TileSize, std::size_t(columns) * sizeof(Pixel));
            }
        }
    }
    windowShowsFrame();
}

// Pixels x0 .. x1 - 1 of the rows y0 .. y1 - 1 of one tile that `rows` marks
// (bit y), put together in `scratch` (16 pixels a row): under, then the
// traces of `frame` there (its tile at `index` of its tiles, or none) in the
// order drawn, then over. The traces are cut to the rectangle, within which
// they must cross only marked rows.
void TraceCanvas::composeTile(std::uint32_t tile, const Frame& frame, long index, std::uint32_t rows, int x0,
                              int y0, int x1, int y1, Pixel* scratch) const {
    rows &= ((std::uint32_t(1) << y1) - 1) & ~((std::uint32_t(1) << y0) - 1);
    const std::size_t columns = std::size_t(x1 - x0);
    if (fromSource_[tile]) {
        const Pixel* source = sourceAt(tile) + x0;
        for (std::uint32_t bits = rows; bits; bits &= bits - 1) {
            const int y = std::countr_zero(bits);
            sourceOver_.show(scratch + y * TileSize + x0, source + y * sourceStride_, columns);
        }
    } else if (underSlots_[tile] && columns == TileSize) {
        const Pixel* under = block(underSlots_[tile]);
        for (std::uint32_t bits = rows; bits; bits &= bits - 1) {
            const int p = std::countr_zero(bits) * TileSize;
            std::memcpy(scratch + p, under + p, TileSize * sizeof(Pixel));
        }
    } else if (underSlots_[tile]) {
        const Pixel* under = block(underSlots_[tile]);
        for (std::uint32_t bits = rows; bits; bits &= bits - 1) {
            const int p = std::countr_zero(bits) * TileSize + x0;
            std::memcpy(scratch + p, under + p, columns * sizeof(Pixel));
        }
    } else {
        const Pixel color0 = tileColors_[tile];
        for (std::uint32_t bits = rows; bits; bits &= bits - 1)
            std::fill_n(scratch + std::countr_zero(bits) * TileSize + x0, columns, color0);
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
    if (overSlots_[tile]) {
        const Pixel* above = block(overSlots_[tile]);
        for (std::uint32_t bits = rows; bits; bits &= bits - 1) {
            const int p = std::countr_zero(bits) * TileSize + x0;
            for (std::size_t x = 0; x < columns; ++x)
                scratch[p + x] = compose(above[p + x], scratch[p + x]);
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
    Pixel scratch[TileSize * TileSize];
    composeTile(tile, frames_[shown_], long(shownSlot_[tile]) - 1, (std::uint32_t(1) << TileSize) - 1, x0, y0,
                x1, y1, scratch);
    const std::size_t bytes = std::size_t(x1 - x0) * sizeof(Pixel);
    for (int y = y0; y < y1; ++y)
        std::memcpy(target + (std::ptrdiff_t(originY) + y) * stride + originX + x0,
                    scratch + y * TileSize + x0, bytes);
}

} // namespace raster

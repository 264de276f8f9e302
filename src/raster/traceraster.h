#pragma once

// Draws the plot's traces between a picture of everything that lies under
// them (background, persistence, grid) and a picture of everything that lies
// over them (items, axes). A frame is kept as the runs of pixels its traces
// cover, sorted by 16x16 tile, not as an image: comparing two frames' runs
// tells which tiles can differ, and in those tiles only the pixels under
// either frame's traces are put together (in a scratch tile, in the cache)
// and written to the window's image. A redraw of a full-screen plot then
// costs in proportion to the traces' length, not to the plot's area.
//
// Pixels are premultiplied ARGB in native byte order, the layout of
// QImage::Format_ARGB32_Premultiplied; no Qt type is used here.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace raster {

using Pixel = std::uint32_t;

// A point in device pixels: pixel (i, j) covers [i, i + 1) x [j, j + 1), so a
// point lands on the pixel floor(x), floor(y). A NaN coordinate breaks a line.
struct PointF {
    float x;
    float y;
};

// Half-open: columns x .. x + width - 1, rows y .. y + height - 1.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// A picture shown over one colour: target[i] = source[i] over `under`,
// premultiplied, rounded as a painter blends an image. What the colour
// keeps of itself under each alpha is worked out once.
class OverColour {
public:
    explicit OverColour(Pixel under);
    Pixel under() const { return under_; }
    void show(Pixel* target, const Pixel* source, std::size_t count) const;

private:
    Pixel under_;
    Pixel kept_[256];
};

class TraceCanvas {
public:
    static constexpr int TileSize = 16;

    // Takes copies of the two pictures (`stride` in pixels per row). `under`
    // is opaque; `over` is premultiplied and mostly transparent. At the same
    // size, a picture given as null is kept, and the next endFrame reports
    // the tiles where a picture changed besides those where the traces did
    // (and updateWindow draws them whole). At a new size, a null picture is
    // black (under) or clear (over), the traces drawn so far and the window
    // are forgotten, and the next endFrame reports all of the frame dirty.
    // A width or height of 0 gives an empty canvas on which every call is a
    // harmless no-op.
    void setPictures(int width, int height, const Pixel* under, std::ptrdiff_t underStride, const Pixel* over,
                     std::ptrdiff_t overStride);

    // As setPictures at the same size, for the parts of the pictures that
    // lie in `rects` (in frame pixels; cut to the canvas): the pictures are
    // given whole, as to setPictures, but only the tiles the rects meet are
    // read and compared. A null picture is kept. On an empty canvas, a no-op.
    void updatePictures(const Pixel* under, std::ptrdiff_t underStride, const Pixel* over,
                        std::ptrdiff_t overStride, const Rect* rects, std::size_t count);

    // As updatePictures, for pictures given only as rows `top` .. `top +
    // rows - 1` of the frame (`under` and `over` point at row `top`), so that
    // a caller can draw a large picture a band at a time: of the tiles the
    // rects meet, those that lie wholly within the rows (or reach the
    // canvas's bottom) are read. Bands of whole tiles (top and rows
    // multiples of TileSize) lose nothing. Of a tile, only the rows that a
    // rect covers are read (all of its columns): its other rows must hold
    // what the canvas holds.
    void updatePictureRows(int top, int rows, const Pixel* under, std::ptrdiff_t underStride,
                           const Pixel* over, std::ptrdiff_t overStride, const Rect* rects,
                           std::size_t count);

    // The pictures as the canvas holds them, in the layout of
    // updatePictureRows: the pixels of the tiles it would read for the same
    // arguments are written (a null image is skipped), and no others. A
    // caller that draws a part of a picture over these and gives the tiles
    // back changes only what it drew.
    void readPictureRows(int top, int rows, Pixel* under, std::ptrdiff_t underStride, Pixel* over,
                         std::ptrdiff_t overStride, const Rect* rects, std::size_t count) const;

    // Pixels x .. x + count - 1 of row y of the picture under the traces
    // given anew, as updatePictures does for them alone, without a band of
    // the picture to read and give back. They must lie within one tile and
    // the canvas; others are ignored.
    void updateUnderRow(int x, int y, const Pixel* pixels, int count);

    // As updateUnderRow for pixels x .. x + count - 1 of the rows y + r of
    // one tile, for each bit r of `rows`: row y + r given as source + r *
    // sourceStride shown over a colour by `over`. The rows are fetched
    // together, not one after another as a call a row would; and in a tile
    // of many colours they are written without a look at what they held,
    // so its given rows count as changed (the tile dirty) even where they
    // are not.
    void updateUnderRows(int x, int y, int count, std::uint32_t rows, const Pixel* source,
                         std::ptrdiff_t sourceStride, const OverColour& over);

    // As updateUnderRows for each of a list of tiles' rows, all with one
    // source stride and colour, in order; the memory of a tile's rows is
    // asked for while the tiles before it are written.
    struct UnderRows {
        int x;
        int y;
        int count;
        std::uint32_t rows;
        const Pixel* source;
    };
    void updateUnderRows(const UnderRows* list, std::size_t count, std::ptrdiff_t sourceStride,
                         const OverColour& over);

    // A picture under the traces read where it lies, not copied: frame
    // pixel (x, y) within `area` is pixels[(y - area.y) * stride + x -
    // area.x] shown over `colour` (as OverColour shows it). It shows only in
    // the tiles handed to it by showSource, and from then on the canvas reads
    // it whenever it puts those tiles together: it must stay valid, and
    // change only where showSource is told, until the next call of this
    // (given anew, the same pixels may lie elsewhere). Given another area,
    // stride or colour (or no pixels), the tiles that showed it show black
    // and are marked changed: give them anew.
    void setUnderSource(const Pixel* pixels, std::ptrdiff_t stride, Rect area, Pixel colour);
    // Whether a tile shows the source, and where its pixels were given.
    bool showsSource() const { return sourceTiles_ != 0; }
    const Pixel* underSourcePixels() const { return source_; }
    // The tile with pixel (x, y) shows the source under the traces from now
    // on; of its rows (bit r for its row r), those in `rows` changed since it
    // last did (all of them, when it showed something else). A tile shown
    // over by `over` shows it all the same. False, changing nothing, when
    // the tile (cut to the canvas) does not lie wholly within the source.
    // Any other way of giving the tile pixels under the traces ends this.
    bool showSource(int x, int y, std::uint32_t rows);

    // The memory that the pictures' pixels take, in bytes: a tile of one
    // colour under the traces, or clear over them, takes none.
    std::size_t pictureBytes() const { return chunks_.size() * ChunkBlocks * TilePixels * sizeof(Pixel); }

    // Starts drawing a frame. The frame last ended stays the one shown (and
    // rendered) until this one ends; a frame begun again before it ended is
    // dropped.
    void beginFrame();

    // Segments between consecutive points where both points are finite; a
    // finite point with no finite neighbour draws nothing. The pen is a
    // square of `width` pixels (at least 1) centred on the line; `color` is
    // blended over what the canvas holds (earlier traces included), once per
    // pixel and call however often the pen passes over it. Nothing is drawn
    // outside `clip` or outside the canvas. Coordinates far outside the
    // canvas (or huge) are clipped, never overflowed.
    void drawPolyline(const PointF* points, std::size_t count, Pixel color, int width, Rect clip);

    // A square dot of `size` pixels (at least 1) centred on every finite point.
    void drawDots(const PointF* points, std::size_t count, Pixel color, int size, Rect clip);

    // What draw call `request` of the frame last ended drew (the calls of a
    // frame counted from 0: drawPolyline, drawDots and repeatDraw alike), drawn
    // again now in `color`: the same as that call with its points, pen and
    // clip, taken from that frame instead of rasterised again. A faded copy
    // of an older trace changes only its colour from frame to frame. False,
    // drawing nothing, when there is no such call or it drew nothing (it was
    // refused): then draw it.
    bool repeatDraw(std::size_t request, Pixel color);

    // The frame drawn since beginFrame becomes the frame shown, and the tiles
    // where it can differ from the one shown before are found.
    void endFrame();

    // In place of drawing the frame shown again, alike: it stays shown (a
    // frame begun meanwhile is dropped), and the tiles where it can differ
    // are those whose pictures changed. False, doing nothing, when there is
    // no such frame (none drawn since the canvas took its size): then draw.
    bool repeatFrame();

    // Writes the pixels of the frame shown that lie in `rects` (in frame
    // pixels; cut to the canvas) into an image where frame pixel (x, y) is
    // target[(y + originY) * stride + x + originX]; every such pixel must lie
    // inside that image. Overlapping rects are harmless: a pixel is written
    // whole, never blended onto what the image held.
    void render(Pixel* target, std::ptrdiff_t stride, int originX, int originY, const Rect* rects,
                std::size_t count) const;

    // A window's image (addressed as for render) that shows the frame shown
    // now, everywhere, from here on: after a render of all of it, or of all
    // that differs from the frame it held before.
    void windowShowsFrame();
    // Nothing is known of what the window's image holds any more.
    void forgetWindow() { inWindow_ = -1; }
    // Whether the window's image is known to hold a frame of this canvas.
    bool windowKnown() const { return inWindow_ >= 0; }
    // Brings the window's image up to date from the frame it held (see
    // windowShowsFrame) to the frame shown, writing only the pixels that
    // either frame's traces cover in the tiles where they differ (far fewer
    // than whole tiles, and only there is the image's memory touched), and
    // the tiles whose pictures changed since, whole. Without a known frame
    // in the window, does nothing.
    void updateWindow(Pixel* target, std::ptrdiff_t stride, int originX, int originY);

    // The frame shown as one image: `width() * height()` pixels, stride
    // width(), rendered on demand. Valid until the next call that changes
    // the canvas.
    const Pixel* frame() const;
    int width() const { return width_; }
    int height() const { return height_; }

    // Where the frame shown can differ from the one shown before the last
    // endFrame (or repeatFrame): every tile that either frame's traces cross, unless both
    // draw exactly the same there, and every tile whose pictures changed
    // (clipped to the canvas); a rectangle for each run of such tiles within
    // a row of tiles, sorted by row and then by column, so that the list is
    // a well-formed banded region. All of the canvas after a new size.
    const std::vector<Rect>& dirtyRects() const { return dirty_; }

private:
    struct Pen;
    // A run of pixels a draw call covers, within one row or one column of
    // a tile: the cell of its first pixel (the tile in the upper bits, the
    // pixel within the tile in the lowest eight), and the call's number,
    // the direction and the length (1 to 16) packed in `info`.
    struct Entry {
        static constexpr std::uint32_t CallShift = 5;
        static constexpr std::uint32_t Upright = 16;
        static constexpr std::size_t MaxCalls = std::size_t(1) << (32 - CallShift);
        std::uint32_t cell;
        std::uint32_t info;
        std::uint32_t call() const { return info >> CallShift; }
        std::uint32_t length() const { return (info & 15) + 1; }
        bool upright() const { return (info & Upright) != 0; }
    };
    // A frame's pixels; after endFrame sorted by tile, in drawing order
    // within each tile, `tiles` listing the tiles in order and `starts`
    // where each tile's entries begin (one more, the end, at the back).
    // Where a draw call's entries lie among those of its frame as drawn,
    // before the sort; `first` is Refused for a call that drew nothing.
    struct Request {
        static constexpr std::uint32_t Refused = ~std::uint32_t(0);
        std::uint32_t first;
        std::uint32_t end;
    };
    struct Frame {
        std::vector<Entry> entries;
        std::vector<Request> requests; // while drawn, and the frame last ended
        std::vector<Pixel> colors;     // by call
        std::vector<std::uint32_t> tiles;
        std::vector<std::uint32_t> starts;
        void clear();
    };

    template <typename Visit>
    void forTilesInRows(int top, int rows, const Rect* rects, std::size_t count, Visit&& visit) const;
    void copyTile(std::uint32_t tile, int columns, int rows, const Pixel* under, std::ptrdiff_t underStride,
                  const Pixel* over, std::ptrdiff_t overStride, bool fresh);
    void copyTileRows(std::uint32_t tile, int columns, int rows, int first, int end, const Pixel* under,
                      std::ptrdiff_t underStride, const Pixel* over, std::ptrdiff_t overStride, bool fresh);
    void markChanged(std::uint32_t tile, std::uint32_t rows);
    bool storeUnder(std::uint32_t tile, bool uniform, Pixel color, const Pixel* pixels);
    bool rowsOfOneTile(int x, int y, int count) const;
    bool storeUnderRow(std::uint32_t tile, int row, int column, const Pixel* pixels, int count);
    std::uint32_t underRowsIn(const UnderRows& u) const;
    void storeUnderRows(const UnderRows& u, std::ptrdiff_t sourceStride, const OverColour& over);
    bool storeOver(std::uint32_t tile, bool shows, const Pixel* pixels);
    bool storeBlock(std::uint32_t& slot, const Pixel* pixels);
    void addChangedTiles();
    std::uint32_t allocateBlock();
    void leaveSource(std::uint32_t tile);
    void dropSource();
    const Pixel* sourceAt(std::uint32_t tile) const;
    void orderBlocks();
    const Pixel* block(std::uint32_t slot) const {
        return chunks_[(slot - 1) / ChunkBlocks].data() + std::size_t((slot - 1) % ChunkBlocks) * TilePixels;
    }
    Pixel* block(std::uint32_t slot) {
        return chunks_[(slot - 1) / ChunkBlocks].data() + std::size_t((slot - 1) % ChunkBlocks) * TilePixels;
    }
    void drawSegment(double x0, double y0, double x1, double y1, const Pen& pen);
    void fillRect(int xa, int xb, int ya, int yb, bool alongRows, const Pen& pen);
    void stampSquare(int cx, int cy, const Pen& pen);
    void span(bool upright, int line, int a, int b, const Pen& pen);
    void putRun(std::uint32_t cell, std::uint32_t length, bool upright, const Pen& pen);
    std::uint32_t cellAt(int x, int y) const;
    bool startDraw(Pixel color, int size, const Rect& clip, Pen& pen);
    void endDraw(std::size_t first);
    void refuseDraw() { drawing_.requests.push_back(Request{Request::Refused, 0}); }
    void sortInto(Frame& sorted);
    static bool sameTile(const Frame& a, std::size_t ai, const Frame& b, std::size_t bi);
    // Calls visit(tile, index in a or -1, index in b or -1) for each tile of
    // either frame, in order, except the tiles both draw alike.
    template <typename Visit> static void forDifferentTiles(const Frame& a, const Frame& b, Visit&& visit);
    void findDirtyRects(const Frame& next);
    static std::uint32_t tileRows(const Frame& f, long index);
    void composeTile(std::uint32_t tile, const Frame& frame, long index, std::uint32_t rows, int x0, int y0,
                     int x1, int y1, Pixel* scratch) const;
    void addDirtyTile(std::uint32_t tile);
    void renderTile(std::uint32_t tile, int x0, int y0, int x1, int y1, Pixel* target, std::ptrdiff_t stride,
                    int originX, int originY) const;

    int width_ = 0;
    int height_ = 0;
    // Tiles are numbered `1 << shift_` to a row of tiles, so that a cell
    // splits into column, row and tile without a division.
    int shift_ = 0;
    // Tiles whose pictures changed since the last endFrame, and the rows of
    // each (a bit a row) that changed since the frame in the window; and
    // whether any did.
    std::vector<std::uint8_t> changedTiles_;
    std::vector<std::uint32_t> windowChangedRows_;
    bool picturesChanged_ = false;
    bool windowPicturesChanged_ = false;
    // A new size: all of the canvas is new.
    bool allDirty_ = false;
    // The pictures, tile by tile. Most tiles of a plot's background are one
    // colour, and most of the picture over the traces is clear: such a tile
    // keeps only its colour (under) or nothing (over), and the others a
    // block of the pool (slot - 1; 0 for none), so that a full-screen plot
    // holds a small part of two full frames. Freed blocks are used again;
    // the pool grows by chunks, never moved, so that growing it leaves no
    // copy behind on the heap.
    static constexpr std::size_t TilePixels = TileSize * TileSize;
    static constexpr std::uint32_t ChunkBlocks = 64;
    std::vector<std::vector<Pixel>> chunks_;
    std::uint32_t blocksUsed_ = 0;
    std::vector<std::uint32_t> freeBlocks_;
    // Blocks handed out since the pool was last put in the tiles' order.
    std::uint32_t allocatedSinceOrder_ = 0;
    std::vector<std::uint32_t> underSlots_;
    std::vector<std::uint32_t> overSlots_;
    std::vector<Pixel> tileColors_;
    // The picture read in place (see setUnderSource), and which tiles show
    // it (how many).
    const Pixel* source_ = nullptr;
    std::ptrdiff_t sourceStride_ = 0;
    Rect sourceArea_;
    OverColour sourceOver_{0};
    std::vector<std::uint8_t> fromSource_;
    std::size_t sourceTiles_ = 0;
    Frame drawing_;
    // The entries and calls of the frame last ended, as drawn: what
    // repeatDraw takes from.
    Frame ended_;
    // The frame shown, the one in the window (or -1) and a spare, by turns.
    Frame frames_[3];
    int shown_ = 0;
    int inWindow_ = -1;
    // Per tile: scratch counts for sorting (zero between frames), and one
    // more than the tile's place in shown_.tiles (0: no trace there).
    std::vector<std::uint32_t> counts_;
    std::vector<std::uint32_t> shownSlot_;
    std::vector<Rect> dirty_;
    // What updateWindow writes: a tile, its place among the frame's tiles
    // (or -1) and its rows.
    struct TileWrite {
        std::uint32_t tile;
        std::int32_t index;
        std::uint32_t rows;
    };
    std::vector<TileWrite> writes_;
    mutable std::vector<Pixel> frame_;
    mutable bool frameStale_ = true;
    // Which pixels of a tile the current call has blended, by stamp.
    mutable std::uint32_t seen_[TileSize * TileSize] = {};
    mutable std::uint32_t stamp_ = 0;
};

} // namespace raster

#pragma once

// Draws the plot's traces straight into 32-bit pixels, between a picture of
// everything that lies under them (background, persistence, grid) and a
// picture of everything that lies over them (items, axes), and remembers the
// pixels it touched, so that the next frame erases and repaints only those.
// A redraw of a full-screen plot then costs in proportion to the traces'
// length, not to the plot's area.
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
    friend bool operator==(const Rect &, const Rect &) = default;
};

class TraceCanvas
{
public:
    static constexpr int TileSize = 16;

    // Takes copies of the two pictures (`stride` in pixels per row). `under`
    // is opaque; `over` is premultiplied and mostly transparent. Forgets the
    // traces drawn so far: the next endFrame composes the whole frame and
    // reports all of it dirty. A width or height of 0 gives an empty canvas
    // on which every call is a harmless no-op.
    void setPictures(int width, int height, const Pixel *under, std::ptrdiff_t underStride,
                     const Pixel *over, std::ptrdiff_t overStride);

    // Starts a frame: the previous frame's trace pixels return to `under`.
    void beginFrame();

    // Segments between consecutive points where both points are finite; a
    // finite point with no finite neighbour draws nothing. The pen is a
    // square of `width` pixels (at least 1) centred on the line; `color` is
    // blended over what the canvas holds (earlier traces included). Nothing
    // is drawn outside `clip` or outside the canvas. Coordinates far outside
    // the canvas (or huge) are clipped, never overflowed.
    void drawPolyline(const PointF *points, std::size_t count, Pixel color, int width, Rect clip);

    // A square dot of `size` pixels (at least 1) centred on every finite point.
    void drawDots(const PointF *points, std::size_t count, Pixel color, int size, Rect clip);

    // Composes the frame (over blended onto the traces and under) wherever
    // this frame or the previous one touched a pixel, or everywhere after
    // setPictures, and works out which tiles of the frame changed.
    void endFrame();

    // The frame shown: `width() * height()` pixels, stride width(). Put
    // together on demand from the pixels kept tile by tile, since a steady
    // stream of frames needs only the changes (a whole picture is needed
    // only where a paint cannot build on the last one). Valid until the next
    // call that changes the canvas.
    const Pixel *frame() const;
    int width() const { return width_; }
    int height() const { return height_; }

    // The parts of the frame that differ from the frame before the last
    // endFrame: the changed tiles (clipped to the canvas), a rectangle for
    // each run of them within a row of tiles, sorted by row and then by
    // column, so that the list is a well-formed banded region. All of the
    // canvas after setPictures.
    const std::vector<Rect> &dirtyRects() const { return dirty_; }

    // Every pixel whose shown value the last endFrame changed, with its new
    // value, the place packed as y << 16 | x, so that a copy of the frame
    // that was up to date before can be brought up to date pixel by pixel.
    // Empty after setPictures, when all of the frame is new.
    struct Change {
        std::uint32_t xy;
        Pixel value;
    };
    const std::vector<Change> &changes() const { return changed_; }

private:
    struct Pen;
    void drawSegment(double x0, double y0, double x1, double y1, const Pen &pen);
    void stampSquare(int cx, int cy, const Pen &pen);
    void stampStep(int cx, int cy, int mx, int my, const Pen &pen);
    void rowSpan(int y, int xa, int xb, const Pen &pen);
    void columnSpan(int x, int ya, int yb, const Pen &pen);
    void put(std::uint32_t offset, const Pen &pen);
    void paint(std::size_t from, const Pen &pen);
    std::uint32_t cellAt(int x, int y) const;
    bool startDraw(Pixel color, int size, const Rect &clip, Pen &pen);
    void findDirtyRects();

    int width_ = 0;
    int height_ = 0;
    // Cells lie tile by tile (a 16x16 tile of cells fills one 4 KiB page),
    // `1 << shift_` tiles to a row of tiles, so that a trace crossing rows
    // stays on few pages and an offset splits into column, row and tile
    // without a division.
    int shift_ = 0;
    bool composeAll_ = false;
    // Stamped into each cell by each draw call, so one call blends a pixel
    // once however often its pen passes over it.
    std::uint32_t generation_ = 0;
    // The first stamp of the frame being drawn: a cell stamped before it
    // holds a canvas of an earlier frame.
    std::uint32_t frameStart_ = 1;
    // Everything known of one pixel side by side, so that touching a pixel
    // costs one cache line, not one per picture.
    // What lies over the traces is kept apart, tile by tile like the cells,
    // and read only in the few tiles where it shows.
    struct Cell {
        Pixel under;
        Pixel canvas;
        Pixel shown;
        std::uint32_t mark;
    };
    std::vector<Cell> cells_;
    Pixel liveCanvas(const Cell &cell) const
    {
        return cell.mark >= frameStart_ ? cell.canvas : cell.under;
    }
    std::vector<Pixel> over_;
    std::vector<std::uint8_t> overTiles_;
    mutable std::vector<Pixel> frame_;
    mutable bool frameStale_ = true;
    // Cell offsets of the pixels drawn in the previous
    // and in this frame (repeats allowed); reused, so a steady stream of
    // frames allocates nothing once they have grown.
    std::vector<std::uint32_t> previous_;
    std::vector<std::uint32_t> current_;
    std::vector<std::uint8_t> tiles_;
    std::vector<Rect> dirty_;
    std::vector<Change> changed_;
};

} // namespace raster

// Persistence paints into the picture under the traces. The persistence
// picture changes a few pixels a frame, along the traces, under the grid;
// drawn again by the library, each changed block costs a pass over it and
// every object that reaches it. Where the picture lies straight on the
// background colour and nothing drawn after it reaches a pixel, the pixel is
// that picture over the colour, blended here as the library's painter blends
// an image; only the blocks that something else reaches are drawn again by
// the library.

#include "plotcompositor.h"

#include "persistenceitem.h"
#include "persistencepaint.h"
#include "plotinternals.h"

#include <qcustomplot.h>

#include <cmath>

namespace {

constexpr int Tile = raster::TraceCanvas::TileSize;

// The background colour under everything, premultiplied, when it is one
// opaque colour or none.
bool backgroundColour(const QCustomPlot* plot, raster::Pixel& colour) {
    const QBrush background = plotinternals::backgroundBrush(plot);
    if (background.style() == Qt::NoBrush) {
        colour = 0;
        return true;
    }
    if (background.style() != Qt::SolidPattern || background.color().alpha() != 255)
        return false;
    colour = background.color().rgba();
    return true;
}

} // namespace

// A persistence picture painted on changes only where the paints went:
// only there is the picture under the traces drawn again, not all of what
// the image covers (which is nearly all of the plot).
void PlotCompositor::takePainted(PersistenceItem* persistence) {
    // Marks of paints drawn into the pictures already are done with.
    if (persistencePainted_.isEmpty())
        persistenceRows_.clear();
    persistence->painted.take(paintedRects_, &persistenceRows_);
    if (paintedRects_.empty() || persistence->image.isNull())
        return;
    rects_.clear();
    for (const raster::Rect& r : paintedRects_)
        rects_.emplace_back(r.x, r.y, r.width, r.height);
    QRegion painted;
    painted.setRects(rects_.data(), int(rects_.size()));
    // Where the item puts the image's first pixel, in the pictures' pixels.
    const qreal ratio = plot_->devicePixelRatioF();
    const QPointF origin = QPointF(plotinternals::clipRect(persistence).topLeft()) * ratio;
    const QPoint whole(int(std::floor(origin.x())), int(std::floor(origin.y())));
    painted.translate(whole);
    // Off the pixel grid, the image lands a pixel either way.
    if (QPointF(whole) != origin)
        painted += painted.translated(1, 1);
    persistencePainted_ += painted;
}

bool PlotCompositor::blendsPersistence() const {
    if (persistenceIndex_ < 0 || coverFrom_ != std::size_t(persistenceIndex_) + 1 ||
        plot_->devicePixelRatioF() != 1 || covered_.size() != std::size_t(coverWords_) * canvas_.height())
        return false;
    const LayerObject& entry = objects_[std::size_t(persistenceIndex_)];
    const auto* persistence = dynamic_cast<const PersistenceItem*>(entry.object);
    if (entry.over || !persistence || !persistence->realVisibility() ||
        persistence->image.format() != QImage::Format_ARGB32_Premultiplied ||
        persistence->image.devicePixelRatio() != 1)
        return false;
    // Nothing drawn before it but the background.
    for (long i = 0; i < persistenceIndex_; ++i)
        if (!objects_[std::size_t(i)].footprint.isEmpty())
            return false;
    raster::Pixel colour;
    return backgroundColour(plot_, colour);
}

// Which pixels of `part` (rows `top` .. `top + rows - 1` of the picture under
// the traces, just drawn) the objects after the persistence picture reach,
// drawn alone over transparency into the band, which the canvas has been
// given: an object that leaves a pixel clear there leaves it as it was under
// it. Drawn whole, the picture starts over.
void PlotCompositor::coverPart(int top, int rows, const QRegion& part, bool whole) {
    const int width = canvas_.width();
    if (whole && top == 0) {
        coverFrom_ = persistenceIndex_ < 0 ? 0 : std::size_t(persistenceIndex_) + 1;
        coverWords_ = (width + 63) / 64;
        covered_.assign(coverFrom_ ? std::size_t(coverWords_) * canvas_.height() : 0, 0);
    }
    if (coverFrom_ == 0 || coverFrom_ != std::size_t(persistenceIndex_) + 1 ||
        covered_.size() != std::size_t(coverWords_) * canvas_.height())
        return;
    QImage& band = bandImage(0, top);
    renderPicture(band, false, top, QRegion(0, top, width, rows), whole ? nullptr : &part, coverFrom_);
    for (const QRect& r : part) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            const auto* line =
                reinterpret_cast<const raster::Pixel*>(band.constScanLine(bandMargin_ + y - top));
            std::uint64_t* bits = covered_.data() + std::size_t(y) * std::size_t(coverWords_);
            for (int x = r.left(); x <= r.right(); ++x) {
                const std::uint64_t bit = std::uint64_t(1) << (x % 64);
                if (line[x] != 0)
                    bits[x / 64] |= bit;
                else
                    bits[x / 64] &= ~bit;
            }
        }
    }
}

// Where the canvas can read the persistence picture in place: its pixels
// from the first that shows, its row stride, where those show in the
// pictures' pixels (drawn at the clip's corner, and clipped a pixel up, as
// every object), and the background colour it shows over.
bool PlotCompositor::underSource(const PersistenceItem& item, const raster::Pixel*& pixels,
                                 std::ptrdiff_t& stride, QRect& shows, raster::Pixel& colour) const {
    const QImage& image = item.image;
    if (image.isNull() || image.format() != QImage::Format_ARGB32_Premultiplied ||
        image.devicePixelRatio() != 1 || plot_->devicePixelRatioF() != 1 || !backgroundColour(plot_, colour))
        return false;
    const QRect area = plotinternals::clipRect(&item);
    shows = QRect(area.topLeft(), image.size()) & area.translated(0, -1);
    if (shows.isEmpty())
        return false;
    stride = image.bytesPerLine() / 4;
    pixels = reinterpret_cast<const raster::Pixel*>(image.constBits()) +
             std::ptrdiff_t(shows.top() - area.top()) * stride + (shows.left() - area.left());
    return true;
}

// Before the canvas reads the persistence picture in place: it may have
// gone, changed its shape or moved in memory since it was handed over (a
// picture put in its place, or a copy made of one that was shared), and
// then may hold anything: the tiles that showed it are drawn again.
void PlotCompositor::checkUnderSource() {
    if (!canvas_.showsSource())
        return;
    const raster::Pixel* pixels = nullptr;
    std::ptrdiff_t stride = 0;
    QRect shows;
    raster::Pixel colour = 0;
    if (sourceItem_ && underSource(*sourceItem_, pixels, stride, shows, colour) &&
        pixels == canvas_.underSourcePixels())
        canvas_.setUnderSource(pixels, stride,
                               raster::Rect{shows.x(), shows.y(), shows.width(), shows.height()}, colour);
    else
        canvas_.setUnderSource(nullptr, 0, raster::Rect(), 0);
    if (!canvas_.showsSource())
        underStale_ = true;
}

// Into the canvas's picture under the traces, the persistence picture over
// the background in the tiles of `part` that nothing else reaches; the rest
// of `part`, where the picture shows, to be drawn again by the library.
QRegion PlotCompositor::blendPersistence(const QRegion& part) {
    auto* persistence = dynamic_cast<PersistenceItem*>(objects_[std::size_t(persistenceIndex_)].object);
    const QImage& image = persistence->image;
    const QRect area = plotinternals::clipRect(persistence);
    const raster::Pixel* pixels = nullptr;
    std::ptrdiff_t stride = 0;
    QRect shows;
    raster::Pixel colour = 0;
    if (!underSource(*persistence, pixels, stride, shows, colour))
        return part;
    // Whole tiles that nothing else reaches read the picture in place; the
    // others, cut by its edge, get its paints blended in.
    sourceItem_ = persistence;
    canvas_.setUnderSource(pixels, stride, raster::Rect{shows.x(), shows.y(), shows.width(), shows.height()},
                           colour);
    const raster::OverColour over(colour);
    const bool byRows =
        persistenceRows_.width() == image.width() && persistenceRows_.height() == image.height();
    auto marked = [&](const QRect& tile) {
        return byRows ? persistenceRows_.rowsMarked(tile.top() - area.top(), tile.height(),
                                                    tile.left() - area.left(), tile.right() + 1 - area.left())
                      : (std::uint32_t(1) << tile.height()) - 1;
    };
    auto reached = [&](const QRect& tile) {
        // A tile lies within one word of a row.
        const std::uint64_t mask = ((std::uint64_t(1) << tile.width()) - 1) << (tile.left() % 64);
        const std::uint64_t* word =
            covered_.data() + std::size_t(tile.top()) * coverWords_ + tile.left() / 64;
        for (int y = 0; y < tile.height(); ++y)
            if (word[std::size_t(y) * coverWords_] & mask)
                return true;
        return false;
    };
    const QRect canvasRect(0, 0, canvas_.width(), canvas_.height());
    std::vector<QRect> rest;
    underRows_.clear();
    const auto* image0 = reinterpret_cast<const raster::Pixel*>(image.constBits());
    for (const QRect& r : part) {
        const QRect in = r & shows;
        if (in.isEmpty())
            continue;
        for (int ty = in.top() / Tile; ty <= in.bottom() / Tile; ++ty) {
            for (int tx = in.left() / Tile; tx <= in.right() / Tile; ++tx) {
                const QRect whole = QRect(tx * Tile, ty * Tile, Tile, Tile) & canvasRect;
                if (shows.contains(whole) && !reached(whole)) {
                    if (const std::uint32_t rows = marked(whole))
                        canvas_.showSource(whole.left(), whole.top(), rows);
                    continue;
                }
                const QRect tile = whole & in;
                if (reached(tile)) {
                    rest.push_back(tile);
                    continue;
                }
                // Of a tile, only the rows the paints reached changed.
                if (const std::uint32_t rows = marked(tile))
                    underRows_.push_back(raster::TraceCanvas::UnderRows{
                        tile.left(), tile.top(), tile.width(), rows,
                        image0 + std::ptrdiff_t(tile.top() - area.top()) * stride +
                            (tile.left() - area.left())});
            }
        }
    }
    canvas_.updateUnderRows(underRows_.data(), underRows_.size(), stride, over);
    return unite(rest);
}

// The band of the picture under the traces at rows `top` .. `top + rows -
// 1`, where persistence paints went (`part`): the paints blended into the
// canvas, and the rest read from it, drawn again and given back.
void PlotCompositor::persistBand(int top, int rows, const QRegion& part) {
    const QRegion rest = blendPersistence(part);
    if (rest.isEmpty())
        return;
    rasterRects_.clear();
    for (const QRect& r : rest)
        rasterRects_.push_back(raster::Rect{r.x(), r.y(), r.width(), r.height()});
    QImage& band = bandImage(0, top);
    auto* bits = reinterpret_cast<raster::Pixel*>(band.scanLine(bandMargin_));
    const std::ptrdiff_t stride = band.bytesPerLine() / 4;
    canvas_.readPictureRows(top, rows, bits, stride, nullptr, 0, rasterRects_.data(), rasterRects_.size());
    renderPicture(band, false, top, QRegion(0, top, canvas_.width(), rows), &rest);
    canvas_.updatePictureRows(top, rows, bits, stride, nullptr, 0, rasterRects_.data(), rasterRects_.size());
}

// Each rectangle grown to whole blocks of 64 pixels.
QRegion PlotCompositor::coarsened(const QRegion& region) {
    constexpr int Block = 64;
    std::vector<QRect> blocks;
    for (const QRect& r : region) {
        const int left = r.left() / Block * Block;
        const int top = r.top() / Block * Block;
        blocks.emplace_back(QPoint(left, top), QPoint((r.right() / Block + 1) * Block - 1,
                                                      (r.bottom() / Block + 1) * Block - 1));
    }
    return unite(blocks);
}

// The pictures under and over the traces, drawn by the library a band of
// rows at a time and handed to the canvas: whole where they are stale, else
// only where their objects changed.

#include "plotcompositor.h"

#include "plotinternals.h"

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

// A rectangle of the pictures' pixels in whole logical pixels, rounded out.
static QRect logicalRect(const QRect& r, qreal ratio) {
    if (ratio == 1)
        return r;
    const int left = int(std::floor(r.x() / ratio));
    const int top = int(std::floor(r.y() / ratio));
    return QRect(left, top, int(std::ceil((r.x() + r.width()) / ratio)) - left,
                 int(std::ceil((r.y() + r.height()) / ratio)) - top);
}

QRegion PlotCompositor::logicalRegion(const QRegion& region, qreal ratio) {
    if (ratio == 1)
        return region;
    rects_.clear();
    for (const QRect& r : region)
        rects_.push_back(logicalRect(r, ratio));
    return unite(rects_);
}

// A picture comes from QCustomPlot's own drawing of its objects, done here
// as its layers do it. Hiding layers for the moment would not do: an object
// is hidden with the layer of its parent, and every grid's parent axis lies
// on a layer above the traces. The picture is drawn a band of rows at a
// time into `image` (the band, whose first row is row `top` of the
// picture): no full-size copy of either picture is kept beside the
// canvas's, unless an object draws thin dashed lines (then `image` is all of
// the picture). Given a region (in the picture's pixels), only that is drawn
// again, by the objects that reach it, over what the band already holds.
// From object `from` on, over transparency, without the background.
void PlotCompositor::renderPicture(QImage& image, bool over, int top, const QRegion& band,
                                   const QRegion* region, std::size_t from) {
    const qreal ratio = plot_->devicePixelRatioF();
    const QBrush background = from == 0 ? plotinternals::backgroundBrush(plot_) : QBrush();
    const QColor fill =
        !over && background.style() == Qt::SolidPattern ? background.color() : Qt::transparent;
    const int margin = bandMargin_;
    const QRect rows = band.boundingRect();
    if (!region) {
        const raster::Pixel pixel = qPremultiply(fill.rgba());
        for (int y = 0; y < rows.height(); ++y) {
            auto* line = reinterpret_cast<raster::Pixel*>(image.scanLine(margin + y));
            std::fill(line, line + image.width(), pixel);
        }
    }
    QCPPainter painter(&image);
    // The band's rows lie `top` device pixels up, under a margin of rows
    // that the objects just above the band are drawn into: an exact shift,
    // so that every band draws its pixels as a picture drawn whole would.
    // What the painter puts on whole pixels (a picture at a half pixel,
    // with the library's shift for antialiasing) it rounds away from zero,
    // so a picture drawn above the band's first row would land a row up.
    painter.translate(0, -(top - margin) / ratio);
    const QRect bandLogical = logicalRect(rows, ratio);
    if (!region)
        painter.setClipRect(bandLogical);
    if (region) {
        painter.setClipRegion(logicalRegion(*region, ratio));
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(QRect(QPoint(0, 0), plot_->size()), fill);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    if (!over && background.style() != Qt::SolidPattern && background.style() != Qt::NoBrush)
        painter.fillRect(plot_->viewport(), background);
    const QRegion& reach = region ? *region : band;
    for (std::size_t i = from; i < objects_.size(); ++i) {
        const LayerObject& entry = objects_[i];
        if (entry.over != over || entry.footprint.isEmpty() || !reach.intersects(entry.footprint))
            continue;
        painter.save();
        const QRect clip = plotinternals::clipRect(entry.object).translated(0, -1);
        if (region) {
            // Clipped to the part of the region it reaches: a line across
            // the plot is rasterised only where something changed on it,
            // and a lone text is clipped to a rectangle, which the painter
            // blends through much faster than through a region of many.
            // Grown by a logical pixel, which the rounding out may reach.
            const int grow = int(std::ceil(ratio));
            const QRegion own = *region & entry.footprint.adjusted(-grow, -grow, grow, grow);
            if (own.rectCount() == 1) {
                const QRect r = logicalRect(own.boundingRect(), ratio) & clip;
                if (r.isEmpty()) {
                    painter.restore();
                    continue;
                }
                painter.setClipRect(r);
            } else {
                painter.setClipRegion(logicalRegion(own, ratio) & clip);
            }
        } else {
            painter.setClipRect(clip & bandLogical);
        }
        plotinternals::applyDefaultAntialiasingHint(entry.object, &painter);
        drawPlotObject(entry.object, &painter, textPainter_);
        painter.restore();
    }
}

// Rows to a band: whole tiles, and where the ratio allows, a whole number of
// logical pixels, so that a band's shift is exact in both.
static int bandRows(qreal ratio) {
    constexpr int Tile = raster::TraceCanvas::TileSize;
    constexpr int Wanted = 128;
    for (int tiles = 1; tiles <= 16; ++tiles) {
        const double logical = tiles * Tile / ratio;
        if (std::abs(logical - std::round(logical)) < 1e-9)
            return tiles * Tile * std::max(1, Wanted / (tiles * Tile));
    }
    return Wanted;
}

// The images the pictures are drawn into, for pictures of `width` x
// `height` pixels: a band of each, or while an object draws a thin dashed
// line, one image as tall as the plot for both. Such a line the painter
// draws pixel by pixel, its dashes counted from where the line enters the
// image: where the image's edge cuts it, its dashes start afresh (where a
// clip cuts it, they keep their places). Drawn whole, a picture also draws
// each line once, not once in every band it crosses.
bool PlotCompositor::allocateBands(int width, int height, qreal ratio) {
    constexpr auto Format = QImage::Format_ARGB32_Premultiplied;
    const bool uncut = std::any_of(objects_.begin(), objects_.end(), [](const LayerObject& entry) {
        return entry.thinDashes && !entry.footprint.isEmpty();
    });
    if (uncut) {
        if (tall_.width() != width || tall_.height() != height)
            tall_ = QImage(width, height, Format);
        if (!tall_.isNull()) {
            tall_.setDevicePixelRatio(ratio);
            bands_[0] = bands_[1] = QImage();
            return true;
        }
    }
    // Without memory for it, the dashes start afresh at the bands' edges.
    tall_ = QImage();
    const int rowsPerBand = bandRows(ratio);
    bandMargin_ = rowsPerBand;
    for (QImage& band : bands_) {
        if (band.width() != width || band.height() != bandMargin_ + rowsPerBand || band.format() != Format) {
            band = QImage(width, bandMargin_ + rowsPerBand, Format);
            if (band.isNull())
                return false;
        }
        band.setDevicePixelRatio(ratio);
    }
    return true;
}

// The image that a picture's rows from `top` are drawn into, with its margin.
QImage& PlotCompositor::bandImage(int picture, int top) {
    if (tall_.isNull())
        return bands_[picture];
    bandMargin_ = top;
    return tall_;
}

// Each picture given to the canvas band by band: drawn whole where it is
// stale, else drawn again only where its objects changed, over the band
// read back from the canvas; and the picture under the traces where a
// persistence picture was painted on, rectangle by rectangle (clipped to a
// rectangle the painter copies the persistence picture row by row, clipped
// to a region of many it puts it together span by span, which costs more
// than the area saved).
void PlotCompositor::renderBands(const QRegion (&regions)[2], const bool (&whole)[2],
                                 const QRegion& paintedFine) {
    const int width = canvas_.width();
    const int height = canvas_.height();
    const qreal ratio = plot_->devicePixelRatioF();
    if (!allocateBands(width, height, ratio))
        return;
    auto render = [&](int picture, int top, int rows, const QRegion& part, bool drawWhole) {
        QImage& band = bandImage(picture, top);
        tilesOf(part);
        auto* bits = reinterpret_cast<raster::Pixel*>(band.scanLine(bandMargin_));
        const std::ptrdiff_t stride = band.bytesPerLine() / 4;
        raster::Pixel* under = picture == 0 ? bits : nullptr;
        raster::Pixel* over = picture == 1 ? bits : nullptr;
        if (!drawWhole)
            canvas_.readPictureRows(top, rows, under, stride, over, stride, rasterRects_.data(),
                                    rasterRects_.size());
        renderPicture(band, picture == 1, top, QRegion(0, top, width, rows), drawWhole ? nullptr : &part);
        canvas_.updatePictureRows(top, rows, under, stride, over, stride, rasterRects_.data(),
                                  rasterRects_.size());
        if (picture == 0)
            coverPart(top, rows, part, drawWhole);
    };
    // Drawn again by the library, persistence paints go by coarse blocks:
    // each rectangle costs a pass of its own.
    const bool blend = !paintedFine.isEmpty() && blendsPersistence();
    const QRegion painted = blend ? paintedFine : coarsened(paintedFine);
    const int rowsPerBand = tall_.isNull() ? bandRows(ratio) : height;
    for (int top = 0; top < height; top += rowsPerBand) {
        const int rows = std::min(rowsPerBand, height - top);
        const QRect bandRect(0, top, width, rows);
        for (int picture = 0; picture < 2; ++picture) {
            const QRegion part = regions[picture] & bandRect;
            if (!part.isEmpty())
                render(picture, top, rows, part, whole[picture]);
        }
        const QRegion paintedPart = painted & bandRect;
        if (paintedPart.isEmpty())
            continue;
        if (blend) {
            persistBand(top, rows, paintedPart);
        } else {
            for (const QRect& r : paintedPart)
                render(0, top, rows, QRegion(r), false);
        }
    }
}

// The columns of the canvas's tiles that a region meets, in the region's own
// rows: the canvas reads and compares a tile's row for every rectangle that
// meets it, and a banded region cuts a moved line's row of tiles at every
// edge of whatever changed beside it; but a line a few rows high changes
// only those rows of the tiles it crosses.
void PlotCompositor::tilesOf(const QRegion& region) {
    constexpr int Tile = raster::TraceCanvas::TileSize;
    rects_.clear();
    for (const QRect& r : region) {
        const int left = r.x() / Tile * Tile;
        rects_.emplace_back(left, r.y(), (r.x() + r.width() + Tile - 1) / Tile * Tile - left, r.height());
    }
    rasterRects_.clear();
    for (const QRect& r : unite(rects_))
        rasterRects_.push_back(raster::Rect{r.x(), r.y(), r.width(), r.height()});
}

void PlotCompositor::renderPictures() {
    // The signatures were read before the layout: one that moves the axis
    // rect (a range with wider tick labels) moves everything.
    const QRect laidOut = plot_->axisRect()->outerRect();
    const QRect inner = plot_->axisRect()->rect();
    plotinternals::updateLayout(plot_);
    const bool moved = laidOut != plot_->axisRect()->outerRect() || inner != plot_->axisRect()->rect();
    const qreal ratio = plot_->devicePixelRatioF();
    const QSize pixels(qRound(plot_->width() * ratio), qRound(plot_->height() * ratio));
    const QRect all(QPoint(0, 0), pixels);
    // A canvas of another size than the plot's is stale, whatever the
    // signatures say: made again, black and clear (or empty, for a plot of
    // no size or one too large).
    const bool resized = canvas_.width() != pixels.width() || canvas_.height() != pixels.height();
    if (resized)
        canvas_.setPictures(pixels.width(), pixels.height(), nullptr, 0, nullptr, 0);
    if (canvas_.width() == 0) {
        bands_[0] = bands_[1] = QImage();
        tall_ = QImage();
        return;
    }
    const bool whole[2] = {moved || underStale_ || resized, moved || overStale_ || resized};
    // Of a picture kept, what changed: where its changed objects drew, and
    // where they draw now. Of one drawn whole, where each object draws.
    QRegion regions[2];
    auto measure = [&](LayerObject& entry) {
        const bool visible = entry.object->realVisibility();
        entry.footprint = visible ? footprints_.measure(entry.object, plot_->size(), ratio) : QRect();
        entry.thinDashes = visible && footprints_.drewThinDashes();
    };
    for (LayerObject& entry : objects_) {
        if (whole[entry.over]) {
            measure(entry);
            continue;
        }
        if (!entry.changed)
            continue;
        QRegion& region = regions[entry.over];
        region += entry.footprint;
        measure(entry);
        region += entry.footprint;
    }
    for (int picture = 0; picture < 2; ++picture)
        regions[picture] = whole[picture] ? QRegion(all) : regions[picture] & all;
    const QRegion painted = whole[0] ? QRegion() : persistencePainted_ & all;
    persistencePainted_ = QRegion();
    renderBands(regions, whole, painted);
    size_ = plot_->size();
    ratio_ = ratio;
    underStale_ = false;
    overStale_ = false;
}

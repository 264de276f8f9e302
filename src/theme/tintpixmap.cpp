/*
 * Recolours an image in two passes over an ARGB copy: the first finds the brightest channel among
 * the coloured pixels, the second scales the new colour by each coloured pixel's share of that
 * peak. The caller's image is left untouched. A null image has no rows, so both loops skip it.
 */
#include "tintpixmap.h"

#include <algorithm>
#include <cmath>

namespace {

// A grey's channels differ by rounding and antialiasing; only a spread past
// this is a colour.
constexpr int greySpread = 48;

int brightestChannel(QRgb pixel) {
    return std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)});
}

bool isColoured(QRgb pixel) {
    if (qAlpha(pixel) == 0)
        return false;
    const int low = std::min({qRed(pixel), qGreen(pixel), qBlue(pixel)});
    // (200, 150, 160) has a spread of 50 and counts as coloured; a spread of exactly 48 does not.
    return brightestChannel(pixel) - low > greySpread;
}

int shade(int channel, double factor) {
    return std::clamp(int(std::lround(channel * factor)), 0, 255);
}

} // namespace

QImage tintImage(const QImage& image, const QColor& color) {
    QImage result = image.convertToFormat(QImage::Format_ARGB32);
    int peak = 1;
    for (int y = 0; y < result.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(result.constScanLine(y));
        for (int x = 0; x < result.width(); ++x)
            if (isColoured(row[x]))
                peak = std::max(peak, brightestChannel(row[x]));
    }
    for (int y = 0; y < result.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x) {
            const QRgb pixel = row[x];
            if (!isColoured(pixel))
                continue;
            // With a peak of 240, a pixel whose brightest channel is 120 gets 0.5, which turns the
            // colour (200, 100, 0) into (100, 50, 0).
            const double factor = double(brightestChannel(pixel)) / peak;
            row[x] = qRgba(shade(color.red(), factor), shade(color.green(), factor),
                           shade(color.blue(), factor), qAlpha(pixel));
        }
    }
    return result;
}

QPixmap tintPixmap(const QString& path, const QColor& color) {
    return QPixmap::fromImage(tintImage(QImage(path), color));
}

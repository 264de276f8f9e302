/*
 * Copies parsed BMP rows into a Qt image, and finds the label side by trying whole numbers; the
 * two functions share no state.
 */
#include "displaypicture.h"

#include "displaybitmap.h"

#include <cmath>
#include <cstring>

QImage decodeDisplayBitmap(const QByteArray& data) {
    DisplayBitmapPixels pixels;
    if (!parseDisplayBitmap(data, pixels))
        return QImage();
    QImage image(pixels.width, pixels.height, QImage::Format_Mono);
    if (image.isNull())
        return QImage();
    image.setColorTable({pixels.colours[0], pixels.colours[1]});
    // A mono image's line is the BMP row length too: 32-bit padded.
    const qsizetype line = qMin<qsizetype>(image.bytesPerLine(), pixels.rowBytes);
    for (int y = 0; y < pixels.height; ++y)
        std::memcpy(image.scanLine(y), pixels.rows.constData() + y * pixels.rowBytes, size_t(line));
    return image;
}

int screenshotLabelSide(double ratio) {
    // Written as a negation so that NaN falls back to 1 as well.
    if (!(ratio > 0))
        ratio = 1;
    const int a = int(std::ceil(256 / ratio));
    // At ratio 1.5 the search starts at 171 (256.5 physical) and stops at 172, which gives 258.
    for (int b = a; b < a + 8; ++b) {
        const double physical = b * ratio;
        if (std::fabs(physical - std::round(physical)) <= 0.01)
            return b;
    }
    return a;
}

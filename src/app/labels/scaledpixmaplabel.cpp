/*
 * Derives both the size hint and the painted size from the picture's device-independent size,
 * passed through the same shrinking step: the hint bounds it by the maximum size, painting by the
 * contents rectangle.
 */
#include "scaledpixmaplabel.h"

#include <QPainter>
#include <QStyle>

namespace {

// The picture's size in device-independent pixels.
QSize naturalSize(const QPixmap& pixmap) {
    return (QSizeF(pixmap.size()) / pixmap.devicePixelRatio()).toSize();
}

// natural, or natural shrunk into bounds (aspect kept) when it exceeds them.
QSize shrunkInto(const QSize& natural, const QSize& bounds) {
    if (natural.width() > bounds.width() || natural.height() > bounds.height())
        return natural.scaled(bounds, Qt::KeepAspectRatio);
    return natural;
}

} // namespace

QSize ScaledPixmapLabel::sizeHint() const {
    const QPixmap pm = pixmap();
    if (pm.isNull())
        return QLabel::sizeHint();
    const QSize natural = naturalSize(pm);
    // QLabel's hint counts the picture at natural size plus frame and margins; swapping only the
    // picture's share keeps those extras.
    return QLabel::sizeHint() - natural + shrunkInto(natural, maximumSize());
}

QSize ScaledPixmapLabel::minimumSizeHint() const {
    return QSize(0, 0);
}

void ScaledPixmapLabel::paintEvent(QPaintEvent* event) {
    const QPixmap pm = pixmap();
    if (pm.isNull()) {
        QLabel::paintEvent(event);
        return;
    }
    const QRect cr = contentsRect();
    const QSize natural = naturalSize(pm);
    const QSize target = shrunkInto(natural, cr.size());

    QPainter painter(this);
    drawFrame(&painter);
    // The zero minimum size lets a layout leave no room at all for the picture.
    if (target.isEmpty())
        return;
    const QRect placed = QStyle::alignedRect(layoutDirection(), alignment(), target, cr);
    if (target == natural) {
        painter.drawPixmap(placed.topLeft(), pm);
        return;
    }
    const qreal dpr = devicePixelRatioF();
    // Scaled in device pixels to stay sharp: a target 100 wide at ratio 2 becomes 200 pixels, and
    // setting the ratio makes it cover 100 again.
    QPixmap scaled = pm.scaled(QSize(qRound(target.width() * dpr), qRound(target.height() * dpr)),
                               Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(dpr);
    painter.drawPixmap(placed.topLeft(), scaled);
}

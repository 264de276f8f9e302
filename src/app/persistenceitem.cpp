#include "persistenceitem.h"

PersistenceItem::~PersistenceItem() = default;

double PersistenceItem::selectTest(const QPointF&, bool, QVariant*) const {
    return -1;
}

void PersistenceItem::restart(QImage picture) {
    image = std::move(picture);
    painted.reset(image.width(), image.height());
    ++generation_;
}

// The picture lies pixel for pixel on the plot: the half-pixel shift of an
// antialiased painter would put it a pixel off the live traces.
void PersistenceItem::applyDefaultAntialiasingHint(QCPPainter* painter) const {
    painter->setAntialiasing(false);
}

void PersistenceItem::draw(QCPPainter* painter) {
    if (image.isNull())
        return;
    const QRect area = clipRect();
    if (area.isEmpty())
        return;
    // The image's device pixel ratio makes it cover the rectangle.
    painter->drawImage(area.topLeft(), image);
}

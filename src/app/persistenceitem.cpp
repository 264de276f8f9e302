#include "persistenceitem.h"

PersistenceItem::~PersistenceItem() = default;

double PersistenceItem::selectTest(const QPointF&, bool, QVariant*) const {
    return -1;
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

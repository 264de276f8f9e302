/*
 * Moves drawing and anchors back by hotSpot and the tested point forward by it, so all three
 * agree.
 */
#include "markerpixmap.h"

MarkerPixmap::~MarkerPixmap() = default;

double MarkerPixmap::selectTest(const QPointF& pos, bool onlySelectable, QVariant* details) const {
    return QCPItemPixmap::selectTest(pos + QPointF(hotSpot), onlySelectable, details);
}

void MarkerPixmap::draw(QCPPainter* painter) {
    painter->translate(-QPointF(hotSpot));
    QCPItemPixmap::draw(painter);
    // Undoes the shift, leaving the painter's origin as it was.
    painter->translate(QPointF(hotSpot));
}

QPointF MarkerPixmap::anchorPixelPosition(int anchorId) const {
    return QCPItemPixmap::anchorPixelPosition(anchorId) - QPointF(hotSpot);
}

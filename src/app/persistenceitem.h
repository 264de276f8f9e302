#pragma once

#include <qcustomplot.h>

#include <QImage>

// The accumulated persistence picture, drawn under the grid. It is painted
// elsewhere, in device pixels; this item only shows it over the axis rectangle.
class PersistenceItem : public QCPAbstractItem {
public:
    using QCPAbstractItem::QCPAbstractItem;
    ~PersistenceItem() override;

    // Never hit by the mouse.
    double selectTest(const QPointF& pos, bool onlySelectable, QVariant* details = nullptr) const override;

    QImage image; // null until the first paint, and after every restart

protected:
    void draw(QCPPainter* painter) override;
};

#pragma once

#include "persistencepaint.h"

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

    // A picture in place of the one shown (a null one empties it): whoever
    // shows the item draws all of it again.
    void restart(QImage picture = QImage());
    // Changes with every restart, so that a new picture of the old size is
    // told from the old one painted on.
    quint64 generation() const { return generation_; }

    QImage image; // null until the first paint, and after every restart
    // Where paints changed `image` since whoever shows it last took them,
    // in the image's pixels.
    raster::PaintedTiles painted;

protected:
    void applyDefaultAntialiasingHint(QCPPainter* painter) const override;
    void draw(QCPPainter* painter) override;

private:
    quint64 generation_ = 0;
};

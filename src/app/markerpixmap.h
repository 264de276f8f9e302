#pragma once

#include <qcustomplot.h>

#include <QPoint>

// A plot picture whose position names the picture's hot spot rather than its
// top-left corner: picture, anchors and hit area are all shifted by hotSpot,
// so a marker's tip lies exactly on the level it marks.
class MarkerPixmap : public QCPItemPixmap {
public:
    using QCPItemPixmap::QCPItemPixmap;
    ~MarkerPixmap() override;

    double selectTest(const QPointF& pos, bool onlySelectable, QVariant* details = nullptr) const override;

    QPoint hotSpot{0, 0};

protected:
    void draw(QCPPainter* painter) override;
    QPointF anchorPixelPosition(int anchorId) const override;
};

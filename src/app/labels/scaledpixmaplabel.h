#pragma once

#include <QLabel>

// A picture label that shrinks its picture into the space it gets, keeping the
// aspect ratio, and never enlarges it. Its minimum size is zero, so a large
// picture never sets the window's minimum size.
class ScaledPixmapLabel : public QLabel {
public:
    explicit ScaledPixmapLabel(QWidget* parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags())
        : QLabel(parent, f) {}

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

#pragma once

// A small plot laid out without a window, and a picture of it at a device
// pixel ratio, for the tests that set the drawing of single plot objects
// beside the library's own.

#include "plotinternals.h"

#include <QImage>
#include <qcustomplot.h>

#include <memory>

inline std::unique_ptr<QCustomPlot> smallPlot() {
    auto plot = std::make_unique<QCustomPlot>();
    plot->resize(300, 200);
    plot->setViewport(QRect(0, 0, 300, 200));
    plotinternals::updateLayout(plot.get());
    return plot;
}

inline QImage plotPicture(const QCustomPlot& plot, qreal ratio, const QColor& ground) {
    QImage image(qRound(plot.width() * ratio), qRound(plot.height() * ratio),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(ground);
    return image;
}

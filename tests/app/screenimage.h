#pragma once
// What a window's image holds over one of its widgets once the pending
// repaints are done: the backing store itself, not a fresh paint of the
// widget, so that it shows what reached the screen.
#include <QBackingStore>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QWidget>

inline QImage widgetOnScreen(const QWidget* window, const QWidget* widget) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    QCoreApplication::processEvents();
    QPaintDevice* device = window->backingStore()->paintDevice();
    if (!device || device->devType() != QInternal::Image)
        qFatal("the backing store is not an image");
    const auto* image = static_cast<const QImage*>(device);
    const qreal ratio = image->devicePixelRatio();
    const QPoint at = widget->mapTo(window, QPoint(0, 0));
    const QRect area(qRound(at.x() * ratio), qRound(at.y() * ratio), qRound(widget->width() * ratio),
                     qRound(widget->height() * ratio));
    return image->copy(area).convertToFormat(QImage::Format_RGB32);
}

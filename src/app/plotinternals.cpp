#include "plotinternals.h"

#include <qcustomplot.h>

namespace plotinternals {

namespace {

// Pointers to protected members, formed through a derived class, reach them
// legally; the classes are never instantiated.
struct PlotAccess : QCustomPlot {
    using Layout = void (QCustomPlot::*)();
    using Buffers = QList<QSharedPointer<QCPAbstractPaintBuffer>>;
    static QBrush QCustomPlot::*backgroundBrushMember() { return &PlotAccess::mBackgroundBrush; }
    static Layout updateLayoutMember() { return &PlotAccess::updateLayout; }
    static Buffers QCustomPlot::*paintBuffersMember() { return &PlotAccess::mPaintBuffers; }
};

// A pixmap buffer that can let go of its pixels. Idle, a replot's clear
// and drawing cost nothing (its layers are hidden for the replot, so the
// painter it hands out, on one pixel, is never drawn on), and the paint
// shows nothing of it.
class IdleablePaintBuffer : public QCPPaintBufferPixmap {
public:
    IdleablePaintBuffer(const QSize& size, double ratio) : QCPPaintBufferPixmap(size, ratio) {}

    void setIdle(bool idle) {
        idle_ = idle;
        if (idle)
            mBuffer = QPixmap();
    }
    bool holdsPixels() const { return !mBuffer.isNull(); }

    QCPPainter* startPainting() override {
        if (idle_)
            return new QCPPainter(&stub_);
        ensurePixels();
        return QCPPaintBufferPixmap::startPainting();
    }
    void draw(QCPPainter* painter) const override {
        if (!idle_)
            QCPPaintBufferPixmap::draw(painter);
    }
    void clear(const QColor& color) override {
        if (idle_)
            return;
        ensurePixels();
        QCPPaintBufferPixmap::clear(color);
    }

protected:
    void reallocateBuffer() override {
        if (idle_)
            mBuffer = QPixmap();
        else
            QCPPaintBufferPixmap::reallocateBuffer();
    }

private:
    void ensurePixels() {
        if (mBuffer.isNull())
            QCPPaintBufferPixmap::reallocateBuffer();
    }

    bool idle_ = false;
    QImage stub_{1, 1, QImage::Format_ARGB32_Premultiplied};
};

struct LayerableAccess : QCPLayerable {
    using Clip = QRect (QCPLayerable::*)() const;
    using Antialiasing = void (QCPLayerable::*)(QCPPainter*) const;
    using Draw = void (QCPLayerable::*)(QCPPainter*);
    static Clip clipRectMember() { return &LayerableAccess::clipRect; }
    static Antialiasing antialiasingMember() { return &LayerableAccess::applyDefaultAntialiasingHint; }
    static Draw drawMember() { return &LayerableAccess::draw; }
};

} // namespace

QBrush backgroundBrush(const QCustomPlot* plot) {
    return plot->*PlotAccess::backgroundBrushMember();
}

void updateLayout(QCustomPlot* plot) {
    (plot->*PlotAccess::updateLayoutMember())();
}

QRect clipRect(const QCPLayerable* layerable) {
    return (layerable->*LayerableAccess::clipRectMember())();
}

void applyDefaultAntialiasingHint(const QCPLayerable* layerable, QCPPainter* painter) {
    (layerable->*LayerableAccess::antialiasingMember())(painter);
}

bool antialiased(const QCustomPlot* plot, QCP::AntialiasedElement element, bool own) {
    if (plot->notAntialiasedElements().testFlag(element))
        return false;
    return plot->antialiasedElements().testFlag(element) || own;
}

void draw(QCPLayerable* layerable, QCPPainter* painter) {
    (layerable->*LayerableAccess::drawMember())(painter);
}

void setPaintBuffersIdle(QCustomPlot* plot, bool idle) {
    for (QSharedPointer<QCPAbstractPaintBuffer>& buffer : plot->*PlotAccess::paintBuffersMember()) {
        auto* idleable = dynamic_cast<IdleablePaintBuffer*>(buffer.data());
        if (!idleable) {
            // Only a pixmap buffer is taken over (an OpenGL one is left as
            // it is); the layers find the new one at the replot that
            // follows, which assigns every layer its buffer again.
            if (!idle || !dynamic_cast<QCPPaintBufferPixmap*>(buffer.data()))
                continue;
            auto replacement =
                QSharedPointer<IdleablePaintBuffer>::create(buffer->size(), buffer->devicePixelRatio());
            idleable = replacement.data();
            buffer = replacement;
        }
        idleable->setIdle(idle);
    }
}

int paintBuffersHoldingPixels(const QCustomPlot* plot) {
    int count = 0;
    for (const QSharedPointer<QCPAbstractPaintBuffer>& buffer : plot->*PlotAccess::paintBuffersMember()) {
        const auto* idleable = dynamic_cast<const IdleablePaintBuffer*>(buffer.data());
        count += !idleable || idleable->holdsPixels();
    }
    return count;
}

} // namespace plotinternals

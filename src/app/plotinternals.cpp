#include "plotinternals.h"

#include <qcustomplot.h>

namespace plotinternals {

namespace {

// Pointers to protected members, formed through a derived class, reach them
// legally; the classes are never instantiated.
struct PlotAccess : QCustomPlot {
    using Layout = void (QCustomPlot::*)();
    static QBrush QCustomPlot::*backgroundBrushMember() { return &PlotAccess::mBackgroundBrush; }
    static Layout updateLayoutMember() { return &PlotAccess::updateLayout; }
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

void draw(QCPLayerable* layerable, QCPPainter* painter) {
    (layerable->*LayerableAccess::drawMember())(painter);
}

} // namespace plotinternals

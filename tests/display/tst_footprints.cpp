// Where the items that move with the cursors draw, as the compositor
// measures them, against where QCustomPlot's own drawing of each puts
// pixels: every drawn pixel lies in the measured footprint, for lines,
// tracers and marker pictures of every pen, size and place, at each device
// pixel ratio; a footprint too small would leave a moved item's old pixels
// on the screen.

#include "markerpixmap.h"
#include "picturesignature.h"
#include "plotinternals.h"
#include "plotpicture.h"
#include "textitempainter.h"

#include <QPainter>
#include <QTest>
#include <qcustomplot.h>

#include <memory>

// Builds one cursor item per table row on a plot shared by all rows, then checks it in six
// combinations of antialiasing and pixel ratio. Each check measures the item with a
// FootprintMeter, draws that item alone into a transparent image, and scans the image for the
// rectangle of pixels touched. The plot must get its ranges, layout and graph first, since tracers
// take their position from the graph. Rows share columns whose meaning depends on the item's kind,
// and each item is removed before the next is made.
Q_DECLARE_METATYPE(QPen)

namespace {

enum Kind { Line, Tracer, Marker };

// The smallest rectangle of the pixels that are not transparent; null if
// none is.
QRect drawnRect(const QImage& image) {
    // A default QRect is null, and uniting it with another rectangle gives that rectangle, so the
    // first pixel found needs no special case. Pixels at (3,2) and (5,4) give x 3, y 2, 3 wide and
    // 3 high.
    QRect found;
    for (int y = 0; y < image.height(); ++y) {
        // Reading rows as QRgb requires a 32-bit image format with alpha in the top byte.
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(line[x]) != 0)
                found |= QRect(x, y, 1, 1);
    }
    return found;
}

QPixmap marker(qreal ratio) {
    // The size is in device pixels, so the picture stays 11 by 7 logical pixels: at ratio 2 it
    // holds 22 by 14.
    QPixmap pixmap(QSize(11, 7) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(QColor(200, 30, 30));
    return pixmap;
}

} // namespace

class TestFootprints : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QCustomPlot> plot_;
    TextItemPainter texts_;

    void check(QCPAbstractItem* item, bool thinDashes) {
        for (bool antialiased : {true, false})
            for (qreal ratio : {1.0, 1.5, 2.0}) {
                check(item, thinDashes, antialiased, ratio);
                // A failing QCOMPARE or QFAIL only returns from the inner check, so the failure
                // has to be asked for here to stop the remaining combinations.
                if (QTest::currentTestFailed())
                    return;
            }
    }

    void check(QCPAbstractItem* item, bool thinDashes, bool antialiased, qreal ratio) {
        item->setAntialiased(antialiased);
        FootprintMeter meter(texts_);
        // The result is compared with pixels scanned from the image, so it has to be in device
        // pixels, not logical ones.
        const QRect footprint = meter.measure(item, plot_->size(), ratio);
        // A one-pixel dotted pen is thin only where a logical pixel is
        // one device pixel; of an item that draws nothing it matters not.
        if (!footprint.isEmpty())
            QCOMPARE(meter.drewThinDashes(), thinDashes && ratio == 1.0);
        QImage image = plotPicture(*plot_, ratio, Qt::transparent);
        {
            // The inner scope ends the painter before the image is scanned.
            QCPPainter painter(&image);
            // These are the steps QCPLayer::draw takes for each of its children: the clip
            // rectangle moved up one row, the antialiasing hint, then the draw. Leaving one out
            // would compare the footprint with pixels the library would not produce.
            painter.setClipRect(plotinternals::clipRect(item).translated(0, -1));
            plotinternals::applyDefaultAntialiasingHint(item, &painter);
            plotinternals::draw(item, &painter);
        }
        const QRect drawn = drawnRect(image);
        // The check goes one way: a footprint larger than the drawing passes, and an item that
        // draws nothing passes with any footprint. In the message, %10 is the tenth place marker,
        // filled last, and not %1 followed by a zero.
        if (!drawn.isNull() && !footprint.contains(drawn))
            QFAIL(qPrintable(QStringLiteral("at ratio %1%10 drawn (%2,%3 %4x%5) outside (%6,%7 %8x%9)")
                                 .arg(ratio)
                                 .arg(drawn.x())
                                 .arg(drawn.y())
                                 .arg(drawn.width())
                                 .arg(drawn.height())
                                 .arg(footprint.x())
                                 .arg(footprint.y())
                                 .arg(footprint.width())
                                 .arg(footprint.height())
                                 .arg(antialiased ? "" : ", aliased")));
    }

private slots:
    void initTestCase() {
        plot_ = smallPlot();
        plot_->xAxis->setRange(0, 300);
        plot_->yAxis->setRange(0, 200);
        // Nothing here replots, so the layout is brought up to date by hand; axis coordinates and
        // clip rectangles depend on it.
        plotinternals::updateLayout(plot_.get());
        QCPGraph* graph = plot_->addGraph();
        graph->setData({0, 100, 200, 300}, {20, 180, 40, 150});
    }

    // For a line, from and to are two points it passes through. For a tracer, only from.x()
    // counts, as the graph key, and style is the tracer style. For a marker, from is the top left
    // corner and style 1 means scaled, which makes to the bottom right corner; otherwise to is the
    // hot spot.
    void insideFootprint_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QPen>("pen");
        QTest::addColumn<QPointF>("from");
        QTest::addColumn<QPointF>("to");
        QTest::addColumn<int>("style");
        QTest::addColumn<double>("size");
        QTest::addColumn<bool>("selected");
        const QColor c(20, 220, 90);
        const QPen dotted(c, 1, Qt::DotLine);
        const QPen wide(c, 5);
        QPen cosmeticWide(c, 3);
        // A cosmetic pen keeps its width in device pixels: 3 at each ratio, where the plain 5
        // pixel pen covers 10 at ratio 2.
        cosmeticWide.setCosmetic(true);
        const QPen none(Qt::NoPen);
        QTest::newRow("line, across")
            << int(Line) << dotted << QPointF(0, 100.5) << QPointF(10, 100.5) << 0 << 0.0 << false;
        QTest::newRow("line, down") << int(Line) << dotted << QPointF(150.3, 0) << QPointF(150.3, 10) << 0
                                    << 0.0 << false;
        QTest::newRow("line, slanted, wide")
            << int(Line) << wide << QPointF(10, 10) << QPointF(60, 30) << 0 << 0.0 << false;
        QTest::newRow("line, cosmetic wide")
            << int(Line) << cosmeticWide << QPointF(40, 0) << QPointF(41, 100) << 0 << 0.0 << false;
        QTest::newRow("line, selected")
            << int(Line) << dotted << QPointF(0, 30) << QPointF(10, 30) << 0 << 0.0 << true;
        // Along this line x + y is -90, so it never enters the plot, whose coordinates start at 0.
        QTest::newRow("line, outside")
            << int(Line) << dotted << QPointF(-50, -40) << QPointF(-40, -50) << 0 << 0.0 << false;
        QTest::newRow("circle") << int(Tracer) << QPen(c, 1) << QPointF(120, 0) << QPointF()
                                << int(QCPItemTracer::tsCircle) << 7.0 << false;
        QTest::newRow("circle, wide, large") << int(Tracer) << wide << QPointF(33.3, 0) << QPointF()
                                             << int(QCPItemTracer::tsCircle) << 21.0 << false;
        QTest::newRow("plus") << int(Tracer) << QPen(c, 2) << QPointF(250, 0) << QPointF()
                              << int(QCPItemTracer::tsPlus) << 9.0 << false;
        QTest::newRow("square, filled, no pen") << int(Tracer) << none << QPointF(77, 0) << QPointF()
                                                << int(QCPItemTracer::tsSquare) << 8.0 << false;
        // A crosshair spans the clip rectangle, so the size of 5 has no effect on it.
        QTest::newRow("crosshair") << int(Tracer) << dotted << QPointF(180, 0) << QPointF()
                                   << int(QCPItemTracer::tsCrosshair) << 5.0 << false;
        QTest::newRow("tracer, selected") << int(Tracer) << QPen(c, 1) << QPointF(200, 0) << QPointF()
                                          << int(QCPItemTracer::tsCircle) << 7.0 << true;
        QTest::newRow("marker") << int(Marker) << none << QPointF(50.5, 60.25) << QPointF(3, 4) << 0 << 0.0
                                << false;
        QTest::newRow("marker, pen") << int(Marker) << wide << QPointF(150, 90) << QPointF(-2, 0) << 0 << 0.0
                                     << false;
        QTest::newRow("marker, at the edge")
            << int(Marker) << dotted << QPointF(35, 150) << QPointF(0, 0) << 0 << 0.0 << false;
        QTest::newRow("marker, scaled")
            << int(Marker) << none << QPointF(100, 100) << QPointF(140, 120) << 1 << 0.0 << false;
    }

    void insideFootprint() {
        QFETCH(int, kind);
        QFETCH(QPen, pen);
        QFETCH(QPointF, from);
        QFETCH(QPointF, to);
        QFETCH(int, style);
        QFETCH(double, size);
        QFETCH(bool, selected);
        // Dotted style alone stands for thin dashes because the only dotted pen in the table is
        // one pixel wide. A row with a wider dotted pen would need its own expectation.
        const bool thinDashes = pen.style() == Qt::DotLine;
        switch (kind) {
        case Line: {
            auto* line = new QCPItemStraightLine(plot_.get());
            line->point1->setType(QCPItemPosition::ptAbsolute);
            line->point2->setType(QCPItemPosition::ptAbsolute);
            line->point1->setCoords(from);
            line->point2->setCoords(to);
            // When selected, the ordinary pen is solid blue and only the selected one is the row's
            // pen. A measure taken with the wrong pen would miss the dots at ratio 1.
            line->setPen(selected ? QPen(Qt::blue) : pen);
            line->setSelectedPen(pen);
            line->setSelected(selected);
            check(line, thinDashes);
            // The plot owns its items, and removeItem deletes this one, so the pointer is dead
            // afterwards.
            plot_->removeItem(line);
            break;
        }
        case Tracer: {
            auto* tracer = new QCPItemTracer(plot_.get());
            tracer->setGraph(plot_->graph(0));
            // Interpolating places the tracer between data points instead of on the nearest one:
            // key 250 lies halfway between values 40 and 150, giving 95.
            tracer->setInterpolating(true);
            tracer->setGraphKey(from.x());
            tracer->setStyle(QCPItemTracer::TracerStyle(style));
            tracer->setSize(size);
            tracer->setPen(selected ? QPen(Qt::blue) : pen);
            tracer->setSelectedPen(pen);
            tracer->setBrush(QColor(90, 90, 250));
            tracer->setSelectedBrush(QColor(90, 90, 250));
            tracer->setSelected(selected);
            check(tracer, thinDashes);
            plot_->removeItem(tracer);
            break;
        }
        case Marker:
            for (qreal pixmapRatio : {1.0, 2.0}) {
                auto* item = new MarkerPixmap(plot_.get());
                item->topLeft->setType(QCPItemPosition::ptAbsolute);
                item->bottomRight->setType(QCPItemPosition::ptAbsolute);
                item->topLeft->setCoords(from);
                item->setPixmap(marker(pixmapRatio));
                if (style == 1) {
                    item->bottomRight->setCoords(to);
                    item->setScaled(true, Qt::IgnoreAspectRatio);
                } else {
                    // The hot spot is in whole pixels, so toPoint would round a fractional row
                    // value.
                    item->hotSpot = to.toPoint();
                }
                item->setPen(pen);
                check(item, thinDashes);
                plot_->removeItem(item);
            }
            break;
        }
    }
};

QTEST_MAIN(TestFootprints)
#include "tst_footprints.moc"

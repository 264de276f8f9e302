// The plot scene as the main window builds it: graph order and styles,
// what starts hidden, the drawing order of layers and items, and the lines
// that follow their handles and markers.

#include "markerpixmap.h"
#include "persistenceitem.h"
#include "plotcompositor.h"
#include "plotitems.h"
#include "tellurineinterface.h"
#include "windowfixture.h"

#include <QTest>
#include <qcustomplot.h>

#include <memory>

namespace {

using namespace plotitems;

// Looks the plot up by object name among the window's children. A missing plot ends the whole run
// through qFatal, so the tests use the pointer without checking it.
QCustomPlot* plotOf(TellurineInterface& window) {
    auto* plot = window.findChild<QCustomPlot*>(QStringLiteral("customPlot"));
    if (!plot)
        qFatal("no plot in the window");
    return plot;
}

// Rounds a fractional widget position to the nearest pixel. The position is used directly as an
// image coordinate, so the grab must have one image pixel per widget unit.
QColor pixelAt(const QImage& image, QPointF point) {
    return image.pixelColor(point.toPoint());
}

} // namespace

// Checks the plot the real window builds, with a new window for each test function and data row,
// so that ranges, pens and positions changed by one test cannot reach the next. Items and graphs
// are fetched by index, which makes their creation order part of what is tested.
class TestPlotScene : public QObject, WindowFixture {
    Q_OBJECT

private slots:
    // Runs once before the tests. If the session does not start, Qt Test runs none of them.
    void initTestCase() { QVERIFY(startSession()); }

    // Qt Test calls this before every data row as well as every plain test, so the plot pointer
    // has to be fetched again from each new window.
    void init() {
        window = std::make_unique<TellurineInterface>();
        plot = plotOf(*window);
    }

    // Also runs after a failed test. The plot is a descendant of the window and is destroyed with
    // it, so the pointer is cleared along with its owner.
    void cleanup() {
        window.reset();
        plot = nullptr;
    }

    // The rows sample the fixed index layout: channels and references in 0 to 3, ghosts in 4 to
    // 45, then three graphs per bit from 46, and the two spectra last. The reference of bit k is
    // at 48 + 3k, which gives 69 for bit 7.
    void graphs_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("lineStyle");
        QTest::addColumn<bool>("selectable");
        QTest::newRow("CH1") << 0 << int(QCPGraph::lsLine) << true;
        QTest::newRow("CH1 reference") << 1 << int(QCPGraph::lsLine) << true;
        QTest::newRow("CH2 reference") << 3 << int(QCPGraph::lsLine) << true;
        QTest::newRow("first CH1 ghost") << 4 << int(QCPGraph::lsLine) << true;
        QTest::newRow("last CH2 ghost") << 45 << int(QCPGraph::lsLine) << true;
        QTest::newRow("bit 0 trace") << 46 << int(QCPGraph::lsStepCenter) << false;
        QTest::newRow("bit 0 thick runs") << 47 << int(QCPGraph::lsLine) << false;
        QTest::newRow("bit 0 reference") << 48 << int(QCPGraph::lsStepCenter) << true;
        QTest::newRow("bit 7 reference") << 69 << int(QCPGraph::lsStepCenter) << true;
        QTest::newRow("CH1 spectrum") << 70 << int(QCPGraph::lsImpulse) << true;
        QTest::newRow("CH2 spectrum") << 71 << int(QCPGraph::lsImpulse) << true;
    }
    void graphs() {
        QFETCH(int, index);
        QFETCH(int, lineStyle);
        QFETCH(bool, selectable);
        // The total is 4 + 42 ghosts + 8 x 3 bit graphs + 2 spectra = 72. It is checked before the
        // lookup because graph() returns null for an index out of range.
        QCOMPARE(plot->graphCount(), 72);
        QCPGraph* graph = plot->graph(index);
        QCOMPARE(int(graph->lineStyle()), lineStyle);
        // Only selectable or not is compared; which kind of selection a graph allows is left open.
        QCOMPARE(graph->selectable() != QCP::stNone, selectable);
        QCOMPARE(graph->keyAxis(), plot->xAxis);
        QCOMPARE(graph->valueAxis(), plot->yAxis);
        QCOMPARE(graph->layer()->name(), QStringLiteral("main"));
        QVERIFY(graph->data()->isEmpty());
    }

    void axesLayersAndTicks() {
        QCOMPARE(plot->xAxis->range(), QCPRange(0, 256));
        QCOMPARE(plot->yAxis->range(), QCPRange(0, 512));
        QCOMPARE(plot->xAxis2->range(), QCPRange(0, 256));
        for (QCPAxis* axis : {plot->xAxis, plot->xAxis2, plot->yAxis, plot->yAxis2}) {
            QVERIFY(axis->visible());
            QVERIFY(!axis->tickLabels());
        }
        // The step can be read only from a fixed ticker, so the cast presumes that each of the
        // four axes has one.
        auto step = [](QCPAxis* axis) {
            return qSharedPointerDynamicCast<QCPAxisTickerFixed>(axis->ticker())->tickStep();
        };
        // Eight divisions span each range: 256 / 32 across and 512 / 64 upwards.
        QCOMPARE(step(plot->xAxis), 32.0);
        QCOMPARE(step(plot->xAxis2), 32.0);
        QCOMPARE(step(plot->yAxis), 64.0);
        QCOMPARE(step(plot->yAxis2), 64.0);
        // The top axis must follow the bottom one. Equal starting ranges do not prove that, so the
        // bottom range is changed and the top one read again.
        plot->xAxis->setRange(10, 20);
        QCOMPARE(plot->xAxis2->range(), QCPRange(10, 20));

        // Layer indices run from the bottom of the drawing order to the top, so this list also
        // fixes that persistence is painted before the grid and the graphs.
        QStringList layers;
        for (int i = 0; i < plot->layerCount(); ++i)
            layers << plot->layer(i)->name();
        QCOMPARE(layers,
                 (QStringList{"background", "persistence", "grid", "main", "axes", "legend", "overlay"}));
        // A logical layer shares its paint buffer with neighbouring layers, whereas a buffered one
        // could be replotted alone.
        QCOMPARE(plot->layer(QStringLiteral("overlay"))->mode(), QCPLayer::lmLogical);
        QCOMPARE(plot->interactions(), QCP::Interactions(QCP::iSelectPlottables));
        QVERIFY(!(plot->plottingHints() & QCP::phImmediateRefresh));
        QVERIFY(plot->plottingHints() & QCP::phFastPolylines);
    }

    // Only what a user can see before any frame: the zero markers with their
    // lines and the hover text.
    void initialVisibility() {
        // Items are addressed by enumerator, so the count has to match before any index below can
        // be relied on.
        QCOMPARE(plot->itemCount(), int(ItemCount));
        QList<int> visible;
        for (int i = 0; i < plot->itemCount(); ++i) {
            if (plot->item(i)->visible())
                visible << i;
        }
        // The loop collects indices in ascending order, so the comparison fails on an extra
        // visible item, on a missing one, and when these enumerators change their relative order.
        QCOMPARE(visible, (QList<int>{Hover, Ch1ZeroLine, Ch1ZeroMarker, Ch2ZeroLine, Ch2ZeroMarker}));
        auto* persistence = dynamic_cast<PersistenceItem*>(plot->item(PersistenceImage));
        QVERIFY(persistence);
        QVERIFY(persistence->image.isNull());
        QCOMPARE(persistence->layer()->name(), QStringLiteral("persistence"));
        // Bit labels sit at every third item index, the last at FirstBitLabel + 21. Without
        // clipping to the axis rect they can be drawn beside the plot area.
        for (int k = 0; k < 8; ++k) {
            auto* label = qobject_cast<QCPItemText*>(plot->item(FirstBitLabel + 3 * k));
            QCOMPARE(label->text(), QStringLiteral("Bit %1").arg(k));
            QVERIFY(!label->clipToAxisRect());
        }
        QCOMPARE(qobject_cast<QCPItemText*>(plot->item(DeltaT))->text(), QStringLiteral("ΔT = 0 ms"));
        QCOMPARE(qobject_cast<QCPItemText*>(plot->item(Va))->text(), QStringLiteral("Va = 0 V"));
        auto* trigger = dynamic_cast<MarkerPixmap*>(plot->item(TriggerMarker));
        QVERIFY(trigger);
        QCOMPARE(trigger->hotSpot, QPoint(8, 7));
        QVERIFY(!trigger->pixmap().isNull());
        QVERIFY(qobject_cast<QCPItemTracer*>(plot->item(FirstTracer + 3)));
    }

    // Persistence under the grid, texts over the graphs, and a moved cursor
    // handle that still draws its horizontal line: drawn by the library, and
    // composed around the traces the way the display pipeline redraws.
    void drawingOrder_data() {
        QTest::addColumn<bool>("composed");
        QTest::newRow("replot") << false;
        QTest::newRow("composed") << true;
    }

    void drawingOrder() {
        QFETCH(bool, composed);
        window->show();
        // Widget sizes and the axis rect settle when the window is shown, and the pixel positions
        // below depend on them.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const QColor red(255, 0, 0), green(0, 255, 0), blue(0, 0, 255), yellow(255, 255, 0);

        // Each element gets a flat colour of its own, so one pixel tells which of them was painted
        // last at that point.
        auto* persistence = dynamic_cast<PersistenceItem*>(plot->item(PersistenceImage));
        persistence->image = QImage(4000, 3000, QImage::Format_ARGB32_Premultiplied);
        persistence->image.fill(red);
        persistence->setVisible(true);
        // Three pixels of width keep a grid line under the sampled point even after its position
        // is rounded.
        plot->xAxis->grid()->setPen(QPen(green, 3));
        plot->yAxis->grid()->setPen(QPen(green, 3));

        plot->graph(0)->setPen(QPen(blue, 9));
        // Two points make a flat trace at 300; the last argument tells the library that the keys
        // are already sorted.
        plot->graph(0)->setData({0, 256}, {300, 300}, true);
        auto* label = qobject_cast<QCPItemText*>(plot->item(FirstBitLabel));
        label->setVisible(true);
        label->setPositionAlignment(Qt::AlignCenter);
        label->position->setCoords(100, 300);
        // Brush and text share one colour, so the sampled pixel is yellow whether it falls on a
        // letter or on the padding.
        label->setBrush(yellow);
        label->setColor(yellow);
        label->setPadding(QMargins(20, 20, 20, 20));

        auto* handle = dynamic_cast<MarkerPixmap*>(plot->item(HorizontalHandleA));
        auto* line = qobject_cast<QCPItemStraightLine*>(plot->item(HorizontalLineA));
        // The value 420 keeps the blue line away from the trace at 300 and from the grid lines at
        // 384 and 448.
        handle->topLeft->setCoords(-3, 420);
        handle->setVisible(true);
        line->setVisible(true);
        line->setPen(QPen(blue, 3));

        // Both rows must give the same picture. composing() is required to be true so that the
        // second row really exercises the compositor's path.
        if (composed) {
            auto* compositor = plot->findChild<PlotCompositor*>();
            compositor->redraw();
            QVERIFY(compositor->composing());
        } else {
            plot->replot();
        }
        const QImage image = plot->grab().toImage();
        auto at = [this](double key, double value) {
            return QPointF(plot->xAxis->coordToPixel(key), plot->yAxis->coordToPixel(value));
        };
        // Key 80 is no multiple of 32 and value 100 none of 64, so no grid line crosses here. Key
        // 128 in the next check is the fourth vertical line.
        QCOMPARE(pixelAt(image, at(80, 100)), red);     // the persistence image is drawn
        QCOMPARE(pixelAt(image, at(128, 100)), green);  // the grid lies over it
        QCOMPARE(pixelAt(image, at(200, 300)), blue);   // the graph
        QCOMPARE(pixelAt(image, at(100, 300)), yellow); // the text over the graph

        // Both points take their height from the handle's right anchor. They must still differ in
        // x, because two equal points give a straight line no direction.
        const QPointF anchor = handle->right->pixelPosition();
        QCOMPARE(line->point1->pixelPosition().y(), anchor.y());
        QCOMPARE(line->point2->pixelPosition().y(), anchor.y());
        QVERIFY(line->point1->pixelPosition().x() != line->point2->pixelPosition().x());
        QCOMPARE(pixelAt(image, QPointF(at(200, 0).x(), anchor.y())), blue);
    }

    // Nothing is replotted here: pixelPosition() works through the parent anchors when asked, so a
    // moved handle shows in its line at once.
    void linesFollowTheirHandles() {
        auto* handle = dynamic_cast<MarkerPixmap*>(plot->item(HorizontalHandleB));
        auto* line = qobject_cast<QCPItemStraightLine*>(plot->item(HorizontalLineB));
        handle->topLeft->setCoords(-3, 100);
        const double before = line->point1->pixelPosition().y();
        handle->topLeft->setCoords(-3, 300);
        const double after = line->point1->pixelPosition().y();
        // Comparing differences removes the constant offset between the handle's position and its
        // anchor. Both sides are negative, since pixel y grows downwards while values grow
        // upwards.
        QCOMPARE(after - before, plot->yAxis->coordToPixel(300) - plot->yAxis->coordToPixel(100));
        QCOMPARE(line->point2->pixelPosition().y(), after);

        auto* marker = dynamic_cast<MarkerPixmap*>(plot->item(Ch1ZeroMarker));
        auto* zeroLine = qobject_cast<QCPItemStraightLine*>(plot->item(Ch1ZeroLine));
        QCOMPARE(marker->hotSpot, QPoint(0, marker->pixmap().height() / 2));
        marker->topLeft->setCoords(2, 150);
        // This marker's height is set in pixels. One pixel of slack covers the integer halving of
        // the hot spot: a picture 15 high gives 7, while its middle is at 7.5.
        QVERIFY(qAbs(zeroLine->point1->pixelPosition().y() - 150) <= 1);
        QCOMPARE(zeroLine->point2->pixelPosition().y(), zeroLine->point1->pixelPosition().y());

        auto* vertical = qobject_cast<QCPItemStraightLine*>(plot->item(VerticalLineA));
        auto* verticalHandle = qobject_cast<QCPItemPixmap*>(plot->item(VerticalHandleA));
        verticalHandle->topLeft->setCoords(300, 10);
        // A vertical line hangs from the bottom anchor of its handle: x is shared and y has to
        // differ.
        QCOMPARE(vertical->point1->pixelPosition().x(), verticalHandle->bottom->pixelPosition().x());
        QCOMPARE(vertical->point2->pixelPosition().x(), vertical->point1->pixelPosition().x());
        QVERIFY(vertical->point2->pixelPosition().y() != vertical->point1->pixelPosition().y());
    }

    // The hot spot is what the position names: picture and hit area move
    // by it together.
    void markerHotSpot() {
        auto* marker = dynamic_cast<MarkerPixmap*>(plot->item(ChdZeroMarker));
        marker->setSelectable(true);
        marker->topLeft->setCoords(40, 60);
        // The hot spot lies on the position: the right anchor is level with it.
        QVERIFY(qAbs(marker->right->pixelPosition().y() - 60) <= 1);
        // Just below the hot spot is on the drawn picture; where the picture
        // would lie without the shift is not.
        const double onPicture = marker->selectTest(QPointF(41, 61), false);
        // selectTest() returns a negative number when nothing is hit, so the upper bound alone
        // would also accept a miss.
        QVERIFY(onPicture >= 0 && onPicture < plot->selectionTolerance());
        // The shifted picture ends at 60 - hotSpot.y + height, which puts this point 12 pixels
        // under its lower edge.
        const double below =
            marker->selectTest(QPointF(41, 60 + marker->pixmap().height() + 12 - marker->hotSpot.y()), false);
        QVERIFY(below > plot->selectionTolerance());
    }

private:
    // Owned by the window and valid only between init() and cleanup().
    QCustomPlot* plot = nullptr;
};

// Creates the QApplication that widgets need. The moc output is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestPlotScene)
#include "tst_plotscene.moc"

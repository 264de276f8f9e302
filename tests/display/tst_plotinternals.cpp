// The protected members of QCustomPlot reached by the plot's own drawing:
// the library must be the version they were read from, and each must still
// do what the drawing relies on. A failure here means the adapter needs
// reading again against the new library before anything is drawn with it.

#include "plotinternals.h"

#include <QTest>
#include <qcustomplot.h>

class TestPlotInternals : public QObject {
    Q_OBJECT

private slots:
    void libraryVersion() { QCOMPARE(QCUSTOMPLOT_VERSION, plotinternals::writtenAgainst); }

    void backgroundBrush() {
        QCustomPlot plot;
        plot.setBackground(QBrush(QColor(12, 34, 56)));
        QCOMPARE(plotinternals::backgroundBrush(&plot), QBrush(QColor(12, 34, 56)));
        plot.setBackground(Qt::NoBrush);
        QCOMPARE(plotinternals::backgroundBrush(&plot).style(), Qt::NoBrush);
    }

    // The layout pass places the axis rect in the viewport without a replot,
    // and the clip of a plottable or a clipped item is that axis rect.
    void layoutAndClip() {
        QCustomPlot plot;
        plot.setViewport(QRect(0, 0, 400, 300));
        QVERIFY(plot.axisRect()->outerRect() != plot.viewport());
        plotinternals::updateLayout(&plot);
        QCOMPARE(plot.axisRect()->outerRect(), QRect(0, 0, 400, 300));
        const QRect inner = plot.axisRect()->rect();
        QVERIFY(QRect(0, 0, 400, 300).contains(inner) && inner.width() > 300);

        QCPGraph* graph = plot.addGraph();
        QCOMPARE(plotinternals::clipRect(graph), inner);
        auto* text = new QCPItemText(&plot);
        QCOMPARE(plotinternals::clipRect(text), inner);
        text->setClipToAxisRect(false);
        QCOMPARE(plotinternals::clipRect(text), plot.viewport());
    }

    void antialiasingAndDraw() {
        QCustomPlot plot;
        plot.setViewport(QRect(0, 0, 200, 100));
        plotinternals::updateLayout(&plot);
        plot.xAxis->setRange(0, 10);
        plot.yAxis->setRange(0, 10);
        QCPGraph* graph = plot.addGraph();
        graph->setPen(QPen(Qt::red, 3));
        graph->setData({0, 10}, {5, 5}, true);

        QImage image(200, 100, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QCPPainter painter(&image);
        graph->setAntialiased(true);
        plotinternals::applyDefaultAntialiasingHint(graph, &painter);
        QVERIFY(painter.testRenderHint(QPainter::Antialiasing));
        graph->setAntialiased(false);
        plotinternals::applyDefaultAntialiasingHint(graph, &painter);
        QVERIFY(!painter.testRenderHint(QPainter::Antialiasing));

        plotinternals::draw(graph, &painter);
        painter.end();
        const QPoint middle(int(plot.xAxis->coordToPixel(5)), int(plot.yAxis->coordToPixel(5)));
        QCOMPARE(image.pixelColor(middle), QColor(Qt::red));
        QCOMPARE(image.pixelColor(middle + QPoint(0, 20)), QColor(Qt::transparent));
    }
};

QTEST_MAIN(TestPlotInternals)
#include "tst_plotinternals.moc"

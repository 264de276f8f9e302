// The plot drawn by the compositor: traces over the cached pictures of the
// rest of the scene, repainted tile by tile. What reaches the screen after a
// run of partial repaints must equal a full paint of the same scene, a
// change made without a replot must still show, and a scene the rasteriser
// cannot draw is left to the library. Run at device pixel ratio 1 and 2.

#include "plotcompositor.h"
#include "plotinternals.h"

#include <QBackingStore>
#include <QTest>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {

const QColor white(255, 255, 255), blue(0, 0, 255), red(255, 0, 0);

class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

struct Scene {
    QCustomPlot plot;
    PlotCompositor* compositor = nullptr;
    QCPGraph* sine = nullptr;
    QCPGraph* steps = nullptr;
    QCPItemText* label = nullptr;

    Scene() {
        plot.resize(320, 240);
        plot.setAttribute(Qt::WA_OpaquePaintEvent);
        plot.setNotAntialiasedElements(QCP::aePlottables | QCP::aeScatters);
        plot.xAxis->setRange(0, 256);
        plot.yAxis->setRange(0, 512);
        sine = plot.addGraph();
        sine->setPen(QPen(blue, 1));
        steps = plot.addGraph();
        steps->setPen(QPen(red, 3));
        steps->setLineStyle(QCPGraph::lsStepCenter);
        label = new QCPItemText(&plot);
        label->setText(QStringLiteral("Bit 0"));
        label->position->setCoords(40, 400);
        compositor = new PlotCompositor(&plot);
    }

    // Shown, drawn once, and drawn by the compositor.
    bool start() {
        plot.show();
        if (!QTest::qWaitForWindowExposed(&plot))
            return false;
        fill(0);
        compositor->redraw();
        return compositor->composing();
    }

    void fill(int phase) {
        QList<double> keys, values, levels;
        for (int i = 0; i < 256; ++i) {
            keys << i;
            values << 256 + 200 * std::sin((i + phase) * 0.1);
            levels << (((i + phase) / 16) % 2 ? 120 : 80);
        }
        sine->setData(keys, values, true);
        steps->setData(keys, levels, true);
    }

    // What the screen holds: the backing store after the pending repaints.
    QImage onScreen() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        QCoreApplication::processEvents();
        QPaintDevice* device = plot.backingStore()->paintDevice();
        if (!device || device->devType() != QInternal::Image)
            qFatal("the backing store is not an image");
        return static_cast<QImage*>(device)->convertToFormat(QImage::Format_RGB32);
    }

    // A full paint of the scene as it stands.
    QImage fullPaint() { return plot.grab().toImage().convertToFormat(QImage::Format_RGB32); }

    QColor pixel(const QImage& image, double key, double value) const {
        const qreal ratio = image.devicePixelRatio();
        return image.pixelColor(int(plot.xAxis->coordToPixel(key) * ratio),
                                int(plot.yAxis->coordToPixel(value) * ratio));
    }
};

int pixelsDiffering(const QImage& a, const QImage& b) {
    int differing = 0;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y)
        for (int x = 0; x < std::min(a.width(), b.width()); ++x)
            differing += a.pixel(x, y) != b.pixel(x, y);
    return differing;
}

// Empty when `shown` is `drawn` pixel for pixel, else how they differ.
QString differenceFrom(const QImage& shown, const QImage& drawn) {
    if (shown.size() != drawn.size())
        return QStringLiteral("%1x%2 shown, %3x%4 drawn")
            .arg(shown.width())
            .arg(shown.height())
            .arg(drawn.width())
            .arg(drawn.height());
    const int differing = pixelsDiffering(shown, drawn);
    return differing == 0 ? QString() : QStringLiteral("%1 pixels differ").arg(differing);
}

// A voltage cursor (a handle with its line across the plot) and a tracer on
// the sine, as the window measures with them.
struct Measuring {
    QCPItemPixmap* handle = nullptr;
    QCPItemStraightLine* line = nullptr;
    QCPItemTracer* tracer = nullptr;

    explicit Measuring(Scene& s) {
        QPixmap picture(12, 30);
        picture.fill(red);
        handle = new QCPItemPixmap(&s.plot);
        handle->setPixmap(picture);
        handle->topLeft->setCoords(-3, 300);
        line = new QCPItemStraightLine(&s.plot);
        line->setPen(QPen(Qt::darkGreen, 1));
        for (QCPItemPosition* point : {line->point1, line->point2}) {
            point->setParentAnchor(handle->right, false);
            point->setType(QCPItemPosition::ptAbsolute);
        }
        line->point2->setCoords(10, 0);
        tracer = new QCPItemTracer(&s.plot);
        tracer->setStyle(QCPItemTracer::tsCircle);
        tracer->setSize(7);
        tracer->setInterpolating(true);
        tracer->setGraph(s.sine);
        tracer->setGraphKey(64);
    }
};

} // namespace

class TestPlotCompositor : public QObject {
    Q_OBJECT

private slots:
    // After each change and one redraw, the tiles repainted bring the screen
    // to exactly what a full paint of the changed scene, rendered afresh,
    // shows.
    void partialRepaintsEqualAFullPaint_data() {
        QTest::addColumn<std::function<void(Scene&)>>("change");
        QTest::newRow("traces move") << std::function<void(Scene&)>([](Scene& s) { s.fill(7); });
        QTest::newRow("trace hidden")
            << std::function<void(Scene&)>([](Scene& s) { s.sine->setVisible(false); });
        QTest::newRow("data emptied")
            << std::function<void(Scene&)>([](Scene& s) { s.steps->data()->clear(); });
        QTest::newRow("pen colour") << std::function<void(Scene&)>(
            [](Scene& s) { s.sine->setPen(QPen(Qt::green)); });
        QTest::newRow("label moved, no replot")
            << std::function<void(Scene&)>([](Scene& s) { s.label->position->setCoords(150, 100); });
        QTest::newRow("label text, no replot")
            << std::function<void(Scene&)>([](Scene& s) { s.label->setText(QStringLiteral("Bit 7")); });
        QTest::newRow("value range, no replot")
            << std::function<void(Scene&)>([](Scene& s) { s.plot.yAxis->setRange(0, 1024); });
        QTest::newRow("grid pen, no replot") << std::function<void(Scene&)>(
            [](Scene& s) { s.plot.xAxis->grid()->setPen(QPen(Qt::magenta, 2)); });
        QTest::newRow("plot resized") << std::function<void(Scene&)>([](Scene& s) {
            s.plot.resize(300, 250);
            QCoreApplication::processEvents();
        });
        QTest::newRow("replot from elsewhere") << std::function<void(Scene&)>([](Scene& s) {
            s.label->setText(QStringLiteral("elsewhere"));
            s.plot.replot();
        });
    }

    void partialRepaintsEqualAFullPaint() {
        QFETCH(std::function<void(Scene&)>, change);
        Scene s;
        QVERIFY(s.start());
        QCOMPARE(s.onScreen(), s.fullPaint());

        change(s);
        s.compositor->redraw();
        const QImage screen = s.onScreen();
        // A replot makes the compositor render everything afresh.
        s.plot.replot();
        QCOMPARE(screen, s.fullPaint());
    }

    // The items the cursors measure with, changed the way a live frame
    // changes them: what each draws is measured again, and a measure that
    // falls short (a glyph past its advance, a pen's reach, a line that
    // follows its handle, a measure kept from another object or size) leaves
    // the old picture where the new one should show.
    void measuringItemsEqualAFullPaint_data() {
        QTest::addColumn<std::function<void(Scene&, Measuring&)>>("change");
        using Change = std::function<void(Scene&, Measuring&)>;
        QTest::newRow("text made longer") << Change(
            [](Scene& s, Measuring&) { s.label->setText(QStringLiteral("Bit 0 and a longer read-out")); });
        QTest::newRow("italic glyphs past their advance") << Change([](Scene& s, Measuring&) {
            QFont font = s.label->font();
            font.setPointSize(28);
            font.setItalic(true);
            s.label->setFont(font);
            s.label->setText(QStringLiteral("ffjf"));
        });
        QTest::newRow("capitals with accents") << Change([](Scene& s, Measuring&) {
            QFont font = s.label->font();
            font.setPointSize(28);
            s.label->setFont(font);
            s.label->setText(QStringLiteral("ÅÉÎ"));
        });
        // The text as measured before, in another font or box.
        QTest::newRow("same text, larger font") << Change([](Scene& s, Measuring&) {
            QFont font = s.label->font();
            font.setPointSize(24);
            s.label->setFont(font);
        });
        QTest::newRow("padding grown")
            << Change([](Scene& s, Measuring&) { s.label->setPadding(QMargins(30, 12, 0, 0)); });
        QTest::newRow("handle moved with its line")
            << Change([](Scene&, Measuring& m) { m.handle->topLeft->setCoords(-3, 97); });
        QTest::newRow("thin pen made thick")
            << Change([](Scene&, Measuring& m) { m.line->setPen(QPen(Qt::darkGreen, 9)); });
        QTest::newRow("tracer rides the trace")
            << Change([](Scene&, Measuring& m) { m.tracer->setGraphKey(200); });
        QTest::newRow("colours of a theme") << Change([](Scene& s, Measuring& m) {
            s.label->setColor(Qt::darkYellow);
            m.line->setPen(QPen(Qt::cyan, 3));
            m.tracer->setPen(QPen(Qt::magenta));
            s.plot.xAxis->setBasePen(QPen(Qt::darkRed, 2));
        });
        QTest::newRow("resized") << Change([](Scene& s, Measuring&) {
            s.plot.resize(360, 200);
            QCoreApplication::processEvents();
        });
    }

    void measuringItemsEqualAFullPaint() {
        QFETCH(std::function<void(Scene&, Measuring&)>, change);
        Scene s;
        Measuring m(s);
        QVERIFY(s.start());
        QCOMPARE(s.onScreen(), s.fullPaint());

        change(s, m);
        s.fill(3);
        s.compositor->redraw();
        const QImage screen = s.onScreen();
        s.plot.replot();
        QCOMPARE(screen, s.fullPaint());

        // And the next change measured after it.
        s.label->setText(QStringLiteral("ΔT = 12.5 µs"));
        m.handle->topLeft->setCoords(-3, 160);
        s.compositor->redraw();
        const QImage next = s.onScreen();
        s.plot.replot();
        QCOMPARE(next, s.fullPaint());
    }

    // Each object drawn again where something changed is clipped to the
    // part of the change it reaches: a row of labels on a band's edge, a
    // column of them taller than a band, labels overlapping in a chain, a
    // handle moved by parts of a pixel with its line across the plot, and
    // a dotted cursor line taller than any band must each show whole, frame
    // after frame, as they shift.
    void changedItemsInBandsOfRows_data() {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("spacing");
        QTest::newRow("row on an edge") << 122 << 0;
        QTest::newRow("column taller than a band") << 4 << 23;
        QTest::newRow("chain of overlapping labels") << 60 << 9;
    }

    void changedItemsInBandsOfRows() {
        QFETCH(int, first);
        QFETCH(int, spacing);
        Scene s;
        s.plot.resize(320, 560);
        Measuring m(s);
        // A time cursor across the plot, taller than any band.
        auto* cursor = new QCPItemStraightLine(&s.plot);
        cursor->setPen(QPen(Qt::darkMagenta, 1, Qt::DotLine));
        std::vector<QCPItemText*> labels;
        for (int i = 0; i < 24; ++i) {
            auto* label = new QCPItemText(&s.plot);
            label->position->setType(QCPItemPosition::ptAbsolute);
            labels.push_back(label);
        }
        auto place = [&](int frame) {
            for (int i = 0; i < int(labels.size()); ++i) {
                labels[i]->setText(QString::number(frame * 37 + i * 11, 16).toUpper());
                labels[i]->position->setCoords(12 + (spacing ? i % 3 : i) * 12, first + frame + spacing * i);
            }
            m.handle->topLeft->setCoords(-3, 100 + frame * 37.37);
            cursor->point1->setCoords(150 + frame * 3.3, 0);
            cursor->point2->setCoords(150 + frame * 3.3, 512);
        };
        place(0);
        QVERIFY(s.start());
        QCOMPARE(s.onScreen(), s.fullPaint());
        for (int frame = 1; frame <= 8; ++frame) {
            place(frame);
            s.fill(frame);
            s.compositor->redraw();
            const QImage screen = s.onScreen();
            s.plot.replot();
            QVERIFY2(screen == s.fullPaint(), qPrintable(QStringLiteral("frame %1").arg(frame)));
        }
    }

    // A picture on the edge of two bands of rows, at a whole pixel (which
    // the library's painter shifts by half a pixel for antialiasing), lands
    // where the library itself puts it, not a row up in the lower band.
    void pictureOnTheEdgeOfTwoBands() {
        Scene s;
        s.plot.resize(320, 560);
        QPixmap picture(12, 30);
        picture.fill(red);
        auto* marker = new QCPItemPixmap(&s.plot);
        marker->setPixmap(picture);
        marker->topLeft->setType(QCPItemPosition::ptAbsolute);
        marker->topLeft->setCoords(60, 115);
        QVERIFY(s.start());
        s.sine->data()->clear();
        s.steps->data()->clear();
        s.compositor->redraw();
        const QImage composed = s.onScreen();
        s.compositor->setActive(false);
        s.plot.replot();
        const QImage library = s.fullPaint();
        const qreal ratio = library.devicePixelRatio();
        const QRect area = QRectF(50 * ratio, 100 * ratio, 30 * ratio, 60 * ratio).toAlignedRect();
        QCOMPARE(composed.copy(area), library.copy(area));
    }

    // Dotted and dashed lines across many bands of rows keep the phase of
    // their dots the library gives them: a line the painter cuts at the top
    // of the image it draws into starts its pattern afresh there. Thin pens
    // and cosmetic ones, drawn whole and drawn again where a cursor moved.
    void dottedLinesAcrossBands() {
        Scene s;
        s.plot.resize(320, 560);
        s.plot.xAxis->grid()->setPen(QPen(Qt::darkGray, 1, Qt::DotLine));
        s.plot.yAxis->grid()->setPen(QPen(Qt::darkGray, 1, Qt::DashDotLine));
        s.plot.xAxis->grid()->setSubGridVisible(true);
        s.plot.xAxis->grid()->setSubGridPen(QPen(Qt::gray, 0, Qt::DotLine));
        auto* cursor = new QCPItemStraightLine(&s.plot);
        cursor->setPen(QPen(Qt::darkMagenta, 1, Qt::DotLine));
        auto* cosmetic = new QCPItemStraightLine(&s.plot);
        cosmetic->setPen(QPen(Qt::darkCyan, 0, Qt::DashLine));
        auto place = [&](double key) {
            cursor->point1->setCoords(key, 0);
            cursor->point2->setCoords(key, 512);
            cosmetic->point1->setCoords(key + 40, 0);
            cosmetic->point2->setCoords(key + 90, 512);
        };
        place(100);
        QVERIFY(s.start());
        s.sine->data()->clear();
        s.steps->data()->clear();
        s.compositor->redraw();
        const QImage whole = s.onScreen();
        place(137.3);
        s.compositor->redraw();
        const QImage moved = s.onScreen();
        s.compositor->setActive(false);
        for (const auto& [key, composed] : {std::pair(137.3, moved), std::pair(100.0, whole)}) {
            place(key);
            s.plot.replot();
            const QString difference = differenceFrom(composed, s.fullPaint());
            QVERIFY2(difference.isEmpty(),
                     qPrintable(QStringLiteral("cursor at %1: %2").arg(key).arg(difference)));
        }
    }

    // A thin dotted line that comes and goes, moves and outlives a resize,
    // in a scene of solid lines: each step shows what the library draws of
    // the same scene, on a twin plot of its own.
    void thinDottedLineComesAndGoes() {
        Scene composed;
        Scene library;
        library.compositor->setActive(false);
        QCPItemStraightLine* cursors[2];
        Scene* scenes[2] = {&composed, &library};
        for (int i = 0; i < 2; ++i) {
            scenes[i]->plot.resize(320, 560);
            // Not the library's own grid pens, which are thin and dotted.
            scenes[i]->plot.xAxis->grid()->setPen(QPen(Qt::lightGray, 1));
            scenes[i]->plot.yAxis->grid()->setPen(QPen(Qt::lightGray, 1));
            cursors[i] = new QCPItemStraightLine(&scenes[i]->plot);
            cursors[i]->setPen(QPen(Qt::darkMagenta, 1, Qt::DotLine));
            cursors[i]->setVisible(false);
        }
        QVERIFY(composed.start());
        library.plot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&library.plot));
        using Step = std::function<void(Scene&, QCPItemStraightLine*)>;
        const std::pair<const char*, Step> steps[] = {
            {"none shown", [](Scene&, QCPItemStraightLine*) {}},
            {"shown",
             [](Scene&, QCPItemStraightLine* cursor) {
                 cursor->point1->setCoords(100, 0);
                 cursor->point2->setCoords(100, 512);
                 cursor->setVisible(true);
             }},
            {"moved",
             [](Scene&, QCPItemStraightLine* cursor) {
                 cursor->point1->setCoords(141.7, 0);
                 cursor->point2->setCoords(141.7, 512);
             }},
            {"plot resized",
             [](Scene& s, QCPItemStraightLine*) {
                 s.plot.resize(300, 610);
                 QCoreApplication::processEvents();
             }},
            {"hidden", [](Scene&, QCPItemStraightLine* cursor) { cursor->setVisible(false); }},
            {"shown dashed",
             [](Scene&, QCPItemStraightLine* cursor) {
                 cursor->setPen(QPen(Qt::darkCyan, 1, Qt::DashLine));
                 cursor->setVisible(true);
             }},
        };
        for (const auto& [name, step] : steps) {
            for (int i = 0; i < 2; ++i) {
                step(*scenes[i], cursors[i]);
                scenes[i]->sine->data()->clear();
                scenes[i]->steps->data()->clear();
            }
            composed.compositor->redraw();
            library.plot.replot();
            const QString difference = differenceFrom(composed.onScreen(), library.fullPaint());
            QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("%1: %2").arg(name).arg(difference)));
        }
    }

    // The window's image is brought up to date from the frame it holds: it
    // must stay right through redraws that no paint follows, repaints of a
    // part asked for from elsewhere, and grabs, which paint elsewhere.
    void framesBetweenOtherPaints_data() {
        QTest::addColumn<QString>("steps");
        // r: redraw a new frame; p: paint what is pending; u: a part of the
        // plot is repainted from elsewhere; R: a part is repainted at once,
        // before what is pending; g: a grab.
        QTest::newRow("frames missed") << QStringLiteral("rrrprrp");
        QTest::newRow("part repainted") << QStringLiteral("rupruprrup");
        QTest::newRow("grabs between") << QStringLiteral("rgprgrgp");
        QTest::newRow("part repainted at once") << QStringLiteral("rRprRrprp");
        QTest::newRow("all mixed") << QStringLiteral("rugrprrguprRp");
    }

    void framesBetweenOtherPaints() {
        QFETCH(QString, steps);
        Scene s;
        QVERIFY(s.start());
        s.onScreen();
        int phase = 0;
        for (const QChar step : steps) {
            switch (step.toLatin1()) {
            case 'r':
                s.fill(phase += 5);
                s.compositor->redraw();
                break;
            case 'p':
                QCOMPARE(s.onScreen(), s.fullPaint());
                break;
            case 'u':
                s.plot.update(QRect(60, 40, 90, 70));
                break;
            case 'R':
                s.plot.repaint(QRect(0, 0, 30, 30));
                break;
            case 'g':
                s.fullPaint();
                break;
            }
        }
        QCOMPARE(s.onScreen(), s.fullPaint());
    }

    // The traces are drawn where the axes put them, the old trace is erased,
    // and what lies over the traces stays over them: moved by a redraw, or
    // by a replot from elsewhere, and the label's old place drawn again.
    void tracesAndWhatLiesOverThem_data() {
        QTest::addColumn<bool>("replot");
        QTest::newRow("redraw") << false;
        QTest::newRow("replot") << true;
    }

    void tracesAndWhatLiesOverThem() {
        QFETCH(bool, replot);
        Scene s;
        QVERIFY(s.start());
        s.sine->setData({0, 256}, {310, 310}, true);
        s.sine->setPen(QPen(blue, 5));
        s.compositor->redraw();
        QImage screen = s.onScreen();
        QCOMPARE(s.pixel(screen, 110, 310), blue);

        s.label->setText(QStringLiteral("MM"));
        s.label->setColor(red);
        s.label->setPositionAlignment(Qt::AlignCenter);
        s.label->position->setCoords(100, 300);
        s.label->setBrush(red);
        s.label->setPadding(QMargins(10, 10, 10, 10));
        s.sine->setData({0, 256}, {210, 210}, true);
        if (replot)
            s.plot.replot();
        else
            s.compositor->redraw();
        screen = s.onScreen();
        QCOMPARE(s.pixel(screen, 110, 310), red);   // the label over the place of the old trace
        QCOMPARE(s.pixel(screen, 170, 310), white); // the old trace erased
        QCOMPARE(s.pixel(screen, 170, 210), blue);  // the new trace

        s.label->position->setCoords(200, 100);
        s.compositor->redraw();
        screen = s.onScreen();
        QCOMPARE(s.pixel(screen, 105, 290), white); // the label's old place
        QCOMPARE(s.pixel(screen, 110, 210), blue);  // the trace under where it was
        QCOMPARE(s.pixel(screen, 200, 100), red);
    }

    // A replot that repaints before it returns shows the changed scene at
    // once, not the scene with the layers it skips drawing.
    void immediateReplot() {
        Scene s;
        QVERIFY(s.start());
        s.onScreen();
        s.label->setText(QStringLiteral("now"));
        s.fill(9);
        s.plot.replot(QCustomPlot::rpImmediateRefresh);
        QPaintDevice* device = s.plot.backingStore()->paintDevice();
        QVERIFY(device && device->devType() == QInternal::Image);
        const QImage painted = static_cast<QImage*>(device)->convertToFormat(QImage::Format_RGB32);
        QCOMPARE(painted, s.fullPaint());
        QCOMPARE(s.onScreen(), s.fullPaint());
    }

    // A redraw that changes nothing repaints nothing.
    void unchangedSceneRepaintsNothing() {
        Scene s;
        QVERIFY(s.start());
        s.onScreen();
        PaintCounter counter;
        s.plot.installEventFilter(&counter);
        s.compositor->redraw();
        s.onScreen();
        QCOMPARE(counter.paints, 0);
        s.fill(1);
        s.compositor->redraw();
        s.onScreen();
        QCOMPARE(counter.paints, 1);
    }

    // What the rasteriser does not draw goes to the library, which then
    // paints the widget itself; once the scene is plain again, the
    // compositor takes over.
    void sceneTheRasteriserCannotDraw_data() {
        QTest::addColumn<std::function<void(Scene&)>>("change");
        // A graph selected as a whole is drawn in the selection's pen; one
        // selected in part is not.
        QTest::newRow("selected in part") << std::function<void(Scene&)>([](Scene& s) {
            s.sine->setSelectable(QCP::stDataRange);
            s.sine->setSelection(QCPDataSelection(QCPDataRange(0, 10)));
        });
        QTest::newRow("dashed pen") << std::function<void(Scene&)>(
            [](Scene& s) { s.sine->setPen(QPen(blue, 1, Qt::DashLine)); });
        QTest::newRow("filled") << std::function<void(Scene&)>(
            [](Scene& s) { s.sine->setBrush(QBrush(red)); });
        QTest::newRow("left steps") << std::function<void(Scene&)>(
            [](Scene& s) { s.sine->setLineStyle(QCPGraph::lsStepLeft); });
        QTest::newRow("circles") << std::function<void(Scene&)>(
            [](Scene& s) { s.sine->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, 5)); });
        QTest::newRow("antialiased") << std::function<void(Scene&)>(
            [](Scene& s) { s.plot.setNotAntialiasedElements(QCP::aeScatters); });
        QTest::newRow("logarithmic axis") << std::function<void(Scene&)>(
            [](Scene& s) { s.plot.yAxis->setScaleType(QCPAxis::stLogarithmic); });
        QTest::newRow("item among the traces") << std::function<void(Scene&)>([](Scene& s) {
            s.label->setLayer(QStringLiteral("grid"));
            s.sine->setLayer(QStringLiteral("grid"));
        });
    }

    void sceneTheRasteriserCannotDraw() {
        QFETCH(std::function<void(Scene&)>, change);
        Scene s;
        QVERIFY(s.start());
        change(s);
        s.compositor->redraw();
        QVERIFY(!s.compositor->composing());
        const QImage screen = s.onScreen();
        QCOMPARE(screen, s.fullPaint());
        // Drawn by the library from its own buffers, filled again.
        QCOMPARE(s.pixel(screen, 8, 80), red);
    }

    // While the compositor paints, the library's own buffers hold no pixels,
    // a replot included; switched off, the library paints the whole scene
    // again from them.
    void libraryBuffersIdleWhileComposing() {
        Scene s;
        QVERIFY(s.start());
        s.onScreen();
        s.label->setText(QStringLiteral("moved"));
        s.plot.replot(QCustomPlot::rpRefreshHint);
        QCOMPARE(s.onScreen(), s.fullPaint());
        QCOMPARE(plotinternals::paintBuffersHoldingPixels(&s.plot), 0);

        s.compositor->setActive(false);
        QVERIFY(!s.compositor->composing());
        QTRY_VERIFY(plotinternals::paintBuffersHoldingPixels(&s.plot) > 0);
        const QImage screen = s.onScreen();
        QCOMPARE(s.pixel(screen, 8, 80), red);
        QCOMPARE(s.pixel(screen, 16, 256 + 200 * std::sin(1.6)), blue);
        QCOMPARE(screen, s.fullPaint());
    }
};

QTEST_MAIN(TestPlotCompositor)
#include "tst_plotcompositor.moc"

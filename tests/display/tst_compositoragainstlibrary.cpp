// The main window's plot as the compositor puts it on the screen, against
// QCustomPlot's own replot and paint of the same scene with the compositor
// switched off: the whole scene, then each trace alone. The two draw lines
// apart: the rasteriser sweeps a square pen, the library steps its own way
// and blends a translucent pen twice where segments meet. So a pixel may
// differ, but where one picture shows a trace the other must show its
// colour within the pen's reach (the ratio, one pixel more); only few
// pixels, at line ends, may fail that (see `allowedShare`). A trace in
// another colour or out of place fails. Run at device pixel ratio 1, 1.5
// and 2.

#include "isolatedsession.h"
#include "plotcompositor.h"
#include "screenimage.h"
#include "tellurineinterface.h"

#include <QBackingStore>
#include <QTest>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

namespace {

// The window's graphs in creation order.
enum Plottable {
    Ch1 = 0,
    Ch1Ref = 1,
    Ch2 = 2,
    Ch2Ref = 3,
    FirstHistory = 4, // CH1 and CH2 by turns, 21 each
    FirstLogic = 46,  // trace, thick runs and reference, bit after bit
    Ch1Spectrum = 70,
    Ch2Spectrum = 71,
    XyFigure = 72,
};

// Channels differing by at most this much are one colour: the two blends
// of a translucent pen round apart.
constexpr int ColourSlack = 2;

// The share of a picture's trace pixels that may find no match: a line's
// ends for opaque pens; a translucent pen's joints, which the library blends
// twice, come on top.
double allowedShare(bool translucent) {
    return translucent ? 0.35 : 0.03;
}

bool translucentPen(const QCPAbstractPlottable* plottable) {
    return plottable->pen().color().alpha() < 255;
}

bool sameColour(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= ColourSlack && std::abs(qGreen(a) - qGreen(b)) <= ColourSlack &&
           std::abs(qBlue(a) - qBlue(b)) <= ColourSlack;
}

// Whether `colour` lies in `image` within `radius` pixels of (x, y).
bool colourNear(const QImage& image, int x, int y, int radius, QRgb colour) {
    for (int j = std::max(0, y - radius); j <= std::min(image.height() - 1, y + radius); ++j) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(j));
        for (int i = std::max(0, x - radius); i <= std::min(image.width() - 1, x + radius); ++i)
            if (sameColour(line[i], colour))
                return true;
    }
    return false;
}

struct Tolerance {
    int traced = 0;
    int unexplained = 0;
    QPoint firstUnexplained;
};

// Where the two pictures differ, each trace pixel of either (one that the
// plot without its traces, `bare`, does not show) must find its colour in
// the other picture within the pen's reach: the ratio, one pixel more.
// Under a trace the rest of the scene (a dotted grid) is hidden by either
// pen alike, so it is not looked for.
Tolerance compareImages(const QImage& composed, const QImage& library, const QImage& bare, qreal ratio) {
    const int radius = int(std::ceil(ratio)) + 1;
    Tolerance result;
    for (int y = 0; y < composed.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(composed.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(library.constScanLine(y));
        const auto* c = reinterpret_cast<const QRgb*>(bare.constScanLine(y));
        for (int x = 0; x < composed.width(); ++x) {
            result.traced += !sameColour(a[x], c[x]) || !sameColour(b[x], c[x]);
            if (sameColour(a[x], b[x]))
                continue;
            const bool traceA = !sameColour(a[x], c[x]);
            const bool traceB = !sameColour(b[x], c[x]);
            const bool foundA = !traceA || colourNear(library, x, y, radius, a[x]);
            const bool foundB = !traceB || colourNear(composed, x, y, radius, b[x]);
            // Where both show traces, one may be a joint: the library blends
            // a translucent pen again where its segments meet.
            const bool explained = traceA && traceB ? foundA || foundB : foundA && foundB;
            if (!explained && result.unexplained++ == 0)
                result.firstUnexplained = QPoint(x, y);
        }
    }
    return result;
}

QList<double> wave(double middle, double amplitude, double period, int phase) {
    QList<double> values;
    for (int i = 0; i < 256; ++i)
        values << middle + amplitude * std::sin((i + phase) * 6.2832 / period);
    return values;
}

QList<double> counting(int n) {
    QList<double> keys;
    for (int i = 0; i < n; ++i)
        keys << i;
    return keys;
}

struct Scene {
    std::unique_ptr<TellurineInterface> window;
    QCustomPlot* plot = nullptr;
    PlotCompositor* compositor = nullptr;
    int phase = 0;

    QCPGraph* graph(int index) const { return plot->graph(index); }

    void fillTraces() {
        graph(Ch1)->setData(counting(256), wave(300, 150, 64, phase), true);
        graph(Ch2)->setData(counting(256), wave(200, 80, 23, phase), true);
    }

    void fillLogic() {
        for (int k = 0; k < 8; ++k) {
            const double low = 20 + 24 * k;
            QList<double> levels;
            for (int i = 0; i < 256; ++i)
                levels << (((i + phase) >> (k % 4 + 2)) % 2 ? low + 16 : low);
            graph(FirstLogic + 3 * k)->setData(counting(256), levels, true);
            // Thick runs: level from a to b, then a break.
            QList<double> keys, values;
            for (int a = (phase + 8 * k) % 40; a + 20 < 256; a += 40)
                keys << a << a + 20 << a + 20, values << low << low << qQNaN();
            graph(FirstLogic + 3 * k + 1)->setData(keys, values, true);
        }
    }

    void fillReferences() {
        graph(Ch1Ref)->setData(counting(256), wave(350, 100, 50, 3), false);
        graph(Ch2Ref)->setData(counting(256), wave(150, 60, 31, 9), false);
        for (int k = 0; k < 8; k += 3) {
            QList<double> levels;
            for (int i = 0; i < 256; ++i)
                levels << ((i / 16 + k) % 2 ? 36 + 24 * k : 20 + 24 * k);
            graph(FirstLogic + 3 * k + 2)->setData(counting(256), levels, false);
        }
    }

    void fillXy() {
        auto* curve = qobject_cast<QCPCurve*>(plot->plottable(XyFigure));
        QList<double> keys = wave(128, 100, 64, phase);
        QList<double> values = wave(256, 200, 41, phase);
        curve->setData(counting(256), keys, values, true);
        curve->setVisible(true);
    }

    // The pens a colour theme gives: each trace its own colour, faded
    // copies and references translucent, logic thick runs three times as
    // wide, as the window's thick pen.
    void colourTraces() {
        const QColor ch1(255, 200, 0), ch2(0, 170, 255), logic(60, 220, 60);
        graph(Ch1)->setPen(QPen(ch1, 2));
        graph(Ch2)->setPen(QPen(ch2, 2));
        graph(Ch1Ref)->setPen(QPen(QColor(255, 80, 80, 150), 1));
        graph(Ch2Ref)->setPen(QPen(QColor(200, 0, 255, 150), 1));
        for (int i = 0; i < 6; ++i) {
            QCPGraph* faded = graph(FirstHistory + i);
            QColor translucent = i % 2 ? ch2 : ch1;
            translucent.setAlpha(40 + 30 * i);
            faded->setPen(QPen(translucent, 1));
            faded->setData(counting(256), wave(260 + 10 * i, 120, 64, 2 * i), true);
        }
        for (int k = 0; k < 8; ++k) {
            graph(FirstLogic + 3 * k)->setPen(QPen(logic, 1));
            graph(FirstLogic + 3 * k + 1)
                ->setPen(QPen(QBrush(logic), 3, Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin));
            graph(FirstLogic + 3 * k + 2)->setPen(QPen(QColor(120, 120, 120, 180), 1));
        }
        plot->setBackground(QBrush(QColor(20, 20, 30)));
        plot->xAxis->grid()->setPen(QPen(QColor(90, 90, 90), 1, Qt::DotLine));
        plot->yAxis->grid()->setPen(QPen(QColor(90, 90, 90), 1, Qt::DotLine));
        for (QCPAxis* axis : plot->axisRect()->axes())
            axis->setBasePen(QPen(QColor(200, 200, 200)));
    }

    // What lies over the traces: a read-out text with a box, a cursor line.
    // Impulses every second key, every fourth bin empty.
    void fillSpectrum() {
        QList<double> keys;
        QList<double> ch1;
        QList<double> ch2;
        for (int k = 0; k < 128; ++k) {
            keys << 2.0 * k;
            ch1 << (k % 4 == 0 ? 0.0 : 40.0 + 3 * ((k * 7 + phase) % 50));
            ch2 << (k % 4 == 1 ? 0.0 : 20.0 + 5 * ((k * 3 + phase) % 40));
        }
        graph(Ch1Spectrum)->setData(keys, ch1, true);
        graph(Ch2Spectrum)->setData(keys, ch2, true);
    }
    void showItems() {
        auto* text = new QCPItemText(plot);
        text->setText(QStringLiteral("ΔT = 1.25 ms"));
        text->position->setCoords(128, 300);
        text->setColor(Qt::red);
        text->setBrush(QColor(255, 255, 255, 200));
        auto* line = new QCPItemStraightLine(plot);
        line->point1->setCoords(90, 0);
        line->point2->setCoords(90, 512);
        line->setPen(QPen(Qt::magenta, 1));
    }

    QImage onScreen() const { return widgetOnScreen(window.get(), plot); }
};

using Step = std::function<void(Scene&)>;

} // namespace

class TestCompositorAgainstLibrary : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        session = std::make_unique<IsolatedSession>();
        QVERIFY(session->isValid());
    }

    // `setup` builds the scene before the first composed frame; `next`
    // changes it before the frame compared, which the compositor draws on
    // the first by repainting only what changed.
    void composedEqualsLibrary_data() {
        QTest::addColumn<Step>("setup");
        QTest::addColumn<Step>("next");
        const Step nothing = [](Scene&) {};
        const Step traces = [](Scene& s) { s.fillTraces(); };
        QTest::newRow("traces only") << traces << nothing;
        QTest::newRow("traces and logic") << Step([](Scene& s) {
            s.fillTraces();
            s.fillLogic();
        }) << nothing;
        QTest::newRow("references") << Step([](Scene& s) {
            s.fillTraces();
            s.fillReferences();
        }) << nothing;
        QTest::newRow("xy") << Step([](Scene& s) { s.fillXy(); }) << nothing;
        // As a click selects a trace of the whole-selection kind: one point
        // of it, and all of it drawn in the selection's pen, also as its data
        // change. A graph selected in part is left to the library.
        QTest::newRow("selected trace") << Step([](Scene& s) {
            s.fillTraces();
            QCPGraph* ch1 = s.plot->graph(0);
            QCOMPARE(ch1->selectable(), QCP::stWhole);
            ch1->setSelection(QCPDataSelection(QCPDataRange(128, 129)));
        }) << Step([](Scene& s) {
            s.phase += 11;
            s.fillTraces();
        });
        QTest::newRow("trace selected whole") << Step([](Scene& s) {
            s.fillTraces();
            QCPGraph* ch2 = s.plot->graph(2);
            ch2->setSelectable(QCP::stDataRange);
            ch2->setSelection(QCPDataSelection(ch2->data()->dataRange()));
        }) << nothing;
        QTest::newRow("spectrum") << Step([](Scene& s) {
            s.fillTraces();
            s.fillSpectrum();
        }) << Step([](Scene& s) {
            s.phase += 11;
            s.fillSpectrum();
        });
        const Step everything = [](Scene& s) {
            s.colourTraces();
            s.fillTraces();
            s.fillLogic();
            s.fillReferences();
            s.showItems();
        };
        QTest::newRow("theme colours") << everything << nothing;
        QTest::newRow("theme colours, xy") << Step([](Scene& s) {
            s.colourTraces();
            s.fillXy();
        }) << nothing;
        QTest::newRow("partial repaint") << everything << Step([](Scene& s) {
            s.phase += 11;
            s.fillTraces();
            s.fillLogic();
        });
        QTest::newRow("resize") << traces << Step([](Scene& s) {
            s.window->resize(s.window->size() - QSize(90, 60));
            QCoreApplication::processEvents();
            moveTracesOf(s);
        });
        QTest::newRow("items move over the traces") << everything << Step([](Scene& s) {
            for (int i = 0; i < s.plot->itemCount(); ++i)
                if (auto* text = qobject_cast<QCPItemText*>(s.plot->item(i)); text && text->visible())
                    text->position->setCoords(60, 200);
            moveTracesOf(s);
        });
    }

    void composedEqualsLibrary() {
        QFETCH(Step, setup);
        QFETCH(Step, next);
        Scene s;
        s.window = std::make_unique<TellurineInterface>();
        s.plot = s.window->findChild<QCustomPlot*>(QStringLiteral("customPlot"));
        QVERIFY(s.plot);
        s.compositor = s.plot->findChild<PlotCompositor*>();
        QVERIFY(s.compositor);
        s.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(s.window.get()));

        setup(s);
        s.compositor->redraw();
        QVERIFY(s.compositor->composing());
        s.onScreen();
        next(s);
        s.compositor->redraw();
        QVERIFY(s.compositor->composing());
        const QImage composed = s.onScreen();

        s.compositor->setActive(false);
        s.plot->replot();
        const QImage library = s.onScreen();
        QVERIFY(!s.compositor->composing());
        QCOMPARE(composed.size(), library.size());
        QList<QCPAbstractPlottable*> shown;
        for (int i = 0; i < s.plot->plottableCount(); ++i)
            if (s.plot->plottable(i)->visible())
                shown << s.plot->plottable(i);
        for (QCPAbstractPlottable* plottable : shown)
            plottable->setVisible(false);
        s.plot->replot();
        const QImage bare = s.onScreen();

        const qreal ratio = s.plot->devicePixelRatioF();
        const bool anyTranslucent = std::any_of(shown.begin(), shown.end(), translucentPen);
        check(compareImages(composed, library, bare, ratio), QStringLiteral("scene"), anyTranslucent);
        if (QTest::currentTestFailed())
            return;
        // Each trace alone, where no other hides its pixels.
        for (QCPAbstractPlottable* plottable : shown) {
            plottable->setVisible(true);
            s.compositor->setActive(true);
            s.compositor->redraw();
            QVERIFY(s.compositor->composing());
            const QImage alone = s.onScreen();
            s.compositor->setActive(false);
            s.plot->replot();
            const QImage libraryAlone = s.onScreen();
            check(compareImages(alone, libraryAlone, bare, ratio),
                  QStringLiteral("plottable %1").arg(shown.indexOf(plottable)), translucentPen(plottable));
            if (QTest::currentTestFailed())
                return;
            plottable->setVisible(false);
        }
    }

    // A silent frame's spectrum is all zeros: nothing of it shows, not even
    // on the baseline (lifted into sight here; at 0..512 it is clipped).
    void zeroBinsDrawNothing() {
        Scene s;
        s.window = std::make_unique<TellurineInterface>();
        s.plot = s.window->findChild<QCustomPlot*>(QStringLiteral("customPlot"));
        s.compositor = s.plot->findChild<PlotCompositor*>();
        s.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(s.window.get()));
        s.plot->yAxis->setRange(-40, 512);
        s.compositor->redraw();
        const QImage bare = s.onScreen();
        QList<double> keys;
        for (int k = 0; k < 128; ++k)
            keys << 2.0 * k;
        s.graph(Ch1Spectrum)->setData(keys, QList<double>(128, 0.0), true);
        s.graph(Ch2Spectrum)->setData(keys, QList<double>(128, 0.0), true);
        s.compositor->redraw();
        QVERIFY(s.compositor->composing());
        QCOMPARE(s.onScreen(), bare);
    }

private:
    static void check(const Tolerance& t, const QString& what, bool translucent) {
        const double allowed = allowedShare(translucent) * t.traced;
        QVERIFY2(t.unexplained <= allowed,
                 qPrintable(QStringLiteral("%1: %2 of %3 trace pixels unlike anything near, first at %4,%5")
                                .arg(what)
                                .arg(t.unexplained)
                                .arg(t.traced)
                                .arg(t.firstUnexplained.x())
                                .arg(t.firstUnexplained.y())));
    }

    static void moveTracesOf(Scene& s) {
        s.phase += 11;
        s.fillTraces();
    }

    std::unique_ptr<IsolatedSession> session;
};

QTEST_MAIN(TestCompositorAgainstLibrary)
#include "tst_compositoragainstlibrary.moc"

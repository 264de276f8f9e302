// One redraw of the plot split by phase: building the lists and filling the
// graphs, the redraw of the traces over the cached pictures of the rest of
// the scene, and the paint of the widget that shows it. Over the window's own
// scene, for two analog traces with and without the eight logic traces, at
// two plot sizes. The device pixel ratio is the screen's: run it once as it
// is and once with QT_SCALE_FACTOR=2 for ratio 2. Each phase also reports the
// heap allocations it makes per redraw, and each case the process's resident
// memory at its end. Besides: a change of the scene (a read-out text moved
// and changed, then a replot and its paint); a live frame in which a read-out
// text changed too; a live frame while the pointer hovers over the plot (the
// voltage under it changes); a live frame with the CH1 trace selected by a
// click; and the same scene replotted and painted by QCustomPlot itself with
// the compositor off, the stock drawing the others compare with.
// And the window's own measuring items over a live frame: its read-outs,
// voltage cursor handles, two tracers and 16 decode labels, once shown and
// still, once all changing as the cursors follow the trace.
//
//   bench_display --benchmark_repetitions=5 --benchmark_report_aggregates_only

#include "benchwindow.h"
#include "displaylists.h"
#include "isolatedsession.h"
#include "plotcompositor.h"
#include "plotitems.h"
#include "tellurineinterface.h"

#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <qcustomplot.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <new>
#include <vector>

// Every allocation of the process is counted, so each phase reports how many
// it makes per redraw.
namespace {
std::atomic<long long> allocations{0};
}

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

enum Phase {
    Lists,
    Redraw,
    Paint,
    Whole,
    SceneChange,
    TextChange,
    Hover,
    SelectedTrace,
    StockReplot,
    ReadoutsStill,
    ReadoutsChange
};

struct Scene : BenchWindow, BenchFrameLists {
    QList<double> keys;
    QList<double> values;
    QCPItemText* readOut = nullptr;
};

Scene sharedScene;

Scene& scene() {
    Scene& s = sharedScene;
    if (!s.isOpen()) {
        s.open();
        // A read-out of the kind the cursors show, over the traces.
        s.readOut = new QCPItemText(s.plot);
        s.readOut->setText(QStringLiteral("ΔT = 0 ms"));
        s.readOut->position->setCoords(128, 300);
    }
    return s;
}

// A read-out text that says something new each time, and moves a little.
void changeReadOut(Scene& s) {
    s.readOut->setText(QStringLiteral("ΔT = %1 ms").arg(s.counter * 0.01, 0, 'f', 2));
    s.readOut->position->setCoords(128 + s.counter % 7, 300);
    ++s.counter;
}

QCPItemText* textItem(Scene& s, int index) {
    return qobject_cast<QCPItemText*>(s.plot->item(index));
}

// Shows or hides what the window shows while its cursors measure a trace
// with the logic decode on.
void showReadouts(Scene& s, bool shown) {
    using namespace plotitems;
    for (int index :
         std::initializer_list<int>{DeltaT, InverseDeltaT, DeltaV, Va, Vb, HorizontalLineA, HorizontalHandleA,
                                    HorizontalLineB, HorizontalHandleB, VerticalLineA, VerticalLineB,
                                    VerticalHandleA, VerticalHandleB, FirstTracer, FirstTracer + 1})
        s.plot->item(index)->setVisible(shown);
    for (int i = 0; i < 8; ++i) {
        s.plot->item(parallelLabel(i))->setVisible(shown);
        s.plot->item(serialLabel(i))->setVisible(shown);
        textItem(s, parallelLabel(i))->position->setCoords(32 * i, 145);
        textItem(s, serialLabel(i))->position->setCoords(238, 180 + 20 * i);
    }
}

// The items as a redraw leaves them: the same every frame (still), or
// with every text new, the voltage handles moved and the tracers riding
// the CH1 trace (changing).
void setReadouts(Scene& s, bool changing) {
    using namespace plotitems;
    const int n = changing ? s.counter : 0;
    auto hex = [](int byte) {
        return QStringLiteral("%1").arg(uint(byte & 0xFF), 2, 16, QLatin1Char('0')).toUpper();
    };
    textItem(s, DeltaT)->setText(QStringLiteral("ΔT =  %1 µs").arg(100 + n % 900));
    textItem(s, InverseDeltaT)
        ->setText(QStringLiteral("1/ΔT =  %1 kHz").arg(10000.0 / (100 + n % 900), 0, 'f', 2));
    textItem(s, DeltaV)->setText(QStringLiteral("ΔV =  %1 V").arg(10 + n % 7 * 0.08, 0, 'f', 2));
    textItem(s, Va)->setText(QStringLiteral("Va = -%1 V").arg(5 + n % 7 * 0.08, 0, 'f', 3));
    textItem(s, Vb)->setText(QStringLiteral("Vb =  %1 V").arg(5 + n % 5 * 0.08, 0, 'f', 3));
    qobject_cast<QCPItemPixmap*>(s.plot->item(HorizontalHandleA))->topLeft->setCoords(-3, 62 + n % 7);
    qobject_cast<QCPItemPixmap*>(s.plot->item(HorizontalHandleB))->topLeft->setCoords(-3, 446 - n % 5);
    for (int i = 0; i < 2; ++i) {
        auto* tracer = qobject_cast<QCPItemTracer*>(s.plot->item(FirstTracer + i));
        tracer->setGraph(changing ? s.plot->graph(0) : nullptr);
        tracer->setGraphKey(64 + 128 * i);
        if (!changing)
            tracer->position->setCoords(64 + 128 * i, 256);
    }
    for (int i = 0; i < 8; ++i) {
        textItem(s, parallelLabel(i))->setText(hex(n + 16 * i));
        textItem(s, serialLabel(i))->setText(hex(n * 7 + i));
    }
}

// The process's resident memory, in MiB.
double residentMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    return 0;
}

// What the pipeline does to the graphs for one frame at a slow time base.
void buildAndFill(Scene& s, bool logic) {
    nextBenchFrame(s.frame, s.counter, 0.1);
    display::ViewSettings view;
    view.timeBase = 15;
    display::buildLists(ScopeFrame::fromBuffer(s.frame.data()), view, s.lists);
    const int gap = display::gapIndex(view, 0, int(s.lists.keys.size()));
    display::withGapInto(s.lists.keys, gap, true, s.keys);
    display::withGapInto(s.lists.ch1, gap, false, s.values);
    fillGraph(s.plot->graph(0), s.keys, s.values);
    display::withGapInto(s.lists.ch2, gap, false, s.values);
    fillGraph(s.plot->graph(2), s.keys, s.values);
    for (int k = 0; k < 8; ++k) {
        QCPGraph* trace = s.plot->graph(46 + 3 * k);
        QCPGraph* thick = s.plot->graph(47 + 3 * k);
        if (!logic) {
            trace->data()->clear();
            thick->data()->clear();
            continue;
        }
        display::withGapInto(s.lists.bits[k], gap, false, s.values);
        fillGraph(trace, s.keys, s.values);
        fillThickRuns(s, thick, view.chdPosition, k);
    }
}

void sendMouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// The pointer over the plot, a row further down each time, so the voltage
// it reads changes.
void hoverOver(Scene& s) {
    const QPoint at(s.plot->width() / 2, 40 + s.counter % (s.plot->height() - 80));
    sendMouse(s.plot, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
}

// A left click on the CH1 trace, which selects it: on one of its points
// where no other trace lies over it.
void clickCh1Trace(Scene& s) {
    QCPGraph* ch1 = s.plot->graph(0);
    const int n = ch1->data()->size();
    for (int i = n / 2; i < n && !ch1->selected(); i += 7) {
        const QCPGraphData& point = *(ch1->data()->constBegin() + i);
        const QPoint at =
            QPointF(s.plot->xAxis->coordToPixel(point.key), s.plot->yAxis->coordToPixel(point.value))
                .toPoint();
        sendMouse(s.plot, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        sendMouse(s.plot, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    }
    if (!ch1->selected())
        qFatal("no click selected the CH1 trace");
}

void redraw(benchmark::State& state, Phase phase) {
    Scene& s = scene();
    const bool logic = state.range(0) != 0;
    const QSize size(int(state.range(1)), int(state.range(2)));
    const double ratio = s.plot->devicePixelRatioF();
    s.window->resize(size + QSize(40, 40));
    s.plot->setFixedSize(size);
    QCoreApplication::processEvents();
    s.compositor->setActive(phase != StockReplot);
    const bool readouts = phase == ReadoutsStill || phase == ReadoutsChange;
    showReadouts(s, readouts);
    if (readouts)
        setReadouts(s, phase == ReadoutsChange);
    buildAndFill(s, logic);
    s.compositor->redraw();
    showPending();
    if (phase == SelectedTrace)
        clickCh1Trace(s);
    const long long allocationsBefore = allocations.load();
    for (auto _ : state) {
        switch (phase) {
        case Lists:
            buildAndFill(s, logic);
            break;
        case Redraw:
            state.PauseTiming();
            buildAndFill(s, logic);
            state.ResumeTiming();
            s.compositor->redraw();
            state.PauseTiming();
            showPending();
            state.ResumeTiming();
            break;
        case Paint:
            state.PauseTiming();
            buildAndFill(s, logic);
            s.compositor->redraw();
            state.ResumeTiming();
            showPending();
            break;
        case Whole:
            buildAndFill(s, logic);
            s.compositor->redraw();
            showPending();
            break;
        case SceneChange:
            changeReadOut(s);
            s.plot->replot(QCustomPlot::rpRefreshHint);
            showPending();
            break;
        case TextChange:
            buildAndFill(s, logic);
            changeReadOut(s);
            s.compositor->redraw();
            showPending();
            break;
        case Hover:
            buildAndFill(s, logic);
            hoverOver(s);
            s.compositor->redraw();
            showPending();
            break;
        case SelectedTrace:
            buildAndFill(s, logic);
            s.compositor->redraw();
            showPending();
            break;
        case StockReplot:
            s.plot->replot(QCustomPlot::rpRefreshHint);
            showPending();
            break;
        case ReadoutsStill:
        case ReadoutsChange:
            buildAndFill(s, logic);
            setReadouts(s, phase == ReadoutsChange);
            s.compositor->redraw();
            showPending();
            break;
        }
    }
    // 1 when the compositor drew the last frame, 0 when QCustomPlot did.
    state.counters["composed"] = s.compositor->composing() ? 1 : 0;
    s.plot->deselectAll();
    showPending();
    showReadouts(s, false);
    s.compositor->setActive(true);
    state.counters["resident_mib"] = residentMiB();
    state.counters["repainted_share"] = s.compositor->repaintedShare();
    state.counters["allocs_per_redraw"] = benchmark::Counter(double(allocations.load() - allocationsBefore),
                                                             benchmark::Counter::kAvgIterations);
    state.SetLabel(QStringLiteral("%1 %2x%3 dpr %4")
                       .arg(logic ? "2+8 traces" : "2 traces")
                       .arg(size.width())
                       .arg(size.height())
                       .arg(ratio)
                       .toStdString());
}

void matrix(benchmark::internal::Benchmark* b) {
    for (int logic : {0, 1})
        for (auto [w, h] : {std::pair{800, 500}, std::pair{1920, 1080}})
            b->Args({logic, w, h});
    b->Unit(benchmark::kMillisecond);
}

void BM_ListsAndSetData(benchmark::State& state) {
    redraw(state, Lists);
}
void BM_Redraw(benchmark::State& state) {
    redraw(state, Redraw);
}
void BM_Paint(benchmark::State& state) {
    redraw(state, Paint);
}
void BM_WholeRedraw(benchmark::State& state) {
    redraw(state, Whole);
}
void BM_SceneChange(benchmark::State& state) {
    redraw(state, SceneChange);
}
void BM_TextChange(benchmark::State& state) {
    redraw(state, TextChange);
}
void BM_Hover(benchmark::State& state) {
    redraw(state, Hover);
}
void BM_SelectedTrace(benchmark::State& state) {
    redraw(state, SelectedTrace);
}
void BM_StockReplot(benchmark::State& state) {
    redraw(state, StockReplot);
}

void BM_ReadoutsStill(benchmark::State& state) {
    redraw(state, ReadoutsStill);
}
void BM_ReadoutsChange(benchmark::State& state) {
    redraw(state, ReadoutsChange);
}

BENCHMARK(BM_ListsAndSetData)->Apply(matrix);
BENCHMARK(BM_Redraw)->Apply(matrix);
BENCHMARK(BM_Paint)->Apply(matrix);
BENCHMARK(BM_WholeRedraw)->Apply(matrix);
BENCHMARK(BM_SceneChange)->Apply(matrix);
BENCHMARK(BM_TextChange)->Apply(matrix);
BENCHMARK(BM_Hover)->Apply(matrix);
BENCHMARK(BM_SelectedTrace)->Apply(matrix);
BENCHMARK(BM_StockReplot)->Apply(matrix);
BENCHMARK(BM_ReadoutsStill)->Apply(matrix);
BENCHMARK(BM_ReadoutsChange)->Apply(matrix);

} // namespace

int main(int argc, char** argv) {
    return runDisplayBenchmarks(argc, argv, sharedScene);
}

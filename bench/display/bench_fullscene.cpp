// The fullest scene the plot shows, filled directly, one frame per redraw:
// two analog traces, eight logic traces with their thick low runs, both
// spectra, twenty faded copies per channel and a persistence picture
// painted on with each frame (the program never shows copies and
// persistence together; here both are on, the dearest case). Drawn through
// the compositor (BM_FullScene) and by QCustomPlot itself with the
// compositor off (BM_StockFullScene), each redraw with the paint that shows
// it. The same for two analog traces over persistence alone
// (BM_PersistenceScene, BM_StockPersistenceScene), where what a frame
// paints into the picture is a smaller share of it. Besides: the spectrum of
// one frame, window and both transforms and magnitudes
// (BM_SpectrumOfOneFrame).
//
//   bench_fullscene --benchmark_repetitions=5 --benchmark_report_aggregates_only

#include "benchwindow.h"
#include "displaylists.h"
#include "isolatedsession.h"
#include "persistenceitem.h"
#include "persistencepaint.h"
#include "plotcompositor.h"
#include "spectrum.h"
#include "tellurineinterface.h"

#include <QApplication>
#include <qcustomplot.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// The window's graphs in creation order.
constexpr int Ch1 = 0;
constexpr int Ch2 = 2;
constexpr int FirstHistory = 4; // CH1 and CH2 by turns, 21 each
constexpr int HistoryDepth = 21;
constexpr int Ghosts = 20;
constexpr int FirstLogic = 46; // trace, thick runs and reference, bit after bit
constexpr int Ch1Spectrum = 70;
constexpr int Ch2Spectrum = 71;
constexpr int SlowTimeBase = 15;

struct Scene : BenchWindow, BenchFrameLists {
    PersistenceItem* persistence = nullptr;
    spectrum::Window window_;
    spectrum::Values spectrumValues;
    QList<double> binKeys;
    std::vector<raster::PointF> points;
    int counter = 0;
    int ring = 0;
};

Scene sharedScene;

Scene& scene() {
    Scene& s = sharedScene;
    if (!s.isOpen()) {
        s.open();
        for (int i = 0; i < s.plot->itemCount(); ++i)
            if (auto* item = dynamic_cast<PersistenceItem*>(s.plot->item(i)))
                s.persistence = item;
        spectrum::fillWindow(s.window_, spectrum::Hann);
        spectrum::binKeys(256, s.binKeys);
        // Faded copies as the theme's pens give them: fainter by age.
        for (int i = 0; i < HistoryDepth; ++i)
            for (int channel : {0, 1}) {
                QColor colour = channel ? QColor(255, 0, 0) : QColor(0, 255, 0);
                colour.setAlphaF(float(std::pow(0.78, 1 + (HistoryDepth - i) % HistoryDepth)));
                s.plot->graph(FirstHistory + 2 * i + channel)->setPen(QPen(colour, 1));
            }
    }
    return s;
}

// Into the persistence picture, in its pixels, as the window paints a frame.
void persist(Scene& s, const QList<double>& values, const QPen& pen) {
    QImage& image = s.persistence->image;
    const QRect area = s.plot->axisRect()->rect();
    const qreal ratio = s.plot->devicePixelRatioF();
    const double x0 = (s.plot->xAxis->coordToPixel(0) - area.left()) * ratio;
    const double xScale = (s.plot->xAxis->coordToPixel(1) - area.left()) * ratio - x0;
    const double y0 = (s.plot->yAxis->coordToPixel(0) - area.top()) * ratio;
    const double yScale = (s.plot->yAxis->coordToPixel(1) - area.top()) * ratio - y0;
    s.points.clear();
    for (qsizetype i = 0; i < values.size(); ++i)
        s.points.push_back({float(x0 + xScale * s.lists.keys[i]), float(y0 + yScale * values[i])});
    const raster::Image target{reinterpret_cast<raster::Pixel*>(image.bits()), image.width(), image.height(),
                               image.bytesPerLine() / 4};
    raster::paintPolyline(target, s.points.data(), s.points.size(), qPremultiply(pen.color().rgba()),
                          qMax(1, qRound(pen.widthF() * ratio)), &s.persistence->painted);
}

// What the pipeline does to the graphs and the picture for one frame: all
// of the scene, or the analog traces and persistence alone.
void buildAndFill(Scene& s, bool full) {
    nextBenchFrame(s.frame, s.counter, 6.2832 / 64);
    display::ViewSettings view;
    view.timeBase = SlowTimeBase;
    const ScopeFrame frame = ScopeFrame::fromBuffer(s.frame.data());
    display::buildLists(frame, view, s.lists);
    fillGraph(s.plot->graph(Ch1), s.lists.keys, s.lists.ch1);
    fillGraph(s.plot->graph(Ch2), s.lists.keys, s.lists.ch2);
    if (!full) {
        for (int i = FirstHistory; i <= Ch2Spectrum; ++i)
            s.plot->graph(i)->data()->clear();
        persist(s, s.lists.ch1, s.plot->graph(Ch1)->pen());
        persist(s, s.lists.ch2, s.plot->graph(Ch2)->pen());
        return;
    }
    for (int k = 0; k < 8; ++k) {
        fillGraph(s.plot->graph(FirstLogic + 3 * k), s.lists.keys, s.lists.bits[k]);
        fillThickRuns(s, s.plot->graph(FirstLogic + 3 * k + 1), view.chdPosition, k);
    }
    spectrum::compute(frame, s.window_, spectrum::Options(), s.spectrumValues);
    fillGraph(s.plot->graph(Ch1Spectrum), s.binKeys, s.spectrumValues.first);
    fillGraph(s.plot->graph(Ch2Spectrum), s.binKeys, s.spectrumValues.second);
    // The ring takes the frame at its next position; the 20 before it show.
    s.ring = (s.ring + 1) % HistoryDepth;
    fillGraph(s.plot->graph(FirstHistory + 2 * s.ring), s.lists.keys, s.lists.ch1);
    fillGraph(s.plot->graph(FirstHistory + 2 * s.ring + 1), s.lists.keys, s.lists.ch2);
    for (int i = 0; i < HistoryDepth; ++i) {
        const int age = (s.ring - i + HistoryDepth) % HistoryDepth;
        for (int channel : {0, 1}) {
            QCPGraph* ghost = s.plot->graph(FirstHistory + 2 * i + channel);
            QColor colour = ghost->pen().color();
            colour.setAlphaF(float(std::pow(0.78, age)));
            ghost->setPen(QPen(colour, age <= 1 ? 2 : 1));
            ghost->setVisible(age >= 1 && age <= Ghosts);
        }
    }
    persist(s, s.lists.ch1, s.plot->graph(Ch1)->pen());
    persist(s, s.lists.ch2, s.plot->graph(Ch2)->pen());
}

void drawScene(benchmark::State& state, bool full, bool stock) {
    Scene& s = scene();
    const QSize size(int(state.range(0)), int(state.range(1)));
    s.window->resize(size + QSize(40, 40));
    s.plot->setFixedSize(size);
    QCoreApplication::processEvents();
    s.compositor->setActive(!stock);
    // A new picture of the axis rect's size, shown from here on.
    const qreal ratio = s.plot->devicePixelRatioF();
    QImage picture(s.plot->axisRect()->rect().size() * ratio, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    s.persistence->restart(std::move(picture));
    s.persistence->setVisible(true);
    const auto drawFrame = [&] {
        buildAndFill(s, full);
        if (stock)
            s.plot->replot(QCustomPlot::rpRefreshHint);
        else
            s.compositor->redraw();
        showPending();
    };
    drawFrame();
    for (auto _ : state)
        drawFrame();
    s.compositor->setActive(true);
    state.counters["composing"] = s.compositor->composing() ? 1 : 0;
    state.SetLabel(
        QStringLiteral("%1x%2 dpr %3").arg(size.width()).arg(size.height()).arg(ratio).toStdString());
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Args({1920, 1080});
    b->Args({800, 500});
    b->Unit(benchmark::kMillisecond);
}

void BM_FullScene(benchmark::State& state) {
    drawScene(state, true, false);
}
void BM_StockFullScene(benchmark::State& state) {
    drawScene(state, true, true);
}
void BM_PersistenceScene(benchmark::State& state) {
    drawScene(state, false, false);
}
void BM_StockPersistenceScene(benchmark::State& state) {
    drawScene(state, false, true);
}

void BM_SpectrumOfOneFrame(benchmark::State& state) {
    std::vector<quint8> bytes(770);
    for (int i = 0; i < 256; ++i) {
        bytes[i] = quint8(128 + 100 * std::sin(i * 6.2832 / 64));
        bytes[256 + i] = quint8(i / 16 % 2 ? 200 : 56);
    }
    const ScopeFrame frame = ScopeFrame::fromBuffer(bytes.data());
    spectrum::Window window;
    spectrum::fillWindow(window, spectrum::Hann);
    spectrum::Values values;
    for (auto _ : state) {
        // The window's coefficients are refilled only when the choice
        // changes; per frame: windowing, both transforms, magnitudes.
        spectrum::compute(frame, window, spectrum::Options(), values);
        benchmark::DoNotOptimize(values.first.constData());
        benchmark::DoNotOptimize(values.second.constData());
    }
    state.SetLabel("CH1 and CH2, Hann");
}

BENCHMARK(BM_FullScene)->Apply(sizes);
BENCHMARK(BM_StockFullScene)->Apply(sizes);
BENCHMARK(BM_PersistenceScene)->Apply(sizes);
BENCHMARK(BM_StockPersistenceScene)->Apply(sizes);
BENCHMARK(BM_SpectrumOfOneFrame)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    return runDisplayBenchmarks(argc, argv, sharedScene);
}

#pragma once

// What the display benchmarks share: the window they draw in, the frame they
// feed it, and the graphs filled directly as the pipeline fills them.

#include "displaylists.h"
#include "isolatedsession.h"
#include "plotcompositor.h"
#include "tellurineinterface.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

// The main window in a settings store of its own, shown, with its plot and
// the compositor that draws it.
struct BenchWindow {
    std::unique_ptr<IsolatedSession> session;
    std::unique_ptr<TellurineInterface> window;
    QCustomPlot* plot = nullptr;
    PlotCompositor* compositor = nullptr;

    bool isOpen() const { return bool(window); }

    void open() {
        session = std::make_unique<IsolatedSession>();
        window = std::make_unique<TellurineInterface>();
        plot = window->findChild<QCustomPlot*>(QStringLiteral("customPlot"));
        compositor = plot->findChild<PlotCompositor*>();
        window->show();
        QCoreApplication::processEvents();
    }
};

// A display benchmark's main: the offscreen platform, then every benchmark
// asked for; the shared window goes before the application it belongs to.
inline int runDisplayBenchmarks(int argc, char** argv, BenchWindow& shared) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shared.window.reset();
    shared.session.reset();
    return 0;
}

// The next frame of a moving picture: a sine on CH1 advancing `radiansPerSample`
// a sample, a square on CH2, a counting logic byte, and the frame counter.
inline void nextBenchFrame(std::vector<quint8>& frame, int& counter, double radiansPerSample) {
    ++counter;
    for (int i = 0; i < 256; ++i) {
        frame[i] = quint8(128 + 100 * std::sin((i + counter) * radiansPerSample));
        frame[256 + i] = quint8((i + counter) / 16 % 2 ? 200 : 56);
        frame[512 + i] = quint8(i + counter);
    }
    frame[768] = quint8(counter);
    frame[769] = 0;
}

inline void fillGraph(QCPGraph* graph, const QList<double>& keys, const QList<double>& values) {
    const auto data = graph->data();
    data->clear();
    const qsizetype n = std::min(keys.size(), values.size());
    for (qsizetype i = 0; i < n; ++i)
        data->add(QCPGraphData(keys[i], values[i]));
}

// The moving frame, the lists made of it, and the logic's thick runs, kept
// between frames so their storage is reused as the pipeline's is.
struct BenchFrameLists {
    std::vector<quint8> frame = std::vector<quint8>(770);
    int counter = 0;
    display::Lists lists;
    display::KeyRuns runs;
    QList<double> thickKeys;
    QList<double> thickValues;
};

// A logic bit's thick runs (where it is low) into its thick graph.
inline void fillThickRuns(BenchFrameLists& f, QCPGraph* thick, int chdPosition, int bit) {
    const double low = display::chdLowLevelY(chdPosition, bit);
    display::lowRuns(low, f.lists.keys, f.lists.bits[bit], f.runs);
    display::thickRunLists(f.runs, low, f.thickKeys, f.thickValues);
    fillGraph(thick, f.thickKeys, f.thickValues);
}

// The paint the widget has been asked for, as the event loop would do it.
inline void showPending() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

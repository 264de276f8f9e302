#pragma once

// The window fed frame by frame: on a fresh simulated bus an instrument
// whose frames come only when the test releases them, and a window whose
// redraw clock is the test's. A frame is drawn by releasing it and ticking
// the plot, the clock moving on 30 ms a tick, until it shows.

#include "../device/linkfixture.h"
#include "windowfixture.h"

#include <QElapsedTimer>
#include <QTest>
#include <qcustomplot.h>

#include <functional>

class LiveWindowFixture : public WindowFixture {
protected:
    static constexpr int RegSampling = 0;
    static constexpr int RegHorizontalOffset = 14;

    // Plugs the instrument and opens the window on it.
    bool openLiveWindow(const orvsim::InstrumentConfig& config = {}, QSize size = {}) {
        instrument = plugInstrument(config);
        return showLiveWindow(size);
    }

    // A new window (in place of the one open, if any) at `size` or its own
    // size, shown; true once it has connected: its first bulk read.
    bool showLiveWindow(QSize size = {}) {
        closeWindow();
        bus().clearRequests();
        window = std::make_unique<TellurineInterface>();
        window->setRedrawClock([this] { return nowMs; });
        plot = window->findChild<QCustomPlot*>(QStringLiteral("customPlot"));
        if (plot == nullptr)
            return false;
        if (size.isValid())
            window->resize(size);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return false;
        // The window connects on the first pass of its event loop; one that
        // does not fails the test that needs it, it does not pass unseen.
        if (!QTest::qWaitFor([] { return !bulkReads().empty(); }, 20000)) {
            qWarning("the window does not connect to the simulated instrument");
            return false;
        }
        return true;
    }

    // One pass of the plot timer.
    void tick() { QMetaObject::invokeMethod(window.get(), "plotData", Qt::DirectConnection); }

    // Lets the instrument send one frame and ticks until it has come and
    // `shown` holds (by default: the window drew that frame). The bound only
    // ends a hang: a loaded machine can take seconds to pass a frame along.
    bool drawNextFrame(const std::function<bool()>& shown = {}) {
        const quint8 before = instrument->frameCounter();
        instrument->releaseFrames(1);
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 20000) {
            // Time passes while the frame is on its way: a redraw requested
            // in between must not hold it back for good.
            nowMs += 30;
            tick();
            if (instrument->frameCounter() != before &&
                (shown ? shown() : window->drawnFrameCounter() == instrument->frameCounter()))
                return true;
            QTest::qWait(2);
        }
        return false;
    }

    // CH1 of the frame the instrument sent with `counter`, as the window must
    // draw it at a fast time base, worked out here from the frame: 128
    // samples from the horizontal offset, each s at 2 × (255 − s) over the
    // channel's position 0.
    static QList<double> ch1AsSent(quint8 counter, int horizontalOffset) {
        const auto frame = orvsim::Instrument::scopeFrame(counter, 0);
        QList<double> values;
        for (int i = 0; i < 128; ++i)
            values << 2.0 * (255 - frame[(horizontalOffset + i) % 256]);
        return values;
    }

    // From cleanup.
    void endLiveTest() {
        endTest();
        instrument.reset();
        plot = nullptr;
    }

    std::shared_ptr<orvsim::Instrument> instrument;
    QCustomPlot* plot = nullptr;
    qint64 nowMs = 0;
};

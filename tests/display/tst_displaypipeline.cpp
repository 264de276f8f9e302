// The display pipeline of the real window, fed by the simulated instrument
// over the simulated USB bus, with the redraw clock driven by the test.

#include "livewindowfixture.h"
#include "tellurineinterface.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QSlider>
#include <QTest>
#include <qcustomplot.h>

#include <cmath>
#include <memory>

namespace {

constexpr int HorizontalOffset = 127; // the window's own before any read-back
constexpr int FastTimeBase = 5;

enum Plottable { Ch1 = 0, Ch2 = 2, Ch1Spectrum = 70, Ch2Spectrum = 71, XyFigure = 72 };

QList<double> keysOf(QCPGraph* graph) {
    QList<double> keys;
    for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it)
        keys << it->key;
    return keys;
}

QList<double> valuesOf(QCPGraph* graph) {
    QList<double> values;
    for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it)
        values << it->value;
    return values;
}

} // namespace

class TestDisplayPipeline : public QObject, LiveWindowFixture {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(startSession()); }

    void init() {
        orvsim::InstrumentConfig config;
        config.registers[RegSampling] = FastTimeBase; // frames with write index 0
        config.registers[RegHorizontalOffset] = HorizontalOffset;
        QVERIFY(openLiveWindow(config));
        slider("sliderSampling")->setValue(FastTimeBase);
        groupBox("groupBoxCH1")->setChecked(true);
        groupBox("groupBoxCH2")->setChecked(true);
    }

    void cleanup() { endLiveTest(); }

    void liveFrameIsDrawn() {
        nowMs = 1000;
        QVERIFY(drawNextFrame());
        const QList<double> expected = expectedCh1();
        QCOMPARE(valuesOf(plot->graph(Ch1)), expected);
        QCOMPARE(plot->graph(Ch1)->data()->size(), 128);
        QCOMPARE((plot->graph(Ch1)->data()->constEnd() - 1)->key, 254.0);
    }

    // What reaches the screen: at the pixel of each of the frame's samples,
    // worked out here from the frame and placed through the axes, the
    // window shows CH1's colour. A point where the same picture without CH1
    // shows something other than the background (a cursor, a marker, the
    // grid) is not looked at. A few frames, so that each is drawn where it
    // lies and not where the one before lay.
    void liveTraceOnTheScreen() {
        groupBox("groupBoxCH2")->setChecked(false);
        groupBox("groupBoxCHD")->setChecked(false);
        nowMs = 1000;
        const auto near = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                       std::abs(a.blue() - b.blue()) <=
                   60;
        };
        for (int frame = 0; frame < 3; ++frame) {
            groupBox("groupBoxCH1")->setChecked(true);
            QVERIFY(drawNextFrame());
            const QImage withTrace = plot->grab().toImage().convertToFormat(QImage::Format_RGB32);
            groupBox("groupBoxCH1")->setChecked(false);
            nowMs += 1000;
            tick();
            QVERIFY(plot->graph(Ch1)->data()->isEmpty());
            const QImage without = plot->grab().toImage().convertToFormat(QImage::Format_RGB32);

            const qreal ratio = withTrace.devicePixelRatio();
            const QColor pen = plot->graph(Ch1)->pen().color();
            const QColor background = plot->axisRect()->backgroundBrush().color();
            const QList<double> values = expectedCh1();
            QStringList misses;
            int looked = 0;
            for (int i = 0; i < values.size(); ++i) {
                const QPointF logical(plot->xAxis->coordToPixel(2.0 * i),
                                      plot->yAxis->coordToPixel(values[i]));
                const QPoint at = (logical * ratio).toPoint();
                if (!near(without.pixelColor(at), background))
                    continue;
                ++looked;
                if (!near(withTrace.pixelColor(at), pen))
                    misses << QStringLiteral("point %1 at (%2, %3) is %4")
                                  .arg(i)
                                  .arg(at.x())
                                  .arg(at.y())
                                  .arg(withTrace.pixelColor(at).name());
            }
            QVERIFY2(looked >= 100, qPrintable(QString::number(looked)));
            QVERIFY2(misses.isEmpty(), qPrintable(misses.join(QLatin1String("; "))));
        }
    }

    // A frame that comes 10 ms after a redraw waits; at 30 ms it is drawn.
    void redrawsArePaced() {
        nowMs = 1000;
        QVERIFY(drawNextFrame());
        const QList<double> first = valuesOf(plot->graph(Ch1));
        // A requested redraw (a changed option) at a known time.
        nowMs += 1000;
        checkBox("checkBoxRefCH1")->toggle();
        tick();
        const qint64 drawnAt = nowMs;

        nowMs = drawnAt + 10;
        QVERIFY(sendOneFrame());
        for (int i = 0; i < 20; ++i) {
            tick();
            QTest::qWait(2);
            QCOMPARE(valuesOf(plot->graph(Ch1)), first);
        }
        nowMs = drawnAt + 30;
        QTRY_COMPARE_WITH_TIMEOUT((tick(), valuesOf(plot->graph(Ch1))), expectedCh1(), 5000);
    }

    // A stopped instrument repeats its frame: the same counter and write
    // index draw nothing.
    void unchangedFrameIsNotDrawnAgain() {
        nowMs = 1000;
        QVERIFY(drawNextFrame());
        instrument->setRegister(11, quint8(instrument->registerValue(11) | 0x10)); // stopped
        plot->graph(Ch1)->data()->clear();
        nowMs = 2000;
        QVERIFY(sendOneFrame());
        for (int i = 0; i < 20; ++i) {
            tick();
            QTest::qWait(2);
        }
        QVERIFY(plot->graph(Ch1)->data()->isEmpty());
    }

    void ch2IsNeverDrawnAtTheFastestTimeBase_data() {
        QTest::addColumn<int>("timeBase");
        QTest::addColumn<int>("points");
        QTest::newRow("index 0") << 0 << 0;
        QTest::newRow("index 1") << 1 << 128;
    }
    void ch2IsNeverDrawnAtTheFastestTimeBase() {
        QFETCH(int, timeBase);
        QFETCH(int, points);
        slider("sliderSampling")->setValue(timeBase);
        nowMs = 1000;
        QVERIFY(drawNextFrame());
        QCOMPARE(plot->graph(Ch2)->data()->size(), points);
    }

    // The XY figure joins its points in time order, and the time view
    // afterwards has its full value range back.
    void xyFigureAndBack() {
        nowMs = 1000;
        checkBox("checkBoxXYMode")->setChecked(true);
        QVERIFY(drawNextFrame());
        auto* curve = qobject_cast<QCPCurve*>(plot->plottable(XyFigure));
        QVERIFY(curve);
        QVERIFY(curve->visible());
        QVERIFY(plot->graph(Ch1)->data()->isEmpty());
        const auto frame = orvsim::Instrument::scopeFrame(instrument->frameCounter(), 0);
        QCOMPARE(curve->data()->size(), 128);
        auto point = curve->data()->constBegin();
        for (int i = 0; i < 128; ++i, ++point) {
            const int sample = (HorizontalOffset + i) % 256;
            QCOMPARE(point->key, 255.0 - frame[sample]);
            QCOMPARE(point->value, 2.0 * (255 - frame[256 + sample]));
        }

        plot->yAxis->setRange(-100, 900); // as a large figure would leave it
        checkBox("checkBoxXYMode")->setChecked(false);
        nowMs = 2000;
        QVERIFY(drawNextFrame());
        QVERIFY(!curve->visible());
        QCOMPARE(plot->yAxis->range(), QCPRange(0, 512));
        QCOMPARE(plot->graph(Ch1)->data()->size(), 128);
    }

    // The instrument's CH1 sine (period 64) and CH2 square (period 32) in
    // the spectrum, with the options switched between frames.
    void spectrumOfTheSimulatedSignals() {
        groupBox("groupBoxFFT")->setChecked(true);
        groupBox("groupBoxFFTWindow")->setChecked(false);
        checkBox("checkBoxFFTCH1")->setChecked(true);
        checkBox("checkBoxFFTCH2")->setChecked(true);
        checkBox("checkBoxFFTIQ")->setChecked(false);
        checkBox("checkBoxFFTLogY")->setChecked(false);
        nowMs = 1000;
        QVERIFY(drawNextFrame());
        tick();
        QCPGraph* ch1 = plot->graph(Ch1Spectrum);
        QCPGraph* ch2 = plot->graph(Ch2Spectrum);
        QCOMPARE(ch1->data()->size(), 128);
        QCOMPARE(keysOf(ch1).back(), 254.0);
        auto at = [](QCPGraph* graph, double key) { return graph->data()->findBegin(key, false)->value; };
        auto peakKey = [](QCPGraph* graph) {
            auto best = graph->data()->constBegin();
            for (auto it = best; it != graph->data()->constEnd(); ++it)
                if (it->value > best->value)
                    best = it;
            return best->key;
        };
        QCOMPARE(peakKey(ch1), 8.0);
        QCOMPARE(peakKey(ch2), 16.0);
        // A square has odd harmonics only: 3 and 5 times the fundamental.
        for (double odd : {48.0, 80.0})
            QVERIFY2(at(ch2, odd) > 10 * std::max({at(ch2, 32.0), at(ch2, 64.0), 0.5}),
                     qPrintable(QString::number(odd)));
        const double linearPeak = at(ch1, 8.0);

        checkBox("checkBoxFFTLogY")->setChecked(true);
        tick();
        QVERIFY(std::abs(at(ch1, 8.0) - 16 * std::log2(linearPeak / 0.05)) < 1e-6);

        checkBox("checkBoxFFTIQ")->setChecked(true);
        tick();
        QCOMPARE(ch1->data()->size(), 128);
        QVERIFY(ch2->data()->isEmpty());

        checkBox("checkBoxFFTIQ")->setChecked(false);
        checkBox("checkBoxFFTCH1")->setChecked(false);
        tick();
        QVERIFY(ch1->data()->isEmpty());
        QCOMPARE(peakKey(ch2), 16.0);

        // A window lowers the leakage between bins, never moves the peak.
        groupBox("groupBoxFFTWindow")->setChecked(true);
        QMetaObject::invokeMethod(window.get(), "on_groupBoxFFTWindow_clicked", Qt::DirectConnection);
        tick();
        QCOMPARE(peakKey(ch2), 16.0);

        groupBox("groupBoxFFT")->setChecked(false);
        tick();
        QVERIFY(ch2->data()->isEmpty());
    }

private:
    // Lets the instrument send one frame, without drawing it.
    bool sendOneFrame() {
        const quint32 sent = instrument->framesSent();
        instrument->releaseFrames(1);
        return bus().waitUntil([&] { return instrument->framesSent() > sent; }, std::chrono::seconds(5));
    }

    // Lets the instrument send one frame and ticks until it is on the plot.
    bool drawNextFrame() {
        return LiveWindowFixture::drawNextFrame([this] { return !plotIsStale(); });
    }

    bool plotIsStale() {
        if (checkBox("checkBoxXYMode")->isChecked()) {
            auto* curve = qobject_cast<QCPCurve*>(plot->plottable(XyFigure));
            const auto frame = orvsim::Instrument::scopeFrame(instrument->frameCounter(), 0);
            return curve->data()->isEmpty() ||
                   curve->data()->constBegin()->key != 255.0 - frame[HorizontalOffset];
        }
        if (plot->graph(Ch1)->data()->isEmpty())
            return true;
        return valuesOf(plot->graph(Ch1)) != expectedCh1();
    }

    // CH1 of the instrument's last frame as the window must show it.
    QList<double> expectedCh1() { return ch1AsSent(instrument->frameCounter(), HorizontalOffset); }

    QSlider* slider(const char* name) { return window->findChild<QSlider*>(QLatin1String(name)); }
    QCheckBox* checkBox(const char* name) { return window->findChild<QCheckBox*>(QLatin1String(name)); }
    QGroupBox* groupBox(const char* name) { return window->findChild<QGroupBox*>(QLatin1String(name)); }
};

QTEST_MAIN(TestDisplayPipeline)
#include "tst_displaypipeline.moc"

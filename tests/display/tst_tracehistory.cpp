// Past traces in the real window, fed by the simulated instrument: the ring
// of ghost graphs, their pens by age, and what clears them.

#include "livewindowfixture.h"
#include "persistenceitem.h"
#include "plotcompositor.h"
#include "screenimage.h"
#include "tellurineinterface.h"
#include "tracehistory.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QSlider>
#include <QTest>
#include <qcustomplot.h>

#include <cmath>
#include <map>
#include <memory>

namespace {

constexpr int HorizontalOffset = 127;
constexpr int FastTimeBase = 5;
constexpr int Ring = 21;

enum Plottable { Ch1 = 0, Ch2 = 2, FirstHistory = 4, Ch1Spectrum = 70 }; // history: CH1 and CH2 by turns
constexpr int SlowTimeBase = 15;

// A frame of constant samples on both channels.
std::vector<quint8> flatFrame(quint8 counter, quint8 ch1, quint8 ch2, quint8 writeIndex = 0) {
    std::vector<quint8> frame(770, 0);
    std::fill(frame.begin(), frame.begin() + 256, ch1);
    std::fill(frame.begin() + 256, frame.begin() + 512, ch2);
    frame[768] = counter;
    frame[769] = writeIndex;
    return frame;
}

// The colour a row shows most over the black background (0 for none).
QRgb mostCommonColour(const QImage& image, int row) {
    std::map<QRgb, int> counts;
    for (int x = 0; x < image.width(); ++x)
        if (const QRgb c = image.pixel(x, row); c != qRgb(0, 0, 0))
            ++counts[c];
    if (counts.empty())
        return 0;
    return std::max_element(counts.begin(), counts.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; })
        ->first;
}

// How many pixels of `colour` in `a` find no such pixel within `reach` in `b`.
int unmatched(const QImage& a, const QImage& b, QRgb colour, int reach, int* total) {
    int misses = 0;
    *total = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != colour)
                continue;
            ++*total;
            bool found = false;
            for (int j = std::max(0, y - reach); j <= std::min(b.height() - 1, y + reach) && !found; ++j)
                for (int i = std::max(0, x - reach); i <= std::min(b.width() - 1, x + reach) && !found; ++i)
                    found = b.pixel(i, j) == colour;
            misses += !found;
        }
    return misses;
}

QList<double> valuesOf(const QCPGraph* graph) {
    QList<double> values;
    for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it)
        values << it->value;
    return values;
}

} // namespace

class TestTraceHistory : public QObject, LiveWindowFixture {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(startSession()); }

    void init() {
        orvsim::InstrumentConfig config;
        config.registers[RegSampling] = FastTimeBase;
        config.registers[RegHorizontalOffset] = HorizontalOffset;
        QVERIFY(openLiveWindow(config));
        slider("sliderSampling")->setValue(FastTimeBase);
        groupBox("groupBoxCH1")->setChecked(true);
        groupBox("groupBoxCH2")->setChecked(true);
        checkBox("checkBoxPersistence")->setChecked(false);
        checkBox("checkBoxXYMode")->setChecked(false);
    }

    void cleanup() { endLiveTest(); }

    void ghostsByIntensityAndDecay_data() {
        QTest::addColumn<int>("intensity");
        QTest::addColumn<int>("decay");
        QTest::addColumn<double>("ageTwoAlpha"); // of the live pen's
        for (int intensity : {0, 3, 20}) {
            QTest::addRow("intensity %d, decay 0", intensity) << intensity << 0 << 0.1225;
            QTest::addRow("intensity %d, decay 8", intensity) << intensity << 8 << 0.6084;
        }
    }
    void ghostsByIntensityAndDecay() {
        QFETCH(int, intensity);
        QFETCH(int, decay);
        QFETCH(double, ageTwoAlpha);
        const QPen live(QColor(255, 200, 0, 200), 3);
        plot->graph(Ch1)->setPen(live);
        setSlider("sliderDecay", decay);
        setSlider("sliderIntensity", intensity);

        // More frames than the ring holds: it wraps.
        for (int i = 0; i < Ring + 3; ++i)
            QVERIFY(drawNextFrame());

        if (intensity == 0) {
            for (int i = 0; i < Ring; ++i)
                for (int channel : {1, 2}) {
                    QVERIFY(history(channel, i)->data()->isEmpty());
                    QVERIFY(!history(channel, i)->visible());
                }
            return;
        }
        // The intensity cleared the ring to position 0; each frame moved on.
        const int newest = (Ring + 3) % Ring;
        QCOMPARE(valuesOf(history(1, newest)), valuesOf(plot->graph(Ch1)));
        for (int i = 0; i < Ring; ++i) {
            const int age = (newest - i + Ring) % Ring;
            const bool shown = age >= 1 && age <= intensity;
            QCOMPARE(history(1, i)->visible(), shown);
            QCOMPARE(history(2, i)->visible(), shown);
        }
        // The newest ghost is the frame before the live one.
        const int previous = (newest + Ring - 1) % Ring;
        QCOMPARE(valuesOf(history(1, previous)), ch1Of(quint8(instrument->frameCounter() - 1)));

        const QPen ageOne = history(1, previous)->pen();
        const QPen ageTwo = history(1, (newest + Ring - 2) % Ring)->pen();
        QCOMPARE(ageOne.widthF(), 3.0);
        QCOMPARE(ageTwo.widthF(), 1.0);
        QCOMPARE(ageTwo.color().rgb(), live.color().rgb());
        QVERIFY(std::abs(ageTwo.color().alphaF() - 200 / 255.0 * ageTwoAlpha) < 1.0 / 255);
        QCOMPARE(history::alphaFactor(decay, 2), ageTwoAlpha);
    }

    // Persistence, the XY view and a new intensity each start the ring anew.
    void clearedByPersistenceXyAndIntensity_data() {
        QTest::addColumn<QString>("control");
        QTest::newRow("persistence") << QStringLiteral("checkBoxPersistence");
        QTest::newRow("xy") << QStringLiteral("checkBoxXYMode");
        QTest::newRow("intensity") << QStringLiteral("sliderIntensity");
    }
    void clearedByPersistenceXyAndIntensity() {
        QFETCH(QString, control);
        setSlider("sliderIntensity", 20);
        for (int i = 0; i < 5; ++i)
            QVERIFY(drawNextFrame());
        QVERIFY(history(1, 1)->visible());
        if (control.startsWith(QLatin1String("slider")))
            setSlider("sliderIntensity", 10);
        else
            window->findChild<QCheckBox*>(control)->click();
        for (int i = 0; i < Ring; ++i)
            for (int channel : {1, 2})
                QVERIFY(history(channel, i)->data()->isEmpty());
        // And nothing is fed while persistence or XY is on.
        QVERIFY(drawNextFrame());
        const int fed = control.startsWith(QLatin1String("slider")) ? 1 : 0;
        QCOMPARE(history(1, 1)->data()->isEmpty(), fed == 0);
    }

    // On the window's redraw clock: the first switch-on paints the next
    // changed frame; a gain change at index 13 empties the picture, which
    // takes frames again 950 ms later.
    void persistenceWaitsAfterASettingsChange() {
        slider("sliderSampling")->setValue(13);
        checkBox("checkBoxPersistence")->click();
        QVERIFY(checkBox("checkBoxPersistence")->isChecked());
        PersistenceItem* item = persistence();
        QVERIFY(item);
        QVERIFY(drawNextFrame());
        QVERIFY(!item->image.isNull());
        QVERIFY(item->visible());
        QCOMPARE(item->image.size(), plot->axisRect()->rect().size() * plot->devicePixelRatioF());

        slider("sliderCH1Gain")->setValue(slider("sliderCH1Gain")->value() == 0 ? 1 : 0);
        nowMs += 30;
        tick();
        QVERIFY(item->image.isNull());
        const qint64 changedAt = nowMs;
        int emptyFrames = 0;
        while (item->image.isNull() && nowMs - changedAt < 3000) {
            QVERIFY(drawNextFrame());
            emptyFrames += item->image.isNull();
        }
        QVERIFY(!item->image.isNull());
        QVERIFY2(nowMs - changedAt >= 950, qPrintable(QString::number(nowMs - changedAt)));
        QVERIFY(nowMs - changedAt < 950 + 100);
        // Frames kept coming and were drawn while the picture stayed empty.
        // How many depends on how many 30 ms ticks each took to arrive (one
        // or two here), so the count is only bounded from below.
        QVERIFY2(emptyFrames >= 5, qPrintable(QString::number(emptyFrames)));
    }

    // Math on, and a new logic size, start a new picture too.
    void persistenceRestartsOnMathAndLogicSize_data() {
        QTest::addColumn<QString>("control");
        QTest::newRow("CH1 math") << QStringLiteral("groupBoxCH1Math");
        QTest::newRow("CH2 math") << QStringLiteral("groupBoxCH2Math");
        QTest::newRow("logic size") << QStringLiteral("sliderCHDSize");
    }
    void persistenceRestartsOnMathAndLogicSize() {
        QFETCH(QString, control);
        checkBox("checkBoxPersistence")->click();
        PersistenceItem* item = persistence();
        QVERIFY(drawNextFrame());
        QVERIFY(!item->image.isNull());
        if (auto* box = window->findChild<QGroupBox*>(control)) {
            const bool was = box->isChecked();
            box->setChecked(!was);
            QCOMPARE(box->isChecked(), !was);
        } else {
            auto* size = window->findChild<QSlider*>(control);
            QVERIFY(size);
            size->setValue(size->value() == size->minimum() ? size->maximum() : size->minimum());
        }
        // The next frame finds the settings changed: it is not painted.
        QVERIFY(drawNextFrame());
        QVERIFY(item->image.isNull());
    }

    // The theme's new trace colours reach the ghosts too.
    void ghostPensFollowTheTheme() {
        setSlider("sliderDecay", 0);
        setSlider("sliderIntensity", 5);
        for (int i = 0; i < 3; ++i)
            QVERIFY(drawNextFrame());
        QVERIFY(QMetaObject::invokeMethod(window.get(), "setTheme", Qt::DirectConnection, Q_ARG(int, 1),
                                          Q_ARG(CustomColors*, nullptr)));
        const int ageTwo = (3 + Ring - 2) % Ring;
        QCOMPARE(history(1, ageTwo)->pen().color().rgb(), QColor(0, 150, 0).rgb());
        QCOMPARE(history(2, ageTwo)->pen().color().rgb(), QColor(210, 0, 0).rgb());
        QCOMPARE(history(1, ageTwo)->pen().color().alpha(), qRound(255 * 0.1225));
    }

    // Over the dark theme's black, a ghost two frames old shows the live
    // colour at 0.35 squared of its strength.
    void ghostOfAgeTwoOnScreen() {
        groupBox("groupBoxCH2")->setChecked(false);
        groupBox("groupBoxCHD")->setChecked(false);
        setSlider("sliderDecay", 0);
        setSlider("sliderIntensity", 20);
        // Ages 2, 1 and 0 (the live trace), each a flat line of its own.
        for (quint8 sample : {200, 150, 100})
            QVERIFY(drawFrame(flatFrame(quint8(100 + sample / 50), sample, 128)));
        QVERIFY(window->isVisible());
        const QImage screen = onScreen();
        const qreal ratio = plot->devicePixelRatioF();
        // Sample 200 lies 2 x (200 - 100) below the live trace's sample 100.
        QVERIFY(!plot->graph(Ch1)->data()->isEmpty());
        const double live = plot->graph(Ch1)->data()->constBegin()->value;
        const double y = plot->yAxis->coordToPixel(live - 2 * (200 - 100)) * ratio;
        QRgb seen = 0;
        for (int row = int(y) - 2; row <= int(y) + 2 && !seen; ++row)
            if (const QRgb c = mostCommonColour(screen, row); qGreen(c) > 0 && qRed(c) == 0)
                seen = c;
        QVERIFY2(seen, "no ghost line where the oldest frame lies");
        QVERIFY2(std::abs(qGreen(seen) - 255 * 0.1225) <= 1 && qBlue(seen) == 0,
                 qPrintable(QColor(seen).name()));
    }

    // The picture persistence keeps of a frame covers what the live trace of
    // that frame covered, drawn as lines or as dots. The two rasterisers
    // step a steep line apart, so a pixel may lie one over; at most one in a
    // hundred may find no match within a pixel (within two at a fractional
    // ratio; at ratio 1 a picture one pixel off misses several in a hundred,
    // a trace out of place nearly all).
    void persistedFrameCoversTheLiveTrace_data() {
        QTest::addColumn<bool>("vectors");
        QTest::newRow("vectors") << true;
        QTest::newRow("dots") << false;
    }
    void persistedFrameCoversTheLiveTrace() {
        QFETCH(bool, vectors);
        groupBox("groupBoxCHD")->setChecked(false);
        if (checkBox("checkBoxVectors")->isChecked() != vectors)
            checkBox("checkBoxVectors")->click();
        checkBox("checkBoxPersistence")->click();
        QVERIFY(drawNextFrame());
        PersistenceItem* item = persistence();
        QVERIFY(!item->image.isNull());
        const QList<QCPGraph*> live = {plot->graph(Ch1), plot->graph(Ch2)};
        auto shown = [&](bool traces, bool persisted) {
            for (QCPGraph* graph : live)
                graph->setVisible(traces);
            item->setVisible(persisted);
            compositor()->redraw();
            return onScreen();
        };
        const QImage traces = shown(true, false);
        const QImage persisted = shown(false, true);
        // At a fractional ratio the picture's pixels lie half a pixel off
        // the plot's.
        const int reach = int(std::ceil(plot->devicePixelRatioF()));
        for (QCPGraph* graph : live) {
            const QRgb colour = graph->pen().color().rgb();
            int total = 0;
            const int missing = unmatched(traces, persisted, colour, reach, &total);
            QVERIFY2(total > 100, "the live trace is not on the screen");
            QVERIFY2(missing <= total / 100, qPrintable(QStringLiteral("%1 of %2").arg(missing).arg(total)));
            const int extra = unmatched(persisted, traces, colour, reach, &total);
            QVERIFY2(
                extra <= total / 100,
                qPrintable(QStringLiteral("persisted where no trace was: %1 of %2").arg(extra).arg(total)));
        }
    }

    // A frame broken at its write position shows no line across the break,
    // live or persisted.
    void nothingJoinsTheGap() {
        // Wide enough for a few pixels between two keys.
        window->resize(2100, 900);
        plot->setFixedSize(1800, 600);
        QCoreApplication::processEvents();
        groupBox("groupBoxCHD")->setChecked(false);
        slider("sliderSampling")->setValue(SlowTimeBase);
        if (checkBox("checkBoxRollMode")->isChecked())
            checkBox("checkBoxRollMode")->click();
        if (!checkBox("checkBoxVectors")->isChecked())
            checkBox("checkBoxVectors")->click();
        checkBox("checkBoxPersistence")->click();
        // Far apart on either side of the break, so that a join would cross
        // every row between.
        std::vector<quint8> frame = flatFrame(60, 30, 128, 100);
        std::fill(frame.begin() + 100, frame.begin() + 256, quint8(230));
        std::fill(frame.begin() + 256, frame.begin() + 356, quint8(230));
        std::fill(frame.begin() + 356, frame.begin() + 512, quint8(30));
        for (int round = 0; round < 2; ++round) {
            frame[768] = quint8(60 + round);
            QVERIFY(drawFrame(frame));
        }
        QVERIFY(!persistence()->image.isNull());
        const QImage screen = onScreen();
        const qreal ratio = plot->devicePixelRatioF();
        const int from = int(std::floor(plot->xAxis->coordToPixel(99) * ratio)) + 2;
        const int to = int(std::floor(plot->xAxis->coordToPixel(100) * ratio)) - 2;
        QVERIFY2(from <= to, qPrintable(QStringLiteral("%1 %2").arg(from).arg(to)));
        const int top = int(plot->yAxis->coordToPixel(400) * ratio);
        const int bottom = int(plot->yAxis->coordToPixel(100) * ratio);
        // A join would cross every row; the channel's dotted zero line, in
        // its colour, crosses one.
        for (const QCPGraph* graph : {plot->graph(Ch1), plot->graph(Ch2)})
            for (int x = from; x <= to; ++x) {
                int hits = 0;
                for (int y = top; y <= bottom; ++y)
                    hits += screen.pixel(x, y) == graph->pen().color().rgb();
                QVERIFY2(hits <= 2, qPrintable(QStringLiteral("column %1: %2 pixels").arg(x).arg(hits)));
            }
    }

    // A silent frame's spectrum draws nothing, not even its baseline.
    void silentSpectrumDrawsNothing() {
        for (const char* box : {"groupBoxCH1", "groupBoxCH2", "groupBoxCHD"})
            groupBox(box)->setChecked(false);
        groupBox("groupBoxFFT")->setChecked(false);
        checkBox("checkBoxFFTCH1")->setChecked(true);
        checkBox("checkBoxFFTCH2")->setChecked(true);
        QVERIFY(drawFrame(flatFrame(70, 128, 128)));
        const QImage bare = onScreen();
        groupBox("groupBoxFFT")->setChecked(true);
        QVERIFY(drawFrame(flatFrame(71, 128, 128)));
        QCOMPARE(plot->graph(Ch1Spectrum)->data()->size(), 128);
        QCOMPARE(onScreen(), bare);
    }

    // Frame after frame with the spectrum, the ghosts or persistence on, the
    // compositor keeps composing, and what it shows equals a paint of the
    // whole scene afresh.
    void framesEqualAFreshPaint_data() {
        QTest::addColumn<QString>("control");
        QTest::newRow("spectrum") << QStringLiteral("groupBoxFFT");
        QTest::newRow("ghosts") << QStringLiteral("sliderIntensity");
        QTest::newRow("persistence") << QStringLiteral("checkBoxPersistence");
    }
    void framesEqualAFreshPaint() {
        QFETCH(QString, control);
        groupBox("groupBoxCHD")->setChecked(true);
        if (control == QLatin1String("groupBoxFFT"))
            groupBox("groupBoxFFT")->setChecked(true);
        else if (control == QLatin1String("sliderIntensity"))
            setSlider("sliderIntensity", 20);
        else
            checkBox("checkBoxPersistence")->click();
        for (int i = 0; i < 6; ++i) {
            QVERIFY(drawNextFrame());
            onScreen();
            QVERIFY(compositor()->composing());
        }
        if (control == QLatin1String("checkBoxPersistence"))
            QVERIFY(!persistence()->image.isNull());
        const QImage shown = onScreen();
        compositor()->setActive(false);
        compositor()->setActive(true);
        compositor()->redraw();
        QVERIFY(compositor()->composing());
        const QImage fresh = onScreen();
        QCOMPARE(shown, fresh);
    }

    // The persistence picture, which the compositor reads where it lies,
    // put elsewhere in memory behind its back: a picture of the same size
    // put in its place, or a copy held while a frame is painted on (which
    // then gets a buffer of its own) and let go. What is shown still equals
    // a paint of the whole scene afresh.
    void persistencePictureMoved_data() {
        QTest::addColumn<bool>("replaced");
        QTest::newRow("replaced") << true;
        QTest::newRow("copy held") << false;
    }
    void persistencePictureMoved() {
        QFETCH(bool, replaced);
        checkBox("checkBoxPersistence")->click();
        for (int i = 0; i < 6; ++i) {
            QVERIFY(drawNextFrame());
            onScreen();
        }
        PersistenceItem* item = persistence();
        QVERIFY(!item->image.isNull());
        {
            QImage held = item->image;
            if (replaced) {
                QImage other(item->image.size(), item->image.format());
                other.fill(QColor(40, 90, 160, 128));
                item->image = other;
            }
            QVERIFY(drawNextFrame());
            onScreen();
        }
        QVERIFY(drawNextFrame());
        const QImage shown = onScreen();
        QVERIFY(compositor()->composing());
        compositor()->setActive(false);
        compositor()->setActive(true);
        compositor()->redraw();
        QCOMPARE(shown, onScreen());
    }

    void holdOffByTimeBase_data() {
        QTest::addColumn<bool>("first");
        QTest::addColumn<int>("timeBase");
        QTest::addColumn<int>("milliseconds");
        QTest::newRow("first snapshot") << true << 13 << 0;
        for (int timeBase : {0, 1, 2})
            QTest::addRow("index %d", timeBase) << false << timeBase << 151;
        QTest::newRow("index 10") << false << 10 << 310;
        QTest::newRow("index 11") << false << 11 << 310;
        QTest::newRow("index 13") << false << 13 << 950;
        QTest::newRow("index 21") << false << 21 << 400150;
        QTest::newRow("index 22") << false << 22 << 150;
    }
    void holdOffByTimeBase() {
        QFETCH(bool, first);
        QFETCH(int, timeBase);
        QFETCH(int, milliseconds);
        QCOMPARE(history::holdOffMs(first, timeBase), milliseconds);
    }

private:
    QCPGraph* history(int channel, int position) const {
        return plot->graph(FirstHistory + 2 * position + channel - 1);
    }

    PersistenceItem* persistence() const {
        for (int i = 0; i < plot->itemCount(); ++i)
            if (auto* item = dynamic_cast<PersistenceItem*>(plot->item(i)))
                return item;
        return nullptr;
    }

    void setSlider(const char* name, int value) {
        // Moved away first, so that the value is set even when it stands.
        QSlider* s = slider(name);
        s->setValue(value == s->minimum() ? s->maximum() : s->minimum());
        s->setValue(value);
    }

    PlotCompositor* compositor() const { return plot->findChild<PlotCompositor*>(); }

    QImage onScreen() const { return widgetOnScreen(window.get(), plot); }

    // Sends this frame and draws it.
    bool drawFrame(const std::vector<quint8>& frame) {
        instrument->injectFrame(frame);
        instrument->releaseFrames(1);
        return QTest::qWaitFor(
            [&] {
                nowMs += 30;
                tick();
                return window->drawnFrameCounter() == frame[768];
            },
            20000);
    }

    bool drawNextFrame() {
        const quint8 drawn = quint8(window->drawnFrameCounter());
        return LiveWindowFixture::drawNextFrame([&] {
            return window->drawnFrameCounter() == instrument->frameCounter() &&
                   quint8(window->drawnFrameCounter()) != drawn;
        });
    }

    static QList<double> ch1Of(quint8 counter) { return ch1AsSent(counter, HorizontalOffset); }

    QSlider* slider(const char* name) { return window->findChild<QSlider*>(QLatin1String(name)); }
    QCheckBox* checkBox(const char* name) { return window->findChild<QCheckBox*>(QLatin1String(name)); }
    QGroupBox* groupBox(const char* name) { return window->findChild<QGroupBox*>(QLatin1String(name)); }
};

QTEST_MAIN(TestTraceHistory)
#include "tst_tracehistory.moc"

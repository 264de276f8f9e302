// The read-outs, automatic cursors and decode labels of the real window,
// drawing frames of the simulated instrument: its CH1 sine swings 96 steps
// either side of 128, its logic byte counts up sample by sample.

#include "../device/linkfixture.h"
#include "markerpixmap.h"
#include "modalanswerer.h"
#include "plotitems.h"
#include "tellurineinterface.h"
#include "wavetext.h"
#include "windowfixture.h"

#include <QCheckBox>
#include <QFile>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <qcustomplot.h>

#include <memory>

using namespace plotitems;

namespace {

// Registers the instrument starts with.
constexpr int RegSampling = 0;
constexpr int RegCh1 = 1;
constexpr int RegChd = 3;
constexpr int RegChdMask = 4;
constexpr int RegCursors = 6;
constexpr int RegCh1Gain = 12;
constexpr int RegCh2Gain = 13;
constexpr int RegHorizontalOffset = 14;
constexpr int RegChdPosition = 31;

constexpr quint8 TimeCursors = 0x20, Ch1Cursors = 0x08, Ch2Cursors = 0x10, Auto = 0x02, Follow = 0x04;
constexpr int HorizontalOffset = 127;
constexpr int Gain512 = 0; // 5.12 V a division: 0.08 V a plot unit

// Messages of the plot library, which reports a tracer without data.
QStringList libraryMessages;
void keepMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
    libraryMessages << text;
}

} // namespace

class TestReadoutWindow : public QObject, WindowFixture {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(startSession()); }

    void cleanup() {
        endTest();
        instrument.reset();
    }

    // One redraw puts the cursors on the sine's lowest and highest point
    // (samples 224 and 32: plot values 62 and 446 over the zero line at
    // 256) and describes those levels: a still picture gets no other.
    void autoCursorsOnTheSineExtremes() {
        QVERIFY(start(TimeCursors | Ch1Cursors | Auto, 5));
        QVERIFY(drawNextFrame());
        QCOMPARE(handle(HorizontalHandleA)->topLeft->value(), 62.0);
        QCOMPARE(handle(HorizontalHandleB)->topLeft->value(), 446.0);
        QCOMPARE(text(Va), QStringLiteral("Va = -15.52 V"));
        QCOMPARE(text(Vb), QStringLiteral("Vb =  15.20 V"));
        QCOMPARE(text(DeltaV), QStringLiteral("ΔV =  30.72 V"));
        QVERIFY(item(Va)->visible());
        // Time cursors read back at 64 and 192, 256 µs a division.
        QCOMPARE(text(DeltaT), QStringLiteral("ΔT =  1024 µs"));
        QCOMPARE(text(InverseDeltaT), QStringLiteral("1/ΔT =  0.977 kHz"));
        QVERIFY(item(DeltaT)->visible());
    }

    // The cursors ride the trace where the time cursors cross it, frame
    // after frame, as the sine moves on.
    void followRidesTheTrace() {
        QVERIFY(start(TimeCursors | Ch1Cursors | Follow, 5));
        QCPGraph* ch1 = plot->graph(0);
        QList<double> levels;
        for (int frame = 0; frame < 2; ++frame) {
            QVERIFY(drawNextFrame());
            for (int i = 0; i < 2; ++i) {
                auto* tracer = qobject_cast<QCPItemTracer*>(plot->item(FirstTracer + i));
                auto* timeHandle =
                    qobject_cast<QCPItemPixmap*>(plot->item(i == 0 ? VerticalHandleA : VerticalHandleB));
                QVERIFY(tracer->visible());
                QCOMPARE(tracer->graph(), ch1);
                QCOMPARE(tracer->graphKey(),
                         plot->xAxis->pixelToCoord(timeHandle->bottom->pixelPosition().x()));
                // On the line between the two samples around the key.
                const double value = tracer->position->value();
                const auto after = ch1->data()->findBegin(tracer->graphKey(), false);
                QVERIFY(after != ch1->data()->constBegin() && after != ch1->data()->constEnd());
                const auto before = after - 1;
                QVERIFY(value >= std::min(before->value, after->value) &&
                        value <= std::max(before->value, after->value));
                QCOMPARE(handle(i == 0 ? HorizontalHandleA : HorizontalHandleB)->topLeft->value(),
                         double(int(value)));
                levels << int(value);
            }
            QVERIFY(!plot->item(FirstTracer + 2)->visible());
        }
        QVERIFY2(levels.mid(0, 2) != levels.mid(2, 2), "the cursors stayed while the sine moved");
    }

    // A graph without points: no tracer is shown and nothing is placed; the
    // texts keep describing the levels read back from the instrument
    // (384 and 125 on the zero line's 256).
    void followOnAnEmptyGraph_data() {
        QTest::addColumn<quint8>("options");
        QTest::addColumn<int>("timeBase");
        QTest::addColumn<bool>("ch1On");
        QTest::newRow("CH1 off") << quint8(Ch1Cursors | Follow | TimeCursors) << 5 << false;
        QTest::newRow("CH2 at the fastest time base")
            << quint8(Ch2Cursors | Follow | TimeCursors) << 0 << true;
    }
    void followOnAnEmptyGraph() {
        QFETCH(quint8, options);
        QFETCH(int, timeBase);
        QFETCH(bool, ch1On);
        QVERIFY(start(options, timeBase, ch1On));
        const double levelA = handle(HorizontalHandleA)->topLeft->value();
        const double levelB = handle(HorizontalHandleB)->topLeft->value();
        libraryMessages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
        const bool drawn = drawNextFrame() && drawNextFrame();
        qInstallMessageHandler(previous);
        QVERIFY(drawn);
        for (int i = 0; i < 4; ++i)
            QVERIFY(!plot->item(FirstTracer + i)->visible());
        QCOMPARE(libraryMessages.filter(QStringLiteral("no data")), QStringList());
        QCOMPARE(handle(HorizontalHandleA)->topLeft->value(), levelA);
        QCOMPARE(handle(HorizontalHandleB)->topLeft->value(), levelB);
        QCOMPARE(text(Va), QStringLiteral("Va =  10.24 V"));
        QCOMPARE(text(Vb), QStringLiteral("Vb = -10.48 V"));
        QCOMPARE(text(DeltaV), QStringLiteral("ΔV = -20.72 V"));
    }

    // A loaded wave is a still picture: the one redraw that shows it places
    // the cursors and describes them. Its values may be anything: the
    // levels stay where the instrument can store them (0 and 511 on the zero
    // line's 256), the handles inside the plot.
    void autoCursorsOnALoadedWave() {
        QVERIFY(start(TimeCursors | Ch1Cursors | Auto, 5));
        QVERIFY(drawNextFrame());
        QList<double> ch1(128, 256);
        ch1[10] = 1e300;
        ch1[20] = -1e300;
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("wave.qvz"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(recordFrameText(5, ch1, QList<double>(128, 256), {}).toUtf8());
        file.close();

        ModalAnswerer answers;
        answers.answer([&](QWidget* modal) { chooseInDialog(modal, path); });
        window->findChild<QPushButton*>(QStringLiteral("pushButtonLoadWave"))->click();
        QCOMPARE(answers.pending(), 0);
        nowMs += 30;
        tick();
        QCOMPARE(handle(HorizontalHandleA)->topLeft->value(), 8.0);
        QCOMPARE(handle(HorizontalHandleB)->topLeft->value(), 504.0);
        QCOMPARE(text(Va), QStringLiteral("Va = -20.48 V"));
        QCOMPARE(text(Vb), QStringLiteral("Vb =  20.40 V"));
        QCOMPARE(text(DeltaV), QStringLiteral("ΔV =  40.88 V"));
    }

    // Parallel labels one a division, under the lowest logic trace at
    // position 3, each the byte at its key; serial labels beside the bits
    // shown; none in XY mode.
    void decodeLabelsOfTheCountingByte() {
        orvsim::InstrumentConfig config;
        config.registers[RegChd] = 0x03 | 0x40 | 0x20; // on, parallel, serial
        config.registers[RegChdMask] = 0x0F;
        config.registers[RegChdPosition] = 32; // position 3
        QVERIFY(start(TimeCursors, 5, true, config));
        QVERIFY(drawNextFrame());
        const int counter = instrument->frameCounter();
        for (int i = 0; i < 8; ++i) {
            auto* label = qobject_cast<QCPItemText*>(plot->item(parallelLabel(i)));
            QVERIFY(label->visible());
            QCOMPARE(label->position->coords(), QPointF(32 * i, 145));
            // Key 32 i is sample 16 i of the 128 shown from the offset.
            const auto byte = quint8(counter + HorizontalOffset + 16 * i);
            QCOMPARE(label->text(), QStringLiteral("%1").arg(uint(byte), 2, 16, QLatin1Char('0')).toUpper());
        }
        const int size = window->findChild<QSlider*>(QStringLiteral("sliderCHDSize"))->value();
        for (int bit = 0; bit < 8; ++bit) {
            auto* label = qobject_cast<QCPItemText*>(plot->item(serialLabel(bit)));
            QCOMPARE(label->visible(), bit < 4);
            if (bit < 4) {
                QCOMPARE(label->position->coords(), QPointF(238, 3 * 50 + size + 20 * bit + 20 - 5));
                QCOMPARE(label->text().size(), 2);
            }
        }

        window->findChild<QCheckBox*>(QStringLiteral("checkBoxXYMode"))->setChecked(true);
        QVERIFY(drawNextFrame());
        for (int i = 0; i < 8; ++i) {
            QVERIFY(!plot->item(parallelLabel(i))->visible());
            QVERIFY(!plot->item(serialLabel(i))->visible());
        }
    }

private:
    bool start(quint8 cursorOptions, int timeBase, bool ch1On = true, orvsim::InstrumentConfig config = {}) {
        config.registers[RegSampling] = quint8(timeBase);
        config.registers[RegCh1] = ch1On ? 0x01 : 0x00;
        config.registers[RegCursors] = cursorOptions;
        config.registers[RegCh1Gain] = Gain512;
        config.registers[RegCh2Gain] = Gain512;
        config.registers[RegHorizontalOffset] = HorizontalOffset;
        instrument = plugInstrument(config);
        window = std::make_unique<TellurineInterface>();
        window->setRedrawClock([this] { return nowMs; });
        plot = window->findChild<QCustomPlot*>(QStringLiteral("customPlot"));
        window->show();
        // The window connects on the first pass of its event loop.
        if (!QTest::qWaitFor([] { return !bulkReads().empty(); }, 10000)) {
            qWarning("the window does not connect to the simulated instrument");
            return false;
        }
        return plot != nullptr;
    }

    void tick() { QMetaObject::invokeMethod(window.get(), "plotData", Qt::DirectConnection); }

    // Lets the instrument send one frame and ticks until it is drawn.
    bool drawNextFrame() {
        const int expected = (instrument->frameCounter() + 1) & 0xFF;
        instrument->releaseFrames(1);
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 5000) {
            nowMs += 30; // past the redraw pacing
            tick();
            if (window->drawnFrameCounter() == expected)
                return true;
            QTest::qWait(2);
        }
        return false;
    }

    QCPAbstractItem* item(int index) { return plot->item(index); }
    QString text(int index) { return qobject_cast<QCPItemText*>(plot->item(index))->text(); }
    MarkerPixmap* handle(int index) { return dynamic_cast<MarkerPixmap*>(plot->item(index)); }

    std::shared_ptr<orvsim::Instrument> instrument;
    QCustomPlot* plot = nullptr;
    qint64 nowMs = 0;
};

QTEST_MAIN(TestReadoutWindow)
#include "tst_readoutwindow.moc"

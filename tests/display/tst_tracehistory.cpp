// Past traces in the real window, fed by the simulated instrument: the ring
// of ghost graphs, their pens by age, and what clears them.

#include "livewindowfixture.h"
#include "persistenceitem.h"
#include "tellurineinterface.h"
#include "tracehistory.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QSlider>
#include <QTest>
#include <qcustomplot.h>

#include <memory>

namespace {

constexpr int HorizontalOffset = 127;
constexpr int FastTimeBase = 5;
constexpr int Ring = 21;

enum Plottable { Ch1 = 0, FirstHistory = 4 }; // history: CH1 and CH2 by turns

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

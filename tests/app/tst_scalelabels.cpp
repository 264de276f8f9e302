// The row of scale labels under the plot and the trigger marker pictures,
// on the real window connected to the simulated instrument: the texts the
// channel options, gains and time base compose, the compact coloured row of
// a narrow plot as it reaches the screen, and the picture each trigger mode,
// source and inversion chooses.

#include "markerpixmap.h"
#include "siminstrument.h"
#include "tellurineinterface.h"
#include "tintpixmap.h"
#include "windowfixture.h"
#include "windowlookup.h"

#include <QAbstractButton>
#include <QBackingStore>
#include <QComboBox>
#include <QGroupBox>
#include <QSettings>
#include <QSlider>
#include <QSplitter>
#include <QTest>
#include <qcustomplot.h>

#include <memory>

namespace {

int requestCount(int request) {
    int n = 0;
    for (const orvsim::Request& r : orvsim::Bus::instance().requests())
        n += (r.kind == orvsim::TransferKind::Control && r.request == request) ? 1 : 0;
    return n;
}

// "name=action" steps as a user takes them: "click" a button, "toggle" a
// checkable group box, "value=N" on a slider, "index=N" or "activate=N" on
// a combo box (a programmatic change, or a choice from the list).
void act(QWidget& window, const QString& step) {
    const QString name = step.section(QLatin1Char(':'), 0, 0);
    const QString action = step.section(QLatin1Char(':'), 1);
    const QString verb = action.section(QLatin1Char('='), 0, 0);
    const int argument = action.section(QLatin1Char('='), 1).toInt();
    QWidget* target = child<QWidget>(window, qPrintable(name));
    if (verb == QLatin1String("click")) {
        qobject_cast<QAbstractButton*>(target)->click();
    } else if (verb == QLatin1String("toggle")) {
        auto* box = qobject_cast<QGroupBox*>(target);
        box->setChecked(!box->isChecked());
        emit box->clicked(box->isChecked());
    } else if (verb == QLatin1String("value")) {
        qobject_cast<QSlider*>(target)->setValue(argument);
    } else if (verb == QLatin1String("index")) {
        qobject_cast<QComboBox*>(target)->setCurrentIndex(argument);
    } else if (verb == QLatin1String("activate")) {
        auto* combo = qobject_cast<QComboBox*>(target);
        combo->setCurrentIndex(argument);
        emit combo->activated(argument);
    } else {
        qFatal("unknown step %s", qPrintable(step));
    }
}

const QString micro = QString(QChar(0xB5));

enum Marker { Trigger, WindowA, WindowB };

// Where each widget of the scale row lies in the window, whether it shows
// and what it reads.
QStringList scaleRow(QWidget& window) {
    QStringList row;
    for (const char* name :
         {"labelCH1Color", "labelCH1Scale", "labelCH2Color", "labelCH2Scale", "labelCH3Color",
          "labelCH3Scale", "labelCH4Color", "labelCH4Scale", "labelTimeScale"}) {
        const auto* label = child<QLabel>(window, name);
        const QRect place(label->mapTo(&window, QPoint(0, 0)), label->size());
        row << QStringLiteral("%1 %2,%3 %4x%5 %6 \"%7\"")
                   .arg(QLatin1String(name))
                   .arg(place.x())
                   .arg(place.y())
                   .arg(place.width())
                   .arg(place.height())
                   .arg(label->isVisible() ? "shown" : "hidden", label->text());
    }
    return row;
}

// Takes the scale row as the plot's first paint finds it.
class RowAtFirstPaint : public QObject {
public:
    RowAtFirstPaint(QWidget& window, QWidget* plot) : window(window) { plot->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && row.isEmpty()) {
            row = scaleRow(window);
            watched->removeEventFilter(this);
        }
        return false;
    }

    QWidget& window;
    QStringList row;
};

} // namespace

class TestScaleLabels : public QObject, WindowFixture {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(startSession()); }

    void init() {
        QSettings().clear();
        orvsim::Bus::instance().reset();
        orvsim::InstrumentConfig config;
        config.framePeriod = std::chrono::microseconds(-1); // frames only when released
        instrument = std::make_shared<orvsim::Instrument>(config);
        orvsim::Bus::instance().plug(instrument);
        window = std::make_unique<TellurineInterface>();
        window->resize(1900, 1000);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Gains and time base reach their labels only while connected.
        QVERIFY(QTest::qWaitFor([] { return requestCount('u') >= 1; }, 5000));
        setPlotWidth(1300);
        QVERIFY(!compact());
    }

    void cleanup() {
        endTest();
        instrument.reset();
    }

    void texts_data();
    void texts();
    void formTextsOfTheUnusedChannels();
    void compactRowOnTheScreen();
    void setScaleLabelTakesOnlyItsFiveLabels_data();
    void setScaleLabelTakesOnlyItsFiveLabels();
    void firstPaintShowsTheSettledRow_data();
    void firstPaintShowsTheSettledRow();
    void triggerMarkers_data();
    void triggerMarkers();
    void changedMarkerReachesTheScreen();

private:
    QLabel* label(const char* name) const { return child<QLabel>(*window, name); }
    QCustomPlot* plot() const { return child<QCustomPlot>(*window, "customPlot"); }

    // Gives the plot side of the splitter this width and waits until the
    // labels were laid out for it.
    void setPlotWidth(int width) {
        auto* splitter = child<QSplitter>(*window, "splitterMain");
        splitter->setSizes({width, splitter->width() - width});
        QWidget* plotSide = child<QWidget>(*window, "widgetPlot");
        // The splitter keeps a share for its handle and the other side.
        QVERIFY2(QTest::qWaitFor([&] { return plotSide->width() == splitter->sizes().constFirst(); }, 5000),
                 qPrintable(QStringLiteral("plot side %1 wide").arg(plotSide->width())));
        QVERIFY(qAbs(plotSide->width() - width) < 50);
        // The labels follow the plot's resize on the next pass of the loop.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    bool compact() const { return !label("labelCH1Color")->isVisible(); }

    // What the screen holds of a widget: the backing store after the
    // pending repaints.
    QImage onScreen(QWidget* widget) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        QCoreApplication::processEvents();
        QPaintDevice* device = window->backingStore()->paintDevice();
        if (!device || device->devType() != QInternal::Image)
            qFatal("the backing store is not an image");
        const QImage whole = static_cast<QImage*>(device)->convertToFormat(QImage::Format_RGB32);
        return whole.copy(QRect(widget->mapTo(window.get(), QPoint(0, 0)), widget->size()));
    }

    MarkerPixmap* marker(Marker which) const {
        QList<MarkerPixmap*> markers;
        for (int i = 0; i < plot()->itemCount(); ++i)
            if (auto* m = dynamic_cast<MarkerPixmap*>(plot()->item(i)))
                markers << m;
        // Cursor handles A and B, three zero markers, then the trigger markers.
        if (markers.size() != 8)
            qFatal("%d marker pictures in the plot", int(markers.size()));
        return markers[5 + which];
    }

    void tick() {
        nowMs += 30;
        QMetaObject::invokeMethod(window.get(), "plotData", Qt::DirectConnection);
    }

    // Whether the screen shows the marker's picture, tinted green (Dark
    // CH1), where it is opaque (lines and traces may show through the rest,
    // an axis may cross it).
    // Its place is rounded by the plot: a pixel either way is allowed.
    bool markerOnScreen(const char* picture) {
        const QImage expected = tintImage(
            QImage(QLatin1String(":/Bitmaps/Bitmaps/") + QLatin1String(picture)), QColor(0, 255, 0));
        MarkerPixmap* shown = marker(Trigger);
        const QPoint topLeft = (shown->topLeft->pixelPosition() - QPointF(shown->hotSpot)).toPoint();
        const QImage screen = onScreen(plot());
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                if (sameOpaquePixels(screen.copy(QRect(topLeft + QPoint(dx, dy), expected.size())), expected))
                    return true;
            }
        }
        return false;
    }

    static bool sameOpaquePixels(const QImage& screen, const QImage& expected) {
        int opaque = 0;
        for (int y = 0; y < expected.height(); ++y) {
            for (int x = 0; x < expected.width(); ++x) {
                const QRgb want = expected.pixel(x, y);
                if (qAlpha(want) != 255)
                    continue;
                ++opaque;
                // The axes (white in Dark) are drawn over the items.
                if (screen.pixel(x, y) != want && screen.pixel(x, y) != qRgb(255, 255, 255))
                    return false;
            }
        }
        return opaque > 20;
    }

    std::shared_ptr<orvsim::Instrument> instrument;
    qint64 nowMs = 0;
};

// Each channel label names the instrument's math on it with the other
// channel's sign; the CH1 product keeps the blank of a plain CH2.
void TestScaleLabels::texts_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("ch1");
    QTest::addColumn<QString>("ch2");
    QTest::addColumn<QString>("time");

    const QStringList largest = {"sliderCH1Gain:value=0", "sliderCH2Gain:value=0", "sliderSampling:value=0"};
    QTest::newRow("largest gains, fastest time base") << largest << " CH1 = 5.12V/div"
                                                      << " CH2 = 5.12V/div"
                                                      << "Time = 8" + micro + "s/div";
    QTest::newRow("smallest gains, 500 us")
        << QStringList{"sliderCH1Gain:value=6", "sliderCH2Gain:value=5", "sliderSampling:value=6"}
        << " CH1 = 80mV/div"
        << " CH2 = 0.16V/div"
        << "Time = 500" + micro + "s/div";
    QTest::newRow("1 ms") << QStringList{"sliderCH1Gain:value=3", "sliderSampling:value=7"}
                          << " CH1 = 0.64V/div"
                          << " CH2 = 1.28V/div"
                          << "Time = 1ms/div";
    QTest::newRow("0.2 s") << QStringList{"sliderSampling:value=14"} << " CH1 = 1.28V/div"
                           << " CH2 = 1.28V/div"
                           << "Time = 0.2s/div";
    QTest::newRow("50 s") << QStringList{"sliderSampling:value=21"} << " CH1 = 1.28V/div"
                          << " CH2 = 1.28V/div"
                          << "Time = 50s/div";

    const QString gains = " = 1.28V/div";
    const QString time = "Time = 10ms/div";
    QTest::newRow("CH1 inverted") << QStringList{"checkBoxCH1Invert:click"} << "-CH1" + gains
                                  << " CH2" + gains << time;
    QTest::newRow("CH1 minus CH2") << QStringList{"groupBoxCH1Math:toggle", "radioButtonCH1Subtract:click"}
                                   << " CH1 - CH2" + gains << " CH2" + gains << time;
    QTest::newRow("CH1 minus inverted CH2")
        << QStringList{"groupBoxCH1Math:toggle", "radioButtonCH1Subtract:click", "checkBoxCH2Invert:click"}
        << " CH1 + CH2" + gains << "-CH2" + gains << time;
    QTest::newRow("CH1 times CH2") << QStringList{"groupBoxCH1Math:toggle", "radioButtonCH1Multiply:click"}
                                   << " CH1 X  CH2" + gains << " CH2" + gains << time;
    QTest::newRow("inverted CH1 times inverted CH2")
        << QStringList{"groupBoxCH1Math:toggle", "radioButtonCH1Multiply:click", "checkBoxCH2Invert:click",
                       "checkBoxCH1Invert:click"}
        << "-CH1 X -CH2" + gains << "-CH2" + gains << time;
    QTest::newRow("CH2 times CH1") << QStringList{"groupBoxCH2Math:toggle", "radioButtonCH2Multiply:click"}
                                   << " CH1" + gains << " CH2 X CH1" + gains << time;
    QTest::newRow("CH2 times inverted CH1")
        << QStringList{"groupBoxCH2Math:toggle", "radioButtonCH2Multiply:click", "checkBoxCH1Invert:click"}
        << "-CH1" + gains << " CH2 X -CH1" + gains << time;
    QTest::newRow("CH2 minus CH1") << QStringList{"groupBoxCH2Math:toggle", "radioButtonCH2Subtract:click"}
                                   << " CH1" + gains << " CH2 - CH1" + gains << time;
    QTest::newRow("CH2 minus inverted CH1")
        << QStringList{"groupBoxCH2Math:toggle", "radioButtonCH2Subtract:click", "checkBoxCH1Invert:click"}
        << "-CH1" + gains << " CH2 + CH1" + gains << time;
    QTest::newRow("math switched off again")
        << QStringList{"groupBoxCH2Math:toggle", "radioButtonCH2Subtract:click", "groupBoxCH2Math:toggle"}
        << " CH1" + gains << " CH2" + gains << time;
}

void TestScaleLabels::texts() {
    QFETCH(QStringList, steps);
    QFETCH(QString, ch1);
    QFETCH(QString, ch2);
    QFETCH(QString, time);
    // From the form's defaults: both gains at 1.28 V, the time base at 10 ms.
    act(*window, "sliderCH1Gain:value=2");
    act(*window, "sliderCH2Gain:value=2");
    act(*window, "sliderSampling:value=10");
    for (const QString& step : steps)
        act(*window, step);
    QCOMPARE(label("labelCH1Scale")->text(), ch1);
    QCOMPARE(label("labelCH2Scale")->text(), ch2);
    QCOMPARE(label("labelTimeScale")->text(), time);
}

// CH3 and CH4 are never composed: they keep the form's texts, also after
// the row was compact (where they showed only their scales) and wide again.
void TestScaleLabels::formTextsOfTheUnusedChannels() {
    QCOMPARE(label("labelCH3Scale")->text(), QStringLiteral("CH3 = 0V/div"));
    setPlotWidth(300);
    QVERIFY(compact());
    QCOMPARE(label("labelCH3Scale")->text(), QStringLiteral("0V/div"));
    setPlotWidth(1300);
    QVERIFY(!compact());
    QCOMPARE(label("labelCH3Scale")->text(), QStringLiteral("CH3 = 0V/div"));
    QCOMPARE(label("labelCH4Scale")->text(), QStringLiteral("CH4 = 0V/div"));
    QVERIFY(label("labelCH3Scale")->isVisible());
}

// A narrow plot turns the row compact: no swatches, no CH3 and CH4 (their
// boxes are disabled), the scales alone, CH1 and CH2 on their colours with
// a text that reads on them (Dark: black on green, white on red). The
// pixels come from the screen, so a style sheet that overrode the palette
// would show here.
void TestScaleLabels::compactRowOnTheScreen() {
    act(*window, "sliderCH1Gain:value=0");
    act(*window, "sliderCH2Gain:value=6");
    act(*window, "sliderSampling:value=10");
    setPlotWidth(300);
    QVERIFY(compact());
    for (const char* hidden : {"labelCH1Color", "labelCH2Color", "labelCH3Color", "labelCH4Color",
                               "labelCH3Scale", "labelCH4Scale"})
        QVERIFY2(!label(hidden)->isVisible(), hidden);
    QVERIFY(label("labelTimeScale")->isVisible());
    QCOMPARE(label("labelCH1Scale")->text(), QStringLiteral("5.12V/div"));
    QCOMPARE(label("labelCH2Scale")->text(), QStringLiteral("80mV/div"));
    QCOMPARE(label("labelTimeScale")->text(), QStringLiteral("10ms/div"));

    const struct {
        const char* name;
        QColor background;
        bool whiteText;
    } probes[] = {{"labelCH1Scale", QColor(0, 255, 0), false}, {"labelCH2Scale", QColor(255, 0, 0), true}};
    for (const auto& probe : probes) {
        QLabel* shown = label(probe.name);
        const QImage pixels = onScreen(shown);
        int background = 0, dark = 0, light = 0;
        for (int y = 0; y < pixels.height(); ++y) {
            for (int x = 0; x < pixels.width(); ++x) {
                const QColor c = pixels.pixelColor(x, y);
                background += c == probe.background;
                dark += qMax(qMax(c.red(), c.green()), c.blue()) < 60;
                light += qMin(qMin(c.red(), c.green()), c.blue()) > 200;
            }
        }
        const int all = pixels.width() * pixels.height();
        QVERIFY2(background > all / 2, probe.name);
        QVERIFY2(probe.whiteText ? light > 0 && dark == 0 : dark > 0 && light == 0, probe.name);
        // The label is no wider than its text and margins.
        QCOMPARE(shown->width(), shown->sizeHint().width());
    }
    // The time label is never coloured.
    QVERIFY(!label("labelTimeScale")->autoFillBackground());

    setPlotWidth(1300);
    QVERIFY(!compact());
    for (const char* name : {"labelCH1Scale", "labelCH2Scale", "labelCH3Scale", "labelCH4Scale"}) {
        QVERIFY2(label(name)->isVisible() && !label(name)->autoFillBackground(), name);
        QCOMPARE(label(name)->maximumWidth(), QWIDGETSIZE_MAX);
    }
    QCOMPARE(label("labelCH1Scale")->text(), QStringLiteral(" CH1 = 5.12V/div"));
}

// The slot is reachable through the meta-object with any index; only 0..4
// name a label.
void TestScaleLabels::setScaleLabelTakesOnlyItsFiveLabels_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("timeText");
    QTest::newRow("-1") << -1 << "Time = 10ms/div";
    QTest::newRow("5") << 5 << "Time = 10ms/div";
    QTest::newRow("1000") << 1000 << "Time = 10ms/div";
    QTest::newRow("4, the time label") << 4 << "Set = 7s";
}

void TestScaleLabels::setScaleLabelTakesOnlyItsFiveLabels() {
    QFETCH(int, index);
    QFETCH(QString, timeText);
    act(*window, "sliderSampling:value=10");
    const QString ch1 = label("labelCH1Scale")->text();
    QVERIFY(QMetaObject::invokeMethod(window.get(), "setScaleLabel", Q_ARG(int, index),
                                      Q_ARG(QString, QStringLiteral("Set = 7s")), Q_ARG(QString, "7s")));
    QCOMPARE(label("labelTimeScale")->text(), timeText);
    QCOMPARE(label("labelCH1Scale")->text(), ch1);
    QCOMPARE(label("labelCH3Scale")->text(), QStringLiteral("CH3 = 0V/div"));
}

// The window's first paint already shows the row as it stays, full at a
// normal size and compact on a narrow plot: the plot's first resize turns
// the row from the compact form the unplaced plot gave it, and that change
// must not wait for a layout pass after the paint.
void TestScaleLabels::firstPaintShowsTheSettledRow_data() {
    QTest::addColumn<QSize>("windowSize");
    QTest::addColumn<bool>("compactRow");
    QTest::newRow("full") << QSize(1280, 800) << false;
    QTest::newRow("compact") << QSize(800, 700) << true;
}

void TestScaleLabels::firstPaintShowsTheSettledRow() {
    QFETCH(QSize, windowSize);
    QFETCH(bool, compactRow);
    // No instrument: nothing read back changes the texts after the paint.
    closeWindow();
    orvsim::Bus::instance().reset();
    window = std::make_unique<TellurineInterface>();
    window->resize(windowSize);
    RowAtFirstPaint first(*window, plot());
    window->show();
    QTRY_VERIFY_WITH_TIMEOUT(!first.row.isEmpty(), 10000);
    // What the paint posted (layout requests, the refresh after it) is done.
    for (int pass = 0; pass < 5; ++pass) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    QCOMPARE(compact(), compactRow);
    QCOMPARE(first.row, scaleRow(*window));
}

// Which markers show which picture, tinted in the source's colour, with the
// hot spot of that picture. A channel drawn upside down turns edges and
// slopes round; the window markers exchange pictures.
void TestScaleLabels::triggerMarkers_data() {
    QTest::addColumn<QStringList>("steps");
    // Per marker (trigger, window A, window B): the picture shown, or empty
    // when hidden.
    QTest::addColumn<QStringList>("pictures");
    QTest::addColumn<QColor>("color");

    const QColor green(0, 255, 0), red(255, 0, 0), magenta(255, 0, 255), white(255, 255, 255);
    auto single = [](const char* picture) { return QStringList{picture, {}, {}}; };
    const QString source = "comboBoxTriggerSource:index=";
    const QString mode = "comboBoxTriggerMode:activate=";

    QTest::newRow("CH1 rising") << QStringList{source + "0", mode + "0"} << single("risingg.png") << green;
    QTest::newRow("CH1 inverted, rising") << QStringList{source + "0", mode + "0", "checkBoxCH1Invert:click"}
                                          << single("fallingg.png") << green;
    QTest::newRow("CH1 inverted, falling")
        << QStringList{source + "0", "checkBoxCH1Invert:click", mode + "1"} << single("risingg.png") << green;
    QTest::newRow("CH1 inverted, positive slope")
        << QStringList{source + "0", "checkBoxCH1Invert:click", mode + "3"} << single("negativeg.png")
        << green;
    QTest::newRow("CH1 inverted, negative slope")
        << QStringList{source + "0", "checkBoxCH1Invert:click", mode + "4"} << single("positiveg.png")
        << green;
    QTest::newRow("CH1 inverted, dual")
        << QStringList{source + "0", "checkBoxCH1Invert:click", mode + "2"} << single("dualg.png") << green;
    QTest::newRow("CH1 rising, CH2 inverted")
        << QStringList{source + "0", mode + "0", "checkBoxCH2Invert:click"} << single("risingg.png") << green;
    QTest::newRow("CH2 inverted, rising")
        << QStringList{source + "1", "checkBoxCH2Invert:click", mode + "0"} << single("fallingg.png") << red;
    QTest::newRow("CH2 negative slope")
        << QStringList{source + "1", mode + "4"} << single("negativeg.png") << red;
    QTest::newRow("bit 3, CH1 inverted") << QStringList{"checkBoxCH1Invert:click", source + "5", mode + "0"}
                                         << single("risingg.png") << magenta;
    QTest::newRow("EXT falling") << QStringList{source + "10", mode + "1"} << single("fallingg.png") << white;
    QTest::newRow("CH1 window") << QStringList{source + "0", mode + "5"}
                                << QStringList{{}, "window2g.png", "window1g.png"} << green;
    QTest::newRow("CH1 inverted, window") << QStringList{source + "0", "checkBoxCH1Invert:click", mode + "5"}
                                          << QStringList{{}, "window1g.png", "window2g.png"} << green;
    QTest::newRow("CH2 window, CH1 inverted")
        << QStringList{source + "1", "checkBoxCH1Invert:click", mode + "5"}
        << QStringList{{}, "window2g.png", "window1g.png"} << red;
    // A theme change paints the markers anew.
    QTest::newRow("Light theme, CH1 falling")
        << QStringList{source + "0", mode + "1", "comboBoxTheme:activate=1"} << single("fallingg.png")
        << QColor(0, 150, 0);
    QTest::newRow("free, rising") << QStringList{source + "0", mode + "0", "comboBoxTriggerType:activate=1"}
                                  << QStringList{{}, {}, {}} << green;
    QTest::newRow("free, window") << QStringList{source + "0", mode + "5", "comboBoxTriggerType:activate=1"}
                                  << QStringList{{}, {}, {}} << green;
    QTest::newRow("free, then normal again")
        << QStringList{source + "0", mode + "5", "comboBoxTriggerType:activate=1",
                       "comboBoxTriggerType:activate=2"}
        << QStringList{{}, "window2g.png", "window1g.png"} << green;
}

void TestScaleLabels::triggerMarkers() {
    QFETCH(QStringList, steps);
    QFETCH(QStringList, pictures);
    QFETCH(QColor, color);
    for (const QString& step : steps)
        act(*window, step);

    // Picture and hot spot as drawn for the marker mode they stand for.
    const QMap<QString, QPoint> hotSpots = {{"risingg.png", {8, 8}},   {"fallingg.png", {8, 5}},
                                            {"dualg.png", {8, 7}},     {"positiveg.png", {9, 7}},
                                            {"negativeg.png", {9, 7}}, {"window1g.png", {8, 8}},
                                            {"window2g.png", {8, 5}}};
    for (int which : {Trigger, WindowA, WindowB}) {
        MarkerPixmap* shown = marker(Marker(which));
        const QString picture = pictures[which];
        const QByteArray where = QByteArray::number(which) + ' ' + picture.toLatin1();
        QCOMPARE(shown->visible(), !picture.isEmpty());
        if (picture.isEmpty())
            continue;
        const QImage expected = tintImage(QImage(":/Bitmaps/Bitmaps/" + picture), color);
        QVERIFY2(shown->pixmap().toImage().convertToFormat(QImage::Format_ARGB32) == expected, where);
        QCOMPARE(shown->hotSpot, hotSpots.value(picture));
        // The plot keeps a marker's hot spot 16 pixels inside its edges (10
        // from the left at the slow time bases): the picture fits there.
        const QSize size = shown->pixmap().size();
        QVERIFY2(shown->hotSpot.x() <= 10 && size.width() - shown->hotSpot.x() <= 16, where);
        QVERIFY2(shown->hotSpot.y() <= 16 && size.height() - shown->hotSpot.y() <= 16, where);
    }
}

// A new picture is drawn on the next tick of the plot, whatever the plot
// keeps cached of the scene, and whole: the instrument's trigger position
// puts the marker at the plot's right edge, outside the axis rectangle.
void TestScaleLabels::changedMarkerReachesTheScreen() {
    window->setRedrawClock([this] { return nowMs; });
    act(*window, "comboBoxTriggerSource:index=0");
    act(*window, "comboBoxTriggerMode:activate=0");
    instrument->releaseFrames(1);
    QVERIFY(QTest::qWaitFor(
        [this] {
            tick();
            return window->drawnFrameCounter() == instrument->frameCounter();
        },
        5000));
    QVERIFY(markerOnScreen("risingg.png"));
    act(*window, "comboBoxTriggerMode:activate=1");
    tick();
    QVERIFY(markerOnScreen("fallingg.png"));
}

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" ORV_TEST_SCREEN_CONFIG);
    QApplication app(argc, argv);
    TestScaleLabels test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_scalelabels.moc"

// The colour themes of the real window, fed by the simulated instrument:
// what reaches the screen after each change (a stale cached layer of the
// plot would keep the previous theme's colours), and the custom theme's
// editor as a user drives it.

#include "livewindowfixture.h"
#include "markerpixmap.h"
#include "persistenceitem.h"
#include "tellurineinterface.h"
#include "windowlookup.h"

#include <QApplication>
#include <QBackingStore>
#include <QColorDialog>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <qcustomplot.h>

#include <memory>

namespace {

constexpr int FastTimeBase = 5;
enum Graph { Ch1 = 0, Ch1Ref = 1, Ch2 = 2, Ch2Ref = 3 };
enum GridChoice { NoGrid = 0, Lines = 2, Full = 3 };

struct Palette {
    QColor ch1, ch2, ch3, ch4, ch1Ref, ch2Ref, grid, axes, background;
};

const Palette dark{{0, 255, 0}, {255, 0, 0},     {0, 0, 255},     {255, 255, 0}, {0, 150, 0},
                   {150, 0, 0}, {140, 140, 140}, {255, 255, 255}, {0, 0, 0}};
// Darker by 170 in QColor's 16-bit channels: 210 gives 123.5, kept as 124.
const Palette light{{0, 150, 0}, {210, 0, 0},     {0, 0, 230}, {170, 140, 0},  {0, 88, 0},
                    {124, 0, 0}, {200, 200, 200}, {0, 0, 0},   {255, 255, 255}};
// Custom keeps CH3 and CH4 at the dark colours whatever the editor holds.
const Palette custom{{200, 100, 50}, {50, 100, 200}, {0, 0, 255},    {255, 255, 0}, {20, 60, 90},
                     {90, 60, 20},   {90, 30, 160},  {250, 200, 10}, {30, 40, 50}};

// A store of custom colours as the editor writes it.
void storeCustomColours(const Palette& p) {
    QSettings settings;
    settings.beginGroup(QStringLiteral("Theme"));
    settings.setValue(QStringLiteral("ch1"), p.ch1.name());
    settings.setValue(QStringLiteral("ch2"), p.ch2.name());
    settings.setValue(QStringLiteral("ch1ref"), p.ch1Ref.name());
    settings.setValue(QStringLiteral("ch2ref"), p.ch2Ref.name());
    for (int n = 0; n < 8; ++n) {
        settings.setValue(QStringLiteral("bit%1").arg(n), QStringLiteral("#8000%1f").arg(n));
        settings.setValue(QStringLiteral("bitref%1").arg(n), QStringLiteral("#4000%1f").arg(n));
    }
    settings.setValue(QStringLiteral("ch1fft"), p.ch1.name());
    settings.setValue(QStringLiteral("ch2fft"), p.ch2.name());
    settings.setValue(QStringLiteral("axes"), p.axes.name());
    settings.setValue(QStringLiteral("grid"), p.grid.name());
    settings.setValue(QStringLiteral("label"), QStringLiteral("#123456"));
    settings.setValue(QStringLiteral("background"), p.background.name());
    settings.setValue(QStringLiteral("isThemeSet"), 509);
}

bool near(const QImage& image, QPoint centre, int reach, const QColor& color) {
    for (int y = centre.y() - reach; y <= centre.y() + reach; ++y)
        for (int x = centre.x() - reach; x <= centre.x() + reach; ++x)
            if (image.rect().contains(x, y) && image.pixelColor(x, y) == color)
                return true;
    return false;
}

// The share of a column's pixels from top to bottom that have the colour.
double columnShare(const QImage& image, int x, int top, int bottom, const QColor& color) {
    int hits = 0;
    for (int y = top; y <= bottom; ++y)
        hits += image.pixelColor(x, y) == color;
    return double(hits) / (bottom - top + 1);
}

// Answers the next colour picker, once it runs, from the event loop.
void answerPicker(const QColor& color, bool accept) {
    QTimer::singleShot(0, [color, accept] {
        auto* picker = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
        if (!picker) {
            answerPicker(color, accept);
            return;
        }
        picker->setCurrentColor(color);
        accept ? picker->accept() : picker->reject();
    });
}

} // namespace

class TestThemes : public QObject, LiveWindowFixture {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(startSession()); }

    void init() { QSettings().clear(); }

    void cleanup() { endLiveTest(); }

    // Dark, Light, Dark again and Custom, each seen on the screen after the
    // next frame: plot background, grid, left axis, CH2's square wave, the
    // CH1 zero marker, the CH1 swatch and the CH1 box's border.
    void eachThemeReachesTheScreen() {
        storeCustomColours(custom);
        QVERIFY(start());
        child<QComboBox>(*window, "comboBoxGrid")->setCurrentIndex(Lines);
        const struct {
            const char* name;
            int index;
            const Palette* palette;
        } steps[] = {
            {"dark", 0, &dark}, {"light", 1, &light}, {"dark again", 0, &dark}, {"custom", 2, &custom}};
        for (const auto& step : steps) {
            persistence()->image = QImage(8, 8, QImage::Format_ARGB32);
            persistence()->setVisible(true);
            choose(step.index);
            if (step.index == 2)
                button("applyButton")->click();
            QVERIFY2(drawNextFrame(), step.name);
            QVERIFY2(persistence()->image.isNull() && !persistence()->visible(), step.name);
            const Palette& p = *step.palette;
            QCOMPARE(plot->graph(Ch1Ref)->pen().color().rgb(), p.ch1Ref.rgb());
            QCOMPARE(plot->graph(Ch2Ref)->pen().color().rgb(), p.ch2Ref.rgb());

            const QImage screen = onScreen();
            const QRect area = plot->axisRect()->rect();
            QCOMPARE(mostCommonColour(screen, area.adjusted(2, 2, -2, -2)), p.background);
            const int gridX = qRound(plot->xAxis->coordToPixel(96));
            QVERIFY2(columnShare(screen, gridX, area.top() + 2, area.bottom() - 2, p.grid) > 0.3, step.name);
            bool axisSeen = false;
            for (int x = area.left() - 2; x <= area.left() + 1; ++x)
                axisSeen |= columnShare(screen, x, area.top() + 2, area.bottom() - 2, p.axes) > 0.8;
            QVERIFY2(axisSeen, step.name);
            QVERIFY2(near(screen, flatCh2Point(), 1, p.ch2), step.name);
            QVERIFY2(contains(screen, zeroMarkerRect(), p.ch1), step.name);

            const QImage swatch = child<QLabel>(*window, "labelCH1Color")->grab().toImage();
            QCOMPARE(swatch.pixelColor(swatch.rect().center()), p.ch1);
            const QImage swatch3 = child<QLabel>(*window, "labelCH3Color")->grab().toImage();
            QCOMPARE(swatch3.pixelColor(swatch3.rect().center()), p.ch3);
            const QImage swatch4 = child<QLabel>(*window, "labelCH4Color")->grab().toImage();
            QCOMPARE(swatch4.pixelColor(swatch4.rect().center()), p.ch4);
            const QImage box = child<QGroupBox>(*window, "groupBoxCH1")->grab().toImage();
            QVERIFY2(near(box, QPoint(1, box.height() / 2), 1, p.ch1), step.name);
        }
    }

    void groupBoxStyleText() {
        QVERIFY(start());
        choose(1);
        QCOMPARE(child<QGroupBox>(*window, "groupBoxCH1")->styleSheet(),
                 QStringLiteral("QGroupBox#groupBoxCH1 { border: 2px solid #009600; border-radius: 4px; "
                                "margin-top: 7px; padding-top: 4px; }QGroupBox#groupBoxCH1:disabled { "
                                "border-color: rgba(0, 150, 0, 90); }QGroupBox#groupBoxCH1::title { "
                                "subcontrol-origin: margin; subcontrol-position: top left; left: 7px; "
                                "padding: 0 3px; }"));
    }

    // A stored theme that is not 0, 1 or 2 starts in Dark.
    void badStoredThemeStartsDark_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("5") << QVariant(5);
        QTest::newRow("-1") << QVariant(-1);
        QTest::newRow("x") << QVariant("x");
    }
    void badStoredThemeStartsDark() {
        QFETCH(QVariant, stored);
        QSettings().setValue(QStringLiteral("theme"), stored);
        QVERIFY(start());
        QCOMPARE(child<QComboBox>(*window, "comboBoxTheme")->currentIndex(), 0);
        QCOMPARE(plot->graph(Ch1)->pen().color(), dark.ch1);
    }

    // The custom theme at start-up comes from the stored colours.
    void customThemeAtStartUp() {
        storeCustomColours(custom);
        QSettings().setValue(QStringLiteral("theme"), 2);
        QVERIFY(start());
        QCOMPARE(plot->graph(Ch1)->pen().color(), custom.ch1);
        QCOMPARE(plot->xAxis->grid()->pen().color(), custom.grid);
    }

    // Cancel stores nothing, changes no colour and puts the selection back.
    void cancelKeepsEverything() {
        QVERIFY(start());
        openEditor();
        answerPicker(QColor(1, 2, 3), true);
        button("ch1Button")->click();
        button("cancelButton")->click();
        QVERIFY(!editor()->isVisible());
        QCOMPARE(child<QComboBox>(*window, "comboBoxTheme")->currentIndex(), 0);
        QCOMPARE(plot->graph(Ch1)->pen().color(), dark.ch1);
        QSettings settings;
        settings.beginGroup(QStringLiteral("Theme"));
        QVERIFY(settings.childKeys().isEmpty());
    }

    // A grid colour picked and cancelled does not show at the next grid change.
    void cancelledGridColourIsNotApplied() {
        storeCustomColours(custom);
        QVERIFY(start());
        openEditor();
        button("applyButton")->click();
        openEditor();
        answerPicker(QColor(1, 2, 3), true);
        button("gridButton")->click();
        button("cancelButton")->click();
        child<QComboBox>(*window, "comboBoxGrid")->setCurrentIndex(Full);
        QCOMPARE(plot->xAxis->grid()->pen().color(), custom.grid);
        QCOMPARE(child<QComboBox>(*window, "comboBoxTheme")->currentIndex(), 2);
    }

    // Apply stores all the colours, applies theme 2 and closes; a rejected
    // picker changes nothing.
    void applyStoresAndApplies() {
        QVERIFY(start());
        openEditor();
        answerPicker(QColor(11, 22, 33), true);
        button("ch1Button")->click();
        answerPicker(QColor(44, 55, 66), false);
        button("ch2Button")->click();
        button("applyButton")->click();
        QVERIFY(!editor()->isVisible());
        QCOMPARE(child<QComboBox>(*window, "comboBoxTheme")->currentIndex(), 2);
        QCOMPARE(plot->graph(Ch1)->pen().color(), QColor(11, 22, 33));
        QCOMPARE(plot->graph(Ch2)->pen().color(), dark.ch2);
        QSettings settings;
        settings.beginGroup(QStringLiteral("Theme"));
        QCOMPARE(settings.childKeys().size(), 27);
        QCOMPARE(settings.value(QStringLiteral("isThemeSet")).toInt(), 509);
        QCOMPARE(settings.value(QStringLiteral("ch1")).toString(), QStringLiteral("#0b1621"));
        QCOMPARE(settings.value(QStringLiteral("ch2")).toString(), QStringLiteral("#ff0000"));
    }

    // Enter applies wherever the focus is, a colour button included.
    void enterOnAColourButtonApplies() {
        QVERIFY(start());
        openEditor();
        QPushButton* ch1 = button("ch1Button");
        ch1->setFocus();
        QTest::keyClick(ch1, Qt::Key_Return);
        QVERIFY(!editor()->isVisible());
        QCOMPARE(QSettings().value(QStringLiteral("Theme/isThemeSet")).toInt(), 509);
    }

    // A style may put an accelerator into a button's text: the button
    // still edits its colour.
    void acceleratorInTextStillEdits() {
        QVERIFY(start());
        openEditor();
        button("ch1Button")->setText(QStringLiteral("C&H1"));
        answerPicker(QColor(77, 88, 99), true);
        button("ch1Button")->click();
        button("applyButton")->click();
        QCOMPARE(plot->graph(Ch1)->pen().color(), QColor(77, 88, 99));
    }

    // Closing the window with the editor open closes both, so the program
    // ends, and stores the theme in force, not the "Custom" on show.
    void quitWithTheEditorOpen() {
        QVERIFY(start());
        choose(1);
        openEditor();
        window->close();
        // The program ends when no window is left on the screen.
        for (QWidget* widget : QApplication::topLevelWidgets())
            QVERIFY2(!widget->isVisible(), qPrintable(widget->objectName()));
        window->writeAppSettings();
        QCOMPARE(QSettings().value(QStringLiteral("theme")).toInt(), 1);
    }

private:
    bool start() {
        orvsim::InstrumentConfig config;
        config.registers[RegSampling] = FastTimeBase;
        // CH2's zero line 32 below CH1's: at one height its marker would
        // cover CH1's, which the colour probes look at.
        config.registers[30] = 0xD0;
        if (!openLiveWindow(config, QSize(1280, 800)))
            return false;
        child<QSlider>(*window, "sliderSampling")->setValue(FastTimeBase);
        child<QGroupBox>(*window, "groupBoxCH1")->setChecked(true);
        child<QGroupBox>(*window, "groupBoxCH2")->setChecked(true);
        return drawNextFrame();
    }

    // As a user picks a theme in the combo box.
    void choose(int index) {
        auto* combo = child<QComboBox>(*window, "comboBoxTheme");
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }

    void openEditor() {
        choose(2);
        QVERIFY(editor() && editor()->isVisible());
    }

    static QDialog* editor() {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->inherits("CustomTheme"))
                return static_cast<QDialog*>(widget);
        return nullptr;
    }

    static QPushButton* button(const char* name) {
        return editor()->findChild<QPushButton*>(QLatin1String(name));
    }

    PersistenceItem* persistence() const {
        for (int i = 0; i < plot->itemCount(); ++i)
            if (auto* item = dynamic_cast<PersistenceItem*>(plot->item(i)))
                return item;
        qFatal("no persistence item");
    }

    QRect zeroMarkerRect() const {
        int markers = 0;
        for (int i = 0; i < plot->itemCount(); ++i) {
            auto* marker = dynamic_cast<MarkerPixmap*>(plot->item(i));
            // The two cursor handles come first, then the CH1 zero marker.
            if (marker && ++markers == 3)
                return QRectF(marker->topLeft->pixelPosition() - QPointF(marker->hotSpot),
                              QSizeF(marker->pixmap().size()))
                    .toAlignedRect();
        }
        qFatal("no zero marker");
    }

    static bool contains(const QImage& image, const QRect& rect, const QColor& color) {
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                if (image.rect().contains(x, y) && image.pixelColor(x, y) == color)
                    return true;
        return false;
    }

    static QColor mostCommonColour(const QImage& image, const QRect& rect) {
        QHash<QRgb, int> counts;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                ++counts[image.pixel(x, y)];
        QRgb best = 0;
        int most = -1;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (it.value() > most)
                best = it.key(), most = it.value();
        return QColor::fromRgb(best);
    }

    // The middle of a flat stretch of CH2's square wave, in pixels.
    QPoint flatCh2Point() const {
        const auto data = plot->graph(Ch2)->data();
        for (int i = 4; i + 4 < data->size(); ++i) {
            const double v = data->at(i)->value;
            if (data->at(i - 3)->value == v && data->at(i + 3)->value == v)
                return QPointF(plot->xAxis->coordToPixel(data->at(i)->key), plot->yAxis->coordToPixel(v))
                    .toPoint();
        }
        qFatal("CH2 has no flat stretch");
    }

    // What the screen holds: the backing store after the pending repaints.
    QImage onScreen() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        QCoreApplication::processEvents();
        QPaintDevice* device = plot->backingStore()->paintDevice();
        if (!device || device->devType() != QInternal::Image)
            qFatal("the backing store is not an image");
        const QImage whole = static_cast<QImage*>(device)->convertToFormat(QImage::Format_RGB32);
        return whole.copy(QRect(plot->mapTo(window.get(), QPoint(0, 0)), plot->size()));
    }
};

QTEST_MAIN(TestThemes)
#include "tst_themes.moc"

// Working the plot with the mouse against the simulated instrument: which
// item a press picks, what each drag writes to the instrument, the voltage
// under the pointer, the cursor menu, renaming texts, and the greyed plot.

#include "livewindowfixture.h"
#include "markerpixmap.h"
#include "modalanswerer.h"
#include "plotcompositor.h"
#include "plotitems.h"
#include "screenimage.h"
#include "siminstrument.h"
#include "tellurineinterface.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QInputDialog>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <qcustomplot.h>

#include <map>
#include <memory>

using namespace std::chrono_literals;

namespace {

using namespace plotitems;

// Register values: channel positions as the instrument counts them.
constexpr int positionZero = 0xC0;   // zero line at plot 256
// A register byte r, read as signed, gives the position -2r - 128, and the zero line lies at plot
// 256 plus that. 0x00 gives -128, thus plot 128.
constexpr int positionLowest = 0x00; // -128: plot 128
// -128 as a signed byte gives 256 - 128 = 128, which is kept at 127, thus plot 383.
constexpr int positionTop = 0x80;    // 127: plot 383
// -48 as a signed byte gives 96 - 128 = -32, thus plot 224.
constexpr int positionMinus32 = 0xD0;

using Registers = std::map<int, int>;

// Counts the control transfers with this request code, whatever their index, since the record was
// last cleared; open() clears it at its end.
int requestCount(int request) {
    int n = 0;
    for (const orvsim::Request& r : bus().requests())
        n += r.kind == orvsim::TransferKind::Control && r.request == request;
    return n;
}

// For the request 'b' the tests pass a register number as the index, so this tells how often that
// one register was written.
int controlWrites(int request, int index) {
    int n = 0;
    for (const orvsim::Request& r : bus().requests())
        n += r.kind == orvsim::TransferKind::Control && r.request == request && r.index == index;
    return n;
}

} // namespace

class TestPlotInteraction : public QObject, LiveWindowFixture {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(startSession()); }
    void init() { QSettings().clear(); }
    // QtTest runs this after a failed test as well, so a check that returns early still ends its
    // live session.
    void cleanup() { endLiveTest(); }

    void pressPicksItem_data();
    void pressPicksItem();
    void dragWritesRegisters_data();
    void dragWritesRegisters();
    void sidewaysDragsWriteRegisters_data();
    void sidewaysDragsWriteRegisters();
    void windowMarkersSwapWhenDraggedPast();
    void hoverShowsVoltages_data();
    void hoverShowsVoltages();
    void menuSetsCursorOptions_data();
    void menuSetsCursorOptions();
    void menuClosedChangesNothing();
    void renameText_data();
    void renameText();
    void extremeLevelsKeepMarkersInside_data();
    void extremeLevelsKeepMarkersInside();
    void greyedPlotIsGrey();
    void meterPageAndSnifferGreyThePlot();

private:
    // The window on an instrument whose registers differ from the defaults
    // as given; true once it is streaming, its settings read back.
    bool open(const Registers& registers = {}) {
        orvsim::InstrumentConfig config;
        // The given values replace single registers of the default configuration; the rest keep
        // their defaults. The cast keeps the low eight bits.
        for (const auto& [number, value] : registers)
            config.registers[size_t(number)] = std::uint8_t(value);
        // A window that opened without a single 'u' request does not count as ready.
        if (!openLiveWindow(config) || requestCount('u') < 1)
            return false;
        // What is still queued from the start runs before the record is cleared. The other way
        // round, late transfers would be counted as the test's own.
        QCoreApplication::processEvents();
        bus().clearRequests();
        return true;
    }

    // Asks the window by method name, so the method need not be public. A name that is not in the
    // map gives an invalid variant, which toInt() turns into 0: a misspelled name looks like a
    // value of zero.
    QVariant state(const char* name) const {
        QVariantMap map;
        if (!QMetaObject::invokeMethod(window.get(), "interactionState", Q_RETURN_ARG(QVariantMap, map)))
            qFatal("no interaction state");
        return map.value(QLatin1String(name));
    }

    // Null when the item at this index is of another class, so a changed creation order shows as a
    // failed cast.
    template <typename T> T* item(int index) const { return dynamic_cast<T*>(plot->item(index)); }

    // The pixel a marker's tip points at.
    QPoint hotSpot(int index) const { return item<MarkerPixmap>(index)->topLeft->pixelPosition().toPoint(); }

    // Rounds to whole pixels, so turning the result back into plot values can miss by a little;
    // hence the tolerances in the drag tests.
    QPoint pixelOf(double key, double value) const {
        return QPointF(plot->xAxis->coordToPixel(key), plot->yAxis->coordToPixel(value)).toPoint();
    }

    // A pixel row whose plot value truncates to `value`.
    int rowOf(int value) const {
        // Searches pixel by pixel from the top and does not use pixelOf(), whose rounding could
        // land on a row that truncates to the neighbouring value.
        for (int y = 0; y < plot->height(); ++y) {
            if (int(plot->yAxis->pixelToCoord(y)) == value)
                return y;
        }
        qFatal("no pixel row for %d", value);
    }

    // Sent straight to the plot with no button held, so it counts as hovering and not as a drag.
    void hover(QPoint at) {
        QMouseEvent move(QEvent::MouseMove, at, plot->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(plot, &move);
    }

    // Moves in two steps, halfway and then to the end, so the plot handles a move before the final
    // one. The end may lie outside the plot.
    void drag(QPoint from, QPoint to) {
        QTest::mousePress(plot, Qt::LeftButton, {}, from);
        QTest::mouseMove(plot, (from + to) / 2);
        QTest::mouseMove(plot, to);
        QTest::mouseRelease(plot, Qt::LeftButton, {}, to);
    }

    void openMenu(const QString& entry) {
        // Has to be set up before the event is sent: the menu runs its own event loop, and
        // sendEvent() returns when the menu has closed.
        ModalAnswerer answerer;
        answerer.answer([entry](QWidget* popup) {
            // An empty entry means closing the menu without a choice.
            if (entry.isEmpty())
                QTest::keyClick(popup, Qt::Key_Escape);
            else
                pickFromMenu(popup, entry);
        });
        const QPoint at = pixelOf(128, 256);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, plot->mapToGlobal(at));
        QApplication::sendEvent(plot, &event);
        // An answer still pending would mean that no menu opened.
        QCOMPARE(answerer.pending(), 0);
    }

    QImage onScreen() const { return widgetOnScreen(window.get(), plot); }
};

// ---------------------------------------------------------------------------
// Press: which item

void TestPlotInteraction::pressPicksItem_data() {
    // The part after "=" is the pixel column of a marker's tip, and the press comes at column 1.
    // "logic=2 ch2=4" thus puts the logic marker 1 pixel away and CH2's 3.
    QTest::addColumn<QString>("scene");
    QTest::addColumn<int>("expected");
    // Logic and CH2 markers on one left edge, pressed one pixel left of it:
    // both at distance 1, the logic marker wins the tie.
    QTest::newRow("logic and CH2 at equal distance") << "logic=2 ch2=2" << 9;
    // With all three at distance 1 the order is logic, CH2, CH1; the next row leaves logic out to
    // show CH2 before CH1.
    QTest::newRow("logic, CH2 and CH1 at equal distance") << "logic=2 ch2=2 ch1=2" << 9;
    QTest::newRow("CH2 and CH1 at equal distance") << "ch2=2 ch1=2" << 8;
    QTest::newRow("logic nearer than CH2") << "logic=2 ch2=4" << 9;
    QTest::newRow("CH2 nearer than logic") << "logic=4 ch2=2" << 8;
    QTest::newRow("CH1 nearer than CH2") << "ch2=4 ch1=2" << 7;
    // Both tips share one pixel here, and the cursor handle comes first.
    QTest::newRow("handle over a zero marker") << "handle" << 0;
    QTest::newRow("time cursor handle") << "time handle" << 2;
    QTest::newRow("trigger marker") << "trigger" << 4;
    QTest::newRow("CH1 zero line") << "ch1 line" << 10;
    // In XY mode the same press picks nothing, which reads as 13.
    QTest::newRow("CH1 zero line in XY mode") << "ch1 line xy" << 13;
    QTest::newRow("both zero lines together: CH2") << "both lines" << 11;
    QTest::newRow("plot area") << "area" << 12;
    QTest::newRow("plot area in XY mode") << "area xy" << 13;
    // At the slow time base the plot area cannot be dragged, while the zero line, two rows below
    // this one's pair, still can.
    QTest::newRow("plot area at a slow time base") << "area slow" << 13;
    QTest::newRow("CH1 zero line at a slow time base") << "ch1 line slow" << 10;
    QTest::newRow("outside the axes") << "outside" << 13;
}

void TestPlotInteraction::pressPicksItem() {
    QFETCH(QString, scene);
    QFETCH(int, expected);
    // CH2's zero line at plot 224 (with CH1's at 256 unless both are wanted
    // there); CH1 voltage cursors and the time cursors.
    const bool together = scene == QLatin1String("both lines");
    // 0x28 in register 6 is 0x08 for voltage cursors on CH1 plus 0x20 for the time cursors, so
    // both kinds of handle are there to press.
    QVERIFY(open({{30, together ? positionZero : positionMinus32}, {6, 0x28}}));
    // 13 means nothing selected; the press must start from that state.
    QCOMPARE(state("selectedItem").toInt(), 13);

    if (scene.contains(QLatin1String("xy")))
        window->findChild<QCheckBox*>(QStringLiteral("checkBoxXYMode"))->click();
    if (scene.contains(QLatin1String("slow")))
        window->findChild<QSlider*>(QStringLiteral("sliderSampling"))->setValue(11);

    QPoint press;
    // Value 400 keeps the row of markers well away from the zero lines at 256 and 224.
    const int y = pixelOf(0, 400).y();
    if (scene.contains(QLatin1Char('='))) {
        // Markers placed by hand with their tips on one row.
        for (int index : {Ch1ZeroMarker, Ch2ZeroMarker, ChdZeroMarker})
            item<MarkerPixmap>(index)->setVisible(false);
        // Just the markers the scene names are shown again; one left visible from the start could
        // win the press.
        for (const QString& part : scene.split(QLatin1Char(' '))) {
            const int index = part.startsWith(QLatin1String("logic")) ? ChdZeroMarker
                              : part.startsWith(QLatin1String("ch2")) ? Ch2ZeroMarker
                                                                      : Ch1ZeroMarker;
            auto* marker = item<MarkerPixmap>(index);
            // With the hot spot at column 0 the tip is the picture's left edge, so the coordinates
            // set below are those of the tip.
            QCOMPARE(marker->hotSpot.x(), 0);
            marker->topLeft->setCoords(part.section(QLatin1Char('='), 1).toInt(), y);
            marker->setVisible(true);
        }
        // One pixel from a tip at 2 and three from a tip at 4.
        press = QPoint(1, y);
    } else if (scene == QLatin1String("handle")) {
        auto* handle = item<MarkerPixmap>(HorizontalHandleA);
        QVERIFY(handle->visible());
        // Moves the cursor handle onto CH1's zero marker so that one press hits both.
        handle->topLeft->setPixelPosition(item<MarkerPixmap>(Ch1ZeroMarker)->topLeft->pixelPosition());
        press = hotSpot(HorizontalHandleA);
    } else if (scene == QLatin1String("time handle")) {
        auto* handle = item<QCPItemPixmap>(VerticalHandleA);
        QVERIFY(handle->visible());
        // This handle is a plain pixmap without a hot spot, so the press goes two pixels inside
        // its top left corner.
        press = handle->topLeft->pixelPosition().toPoint() + QPoint(2, 2);
    } else if (scene == QLatin1String("trigger")) {
        item<MarkerPixmap>(TriggerMarker)->setVisible(true);
        press = hotSpot(TriggerMarker);
    } else if (scene.startsWith(QLatin1String("ch1 line"))) {
        // Three pixels below the line, so the line must be picked from near it and not just
        // exactly on it. CH2's line lies apart at 224.
        press = pixelOf(128, 256) + QPoint(0, 3);
    } else if (together) {
        press = pixelOf(128, 256);
    } else if (scene.startsWith(QLatin1String("area"))) {
        // Value 100 is far from both zero lines, so that nothing but the free plot area is under
        // the pointer.
        press = pixelOf(128, 100);
    } else if (scene == QLatin1String("outside")) {
        press = QPoint(plot->width() - 2, plot->height() / 3);
        // Makes sure the point is really beyond the axes; otherwise the row would test the plot
        // area again.
        QVERIFY(!plot->axisRect()->rect().contains(press));
    }

    QTest::mousePress(plot, Qt::LeftButton, {}, press);
    // Read while the button is down, because the release sets it back to 13. The release comes
    // before the comparison, so a wrong pick does not leave the button pressed.
    const int picked = state("selectedItem").toInt();
    QTest::mouseRelease(plot, Qt::LeftButton, {}, press);
    QCOMPARE(picked, expected);
    QCOMPARE(state("selectedItem").toInt(), 13);
}

// ---------------------------------------------------------------------------
// Drag: members and registers

void TestPlotInteraction::dragWritesRegisters_data() {
    QTest::addColumn<int>("cursorOption");
    QTest::addColumn<int>("ch1Position");
    QTest::addColumn<QString>("grab");
    // The pointer goes 100 pixels beyond the plot, so the expected values come from the limits and
    // not from the exact pixel.
    QTest::addColumn<int>("toY"); // pixels past the plot's top (< 0) or bottom (> 0)
    QTest::addColumn<QString>("member");
    QTest::addColumn<int>("memberValue");
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("regValue");

    // Register 17 = 127 - clamp(clamp(A, 8, 504) - zero + 256, 0, 511) / 4.
    QTest::newRow("CH1 cursor A past the bottom")
        << 0x08 << positionZero << "A" << 100 << "ch1CursorA" << 8 << 17 << 125;
    // 504 - 256 + 256 = 504, a quarter of it is 126, and 127 - 126 = 1.
    QTest::newRow("CH1 cursor A past the top")
        << 0x08 << positionZero << "A" << -100 << "ch1CursorA" << 504 << 17 << 1;
    // With the zero line at 128, 504 - 128 + 256 = 632 is cut to 511; 511 / 4 = 127 leaves 0.
    QTest::newRow("CH1 cursor A past the top, zero at its lowest")
        << 0x08 << positionLowest << "A" << -100 << "ch1CursorA" << 511 << 17 << 0;
    // With the zero line at 383, 8 - 383 + 256 = -119 is raised to 0, so the register gets the
    // full 127.
    QTest::newRow("CH1 cursor A past the bottom, zero at its highest")
        << 0x08 << positionTop << "A" << 100 << "ch1CursorA" << 0 << 17 << 127;
    // The same drag as in the first row, seen in the plot's own value, which keeps to 8..504
    // before the zero line is taken off.
    QTest::newRow("voltage cursor past the bottom stays 8")
        << 0x08 << positionZero << "A" << 100 << "horizontalCursorA" << 8 << 17 << 125;
    // 504 - 224 + 256 = 536 is cut to 511. 0x10 puts the cursors on CH2, whose cursor B goes to
    // register 20.
    QTest::newRow("CH2 cursor B past the top, zero at 224")
        << 0x10 << positionZero << "B" << -100 << "ch2CursorB" << 511 << 20 << 0;
    // Register 25 never leaves 3..252; higher levels are drawn lower.
    QTest::newRow("trigger level past the top")
        << 0x00 << positionZero << "trigger" << -100 << "triggerLevel" << 3 << 25 << 3;
    QTest::newRow("trigger level past the bottom")
        << 0x00 << positionZero << "trigger" << 100 << "triggerLevel" << 252 << 25 << 252;
    // Zero marker: plot 384 gives position 128, kept at 127; register 29 =
    // -((position + 128) / 2).
    QTest::newRow("CH1 zero marker past the top")
        << 0x00 << positionZero << "ch1 marker" << -100 << "ch1Position" << 127 << 29 << 0x81;
    // (-127 + 128) / 2 is 0 in whole numbers, so the register gets 0. At the top, 255 / 2 = 127
    // gives -127, which is 0x81 as a byte.
    QTest::newRow("CH1 zero marker past the bottom")
        << 0x00 << positionZero << "ch1 marker" << 100 << "ch1Position" << -127 << 29 << 0x00;
    // With all eight bits shown the register says 0 for every position.
    QTest::newRow("logic marker past the bottom")
        << 0x00 << positionZero << "logic marker" << 100 << "chdPosition" << 0 << 31 << 0x00;
}

void TestPlotInteraction::dragWritesRegisters() {
    QFETCH(int, cursorOption);
    QFETCH(int, ch1Position);
    QFETCH(QString, grab);
    QFETCH(int, toY);
    QFETCH(QString, member);
    QFETCH(int, memberValue);
    QFETCH(int, reg);
    QFETCH(int, regValue);
    QVERIFY(open({{6, cursorOption}, {29, ch1Position}, {30, positionMinus32}})); // CH2's marker off CH1's

    const int index = grab == QLatin1String("A")            ? HorizontalHandleA
                      : grab == QLatin1String("B")          ? HorizontalHandleB
                      : grab == QLatin1String("trigger")    ? TriggerMarker
                      : grab == QLatin1String("ch1 marker") ? Ch1ZeroMarker
                                                            : ChdZeroMarker;
    auto* marker = item<MarkerPixmap>(index);
    // Some of these markers may be hidden with the row's settings, so the one to be grabbed is
    // shown first.
    marker->setVisible(true);
    const QPoint from = hotSpot(index);
    // A negative toY is itself a row above the plot; a positive one is added to the height. The
    // column stays the same, so the drag is purely vertical.
    const QPoint to(from.x(), toY < 0 ? toY : plot->height() + toY);
    drag(from, to);

    QCOMPARE(state(member.toLatin1()).toInt(), memberValue);
    // At least one, because a drag has several steps and each may write; the value left in the
    // instrument is what counts below.
    QVERIFY2(controlWrites('b', reg) >= 1, "the register was not written");
    QCOMPARE(int(instrument->registerValue(reg)), regValue);
    // Every marker stays on the plot.
    const QRect inside = plot->rect();
    // The pointer ended outside the plot, but the marker's tip must not have followed it there.
    QVERIFY2(inside.contains(hotSpot(index)),
             qPrintable(QStringLiteral("%1,%2").arg(hotSpot(index).x()).arg(hotSpot(index).y())));
}

void TestPlotInteraction::sidewaysDragsWriteRegisters_data() {
    QTest::addColumn<QString>("grab");
    QTest::addColumn<double>("toKey"); // where the pointer goes; the zero line moves by value
    QTest::addColumn<double>("toValue");
    QTest::addColumn<QString>("member");
    QTest::addColumn<int>("memberValue");
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("regValue");
    // Allowed difference in register steps. Rows that run into a limit allow none, as the limit
    // does not depend on pixel rounding.
    QTest::addColumn<int>("tolerance");
    // Register 15 = key x 128 / 256; the key stays within 0..255.
    QTest::newRow("time cursor A to key 200")
        << "time A" << 200.5 << 500.0 << "verticalCursorA" << 200 << 15 << 100 << 1;
    // The key is cut to 255, and 255 x 128 / 256 is 127 in whole numbers.
    QTest::newRow("time cursor A past the right")
        << "time A" << 400.0 << 500.0 << "verticalCursorA" << 255 << 15 << 127 << 0;
    QTest::newRow("time cursor A past the left")
        << "time A" << -100.0 << 500.0 << "verticalCursorA" << 0 << 15 << 0 << 0;
    // The trace dragged 40 keys left: 20 samples later (register 14).
    QTest::newRow("plot area 40 keys left")
        << "area" << 88.0 << 100.0 << "horizontalOffset" << 20 << 14 << 20 << 1;
    // CH2's zero line (at 224) lifted by 32: position 0, register 30 =
    // -((0 + 128) / 2) = 0xC0.
    QTest::newRow("CH2 zero line up by 32")
        << "ch2 line" << 128.0 << 256.0 << "ch2Position" << 0 << 30 << 0xC0 << 1;
}

void TestPlotInteraction::sidewaysDragsWriteRegisters() {
    QFETCH(QString, grab);
    QFETCH(double, toKey);
    QFETCH(double, toValue);
    QFETCH(QString, member);
    QFETCH(int, memberValue);
    QFETCH(int, reg);
    QFETCH(int, regValue);
    QFETCH(int, tolerance);
    // Time cursors on, the horizontal offset at 0 so that the member starts from a known value,
    // and CH2's zero line at 224, apart from CH1's.
    QVERIFY(open({{6, 0x20}, {14, 0}, {30, positionMinus32}}));
    QPoint from;
    if (grab == QLatin1String("time A")) {
        auto* handle = item<QCPItemPixmap>(VerticalHandleA);
        from = handle->topLeft->pixelPosition().toPoint() + QPoint(2, 2);
    } else if (grab == QLatin1String("area")) {
        from = pixelOf(128, 100);
    } else {
        // CH2's zero line, the remaining case; it is pressed at the middle key, away from the
        // markers.
        from = pixelOf(128, 224);
    }
    drag(from, pixelOf(toKey, toValue));
    // One step of the cursor and position registers is two keys or two plot values, so the member
    // may differ by twice the register's tolerance.
    QVERIFY(std::abs(state(member.toLatin1()).toInt() - memberValue) <= 2 * tolerance);
    QVERIFY2(controlWrites('b', reg) >= 1, "the register was not written");
    QVERIFY2(std::abs(int(instrument->registerValue(reg)) - regValue) <= tolerance,
             qPrintable(QString::number(instrument->registerValue(reg))));
}

void TestPlotInteraction::windowMarkersSwapWhenDraggedPast() {
    QVERIFY(open()); // window levels 160 and 96
    auto* a = item<MarkerPixmap>(WindowTriggerA);
    auto* b = item<MarkerPixmap>(WindowTriggerB);
    // Both are shown by hand because the default settings need not have the window trigger chosen.
    a->setVisible(true);
    b->setVisible(true);
    QCOMPARE(state("windowTriggerHigh").toInt(), 160);
    QCOMPARE(state("windowTriggerLow").toInt(), 96);

    // A (the upper) dragged from 160 down to level 60, below B's 96: the
    // pointer now drags B, at the lower level.
    const QPoint from = hotSpot(WindowTriggerA);
    QTest::mousePress(plot, Qt::LeftButton, {}, from);
    QCOMPARE(state("selectedItem").toInt(), 5);
    // A level L is drawn at plot 2 x (255 - L), so level 60 is plot 390, further up than B's 96 at
    // plot 318.
    const QPoint to(from.x(), pixelOf(0, 2 * (255 - 60)).y());
    QTest::mouseMove(plot, to);
    // The pick changes in the middle of the drag, without a new press: 5 is marker A, 6 is marker
    // B.
    QCOMPARE(state("selectedItem").toInt(), 6);
    // The outline marks the marker being dragged, so it has to move over together with the pick.
    QCOMPARE(b->pen().style(), Qt::SolidLine);
    QCOMPARE(a->pen().style(), Qt::NoPen);
    QVERIFY(std::abs(state("windowTriggerLow").toInt() - 60) <= 1);
    // A takes over the level that B had, so high stays at or above low at every moment.
    QCOMPARE(state("windowTriggerHigh").toInt(), 96);
    // Further down and back up past 96 again: A once more.
    QTest::mouseMove(plot, QPoint(from.x(), pixelOf(0, 2 * (255 - 200)).y()));
    QCOMPARE(state("selectedItem").toInt(), 5);
    // Let go at the starting pixel, level 160, while register 26 is expected near 200: the level
    // comes from the last move, not from the release.
    QTest::mouseRelease(plot, Qt::LeftButton, {}, from);

    // Register 26 holds the higher level and 27 the lower, and the order must hold after both
    // swaps.
    QVERIFY(instrument->registerValue(26) >= instrument->registerValue(27));
    QCOMPARE(int(instrument->registerValue(27)), 96);
    QVERIFY(std::abs(int(instrument->registerValue(26)) - 200) <= 1);
    QVERIFY(controlWrites('b', 26) >= 1);
    // Once for the way down to about 60 and once for the return to 96.
    QVERIFY(controlWrites('b', 27) >= 2);
    // The markers show the levels: A, the higher level, lower on the plot
    // (samples are drawn upside down).
    QVERIFY(a->topLeft->pixelPosition().y() > b->topLeft->pixelPosition().y());
    // The post-trigger count followed the marker's key.
    QVERIFY(controlWrites('j', 0) >= 1);
    const int triggerPosition = state("triggerPosition").toInt();
    // The count takes two registers, low byte in 22 and high byte in 23, because 256 does not fit
    // in one.
    QCOMPARE(int(instrument->registerValue(22)) | int(instrument->registerValue(23)) << 8,
             256 - triggerPosition);
}

// ---------------------------------------------------------------------------
// Hover

void TestPlotInteraction::hoverShowsVoltages_data() {
    QTest::addColumn<bool>("ch1");
    QTest::addColumn<bool>("ch2");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    // Gains 1.28 V a division (64 values); CH1's zero at 256, CH2's at 224.
    QTest::newRow("CH1") << true << false << 320 << " 1.280V";
    // 192 - 256 = -64, one division below zero.
    QTest::newRow("CH1 below its zero") << true << false << 192 << "-1.280V";
    // 320 - 224 = 96, a division and a half: 1.5 x 1.28 V = 1.92 V. The blank in front is the
    // place of the sign.
    QTest::newRow("CH2 alone, no leading blank") << false << true << 320 << " 1.920V";
    // One blank parts the two readings; the second blank is again the sign's place.
    QTest::newRow("both") << true << true << 320 << " 1.280V  1.920V";
    QTest::newRow("none") << false << false << 320 << "";
}

void TestPlotInteraction::hoverShowsVoltages() {
    QFETCH(bool, ch1);
    QFETCH(bool, ch2);
    QFETCH(int, value);
    QFETCH(QString, text);
    // Registers 1 and 2 switch the channels on or off, and 2 in registers 12 and 13 selects the
    // gain the expected voltages are based on.
    QVERIFY(open({{1, ch1 ? 0x01 : 0x00}, {2, ch2 ? 0x01 : 0x00}, {12, 2}, {13, 2}, {30, positionMinus32}}));
    // rowOf() gives a row that truncates to exactly the wanted value; a rounded pixel could be one
    // value off and change the last digits.
    hover(QPoint(pixelOf(128, 0).x(), rowOf(value)));
    QCOMPARE(qobject_cast<QCPItemText*>(plot->item(Hover))->text(), text);
    // The open hand is expected even with no channel shown and the text empty.
    QCOMPARE(plot->cursor().shape(), Qt::OpenHandCursor);
}

// ---------------------------------------------------------------------------
// The cursor menu

void TestPlotInteraction::menuSetsCursorOptions_data() {
    // Bits of register 6 as the rows use them: 0x08 and 0x10 voltage cursors on CH1 and CH2, 0x20
    // time cursors, 0x02 automatic placement, 0x04 following the signal.
    QTest::addColumn<int>("before");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("after");
    QTest::newRow("no horizontal cursor") << 0x28 << "No horizontal cursor" << 0x20;
    QTest::newRow("on CH1") << 0x20 << "Horizontal cursor on CH1" << 0x28;
    // The channels exclude each other: 0x08 goes when 0x10 comes, and 0x20 stays.
    QTest::newRow("on CH2") << 0x28 << "Horizontal cursor on CH2" << 0x30;
    QTest::newRow("vertical cursors off") << 0x20 << "Vertical cursors" << 0x00;
    QTest::newRow("vertical cursors on") << 0x00 << "Vertical cursors" << 0x20;
    // 0x04 is taken away as 0x02 is set; two rows on, the same happens the other way round.
    QTest::newRow("automatic clears follow") << 0x24 << "Place the horizontal cursor automatically" << 0x22;
    QTest::newRow("automatic off") << 0x22 << "Place the horizontal cursor automatically" << 0x20;
    QTest::newRow("follow clears automatic") << 0x22 << "Follow the signal at the vertical cursor" << 0x24;
    QTest::newRow("bit 6 as read back is kept") << 0x60 << "Vertical cursors" << 0x40;
}

void TestPlotInteraction::menuSetsCursorOptions() {
    QFETCH(int, before);
    QFETCH(QString, entry);
    QFETCH(int, after);
    QVERIFY(open({{6, before}}));
    openMenu(entry);
    // Exactly one write, so a change of two bits must reach the register in a single value.
    QCOMPARE(controlWrites('b', 6), 1);
    QCOMPARE(int(instrument->registerValue(6)), after);
    // Either channel's bit makes the voltage cursors visible.
    const bool voltage = after & 0x18;
    QCOMPARE(item<MarkerPixmap>(HorizontalHandleA)->visible(), voltage);
    QCOMPARE(plot->item(DeltaV)->visible(), voltage);
    QCOMPARE(item<QCPItemPixmap>(VerticalHandleA)->visible(), bool(after & 0x20));
}

void TestPlotInteraction::menuClosedChangesNothing() {
    QVERIFY(open({{6, 0x28}}));
    // An empty entry closes the menu with Escape.
    openMenu(QString());
    QCOMPARE(controlWrites('b', 6), 0);
    // The window's own state must still match 0x28: cursors on CH1 and the time cursors on.
    QCOMPARE(state("horizontalCursorChannel").toInt(), 1);
    QCOMPARE(state("verticalCursors").toBool(), true);
}

// ---------------------------------------------------------------------------
// Renaming

void TestPlotInteraction::renameText_data() {
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("accepted") << true << "Rise"
                              << "Rise";
    // An empty text that was accepted is a valid name and clears the label; it must not be taken
    // for a cancelled dialog.
    QTest::newRow("accepted empty") << true << ""
                                    << "";
    QTest::newRow("accepted 10000 characters")
        << true << QString(10000, QLatin1Char('x')) << QString(10000, QLatin1Char('x'));
    QTest::newRow("cancelled") << false << "Rise"
                               << "ΔV = 0 V";
}

void TestPlotInteraction::renameText() {
    QFETCH(bool, accept);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    // The voltage cursors have to be on, since their read-out is the text to be renamed.
    QVERIFY(open({{6, 0x28}}));
    auto* text = qobject_cast<QCPItemText*>(plot->item(DeltaV));
    QVERIFY(text->visible());
    // Sets a known text, so that what the dialog offers and what cancelling leaves can be compared
    // exactly.
    text->setText(QStringLiteral("ΔV = 0 V"));

    ModalAnswerer answerer;
    QString title, label, offered;
    // Captures by reference, which holds because the dialog is answered before the double-click
    // below returns.
    answerer.answer([&](QWidget* modal) {
        auto* dialog = qobject_cast<QInputDialog*>(modal);
        // Inside the lambda this leaves just the lambda; the comparisons after the double-click
        // then find the title empty.
        QVERIFY(dialog);
        title = dialog->windowTitle();
        label = dialog->labelText();
        offered = dialog->textValue();
        // Typed before the choice in both cases, so that the cancelled row shows the typed text
        // being thrown away.
        dialog->setTextValue(typed);
        accept ? dialog->accept() : dialog->reject();
    });
    // The middle between the left and right anchors lies on the text whatever its width.
    QTest::mouseDClick(plot, Qt::LeftButton, {},
                       ((text->left->pixelPosition() + text->right->pixelPosition()) / 2).toPoint());
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(title, QStringLiteral("Rename"));
    QCOMPARE(label, QStringLiteral("New Label:"));
    QCOMPARE(offered, QStringLiteral("ΔV = 0 V"));
    QCOMPARE(text->text(), shown);
    plot->replot(); // a long or empty text draws
}

// ---------------------------------------------------------------------------
// Placement from read-back levels

void TestPlotInteraction::extremeLevelsKeepMarkersInside_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("position");
    // The trigger's key is 256 minus this count: 256 puts it at key 0, and 0 puts it at key 256,
    // one past the last.
    QTest::addColumn<int>("postTrigger");
    QTest::addColumn<bool>("smallest");
    // Level 0 over the highest zero line lies above the plot (127 + 2 x 255),
    // 255 over the lowest below it (-128).
    QTest::newRow("0, CH1 highest, trigger at the start") << 0 << positionTop << 256 << false;
    QTest::newRow("255, CH1 lowest, trigger past the end") << 255 << positionLowest << 0 << false;
    QTest::newRow("0 on the smallest plot") << 0 << positionTop << 0 << true;
    QTest::newRow("255 on the smallest plot") << 255 << positionLowest << 256 << true;
}

void TestPlotInteraction::extremeLevelsKeepMarkersInside() {
    QFETCH(int, level);
    QFETCH(int, position);
    QFETCH(int, postTrigger);
    QFETCH(bool, smallest);
    // 0x38 asks for voltage cursors on both channels and for the time cursors. The count is split
    // into bytes, 256 giving 0 in register 22 and 1 in 23, and each cursor pair sits at opposite
    // ends, 0 and 127.
    QVERIFY(open({{6, 0x38},
                  {25, level},
                  {26, level},
                  {27, level},
                  {29, position},
                  {30, position},
                  {31, 0},
                  {22, postTrigger & 0xFF},
                  {23, postTrigger >> 8},
                  {17, 0},
                  {18, 127},
                  {19, 0},
                  {20, 127}}));
    if (smallest) {
        window->resize(window->minimumSizeHint());
        // The layout may take a while to shrink the plot, and markers placed before that would be
        // checked against the wrong size.
        QTRY_VERIFY_WITH_TIMEOUT(plot->width() <= 300, 5000);
    }
    // Places the trigger markers anew, by method name, for the plot's current size.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "updateTriggerPos"));
    QCoreApplication::processEvents();
    const QRect inside = plot->rect();
    // Hidden markers are checked as well, since a tip has a position whether or not its marker is
    // shown.
    for (int index : {HorizontalHandleA, HorizontalHandleB, Ch1ZeroMarker, Ch2ZeroMarker, ChdZeroMarker,
                      TriggerMarker, WindowTriggerA, WindowTriggerB}) {
        const QPoint at = hotSpot(index);
        QVERIFY2(inside.contains(at), qPrintable(QStringLiteral("item %1 at %2,%3 outside %4x%5")
                                                     .arg(index)
                                                     .arg(at.x())
                                                     .arg(at.y())
                                                     .arg(inside.width())
                                                     .arg(inside.height())));
    }
}

// ---------------------------------------------------------------------------
// Greying

void TestPlotInteraction::greyedPlotIsGrey() {
    QVERIFY(open());
    auto* compositor = plot->findChild<PlotCompositor*>();
    QVERIFY(compositor);
    auto colouredPixels = [](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // A pure grey has equal parts and a spread of 0. The limit of 24 lets through
                // nearly grey pixels, and the comparison adds 1 for each pixel above it.
                n += std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 24;
            }
        }
        return n;
    };
    // Checks each time that the compositor is at work, so that the images compared below come from
    // its way of drawing.
    auto drawFrames = [&] {
        QVERIFY(drawNextFrame());
        QVERIFY(compositor->composing());
    };
    drawFrames();
    // Shows that there is colour to lose; without it the 0 below would prove nothing.
    QVERIFY(colouredPixels(onScreen()) > 100);

    QVERIFY(QMetaObject::invokeMethod(window.get(), "setPlotGrayed", Q_ARG(bool, true)));
    QVERIFY(state("plotGrayed").toBool());
    QVERIFY(!plot->isEnabled());
    // A new frame is drawn while the plot is grey, because the greying must also hold for what
    // arrives after it was switched on.
    drawFrames();
    QCOMPARE(colouredPixels(onScreen()), 0);

    QVERIFY(QMetaObject::invokeMethod(window.get(), "setPlotGrayed", Q_ARG(bool, false)));
    QVERIFY(plot->isEnabled());
    // Another frame, so that the image read is one drawn after the greying was lifted.
    drawFrames();
    QVERIFY(colouredPixels(onScreen()) > 100);
}

// The meter page greys the plot, and so does a running sniffer on any page;
// the oscilloscope page with the sniffer stopped brings it back.
void TestPlotInteraction::meterPageAndSnifferGreyThePlot() {
    QVERIFY(open());
    auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("tabWidgetMain"));
    // The page that is open at the start is kept as the oscilloscope page to come back to.
    QWidget* oscilloscope = tabs->currentWidget();
    // Reads the state and checks that it fits the widget: a grey plot has a graphics effect and is
    // disabled, any other has no effect and is enabled.
    auto grayed = [&] {
        const bool member = state("plotGrayed").toBool();
        if (member != (plot->graphicsEffect() != nullptr) || member == plot->isEnabled())
            qFatal("the plot's effect and enabled state do not follow its greying");
        return member;
    };
    tabs->setCurrentWidget(window->findChild<QWidget*>(QStringLiteral("tabMeter")));
    QVERIFY(grayed());
    tabs->setCurrentWidget(oscilloscope);
    QVERIFY(!grayed());

    auto* sniffer = window->findChild<QPushButton*>(QStringLiteral("pushButtonSnifferStart"));
    tabs->setCurrentWidget(window->findChild<QWidget*>(QStringLiteral("tabSniffer")));
    sniffer->click();
    // Back on the oscilloscope page with the sniffer still running, so the greying now comes from
    // the sniffer and not from the page.
    tabs->setCurrentWidget(oscilloscope);
    QVERIFY(grayed());
    tabs->setCurrentWidget(window->findChild<QWidget*>(QStringLiteral("tabSniffer")));
    // The same button stops the sniffer on the second click, which takes away the last reason for
    // the grey.
    sniffer->click();
    tabs->setCurrentWidget(oscilloscope);
    QVERIFY(!grayed());
}

QTEST_MAIN(TestPlotInteraction)
#include "tst_plotinteraction.moc"

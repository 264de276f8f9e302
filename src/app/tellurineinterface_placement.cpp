// Placement of the plot's markers and cursor items from the register values,
// the trigger picture's colour and sense, and the run state shown on the
// start/stop button. The interaction file moves these items by hand; this one
// puts them where the instrument's settings say they are.

#include "tellurineinterface.h"

#include "markerpixmap.h"
#include "scaletables.h"
#include "ui_tellurineinterface.h"

#include <QPushButton>
#include <QStyle>

#include <qcustomplot.h>

#include <algorithm>

// ---------------------------------------------------------------------------
// Trigger markers

void TellurineInterface::placeTriggerMarkers() {
    // The markers exist only once createCursorItems has run, and an earlier call has nothing to
    // place. It makes triggerMarker first and both window markers right after it, so this one
    // check covers all three.
    if (!triggerMarker)
        return;
    QCustomPlot* plot = ui->customPlot;
    // One step of trigger position or offset is two keys on the x axis: position 100 with offset
    // 30 gives key 140. Equal values put the marker at key 0, the left end of the axis.
    const double x = plot->xAxis->coordToPixel(2.0 * (triggerPosition - horizontalOffset));
    // Only sources 0 and 1, the two analog channels, have a level that can be drawn as a height on
    // a trace.
    if (ui->comboBoxTriggerSource->currentIndex() <= 1) {
        const struct {
            MarkerPixmap* marker;
            int level;
        } placements[] = {
            {triggerMarker, triggerLevel},
            {windowTriggerMarkerA, windowTriggerHigh},
            {windowTriggerMarkerB, windowTriggerLow},
        };
        for (const auto& p : placements)
            moveMarker(p.marker, QPointF(x, plot->yAxis->coordToPixel(triggerLevelY(p.level))));
    } else {
        // For the other sources only x follows the registers. The marker keeps its present height,
        // and the window markers are not moved.
        moveMarker(triggerMarker, QPointF(x, triggerMarker->topLeft->pixelPosition().y()));
    }
}

// Asks for a redraw only when the marker really moves: the placement is run
// again 100 ms after every read-back, and an unneeded request would draw a
// frame early, past the redraw pacing.
void TellurineInterface::moveMarker(MarkerPixmap* marker, QPointF pixel) {
    // Clamping comes before the comparison: a marker held at the edge would otherwise differ from
    // its raw target on every run and request a redraw each time.
    const QPointF at = clampToPlotArea(pixel);
    if (marker->topLeft->pixelPosition() == at)
        return;
    marker->topLeft->setPixelPosition(at);
    replotRequested = true;
}

// Unlike moveMarker this requests no redraw and does not check the marker, so it may be called
// only after the plot's items exist, and the caller has to see to the redraw.
void TellurineInterface::setTriggerMarkerPosition(QPointF pixel) {
    triggerMarker->topLeft->setPixelPosition(clampToPlotArea(pixel));
}

// A level step is two plot units, and a higher level lies lower unless the source is inverted.
// With position 0, level 100 gives 2 * 155 = 310, or 200 when inverted. A source other than 1 is
// measured from CH1's position.
double TellurineInterface::triggerLevelY(int level) const {
    const int source = ui->comboBoxTriggerSource->currentIndex();
    const int position = source == 1 ? ch2Position : ch1Position;
    return triggerSourceInverted() ? position + 2.0 * level : position + 2.0 * (255 - level);
}

// The limits are those of the whole widget in pixels, not of the axis rectangle. In a widget 800
// pixels wide x stays within 16 to 783. From firstSlowTimeBase upward the given x is ignored and
// the marker is pinned near the left edge.
QPointF TellurineInterface::clampToPlotArea(QPointF pixel) const {
    const QRect area = ui->customPlot->rect();
    const double x = ui->sliderSampling->value() >= firstSlowTimeBase
                         ? 10.0
                         : qBound(16.0, pixel.x(), double(area.right() - 16));
    return QPointF(x, qBound(16.0, pixel.y(), double(area.bottom() - 16)));
}

QColor TellurineInterface::triggerSourceColor() const {
    const int source = ui->comboBoxTriggerSource->currentIndex();
    if (source == 0 || source == 1)
        return traceColors[size_t(source)];
    // These eight sources share one colour; whatever is left, including no selection (-1), takes
    // the colour of the axes.
    if (source >= 2 && source <= 9)
        return traceColors[4];
    return axesPen.color();
}

bool TellurineInterface::triggerSourceInverted() const {
    switch (ui->comboBoxTriggerSource->currentIndex()) {
    case 0:
        return ui->checkBoxCH1Invert->isChecked();
    case 1:
        return ui->checkBoxCH2Invert->isChecked();
    default:
        return false;
    }
}

// Does nothing while the window is still being initialised; placeTriggerMarkers itself has no such
// check.
void TellurineInterface::updateTriggerPos() {
    if (!initializing)
        placeTriggerMarkers();
}

// ---------------------------------------------------------------------------
// Cursor and zero items

QRect TellurineInterface::visiblePlotRect() const {
    // A hidden widget has an empty visible region. Its right edge would be -1 and turn the cursor
    // step negative, so the full rectangle stands in.
    const QRect shown = ui->customPlot->visibleRegion().boundingRect();
    return shown.isEmpty() ? ui->customPlot->rect() : shown;
}

void TellurineInterface::setVerticalCursors() {
    if (!verticalCursorHandleA)
        return;
    // The screen is split into 128 columns, and the step is chosen so that in column 127 the
    // handle's right side meets the visible edge. With the edge at 799 and a picture 37 pixels
    // wide the step is 6, and a key halfway across, column 64, lands at pixel 384.
    const double step = (visiblePlotRect().right() - verticalCursorHandleA->pixmap().width()) / 127.0;
    auto column = [this](int key) { return int(key * 128.0 / samplesPerScreen); };
    verticalCursorHandleA->topLeft->setCoords(column(verticalCursorA) * step, 10);
    verticalCursorHandleB->topLeft->setCoords(column(verticalCursorB) * step, 10);
    replotRequested = true;
}

void TellurineInterface::placeZeroMarkers() {
    // The last zero marker to be created, so when it exists the two channel markers do too.
    if (!chdZeroMarker)
        return;
    moveZeroMarker(ch1ZeroMarker, ch1ZeroLevel);
    moveZeroMarker(ch2ZeroMarker, ch2ZeroLevel);
    // Position 3 gives 170. The result is kept in the member because createCursorItems also reads
    // it for the marker's first height.
    chdMarkerLevel = chdPosition * 50 + 20;
    moveZeroMarker(chdZeroMarker, chdMarkerLevel);
}

void TellurineInterface::updateCursorItems() {
    if (!horizontalCursorHandleA)
        return;
    const bool voltage = horizontalCursorChannel != 0;
    for (QCPAbstractItem* item : std::initializer_list<QCPAbstractItem*>{
             horizontalCursorHandleA, horizontalCursorHandleB, horizontalCursorLineA, horizontalCursorLineB,
             deltaVText, vaText, vbText})
        item->setVisible(voltage);
    for (QCPAbstractItem* item : std::initializer_list<QCPAbstractItem*>{
             verticalCursorHandleA, verticalCursorHandleB, verticalCursorLineA, verticalCursorLineB,
             deltaTText, inverseDeltaTText})
        item->setVisible(verticalCursors);

    // A stored cursor value of 256 lies on the channel's zero line: zero 200 and value 300 give
    // 244. The clamp keeps the handle in sight on the 0 to 512 axis but leaves the stored value
    // alone, so the voltage texts still use the real one. The lines follow, being anchored to the
    // handles.
    if (horizontalCursorChannel == 1 || horizontalCursorChannel == 2) {
        const bool ch1 = horizontalCursorChannel == 1;
        const int zero = ch1 ? ch1ZeroLevel : ch2ZeroLevel;
        const int a = ch1 ? ch1CursorA : ch2CursorA;
        const int b = ch1 ? ch1CursorB : ch2CursorB;
        horizontalCursorHandleA->topLeft->setCoords(-3, std::clamp(zero + a - 256, 8, 504));
        horizontalCursorHandleB->topLeft->setCoords(-3, std::clamp(zero + b - 256, 8, 504));
    }
    replotRequested = true;
}

void TellurineInterface::showHideCH1ZeroVerticalIndicator() {
    showChannelZero(ch1ZeroLine, ch1ZeroMarker, ui->groupBoxCH1->isChecked());
    replotRequested = true;
}

void TellurineInterface::showHideCH2ZeroVerticalIndicator() {
    showChannelZero(ch2ZeroLine, ch2ZeroMarker, ui->groupBoxCH2->isChecked());
    replotRequested = true;
}

void TellurineInterface::showHideCHDZeroIndicator() {
    if (chdZeroMarker)
        chdZeroMarker->setVisible(ui->groupBoxCHD->isChecked());
    replotRequested = true;
}

// ---------------------------------------------------------------------------
// Run state

void TellurineInterface::setScopeRunning(bool on) {
    // The text follows the argument alone, while the style property also depends on the
    // connection. After connecting or disconnecting, this must be called again for the colours to
    // change.
    running = on;
    QPushButton* button = ui->pushButtonStartStop;
    button->setText(on ? tr("RUNNING") : tr("STOPPED"));
    button->setToolTip(on ? tr("Acquiring. Click to stop") : tr("Stopped. Click to start"));
    // The style sheet picks the button's colours by this property; Qt applies
    // a changed property only after the style is polished again, which is
    // costly, so that happens only when the state really changes.
    const QString state = device.connected ? QString::fromLatin1(on ? "running" : "stopped") : QString();
    if (button->property("runState").toString() != state) {
        // The property has to be set before the polish, which matches the style sheet's selectors
        // against its current value.
        button->setProperty("runState", state);
        button->style()->unpolish(button);
        button->style()->polish(button);
    }
}

// A snapshot by value: later moves of cursors or markers do not reach a map already returned.
// Readers find entries by these strings, so a renamed key breaks them without a compile error.
QVariantMap TellurineInterface::interactionState() const {
    return {
        {QStringLiteral("selectedItem"), selectedItem},
        {QStringLiteral("horizontalCursorChannel"), horizontalCursorChannel},
        {QStringLiteral("verticalCursors"), verticalCursors},
        {QStringLiteral("autoHorizontalCursor"), autoHorizontalCursor},
        {QStringLiteral("followAtVerticalCursor"), followAtVerticalCursor},
        {QStringLiteral("horizontalCursorA"), horizontalCursorA},
        {QStringLiteral("horizontalCursorB"), horizontalCursorB},
        {QStringLiteral("verticalCursorA"), verticalCursorA},
        {QStringLiteral("verticalCursorB"), verticalCursorB},
        {QStringLiteral("ch1CursorA"), ch1CursorA},
        {QStringLiteral("ch1CursorB"), ch1CursorB},
        {QStringLiteral("ch2CursorA"), ch2CursorA},
        {QStringLiteral("ch2CursorB"), ch2CursorB},
        {QStringLiteral("ch1Position"), ch1Position},
        {QStringLiteral("ch2Position"), ch2Position},
        {QStringLiteral("chdPosition"), chdPosition},
        {QStringLiteral("horizontalOffset"), horizontalOffset},
        {QStringLiteral("triggerPosition"), triggerPosition},
        {QStringLiteral("triggerLevel"), triggerLevel},
        {QStringLiteral("windowTriggerHigh"), windowTriggerHigh},
        {QStringLiteral("windowTriggerLow"), windowTriggerLow},
        {QStringLiteral("plotGrayed"), plotGrayed},
    };
}

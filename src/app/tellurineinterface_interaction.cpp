// Plot interaction: cursors, markers and the context menu.
//
// A left press picks one item by its code (see the header), every move while
// the button is held drags it and writes the instrument register it stands
// for, and the release lets it go. Without a button the pointer reads the
// voltage under it.

#include "tellurineinterface.h"

#include "deviceregisters.h"
#include "markerpixmap.h"
#include "scaletables.h"
#include "ui_tellurineinterface.h"

#include <QAction>
#include <QActionGroup>
#include <QInputDialog>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

namespace {

// The numbers matter, not just the names. Hit tests and selectItem use them as array indexes,
// directly for the cursor handles and less TriggerLevel for the trigger markers. Codes 0 to 3 and
// 4 to 6 must therefore stay consecutive and in the order of those arrays.
enum ItemCode {
    VoltageCursorA = 0,
    VoltageCursorB = 1,
    TimeCursorA = 2,
    TimeCursorB = 3,
    TriggerLevel = 4,
    WindowMarkerA = 5,
    WindowMarkerB = 6,
    Ch1Zero = 7,
    Ch2Zero = 8,
    ChdZero = 9,
    Ch1ZeroLine = 10,
    Ch2ZeroLine = 11,
    PlotArea = 12,
    Nothing = 13,
};

// A picture counts as hit closer than this many pixels.
constexpr double hitDistance = 8;
// A zero line is grabbed this close above or below it.
constexpr double zeroLineDistance = 4.5;

int roundHalfAway(double v) {
    return int(v >= 0 ? v + 0.5 : v - 0.5);
}

// The item's distance from pos, or -1 when it is hidden.
double distanceOf(const QCPAbstractItem* item, QPointF pos) {
    // The false argument lets items that are not selectable in the plot's own sense be hit as
    // well. A null item counts as hidden.
    return item && item->visible() ? item->selectTest(pos, false) : -1;
}

// The lower bound matters: a hidden item's -1 would otherwise pass as very close.
bool isHit(double distance) {
    return distance >= 0 && distance < hitDistance;
}

// Cuts the fraction off instead of rounding, so 10.9 becomes 10.
QPoint integerPixel(QPointF pos) {
    return QPoint(int(pos.x()), int(pos.y()));
}

} // namespace

// ---------------------------------------------------------------------------
// Hit tests

int TellurineInterface::hitTestMarkers(QPointF pos) const {
    // Of the zero markers the nearest wins; a tie keeps the earlier
    // candidate, so logic beats CH2 and CH2 beats CH1.
    double best = hitDistance;
    int candidate = Nothing;
    if (const double d = distanceOf(chdZeroMarker, pos); isHit(d)) {
        candidate = ChdZero;
        best = d;
    }
    // No isHit is needed, since best starts at the hit distance and only shrinks.
    if (const double d = distanceOf(ch2ZeroMarker, pos); d >= 0 && d < best) {
        candidate = Ch2Zero;
        best = d;
    }
    if (const double d = distanceOf(ch1ZeroMarker, pos); d >= 0 && d < best)
        candidate = Ch1Zero;

    // A cursor handle lying over a zero marker is still reachable.
    const QCPAbstractItem* handles[] = {horizontalCursorHandleA, horizontalCursorHandleB,
                                        verticalCursorHandleA, verticalCursorHandleB};
    // The loop variable is both array index and returned code. The first handle within reach wins,
    // even if a later one is nearer.
    for (int code = VoltageCursorA; code <= TimeCursorB; ++code) {
        if (isHit(distanceOf(handles[code], pos)))
            return code;
    }
    // Zero markers are settled before the trigger markers are looked at, so where they overlap the
    // zero marker is taken.
    if (candidate != Nothing)
        return candidate;

    const QCPAbstractItem* triggers[] = {triggerMarker, windowTriggerMarkerA, windowTriggerMarkerB};
    // Index 0, 1 or 2 is added to TriggerLevel, giving codes 4, 5 and 6.
    for (int i = 0; i < 3; ++i) {
        if (isHit(distanceOf(triggers[i], pos)))
            return TriggerLevel + i;
    }
    return Nothing;
}

// Tests from the smallest target to the largest: pictures, then zero lines, then the plot as a
// whole. The pictures come before the check of the axis rectangle, so parts of them outside it can
// still be grabbed.
int TellurineInterface::hitTestItem(QPointF pos) const {
    const int marker = hitTestMarkers(pos);
    if (marker != Nothing)
        return marker;
    QCustomPlot* plot = ui->customPlot;
    if (!plot->axisRect()->rect().contains(pos.toPoint()))
        return Nothing;
    const bool xyMode = ui->checkBoxXYMode->isChecked();
    // In XY mode neither the zero lines nor the plot area can be dragged.
    if (!xyMode) {
        double best = zeroLineDistance;
        int candidate = Nothing;
        // CH1 must be strictly nearer to win. With the pointer at y 100, CH2's line at 103 and
        // CH1's at 98, the distances are 3 and 2 and CH1 is taken; at equal distance CH2 keeps it.
        if (ch2ZeroMarker->visible()) {
            const double d = std::abs(pos.y() - ch2ZeroMarker->topLeft->pixelPosition().y());
            if (d < best) {
                candidate = Ch2ZeroLine;
                best = d;
            }
        }
        if (ch1ZeroMarker->visible() &&
            std::abs(pos.y() - ch1ZeroMarker->topLeft->pixelPosition().y()) < best)
            return Ch1ZeroLine;
        if (candidate != Nothing)
            return candidate;
    }
    // The plot can be dragged sideways only at time bases below firstSlowTimeBase.
    return ui->sliderSampling->value() < firstSlowTimeBase && !xyMode ? PlotArea : Nothing;
}

// ---------------------------------------------------------------------------
// Press, drag, release

void TellurineInterface::selectItem(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const QPointF pos = event->position();
    // From here until deselectItem the code stays set, so a drag keeps its item even when the
    // pointer runs ahead of it.
    selectedItem = hitTestItem(pos);

    // The pen marks the picture as held; deselectItem takes it off again.
    const QPen cursorPen(traceColors[5], 1);
    switch (selectedItem) {
    case VoltageCursorA:
        horizontalCursorHandleA->setPen(cursorPen);
        break;
    case VoltageCursorB:
        horizontalCursorHandleB->setPen(cursorPen);
        break;
    case TimeCursorA:
        verticalCursorHandleA->setPen(cursorPen);
        break;
    case TimeCursorB:
        verticalCursorHandleB->setPen(cursorPen);
        break;
    case TriggerLevel:
    case WindowMarkerA:
    case WindowMarkerB: {
        MarkerPixmap* markers[] = {triggerMarker, windowTriggerMarkerA, windowTriggerMarkerB};
        MarkerPixmap* marker = markers[selectedItem - TriggerLevel];
        // The vector from the pointer to the marker's anchor. dragItem adds it back, so a marker
        // at (100, 50) grabbed at (103, 54) stays where it is instead of jumping under the
        // pointer.
        dragOffset = marker->topLeft->pixelPosition() - pos;
        marker->setPen(QPen(triggerSourceColor(), 1));
        break;
    }
    case Ch1Zero:
        ch1ZeroMarker->setPen(QPen(traceColors[0], 1));
        break;
    case Ch2Zero:
        ch2ZeroMarker->setPen(QPen(traceColors[1], 1));
        break;
    case ChdZero:
        chdZeroMarker->setPen(QPen(traceColors[4], 1));
        break;
    case Ch1ZeroLine:
        // Lines and the plot area are dragged relative to the value and position at the press.
        // Each move is computed from that start, so rounding errors do not add up.
        dragStartValue = ch1Position;
        break;
    case Ch2ZeroLine:
        dragStartValue = ch2Position;
        break;
    case PlotArea:
        dragStartValue = horizontalOffset;
        break;
    default:
        break;
    }
    dragStartPos = pos;
    // Must follow the assignment of selectedItem, because a held plot area shows a different hand
    // from one that is merely hovered.
    updateMouseShape(pos);
    if (selectedItem != Nothing)
        replotRequested = true;
}

void TellurineInterface::moveCursor(QMouseEvent* event) {
    if (event->type() != QEvent::MouseMove)
        return;
    const QPointF pos = event->position();
    // With no button held a move only updates the readout. A move with other buttons alone does
    // neither that nor a drag.
    if (event->buttons() == Qt::NoButton) {
        showHoverReadout(pos);
        return;
    }
    if ((event->buttons() & Qt::LeftButton) && selectedItem != Nothing)
        dragItem(pos);
}

void TellurineInterface::dragItem(QPointF pos) {
    QCustomPlot* plot = ui->customPlot;
    const QPoint pixel = integerPixel(pos);
    const QRect shown = visiblePlotRect();
    switch (selectedItem) {
    case VoltageCursorA:
    case VoltageCursorB: {
        const bool a = selectedItem == VoltageCursorA;
        const int level = std::clamp(int(plot->yAxis->pixelToCoord(pixel.y())), 8, 504);
        (a ? horizontalCursorA : horizontalCursorB) = level;
        // The handle keeps 16 pixels from the edges so that it stays reachable, while the level
        // above still follows the pointer.
        const int py = qBound(16, pixel.y(), shown.bottom() - 16);
        (a ? horizontalCursorHandleA : horizontalCursorHandleB)->topLeft->setPixelPosition(QPointF(9, py));
        // The instrument value is relative to the channel's zero, with 256 standing for zero
        // itself: level 300 over a zero level of 200 gives 356. With no channel chosen, nothing is
        // written.
        if (horizontalCursorChannel == 1) {
            (a ? ch1CursorA : ch1CursorB) = std::clamp(level - ch1ZeroLevel + 256, 0, 511);
            writeRegisterGroup(a ? DeviceRegisters::ch1HCursorA : DeviceRegisters::ch1HCursorB);
        } else if (horizontalCursorChannel == 2) {
            (a ? ch2CursorA : ch2CursorB) = std::clamp(level - ch2ZeroLevel + 256, 0, 511);
            writeRegisterGroup(a ? DeviceRegisters::ch2HCursorA : DeviceRegisters::ch2HCursorB);
        }
        break;
    }
    case TimeCursorA:
    case TimeCursorB: {
        const bool a = selectedItem == TimeCursorA;
        QCPItemPixmap* handle = a ? verticalCursorHandleA : verticalCursorHandleB;
        (a ? verticalCursorA : verticalCursorB) =
            std::clamp(int(plot->xAxis->pixelToCoord(pixel.x())), 0, samplesPerScreen - 1);
        const int width = handle->pixmap().width();
        // Centres the handle on the pointer and keeps it in view. A handle 16 wide with the
        // pointer at x 4 would start at -4 and is put at 0.
        const int x = std::max(0, std::min(pixel.x() - width / 2, shown.right() - width));
        handle->topLeft->setCoords(x, 10);
        writeRegisterGroup(a ? DeviceRegisters::vCursorA : DeviceRegisters::vCursorB);
        break;
    }
    case Ch1Zero:
    case Ch2Zero: {
        MarkerPixmap* marker = selectedItem == Ch1Zero ? ch1ZeroMarker : ch2ZeroMarker;
        // Level 384 lies above 128 on the screen and so has the smaller pixel number, which makes
        // it the lower bound for qBound.
        const int top = int(plot->yAxis->coordToPixel(384));
        const int bottom = int(plot->yAxis->coordToPixel(128));
        const int py = qBound(top, pixel.y(), bottom);
        marker->topLeft->setCoords(2, py);
        // Read back from the limited pixel, so the position obeys the same range as the marker.
        const int v = int(plot->yAxis->pixelToCoord(py));
        // In single precision, as the instrument's own scale is defined.
        const float scaled = float((v - 128) * 255) * 0.00390625f;
        // Level 256 scales to 127.5, and 127 - 127.5 truncates to 0, the centre. Level 384 gives
        // 128 and level 128 gives -127.
        const int position = -int(127.0f - scaled);
        selectedItem == Ch1Zero ? setCh1Position(position) : setCh2Position(position);
        break;
    }
    case ChdZero:
        // Logic positions are 50 levels apart, counted from 20: level 145 gives 125 / 50 = 2.5,
        // rounded to 3.
        setChdPosition(roundHalfAway((int(plot->yAxis->pixelToCoord(pixel.y())) - 20) / 50.0));
        break;
    case Ch1ZeroLine:
    case Ch2ZeroLine: {
        const int d =
            roundHalfAway(plot->yAxis->pixelToCoord(pos.y()) - plot->yAxis->pixelToCoord(dragStartPos.y()));
        selectedItem == Ch1ZeroLine ? setCh1Position(dragStartValue + d) : setCh2Position(dragStartValue + d);
        break;
    }
    case PlotArea: {
        // Two key units make one step of the offset, and the sign is reversed so that the trace
        // goes with the pointer: moving right by 10 keys turns an offset of 40 into 35.
        const double moved = plot->xAxis->pixelToCoord(pos.x()) - plot->xAxis->pixelToCoord(dragStartPos.x());
        setHorizontalPosition(dragStartValue - roundHalfAway(moved * 0.5));
        break;
    }
    case TriggerLevel:
    case WindowMarkerA:
    case WindowMarkerB:
        moveTriggerMarker(pos + dragOffset);
        break;
    // Returns without asking for a redraw, since nothing has moved.
    default:
        return;
    }
    replotRequested = true;
}

void TellurineInterface::deselectItem(QMouseEvent* event) {
    selectedItem = Nothing;
    // Clears the pen of every picture that can be held, as the held window marker may have changed
    // during the drag.
    for (QCPItemPixmap* picture : std::initializer_list<QCPItemPixmap*>{
             horizontalCursorHandleA, horizontalCursorHandleB, verticalCursorHandleA, verticalCursorHandleB,
             triggerMarker, windowTriggerMarkerA, windowTriggerMarkerB, ch1ZeroMarker, ch2ZeroMarker,
             chdZeroMarker})
        picture->setPen(Qt::NoPen);
    // With selectedItem already reset, the shape now comes from what lies under the pointer.
    updateMouseShape(event->position());
    replotRequested = true;
}

void TellurineInterface::showHoverReadout(QPointF pos) {
    const int value = int(ui->customPlot->yAxis->pixelToCoord(integerPixel(pos).y()));
    auto voltage = [this, value](int gainIndex, int zeroLevel) {
        // The index is limited to the table, so a slider position outside it cannot read past the
        // end.
        const GainRecord& g = gainTable[size_t(std::clamp(gainIndex, 0, int(gainTable.size()) - 1))];
        // The factor is 1/64, so a pointer 64 levels above the zero level reads exactly one gain
        // value.
        return get4Digits((value - zeroLevel) * (g.value * 0.015625)) + g.unit;
    };
    QString text;
    if (ui->groupBoxCH1->isChecked())
        text = voltage(ui->sliderCH1Gain->value(), ch1ZeroLevel);
    if (ui->groupBoxCH2->isChecked()) {
        if (!text.isEmpty())
            text += QLatin1Char(' ');
        text += voltage(ui->sliderCH2Gain->value(), ch2ZeroLevel);
    }
    // Moves arrive far more often than the text changes; the comparison saves needless redraws.
    if (hoverText->text() != text) {
        hoverText->setText(text);
        replotRequested = true;
    }
    updateMouseShape(pos);
}

void TellurineInterface::updateMouseShape(QPointF pos) {
    // A held item decides the shape, even when the pointer has left it; otherwise the hit test
    // does.
    const int code = selectedItem != Nothing ? selectedItem : hitTestItem(pos);
    Qt::CursorShape shape = Qt::CrossCursor;
    switch (code) {
    case VoltageCursorA:
    case VoltageCursorB:
    case Ch1Zero:
    case Ch2Zero:
    case ChdZero:
    case Ch1ZeroLine:
    case Ch2ZeroLine:
        shape = Qt::SizeVerCursor;
        break;
    case TimeCursorA:
    case TimeCursorB:
        shape = Qt::SizeHorCursor;
        break;
    case TriggerLevel:
    case WindowMarkerA:
    case WindowMarkerB:
        shape = Qt::SizeAllCursor;
        break;
    case PlotArea:
        shape = selectedItem == PlotArea ? Qt::ClosedHandCursor : Qt::OpenHandCursor;
        break;
    default:
        break;
    }
    if (ui->customPlot->cursor().shape() != shape)
        ui->customPlot->setCursor(shape);
}

// ---------------------------------------------------------------------------
// Trigger markers

void TellurineInterface::moveTriggerMarker(QPointF pixel) {
    QCustomPlot* plot = ui->customPlot;
    // The horizontal part of the drag counts only at the faster time bases. Elsewhere the trigger
    // position is left as it is.
    if (ui->sliderSampling->value() < firstSlowTimeBase) {
        const int key = std::clamp(int(plot->xAxis->pixelToCoord(pixel.x())), 0, 255);
        // Two keys make one step here as well, with the half dropped: key 101 at offset 20 gives
        // 50 + 20 = 70.
        triggerPosition = key / 2 + horizontalOffset;
        writeRegisterGroup(DeviceRegisters::postTrigger);
    }
    const int source = ui->comboBoxTriggerSource->currentIndex();
    // Sources 0 and 1 are the two channels. Any other has no level to set here, so the marker is
    // just kept inside the plot area and no level register is written.
    if (source > 1) {
        triggerMarker->topLeft->setPixelPosition(clampToPlotArea(pixel));
        placeTriggerMarkers();
        return;
    }

    const int position = source == 1 ? ch2Position : ch1Position;
    const int c = roundHalfAway((plot->yAxis->pixelToCoord(pixel.y()) - position) * 0.5);
    // The level scale runs against the screen unless the source is inverted. With position 20 and
    // the pointer at 220, c is 100, so the level is 155, or 100 when inverted.
    int level = std::clamp(triggerSourceInverted() ? c : 255 - c, 0, 255);
    if (selectedItem == TriggerLevel) {
        // The single trigger level keeps clear of both ends of the scale, while the window levels
        // may use all of 0 to 255.
        level = std::clamp(level, 3, 252);
        // The register is written only when the level changes, not for every mouse move.
        if (level != triggerLevel) {
            triggerLevel = level;
            writeRegisterGroup(DeviceRegisters::triggerLevel);
        }
    } else if (selectedItem == WindowMarkerA || selectedItem == WindowMarkerB) {
        const bool draggingA = selectedItem == WindowMarkerA;
        const int other = draggingA ? windowTriggerLow : windowTriggerHigh;
        // Equal levels count as not yet crossed, whichever marker is held, so the markers do not
        // change roles when they merely meet.
        const bool draggedIsUpper = level > other || (level == other && draggingA);
        // Example: with high 150 and low 100, A is dragged to 90. B takes over as the held marker,
        // and the levels become high 100 and low 90.
        if (draggedIsUpper != draggingA) {
            // Passing the other level, the pointer takes over the marker
            // that now stands for the dragged level: the upper one is A.
            MarkerPixmap* dragged = draggingA ? windowTriggerMarkerA : windowTriggerMarkerB;
            MarkerPixmap* taking = draggingA ? windowTriggerMarkerB : windowTriggerMarkerA;
            // The pen must be copied before the next line removes it from the old marker.
            taking->setPen(dragged->pen());
            dragged->setPen(Qt::NoPen);
            selectedItem = draggedIsUpper ? WindowMarkerA : WindowMarkerB;
        }
        const int high = std::max(level, other);
        const int low = std::min(level, other);
        // A crossing can change both levels, so each is compared and written on its own.
        if (high != windowTriggerHigh) {
            windowTriggerHigh = high;
            writeRegisterGroup(DeviceRegisters::windowTriggerLevel1);
        }
        if (low != windowTriggerLow) {
            windowTriggerLow = low;
            writeRegisterGroup(DeviceRegisters::windowTriggerLevel2);
        }
    }
    // Puts the markers where the stored values say, after limits and swaps have been applied.
    placeTriggerMarkers();
}

// ---------------------------------------------------------------------------
// Renaming and the cursor menu

void TellurineInterface::itemDoubleClick(QCPAbstractItem* item, QMouseEvent*) {
    // The window may go while the dialog waits; the plot and its items go with it.
    QPointer<QCPItemText> text = qobject_cast<QCPItemText*>(item);
    // Items other than text fail the cast, so double-clicking them does nothing.
    if (!text)
        return;
    bool ok = false;
    const QString name = QInputDialog::getText(this, QStringLiteral("Rename"), QStringLiteral("New Label:"),
                                               QLineEdit::Normal, text->text(), &ok);
    // The second test of text must come before any member is touched, because a null pointer here
    // can mean that this window is gone as well.
    if (!ok || !text)
        return;
    text->setText(name);
    replotRequested = true;
}

void TellurineInterface::plotContextMenu(QPoint pos) {
    QMenu menu(this);
    // Makes the three channel entries behave as radio buttons. The other entries stay outside the
    // group and can be checked independently.
    QActionGroup channels(&menu);
    channels.setExclusive(true);
    auto addEntry = [&menu](const QString& text, bool checked) {
        QAction* action = menu.addAction(text);
        action->setCheckable(true);
        action->setChecked(checked);
        return action;
    };
    QAction* noCursor = addEntry(tr("No horizontal cursor"), horizontalCursorChannel == 0);
    QAction* onCh1 = addEntry(tr("Horizontal cursor on CH1"), horizontalCursorChannel == 1);
    QAction* onCh2 = addEntry(tr("Horizontal cursor on CH2"), horizontalCursorChannel == 2);
    for (QAction* action : {noCursor, onCh1, onCh2})
        channels.addAction(action);
    menu.addSeparator();
    QAction* timeCursors = addEntry(tr("Vertical cursors"), verticalCursors);
    menu.addSeparator();
    QAction* automatic = addEntry(tr("Place the horizontal cursor automatically"), autoHorizontalCursor);
    QAction* follow = addEntry(tr("Follow the signal at the vertical cursor"), followAtVerticalCursor);

    const QAction* chosen = menu.exec(ui->customPlot->mapToGlobal(pos));
    // Closing the menu without a choice leaves the settings unchanged and sends nothing.
    if (!chosen)
        return;
    if (chosen == noCursor) {
        horizontalCursorChannel = 0;
    } else if (chosen == onCh1) {
        horizontalCursorChannel = 1;
    } else if (chosen == onCh2) {
        horizontalCursorChannel = 2;
    } else if (chosen == timeCursors) {
        verticalCursors = !verticalCursors;
    } else if (chosen == automatic) {
        autoHorizontalCursor = !autoHorizontalCursor;
        // Automatic placement and following the signal exclude each other: switching one on
        // switches the other off. Switching one off leaves the other as it is.
        if (autoHorizontalCursor)
            followAtVerticalCursor = false;
    } else if (chosen == follow) {
        followAtVerticalCursor = !followAtVerticalCursor;
        if (followAtVerticalCursor)
            autoHorizontalCursor = false;
    }
    // Reached after any choice, including one that picks the channel already in use.
    sendCursorOptions();
}

// Plot interaction: cursors, markers and the context menu.

#include "tellurineinterface.h"
#include "ui_tellurineinterface.h"

#include <QPushButton>
#include <QStyle>

void TellurineInterface::moveCursor(QMouseEvent*) {}

void TellurineInterface::selectItem(QMouseEvent*) {}

void TellurineInterface::deselectItem(QMouseEvent*) {}

void TellurineInterface::itemDoubleClick(QCPAbstractItem*, QMouseEvent*) {}

void TellurineInterface::plotContextMenu(QPoint) {}

void TellurineInterface::setVerticalCursors() {}

void TellurineInterface::placeZeroMarkers() {}

void TellurineInterface::setTriggerMarkerPosition(QPointF) {}

void TellurineInterface::setScopeRunning(bool on) {
    running = on;
    QPushButton* button = ui->pushButtonStartStop;
    button->setText(on ? tr("RUNNING") : tr("STOPPED"));
    button->setToolTip(on ? tr("Acquiring. Click to stop") : tr("Stopped. Click to start"));
    // The style sheet picks the button's colours by this property; Qt applies
    // a changed property only after the style is polished again, which is
    // costly, so that happens only when the state really changes.
    const QString state = device.connected ? QString::fromLatin1(on ? "running" : "stopped") : QString();
    if (button->property("runState").toString() != state) {
        button->setProperty("runState", state);
        button->style()->unpolish(button);
        button->style()->polish(button);
    }
}

void TellurineInterface::updateTriggerPos() {}

void TellurineInterface::showHideCH1ZeroVerticalIndicator() {}

void TellurineInterface::showHideCH2ZeroVerticalIndicator() {}

void TellurineInterface::showHideCHDZeroIndicator() {}

void TellurineInterface::updateCursorItems() {}

void TellurineInterface::placeTriggerMarkers() {}

void TellurineInterface::updateTriggerIcon() {}

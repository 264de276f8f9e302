// The display pipeline: from the sample frame to the plot. Runs on every
// tick of the plot timer, on the GUI thread.

#include "tellurineinterface.h"

#include "displaytick.h"
#include "persistenceitem.h"
#include "plotcompositor.h"
#include "ui_tellurineinterface.h"

#include <qcustomplot.h>

#include <algorithm>

namespace {

// Position of the single trigger in its list; it must follow the order of the items in the form.
constexpr int SingleTriggerIndex = 3;      // comboBoxTriggerType
constexpr int FirstLogicTriggerSource = 2; // comboBoxTriggerSource: bits 0..7 at 2..9
// Upper end of the value axis in the time view, to which drawTimeView returns after an XY figure.
constexpr int PlotValueRange = 512;

} // namespace

// An empty function makes plotData use steadyClock again. Redraw times are subtracted from each
// other, so the start of the last redraw and the current time must come from the same clock.
void TellurineInterface::setRedrawClock(std::function<qint64()> nowMs) {
    redrawClock = std::move(nowMs);
}

// The high level depends on the size slider as well as the position, while the low level depends
// only on position and bit. Changing the size therefore leaves the low levels where they are.
double TellurineInterface::chdHighLevelY(int bit) const {
    return display::chdHighLevelY(chdPosition, ui->sliderCHDSize->value(), bit);
}

double TellurineInterface::chdLowLevelY(int bit) const {
    return display::chdLowLevelY(chdPosition, bit);
}

// Samples are compared with the low level for the current position, so the values must have been
// built for that same position.
display::KeyRuns TellurineInterface::chdLowIntervals(int bit, const QList<double>& keys,
                                                     const QList<double>& values) const {
    return display::lowRuns(chdLowLevelY(bit), keys, values);
}

QList<double> TellurineInterface::withGap(const QList<double>& list, int index, bool isKey) {
    return display::withGap(list, index, isKey);
}

// Keeps the colour but forces a solid line of three times the width, so 1.5 becomes 4.5. The flat
// cap keeps a run from reaching past its end points, as a square or round cap would.
QPen TellurineInterface::thickPen(const QPen& pen) {
    return QPen(QBrush(pen.color(), Qt::SolidPattern), pen.widthF() * 3, Qt::SolidLine, Qt::FlatCap,
                Qt::BevelJoin);
}

void TellurineInterface::setVectors(bool vectors) {
    const QCPScatterStyle scatter(vectors ? QCPScatterStyle::ssNone : QCPScatterStyle::ssDot, 6);
    auto apply = [&](QCPGraph* graph) {
        graph->setLineStyle(vectors ? QCPGraph::lsLine : QCPGraph::lsNone);
        graph->setScatterStyle(scatter);
    };
    // Reference and history traces are restyled along with the live ones, so all analogue traces
    // look alike. The logic graphs are not touched.
    for (QCPGraph* graph : {ch1Graph, ch1RefGraph, ch2Graph, ch2RefGraph})
        apply(graph);
    for (int i = 0; i < HistoryDepth; ++i) {
        apply(ch1HistoryGraphs[i]);
        apply(ch2HistoryGraphs[i]);
    }
}

// Collects the controls once per redraw, so that the list building, the gap and the drawing all
// work from the same settings even though they run one after the other.
display::ViewSettings TellurineInterface::viewSettings() const {
    display::ViewSettings view;
    view.samplesPerScreen = samplesPerScreen;
    view.timeBase = ui->sliderSampling->value();
    view.rollMode = ui->checkBoxRollMode->isChecked();
    view.xyMode = ui->checkBoxXYMode->isChecked();
    view.horizontalOffset = horizontalOffset;
    view.ch1Position = ch1Position;
    view.ch2Position = ch2Position;
    view.chdPosition = chdPosition;
    view.chdSize = ui->sliderCHDSize->value();
    view.cursorChannel = horizontalCursorChannel;
    return view;
}

// The bit must be 0 to 7; the array access does not check it.
bool TellurineInterface::chdBitEnabled(int bit) const {
    const std::array<const QCheckBox*, 8> boxes = {ui->checkBoxCHD0, ui->checkBoxCHD1, ui->checkBoxCHD2,
                                                   ui->checkBoxCHD3, ui->checkBoxCHD4, ui->checkBoxCHD5,
                                                   ui->checkBoxCHD6, ui->checkBoxCHD7};
    return boxes[bit]->isChecked();
}

// Fills the graph's own container point by point: it keeps its storage from
// one redraw to the next, where setData would build a new one every time.
void TellurineInterface::setGraphData(QCPGraph* graph, const QList<double>& keys,
                                      const QList<double>& values) {
    // The pointer refers to the graph's own container, so changes made through it take effect
    // without setting anything back. Lists of unequal length are cut to the shorter: 256 keys with
    // 250 values give 250 points. Adding is cheap as long as the keys ascend, because the
    // container keeps its points sorted by key.
    const QSharedPointer<QCPGraphDataContainer> data = graph->data();
    data->clear();
    const qsizetype count = std::min(keys.size(), values.size());
    for (qsizetype i = 0; i < count; ++i)
        data->add(QCPGraphData(keys[i], values[i]));
}

void TellurineInterface::clearGraph(QCPGraph* graph) {
    graph->data()->clear();
}

// The reference is taken from the device frame and not from the lists on screen, so a played or
// loaded wave is never captured. drawTimeView cuts the part to be shown out of it later.
void TellurineInterface::captureReferenceTraces() {
    display::captureReference(device.scopeFrame(), viewSettings(), capturedReference);
    ch1Reference = capturedReference.ch1;
    ch2Reference = capturedReference.ch2;
    for (int k = 0; k < 8; ++k)
        chdReference[k] = capturedReference.bits[k];
}

// Takes the frame, lets decideTick choose what to do, and for a redraw builds the lists, stores
// history, captures a reference, records, picks live data or a wave, draws and updates the
// read-outs. The order matters: recording and history come before the wave is chosen and so hold
// live data, while saving comes after it and so stores what is shown.
void TellurineInterface::plotData() {
    device.takeFrame();
    // Frames arrive only while the instrument acquires.
    if (runStateUnknown && device.newFrame) {
        runStateUnknown = false;
        setScopeRunning(true);
    }

    const ScopeFrame frame = device.scopeFrame();
    const int counter = frame.frameCounter;
    const int writeIndex = frame.writeIndex;
    // Must be worked out before the last counter and index are overwritten below. It keeps a mere
    // repaint of the same frame from being added to the history again.
    const bool frameChanged = frame.differsFrom(lastFrameCounter, lastWriteIndex);
    const qint64 now = redrawClock ? redrawClock() : steadyClock.elapsed();

    display::TickState tick;
    tick.newFrame = device.newFrame;
    tick.replotRequested = replotRequested;
    tick.snifferRunning = snifferRunning == 1;
    tick.dataLength = device.dataLength;
    tick.meterPage = ui->tabWidgetMain->currentWidget() == ui->tabMeter;
    tick.waveShown = showLoadedWave || playIndex >= 0;
    tick.usbMode = device.usbMode;
    tick.lastFrameCounter = lastFrameCounter;
    tick.lastWriteIndex = lastWriteIndex;
    // -1 stands for no redraw so far. Otherwise it is the time since the last one began: started
    // at 1000 and now 1040 gives 40.
    tick.sinceRedrawMs = redrawStartedMs < 0 ? -1 : now - redrawStartedMs;
    // Wait leaves both flags set, so the frame and the request are looked at again on the next
    // tick. DropFrame gives up the frame but keeps a pending replot request. Sniff and
    // ClearAndSkip use up both.
    switch (display::decideTick(tick, frame)) {
    case display::TickAction::Wait:
        return;
    case display::TickAction::DropFrame:
        device.newFrame = false;
        return;
    case display::TickAction::Sniff:
        device.newFrame = false;
        replotRequested = false;
        sniffProtocol();
        return;
    case display::TickAction::ClearAndSkip:
        device.newFrame = false;
        replotRequested = false;
        return;
    case display::TickAction::Draw:
        break;
    }

    // The old counter and write index are needed further down, so the counter is saved and the
    // advance computed before both are replaced.
    const int previousCounter = lastFrameCounter;
    const int advance = display::writeAdvance(writeIndex, lastWriteIndex);
    lastFrameCounter = counter;
    lastWriteIndex = writeIndex;

    // A single acquisition ended: the instrument has stopped by itself.
    if (counter != previousCounter && running &&
        ui->comboBoxTriggerType->currentIndex() == SingleTriggerIndex)
        QTimer::singleShot(0, this, &TellurineInterface::refreshRunState);

    // The start of the redraw is stored, not its end, so the drawing time counts towards the
    // interval. Ticks that draw nothing leave it unchanged.
    redrawStartedMs = now;
    for (QCPItemTracer* tracer : cursorTracers)
        tracer->setVisible(false);

    const display::ViewSettings view = viewSettings();
    // The lists are a member that is refilled here. drawXY and drawTimeView read their keys from
    // it, so neither may run before buildLists.
    display::Lists& lists = displayLists;
    display::buildLists(frame, view, lists);
    const int points = int(lists.keys.size());

    for (int k = 0; k < 8; ++k)
        bitLabels[k]->position->setCoords(246, chdHighLevelY(k) - 5);

    QCustomPlot* plot = ui->customPlot;
    const int triggerSource = ui->comboBoxTriggerSource->currentIndex();
    // With a logic bit as source the marker sits at that bit's high level: source 5 is bit 3. It
    // is placed again at each redraw because pixel positions change with the plot's size and the
    // channel position. Along the time axis a sample is two units wide, so position 100 at offset
    // 40 lies at 120.
    if (triggerSource >= FirstLogicTriggerSource && triggerSource < FirstLogicTriggerSource + 8 &&
        ui->groupBoxCHD->isChecked()) {
        const int bit = triggerSource - FirstLogicTriggerSource;
        setTriggerMarkerPosition(
            QPointF(plot->xAxis->coordToPixel((triggerPosition - horizontalOffset) * 2.0),
                    plot->yAxis->coordToPixel(chdHighLevelY(bit))));
    }

    int gap = display::gapIndex(view, writeIndex, points);

    if (frameChanged && !ui->checkBoxPersistence->isChecked() && !view.xyMode &&
        ui->sliderIntensity->value() > 0) {
        // The history graphs form a ring: the index moves on by one, returns to 0 after the last
        // graph and overwrites the oldest trace. gapValues is a shared buffer, so CH1 must be in
        // its graph before CH2 is written to it.
        historyIndex = display::wrapIndex(historyIndex + 1, HistoryDepth);
        display::withGapInto(lists.keys, gap, true, gapKeys);
        display::withGapInto(lists.ch1, gap, false, gapValues);
        setGraphData(ch1HistoryGraphs[historyIndex], gapKeys, gapValues);
        display::withGapInto(lists.ch2, gap, false, gapValues);
        setGraphData(ch2HistoryGraphs[historyIndex], gapKeys, gapValues);
    }

    // The capture comes before the drawing, so the new reference already appears in this redraw.
    if (captureReferenceRequested) {
        captureReferenceRequested = false;
        captureReferenceTraces();
    }

    if (recording) {
        // In roll mode on a slow time base the samples written since the last redraw decide when a
        // frame is due. Otherwise each change of the frame counter records one.
        if (!display::isFastTimeBase(view.timeBase) && view.rollMode) {
            if (display::rollFrameDue(rollSampleCount, advance))
                writeRecordedFrame(lists.ch1, lists.ch2, lists.bits);
        } else if (counter != previousCounter) {
            writeRecordedFrame(lists.ch1, lists.ch2, lists.bits);
        }
    }

    // A played or loaded wave takes the place of the live traces; the
    // read-outs and automatic cursors then measure the wave.
    const WaveFrame* wave = nullptr;
    // Playback goes before a loaded wave. If the index lies past the last frame, the loaded wave
    // is used when shown, and the live data otherwise.
    if (playIndex >= 0 && playIndex < playFrames.size())
        wave = &playFrames[playIndex];
    else if (showLoadedWave)
        wave = &loadedWave;
    const QList<double>* ch1 = &lists.ch1;
    const QList<double>* ch2 = &lists.ch2;
    const std::array<QList<double>, 8>* bits = &lists.bits;
    double minimum = lists.minimum;
    double maximum = lists.maximum;
    if (wave) {
        ch1 = &wave->ch1;
        ch2 = &wave->ch2;
        bits = &wave->bit;
        // A wave has no write position, so no gap is cut into it. The extremes from buildLists
        // belong to the live data and are found again, but only when the cursors follow CH1 or
        // CH2.
        gap = -1;
        if (view.cursorChannel == 1 || view.cursorChannel == 2) {
            const auto range = display::valueRange(view.cursorChannel == 1 ? *ch1 : *ch2, points);
            minimum = range.first;
            maximum = range.second;
        }
    }

    // drawTimeView relies on these keys, so they are built only after the gap is final.
    display::withGapInto(lists.keys, gap, true, gapKeys);

    if (saveWaveRequested) {
        saveWaveRequested = false;
        saveCurrentWave(*ch1, *ch2, *bits);
    }

    if (view.xyMode)
        drawXY(*ch2);
    else
        drawTimeView(view, gap, *ch1, *ch2, *bits);

    updateTraceHistory();

    if (ui->checkBoxPersistence->isChecked() && !view.xyMode) {
        if (persistenceFrameDue(frameChanged))
            paintPersistenceFrame(lists.keys, *ch1, *ch2, *bits, gap);
        persistenceItem->setVisible(true);
    } else {
        persistenceItem->setVisible(false);
    }

    updateCursorReadouts(lists.keys, *ch1, *ch2, minimum, maximum);
    placeZeroMarkers();
    // Comes after the graphs, markers and read-outs have been updated, so one redraw shows them
    // all in step.
    plotCompositor->redraw();

    device.newFrame = false;
    replotRequested = false;
}

void TellurineInterface::drawXY(const QList<double>& ch2) {
    // Every time-view graph is emptied, so nothing of the time view stays
    // under the figure.
    for (QCPGraph* graph : {ch1Graph, ch2Graph, ch1RefGraph, ch2RefGraph, ch1FftGraph, ch2FftGraph})
        clearGraph(graph);
    for (int k = 0; k < 8; ++k) {
        clearGraph(chdGraphs[k]);
        clearGraph(chdThickGraphs[k]);
        clearGraph(chdRefGraphs[k]);
        bitLabels[k]->setVisible(false);
    }
    // Empty lists take away the decoded byte labels of the time view.
    updateLogicDecodeLabels({}, {});

    // Joined in time order: the figure is a curve over the sample index.
    const QList<double>& keys = displayLists.keys;
    const QSharedPointer<QCPCurveDataContainer> data = xyCurve->data();
    data->clear();
    const qsizetype count = std::min(keys.size(), ch2.size());
    // The sample index is the curve parameter, which keeps the points in time order although the
    // horizontal values may run back and forth. A graph would sort them by key and lose the
    // figure.
    for (qsizetype i = 0; i < count; ++i)
        data->add(QCPCurveData(double(i), keys[i], ch2[i]));
    xyCurve->setPen(ch1Graph->pen());
    xyCurve->setVisible(true);
    // The argument lets the axis grow but never shrink, so the scale does not jump with each
    // frame. drawTimeView sets the range back to 0 to 512.
    xyCurve->rescaleValueAxis(true);
}

void TellurineInterface::drawTimeView(const display::ViewSettings& view, int gap, const QList<double>& ch1,
                                      const QList<double>& ch2, const std::array<QList<double>, 8>& bits) {
    QCustomPlot* plot = ui->customPlot;
    if (xyCurve->visible()) {
        xyCurve->data()->clear();
        xyCurve->setVisible(false);
    }
    // An XY figure may have enlarged the value axis.
    if (plot->yAxis->range() != QCPRange(0, PlotValueRange))
        plot->yAxis->setRange(0, PlotValueRange);

    const QList<double>& keys = displayLists.keys;
    const qsizetype points = keys.size();

    // Clearing comes before the test, so a channel that was switched off loses its old trace. The
    // gap must be the one plotData used for gapKeys, or keys and values would no longer match
    // point for point.
    auto drawChannel = [&](QCPGraph* graph, bool on, const QList<double>& values) {
        clearGraph(graph);
        if (!on)
            return;
        display::withGapInto(values, gap, false, gapValues);
        setGraphData(graph, gapKeys, gapValues);
    };
    // References are whole traces without a write position, so they use the plain keys and get no
    // gap.
    auto drawReference = [&](QCPGraph* graph, bool shown, const QList<double>& reference) {
        clearGraph(graph);
        if (!shown)
            return;
        display::referenceSlice(reference, view, points, sliceValues);
        setGraphData(graph, keys, sliceValues);
    };

    drawChannel(ch1Graph, ui->groupBoxCH1->isChecked(), ch1);
    drawReference(ch1RefGraph, ui->checkBoxRefCH1->isChecked() && !ch1Reference.isEmpty(), ch1Reference);
    // CH2 is never drawn at the fastest time base.
    drawChannel(ch2Graph, ui->groupBoxCH2->isChecked() && view.timeBase > 0, ch2);
    drawReference(ch2RefGraph, ui->checkBoxRefCH2->isChecked() && !ch2Reference.isEmpty(), ch2Reference);

    const bool logicOn = ui->groupBoxCHD->isChecked();
    const bool thick = ui->checkBoxCHDThick0->isChecked();
    // Looking at bit 0 is enough, because captureReferenceTraces fills all eight lists together.
    const bool logicReferences = ui->checkBoxRefCHD->isChecked() && !chdReference[0].isEmpty();
    for (int k = 0; k < 8; ++k) {
        clearGraph(chdGraphs[k]);
        clearGraph(chdThickGraphs[k]);
        // Labels start hidden and are shown by a live trace or by a reference, so a bit keeps its
        // label while either one is visible.
        bitLabels[k]->setVisible(false);
        const bool enabled = chdBitEnabled(k);
        if (logicOn && enabled) {
            drawChannel(chdGraphs[k], true, bits[k]);
            bitLabels[k]->setVisible(true);
            if (thick) {
                const double low = chdLowLevelY(k);
                // The runs are found in the plain lists, without the gap. They are drawn in a
                // graph of their own, so the normal trace stays as it is.
                display::lowRuns(low, keys, bits[k], lowRunsFound);
                display::thickRunLists(lowRunsFound, low, thickKeys, thickValues);
                setGraphData(chdThickGraphs[k], thickKeys, thickValues);
            }
        }
        drawReference(chdRefGraphs[k], logicReferences && enabled, chdReference[k]);
        if (logicReferences && enabled)
            bitLabels[k]->setVisible(true);
    }

    updateLogicDecodeLabels(keys, displayLists.logicBytes);

    // Cleared even with the spectrum switched off, so that no old one stays on the plot.
    clearGraph(ch1FftGraph);
    clearGraph(ch2FftGraph);
    if (ui->groupBoxFFT->isChecked())
        drawSpectrum();
}

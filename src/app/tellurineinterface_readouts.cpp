// Cursor read-outs, the automatic voltage cursors and the logic decode
// labels: the last step of each redraw. The numbers come from the pure unit
// cursorreadouts; here they go onto the plot items.

#include "tellurineinterface.h"

#include "cursorreadouts.h"
#include "markerpixmap.h"
#include "ui_tellurineinterface.h"

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace {

constexpr int HandleKey = -3; // the voltage cursor handles sit left of the first key
constexpr int SerialLabelKey = 238;
constexpr double LabelBelowTrace = 5;

} // namespace

void TellurineInterface::updateLogicDecodeLabels(const QList<double>& keys, const QList<quint8>& logicBytes) {
    const bool active =
        ui->groupBoxCHD->isChecked() && !logicBytes.isEmpty() && logicBytes.size() == keys.size();
    const bool parallel = active && ui->checkBoxCHDParallel->isChecked();
    const bool serial = active && ui->checkBoxCHDSerial->isChecked();
    const int step = readouts::decodeStep(active ? logicBytes.size() : 0);

    const bool parallelShown = parallel && readouts::parallelLabelsFit(chdPosition);
    const double parallelLevel = readouts::parallelLabelLevel(chdPosition);
    for (int i = 0; i < 8; ++i) {
        QCPItemText* label = parallelDecodeLabels[i];
        label->setVisible(parallelShown);
        if (!parallelShown)
            continue;
        const int key = readouts::KeysPerDivision * i;
        label->position->setCoords(key, parallelLevel);
        label->setText(readouts::hexByte(readouts::byteAtKey(logicBytes, key, step)));
    }

    const readouts::SerialWindow window =
        readouts::serialWindow(verticalCursors, verticalCursorA, verticalCursorB, samplesPerScreen);
    for (int bit = 0; bit < 8; ++bit) {
        QCPItemText* label = serialDecodeLabels[bit];
        const bool shown = serial && chdEnabled[bit];
        label->setVisible(shown);
        if (!shown)
            continue;
        label->position->setCoords(SerialLabelKey, chdHighLevelY(bit) - LabelBelowTrace);
        label->setText(readouts::hexByte(readouts::serialByte(logicBytes, bit, window, step)));
    }
}

void TellurineInterface::updateCursorReadouts(const QList<double>& keys, const QList<double>& ch1,
                                              const QList<double>& ch2, double minimum, double maximum) {
    deltaTText->setVisible(verticalCursors);
    inverseDeltaTText->setVisible(verticalCursors);
    if (verticalCursors) {
        const int timeBase = ui->sliderSampling->value();
        const QString timeDiv = timeDivLabels.value(timeBase);
        const readouts::TimeTexts texts =
            readouts::timeTexts(timeDiv, timeBase, verticalCursorA, verticalCursorB, samplesPerScreen);
        deltaTText->setText(texts.deltaT);
        inverseDeltaTText->setText(texts.inverseDeltaT);
    }

    const int channel = horizontalCursorChannel;
    if (channel != 1 && channel != 2)
        return;
    const QList<double>& values = channel == 1 ? ch1 : ch2;
    int& storedA = channel == 1 ? ch1CursorA : ch2CursorA;
    int& storedB = channel == 1 ? ch1CursorB : ch2CursorB;

    // The levels are placed before their texts are made: a still picture
    // gets no later redraw that would bring the texts up to the handles.
    const int zeroLevel = channel == 1 ? ch1ZeroLevel : ch2ZeroLevel;
    std::optional<readouts::PlacedLevels> placed;
    if (autoHorizontalCursor) {
        placed = readouts::placeAtExtremes(std::min(values.size(), keys.size()), minimum, maximum, zeroLevel);
    } else if (followAtVerticalCursor) {
        if (const auto levels = followedLevels(channel))
            placed = readouts::placeLevels(levels->first, levels->second, zeroLevel);
    }
    if (placed) {
        horizontalCursorHandleA->topLeft->setCoords(HandleKey, readouts::handleLevel(placed->levelA));
        horizontalCursorHandleB->topLeft->setCoords(HandleKey, readouts::handleLevel(placed->levelB));
        storedA = placed->storedA;
        storedB = placed->storedB;
    }

    const QSlider* gainSlider = channel == 1 ? ui->sliderCH1Gain : ui->sliderCH2Gain;
    const GainRecord gain = gainList.value(gainSlider->value());
    const readouts::VoltageTexts texts = readouts::voltageTexts(gain, storedA, storedB);
    deltaVText->setText(texts.deltaV);
    vaText->setText(texts.va);
    vbText->setText(texts.vb);
    deltaVText->setVisible(true);
    vaText->setVisible(true);
    vbText->setVisible(true);
}

// The channel's trace where the time cursors cross it, shown by the
// channel's two tracers. Nothing on a graph without points (a channel that
// is off, CH2 at the fastest time base): a tracer there would keep its old
// place. A tracer that finds no number there (a break in the trace) stays
// hidden, and nothing is placed.
std::optional<std::pair<double, double>> TellurineInterface::followedLevels(int channel) {
    QCPGraph* graph = channel == 1 ? ch1Graph : ch2Graph;
    if (graph->data()->isEmpty())
        return std::nullopt;
    QCPAxis* keyAxis = ui->customPlot->xAxis;
    const std::array<QCPItemPixmap*, 2> handles = {verticalCursorHandleA, verticalCursorHandleB};
    std::array<double, 2> levels{};
    for (int i = 0; i < 2; ++i) {
        QCPItemTracer* tracer = cursorTracers[std::size_t((channel - 1) * 2 + i)];
        tracer->setGraph(graph);
        tracer->setGraphKey(keyAxis->pixelToCoord(handles[std::size_t(i)]->bottom->pixelPosition().x()));
        tracer->updatePosition();
        levels[std::size_t(i)] = tracer->position->value();
        tracer->setVisible(!std::isnan(levels[std::size_t(i)]));
    }
    if (std::isnan(levels[0]) || std::isnan(levels[1]))
        return std::nullopt;
    return std::pair(levels[0], levels[1]);
}

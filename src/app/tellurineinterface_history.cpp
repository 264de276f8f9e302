// Trace history (faded copies of earlier frames) and persistence.

#include "tellurineinterface.h"

#include "persistenceitem.h"
#include "persistencepaint.h"
#include "tracehistory.h"
#include "ui_tellurineinterface.h"

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

// The ghosts form a ring. Each graph stays in its slot with its data, and its age follows from
// historyIndex, so aging the traces means handing out pens and visibility anew instead of copying
// samples. Pens are indexed by age and graphs by slot, and mixing the two would fade the wrong
// frames.
void TellurineInterface::updateTraceHistory() {
    const int depth = ui->sliderIntensity->value();
    // Persistence and XY mode each rule out ghosts, whatever the depth slider says.
    const bool ghosts = !ui->checkBoxPersistence->isChecked() && !ui->checkBoxXYMode->isChecked();
    const bool ch1Shows = ghosts && ui->groupBoxCH1->isChecked();
    // CH2 is never drawn at the fastest time base, nor are its ghosts.
    const bool ch2Shows = ghosts && ui->groupBoxCH2->isChecked() && ui->sliderSampling->value() > 0;
    for (int i = 0; i < HistoryDepth; ++i) {
        const int age = history::age(historyIndex, i);
        const bool shown = history::shown(age, depth);
        ch1HistoryGraphs[i]->setPen(ch1HistoryPens[age]);
        ch2HistoryGraphs[i]->setPen(ch2HistoryPens[age]);
        ch1HistoryGraphs[i]->setVisible(shown && ch1Shows);
        ch2HistoryGraphs[i]->setVisible(shown && ch2Shows);
    }
}

// Flattens the settings that shape or place the traces into one list, which persistenceFrameDue
// compares as a whole. A setting missing here could change without clearing the accumulated image,
// leaving old and new shapes mixed. The list must not be empty, because an empty lastPlotSettings
// stands for "no snapshot taken yet".
QList<int> TellurineInterface::plotSettingsSnapshot() const {
    auto on = [](const QAbstractButton* button) { return button->isChecked() ? 1 : 0; };
    auto boxOn = [](const QGroupBox* box) { return box->isChecked() ? 1 : 0; };
    int mask = 0;
    for (int k = 0; k < 8; ++k)
        mask |= chdEnabled[k] ? 1 << k : 0;
    return {ui->sliderSampling->value(), on(ui->checkBoxRollMode), horizontalOffset, boxOn(ui->groupBoxCH1),
            ui->sliderCH1Gain->value(), ch1Position, on(ui->checkBoxCH1Invert), on(ui->checkBoxCH1Average),
            on(ui->checkBoxCH1Derivative), on(ui->checkBoxCH1AC), on(ui->radioButtonCH1Multiply),
            on(ui->radioButtonCH1Subtract), boxOn(ui->groupBoxCH2), ui->sliderCH2Gain->value(), ch2Position,
            on(ui->checkBoxCH2Invert), on(ui->checkBoxCH2Average), on(ui->checkBoxCH2Derivative),
            on(ui->checkBoxCH2AC), on(ui->radioButtonCH2Multiply), on(ui->radioButtonCH2Subtract),
            boxOn(ui->groupBoxCHD), chdPosition, mask, on(ui->checkBoxCHDInvert), on(ui->checkBoxCHDThick0),
            // Math on or off changes a trace as much as its kind does, and
            // the logic size moves every bit's levels.
            boxOn(ui->groupBoxCH1Math), boxOn(ui->groupBoxCH2Math), ui->sliderCHDSize->value()};
}

// Besides answering, this call clears the persistence image and restarts the hold-off when a
// setting has changed. That happens even when frameChanged is false, so a change made between
// frames is not missed.
bool TellurineInterface::persistenceFrameDue(bool frameChanged) {
    // A redrawClock, when set, replaces the steady clock. Start and comparison use the same source
    // within a call, and differences are only meaningful while that source stays the same.
    const qint64 now = redrawClock ? redrawClock() : steadyClock.elapsed();
    const QList<int> snapshot = plotSettingsSnapshot();
    if (snapshot != lastPlotSettings) {
        // Must be read before the next line overwrites the list, or the first snapshot would look
        // like a change.
        const bool first = lastPlotSettings.isEmpty();
        lastPlotSettings = snapshot;
        clearPersistence();
        persistenceHoldOffMs = history::holdOffMs(first, ui->sliderSampling->value());
        persistenceHoldOffStartMs = now;
    }
    // A negative start means that no hold-off has begun. Otherwise, with a hold-off of 200 ms
    // started at 1000, frames are due again from 1200 on.
    const bool waited =
        persistenceHoldOffStartMs < 0 || now - persistenceHoldOffStartMs >= persistenceHoldOffMs;
    return frameChanged && waited;
}

// Paints one frame on top of what the image already holds, which is how traces build up. Nothing
// is erased here except when the image has to be replaced for a new size or pixel ratio. The gap
// argument is the sample index at which lines are broken.
void TellurineInterface::paintPersistenceFrame(const QList<double>& keys, const QList<double>& ch1,
                                               const QList<double>& ch2,
                                               const std::array<QList<double>, 8>& bits, int gap) {
    QCustomPlot* plot = ui->customPlot;
    const QRect area = plot->axisRect()->rect();
    if (!persistenceItem || area.width() <= 0 || area.height() <= 0)
        return;
    // The ratio the plot is composed and shown at: the library's buffers
    // keep the one they were made with.
    const qreal ratio = plot->devicePixelRatioF();
    // The image is sized in device pixels: an area of 400 x 300 at ratio 1.5 needs 600 x 450.
    const QSize wanted(qRound(area.width() * ratio), qRound(area.height() * ratio));
    QImage& image = persistenceItem->image;
    // The ratio is checked as well as the size, since two ratios can lead to the same number of
    // device pixels.
    if (image.size() != wanted || !qFuzzyCompare(image.devicePixelRatio(), ratio)) {
        QImage fresh(wanted, QImage::Format_ARGB32_Premultiplied);
        // QImage comes back null when its memory cannot be had. This frame is then skipped, as
        // there are no pixels to draw into.
        if (fresh.isNull()) {
            persistenceItem->restart();
            return;
        }
        fresh.setDevicePixelRatio(ratio);
        // A new QImage holds uninitialised memory, so it must be filled before anything is painted
        // over it.
        fresh.fill(Qt::transparent);
        // The reference named image refers to the item's member, so the code below works on
        // whatever the item holds after this call.
        persistenceItem->restart(std::move(fresh));
    }
    raster::PaintedTiles* painted = &persistenceItem->painted;
    // Takes a raw pointer into the image, so it has to come after any replacement above. The
    // stride is counted in pixels, and this format has four bytes in each.
    const raster::Image target{reinterpret_cast<raster::Pixel*>(image.bits()), image.width(), image.height(),
                               image.bytesPerLine() / 4};
    // Both axes are linear: two points give the whole mapping, in device
    // pixels of the image.
    const double x0 = (plot->xAxis->coordToPixel(0) - area.left()) * ratio;
    // Device pixels per key unit. If keys 0 and 1 lie 2 logical pixels apart at ratio 1.5, the
    // scale is 3 and key 10 lands 30 pixels right of x0.
    const double xScale = (plot->xAxis->coordToPixel(1) - area.left()) * ratio - x0;
    const double y0 = (plot->yAxis->coordToPixel(0) - area.top()) * ratio;
    // Negative on an upright axis, because pixel rows count downwards.
    const double yScale = (plot->yAxis->coordToPixel(1) - area.top()) * ratio - y0;
    auto point = [&](double key, double value) {
        return raster::PointF{float(x0 + xScale * key), float(y0 + yScale * value)};
    };
    // A pen of width 0 counts as 1 before scaling, so at ratio 1.5 it becomes 2 device pixels. The
    // outer limit keeps a ratio below 1 from giving 0.
    auto width = [ratio](const QPen& pen) { return qMax(1, qRound(qMax(1.0, pen.widthF()) * ratio)); };
    const bool vectors = ui->checkBoxVectors->isChecked();

    auto paintChannel = [&](const QList<double>& values, const QPen& pen) {
        // Keys and values may differ in length; the shorter one bounds the loop.
        const qsizetype n = std::min(keys.size(), values.size());
        if (n <= 1)
            return;
        // The point buffer is a member shared by all traces, so each one starts by emptying it.
        persistencePoints.clear();
        for (qsizetype i = 0; i < n; ++i) {
            // Broken at the write position, as the live trace is.
            if (vectors && i == gap && gap > 0)
                persistencePoints.push_back({NAN, NAN});
            persistencePoints.push_back(point(keys[i], values[i]));
        }
        // The image format stores premultiplied colours: full red at alpha 128 must be written as
        // red 128.
        const raster::Pixel colour = qPremultiply(pen.color().rgba());
        if (vectors)
            raster::paintPolyline(target, persistencePoints.data(), persistencePoints.size(), colour,
                                  width(pen), painted);
        else
            raster::paintDots(target, persistencePoints.data(), persistencePoints.size(), colour, width(pen),
                              painted);
    };
    if (ui->groupBoxCH1->isChecked())
        paintChannel(ch1, ch1Graph->pen());
    if (ui->groupBoxCH2->isChecked() && ui->sliderSampling->value() > 0)
        paintChannel(ch2, ch2Graph->pen());

    if (!ui->groupBoxCHD->isChecked())
        return;
    for (int k = 0; k < 8; ++k) {
        // The first point is taken before the loop, so at least two samples are needed here too.
        const qsizetype n = std::min(keys.size(), bits[k].size());
        if (!chdEnabled[k] || n < 2)
            continue;
        const QPen pen = chdGraphs[k]->pen();
        const raster::Pixel colour = qPremultiply(pen.color().rgba());
        persistencePoints.clear();
        raster::PointF last = point(keys[0], bits[k][0]);
        persistencePoints.push_back(last);
        for (qsizetype i = 1; i < n; ++i) {
            const raster::PointF p = point(keys[i], bits[k][i]);
            // The loop starts at 1, so a gap of 0 breaks nothing, which matches the analog traces.
            if (i == gap) {
                persistencePoints.push_back({NAN, NAN});
            } else {
                // A change of level is drawn as a vertical edge halfway between samples. From (10,
                // 5) to (14, 9) the line runs through (12, 5) and (12, 9).
                const float middle = (last.x + p.x) * 0.5f;
                persistencePoints.push_back({middle, last.y});
                persistencePoints.push_back({middle, p.y});
            }
            persistencePoints.push_back(p);
            last = p;
        }
        raster::paintPolyline(target, persistencePoints.data(), persistencePoints.size(), colour, width(pen),
                              painted);
        // Low stretches are drawn again over the thin trace at three times its width, each as a
        // separate two-point line between the keys where the run starts and ends.
        if (ui->checkBoxCHDThick0->isChecked()) {
            const double low = chdLowLevelY(k);
            for (const auto& run : chdLowIntervals(k, keys, bits[k])) {
                const raster::PointF line[2] = {point(run.first, low), point(run.second, low)};
                raster::paintPolyline(target, line, 2, colour, 3 * width(pen), painted);
            }
        }
    }
}

// Empties and hides every slot and restarts the ring at 0. The pens are left alone, and
// updateTraceHistory makes the graphs visible again.
void TellurineInterface::clearTraceHistory() {
    historyIndex = 0;
    for (int i = 0; i < HistoryDepth; ++i) {
        for (QCPGraph* graph : {ch1HistoryGraphs[i], ch2HistoryGraphs[i]}) {
            clearGraph(graph);
            graph->setVisible(false);
        }
    }
}

// The ghost pens derive from the live traces' pens: their colour, fainter by
// age, and their width for the newest ghost only (thin older ones keep a
// wide trace readable).
void TellurineInterface::updateTraceHistoryPens() {
    const int decay = ui->sliderDecay->value();
    auto fill = [decay](const QPen& live, std::array<QPen, HistoryDepth>& pens) {
        // The index is an age, not a slot, so one set of pens serves the ring at any position.
        for (int age = 0; age < HistoryDepth; ++age) {
            QColor colour = live.color();
            // The factor multiplies the live trace's own alpha, so a translucent trace gets ghosts
            // that are fainter still.
            colour.setAlphaF(float(colour.alphaF() * history::alphaFactor(decay, age)));
            QPen pen(QBrush(colour, Qt::SolidPattern), age <= 1 ? live.widthF() : 1.0, Qt::SolidLine,
                     Qt::SquareCap, Qt::BevelJoin);
            // The pen was built with a solid line; this carries over the live trace's style, such
            // as dashes.
            pen.setStyle(live.style());
            pens[age] = pen;
        }
    };
    // The theme's trace pens are the live graphs' pens.
    fill(ch1Graph->pen(), ch1HistoryPens);
    fill(ch2Graph->pen(), ch2HistoryPens);
    // New pens reach the graphs only when they are handed out by age again.
    updateTraceHistory();
}

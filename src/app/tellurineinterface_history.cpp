// Trace history (faded copies of earlier frames) and persistence.

#include "tellurineinterface.h"

#include "persistenceitem.h"
#include "tracehistory.h"
#include "ui_tellurineinterface.h"

#include <qcustomplot.h>

void TellurineInterface::updateTraceHistory() {
    const int depth = ui->sliderIntensity->value();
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

QList<int> TellurineInterface::plotSettingsSnapshot() const {
    return {};
}

bool TellurineInterface::persistenceFrameDue(bool) {
    return false;
}

void TellurineInterface::paintPersistenceFrame(const QList<double>&, const QList<double>&,
                                               const QList<double>&, const std::array<QList<double>, 8>&,
                                               int) {}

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
        for (int age = 0; age < HistoryDepth; ++age) {
            QColor colour = live.color();
            colour.setAlphaF(float(colour.alphaF() * history::alphaFactor(decay, age)));
            QPen pen(QBrush(colour, Qt::SolidPattern), age <= 1 ? live.widthF() : 1.0, Qt::SolidLine,
                     Qt::SquareCap, Qt::BevelJoin);
            pen.setStyle(live.style());
            pens[age] = pen;
        }
    };
    // The theme's trace pens are the live graphs' pens.
    fill(ch1Graph->pen(), ch1HistoryPens);
    fill(ch2Graph->pen(), ch2HistoryPens);
    updateTraceHistory();
}

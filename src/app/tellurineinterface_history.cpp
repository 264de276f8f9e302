// Trace history (faded copies of earlier frames) and persistence.

#include "tellurineinterface.h"

void TellurineInterface::updateTraceHistory() {}

QList<int> TellurineInterface::plotSettingsSnapshot() const {
    return {};
}

bool TellurineInterface::persistenceFrameDue(bool) {
    return false;
}

void TellurineInterface::paintPersistenceFrame(const QList<double>&, const QList<double>&,
                                               const QList<double>&, const std::array<QList<double>, 8>&,
                                               int) {}

void TellurineInterface::clearTraceHistory() {}

void TellurineInterface::updateTraceHistoryPens() {}

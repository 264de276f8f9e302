// Cursor read-outs and the logic decode labels.

#include "tellurineinterface.h"

void TellurineInterface::updateLogicDecodeLabels(const QList<double>&, const QList<quint8>&) {}

void TellurineInterface::updateCursorReadouts(const QList<double>&, const QList<double>&,
                                              const QList<double>&, double, double) {}

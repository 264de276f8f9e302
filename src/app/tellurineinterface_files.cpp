// Recording, playback and wave files.

#include "tellurineinterface.h"

void TellurineInterface::playNextFrame() {}

void TellurineInterface::writeRecordedFrame(const QList<double>&, const QList<double>&,
                                            const std::array<QList<double>, 8>&) {}

void TellurineInterface::saveCurrentWave(const QList<double>&, const QList<double>&,
                                         const std::array<QList<double>, 8>&) {}

void TellurineInterface::on_pushButtonPlay_clicked() {}

void TellurineInterface::on_pushButtonRecord_clicked() {}

void TellurineInterface::on_pushButtonSaveWave_clicked() {}

void TellurineInterface::on_pushButtonLoadWave_clicked() {}

void TellurineInterface::on_pushButtonClearWave_clicked() {}

void TellurineInterface::on_pushButtonScreenshot_clicked() {}

// Recording, playback and wave files.

#include "tellurineinterface.h"

void TellurineInterface::playNextFrame()
{
}

void TellurineInterface::writeRecordedFrame(const QList<double> &, const QList<double> &,
                                            const std::array<QList<double>, 8> &)
{
}

void TellurineInterface::saveCurrentWave(const QList<double> &, const QList<double> &,
                                         const std::array<QList<double>, 8> &)
{
}

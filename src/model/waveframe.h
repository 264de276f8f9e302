#pragma once

#include <QList>

#include <array>

// One frame of a recorded, played, loaded or saved wave: plot values as
// drawn (0..512), not raw samples.
struct WaveFrame {
    int samplingValue = -1; // the time-base index; -1 when the text carried none
    QList<double> ch1;
    QList<double> ch2;
    std::array<QList<double>, 8> bit;
};

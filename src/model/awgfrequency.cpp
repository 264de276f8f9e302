#include "awgfrequency.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr quint32 TimerHighByteMax = 0xBE;
constexpr quint64 TimerClock = 12500000;  // the prescaler's input over 1, per hundredth
constexpr quint32 KilohertzFrom = 100000; // 1 kHz in hundredths

// The sweep's clock by time-base index: the sample rate times 100 for the
// fast time bases 0..6, times 100000 from 7 on.
constexpr quint64 sweepClock[AwgTimeBaseCount] = {
    200000000, 100000000, 50000000,  25000000,  12500000, 6250000,  3200000,  1600000000,
    800000000, 320000000, 160000000, 160000000, 64000000, 32000000, 16000000, 6400000,
    3200000,   1600000,   640000,    320000,    160000,   64000,
};
constexpr quint64 SweepFastMax = 0xBEFFFF;

quint32 hundredthsOf(double hertz) {
    const double h = std::round(hertz * 100);
    // Also NaN: the least the command can carry.
    if (!(h >= 1))
        return 1;
    if (h >= double(std::numeric_limits<quint32>::max()))
        return std::numeric_limits<quint32>::max();
    return quint32(h);
}

} // namespace

AwgOutputFrequency awgOutputFrequency(double hertz) {
    AwgOutputFrequency f;
    f.desired = hundredthsOf(hertz);

    // Values of 2^24 and more would lose their top bits in the 24-bit timer
    // value and come out far too low: they are capped like any value whose
    // bits 16-23 pass the limit.
    quint32 r = f.desired;
    if ((r >> 16) > TimerHighByteMax)
        r = (TimerHighByteMax << 16) | (r & 0xFFFF);
    if (r == 0)
        r = 1;
    f.timerValue = r;

    int c = 32;
    quint32 a = 24;
    const quint32 h = r >> 16;
    while (h < a && c > 1) {
        a /= 2;
        c /= 2;
    }
    f.prescale = c;
    f.multiplier = r < 256 ? 256 : 1;

    const quint64 n = quint64(c) * TimerClock;
    const quint64 divisor = quint64(f.multiplier) * r;
    f.period = quint32((n / divisor - 1) & 0xFFFF);
    f.actual = n / ((quint64(f.period) + 1) * quint64(f.multiplier));

    f.kilohertz = r >= KilohertzFrom;
    f.text = f.kilohertz ? QString::number(double(f.actual) / 100000, 'f', 5)
                         : QString::number(double(f.actual) / 100, 'f', 2);
    return f;
}

double sweepFrequency(int value, int timeBase) {
    const int index = std::clamp(timeBase, 0, AwgTimeBaseCount - 1);
    const quint64 t = sweepClock[index] / 4096;
    const quint64 b = t * quint64(std::max(value, 0)) * 16;
    const quint64 hundredths = index <= SweepKilohertzLastTimeBase ? std::min(b / 2, SweepFastMax) : b / 2000;
    return double(hundredths) / 100;
}

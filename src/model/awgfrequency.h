#pragma once

#include <QString>
#include <QtGlobal>

// The waveform generator's frequency arithmetic, as the instrument does it:
// from a desired frequency to the period register its timer gets and the
// frequency it really makes, and the frequencies of a sweep's end points.

struct AwgOutputFrequency {
    // The desired frequency in hundredths of a hertz, at least 1: what the
    // frequency command carries, whole (the timer's cap below is the
    // instrument's own).
    quint32 desired = 1;
    // The desired value as the timer takes it: its bits 16-23 are at most
    // 0xBE, so anything above is capped there (bits 0-15 kept).
    quint32 timerValue = 1;
    int prescale = 1;   // 1, 2, 4, 8, 16 or 32
    int multiplier = 1; // 256 below 2.56 Hz, else 1
    quint32 period = 0; // the period register, 16 bits
    quint64 actual = 0; // the frequency made, in hundredths of a hertz
    bool kilohertz = false;
    QString text; // the frequency made, in kHz with 5 decimals or in Hz with 2

    // The two fields of the frequency command: its high and low 16 bits.
    quint16 commandValue() const { return quint16(desired >> 16); }
    quint16 commandIndex() const { return quint16(desired & 0xFFFF); }
};

// What the generator makes of `hertz`.
AwgOutputFrequency awgOutputFrequency(double hertz);

constexpr int AwgTimeBaseCount = 22;

// The frequency (Hz) of a frequency sweep's end point at slider value
// `value` (0..255) and time-base index `timeBase` (clamped to 0..21).
double sweepFrequency(int value, int timeBase);

// A sweep's end points are shown in kHz up to this time-base index, above it
// in Hz.
constexpr int SweepKilohertzLastTimeBase = 6;

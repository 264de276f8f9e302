#pragma once

#include <QString>
#include <QtGlobal>

// The waveform generator's waves as plain data: the five built-in tables,
// the text the wave editor shows, and the reader of a custom wave text.
//
// A wave is one cycle of 256 signed samples, -127..127 (the instrument never
// gets -128: its amplitude scaling is symmetric).

constexpr int AwgWaveLength = 256;
using AwgWave = qint8[AwgWaveLength];

// The waveform codes of register 37 (and of the page's waveform buttons).
enum AwgWaveformType : int {
    AwgNoise = 0,
    AwgSine = 1,
    AwgSquare = 2,
    AwgTriangle = 3,
    AwgExponential = 4,
    AwgCustom = 5,
};

// Fills `wave` with the table of built-in type 0..4 and returns true; any
// other type leaves `wave` as it was and returns false. Noise is drawn anew
// on every call.
bool builtinWaveTable(int type, AwgWave& wave);

// A wave as the editor shows it: 16 lines of 16 numbers, ", " between the
// numbers of a line, "," ending every line but the last, "\n" after each.
QString awgWaveText(const AwgWave& wave);

// The text of a built-in table; empty for a type without one.
QString builtinWaveText(int type);

// What reading a custom wave text found.
struct CustomWaveParse {
    enum class Outcome {
        Taken,         // `count` values (1..256) were taken; the rest of the wave is 0
        NoValues,      // the text holds no value at all
        TooManyValues, // the text holds more than 256 values
        BadValue,      // the value at `position` is not a whole number from -127 to 127
    };
    Outcome outcome = Outcome::NoValues;
    int count = 0;    // Taken: values taken
    int position = 0; // BadValue: 1-based position of the value among the values
    QString field;    // BadValue: the value as written, without surrounding blanks
    bool ok() const { return outcome == Outcome::Taken; }
};

constexpr int AwgSampleMin = -127;
constexpr int AwgSampleMax = 127;

// Reads a custom wave text: values are separated by commas or line breaks,
// and empty fields between separators are skipped. Only a text that is read
// whole writes `wave` (its samples, then zeros); any other outcome leaves it
// untouched, so the instrument never gets a wave other than the one shown.
CustomWaveParse parseCustomWaveCsv(const QString& text, AwgWave& wave);

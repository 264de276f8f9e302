#pragma once

// The spectrum of one scope frame: the window coefficients, a 256-point
// radix-2 transform and the 128 magnitudes that go across the screen. No
// widgets: the main window gives the lists to its two impulse graphs.

#include "scopeframe.h"

#include <QList>

#include <array>

namespace spectrum {

inline constexpr int Points = ScopeFrame::SampleCount; // transformed samples
inline constexpr int Bins = Points / 2;                // plotted magnitudes

// As the window's controls choose it.
enum WindowType { NoWindow = 0, Hamming = 1, Hann = 2, Blackman = 3 };

using Window = std::array<double, Points>;

// Symmetric over the 256 points (the first and last coefficient are equal);
// any other type gives all ones.
void fillWindow(Window& window, int type);

// In-place forward transform of n complex values stored as (real, imaginary)
// pairs, unscaled: X_k = sum of x_m e^(-2 pi i k m / n). False, and the data
// untouched, for a null pointer or an n that is not a positive power of two.
bool fft(double* data, int n);

struct Options {
    bool ch1 = true;
    bool ch2 = true;
    bool iq = false;       // CH1 real, CH2 imaginary, one transform
    bool logScale = false; // 16 log2 of the magnitude, else 0.05 x it
    int horizontalOffset = 0;
    int firstSample = 0; // the frame's sample transformed first
};

// The values of one redraw: `first` for IQ or CH1, `second` for CH2; a list
// the options do not draw is left empty. Kept by the caller between redraws
// so their storage is reused.
struct Values {
    QList<double> first;
    QList<double> second;
};

void compute(const ScopeFrame& frame, const Window& window, const Options& options, Values& values);

// The frame's sample transformed first: the write index at a slow time
// base in roll mode (the oldest sample), else the first one.
int firstSample(int timeBase, bool rollMode, int writeIndex);

// The keys of the bins across a screen of `samplesPerScreen` keys.
void binKeys(int samplesPerScreen, QList<double>& keys);

} // namespace spectrum

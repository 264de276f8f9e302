/*
 * Turns one scope frame into the bar heights of its spectrum. compute centres the samples on 0 V,
 * weights them with a window that fillWindow must have filled beforehand, runs fft in place and
 * scales the magnitudes of 128 bins. firstSample gives the starting sample for the options, and
 * binKeys the horizontal positions that go with the values.
 */
#include "spectrum.h"

#include "displaylists.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace spectrum {

namespace {

constexpr int Zero = 128; // the sample value of 0 V

double magnitude(const double* value) {
    return std::hypot(value[0], value[1]);
}

double scaled(double magnitude, bool logScale) {
    // The floor of 1 keeps the logarithm from going below 0, or to minus infinity for an empty
    // bin. A magnitude of 256 gives 128 here and 12.8 on the linear scale.
    return logScale ? 16.0 * std::log2(std::max(1.0, magnitude)) : 0.05 * magnitude;
}

} // namespace

void fillWindow(Window& window, int type) {
    for (int i = 0; i < Points; ++i) {
        const double theta = i * 6.283185307179586 / (Points - 1);
        switch (type) {
        case Hamming:
            window[i] = 0.53836 - 0.46164 * std::cos(theta);
            break;
        case Hann:
            window[i] = (1 - std::cos(theta)) * 0.5;
            break;
        case Blackman:
            window[i] = 0.42 - 0.5 * std::cos(theta) + 0.08 * std::cos(i * 12.566370614359172 / (Points - 1));
            break;
        default:
            window[i] = 1;
            break;
        }
    }
}

bool fft(double* data, int n) {
    if (!data || n <= 0 || (n & (n - 1)) != 0)
        return false;
    // Bit-reversed order, with the counter j reversed alongside i.
    for (int i = 0, j = 0; i < n; ++i) {
        // Swapping only when j is ahead of i exchanges each pair once; a second swap would undo
        // the first.
        if (j > i) {
            std::swap(data[2 * i], data[2 * j]);
            std::swap(data[2 * i + 1], data[2 * j + 1]);
        }
        // Adds one to j from the top bit down, carrying towards the low bits: for n = 8, j runs 0,
        // 4, 2, 6, 1, 5, 3, 7.
        int bit = n >> 1;
        while (bit >= 1 && (j & bit)) {
            j &= ~bit;
            bit >>= 1;
        }
        j |= bit;
    }
    // The twiddle turns by a recurrence: two sines a stage, no cosines.
    for (int half = 1; half < n; half *= 2) {
        // Each stage joins pairs of finished transforms of length half into one of twice that
        // length.
        const double theta = -std::numbers::pi / half;
        const double alpha = std::sin(theta / 2);
        const double beta = std::sin(theta);
        // This equals 1 - cos(theta), so subtracting the products below turns (wr, wi) by theta.
        const double shrink = 2 * alpha * alpha;
        double wr = 1;
        double wi = 0;
        for (int m = 0; m < half; ++m) {
            for (int k = m; k < n; k += 2 * half) {
                double* a = data + 2 * k;
                double* b = data + 2 * (k + half);
                const double tr = wr * b[0] - wi * b[1];
                const double ti = wr * b[1] + wi * b[0];
                b[0] = a[0] - tr;
                b[1] = a[1] - ti;
                a[0] += tr;
                a[1] += ti;
            }
            // The new wi needs wr from before the turn.
            const double previous = wr;
            wr -= shrink * wr + beta * wi;
            wi -= shrink * wi - beta * previous;
        }
    }
    return true;
}

void compute(const ScopeFrame& frame, const Window& window, const Options& options, Values& values) {
    // Neither array is initialised. x2 is filled only outside IQ mode, and the IQ branch returns
    // before it would be read.
    std::array<double, 2 * Points> x1;
    std::array<double, 2 * Points> x2;
    for (int i = 0; i < Points; ++i) {
        const int j = display::wrapIndex(options.firstSample + i, Points);
        const double a = (frame.ch1[j] - Zero) * window[i];
        const double b = (frame.ch2[j] - Zero) * window[i];
        if (options.iq) {
            x1[2 * i] = a;
            x1[2 * i + 1] = b;
        } else {
            // Equal real and imaginary parts: magnitudes sqrt(2) times those
            // of the plain real transform.
            x1[2 * i] = x1[2 * i + 1] = a;
            x2[2 * i] = x2[2 * i + 1] = b;
        }
    }
    // Both lists are emptied first, so a channel that is switched off leaves no values from the
    // redraw before.
    values.first.clear();
    values.second.clear();
    if (options.iq) {
        fft(x1.data(), Points);
        values.first.reserve(Bins);
        for (int k = 0; k < Bins; ++k) {
            // Negative bins from the upper half.
            const int bin = display::wrapIndex(k - options.horizontalOffset, Points);
            values.first.append(scaled(magnitude(&x1[2 * bin]), options.logScale));
        }
        return;
    }
    auto transform = [&](std::array<double, 2 * Points>& x, QList<double>& list) {
        fft(x.data(), Points);
        list.reserve(Bins);
        for (int k = 0; k < Bins; ++k)
            list.append(scaled(magnitude(&x[2 * k]), options.logScale));
    };
    if (options.ch1)
        transform(x1, values.first);
    if (options.ch2)
        transform(x2, values.second);
}

int firstSample(int timeBase, bool rollMode, int writeIndex) {
    return !display::isFastTimeBase(timeBase) && rollMode ? display::wrapIndex(writeIndex, Points) : 0;
}

void binKeys(int samplesPerScreen, QList<double>& keys) {
    keys.resize(Bins);
    for (int k = 0; k < Bins; ++k)
        keys[k] = k * samplesPerScreen * 0.0078125;
}

} // namespace spectrum

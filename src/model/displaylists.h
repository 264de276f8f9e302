#pragma once

// The pure part of drawing a scope frame: which samples a time base shows,
// where each lands on the 0..512 plot scale, the logic levels, the break at
// the write position, the thick low runs and the reference capture. No
// widgets: the main window feeds these lists to its graphs.

#include "scopeframe.h"

#include <QList>
#include <QPair>
#include <QtGlobal>

#include <array>

namespace display {

inline constexpr int SamplesPerFrame = ScopeFrame::SampleCount;
inline constexpr int LogicBits = 8;
inline constexpr int LastFastTimeBase = 10; // 0..10 fast, 11..21 slow

// What the display lists depend on besides the frame itself.
struct ViewSettings {
    int samplesPerScreen = 256;
    int timeBase = 0; // sliderSampling, 0..21
    bool rollMode = false;
    bool xyMode = false;
    int horizontalOffset = 0; // 0..127, fast time bases only
    int ch1Position = 0;      // -128..127
    int ch2Position = 0;
    int chdPosition = 3;
    int chdSize = 0;       // sliderCHDSize
    int cursorChannel = 0; // 0 none, 1 CH1, 2 CH2
};

inline bool isFastTimeBase(int timeBase) {
    return timeBase <= LastFastTimeBase;
}

// The remainder of value / modulus in 0..modulus-1, also for negative value
// (the built-in % keeps the sign of value).
inline int wrapIndex(int value, int modulus) {
    const int rest = value % modulus;
    return rest < 0 ? rest + modulus : rest;
}

inline double samplePlotValue(int position, quint8 sample) {
    return position + 2.0 * (255 - sample);
}

inline double chdHighLevelY(int chdPosition, int chdSize, int bit) {
    return chdPosition * 50.0 + chdSize + 20.0 * bit + 20.0;
}

inline double chdLowLevelY(int chdPosition, int bit) {
    return chdPosition * 50.0 + 20.0 * bit + 10.0;
}

// Points across the screen: 128 at fast time bases (every second key),
// 256 at slow ones.
int pointCount(const ViewSettings& view);
// The frame's sample shown at the first point.
int firstSample(const ViewSettings& view, int writeIndex);
// Where a slow trace without roll mode breaks, or -1 for no break.
int gapIndex(const ViewSettings& view, int writeIndex, int points);

// The lists of one redraw. Kept by the caller between redraws so their
// storage is reused: building them allocates only the first time.
struct Lists {
    QList<double> keys;
    QList<double> ch1;
    QList<double> ch2;
    QList<quint8> logicBytes;
    std::array<QList<double>, LogicBits> bits;
    // Of the cursor channel's values; both 0 when there is none.
    double minimum = 0;
    double maximum = 0;

    Lists();
};

void buildLists(const ScopeFrame& frame, const ViewSettings& view, Lists& lists);

// The lowest and highest of the first count values (both 0 for none).
QPair<double, double> valueRange(const QList<double>& values, qsizetype count);

// A copy of list with one element inserted at index when 1 <= index < size:
// the mean of its neighbours for a key list, NaN for a value list.
QList<double> withGap(const QList<double>& list, int index, bool isKey);
// The same into out, reusing its storage.
void withGapInto(const QList<double>& list, int index, bool isKey, QList<double>& out);

// Runs of consecutive points within 0.5 of low, as (start key, end key):
// each run reaches halfway to its outside neighbours, or to the first and
// last key at the ends of the lists.
using KeyRuns = QList<QPair<double, double>>;
void lowRuns(double low, const QList<double>& keys, const QList<double>& values, KeyRuns& runs);
KeyRuns lowRuns(double low, const QList<double>& keys, const QList<double>& values);

// The thick overlay of the runs: keys a, b, b and values low, low, NaN per
// run, so the line ends after each run.
void thickRunLists(const KeyRuns& runs, double low, QList<double>& keys, QList<double>& values);

// A reference taken from one frame: all 256 samples, the oldest first in
// roll mode at a slow time base, as plot values.
struct Reference {
    QList<double> ch1;
    QList<double> ch2;
    std::array<QList<double>, LogicBits> bits;
};
void captureReference(const ScopeFrame& frame, const ViewSettings& view, Reference& reference);

// The part of a 256-sample reference that a time base shows: from the
// horizontal offset (fast) or 0 (slow), count values or as many as there are.
void referenceSlice(const QList<double>& reference, const ViewSettings& view, qsizetype count,
                    QList<double>& out);

} // namespace display

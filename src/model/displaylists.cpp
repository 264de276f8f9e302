/*
 * Turns a frame of raw samples into the point lists a plot draws, using only the view settings it
 * is given. buildLists picks the samples and converts them to plot values; gapIndex then tells
 * where a slow trace breaks, and withGapInto inserts the break into the key and value lists alike,
 * which keeps them the same length. lowRuns and thickRunLists derive the thick overlay from a
 * logic bit's list. References are captured whole and cut to the current view later by
 * referenceSlice.
 */
#include "displaylists.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace display {

namespace {

constexpr double Nan = std::numeric_limits<double>::quiet_NaN();
// One more than a screen of points: room for the inserted gap.
constexpr int ListCapacity = SamplesPerFrame + 1;

int pointStep(const ViewSettings& view) {
    return isFastTimeBase(view.timeBase) ? 2 : 1;
}

} // namespace

// Reserves a full screen plus the gap element up front, so that later resizes within that size
// don't allocate.
Lists::Lists() {
    keys.reserve(ListCapacity);
    ch1.reserve(ListCapacity);
    ch2.reserve(ListCapacity);
    logicBytes.reserve(ListCapacity);
    for (QList<double>& bit : bits)
        bit.reserve(ListCapacity);
}

int pointCount(const ViewSettings& view) {
    const int step = pointStep(view);
    // Rounds up, so a partly used last step still gets a point: 256 keys give 257 / 2 = 128 points
    // at step 2 and 256 at step 1. No or negative keys give 0 points.
    return std::max(0, (view.samplesPerScreen - 1 + step) / step);
}

// In slow roll mode the write index is the oldest sample, so starting there draws the trace from
// old to new. Wrapping keeps the result a valid sample index even for a negative input.
int firstSample(const ViewSettings& view, int writeIndex) {
    if (isFastTimeBase(view.timeBase))
        return wrapIndex(view.horizontalOffset, SamplesPerFrame);
    return view.rollMode ? wrapIndex(writeIndex, SamplesPerFrame) : 0;
}

// Without roll mode the samples on either side of the write index come from different passes, and
// a line across would join unrelated values. At index 0 or past the last point there is no such
// join on the screen. The -1 can go straight to withGapInto, which then makes a plain copy.
int gapIndex(const ViewSettings& view, int writeIndex, int points) {
    if (isFastTimeBase(view.timeBase) || view.rollMode || view.xyMode)
        return -1;
    return (writeIndex > 0 && writeIndex < points) ? writeIndex : -1;
}

void buildLists(const ScopeFrame& frame, const ViewSettings& view, Lists& lists) {
    const int points = pointCount(view);
    const int step = pointStep(view);
    const int start = firstSample(view, frame.writeIndex);
    lists.keys.resize(points);
    lists.ch1.resize(points);
    lists.ch2.resize(points);
    lists.logicBytes.resize(points);
    for (QList<double>& bit : lists.bits)
        bit.resize(points);
    // Pointers are taken only after the resizes, which may move the storage. Writing through them
    // also spares the loop Qt's sharing check on each element.
    double* keys = lists.keys.data();
    double* ch1 = lists.ch1.data();
    double* ch2 = lists.ch2.data();
    quint8* logic = lists.logicBytes.data();
    std::array<double*, LogicBits> bits;
    std::array<double, LogicBits> high;
    std::array<double, LogicBits> low;
    // The levels depend on the view and the bit, not on the sample, so they are worked out once.
    // At position 3 and size 0, bit 2 lies at 200 when low and 210 when high.
    for (int k = 0; k < LogicBits; ++k) {
        bits[k] = lists.bits[k].data();
        high[k] = chdHighLevelY(view.chdPosition, view.chdSize, k);
        low[k] = chdLowLevelY(view.chdPosition, k);
    }
    for (int i = 0; i < points; ++i) {
        // At a fast time base the samples are consecutive while their keys lie two apart: from
        // offset 100, point 127 shows sample 227 at key 254.
        const int sample = (start + i) % SamplesPerFrame;
        const quint8 s1 = frame.ch1[sample];
        // In XY mode channel 1 supplies the horizontal place, so the keys follow the signal and
        // are not in rising order. A sample of 55 gives key 200, and plot value 400 at position 0.
        keys[i] = view.xyMode ? 255.0 - s1 : double(i * step);
        ch1[i] = samplePlotValue(view.ch1Position, s1);
        ch2[i] = samplePlotValue(view.ch2Position, frame.ch2[sample]);
        const quint8 byte = frame.chd[sample];
        logic[i] = byte;
        for (int k = 0; k < LogicBits; ++k)
            bits[k][i] = (byte >> k) & 1 ? high[k] : low[k];
    }
    // Reset first, as the lists are reused and would otherwise keep the range of an earlier cursor
    // channel.
    lists.minimum = lists.maximum = 0;
    if (view.cursorChannel == 1 || view.cursorChannel == 2) {
        const auto [minimum, maximum] = valueRange(view.cursorChannel == 1 ? lists.ch1 : lists.ch2, points);
        lists.minimum = minimum;
        lists.maximum = maximum;
    }
}

// Meant for lists without a gap: a NaN in first place would stay the result, because comparisons
// with it are false. A later NaN is passed over for the same reason.
QPair<double, double> valueRange(const QList<double>& values, qsizetype count) {
    count = std::min(count, values.size());
    if (count <= 0)
        return {0, 0};
    double minimum = values[0];
    double maximum = values[0];
    for (qsizetype i = 1; i < count; ++i) {
        minimum = std::min(minimum, values[i]);
        maximum = std::max(maximum, values[i]);
    }
    return {minimum, maximum};
}

// The out list must not be the input list itself, as it is resized before the input is read.
void withGapInto(const QList<double>& list, int index, bool isKey, QList<double>& out) {
    const qsizetype size = list.size();
    if (index < 1 || index >= size) {
        out.resize(size);
        std::copy(list.cbegin(), list.cend(), out.begin());
        return;
    }
    out.resize(size + 1);
    double* target = out.data();
    const double* source = list.constData();
    std::copy(source, source + index, target);
    // The mean keeps the keys in order, 10 and 11 giving 10.5, while the NaN at the same index in
    // the value list breaks the line there.
    target[index] = isKey ? (source[index - 1] + source[index]) * 0.5 : Nan;
    std::copy(source + index, source + size, target + index + 1);
}

QList<double> withGap(const QList<double>& list, int index, bool isKey) {
    QList<double> out;
    withGapInto(list, index, isKey, out);
    return out;
}

// With low 10, keys 0 to 4 and values 10, 30, 10, 10, 30, the runs are (0, 0.5) and (1.5, 3.5). A
// NaN from an inserted gap never counts as low, so a run also ends there.
void lowRuns(double low, const QList<double>& keys, const QList<double>& values, KeyRuns& runs) {
    runs.clear();
    const qsizetype n = std::min(keys.size(), values.size());
    auto isLow = [&](qsizetype j) { return std::abs(values[j] - low) <= 0.5; };
    for (qsizetype j = 0; j < n; ++j) {
        if (!isLow(j))
            continue;
        qsizetype e = j;
        while (e + 1 < n && isLow(e + 1))
            ++e;
        const double start = j == 0 ? keys[0] : (keys[j - 1] + keys[j]) * 0.5;
        const double end = e == n - 1 ? keys[n - 1] : (keys[e] + keys[e + 1]) * 0.5;
        runs.append({start, end});
        // Point e + 1 is past the end or already known not to be low, so the loop's own increment
        // may skip it.
        j = e;
    }
}

KeyRuns lowRuns(double low, const QList<double>& keys, const QList<double>& values) {
    KeyRuns runs;
    lowRuns(low, keys, values, runs);
    return runs;
}

// The third point repeats the end key, which keeps the keys from running backwards. A run (1.5,
// 3.5) at low 10 becomes keys 1.5, 3.5, 3.5 and values 10, 10, NaN.
void thickRunLists(const KeyRuns& runs, double low, QList<double>& keys, QList<double>& values) {
    keys.resize(runs.size() * 3);
    values.resize(runs.size() * 3);
    for (qsizetype r = 0; r < runs.size(); ++r) {
        keys[3 * r] = runs[r].first;
        keys[3 * r + 1] = runs[r].second;
        keys[3 * r + 2] = runs[r].second;
        values[3 * r] = low;
        values[3 * r + 1] = low;
        values[3 * r + 2] = Nan;
    }
}

// Takes the whole frame even at a fast time base and leaves out the horizontal offset, so the
// offset can still change afterwards. Channel positions and logic levels are fixed at the moment
// of capture.
void captureReference(const ScopeFrame& frame, const ViewSettings& view, Reference& reference) {
    const int start = (!isFastTimeBase(view.timeBase) && view.rollMode) ? frame.writeIndex : 0;
    reference.ch1.resize(SamplesPerFrame);
    reference.ch2.resize(SamplesPerFrame);
    for (QList<double>& bit : reference.bits)
        bit.resize(SamplesPerFrame);
    for (int i = 0; i < SamplesPerFrame; ++i) {
        const int j = (start + i) % SamplesPerFrame;
        reference.ch1[i] = samplePlotValue(view.ch1Position, frame.ch1[j]);
        reference.ch2[i] = samplePlotValue(view.ch2Position, frame.ch2[j]);
        const quint8 byte = frame.chd[j];
        for (int k = 0; k < LogicBits; ++k) {
            reference.bits[k][i] = (byte >> k) & 1 ? chdHighLevelY(view.chdPosition, view.chdSize, k)
                                                   : chdLowLevelY(view.chdPosition, k);
        }
    }
}

// Unlike the live trace, the slice doesn't wrap round: offset 100 with count 128 copies samples
// 100 to 227, and a count reaching past the end is cut short. Clamping the start first keeps the
// remaining length from going negative. The out list must be a different list from the reference.
void referenceSlice(const QList<double>& reference, const ViewSettings& view, qsizetype count,
                    QList<double>& out) {
    const qsizetype start =
        isFastTimeBase(view.timeBase) ? std::clamp<qsizetype>(view.horizontalOffset, 0, reference.size()) : 0;
    const qsizetype length = std::clamp<qsizetype>(count, 0, reference.size() - start);
    out.resize(length);
    std::copy(reference.cbegin() + start, reference.cbegin() + start + length, out.begin());
}

} // namespace display

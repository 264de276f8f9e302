// The pure half of drawing a frame: which samples each time base shows and
// where, the break at the write position, the thick low runs, references,
// and what a plot tick does with the frame it finds.

#include "displaylists.h"
#include "displaytick.h"

#include <QTest>

#include <cmath>
#include <vector>

using namespace display;

// Feeds frames laid out by hand to the list-building and tick functions and compares the results
// with values worked out in the tables. The ramp frames hold samples that give away their own
// index, so a plotted value tells which sample was picked. A slot with a matching _data function
// runs once per row, and QFETCH reads the columns by name, so names and types must agree on both
// sides. Each slot builds its own frames, settings and lists, so the slots can run in any order.
// Registering the two tick types lets them serve as table columns.
Q_DECLARE_METATYPE(display::TickAction)
Q_DECLARE_METATYPE(display::TickState)

namespace {

// A frame whose CH1 sample i is i, CH2 sample i is 255 - i and logic byte i
// is i, with the given counter and write index.
constexpr int FrameLength = 770;

// The frame as the display reads it from bytes laid out by hand.
ScopeFrame scopeFrame(const std::vector<quint8>& bytes) {
    // The result of fromBytes is dereferenced without a check, so the bytes must have a layout it
    // accepts. The callers here pass exactly FrameLength bytes.
    return *ScopeFrame::fromBytes(bytes.data(), int(bytes.size()));
}

// Three blocks of 256 bytes (CH1, CH2, logic) are followed by the counter at 768 and the write
// index at 769, 770 bytes in all. CH2 runs the opposite way to CH1, so a mix-up of the channels
// changes the expected values. Counter and write index are cut to a byte, so keep them within 0 to
// 255.
ScopeFrame rampFrame(int counter = 0, int writeIndex = 0) {
    std::vector<quint8> frame(FrameLength);
    for (int i = 0; i < SamplesPerFrame; ++i) {
        frame[i] = quint8(i);
        frame[256 + i] = quint8(255 - i);
        frame[512 + i] = quint8(i);
    }
    frame[768] = quint8(counter);
    frame[769] = quint8(writeIndex);
    return scopeFrame(frame);
}

// Settings not named here keep the defaults of ViewSettings. The expected values in several tests
// count on those defaults, for example on a CH1 position of 0.
ViewSettings view(int timeBase, bool roll = false, int offset = 0) {
    ViewSettings v;
    v.timeBase = timeBase;
    v.rollMode = roll;
    v.horizontalOffset = offset;
    return v;
}

// Keys 0, 1, 2 and so on, one per point. With this spacing, halfway to a neighbour is 0.5 away,
// which is where the .5 bounds in the low run tests come from.
QList<double> keysUpTo(int count) {
    QList<double> keys;
    for (int i = 0; i < count; ++i)
        keys << i;
    return keys;
}

} // namespace

class TestDisplayLists : public QObject {
    Q_OBJECT

private slots:
    // The rows follow position + 2 * (255 - sample). Sample 127 at position 0 gives 2 * 128 = 256,
    // and at position -128 the same sample gives 128. A larger sample therefore gives a smaller
    // plot value.
    void sampleToPlotValue_data() {
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("sample");
        QTest::addColumn<double>("expected");
        QTest::newRow("full scale at the position") << 0 << 255 << 0.0;
        QTest::newRow("zero sample at the top") << 0 << 0 << 510.0;
        QTest::newRow("127 on the zero line") << 0 << 127 << 256.0;
        QTest::newRow("shifted down") << -128 << 127 << 128.0;
        QTest::newRow("shifted up") << 127 << 255 << 127.0;
    }
    void sampleToPlotValue() {
        QFETCH(int, position);
        QFETCH(int, sample);
        QFETCH(double, expected);
        std::vector<quint8> bytes(FrameLength, quint8(sample));
        // The fill has also written the sample into the write index byte, so that byte goes back
        // to 0. The counter byte keeps the sample value.
        bytes[769] = 0;
        const ScopeFrame frame = scopeFrame(bytes);
        ViewSettings v = view(15);
        v.ch1Position = position;
        v.ch2Position = position;
        Lists lists;
        buildLists(frame, v, lists);
        // All samples are equal, so any point would do. Taking the first of CH1 and the last of
        // CH2 covers both ends of the lists.
        QCOMPARE(lists.ch1.front(), expected);
        QCOMPARE(lists.ch2.back(), expected);
    }

    // Which sample each point shows, at both time-base classes and in roll
    // mode, including the wrap past sample 255.
    void displayWindow_data() {
        QTest::addColumn<int>("timeBase");
        QTest::addColumn<bool>("roll");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("writeIndex");
        QTest::addColumn<int>("points");
        QTest::addColumn<QList<int>>("probe"); // point index, expected CH1 sample, key
        // A fast time base shows 128 points starting at the horizontal offset, with keys 2 apart.
        // Point 127 is sample 20 + 127 = 147 at key 254.
        QTest::newRow("fast, offset 20")
            << 10 << false << 20 << 0 << 128 << QList<int>{0, 20, 0, 127, 147, 254};
        // Roll mode and write index 9 are set here to show that a fast time base takes no notice
        // of them: the window still starts at the offset.
        QTest::newRow("fast, offset 127: last point is sample 254")
            << 0 << true << 127 << 9 << 128 << QList<int>{127, 254, 254};
        // In roll mode a slow time base starts at the write index and wraps. Point 56 is (200 +
        // 56) % 256 = sample 0, and point 255 is sample 199. Keys are 1 apart and follow the
        // point, not the sample.
        QTest::newRow("slow, roll from write index 200")
            << 15 << true << 0 << 200 << 256 << QList<int>{0, 200, 0, 56, 0, 56, 255, 199, 255};
        QTest::newRow("slow, roll from write index 1")
            << 15 << true << 0 << 1 << 256 << QList<int>{0, 1, 0, 254, 255, 254, 255, 0, 255};
        // Without roll, neither the offset of 50 nor the write index of 100 moves the start of a
        // slow trace.
        QTest::newRow("slow without roll starts at 0")
            << 15 << false << 50 << 100 << 256 << QList<int>{0, 0, 0, 255, 255, 255};
    }
    void displayWindow() {
        QFETCH(int, timeBase);
        QFETCH(bool, roll);
        QFETCH(int, offset);
        QFETCH(int, writeIndex);
        QFETCH(int, points);
        QFETCH(QList<int>, probe);
        const ScopeFrame frame = rampFrame(0, writeIndex);
        Lists lists;
        buildLists(frame, view(timeBase, roll, offset), lists);
        QCOMPARE(lists.keys.size(), points);
        QCOMPARE(lists.ch1.size(), points);
        for (QList<double>& bit : lists.bits)
            QCOMPARE(bit.size(), points);
        // The probe list is read in groups of three, and an incomplete group at its end would be
        // skipped.
        for (int i = 0; i + 2 < probe.size(); i += 3) {
            const int point = probe[i];
            const int sample = probe[i + 1];
            // The ramp makes the CH1 sample equal to its index, so this value identifies the
            // sample. Sample 20, for instance, must be plotted at 470.
            QCOMPARE(lists.ch1[point], 2.0 * (255 - sample));
            QCOMPARE(lists.logicBytes[point], quint8(sample));
            QCOMPARE(lists.keys[point], double(probe[i + 2]));
        }
    }

    // In XY mode the keys come from CH1 as 255 - sample, without the factor of 2 that the plotted
    // values have. Sample 10 gives key 245.
    void xyKeysAreTheInvertedCh1Sample() {
        const ScopeFrame frame = rampFrame();
        ViewSettings v = view(15);
        v.xyMode = true;
        Lists lists;
        buildLists(frame, v, lists);
        QCOMPARE(lists.keys[0], 255.0);
        QCOMPARE(lists.keys[10], 245.0);
    }

    // Each bit has its own lane, 20 higher than the one before. Low is 50 * position + 20 * bit +
    // 10, and high is 50 * position + size + 20 * bit + 20. With position 2 and size 7, bit 0 is
    // at 110 when low and 127 when high, and bit 7 is at 267 when high.
    void logicLevels() {
        ViewSettings v = view(15);
        v.chdPosition = 2;
        v.chdSize = 7;
        std::vector<quint8> bytes(FrameLength, 0);
        bytes[512] = 0x81; // bits 0 and 7 high at the first point
        const ScopeFrame frame = scopeFrame(bytes);
        Lists lists;
        buildLists(frame, v, lists);
        QCOMPARE(lists.bits[0][0], 2 * 50.0 + 7 + 20);
        QCOMPARE(lists.bits[7][0], 2 * 50.0 + 7 + 140 + 20);
        QCOMPARE(lists.bits[3][0], 2 * 50.0 + 60 + 10);
        // The second logic byte is 0, so bit 0 has to fall back to its low level there.
        QCOMPARE(lists.bits[0][1], 2 * 50.0 + 10);
    }

    void cursorChannelRange() {
        const ScopeFrame frame = rampFrame(0, 0);
        ViewSettings v = view(15);
        v.cursorChannel = 2;
        Lists lists;
        buildLists(frame, v, lists);
        QCOMPARE(lists.minimum, 0.0);   // CH2 sample 255
        QCOMPARE(lists.maximum, 510.0); // CH2 sample 0
        // The same lists are used again on purpose: with no cursor channel, both ends of the range
        // must return to 0 and not keep the 510 of the build before.
        v.cursorChannel = 0;
        buildLists(frame, v, lists);
        QCOMPARE(lists.minimum, 0.0);
        QCOMPARE(lists.maximum, 0.0);
        // The range of a shorter (wave) list counts only what is drawn.
        QCOMPARE(valueRange({5, -3, 9, 100}, 3), qMakePair(-3.0, 9.0));
        // An empty list gives a range of zeros even when the count asks for 3 values.
        QCOMPARE(valueRange({}, 3), qMakePair(0.0, 0.0));
    }

    // A gap index is expected when the time base is slow, roll and XY are off and the write index
    // is above 0. It then equals the write index, otherwise it is -1. Index 0 has no point before
    // it to break away from.
    void gapAtTheWritePosition_data() {
        QTest::addColumn<int>("timeBase");
        QTest::addColumn<bool>("roll");
        QTest::addColumn<bool>("xy");
        QTest::addColumn<int>("writeIndex");
        QTest::addColumn<int>("expected");
        QTest::newRow("slow, write index 100") << 15 << false << false << 100 << 100;
        QTest::newRow("write index 0: none") << 15 << false << false << 0 << -1;
        QTest::newRow("write index 1: after the first point") << 15 << false << false << 1 << 1;
        QTest::newRow("write index 255") << 15 << false << false << 255 << 255;
        QTest::newRow("roll mode: none") << 15 << true << false << 100 << -1;
        QTest::newRow("XY: none") << 15 << false << true << 100 << -1;
        QTest::newRow("fast: none") << 10 << false << false << 100 << -1;
    }
    void gapAtTheWritePosition() {
        QFETCH(int, timeBase);
        QFETCH(bool, roll);
        QFETCH(bool, xy);
        QFETCH(int, writeIndex);
        QFETCH(int, expected);
        ViewSettings v = view(timeBase, roll);
        v.xyMode = xy;
        // The point count comes from the same settings, so the fast row is checked with the length
        // a fast trace has.
        QCOMPARE(gapIndex(v, writeIndex, pointCount(v)), expected);
    }

    void withGapInserts_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("isKey");
        QTest::addColumn<QList<double>>("expected"); // NaN written as -1
        // An index with no neighbour on one side (0, the size, or a negative one) must leave the
        // list as it is, neither longer nor with a NaN in it.
        const QList<double> unchanged{0, 1, 2, 3};
        // The new entry goes in front of the given index. At index 2 the neighbours are 1 and 2,
        // so the key is 1.5 and the later entries move up by one.
        QTest::newRow("key, mean of neighbours") << 2 << true << QList<double>{0, 1, 1.5, 2, 3};
        QTest::newRow("value, NaN") << 1 << false << QList<double>{0, -1, 1, 2, 3};
        QTest::newRow("key at index 1, after the first point") << 1 << true << QList<double>{0, 0.5, 1, 2, 3};
        QTest::newRow("index 0 unchanged") << 0 << true << unchanged;
        QTest::newRow("index = size unchanged") << 4 << false << unchanged;
        QTest::newRow("negative unchanged") << -1 << false << unchanged;
    }
    void withGapInserts() {
        QFETCH(int, index);
        QFETCH(bool, isKey);
        QFETCH(QList<double>, expected);
        const QList<double> result = withGap({0, 1, 2, 3}, index, isKey);
        QCOMPARE(result.size(), expected.size());
        // NaN never compares equal to itself, so it cannot stand in the expected list as a match.
        // The -1 can mark it because the real values here are 0 or more.
        for (qsizetype i = 0; i < result.size(); ++i) {
            if (expected[i] < 0)
                QVERIFY(std::isnan(result[i]));
            else
                QCOMPARE(result[i], expected[i]);
        }
    }

    void slowTraceBreaksBeforeTheWritePosition() {
        const ScopeFrame frame = rampFrame(0, 100);
        const ViewSettings v = view(15);
        Lists lists;
        buildLists(frame, v, lists);
        // Keys and values must get their gap at the same index, or the two lists would no longer
        // line up point by point.
        const int gap = gapIndex(v, 100, int(lists.keys.size()));
        const QList<double> keys = withGap(lists.keys, gap, true);
        const QList<double> values = withGap(lists.ch1, gap, false);
        QCOMPARE(keys.size(), 257);
        // The gap lies between samples 99 and 100, so its key is 99.5. Sample 100 has moved to
        // index 101, and its key is still 100.
        QCOMPARE(keys[100], 99.5);
        QVERIFY(std::isnan(values[100]));
        QCOMPARE(keys[101], 100.0);
    }

    void lowRunBounds_data() {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        // A run reaches halfway to the high point on either side, so 10 to 20 becomes 9.5 to 20.5.
        // At the first or last point there is no neighbour, and the run ends on the point itself.
        QTest::newRow("inside: halfway to the neighbours") << 10 << 20 << 9.5 << 20.5;
        QTest::newRow("from the first point") << 0 << 5 << 0.0 << 5.5;
        QTest::newRow("to the last point") << 250 << 255 << 249.5 << 255.0;
        QTest::newRow("one point") << 7 << 7 << 6.5 << 7.5;
    }
    void lowRunBounds() {
        QFETCH(int, first);
        QFETCH(int, last);
        QFETCH(double, start);
        QFETCH(double, end);
        const double low = 40;
        QList<double> values(256, 60);
        for (int i = first; i <= last; ++i)
            values[i] = low + 0.4; // within 0.5 counts as low
        const KeyRuns runs = lowRuns(low, keysUpTo(256), values);
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs[0].first, start);
        QCOMPARE(runs[0].second, end);
    }

    void lowRunsAndTheirThickOverlay() {
        const double low = 10;
        const QList<double> values{10, 10, 30, 30, 10, 30, 9.4};
        const KeyRuns runs = lowRuns(low, keysUpTo(7), values);
        // The last value, 9.4, is 0.6 below the low level, outside the tolerance of 0.5, so it
        // starts no third run.
        QCOMPARE(runs, (KeyRuns{{0, 1.5}, {3.5, 4.5}}));
        // Lists of different lengths: only the shorter length counts.
        QCOMPARE(lowRuns(low, keysUpTo(2), values), (KeyRuns{{0, 1}}));

        QList<double> keys;
        QList<double> levels;
        // Each run becomes three entries: start and end at the low level, then the end key again
        // with NaN. That NaN keeps the line from joining one run to the next.
        thickRunLists(runs, low, keys, levels);
        QCOMPARE(keys, (QList<double>{0, 1.5, 1.5, 3.5, 4.5, 4.5}));
        QCOMPARE(levels[0], low);
        QCOMPARE(levels[1], low);
        QVERIFY(std::isnan(levels[2]));
        QVERIFY(std::isnan(levels[5]));
    }

    void referenceCapture_data() {
        QTest::addColumn<int>("timeBase");
        QTest::addColumn<bool>("roll");
        QTest::addColumn<int>("firstSample");
        // A reference holds all 256 samples at either class of time base. From write index 200,
        // the first entry is sample 200 and the last is sample (200 + 255) % 256 = 199.
        QTest::newRow("slow, roll: oldest first") << 15 << true << 200;
        QTest::newRow("slow, no roll") << 15 << false << 0;
        QTest::newRow("fast ignores roll") << 5 << true << 0;
    }
    void referenceCapture() {
        QFETCH(int, timeBase);
        QFETCH(bool, roll);
        QFETCH(int, firstSample);
        const ScopeFrame frame = rampFrame(0, 200);
        Reference reference;
        ViewSettings v = view(timeBase, roll);
        v.ch2Position = 10;
        captureReference(frame, v, reference);
        QCOMPARE(reference.ch1.size(), 256);
        QCOMPARE(reference.ch1[0], 2.0 * (255 - firstSample));
        // CH2 sample i is 255 - i, so the inversion cancels out. From sample 200 the value is 10 +
        // 2 * 200 = 410.
        QCOMPARE(reference.ch2[0], 10 + 2.0 * firstSample);
        QCOMPARE(reference.ch1[255], 2.0 * (255 - (firstSample + 255) % 256));
        // The logic byte equals its sample index, so bit 0 is high where the index is odd.
        const bool bit0 = firstSample & 1;
        QCOMPARE(reference.bits[0][0], bit0 ? chdHighLevelY(3, 0, 0) : chdLowLevelY(3, 0));
    }

    // The slice has to line up with the live trace: on a fast time base it starts at the offset
    // (20 to 147), on a slow one at 0 whatever the offset. The same output list is passed each
    // time, so every call must replace what it held.
    void referenceSliceFollowsTheTimeBase() {
        QList<double> reference = keysUpTo(256);
        QList<double> slice;
        referenceSlice(reference, view(10, false, 20), 128, slice);
        QCOMPARE(slice.size(), 128);
        QCOMPARE(slice.front(), 20.0);
        QCOMPARE(slice.back(), 147.0);
        referenceSlice(reference, view(15, false, 20), 256, slice);
        QCOMPARE(slice.front(), 0.0);
        QCOMPARE(slice.size(), 256);
        // The count of 257 is more than the reference has, so the slice stops at its 256 values.
        referenceSlice(reference, view(15), 257, slice); // a key list with a gap
        QCOMPARE(slice.size(), 256);
        // The start at 127 lies past the end of a list of two, which must give an empty slice.
        referenceSlice({1, 2}, view(10, false, 127), 128, slice);
        QCOMPARE(slice.size(), 0);
    }

    void writeAdvanceWraps_data() {
        QTest::addColumn<int>("writeIndex");
        QTest::addColumn<int>("last");
        QTest::addColumn<int>("expected");
        QTest::newRow("forward") << 120 << 100 << 20;
        // The advance is taken modulo 256: 5 - 250 = -245, and adding 256 gives 11.
        QTest::newRow("past 255") << 5 << 250 << 11;
        QTest::newRow("unchanged") << 7 << 7 << 0;
        // A last index of -1 stands for no earlier position, and the plain difference 0 - (-1)
        // counts as an advance of 1.
        QTest::newRow("after a disconnect") << 0 << -1 << 1;
    }
    void writeAdvanceWraps() {
        QFETCH(int, writeIndex);
        QFETCH(int, last);
        QFETCH(int, expected);
        QCOMPARE(writeAdvance(writeIndex, last), expected);
        QCOMPARE(wrapIndex(-1, 21), 20);
        QCOMPARE(wrapIndex(21, 21), 0);
    }

    // The advance is added to the count, and a frame is due from 256 on. One frame is then taken
    // off, and if a whole frame or more still remains, the count restarts at 0. So 300 leaves 44
    // and 511 leaves 255, but 600 leaves 344, which is dropped to 0.
    void rollRecordingCountsWholeFrames_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("advance");
        QTest::addColumn<bool>("due");
        QTest::addColumn<int>("left");
        QTest::newRow("the first redraw of a recording") << 256 << 0 << true << 0;
        QTest::newRow("short of a frame") << 200 << 55 << false << 255;
        QTest::newRow("exactly a frame") << 200 << 56 << true << 0;
        QTest::newRow("300") << 100 << 200 << true << 44;
        QTest::newRow("600") << 400 << 200 << true << 0;
        QTest::newRow("511") << 300 << 211 << true << 255;
        QTest::newRow("512") << 300 << 212 << true << 0;
    }
    void rollRecordingCountsWholeFrames() {
        QFETCH(int, count);
        QFETCH(int, advance);
        QFETCH(bool, due);
        QFETCH(int, left);
        // The call changes count in place, so it has to come before the check of what is left.
        QCOMPARE(rollFrameDue(count, advance), due);
        QCOMPARE(count, left);
    }

    // The early returns and the pacing of one tick.
    void tickDecision_data() {
        QTest::addColumn<TickState>("state");
        QTest::addColumn<TickAction>("expected");
        // The base state leads to a draw. Each later row changes just the fields it names, so its
        // result can be put down to those fields.
        TickState fresh;
        fresh.newFrame = true;
        fresh.dataLength = FrameLength;
        fresh.lastFrameCounter = -1; // the frame the tick finds has counter 0
        fresh.sinceRedrawMs = 40;
        // Works on a copy, so a change made for one row does not reach the next.
        auto with = [&fresh](auto change) {
            TickState s = fresh;
            change(s);
            return s;
        };
        QTest::newRow("new frame, 40 ms after the last") << fresh << TickAction::Draw;
        QTest::newRow("first frame ever")
            << with([](TickState& s) { s.sinceRedrawMs = -1; }) << TickAction::Draw;
        // Without a new frame the tick waits, even though 40 ms have passed.
        QTest::newRow("nothing new") << with([](TickState& s) { s.newFrame = false; }) << TickAction::Wait;
        QTest::newRow("10 ms after: stays pending")
            << with([](TickState& s) { s.sinceRedrawMs = 10; }) << TickAction::Wait;
        QTest::newRow("29 ms after") << with([](TickState& s) { s.sinceRedrawMs = 29; }) << TickAction::Wait;
        QTest::newRow("30 ms after") << with([](TickState& s) { s.sinceRedrawMs = 30; }) << TickAction::Draw;
        // A requested redraw goes ahead without waiting for the 30 ms, and as a later row shows,
        // it also draws an unchanged frame again.
        QTest::newRow("10 ms, requested") << with([](TickState& s) {
            s.sinceRedrawMs = 10;
            s.replotRequested = true;
        }) << TickAction::Draw;
        // Counter and write index must both match the frame the tick finds, which has 0 in both.
        QTest::newRow("unchanged frame dropped")
            << with([](TickState& s) { s.lastFrameCounter = s.lastWriteIndex = 0; }) << TickAction::DropFrame;
        QTest::newRow("unchanged, requested") << with([](TickState& s) {
            s.lastFrameCounter = s.lastWriteIndex = 0;
            s.replotRequested = true;
        }) << TickAction::Draw;
        // Serial mode skips both the pacing and the check for an unchanged frame: 1 ms after a
        // redraw, the same frame is still drawn.
        QTest::newRow("serial: no pacing") << with([](TickState& s) {
            s.usbMode = false;
            s.sinceRedrawMs = 1;
            s.lastFrameCounter = s.lastWriteIndex = 0;
        }) << TickAction::Draw;
        QTest::newRow("sniffer") << with([](TickState& s) {
            s.snifferRunning = true;
            s.dataLength = 1289;
        }) << TickAction::Sniff;
        QTest::newRow("meter page") << with([](TickState& s) { s.meterPage = true; })
                                    << TickAction::ClearAndSkip;
        // Over USB a length other than 770 is not drawn, and a request alone does not change that.
        // When a wave is shown, a requested redraw accepts shorter lengths such as 0 or 769, while
        // longer ones still wait.
        for (int length : {0, 769, 771, 1289, 2569}) {
            QTest::addRow("USB length %d", length)
                << with([length](TickState& s) { s.dataLength = length; }) << TickAction::Wait;
            QTest::addRow("USB length %d, requested", length) << with([length](TickState& s) {
                s.dataLength = length;
                s.replotRequested = true;
            }) << TickAction::Wait;
            QTest::addRow("USB length %d, wave redraw", length) << with([length](TickState& s) {
                s.dataLength = length;
                s.replotRequested = true;
                s.waveShown = true;
            }) << (length > FrameLength ? TickAction::Wait : TickAction::Draw);
        }
        QTest::newRow("serial short frame") << with([](TickState& s) {
            s.usbMode = false;
            s.dataLength = 0;
        }) << TickAction::Draw;
        QTest::newRow("serial sniffer-sized frame") << with([](TickState& s) {
            s.usbMode = false;
            s.dataLength = 2569;
        }) << TickAction::Wait;
    }
    void tickDecision() {
        QFETCH(TickState, state);
        QFETCH(TickAction, expected);
        // The default frame stands for the one the tick finds, so the rows' last counter and write
        // index are compared with its zeros.
        QCOMPARE(decideTick(state, ScopeFrame{}), expected);
    }

    // Building the lists again must reuse their storage.
    void rebuildingKeepsTheStorage() {
        const ScopeFrame frame = rampFrame(0, 100);
        Lists lists;
        buildLists(frame, view(15), lists);
        // constData does not detach the list, so reading the address cannot itself cause a new
        // allocation.
        const double* keys = lists.keys.constData();
        const double* bit7 = lists.bits[7].constData();
        QList<double> gapped;
        withGapInto(lists.ch1, 100, false, gapped);
        const double* gappedData = gapped.constData();
        // The fast build shrinks the lists to 128 points before they grow back to 256. If
        // shrinking gave up the storage, the addresses could differ afterwards.
        buildLists(frame, view(3), lists);
        buildLists(frame, view(15), lists);
        withGapInto(lists.ch1, 100, false, gapped);
        QCOMPARE(lists.keys.constData(), keys);
        QCOMPARE(lists.bits[7].constData(), bit7);
        QCOMPARE(gapped.constData(), gappedData);
    }
};

// Runs the slots without creating an application object, as nothing here needs a window or an
// event loop.
QTEST_APPLESS_MAIN(TestDisplayLists)
#include "tst_displaylists.moc"

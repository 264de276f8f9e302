// A transfer of any length and content on the road to the plot: only a
// whole frame is a ScopeFrame, and the lists drawn from it have the lengths
// the time base asks for, with every value where the frame's samples can put
// it, whatever the view. The view settings come first in the input (within
// the ranges their controls have), the transfer after them.
#include "fuzz_support.h"

#include "displaylists.h"
#include "displaytick.h"
#include "scopeframe.h"

#include <cmath>
#include <vector>

namespace {

// Settings are taken from the front of the input in this order, so moving, adding or removing a
// read changes what a stored input means. samplesPerScreen starts at 1, which keeps the lists
// built from the view from being asked for zero points; odd values are allowed and exercise the
// rounding in the point count.
display::ViewSettings readView(FuzzReader& input) {
    display::ViewSettings view;
    view.samplesPerScreen = input.range(1, 256);
    view.timeBase = input.range(0, 21);
    view.rollMode = input.flag();
    view.xyMode = input.flag();
    view.horizontalOffset = input.range(0, 127);
    view.ch1Position = input.range(-128, 127);
    view.ch2Position = input.range(-128, 127);
    view.chdPosition = input.range(0, 7);
    view.chdSize = input.range(0, 100);
    view.cursorChannel = input.range(0, 2);
    return view;
}

// Both ends count as inside. A NaN fails both comparisons, so a value that is not a number is
// reported too.
bool inside(double value, double lowest, double highest) {
    return value >= lowest && value <= highest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader input(data, size);
    const display::ViewSettings view = readView(input);
    // Must follow readView: the transfer is whatever the settings left unread.
    const std::string_view rest = input.rest();
    // Exactly the transfer's bytes, so a read past them is caught.
    const std::vector<quint8> transfer(rest.begin(), rest.end());
    const auto frame = ScopeFrame::fromBytes(transfer.data(), int(transfer.size()));
    // The test runs both ways: a wrong length must be refused and the right length must be taken.
    // A refusal is a good result and ends the run, since the code below dereferences the frame.
    FUZZ_CHECK(frame.has_value() == (transfer.size() == size_t(ScopeFrame::Size)),
               "a transfer of %zu bytes %s", transfer.size(), frame ? "taken as a frame" : "refused");
    if (!frame)
        return 0;
    // Spot checks of the layout: the first ch1 sample at byte 0, the last chd sample at 767, then
    // the counter and the write index.
    FUZZ_CHECK(frame->ch1[0] == transfer[0] && frame->chd[255] == transfer[767] &&
                   frame->frameCounter == transfer[768] && frame->writeIndex == transfer[769],
               "the frame does not stand where the transfer put it");
    display::TickState tick;
    tick.newFrame = true;
    display::decideTick(tick, *frame);

    display::Lists lists;
    display::buildLists(*frame, view, lists);
    const bool fast = display::isFastTimeBase(view.timeBase);
    // A fast time base draws half the points, rounded up: 255 samples give 128 points, and 1
    // sample still gives 1.
    const qsizetype points = fast ? (view.samplesPerScreen + 1) / 2 : view.samplesPerScreen;
    FUZZ_CHECK(lists.keys.size() == points && lists.ch1.size() == points && lists.ch2.size() == points &&
                   lists.logicBytes.size() == points,
               "%lld points for %d samples a screen at time base %d", qlonglong(lists.keys.size()),
               view.samplesPerScreen, view.timeBase);
    for (qsizetype i = 0; i < points; ++i) {
        // 510 is twice the largest byte value, so a position of -128 allows -128 to 382.
        FUZZ_CHECK(inside(lists.ch1[i], view.ch1Position, view.ch1Position + 510.0) &&
                       inside(lists.ch2[i], view.ch2Position, view.ch2Position + 510.0),
                   "point %lld at %g, %g", qlonglong(i), lists.ch1[i], lists.ch2[i]);
        const double key = lists.keys[i];
        // In XY mode a key is limited to the range of a byte. Otherwise it is the point's index,
        // doubled on a fast time base (0, 2, 4), and exact comparison works because a double holds
        // such small integers exactly.
        FUZZ_CHECK(view.xyMode ? inside(key, 0, 255) : key == double(i * (fast ? 2 : 1)), "key %lld is %g",
                   qlonglong(i), key);
        for (int k = 0; k < display::LogicBits; ++k) {
            // The level drawn for a bit must agree with the same bit of the logic byte at that
            // point.
            const double y = lists.bits[size_t(k)][i];
            const bool high = (lists.logicBytes[i] >> k) & 1;
            FUZZ_CHECK(y == (high ? display::chdHighLevelY(view.chdPosition, view.chdSize, k)
                                  : display::chdLowLevelY(view.chdPosition, k)),
                       "bit %d of point %lld at %g", k, qlonglong(i), y);
        }
    }
    if (view.cursorChannel != 0 && points > 0) {
        const int offset = view.cursorChannel == 1 ? view.ch1Position : view.ch2Position;
        FUZZ_CHECK(inside(lists.minimum, offset, offset + 510.0) && lists.minimum <= lists.maximum,
                   "cursor range %g..%g", lists.minimum, lists.maximum);
    }

    // The break at the write position adds one point, and only inside the list.
    const int gap = display::gapIndex(view, frame->writeIndex, int(points));
    QList<double> keys;
    display::withGapInto(lists.keys, gap, true, keys);
    // A gap at 0 or at the list's end adds nothing: with 128 points, 127 gives 129 keys and 128
    // leaves 128.
    FUZZ_CHECK(keys.size() == points + (gap >= 1 && gap < points ? 1 : 0), "a gap at %d in %lld points", gap,
               qlonglong(points));
    // The run bounds below rely on keys that rise from 0 to the last one, which XY keys need not
    // do.
    if (!view.xyMode) {
        for (int k = 0; k < display::LogicBits; ++k) {
            const double low = display::chdLowLevelY(view.chdPosition, k);
            const display::KeyRuns runs = display::lowRuns(low, lists.keys, lists.bits[size_t(k)]);
            for (const auto& [first, last] : runs)
                FUZZ_CHECK(first <= last && first >= 0 && last <= lists.keys.last(), "a low run %g..%g",
                           first, last);
            QList<double> runKeys;
            QList<double> runValues;
            display::thickRunLists(runs, low, runKeys, runValues);
            // Three points a run, so 4 runs give 12 keys and 12 values.
            FUZZ_CHECK(runKeys.size() == 3 * runs.size() && runValues.size() == runKeys.size(),
                       "%lld runs drawn as %lld points", qlonglong(runs.size()), qlonglong(runKeys.size()));
        }
    }

    display::Reference reference;
    display::captureReference(*frame, view, reference);
    FUZZ_CHECK(reference.ch1.size() == display::SamplesPerFrame &&
                   reference.bits[7].size() == display::SamplesPerFrame,
               "a reference of %lld samples", qlonglong(reference.ch1.size()));
    QList<double> slice;
    display::referenceSlice(reference.ch1, view, points, slice);
    // The horizontal offset applies on fast time bases alone; at its largest, 127, the slice of up
    // to 128 points ends at 255.
    const qsizetype from = fast ? view.horizontalOffset : 0;
    FUZZ_CHECK(slice.size() == std::min<qsizetype>(points, display::SamplesPerFrame - from),
               "a slice of %lld from %lld", qlonglong(slice.size()), qlonglong(from));
    return 0;
}

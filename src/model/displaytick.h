#pragma once

// What one tick of the plot timer does with the frame it finds, before any
// list is built: the early returns and the redraw pacing over USB.

#include "scopeframe.h"

#include <QtGlobal>

namespace display {

inline constexpr qint64 RedrawPeriodMs = 30;

struct TickState {
    bool newFrame = false;
    bool replotRequested = false;
    bool snifferRunning = false;
    int dataLength = 0;
    bool meterPage = false;
    bool waveShown = false; // a played or loaded wave replaces the live data
    bool usbMode = true;
    int lastFrameCounter = -1; // of the frame drawn last; -1: none
    int lastWriteIndex = -1;
    qint64 sinceRedrawMs = -1; // -1: nothing drawn yet
};

enum class TickAction {
    Wait,         // return; both flags stay as they are
    DropFrame,    // return after clearing newFrame (an unchanged frame)
    Sniff,        // clear both flags and hand over to the sniffer views
    ClearAndSkip, // clear both flags and return (meter page)
    Draw,
};

// What to do with the frame that stands in the frame buffer.
TickAction decideTick(const TickState& state, const ScopeFrame& frame);

// How far the write index moved since the last frame drawn, 0..255.
int writeAdvance(int writeIndex, int lastWriteIndex);

// A recording in roll mode takes a frame each time the write advance adds up
// to a whole frame of samples. count holds the advance not yet recorded; a
// sum of two frames or more starts counting afresh rather than owing frames.
bool rollFrameDue(int& count, int advance);

} // namespace display

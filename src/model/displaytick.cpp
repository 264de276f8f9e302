#include "displaytick.h"

#include "displaylists.h"

namespace display {

TickAction decideTick(const TickState& state, const ScopeFrame& frame) {
    if (!state.newFrame && !state.replotRequested)
        return TickAction::Wait;
    if (state.snifferRunning)
        return TickAction::Sniff;
    // Longer transfers (sniffer frames) are not scope frames; they stay
    // pending until the sniffer or a new frame takes over.
    if (state.dataLength > ScopeFrame::Size)
        return TickAction::Wait;
    if (state.meterPage)
        return TickAction::ClearAndSkip;
    if (state.usbMode && state.dataLength != ScopeFrame::Size && !(state.waveShown && state.replotRequested))
        return TickAction::Wait;
    if (state.usbMode && !state.replotRequested) {
        if (!frame.differsFrom(state.lastFrameCounter, state.lastWriteIndex))
            return TickAction::DropFrame;
        // Too soon: the frame stays pending for a later tick, unless a newer
        // one replaces it first.
        if (state.sinceRedrawMs >= 0 && state.sinceRedrawMs < RedrawPeriodMs)
            return TickAction::Wait;
    }
    return TickAction::Draw;
}

int writeAdvance(int writeIndex, int lastWriteIndex) {
    return wrapIndex(writeIndex - lastWriteIndex, SamplesPerFrame);
}

bool rollFrameDue(int& count, int advance) {
    const int sum = count + advance;
    if (sum < SamplesPerFrame) {
        count = sum;
        return false;
    }
    count = sum < 2 * SamplesPerFrame ? sum - SamplesPerFrame : 0;
    return true;
}

} // namespace display

/*
 * Takes the bytes waiting at a serial port apart into scope samples, without touching the port
 * itself. serialReceiverPoll hands each poll to the frame-mode or the roll-mode receiver; both
 * work from the front of the input and return how many bytes the caller is to drop. What must
 * survive between polls stands in the caller's SerialReceiverState, and the samples go into the
 * caller's ScopeFrame, so both have to be the same objects from one poll to the next.
 */
#include "serialstream.h"

#include <algorithm>
#include <cstring>

namespace {

bool equals(const unsigned char* group, const unsigned char* marker) {
    return std::memcmp(group, marker, SerialGroupLength) == 0;
}

// Seeks `marker` at every byte offset: how many bytes go before it, or, with
// none, all that cannot be the start of one.
int seek(const unsigned char* input, int length, SerialMarker marker, bool& found) {
    const int at = serialFindMarker(input, length, marker);
    found = at >= 0;
    return found ? at : serialDiscardableWithoutMarker(length);
}

int pollFrameMode(const unsigned char* input, int length, SerialReceiverState& state, ScopeFrame& frame,
                  const SerialDelivery& delivered) {
    if (state.parserState != 1) {
        bool found = false;
        const int skipped = seek(input, length, SerialMarker::FrameStart, found);
        if (!found)
            return skipped;
        // The marker is used up here, so the next poll finds the first data byte at the front of
        // its input.
        state.parserState = 1;
        return skipped + SerialGroupLength;
    }
    constexpr int Framed = SerialFrameDataLength + SerialGroupLength;
    // Nothing is used up until 771 bytes wait, 768 of data and the end marker, so the caller's
    // buffer must be able to hold that many.
    if (length < Framed)
        return 0;
    // Cleared before the end marker is checked, so a good and a bad frame both lead back to
    // seeking; returning 0 then leaves the data bytes for that search.
    state.parserState = 0;
    if (serialMarkerOf(input + SerialFrameDataLength) != SerialMarker::FrameEnd)
        return 0;
    serialStoreFrame(input, SerialFrameDataLength, frame, state.frameCounter);
    delivered(frame, SerialFrameLength);
    return Framed;
}

int pollRollMode(const unsigned char* input, int length, SerialReceiverState& state, ScopeFrame& frame,
                 const SerialDelivery& delivered) {
    int used = 0;
    // Before a sweep start every group is dropped anyway; seeking the start
    // byte by byte also puts the triplets that follow it back in step.
    if (state.parserState == 0) {
        bool found = false;
        used = seek(input, length, SerialMarker::RollStart, found);
        if (!found)
            return used;
    }
    // Whole groups only. With used = 2 and length = 12, three groups fit, end is 11, and the last
    // byte waits for the next poll. After a seek the first group is the sweep start itself, which
    // sets parserState to 1.
    const int end =
        used + std::min((length - used) / SerialGroupLength, SerialRollTriplets) * SerialGroupLength;
    for (; used < end; used += SerialGroupLength) {
        const unsigned char* group = input + used;
        if (state.parserState != 0 && state.rollIndex >= SerialRollTriplets &&
            serialMarkerOf(group) == SerialMarker::None) {
            state.parserState = 0;
            return used;
        }
        if (serialRollGroup(group, frame, state.rollIndex, state.frameCounter, state.parserState))
            delivered(frame, SerialTripletLength);
    }
    return used;
}

} // namespace

SerialMarker serialMarkerOf(const unsigned char* group) {
    if (equals(group, SerialFrameStartBytes))
        return SerialMarker::FrameStart;
    if (equals(group, SerialFrameEndBytes))
        return SerialMarker::FrameEnd;
    if (equals(group, SerialRollStartBytes))
        return SerialMarker::RollStart;
    return SerialMarker::None;
}

int serialFindMarker(const unsigned char* data, int length, SerialMarker marker) {
    for (int i = 0; i + SerialGroupLength <= length; ++i) {
        if (serialMarkerOf(data + i) == marker)
            return i;
    }
    return -1;
}

int serialDiscardableWithoutMarker(int length) {
    // For example, 10 bytes without a marker give 8, and 2 bytes or fewer give 0.
    return std::max(0, length - (SerialGroupLength - 1));
}

bool serialRollGroup(const unsigned char* group, ScopeFrame& frame, int& rollIndex, quint8& frameCounter,
                     int& parserState) {
    switch (serialMarkerOf(group)) {
    case SerialMarker::RollStart:
        ++frameCounter;
        rollIndex = 0;
        parserState = 1;
        return false;
    // parserState stays as it is, so triplets that follow are stored from position 0 again under
    // the same counter.
    case SerialMarker::FrameEnd:
        rollIndex = 0;
        return false;
    default:
        break;
    }
    if (parserState == 0 || rollIndex < 0 || rollIndex >= SerialRollTriplets)
        return false;
    frame.setSample(rollIndex, group[0], group[1], group[2]);
    ++rollIndex;
    frame.frameCounter = frameCounter;
    // After the 256th triplet rollIndex is 256, which goes into the byte as 0.
    frame.writeIndex = static_cast<quint8>(rollIndex & 0xFF);
    return true;
}

void serialStoreFrame(const unsigned char* data, int count, ScopeFrame& frame, quint8& frameCounter) {
    count = std::clamp(count, 0, SerialFrameDataLength);
    frame.setSampleBytes(data, count);
    // Leaving the counter alone keeps a short frame from counting as a new acquisition.
    if (count != SerialFrameDataLength)
        return;
    ++frameCounter;
    frame.frameCounter = frameCounter;
    frame.writeIndex = 0;
}

int serialReceiverPoll(const unsigned char* input, int length, bool rollMode, SerialReceiverState& state,
                       ScopeFrame& frame, const SerialDelivery& delivered) {
    if (input == nullptr || length <= 0)
        return 0;
    return rollMode ? pollRollMode(input, length, state, frame, delivered)
                    : pollFrameMode(input, length, state, frame, delivered);
}

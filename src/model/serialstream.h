#pragma once

#include "scopeframe.h"

#include <QtGlobal>

// The instrument's framed serial stream, as plain data: the three-byte
// markers, the frame and roll-mode layouts, and the steps of the receiver
// that do not need a port.
//
// Frame mode: start marker, 768 data bytes (CH1, CH2, logic), end marker.
// Roll mode: a roll start marker begins a sweep, each following group of
// three is one (CH1, CH2, logic) triplet, an end marker resets the position.

constexpr int SerialGroupLength = 3;
constexpr int SerialFrameDataLength = ScopeFrame::SampleBytes;
constexpr int SerialRollTriplets = ScopeFrame::SampleCount;
constexpr int SerialLastFrameTimeBase = 10;         // time-base indices above it stream in roll mode
constexpr int SerialFrameLength = ScopeFrame::Size; // what a whole frame delivers
constexpr int SerialTripletLength = 3;              // what one roll triplet delivers

enum class SerialMarker { None, FrameStart, FrameEnd, RollStart };

// The marker bytes, as they stand on the wire.
inline constexpr unsigned char SerialFrameStartBytes[3] = {13, 10, 70}; // CR LF 'F'
inline constexpr unsigned char SerialFrameEndBytes[3] = {10, 13, 55};   // LF CR '7'
inline constexpr unsigned char SerialRollStartBytes[3] = {13, 10, 83};  // CR LF 'S'

inline bool serialIsRollMode(int timeBaseIndex) {
    return timeBaseIndex > SerialLastFrameTimeBase;
}

// Which marker the three bytes at `group` form, if any.
SerialMarker serialMarkerOf(const unsigned char* group);

// The offset of the first occurrence of `marker` in `data`, tried at every
// byte offset (not only at multiples of three), or -1. A stream left off by
// one or two bytes (a pause that did not drain) is found again this way.
int serialFindMarker(const unsigned char* data, int length, SerialMarker marker);

// How many leading bytes a seeking receiver may throw away when `data` holds
// no marker: all but the last two, which may be the start of one.
int serialDiscardableWithoutMarker(int length);

// Roll mode: one group of three bytes of the stream, applied to the frame
// being filled. A roll start marker counts a sweep and starts at position 0,
// an end marker returns to 0, and a triplet after a sweep start is stored at
// the position (the frame then carries the counter and the new position)
// while the sweep has room. Returns true when a triplet was stored.
bool serialRollGroup(const unsigned char* group, ScopeFrame& frame, int& rollIndex, quint8& frameCounter,
                     int& parserState);

// Frame mode: `count` data bytes read after a start marker, taken into the
// frame. A whole frame is counted (the new counter, write index zero); a
// short one is taken but not counted.
void serialStoreFrame(const unsigned char* data, int count, ScopeFrame& frame, quint8& frameCounter);

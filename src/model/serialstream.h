#pragma once

#include "scopeframe.h"

#include <QtGlobal>

#include <functional>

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

// What the receiver keeps from one poll to the next.
struct SerialReceiverState {
    int parserState = 1; // 0 seek a start, 1 read data
    int rollIndex = 0;   // roll mode: next sample position, 0..256
    quint8 frameCounter = 0;
};

// Called after each delivery into the frame: SerialFrameLength after a whole
// frame, SerialTripletLength after a roll triplet.
using SerialDelivery = std::function<void(const ScopeFrame& frame, int length)>;

// One poll of the receiver over the `length` bytes waiting at the port.
// Returns how many leading bytes it used up (the caller drops them); bytes
// it leaves are looked at again by the next poll, with more behind them.
//
// Frame mode takes one step a poll: it seeks a start marker, or it takes the
// frame that follows one, and only when the end marker stands right behind
// its 768 bytes. A frame without it lost or gained bytes on the line: it is
// dropped unseen and the start is sought again from its first data byte,
// where the next frame's start may well be.
// Roll mode takes up to a sweep's worth of groups. A group that is no marker
// where the end of a full sweep must stand means the line slipped by a byte
// or two: the next sweep start is sought byte by byte from there.
int serialReceiverPoll(const unsigned char* input, int length, bool rollMode, SerialReceiverState& state,
                       ScopeFrame& frame, const SerialDelivery& delivered);

// Frame mode: `count` data bytes read after a start marker, taken into the
// frame. A whole frame is counted (the new counter, write index zero); a
// short one is taken but not counted.
void serialStoreFrame(const unsigned char* data, int count, ScopeFrame& frame, quint8& frameCounter);

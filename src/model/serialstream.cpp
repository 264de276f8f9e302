#include "serialstream.h"

#include <algorithm>
#include <cstring>

namespace {

bool equals(const unsigned char* group, const unsigned char* marker) {
    return std::memcmp(group, marker, SerialGroupLength) == 0;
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
    frame.writeIndex = static_cast<quint8>(rollIndex & 0xFF);
    return true;
}

void serialStoreFrame(const unsigned char* data, int count, ScopeFrame& frame, quint8& frameCounter) {
    count = std::clamp(count, 0, SerialFrameDataLength);
    frame.setSampleBytes(data, count);
    if (count != SerialFrameDataLength)
        return;
    ++frameCounter;
    frame.frameCounter = frameCounter;
    frame.writeIndex = 0;
}

// The serial receiver's stream parser over bytes in two chunkings: all at
// once, and in pieces the input chooses (of 1 to 4 bytes, or of 1 to 1100).
// Each chunking polls until nothing more can be used, as a receiver does
// while the line is quiet. The deliveries (their lengths and what each
// changed in the frame) are the same in both; a frame is delivered only with
// a start marker right before its 768 bytes and an end marker right after
// them, and a poll never uses more than it was given.
//
// Input: a flags byte (bit 0 roll mode, bit 1 the parser starts seeking,
// bit 2 small pieces), two bytes that seed the piece sizes, then the stream.
#include "fuzz_support.h"

#include "serialstream.h"

#include <cstring>
#include <vector>

namespace {

// A frame delivery keeps the whole frame; a triplet keeps what it changed
// (the rest of the frame is what the deliveries before it left).
struct Delivery {
    int length = 0;
    std::vector<quint8> frame;
    bool operator==(const Delivery& other) const = default;
};

Delivery deliveryOf(const ScopeFrame& frame, int length) {
    Delivery d{length, {}};
    if (length == SerialFrameLength) {
        d.frame.resize(ScopeFrame::Size);
        frame.writeTo(d.frame.data());
    } else {
        const int at = (frame.writeIndex + ScopeFrame::SampleCount - 1) % ScopeFrame::SampleCount;
        d.frame = {frame.ch1[size_t(at)], frame.ch2[size_t(at)], frame.chd[size_t(at)], frame.frameCounter,
                   frame.writeIndex};
    }
    return d;
}

class Receiver {
public:
    Receiver(const quint8* stream, bool rollMode, bool seeking)
        : m_input(stream), m_rollMode(rollMode), m_seeking(seeking) {
        m_state.parserState = seeking ? 0 : 1;
    }

    // The next `count` bytes of the stream have come.
    void arrive(size_t count) {
        m_arrived += count;
        // Every poll uses bytes or changes the state; a run of polls that
        // does neither is over, and it cannot be longer than the input.
        for (size_t polls = 0;; ++polls) {
            FUZZ_CHECK(polls <= 2 * m_arrived + 4, "polls do not end (%zu)", polls);
            const int before = m_state.parserState;
            const int waiting = int(m_arrived - m_used);
            const size_t deliveries = m_deliveries.size();
            const quint8* at = m_input + m_used;
            const int used = serialReceiverPoll(at, waiting, m_rollMode, m_state, m_frame,
                                                [this](const ScopeFrame& frame, int length) {
                                                    m_deliveries.push_back(deliveryOf(frame, length));
                                                });
            FUZZ_CHECK(used >= 0 && used <= waiting, "used %d of %d", used, waiting);
            if (!m_rollMode && m_deliveries.size() > deliveries)
                checkFramed(used, deliveries);
            m_used += size_t(used);
            if (used == 0 && m_state.parserState == before)
                return;
        }
    }

    const std::vector<Delivery>& deliveries() const { return m_deliveries; }

private:
    // The frame's bytes stand between the two markers in the input (a
    // receiver that starts reading data may take its first frame without a
    // start marker), and it is counted.
    void checkFramed(int used, size_t before) {
        FUZZ_CHECK(m_deliveries.size() == before + 1, "%zu frames in one poll", m_deliveries.size() - before);
        const Delivery& d = m_deliveries.back();
        FUZZ_CHECK(d.length == SerialFrameLength, "frame delivered as %d bytes", d.length);
        FUZZ_CHECK(used == SerialFrameDataLength + 3, "frame of %d bytes", used);
        const quint8* data = m_input + m_used;
        if (m_used == 0)
            FUZZ_CHECK(!m_seeking, "a seeking receiver took a frame without a start marker");
        else
            FUZZ_CHECK(m_used >= 3 && std::memcmp(data - 3, SerialFrameStartBytes, 3) == 0,
                       "no start marker before the frame at %zu", m_used);
        FUZZ_CHECK(std::memcmp(data + SerialFrameDataLength, SerialFrameEndBytes, 3) == 0,
                   "no end marker after the frame");
        FUZZ_CHECK(std::memcmp(d.frame.data(), data, SerialFrameDataLength) == 0, "frame not the bytes read");
        FUZZ_CHECK(d.frame[SerialFrameDataLength] == quint8(before + 1) &&
                       d.frame[SerialFrameDataLength + 1] == 0,
                   "frame %zu counted %d, write index %d", before + 1, d.frame[SerialFrameDataLength],
                   d.frame[SerialFrameDataLength + 1]);
    }

    const quint8* m_input;
    bool m_rollMode;
    bool m_seeking;
    SerialReceiverState m_state;
    ScopeFrame m_frame;
    size_t m_arrived = 0;
    size_t m_used = 0;
    std::vector<Delivery> m_deliveries;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader reader(data, size);
    const uint8_t flags = reader.byte();
    uint32_t pieces = reader.word() | 1u;
    const std::string_view stream = reader.rest();
    const auto* bytes = reinterpret_cast<const quint8*>(stream.data());
    const bool roll = (flags & 1) != 0;
    const bool seeking = (flags & 2) != 0;
    const uint32_t largest = (flags & 4) != 0 ? 4 : 1100;

    Receiver whole(bytes, roll, seeking);
    whole.arrive(stream.size());

    Receiver chunked(bytes, roll, seeking);
    for (size_t i = 0; i < stream.size();) {
        pieces = pieces * 1103515245u + 12345u;
        const size_t piece = std::min<size_t>(1 + (pieces >> 16) % largest, stream.size() - i);
        chunked.arrive(piece);
        i += piece;
    }

    FUZZ_CHECK(chunked.deliveries() == whole.deliveries(),
               "in pieces of up to %u: %zu deliveries, at once: %zu", largest, chunked.deliveries().size(),
               whole.deliveries().size());
    return 0;
}

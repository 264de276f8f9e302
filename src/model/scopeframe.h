#pragma once

#include <QtGlobal>

#include <array>
#include <cstring>
#include <optional>

// One oscilloscope frame as the instrument sends it (one bulk transfer over
// USB, or one framed block over the serial port): CH1, CH2 and logic samples,
// then the acquisition counter and the roll-mode write index.
//
// The one reader and writer of that layout: every transport and every
// consumer goes through it, so the offsets stand here only.
struct ScopeFrame {
    static constexpr int SampleCount = 256;
    // The samples of all three channels, as a serial frame carries them.
    static constexpr int SampleBytes = 3 * SampleCount;
    static constexpr int Size = 770;

    std::array<quint8, SampleCount> ch1{};
    std::array<quint8, SampleCount> ch2{};
    std::array<quint8, SampleCount> chd{}; // bit k is logic channel k
    quint8 frameCounter = 0;               // changes with every acquisition
    quint8 writeIndex = 0;                 // roll mode: next sample position

    // Only a transfer of exactly Size bytes is a scope frame; sniffer frames
    // and short or empty transfers travel the same road and are refused here.
    static std::optional<ScopeFrame> fromBytes(const quint8* data, int length) {
        if (data == nullptr || length != Size)
            return std::nullopt;
        return fromBuffer(data);
    }

    // The frame that stands in a buffer of at least Size bytes, whatever was
    // delivered into it last: a serial roll triplet updates one position of
    // the frame before it, and a redraw reads the frame already there.
    static ScopeFrame fromBuffer(const quint8* buffer) {
        ScopeFrame frame;
        std::memcpy(frame.ch1.data(), buffer + Ch1Offset, SampleCount);
        std::memcpy(frame.ch2.data(), buffer + Ch2Offset, SampleCount);
        std::memcpy(frame.chd.data(), buffer + ChdOffset, SampleCount);
        frame.frameCounter = buffer[FrameCounterOffset];
        frame.writeIndex = buffer[WriteIndexOffset];
        return frame;
    }

    // Writes all Size bytes of the frame to the start of buffer.
    void writeTo(quint8* buffer) const {
        std::memcpy(buffer + Ch1Offset, ch1.data(), SampleCount);
        std::memcpy(buffer + Ch2Offset, ch2.data(), SampleCount);
        std::memcpy(buffer + ChdOffset, chd.data(), SampleCount);
        buffer[FrameCounterOffset] = frameCounter;
        buffer[WriteIndexOffset] = writeIndex;
    }

    // The first count of the SampleBytes sample bytes in the order they
    // stand on the wire (CH1, CH2, logic); the rest keeps its values.
    void setSampleBytes(const quint8* data, int count) {
        const int ch1Count = qBound(0, count, SampleCount);
        const int ch2Count = qBound(0, count - SampleCount, SampleCount);
        const int chdCount = qBound(0, count - 2 * SampleCount, SampleCount);
        std::memcpy(ch1.data(), data, size_t(ch1Count));
        std::memcpy(ch2.data(), data + SampleCount, size_t(ch2Count));
        std::memcpy(chd.data(), data + 2 * SampleCount, size_t(chdCount));
    }

    void setSample(int position, quint8 ch1Sample, quint8 ch2Sample, quint8 chdSample) {
        ch1[position] = ch1Sample;
        ch2[position] = ch2Sample;
        chd[position] = chdSample;
    }

    // Whether this frame differs from the one last drawn, known by its
    // counter and write index (-1 for none drawn yet).
    bool differsFrom(int lastFrameCounter, int lastWriteIndex) const {
        return frameCounter != lastFrameCounter || writeIndex != lastWriteIndex;
    }

private:
    static constexpr int Ch1Offset = 0;
    static constexpr int Ch2Offset = SampleCount;
    static constexpr int ChdOffset = 2 * SampleCount;
    static constexpr int FrameCounterOffset = SampleBytes;
    static constexpr int WriteIndexOffset = SampleBytes + 1;
};

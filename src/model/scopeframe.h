#pragma once

#include <QtGlobal>

#include <array>
#include <cstring>
#include <optional>

// One oscilloscope frame as the instrument sends it (one bulk transfer over
// USB, or one framed block over the serial port): CH1, CH2 and logic samples,
// then the acquisition counter and the roll-mode write index.
struct ScopeFrame {
    static constexpr int SampleCount = 256;
    static constexpr int Ch1Offset = 0;
    static constexpr int Ch2Offset = 256;
    static constexpr int ChdOffset = 512;
    static constexpr int FrameCounterOffset = 768;
    static constexpr int WriteIndexOffset = 769;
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
        ScopeFrame frame;
        std::memcpy(frame.ch1.data(), data + Ch1Offset, SampleCount);
        std::memcpy(frame.ch2.data(), data + Ch2Offset, SampleCount);
        std::memcpy(frame.chd.data(), data + ChdOffset, SampleCount);
        frame.frameCounter = data[FrameCounterOffset];
        frame.writeIndex = data[WriteIndexOffset];
        return frame;
    }
};

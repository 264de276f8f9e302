// The simulated instrument's meter: what it measures, how it ranges and the
// reply to 'm'. Pure over the register block it is given; the instrument
// calls it under the bus lock.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace orvsim {

using MeterRegisters = std::array<std::uint8_t, 44>;

// What the meter measures (volts, hertz). Each list gives one value a
// reading, in turn, and starts again after its last.
struct MeterInputs {
    std::vector<double> ch1PeakToPeak{4.0};
    std::vector<double> ch2PeakToPeak{3.0};
    std::vector<double> ch1Dc{0.5};
    std::vector<double> ch2Dc{-1.25};
    std::vector<double> counterHz{1000.0};
};

// Reply fields a test fixes; -1: what the instrument works out (the status
// from the time base, the rate from register 0, the gains from 12 and 13).
struct MeterFields {
    int status = -1;
    int rate = -1;
    int bin1 = 4; // the CH1 sine of the scope frames: 64 samples a period
    int bin2 = 8; // the CH2 square: 32 samples
    int gain1 = -1;
    int gain2 = -1;
};

class MeterModel {
public:
    MeterInputs inputs;
    MeterFields fields;
    int replyLength = 19; // 19: full layout; 4..18: the shorter layout, cut to this length

    // One reading: in meter mode the instrument first ranges itself (time
    // base in register 0 for the counter, gains in 12 and 13 for the peak
    // to peak inputs); the next reading takes the next input values.
    std::vector<std::uint8_t> read(MeterRegisters& registers, bool meterMode);
    // What a reading would answer now, without ranging or moving on.
    std::vector<std::uint8_t> peek(const MeterRegisters& registers) const;

    // The gain index and the time base the instrument ranges to.
    static int rangedGain(double peakToPeak);
    static int rangedTimeBase(double hertz);

private:
    std::uint32_t readings_ = 0;
    std::uint32_t pulses_ = 0;
};

} // namespace orvsim

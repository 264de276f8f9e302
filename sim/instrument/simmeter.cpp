/*
 * Turns the scripted input values into the bytes of a meter reply. In meter mode a reading first
 * writes the fitting time base and gains into the register block, and the reply is then built from
 * those registers. The reading counter selects the input values and moves on only after the reply
 * is built, so ranging and measuring see the same input.
 */
#include "simmeter.h"

#include <algorithm>
#include <cmath>

namespace orvsim {

namespace {

constexpr int RegSampling = 0;
constexpr int RegStatus = 11;
constexpr int RegGainCh1 = 12;
constexpr int RegGainCh2 = 13;
constexpr double GainVolts[7] = {5.12, 2.56, 1.28, 0.64, 0.32, 0.16, 0.08}; // one division
constexpr double VoltsPerDcStep = 0.00125;
// Must stay in descending order, since the time base search keeps the last rate that is high
// enough.
constexpr double SampleRates[22] = {2000000, 1000000, 500000, 250000, 125000, 62500, 32000, 16000,
                                    8000,    3200,    1600,   1600,   640,    320,   160,   64,
                                    32,      16,      6.4,    3.2,    1.6,    0.64};
constexpr int PulsesPerReading = 250;
constexpr int SamplesPerPeriod = 16; // the counter's time base takes at least this many

void put16(std::vector<std::uint8_t>& v, std::size_t at, std::uint16_t x) {
    v[at] = static_cast<std::uint8_t>(x & 0xFF);
    v[at + 1] = static_cast<std::uint8_t>(x >> 8);
}

void put32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
    put16(v, at, static_cast<std::uint16_t>(x & 0xFFFF));
    put16(v, at + 2, static_cast<std::uint16_t>(x >> 16));
}

// Rounds and saturates to a signed 16-bit value, kept as its two's complement bits: -1.25 V DC
// gives -1000, sent as 0xFC18.
std::uint16_t raw16(double x) {
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(std::lround(x), -32768L, 32767L)));
}

double inTurn(const std::vector<double>& values, std::uint32_t reading) {
    return values.empty() ? 0.0 : values[reading % values.size()];
}

std::uint8_t field(int fixed, std::uint8_t workedOut) {
    return fixed >= 0 ? static_cast<std::uint8_t>(fixed) : workedOut;
}

} // namespace

int MeterModel::rangedGain(double peakToPeak) {
    // The most sensitive range whose eight divisions still hold the input.
    int gain = 0;
    // The last fit wins: 4.0 V is under 8 * 0.64 but not under 8 * 0.32, which gives 3. An input
    // of 40.96 V or more fits nothing and stays at 0.
    for (int g = 0; g < 7; ++g)
        if (std::fabs(peakToPeak) < 8 * GainVolts[g])
            gain = g;
    return gain;
}

int MeterModel::rangedTimeBase(double hertz) {
    // The slowest time base that still samples a period often enough.
    int index = 0;
    // 1000 Hz needs 16000 samples a second, which is index 7. Above 125 kHz no rate is enough and
    // index 0, the fastest, remains.
    for (int r = 0; r < 22; ++r)
        if (SampleRates[r] >= SamplesPerPeriod * hertz)
            index = r;
    return index;
}

std::vector<std::uint8_t> MeterModel::read(MeterRegisters& registers, bool meterMode) {
    if (meterMode) {
        registers[RegSampling] =
            static_cast<std::uint8_t>(rangedTimeBase(inTurn(inputs.counterHz, readings_)));
        registers[RegGainCh1] =
            static_cast<std::uint8_t>(rangedGain(inTurn(inputs.ch1PeakToPeak, readings_)));
        registers[RegGainCh2] =
            static_cast<std::uint8_t>(rangedGain(inTurn(inputs.ch2PeakToPeak, readings_)));
    }
    std::vector<std::uint8_t> reply = peek(registers);
    // Counted after the reply is built, so the first pulse reading answers 0 and the next 250.
    if ((registers[RegStatus] & 0xC0) == 0xC0)
        pulses_ += PulsesPerReading;
    ++readings_;
    return reply;
}

std::vector<std::uint8_t> MeterModel::peek(const MeterRegisters& registers) const {
    std::vector<std::uint8_t> m(19);
    const std::uint8_t code = registers[RegStatus];
    const std::uint8_t gain1 = field(fields.gain1, registers[RegGainCh1]);
    const std::uint8_t gain2 = field(fields.gain2, registers[RegGainCh2]);
    // A register or a fixed field may hold a gain beyond the table, so the lookup stops at 6.
    auto volts = [](std::uint8_t gain) { return GainVolts[std::min<std::uint8_t>(gain, 6)]; };
    switch (code & 0xC0) {
    case 0xC0: // pulse counter
        put32(m, 0, pulses_);
        break;
    case 0x80: // peak to peak
        // One division is 4096 steps: 4.0 V at gain 3 gives 4.0 * 4096 / 0.64 = 25600.
        put16(m, 0, raw16(inTurn(inputs.ch1PeakToPeak, readings_) * 4096 / volts(gain1)));
        put16(m, 2, raw16(inTurn(inputs.ch2PeakToPeak, readings_) * 4096 / volts(gain2)));
        break;
    case 0x40: // DC
        put16(m, 0, raw16(inTurn(inputs.ch1Dc, readings_) / VoltsPerDcStep));
        put16(m, 2, raw16(inTurn(inputs.ch2Dc, readings_) / VoltsPerDcStep));
        break;
    default: // frequency counter
        put32(m, 0,
              static_cast<std::uint32_t>(std::max(0L, std::lround(inTurn(inputs.counterHz, readings_)))));
        break;
    }
    const std::uint8_t rate = field(fields.rate, registers[RegSampling]);
    const std::uint8_t status = field(fields.status, rate <= 21 ? 0 : 1);
    const auto bin1 = static_cast<std::uint8_t>(fields.bin1);
    const auto bin2 = static_cast<std::uint8_t>(fields.bin2);
    const int n = std::clamp(replyLength, 0, 19);
    if (n == 19) {
        m[4] = gain1;
        m[5] = gain2;
        m[7] = rate;
        m[12] = bin1;
        m[17] = bin2;
        m[18] = status;
        return m;
    }
    m[8] = bin1;
    m[13] = bin2;
    // Time base, status and gains are sent only at 18 bytes; a shorter reply carries the
    // measurement and whichever bins survive the cut.
    if (n == 18) {
        m[14] = rate;
        m[15] = status;
        m[16] = gain1;
        m[17] = gain2;
    }
    m.resize(static_cast<std::size_t>(n));
    return m;
}

} // namespace orvsim

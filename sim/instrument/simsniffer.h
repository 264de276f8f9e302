// The simulated instrument's protocol sniffer: the traffic it hears, its
// ring buffers and the frames it sends over USB while it runs. Pure; the
// instrument calls it under the bus lock.
#pragma once

#include <cstdint>
#include <vector>

namespace orvsim {

inline constexpr int SnifferTrailerLength = 9;

// One byte heard on the I2C lines: an address byte (address flag) with its
// read/write bit in the value, or a data byte; the second flag is the
// acknowledge of a data byte, or for an address the direction mark.
struct I2cByte {
    std::uint8_t value = 0;
    bool address = false;
    bool second = false;
};

// What the lines carry, in order and over again: the first line (SPI MOSI,
// UART RX), the second (MISO, TX) and the I2C bytes; each frame adds
// bytesPerFrame bytes of every line that carries any.
struct SnifferTraffic {
    std::vector<std::uint8_t> first;
    std::vector<std::uint8_t> second;
    std::vector<I2cByte> i2c;
    int bytesPerFrame = 16;
};

// Text on the first line, a count on the second, and I2C transactions of an
// address and three data bytes.
SnifferTraffic defaultSnifferTraffic();

struct SnifferModes {
    int protocol = 0;      // register 32: 0 SPI, 1 I2C, 2 UART
    bool circular = false; // register 5 bit 4
    bool single = false;   // register 6 bit 7: stops when a ring is full
    bool paused = false;   // 'f' while it runs
};

class SnifferCapture {
public:
    SnifferTraffic traffic = defaultSnifferTraffic();

    // A new run: empty rings.
    void restart() { written_ = 0; }
    // The next frame of `length` bytes; `filled` tells that single mode has
    // just filled a ring (the instrument then stops).
    std::vector<std::uint8_t> frame(int length, const SnifferModes& modes, bool& filled);

    // A frame of `length` bytes (at least the trailer) holding `data` at its
    // start, the protocol byte and the two write indices.
    static std::vector<std::uint8_t> build(int length, const std::vector<std::uint8_t>& data,
                                           std::uint16_t firstIndex, std::uint16_t secondIndex,
                                           std::uint8_t protocol = 0);

private:
    std::uint32_t written_ = 0; // bytes heard on each line since the run began
};

} // namespace orvsim

/*
 * Plays scripted bus traffic into ring buffers and packs them into frames. The rings themselves
 * are not stored: a running byte count is kept between frames, and each frame rebuilds the ring
 * contents from that count and the repeating traffic. The count advances before the rebuild, so a
 * frame already holds its new bytes, while a pause leaves the count where it was.
 */
#include "simsniffer.h"

#include <algorithm>
#include <string>

namespace orvsim {

SnifferTraffic defaultSnifferTraffic() {
    SnifferTraffic t;
    const std::string text = "Orvantis sniffer\r\n";
    t.first.assign(text.begin(), text.end());
    for (int i = 0; i < 64; ++i)
        t.second.push_back(static_cast<std::uint8_t>(i * 7));
    for (int group = 0; group < 8; ++group) {
        const bool read = group & 1;
        t.i2c.push_back({static_cast<std::uint8_t>((0x50 << 1) | (read ? 1 : 0)), true, true});
        for (int k = 1; k < 4; ++k) // the last byte of a transaction is not acknowledged
            t.i2c.push_back({static_cast<std::uint8_t>(group + k), false, k != 3});
    }
    return t;
}

// The trailer holds the protocol, two little-endian indices and four zeros. Data too long for the
// room before it is cut, and shorter data is followed by zeros.
std::vector<std::uint8_t> SnifferCapture::build(int length, const std::vector<std::uint8_t>& data,
                                                std::uint16_t firstIndex, std::uint16_t secondIndex,
                                                std::uint8_t protocol) {
    std::vector<std::uint8_t> f(static_cast<std::size_t>(std::max(length, SnifferTrailerLength)));
    const std::size_t room = f.size() - SnifferTrailerLength;
    std::copy_n(data.begin(), std::min(room, data.size()), f.begin());
    f[room] = protocol;
    f[room + 1] = static_cast<std::uint8_t>(firstIndex & 0xFF);
    f[room + 2] = static_cast<std::uint8_t>(firstIndex >> 8);
    f[room + 3] = static_cast<std::uint8_t>(secondIndex & 0xFF);
    f[room + 4] = static_cast<std::uint8_t>(secondIndex >> 8);
    return f;
}

std::vector<std::uint8_t> SnifferCapture::frame(int length, const SnifferModes& modes, bool& filled) {
    filled = false;
    const int dataLength = std::max(length - SnifferTrailerLength, 0);
    const bool i2c = modes.protocol == 1;
    // Four I2C bytes share one byte of flags, so their values take four fifths of the data;
    // otherwise two lines get half each. A length of 1009 gives a ring of 800 with 200 flag bytes,
    // or two rings of 500.
    const auto ring = static_cast<std::uint32_t>(i2c ? 4 * dataLength / 5 : dataLength / 2);
    if (!modes.paused) {
        std::uint32_t next = written_ + static_cast<std::uint32_t>(std::max(traffic.bytesPerFrame, 0));
        // Without the circular mode the rings stop when full.
        if (!modes.circular)
            next = std::min(next, ring);
        // True only in the frame that reaches the limit: at 16 bytes a frame a ring of 500 holds
        // 496 after 31 frames and fills in the 32nd.
        filled = modes.single && !modes.circular && written_ < ring && next >= ring;
        written_ = next;
    }

    std::vector<std::uint8_t> data(static_cast<std::size_t>(dataLength));
    // Byte k of a line lands at k mod ring; only the newest ring's worth stays.
    auto fill = [&](std::size_t lineSize, std::size_t at, auto&& put) {
        if (lineSize == 0 || ring == 0)
            return std::uint16_t{0};
        const std::uint32_t from = written_ > ring ? written_ - ring : 0;
        for (std::uint32_t k = from; k < written_; ++k)
            put(at, k % ring, k % lineSize);
        // After 512 bytes a circular ring of 500 has index 12; without the circular mode the index
        // stops at 500, which tells a full ring from an empty one.
        return static_cast<std::uint16_t>(modes.circular ? written_ % ring : std::min(written_, ring));
    };
    std::uint16_t firstIndex = 0;
    std::uint16_t secondIndex = 0;
    if (i2c) {
        firstIndex = fill(traffic.i2c.size(), 0, [&](std::size_t, std::uint32_t p, std::size_t k) {
            const I2cByte& b = traffic.i2c[k];
            data[p] = b.value;
            std::uint8_t& flags = data[ring + p / 4];
            // Flags are packed from the top bits down: p = 5 uses the second flag byte with shift
            // 2, so address is 0x20 and second is 0x10.
            const int shift = 2 * static_cast<int>(p % 4);
            flags = static_cast<std::uint8_t>(flags & ~(0xC0 >> shift));
            flags = static_cast<std::uint8_t>(flags | ((b.address ? 0x80 : 0) >> shift) |
                                              ((b.second ? 0x40 : 0) >> shift));
        });
    } else {
        auto line = [&](const std::vector<std::uint8_t>& bytes) {
            return [&](std::size_t at, std::uint32_t p, std::size_t k) { data[at + p] = bytes[k]; };
        };
        firstIndex = fill(traffic.first.size(), 0, line(traffic.first));
        secondIndex = fill(traffic.second.size(), ring, line(traffic.second));
    }
    return build(length, data, firstIndex, secondIndex, static_cast<std::uint8_t>(modes.protocol));
}

} // namespace orvsim

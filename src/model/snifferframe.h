#pragma once

// The protocol sniffer's frame over USB and its text in the sniffer views.
//
// A frame of L = 1289 or 2569 bytes: L - 9 data bytes, then a 9-byte
// trailer whose bytes 1-2 and 3-4 are the two write indices (16-bit little
// endian). SPI and UART data are two rings of (L - 9) / 2 bytes (MOSI or RX,
// then MISO or TX); I2C data are n = 4 (L - 9) / 5 bytes followed by n / 4
// flag bytes, two flag bits a byte, highest bits first.

#include <QByteArray>
#include <QString>

#include <optional>

struct SnifferFrame {
    static constexpr int ShortLength = 1289;
    static constexpr int LongLength = 2569;
    static constexpr int TrailerLength = 9;

    QByteArray bytes;

    // Whether a transfer of `length` bytes is a sniffer frame from the model:
    // codes 0x01-0x1F send short frames, 0x20-0x2F long ones, others either.
    static bool accepts(int length, int modelCode);
    static std::optional<SnifferFrame> fromBytes(const unsigned char* data, int length, int modelCode);

    int dataLength() const { return int(bytes.size()) - TrailerLength; }
    const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(bytes.constData()); }
    quint16 firstWriteIndex() const;
    quint16 secondWriteIndex() const;
};

namespace sniffer {

enum class Protocol { Spi = 0, I2c = 1, Uart = 2 };

// The bytes of a ring of `size` bytes to show, in order from `start` and
// round past the end: in circular mode the whole ring from the write index
// (an index beyond the ring counts on from its start), otherwise the bytes
// written so far.
struct RingWindow {
    int start = 0;
    int count = 0;
};
RingWindow ringWindow(int size, int writeIndex, bool circular);

// SPI and UART: each byte as two lowercase hex digits and a separator (a
// line break after every bytesPerLine bytes, two blanks after every eight,
// one otherwise), or in ASCII mode as its Latin-1 character ("_" below
// 0x20) with nothing between.
QString lineText(const unsigned char* ring, int size, int writeIndex, bool circular, bool ascii,
                 int bytesPerLine);
// I2C: an address as its seven bits in hex with the direction mark ("<" or
// "(" for a read, ">" or ")" for a write, by the second flag), a data byte
// in hex with "+" or "-"; each item followed by a blank.
QString i2cText(const SnifferFrame& frame, bool circular);

// The view texts of a frame: the two views of the SPI or UART page, or the
// I2C text in `first`.
struct Texts {
    QString first;
    QString second;
};
Texts render(const SnifferFrame& frame, Protocol protocol, bool circular, bool ascii, int bytesPerLine1,
             int bytesPerLine2);

// Bytes a line for a view that holds `characters` digits across: 32, 16 or 8
// (a line of 8m hex bytes takes 25m - 2 characters).
int bytesPerLine(int characters);
// The digits across a view: its viewport width less the document's margins
// and two pixels, over the advance of "0".
int charactersAcross(double viewportWidth, double documentMargin, double digitAdvance);

} // namespace sniffer

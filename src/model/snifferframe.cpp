/*
 * Checks and copies a sniffer transfer, then turns its bytes into the text of the views. render is
 * the way in: it splits the data by protocol and passes each ring with its write index to
 * lineText, or the whole frame to i2cText. Both ask ringWindow where to start and how many bytes
 * to show, then walk the ring modulo its size.
 */
#include "snifferframe.h"

#include <cmath>

namespace {

quint16 little16(const unsigned char* b) {
    return quint16(b[0] | (b[1] << 8));
}

constexpr int BytesPerGroup = 8; // hex bytes between two double blanks
constexpr int I2cFlagShare = 4;  // bytes described by one flag byte

} // namespace

bool SnifferFrame::accepts(int length, int modelCode) {
    if (length != ShortLength && length != LongLength)
        return false;
    if (modelCode >= 0x01 && modelCode <= 0x1F)
        return length == ShortLength;
    if (modelCode >= 0x20 && modelCode <= 0x2F)
        return length == LongLength;
    return true;
}

std::optional<SnifferFrame> SnifferFrame::fromBytes(const unsigned char* data, int length, int modelCode) {
    if (data == nullptr || !accepts(length, modelCode))
        return std::nullopt;
    SnifferFrame frame;
    // This QByteArray constructor copies, so the frame stays valid after the transfer buffer is
    // reused.
    frame.bytes = QByteArray(reinterpret_cast<const char*>(data), length);
    return frame;
}

quint16 SnifferFrame::firstWriteIndex() const {
    // The first trailer byte is skipped: in a short frame the data take 1280 bytes, and this index
    // stands at 1281 and 1282.
    return little16(data() + dataLength() + 1);
}

quint16 SnifferFrame::secondWriteIndex() const {
    return little16(data() + dataLength() + 3);
}

namespace sniffer {

RingWindow ringWindow(int size, int writeIndex, bool circular) {
    if (size <= 0)
        return {};
    if (!circular)
        return {0, qBound(0, writeIndex, size)};
    // Only one lap is taken off. In a ring of 640, index 700 starts at 60, but 1500 still gives
    // 860 and falls back to 0.
    int start = writeIndex >= size ? writeIndex - size : writeIndex;
    if (start < 0 || start >= size)
        start = 0;
    return {start, size};
}

QString lineText(const unsigned char* ring, int size, int writeIndex, bool circular, bool ascii,
                 int bytesPerLine) {
    const RingWindow w = ringWindow(size, writeIndex, circular);
    QString text;
    text.reserve(ascii ? w.count : 3 * w.count + w.count / BytesPerGroup);
    static const char digits[] = "0123456789abcdef";
    // Counting from 1 makes j the number of bytes written so far, which the separator tests below
    // divide.
    for (int j = 1; j <= w.count; ++j) {
        const unsigned char v = ring[(w.start + j - 1) % size];
        if (ascii) {
            text += v < 0x20 ? QLatin1Char('_') : QLatin1Char(char(v));
            continue;
        }
        text += QLatin1Char(digits[v >> 4]);
        text += QLatin1Char(digits[v & 0x0F]);
        // Tested before the group of eight, since line lengths of 8, 16 and 32 are multiples of
        // it: at 16 a line, byte 8 gets two blanks and byte 16 the line break. A bytesPerLine of 0
        // gives no breaks.
        if (bytesPerLine > 0 && j % bytesPerLine == 0)
            text += QLatin1Char('\n');
        else if (j % BytesPerGroup == 0)
            text += QLatin1String("  ");
        else
            text += QLatin1Char(' ');
    }
    return text;
}

QString i2cText(const SnifferFrame& frame, bool circular) {
    const int n = 4 * frame.dataLength() / 5;
    const unsigned char* data = frame.data();
    const RingWindow w = ringWindow(n, frame.firstWriteIndex(), circular);
    QString text;
    text.reserve(4 * w.count);
    for (int j = 0; j < w.count; ++j) {
        const int i = (w.start + j) % n;
        const unsigned char v = data[i];
        // Looked up by ring position i, not by output position j, so a byte keeps its own flags
        // after the wrap. Byte 5 has k = 1 in flag byte 1, with masks 0x20 and 0x10.
        const unsigned char flags = data[n + i / I2cFlagShare];
        const int k = i % I2cFlagShare;
        const bool address = flags & (0x80 >> (2 * k));
        const bool second = flags & (0x40 >> (2 * k));
        if (address) {
            // The lowest bit is the direction, so 0xA1 shows as 50 with a read mark.
            text += QStringLiteral("%1").arg(v >> 1, 2, 16, QLatin1Char('0'));
            if (v & 1)
                text += second ? QLatin1Char('<') : QLatin1Char('(');
            else
                text += second ? QLatin1Char('>') : QLatin1Char(')');
        } else {
            text += QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0'));
            text += second ? QLatin1Char('+') : QLatin1Char('-');
        }
        text += QLatin1Char(' ');
    }
    return text;
}

Texts render(const SnifferFrame& frame, Protocol protocol, bool circular, bool ascii, int bytesPerLine1,
             int bytesPerLine2) {
    if (protocol == Protocol::I2c)
        return {i2cText(frame, circular), QString()};
    const int half = frame.dataLength() / 2;
    const unsigned char* data = frame.data();
    return {lineText(data, half, frame.firstWriteIndex(), circular, ascii, bytesPerLine1),
            lineText(data + half, half, frame.secondWriteIndex(), circular, ascii, bytesPerLine2)};
}

int bytesPerLine(int characters) {
    if (characters >= 98)
        return 32;
    if (characters >= 48)
        return 16;
    return 8;
}

int charactersAcross(double viewportWidth, double documentMargin, double digitAdvance) {
    // Written as a negation so that NaN is refused as well as zero and negative widths.
    if (!(digitAdvance > 0))
        return 0;
    return int(std::trunc((viewportWidth - 2 * documentMargin - 2) / digitAdvance));
}

} // namespace sniffer

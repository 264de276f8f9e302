// A sniffer frame of any length and content, rendered as the sniffer views
// render it. Only the lengths the model sends are frames; a frame's text
// holds one item for each byte of its ring window, laid out by the rules of
// its form, and the window never leaves the ring.
//
// Input: an option byte (bits 0-1 the protocol, bit 4 circular, bit 5
// ASCII, bit 6: the rest padded or cut to a frame's length), the model
// code, the bytes a line, then the frame.
#include "fuzz_support.h"

#include "snifferframe.h"

#include <vector>

namespace {

constexpr int Lengths[] = {SnifferFrame::ShortLength, SnifferFrame::LongLength};

void checkWindow(int size, int writeIndex, bool circular) {
    const sniffer::RingWindow w = sniffer::ringWindow(size, writeIndex, circular);
    FUZZ_CHECK(w.start >= 0 && w.start < size && w.count >= 0 && w.count <= size,
               "window %d+%d of a ring of %d (index %d)", w.start, w.count, size, writeIndex);
    FUZZ_CHECK(!circular || w.count == size, "a circular window of %d of %d", w.count, size);
}

// Hex: two digits and a separator a byte; a line break after every
// bytesPerLine bytes, two blanks after every other eighth.
void checkHex(const QString& text, int count, int bytesPerLine) {
    FUZZ_CHECK(text.size() == 3 * count + (count / 8 - count / bytesPerLine),
               "%lld characters for %d bytes at %d a line", qlonglong(text.size()), count, bytesPerLine);
    FUZZ_CHECK(text.count(QLatin1Char('\n')) == count / bytesPerLine, "line breaks for %d bytes", count);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader in(data, size);
    const uint8_t options = in.byte();
    const int model = in.byte();
    const int perLineChoice = in.byte();
    const int bytesPerLine = perLineChoice == 32 || perLineChoice == 16 ? perLineChoice : 8;
    const auto protocol = sniffer::Protocol(qMin(options & 3, 2));
    const bool circular = options & 0x10;
    const bool ascii = options & 0x20;
    const std::string_view rest = in.rest();
    std::vector<unsigned char> bytes(rest.begin(), rest.end());
    if (options & 0x40)
        bytes.resize(size_t(Lengths[options >> 7]));

    const int length = int(bytes.size());
    const std::optional<SnifferFrame> frame = SnifferFrame::fromBytes(bytes.data(), length, model);
    const bool frameLength = length == SnifferFrame::ShortLength || length == SnifferFrame::LongLength;
    FUZZ_CHECK(!frame || frameLength, "%d bytes taken for a frame", length);
    if (!frame)
        return 0;

    const int half = frame->dataLength() / 2;
    const int i2cBytes = 4 * frame->dataLength() / 5;
    checkWindow(half, frame->firstWriteIndex(), circular);
    checkWindow(half, frame->secondWriteIndex(), circular);
    checkWindow(i2cBytes, frame->firstWriteIndex(), circular);

    const sniffer::Texts texts = sniffer::render(*frame, protocol, circular, ascii, bytesPerLine, 16);
    if (protocol == sniffer::Protocol::I2c) {
        const int count = sniffer::ringWindow(i2cBytes, frame->firstWriteIndex(), circular).count;
        FUZZ_CHECK(texts.first.size() == 4 * count, "%lld characters for %d I2C bytes",
                   qlonglong(texts.first.size()), count);
        for (qsizetype i = 0; i < texts.first.size(); i += 4)
            FUZZ_CHECK(QStringLiteral("<()>+-").contains(texts.first.at(i + 2)) &&
                           texts.first.at(i + 3) == ' ',
                       "I2C item at %lld", qlonglong(i));
        FUZZ_CHECK(texts.second.isEmpty(), "a second I2C view");
        return 0;
    }
    const int first = sniffer::ringWindow(half, frame->firstWriteIndex(), circular).count;
    const int second = sniffer::ringWindow(half, frame->secondWriteIndex(), circular).count;
    if (ascii) {
        FUZZ_CHECK(texts.first.size() == first && texts.second.size() == second, "ASCII text lengths");
        for (const QChar c : texts.first + texts.second)
            FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() <= 0xFF, "character U+%04x", unsigned(c.unicode()));
    } else {
        checkHex(texts.first, first, bytesPerLine);
        checkHex(texts.second, second, 16);
    }
    return 0;
}

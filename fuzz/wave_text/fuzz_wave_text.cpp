// A wave file of any content. The first byte sets the chunk size of the
// streaming reader, which must yield exactly the frames the whole-text reader
// yields; and the record text of each frame reads back as that frame, its
// values as six significant digits keep them.
#include "fuzz_support.h"

#include "wavereader.h"
#include "wavetext.h"

#include <QBuffer>

#include <algorithm>

namespace {

// Element by element: QList's own == in Qt 6.4 hands memcmp a null pointer
// for an empty list that never held storage, which UBSan reports.
bool sameValues(const QList<double>& a, const QList<double>& b) {
    return a.size() == b.size() && std::equal(a.cbegin(), a.cend(), b.cbegin());
}

bool sameFrame(const WaveFrame& a, const WaveFrame& b) {
    if (a.samplingValue != b.samplingValue || !sameValues(a.ch1, b.ch1) || !sameValues(a.ch2, b.ch2))
        return false;
    for (int n = 0; n < 8; ++n) {
        if (!sameValues(a.bit[n], b.bit[n]))
            return false;
    }
    return true;
}

QList<double> asWritten(const QList<double>& values) {
    QList<double> out;
    for (double v : values)
        out.append(QString::number(v, 'g', 6).toDouble());
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader input(data, size);
    const int chunk = input.byte() + 1;
    const std::string_view text = input.rest();
    const QByteArray bytes(text.data(), qsizetype(text.size()));

    QList<WaveFrame> whole;
    const bool any = parseWaveFrames(QString::fromUtf8(bytes), whole);
    FUZZ_CHECK(any == !whole.isEmpty(), "the result disagrees with the frames");

    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    WaveFrameReader reader(&buffer, chunk);
    WaveFrame frame;
    qsizetype count = 0;
    while (reader.next(frame)) {
        FUZZ_CHECK(count < whole.size(), "the streaming reader yields more than %lld frames",
                   (long long)whole.size());
        FUZZ_CHECK(sameFrame(frame, whole[count]), "frame %lld differs at chunk size %d", (long long)count,
                   chunk);
        ++count;
    }
    FUZZ_CHECK(!reader.frameTooLong() || bytes.size() > WaveFrameReader::MaxFrameChars,
               "a short frame too long");
    FUZZ_CHECK(count == whole.size(), "the streaming reader yields %lld of %lld frames", (long long)count,
               (long long)whole.size());

    for (const WaveFrame& f : whole) {
        FUZZ_CHECK(!f.ch1.isEmpty() && !f.ch2.isEmpty(), "a frame without CH1 or CH2 values");
        QList<WaveFrame> back;
        FUZZ_CHECK(parseWaveFrames(recordFrameText(f.samplingValue, f.ch1, f.ch2, f.bit), back) &&
                       back.size() == 1,
                   "a recorded frame does not read back as one frame");
        WaveFrame expected = f;
        expected.ch1 = asWritten(f.ch1);
        expected.ch2 = asWritten(f.ch2);
        for (auto& bit : expected.bit)
            bit = asWritten(bit);
        FUZZ_CHECK(sameFrame(back[0], expected), "a recorded frame reads back changed");
    }
    return 0;
}

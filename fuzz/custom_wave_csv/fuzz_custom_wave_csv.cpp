// A custom wave text of any content, decoded as a file opened on the AWG
// page is. A text that is taken fills the wave with its values and zeros
// after them, and the editor's text of that wave reads back as the same
// wave; any other outcome leaves the wave as it was.
#include "fuzz_support.h"

#include "awgwave.h"

#include <QString>

#include <cstring>

namespace {

constexpr qint8 sentinel = 0x55;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    AwgWave wave;
    std::memset(wave, sentinel, sizeof wave);
    const CustomWaveParse parsed = parseCustomWaveCsv(text, wave);

    if (!parsed.ok()) {
        for (int i = 0; i < AwgWaveLength; ++i)
            FUZZ_CHECK(wave[i] == sentinel, "a refused text changed sample %d to %d", i, wave[i]);
        if (parsed.outcome == CustomWaveParse::Outcome::BadValue)
            FUZZ_CHECK(parsed.position >= 1 && parsed.position <= AwgWaveLength, "a bad value at position %d",
                       parsed.position);
        return 0;
    }

    FUZZ_CHECK(parsed.count >= 1 && parsed.count <= AwgWaveLength, "%d values taken", parsed.count);
    for (int i = 0; i < AwgWaveLength; ++i) {
        FUZZ_CHECK(wave[i] >= AwgSampleMin && wave[i] <= AwgSampleMax, "sample %d is %d", i, wave[i]);
        FUZZ_CHECK(i < parsed.count || wave[i] == 0, "sample %d after the text's %d values is %d", i,
                   parsed.count, wave[i]);
    }

    AwgWave again;
    std::memset(again, sentinel, sizeof again);
    const CustomWaveParse reread = parseCustomWaveCsv(awgWaveText(wave), again);
    FUZZ_CHECK(reread.ok() && reread.count == AwgWaveLength, "the wave's own text is not read whole");
    FUZZ_CHECK(std::memcmp(wave, again, sizeof wave) == 0, "the wave's own text reads as another wave");
    return 0;
}

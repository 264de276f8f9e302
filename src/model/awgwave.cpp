/*
 * Makes the generator's built-in waves and converts waves to and from text. builtinWaveTable picks
 * a fill function by type, and builtinWaveText formats its result through awgWaveText.
 * parseCustomWaveCsv goes the other way, splitting the text and passing its fields to readSample.
 * It collects into a local wave and copies that out only after the last field, so a failure cannot
 * leave a half-written one.
 */
#include "awgwave.h"

#include <QRandomGenerator>
#include <QStringView>

#include <cmath>
#include <cstring>
#include <numbers>

namespace {

constexpr int HalfLength = AwgWaveLength / 2;
constexpr int NumbersPerLine = 16;

// The exponential's rising half; the wave is its negation, then itself.
constexpr qint8 exponentialHalf[HalfLength] = {
    -117, -107, -97, -87, -78, -69, -61, -53, -45, -38, -31, -24, -18, -12, -6,  0,   5,   11,  16,
    20,   25,   29,  33,  37,  41,  45,  49,  52,  55,  58,  61,  64,  67,  69,  72,  74,  76,  79,
    81,   83,   85,  87,  88,  90,  92,  93,  95,  96,  97,  99,  100, 101, 102, 103, 104, 105, 106,
    107,  108,  109, 110, 111, 111, 112, 113, 113, 114, 115, 115, 116, 116, 117, 117, 118, 118, 118,
    119,  119,  120, 120, 120, 121, 121, 121, 122, 122, 122, 122, 123, 123, 123, 123, 123, 124, 124,
    124,  124,  124, 124, 125, 125, 125, 125, 125, 125, 125, 126, 126, 126, 126, 126, 126, 126, 126,
    126,  126,  126, 126, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127,
};
static_assert(sizeof exponentialHalf == HalfLength);

void fillNoise(AwgWave& wave) {
    quint32 s = quint32(QRandomGenerator::global()->generate64() & 0xFFFF);
    for (qint8& sample : wave) {
        // With s below 65536 the result before masking is at most 1649712556, which fits 32 bits.
        // The sample comes from the high byte of the 16-bit state.
        s = (25173 * s + 1) & 0xFFFF;
        const auto high = qint8(quint8(s >> 8));
        sample = high == -128 ? qint8(-127) : high;
    }
}

// A cosine cycle, from the half sine table the instrument's firmware keeps.
void fillSine(AwgWave& wave) {
    qint8 halfSine[HalfLength];
    for (int k = 0; k < HalfLength; ++k)
        halfSine[k] = qint8(std::lround(127 * std::sin(std::numbers::pi * k / HalfLength)));
    for (int i = 0; i < AwgWaveLength; ++i) {
        // The added HalfLength keeps the index from going negative, as % gives negative results
        // for i below 64. Sample 0 takes k = 64, the table's peak of 127; sample 128 takes the
        // same entry negated, -127.
        const int k = ((i - 64) % HalfLength + HalfLength) % HalfLength;
        const bool negated = i >= 64 && i < 192;
        wave[i] = negated ? qint8(-halfSine[k]) : halfSine[k];
    }
}

void fillSquare(AwgWave& wave) {
    for (int i = 0; i < AwgWaveLength; ++i)
        wave[i] = i < HalfLength ? qint8(-127) : qint8(127);
}

void fillTriangle(AwgWave& wave) {
    // Falls by 2 from 127 to -127 at sample 127, repeats -127 at sample 128 and rises back to 127
    // at sample 255.
    for (int i = 0; i < AwgWaveLength; ++i)
        wave[i] = qint8(i < HalfLength ? 127 - 2 * i : 2 * i - 383);
}

void fillExponential(AwgWave& wave) {
    for (int i = 0; i < HalfLength; ++i) {
        // The wave falls from 117 to -127, then jumps to -117 and rises to 127.
        wave[i] = qint8(-exponentialHalf[i]);
        wave[HalfLength + i] = exponentialHalf[i];
    }
}

// A whole number from -127 to 127 in decimal, with an optional sign.
bool readSample(QStringView field, qint8& sample) {
    bool ok = false;
    const int value = field.toInt(&ok, 10);
    // Tested before narrowing: 300 cast to qint8 would become 44.
    if (!ok || value < AwgSampleMin || value > AwgSampleMax)
        return false;
    sample = qint8(value);
    return true;
}

} // namespace

bool builtinWaveTable(int type, AwgWave& wave) {
    switch (type) {
    case AwgNoise:
        fillNoise(wave);
        return true;
    case AwgSine:
        fillSine(wave);
        return true;
    case AwgSquare:
        fillSquare(wave);
        return true;
    case AwgTriangle:
        fillTriangle(wave);
        return true;
    case AwgExponential:
        fillExponential(wave);
        return true;
    default:
        return false;
    }
}

QString awgWaveText(const AwgWave& wave) {
    QString text;
    // The longest entry is four characters, as in -127, plus two of separator.
    text.reserve(AwgWaveLength * 6);
    for (int i = 0; i < AwgWaveLength; ++i) {
        if (i > 0)
            text += i % NumbersPerLine == 0 ? QLatin1String(",\n") : QLatin1String(", ");
        text += QString::number(wave[i]);
    }
    text += QLatin1Char('\n');
    return text;
}

QString builtinWaveText(int type) {
    AwgWave wave{};
    if (!builtinWaveTable(type, wave))
        return QString();
    return awgWaveText(wave);
}

CustomWaveParse parseCustomWaveCsv(const QString& text, AwgWave& wave) {
    CustomWaveParse result;
    AwgWave taken{};
    int count = 0;
    const QStringView all(text);
    const qsizetype length = all.size();
    qsizetype start = 0;
    // Equality admits the empty field after a trailing separator; a field that ends at the text's
    // end sets start past length and stops the loop.
    while (start <= length) {
        qsizetype end = start;
        while (end < length && all[end] != u',' && all[end] != u'\n' && all[end] != u'\r')
            ++end;
        const QStringView field = all.sliced(start, end - start);
        start = end + 1;
        // A \r\n line end leaves such a field between its two characters.
        if (field.isEmpty())
            continue;
        // Must precede the read, which would otherwise write to taken[256], past the array's end.
        if (count == AwgWaveLength) {
            result.outcome = CustomWaveParse::Outcome::TooManyValues;
            return result;
        }
        if (!readSample(field.trimmed(), taken[count])) {
            result.outcome = CustomWaveParse::Outcome::BadValue;
            result.position = count + 1;
            result.field = field.trimmed().toString();
            return result;
        }
        ++count;
    }
    if (count == 0)
        return result;
    std::memcpy(wave, taken, sizeof taken);
    result.outcome = CustomWaveParse::Outcome::Taken;
    result.count = count;
    return result;
}

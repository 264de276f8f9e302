/*
 * Turns cursor positions and channel data into readout texts and numbers. timeTexts and
 * voltageTexts format the differences between two cursors, and placeLevels keeps cursor levels
 * within the stored range. For decoding, decodeStep spreads the bytes over a 256-sample frame,
 * byteAtKey finds the byte under a sample, and serialByte uses it to assemble one line's bits
 * inside the range from serialWindow. These functions keep no state between calls.
 */
#include "cursorreadouts.h"

#include "meterreply.h"

#include <algorithm>
#include <cmath>

namespace readouts {

namespace {

constexpr QChar Micro(0x00B5);
constexpr int Columns = 128;                 // the instrument counts the screen in 128ths
constexpr double PerColumn = 0.0078125;      // 1 / 128
constexpr double PerDivisionUnit = 0.015625; // 1 / 64: a division is 64 plot units
constexpr int FrameSamples = 256;
constexpr double LowestParallelLevel = 8; // under it the labels would leave the plot
constexpr int SerialSteps = 32;           // 8 cells of 4 steps
constexpr int StepsPerCell = 4;

} // namespace

TimeTexts timeTexts(const QString& timeDiv, int timeBase, int cursorA, int cursorB, int samplesPerScreen) {
    // "500µs/div": the amount per division, then the unit.
    qsizetype unitAt = -1;
    for (qsizetype i = 0; i < timeDiv.size(); ++i) {
        const QChar c = timeDiv[i];
        if (c == QLatin1Char('m') || c == QLatin1Char('s') || c == Micro) {
            unitAt = i;
            break;
        }
    }
    // The C locale's number text, whatever the user's locale.
    const double amount = unitAt < 0 ? 0 : timeDiv.left(unitAt).toDouble();
    QString unit = unitAt < 0 ? timeDiv : timeDiv.mid(unitAt);
    unit.remove(QStringLiteral("/div"));
    unit.replace(QLatin1Char('u'), Micro);

    // Integer division drops fractions of a column, and samplesPerScreen must not be 0. The minus
    // sign makes the difference below positive when cursorB is the larger by a column or more.
    const int columnA = -Columns * cursorA / samplesPerScreen;
    const int columnB = -Columns * cursorB / samplesPerScreen;
    // Eight divisions span the 128 columns: 64 columns at 500 µs per division make 2000 µs.
    const double deltaT = (columnA - columnB) * amount * 8 * PerColumn;
    // As shown: the frequency is that of the rounded time.
    const double shown = std::fabs(meter::get4Digits(deltaT).toDouble());

    TimeTexts texts;
    texts.deltaT = QStringLiteral("ΔT = ") + meter::get4Digits(shown) + QLatin1Char(' ') + unit;
    const double scale = unit.startsWith(Micro) ? 1e6 : unit.startsWith(QLatin1Char('m')) ? 1e3 : 1;
    texts.inverseDeltaT = QStringLiteral("1/ΔT = ") +
                          (shown == 0 ? QStringLiteral("--") : meter::frequencyText(scale / shown, timeBase));
    return texts;
}

VoltageTexts voltageTexts(const GainRecord& gain, int storedA, int storedB) {
    const double perUnit = gain.value * PerDivisionUnit;
    const double va = (storedA - ZeroStored) * perUnit;
    const double vb = (storedB - ZeroStored) * perUnit;
    const QString unit = QLatin1Char(' ') + QString(gain.unit);
    VoltageTexts texts;
    texts.deltaV = QStringLiteral("ΔV = ") + meter::get4Digits(vb - va) + unit;
    texts.va = QStringLiteral("Va = ") + meter::get4Digits(va) + unit;
    texts.vb = QStringLiteral("Vb = ") + meter::get4Digits(vb) + unit;
    return texts;
}

std::optional<PlacedLevels> placeLevels(double a, double b, int zeroLevel) {
    // Tested first because NaN would pass through the clamp, and converting it to int is
    // undefined.
    if (std::isnan(a) || std::isnan(b))
        return std::nullopt;
    const double lowest = zeroLevel - ZeroStored;
    const double highest = zeroLevel - ZeroStored + HighestStored;
    PlacedLevels placed;
    placed.levelA = int(std::clamp(a, lowest, highest));
    placed.levelB = int(std::clamp(b, lowest, highest));
    // The clamp above keeps this from 0 to HighestStored: at the lowest level zeroLevel cancels
    // out and leaves 0.
    placed.storedA = placed.levelA + ZeroStored - zeroLevel;
    placed.storedB = placed.levelB + ZeroStored - zeroLevel;
    return placed;
}

std::optional<PlacedLevels> placeAtExtremes(qsizetype count, double minimum, double maximum, int zeroLevel) {
    if (count <= 0)
        return std::nullopt;
    return placeLevels(minimum, maximum, zeroLevel);
}

int handleLevel(int level) {
    return std::clamp(level, LowestHandle, HighestHandle);
}

QString hexByte(quint8 byte) {
    return QStringLiteral("%1").arg(uint(byte), 2, 16, QLatin1Char('0')).toUpper();
}

int decodeStep(qsizetype byteCount) {
    // 16 bytes get 16 samples each, so key 40 falls on byte 2.
    return byteCount > 0 ? int(FrameSamples / byteCount) : 1;
}

quint8 byteAtKey(const QList<quint8>& bytes, int key, int step) {
    if (bytes.isEmpty())
        return 0;
    // Keys past the last byte repeat it, and negative ones take the first.
    return bytes[std::clamp<qsizetype>(key / step, 0, bytes.size() - 1)];
}

double parallelLabelLevel(int chdPosition) {
    // Position 0 gives -5, too low to fit, and position 1 gives 45.
    return chdPosition * 50.0 - 5;
}

bool parallelLabelsFit(int chdPosition) {
    return parallelLabelLevel(chdPosition) > LowestParallelLevel;
}

SerialWindow serialWindow(bool verticalCursors, int cursorA, int cursorB, int samplesPerScreen) {
    SerialWindow window;
    if (verticalCursors) {
        // Snaps the cursor down to a whole column: sample 99 of 200 is in column 63, which starts
        // at 98.4375.
        window.start = (cursorA * Columns / samplesPerScreen) * samplesPerScreen * PerColumn;
        window.end = (cursorB * Columns / samplesPerScreen) * samplesPerScreen * PerColumn;
    } else {
        window.start = 0;
        // The start of the last column, 254 for 256 samples.
        window.end = samplesPerScreen * PerColumn * (Columns - 1);
    }
    return window;
}

quint8 serialByte(const QList<quint8>& bytes, int bit, const SerialWindow& window, int step) {
    // A window from 0 to 254 has steps 7.9375 apart, so the first cell reads samples 7, 15 and 23.
    const double stride = (window.end - window.start) / SerialSteps;
    quint8 byte = 0;
    int high = 0;
    double t = window.start;
    for (int s = 1; s <= SerialSteps; ++s) {
        t += stride;
        // A cell reads its first three steps and closes on the fourth; one high reading is enough
        // to make the bit 1. The first cell ends up as the highest bit.
        if (s % StepsPerCell == 0) {
            byte = quint8(byte << 1 | (high != 0 ? 1 : 0));
            high = 0;
        } else if (byteAtKey(bytes, int(t), step) & (1 << bit)) {
            ++high;
        }
    }
    return byte;
}

} // namespace readouts

#pragma once

// The plot's measurement texts, where the automatic voltage cursors go and
// what the logic decode labels say, from plain numbers. The main window puts
// the results on its plot items.
//
// Cursor levels come in two forms: as plot values (0..512 up the plot) and
// as stored levels, relative to their channel's zero line plus 256, which
// the instrument keeps in its registers (0..511, 256 on the zero line).

#include "scaletables.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace readouts {

inline constexpr int ZeroStored = 256;    // a stored level on the zero line
inline constexpr int HighestStored = 511; // the registers keep 0..511 / 4
// A voltage cursor's handle stays this far inside the 0..512 plot.
inline constexpr int LowestHandle = 8;
inline constexpr int HighestHandle = 504;
inline constexpr int KeysPerDivision = 32; // one parallel label a division

struct TimeTexts {
    QString deltaT;
    QString inverseDeltaT;
};

// The time cursors at keys a and b of a screen of samplesPerScreen keys, at
// the time base timeBase whose time per division reads timeDiv ("8µs/div",
// "0.5s/div"). The cursors count in 128ths of the screen, as the instrument
// does; 1/ΔT is worked out from ΔT as shown, and reads "--" for none.
TimeTexts timeTexts(const QString& timeDiv, int timeBase, int cursorA, int cursorB, int samplesPerScreen);

struct VoltageTexts {
    QString deltaV;
    QString va;
    QString vb;
};

// The voltage cursors at stored levels a and b on a channel at gain.
VoltageTexts voltageTexts(const GainRecord& gain, int storedA, int storedB);

struct PlacedLevels {
    int levelA = 0; // plot values
    int levelB = 0;
    int storedA = 0;
    int storedB = 0;
};

// Voltage cursors put on plot values a and b of a channel whose zero line
// lies at zeroLevel. A value is limited before it becomes an int, so that
// its stored level stays within 0..511 whatever the trace holds (a loaded
// wave may carry any number). Nothing when either value is not a number.
std::optional<PlacedLevels> placeLevels(double a, double b, int zeroLevel);

// Automatic cursors on the lowest and highest of count values; nothing for
// no values (a loaded wave may carry none).
std::optional<PlacedLevels> placeAtExtremes(qsizetype count, double minimum, double maximum, int zeroLevel);

// Where a voltage cursor's handle is drawn for a plot value.
int handleLevel(int level);

// Two upper-case hexadecimal digits.
QString hexByte(quint8 byte);

// Keys per logic byte: 2 for the 128 bytes of a fast time base, 1 for 256.
int decodeStep(qsizetype byteCount);

// The byte shown at key, one per step keys; the ends of the list hold for
// keys beyond them.
quint8 byteAtKey(const QList<quint8>& bytes, int key, int step);

// The plot value of the parallel labels, under the lowest logic trace, and
// whether they fit there: not at the logic block's lowest position.
double parallelLabelLevel(int chdPosition);
bool parallelLabelsFit(int chdPosition);

// The keys a serial byte is read over: between the time cursors (rounded
// down to 128ths of the screen) when they are shown, else the whole screen.
struct SerialWindow {
    double start = 0;
    double end = 0;
};
SerialWindow serialWindow(bool verticalCursors, int cursorA, int cursorB, int samplesPerScreen);

// One logic bit read as a byte over the window: eight cells, the first the
// most significant bit, each 1 when the bit is high at any of its three
// sample points.
quint8 serialByte(const QList<quint8>& bytes, int bit, const SerialWindow& window, int step);

} // namespace readouts

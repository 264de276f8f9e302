#pragma once

// The arithmetic of past traces: which ring position of the ghost graphs is
// how old and shown, how fast ghosts fade, what the persistence picture
// remembers of the settings and how long it waits after they change.

#include "scaletables.h"

#include <array>

namespace history {

inline constexpr int RingSize = 21; // ghost graphs per channel
inline constexpr int MaxDepth = RingSize - 1;

// The sample rate in samples per second by time-base index 0..21.
using ::sampleRateTable;

// Of the ring position written last, `position` holds the frame this many
// frames old (0: the live frame itself).
int age(int historyIndex, int position);

// Whether a ghost of this age shows with `depth` ghosts (the intensity,
// limited to 0..20): the live frame never does.
bool shown(int age, int depth);

// How much of the live pen's alpha a ghost of this age keeps.
double alphaFactor(int decay, int age);

// The wait before persistence paints again after the settings changed: none
// after the first snapshot; otherwise the duration of a frame at the time
// base, and 150 ms more.
int holdOffMs(bool firstSnapshot, int timeBase);

} // namespace history

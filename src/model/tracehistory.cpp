/*
 * Works out which past traces are drawn, how strongly they fade with age, and how long to wait
 * between snapshots.
 */
#include "tracehistory.h"

#include "displaylists.h"

#include <algorithm>
#include <cmath>

namespace history {

int age(int historyIndex, int position) {
    return display::wrapIndex(historyIndex - position, RingSize);
}

bool shown(int age, int depth) {
    return age >= 1 && age <= std::clamp(depth, 0, MaxDepth);
}

double alphaFactor(int decay, int age) {
    const double factor = decay * 0.43000000000000005 * 0.125 + 0.35;
    return std::pow(factor, age);
}

int holdOffMs(bool firstSnapshot, int timeBase) {
    if (firstSnapshot)
        return 0;
    double frame = 0;
    // The time of 256 samples in milliseconds: 1600 a second give 160, so 310 is returned. An
    // index outside the table gives 150.
    if (timeBase >= 0 && timeBase < int(sampleRateTable.size()))
        frame = std::ceil(256000 / sampleRateTable[std::size_t(timeBase)]);
    return int(frame) + 150;
}

} // namespace history

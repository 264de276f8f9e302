#pragma once

#include <atomic>
#include <semaphore>

// Released when a "launch" run is holding.
extern std::binary_semaphore scriptedRunEntered;
// Lets a holding "launch" run go on.
extern std::binary_semaphore scriptedRunRelease;
// What engine_fprintf returned for the 2001-character message of "erase".
extern std::atomic<int> scriptedLongMessageLength;

#pragma once

#include <QLatin1String>

#include <array>

// The size of one vertical division by gain index: the gain sliders' value
// and the gain indices the meter reports. Index 7 is a scale that is off.
struct GainRecord {
    float value;
    QLatin1String unit;
    QLatin1String label;
};

inline constexpr std::array<GainRecord, 8> gainTable = {{
    {5.12f, QLatin1String("V"), QLatin1String("5.12V")},
    {2.56f, QLatin1String("V"), QLatin1String("2.56V")},
    {1.28f, QLatin1String("V"), QLatin1String("1.28V")},
    {0.64f, QLatin1String("V"), QLatin1String("0.64V")},
    {0.32f, QLatin1String("V"), QLatin1String("0.32V")},
    {0.16f, QLatin1String("V"), QLatin1String("0.16V")},
    {80.0f, QLatin1String("mV"), QLatin1String("80mV")},
    {0.0f, QLatin1String(""), QLatin1String("----")},
}};

// Time per division by time-base index 0..21 (the value of the time-base
// slider and of register 0), in UTF-8: the micro sign is U+00B5.
inline constexpr std::array<const char*, 22> timeDivTable = {
    "8µs/div", "16µs/div", "32µs/div", "64µs/div", "128µs/div", "256µs/div", "500µs/div", "1ms/div",
    "2ms/div", "5ms/div",  "10ms/div", "20ms/div", "50ms/div",  "0.1s/div",  "0.2s/div",  "0.5s/div",
    "1s/div",  "2s/div",   "5s/div",   "10s/div",  "20s/div",   "50s/div"};

// The first of the slow time bases (20ms/div and slower): there the trace
// cannot be dragged, the post-trigger does not follow the trigger marker, and
// the markers keep a narrower margin.
inline constexpr int firstSlowTimeBase = 11;

// Samples a second by time-base index 0..21; entries 10 and 11 are both 1600.
inline constexpr std::array<double, 22> sampleRateTable = {
    2000000, 1000000, 500000, 250000, 125000, 62500, 32000, 16000, 8000, 3200, 1600,
    1600,    640,     320,    160,    64,     32,    16,    6.4,   3.2,  1.6,  0.64};

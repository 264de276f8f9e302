#pragma once

// The main window's plot items by their place in creation order, which the
// plot scene's test holds to: how tests and benchmarks reach the window's
// own items.

namespace plotitems {

enum Item {
    PersistenceImage = 0,
    FirstBitLabel = 1, // then parallel and serial label, bit after bit
    DeltaT = 25,
    InverseDeltaT,
    DeltaV,
    Vb,
    Va,
    Hover,
    HorizontalLineA,
    HorizontalHandleA,
    HorizontalLineB,
    HorizontalHandleB,
    VerticalLineA,
    VerticalLineB,
    VerticalHandleA,
    VerticalHandleB,
    Ch1ZeroLine,
    Ch1ZeroMarker,
    Ch2ZeroLine,
    Ch2ZeroMarker,
    ChdZeroMarker,
    TriggerMarker,
    WindowTriggerA,
    WindowTriggerB,
    FirstTracer, // CH1 A, CH1 B, CH2 A, CH2 B
    ItemCount = FirstTracer + 4,
};

constexpr int bitLabel(int bit) {
    return FirstBitLabel + 3 * bit;
}
constexpr int parallelLabel(int i) {
    return FirstBitLabel + 3 * i + 1;
}
constexpr int serialLabel(int bit) {
    return FirstBitLabel + 3 * bit + 2;
}

} // namespace plotitems

/*
 * Finds a chip's memory sizes by name in a constant table, so the returned pointer stays valid and
 * needs no freeing.
 */
#include "chiptable.h"

#include <array>

namespace {

constexpr std::array<ChipInfo, 2> chipTable{{
    {"atxmega32a4u", 0x8000, 0x1000, 0x400},
    {"atxmega256a3u", 0x40000, 0x2000, 0x1000},
}};

} // namespace

const ChipInfo* findChip(const QString& name) {
    for (const ChipInfo& chip : chipTable) {
        if (name == QLatin1String(chip.name))
            return &chip;
    }
    return nullptr;
}

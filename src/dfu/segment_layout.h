#pragma once
// The memory segments' layout in an image: how large, in pages of what size,
// and at which Intel HEX address, for programming, for a read-back and for
// the bin2hex conversion, which differ only in the address.

#include "arguments.h"

#include <cstddef>
#include <cstdint>

// Where a memory stands in an Intel HEX file: the STM32 flash at its bus
// address, the AVR32 flash as read back and converted, the AVR32 user page.
constexpr uint32_t ENGINE_STM32_FLASH_OFFSET = 0x08000000u;
constexpr uint32_t ENGINE_AVR32_FLASH_OFFSET = 0x80000000u;
constexpr uint32_t ENGINE_USER_PAGE_OFFSET = 0x80800000u;

enum segment_use {
    SEGMENT_PROGRAM, // flash, flash-user, flash-eeprom
    SEGMENT_READ,    // read and the dumps
    SEGMENT_CONVERT, // bin2hex
};

struct segment_layout {
    size_t size;
    size_t page_size;
    uint32_t offset;
};

// The layout of `segment` of the target for `use`; false for a segment with
// no memory of its own.
bool segment_layout_for(const engine_arguments* args, int segment, segment_use use, segment_layout* layout);

#include "segment_layout.h"

namespace {

uint32_t flash_offset(const engine_arguments* args, segment_use use) {
    // Converted, an STM32 image stands where flash and read place it.
    if (args->device_type == ADC_STM32)
        return ENGINE_STM32_FLASH_OFFSET;
    if (args->device_type == ADC_AVR32 && use != SEGMENT_PROGRAM)
        return ENGINE_AVR32_FLASH_OFFSET;
    return 0u;
}

} // namespace

bool segment_layout_for(const engine_arguments* args, int segment, segment_use use, segment_layout* layout) {
    switch (segment) {
    case ENGINE_SEGMENT_FLASH:
        *layout = {size_t(args->memory_end) + 1, args->flash_page_size, flash_offset(args, use)};
        return true;
    case ENGINE_SEGMENT_EEPROM:
        // A converted AVR32 image stands where its flash would.
        *layout = {args->eeprom_size, args->eeprom_page_size,
                   use == SEGMENT_CONVERT && args->device_type == ADC_AVR32 ? ENGINE_AVR32_FLASH_OFFSET : 0u};
        return true;
    case ENGINE_SEGMENT_USER:
        *layout = {args->flash_page_size, args->flash_page_size, ENGINE_USER_PAGE_OFFSET};
        return true;
    default:
        return false;
    }
}

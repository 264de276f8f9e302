#include "stm32.h"

#include "engine_output.h"
#include "engine_result.h"

void stm32_not_supported() {
    engine_fprintf(ENGINE_STDERR, "STM32 targets are not supported by this version of the engine.\n");
}

int32_t stm32_erase_flash(dfu_device*, bool) {
    stm32_not_supported();
    return ENGINE_BAD_COMMAND;
}

int32_t stm32_write_flash(dfu_device*, intel_buffer_out*, bool, bool) {
    stm32_not_supported();
    return ENGINE_BAD_COMMAND;
}

int32_t stm32_read_flash(dfu_device*, intel_buffer_in*, uint8_t, bool) {
    stm32_not_supported();
    return ENGINE_BAD_COMMAND;
}

int32_t stm32_start_app(dfu_device*, bool) {
    stm32_not_supported();
    return ENGINE_BAD_COMMAND;
}

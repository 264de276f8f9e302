#pragma once
// Memory operations on the STM32 system boot loader (DfuSe). Not available
// yet: every operation says so and returns ENGINE_BAD_COMMAND, and the
// command layer refuses STM32 targets before it reaches them.

#include <cstdint>

#include "dfu.h"
#include "intel_hex.h"

// False while the operations below are stand-ins.
#define STM32_OPERATIONS_AVAILABLE 0

int32_t stm32_erase_flash(dfu_device* device, bool quiet);
int32_t stm32_write_flash(dfu_device* device, intel_buffer_out* buffer, bool eeprom, bool quiet);
int32_t stm32_read_flash(dfu_device* device, intel_buffer_in* buffer, uint8_t segment, bool quiet);
int32_t stm32_start_app(dfu_device* device, bool quiet);

// The line that refuses an STM32 target, on the error stream.
void stm32_not_supported();

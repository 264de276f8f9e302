#pragma once

// What the Atmel memory operations share: their trace and message macros, the
// page arithmetic and the smallest message helpers. Private to atmel.cpp,
// atmel_program.cpp and atmel_config.cpp.

#include "arguments.h"
#include "atmel.h"
#include "engine_output.h"

#include <cstdint>

#define TRACE(...) ENGINE_TRACE(ENGINE_TRACE_DIAGNOSTIC, __VA_ARGS__)
#define TRACE_ENTRY(...) ENGINE_TRACE(ENGINE_TRACE_ENTRY, __VA_ARGS__)

// Prints for the user unless the operation is quiet.
#define SAY(quiet, ...)                                                                                      \
    do {                                                                                                     \
        if (!(quiet))                                                                                        \
            engine_fprintf(ENGINE_STDERR, __VA_ARGS__);                                                      \
    } while (0)

namespace atmel_internal {

inline constexpr uint32_t kPageBits = 16;
inline constexpr uint32_t kPageMask = 0xFFFF;

inline bool has_units(const dfu_device* device) {
    return (device->type & GRP_AVR32) != 0;
}

inline uint8_t high_byte(uint32_t value) {
    return static_cast<uint8_t>((value >> 8) & 0xFF);
}

inline uint8_t low_byte(uint32_t value) {
    return static_cast<uint8_t>(value & 0xFF);
}

// Sends a whole message: true when every byte went out.
inline bool send(dfu_device* device, const uint8_t* message, unsigned length) {
    return dfu_download(device, length, message) == static_cast<int>(length);
}

} // namespace atmel_internal

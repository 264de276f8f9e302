#pragma once
// Memory operations on the STM32 system boot loader, which speaks DfuSe: its
// commands (set the address pointer, erase) are DFU_DNLOAD requests at
// wValue 0 whose first byte names the command, and data travel in
// DFU_DNLOAD and DFU_UPLOAD requests at wValue 2 and up, block n lying at
// the address pointer + (n - 2) * STM32_TRANSFER_SIZE. A command runs at the
// first status read after it; the second reports how it ended.
//
// Buffer cell i stands for device address STM32_FLASH_BASE + i. Texts for
// the user go to the engine's error stream unless `quiet`; traces go through
// engine_trace. Results besides 0 and the negative ones read like the
// engine's results: 1 general failure, 2 bad arguments, 3 device access,
// 4 image error, 5 read failure, 6 write failure.

#include <cstdint>

#include "dfu.h"
#include "intel_hex.h"

#define STM32_FLASH_BASE 0x08000000u
// The bytes of one data block, and the block size the pointer arithmetic
// of a run counts in.
#define STM32_TRANSFER_SIZE 2048
// No block crosses a boundary of this many bytes of the address space.
#define STM32_BLOCK_BOUNDARY 16384

enum stm32_command {
    STM32_CMD_SET_ADDRESS = 0x21,
    STM32_CMD_ERASE = 0x41,
};

// stm32_read_block's failures besides libusb's codes.
enum {
    STM32_READ_BAD_ARGUMENT = -1,
    STM32_READ_STATUS = -2,
    STM32_READ_PROTECTED = -10,
    STM32_READ_SHORT = -11, // the device sent fewer bytes than asked
};

// 0 OK; -1 no status; -2 not OK (the status is cleared).
int32_t stm32_get_status(dfu_device* device);

// 0; -1 status not OK before; -2 command not sent; -3 first status read
// after it not OK; -4 second not OK. Leaves the transaction number at 1.
int32_t stm32_set_address_ptr(dfu_device* device, uint32_t address);

// Sends a DfuSe erase command of `length` bytes and runs it. 0 or 1.
int32_t stm32_erase(dfu_device* device, const uint8_t* command, uint8_t length, bool quiet);
// Mass erase. 0 or 1.
int32_t stm32_erase_flash(dfu_device* device, bool quiet);

// One upload of `length` bytes at the current transaction number. 0, or
// one of the codes above, or libusb's negative code.
int32_t stm32_read_block(dfu_device* device, unsigned int length, uint8_t* buffer);
// One download of `length` bytes: 0; -1 bad length; -3 not sent or the
// first status read not OK; -4 the second not OK.
int32_t stm32_write_block(dfu_device* device, unsigned int length, const uint8_t* data);

// Reads cells data_start .. data_end. 0; 1 address pointer not set; 2 bad
// arguments; 3 read protected; 5 read failed. The STM32 targets have flash
// only, so the segment is only traced; the command layer refuses others.
int32_t stm32_read_flash(dfu_device* device, intel_buffer_in* buffer, uint8_t segment, bool quiet);

// Programs the cells with data inside valid_start .. valid_end, without an
// erase. 0; 2 bad arguments; 3 address pointer not set; 4 no valid memory,
// data outside the valid region or no data; 6 a block failed.
int32_t stm32_write_flash(dfu_device* device, intel_buffer_out* buffer, bool eeprom, bool quiet);

// Points at the flash and leaves the boot loader for the application. 0 or 1.
int32_t stm32_start_app(dfu_device* device, bool quiet);

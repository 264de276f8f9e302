#pragma once
// Memory operations on the chip maker's USB DFU boot loader for its AVR,
// AVR32, XMEGA and 8051 parts: every command is a short DFU_DNLOAD message,
// followed by DFU_GETSTATUS where the outcome matters, and data come back
// with DFU_UPLOAD. Addresses inside messages are 16-bit offsets within the
// 64 KiB page selected last, high byte first; buffer cell indexes are full
// addresses.
//
// Texts for the user go to the engine's error stream unless `quiet`; traces
// go through engine_trace.

#include <cstdint>

#include "dfu.h"
#include "intel_hex.h"

// Most data bytes in one program or read message.
#define ATMEL_MAX_TRANSFER_SIZE 1024
// Erase polling: the pause between status reads and the limit of the whole
// erase in whole seconds of wall-clock time.
#define ATMEL_ERASE_POLL_MS 100
#define ATMEL_ERASE_TIME_LIMIT_S 20

// Memory units of the families in GRP_AVR32. The command layer's segment
// numbers (0 flash, 1 EEPROM, 6 user page) are unit numbers too.
enum atmel_memory_unit {
    mem_flash = 0,
    mem_eeprom = 1,
    mem_security = 2,
    mem_config = 3,
    mem_boot = 4,
    mem_sig = 5,
    mem_user = 6,
    mem_ram = 7,
    mem_ext0 = 8,
    mem_ext1 = 9,
    mem_ext2 = 10,
    mem_ext3 = 11,
    mem_ext4 = 12,
    mem_ext5 = 13,
    mem_ext6 = 14,
    mem_ext7 = 15,
    mem_extdf = 16
};

// Configuration bytes of the boot loader; each a byte or a negative error.
// Fields that do not apply to the family are left as the caller set them.
struct atmel_config {
    int16_t bootloader_version;
    int16_t id1;
    int16_t id2;
    int16_t bsb;
    int16_t sbv;
    int16_t ssb;
    int16_t eb;
    int16_t manufacturer;
    int16_t family;
    int16_t product_name;
    int16_t product_revision;
    int16_t hsb;
};

// AVR32 fuses, decoded from the 32 bytes of the "config" unit (byte n holds
// fuse bit n as 0 or 1). The order is that of atmel_set_fuse's numbers.
struct atmel_fuses {
    int lock;
    int epfl;
    int bootprot;
    int bodlevel;
    int bodhyst;
    int boden;
    int isp_bod_en;
    int isp_io_cond_en;
    int isp_force;
};

enum atmel_fuse_number {
    ATMEL_FUSE_LOCK = 0,
    ATMEL_FUSE_EPFL = 1,
    ATMEL_FUSE_BOOTPROT = 2,
    ATMEL_FUSE_BODLEVEL = 3,
    ATMEL_FUSE_BODHYST = 4,
    ATMEL_FUSE_BODEN = 5,
    ATMEL_FUSE_ISP_BOD_EN = 6,
    ATMEL_FUSE_ISP_IO_COND_EN = 7,
    ATMEL_FUSE_ISP_FORCE = 8
};

// 8051 configuration bytes for atmel_set_config.
enum atmel_config_name {
    ATMEL_SET_CONFIG_BSB = 0,
    ATMEL_SET_CONFIG_SBV = 1,
    ATMEL_SET_CONFIG_SSB = 2,
    ATMEL_SET_CONFIG_EB = 3,
    ATMEL_SET_CONFIG_HSB = 4
};

// The clock of the erase's status polling: whole seconds (negative when the
// clock cannot be read) and a pause. Null members use the system's clock.
struct atmel_clock {
    void* context;
    long long (*now_seconds)(void* context);
    void (*sleep_ms)(void* context, unsigned milliseconds);
};
// Replaces the erase's clock for the whole process; null restores the
// system's. Set it only while no engine run is active.
void atmel_set_clock(const atmel_clock* clock);

int atmel_select_memory_unit(dfu_device* device, int unit);
int atmel_select_page(dfu_device* device, uint16_t page);

// Offsets within the selected page. 0 blank, first non-blank offset + 1, or
// negative.
int32_t __atmel_blank_page_check(dfu_device* device, uint32_t start, uint32_t end);
// Full flash addresses. 0 blank, first non-blank address + 1, or negative.
int32_t atmel_blank_check(dfu_device* device, uint32_t start, uint32_t end, bool quiet);

// Mode 0 to 4; 4 erases the whole flash. 0, the device's status code when
// the erase ended other than OK, or negative.
int32_t atmel_erase_flash(dfu_device* device, int mode, bool quiet);

// One block, cells block_start .. block_end of the buffer.
int32_t __atmel_flash_block(dfu_device* device, intel_buffer_out* buffer, bool eeprom);
int32_t __atmel_read_block(dfu_device* device, intel_buffer_in* buffer, bool eeprom);

int32_t atmel_flash(dfu_device* device, intel_buffer_out* buffer, bool eeprom, bool force, bool quiet);
int32_t atmel_read_flash(dfu_device* device, intel_buffer_in* buffer, uint8_t segment, bool quiet);

int32_t atmel_read_config(dfu_device* device, atmel_config* info);
int32_t atmel_read_fuses(dfu_device* device, atmel_fuses* info);
int32_t atmel_set_fuse(dfu_device* device, uint8_t fuse, uint32_t value);
int32_t atmel_set_config(dfu_device* device, uint8_t name, uint8_t value);

int32_t atmel_getsecure(dfu_device* device);
int32_t atmel_secure(dfu_device* device);

int32_t atmel_start_app_reset(dfu_device* device);
int32_t atmel_start_app_noreset(dfu_device* device);

int32_t atmel_user(dfu_device* device, intel_buffer_out* buffer);

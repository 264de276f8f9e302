// The Atmel configuration, fuse and security operations.

#include "atmel_internal.h"

#include <cstring>

using namespace atmel_internal;

namespace {

// A small read-back of `length` bytes at `offset` of the selected unit.
int32_t read_bytes(dfu_device* device, uint32_t offset, uint8_t* bytes, size_t length) {
    // __atmel_read_block stores by address, so the answer lands in cells[offset] and up, and cells
    // has to span offset + length. Reading one byte at offset 3 fills cells[3] alone. The length
    // must be at least 1, because block_end is inclusive.
    intel_buffer_in buffer{};
    buffer.total_size = offset + length;
    buffer.page_size = length;
    buffer.block_start = offset;
    buffer.block_end = static_cast<uint32_t>(offset + length - 1);
    uint8_t cells[64];
    if (offset + length > sizeof cells)
        return -1;
    buffer.data = cells;
    const int32_t result = __atmel_read_block(device, &buffer, false);
    if (result == 0)
        std::memcpy(bytes, cells + offset, length);
    return result;
}

// Programs `length` bytes as one block at `offset` of the selected unit.
int32_t program_bytes(dfu_device* device, uint32_t offset, const uint8_t* bytes, size_t length) {
    uint16_t cells[64];
    if (offset + length > sizeof cells / sizeof cells[0] || length == 0)
        return -1;
    // Cells outside the block may stay unset, because __atmel_flash_block reads block_start to
    // block_end only.
    for (size_t i = 0; i < length; ++i)
        cells[offset + i] = bytes[i];
    intel_buffer_out buffer{};
    buffer.total_size = offset + length;
    buffer.page_size = length;
    buffer.block_start = offset;
    buffer.block_end = static_cast<uint32_t>(offset + length - 1);
    buffer.data = cells;
    return __atmel_flash_block(device, &buffer, false);
}

} // namespace

namespace {

// Where each configuration value comes from, in the order they are read.
struct config_source {
    int16_t atmel_config::*field;
    uint8_t group; // 8051 and AVR: the read-configuration message's bytes
    uint8_t index;
    int unit; // AVR32 and XMEGA: unit and offset; -1: not offered
    uint8_t offset;
    bool only_8051;
};

// One row serves both ways of reading. For manufacturer, an 8051 or AVR gets the message 05 01 30,
// while a device with units has mem_sig selected and the byte at offset 0 read.
const config_source kConfigSources[] = {
    {&atmel_config::bootloader_version, 0x00, 0x00, mem_boot, 0, false},
    {&atmel_config::id1, 0x00, 0x01, mem_boot, 1, false},
    {&atmel_config::id2, 0x00, 0x02, mem_boot, 2, false},
    {&atmel_config::manufacturer, 0x01, 0x30, mem_sig, 0, false},
    {&atmel_config::family, 0x01, 0x31, mem_sig, 1, false},
    {&atmel_config::product_name, 0x01, 0x60, mem_sig, 2, false},
    {&atmel_config::product_revision, 0x01, 0x61, mem_sig, 3, false},
    {&atmel_config::bsb, 0x01, 0x00, -1, 0, true},
    {&atmel_config::sbv, 0x01, 0x01, -1, 0, true},
    {&atmel_config::ssb, 0x01, 0x05, -1, 0, true},
    {&atmel_config::eb, 0x01, 0x06, -1, 0, true},
    {&atmel_config::hsb, 0x02, 0x00, -1, 0, true},
};

// Runs one read command for the families without units: message, status, then a one-byte upload,
// which is tried only after an OK status. The int16_t result keeps byte values 0 to 255 apart from
// the negative errors.
int16_t atmel_read_command(dfu_device* device, uint8_t group, uint8_t index) {
    TRACE_ENTRY("%s( %p, 0x%02x, 0x%02x )\n", __func__, static_cast<void*>(device), group, index);
    const uint8_t message[3] = {0x05, group, index};
    if (!send(device, message, sizeof message)) {
        TRACE("dfu_download failed\n");
        return -1;
    }
    dfu_status status;
    if (dfu_get_status(device, &status) != 0) {
        TRACE("dfu_get_status failed\n");
        return -2;
    }
    if (status.bStatus != DFU_STATUS_OK) {
        TRACE("status(%s) was not OK.\n", dfu_status_name(status.bStatus));
        dfu_clear_status(device);
        return -3;
    }
    uint8_t value = 0;
    if (dfu_upload(device, 1, &value) != 1) {
        TRACE("dfu_upload failed\n");
        return -4;
    }
    return value;
}

// The counterpart for families with units. It selects the unit anew for every byte, so the rows of
// kConfigSources do not depend on each other's order.
int16_t read_unit_byte(dfu_device* device, int unit, uint8_t offset) {
    if (atmel_select_memory_unit(device, unit) != 0)
        return -3;
    uint8_t value = 0;
    if (read_bytes(device, offset, &value, 1) != 0)
        return -5;
    return value;
}

} // namespace

// Goes through every row even after a failure, so one unreadable value does not hide the rest.
// Each field that applies receives its byte or its own error, and the return value is the error of
// the last row that failed, or 0.
int32_t atmel_read_config(dfu_device* device, atmel_config* info) {
    TRACE_ENTRY("%s( %p, %p )\n", __func__, static_cast<void*>(device), static_cast<void*>(info));
    if (device == nullptr || info == nullptr) {
        TRACE("invalid arguments.\n");
        return -1;
    }
    int32_t result = 0;
    for (const config_source& source : kConfigSources) {
        int16_t value;
        if (has_units(device)) {
            // Skipped rows leave the caller's field untouched, so a caller has to preset the
            // struct to tell such fields from read ones.
            if (source.unit < 0)
                continue;
            value = read_unit_byte(device, source.unit, source.offset);
        } else {
            if (source.only_8051 && device->type != ADC_8051)
                continue;
            value = atmel_read_command(device, source.group, source.index);
        }
        info->*source.field = value;
        if (value < 0)
            result = value;
    }
    return result;
}

namespace {

constexpr int kFuseBits = 32;

struct fuse_field {
    int atmel_fuses::*field;
    const char* name;
    int first_bit;
    int bits;
    bool settable;
};

// Rows follow atmel_fuse_number, since atmel_set_fuse uses the number as index. The nine fields
// cover bits 0 to 31 without gap or overlap; a changed width has to be matched by the first_bit of
// the rows after it.
const fuse_field kFuseFields[] = {
    {&atmel_fuses::lock, "LOCK", 0, 16, true},
    {&atmel_fuses::epfl, "EPFL", 16, 1, true},
    {&atmel_fuses::bootprot, "BOOTPROT", 17, 3, true},
    {&atmel_fuses::bodlevel, "BODLEVEL", 20, 6, false},
    {&atmel_fuses::bodhyst, "BODHYST", 26, 1, false},
    {&atmel_fuses::boden, "BODEN", 27, 2, false},
    {&atmel_fuses::isp_bod_en, "ISP_BOD_EN", 29, 1, false},
    {&atmel_fuses::isp_io_cond_en, "ISP_IO_COND_EN", 30, 1, true},
    {&atmel_fuses::isp_force, "ISP_FORCE", 31, 1, true},
};

} // namespace

// Refused arguments and families return 2, failed transfers -3 or -5, so callers test for 0. info
// is written only after the whole read has succeeded.
int32_t atmel_read_fuses(dfu_device* device, atmel_fuses* info) {
    TRACE_ENTRY("%s( %p, %p )\n", __func__, static_cast<void*>(device), static_cast<void*>(info));
    if (device == nullptr || info == nullptr) {
        TRACE("invalid arguments.\n");
        return 2;
    }
    if (device->type != ADC_AVR32) {
        TRACE("target does not support fuse operation.\n");
        engine_fprintf(ENGINE_STDERR, "target does not support fuse operation.\n");
        return 2;
    }
    if (atmel_select_memory_unit(device, mem_config) != 0)
        return -3;
    uint8_t bits[kFuseBits] = {};
    if (read_bytes(device, 0, bits, kFuseBits) != 0)
        return -5;
    for (const fuse_field& fuse : kFuseFields) {
        int value = 0;
        // The lowest bit comes first: BOOTPROT takes bytes 17 to 19, and contents 1, 0, 1 give 1 +
        // 4 = 5. A nonzero byte counts as a set bit.
        for (int k = 0; k < fuse.bits; ++k)
            value |= (bits[fuse.first_bit + k] ? 1 : 0) << k;
        info->*fuse.field = value;
    }
    return 0;
}

// Writes one field as a run of bytes in the config unit, one byte for each fuse bit, and leaves
// the other fuses out of the message. The unit is selected before the number and the settable flag
// are checked, so a refused call can still change the device's selection.
int32_t atmel_set_fuse(dfu_device* device, uint8_t fuse, uint32_t value) {
    TRACE_ENTRY("%s( %p, %u, 0x%X )\n", __func__, static_cast<void*>(device), fuse, value);
    if (device == nullptr) {
        TRACE("invalid arguments.\n");
        return -1;
    }
    if (device->type != ADC_AVR32) {
        TRACE("target does not support fuse operation.\n");
        engine_fprintf(ENGINE_STDERR, "target does not support fuse operation.\n");
        return -1;
    }
    if (atmel_select_memory_unit(device, mem_config) != 0)
        return -3;
    if (fuse >= sizeof kFuseFields / sizeof kFuseFields[0]) {
        TRACE("Fuse bits unrecognized\n");
        engine_fprintf(ENGINE_STDERR, "Fuse bits unrecognized.\n");
        return -2;
    }
    const fuse_field& field = kFuseFields[fuse];
    if (!field.settable) {
        TRACE("Setting %s can break your chip. Operation not performed\n", field.name);
        TRACE("Rebuild with the SUPPORT_SET_BOD_FUSES #define enabled if you really want to do this.\n");
        engine_fprintf(ENGINE_STDERR, "Setting %s can break your chip. Operation not performed.\n",
                       field.name);
        return -1;
    }
    uint8_t bits[kFuseBits] = {};
    // Reverse of the loop in atmel_read_fuses: BOOTPROT = 5 becomes bytes 1, 0, 1 at offsets 17 to
    // 19. Bits of value above the field's width are dropped, so 9 in a 3-bit field programs 1.
    for (int k = 0; k < field.bits; ++k)
        bits[k] = static_cast<uint8_t>((value >> k) & 1);
    if (program_bytes(device, static_cast<uint32_t>(field.first_bit), bits,
                      static_cast<size_t>(field.bits)) != 0)
        return -6;
    return 0;
}

int32_t atmel_set_config(dfu_device* device, uint8_t name, uint8_t value) {
    TRACE_ENTRY("%s( %p, %d, 0x%02x )\n", __func__, static_cast<void*>(device), name, value);
    // Indexed by atmel_config_name; the pairs are the same group and index that kConfigSources
    // uses to read these five values.
    static const uint8_t kBytes[5][2] = {
        {0x01, 0x00}, {0x01, 0x01}, {0x01, 0x05}, {0x01, 0x06}, {0x02, 0x00}};
    if (name > ATMEL_SET_CONFIG_HSB)
        return -1;
    const uint8_t message[4] = {0x04, kBytes[name][0], kBytes[name][1], value};
    if (!send(device, message, sizeof message)) {
        TRACE("dfu_download failed\n");
        return -2;
    }
    dfu_status status;
    if (dfu_get_status(device, &status) != 0) {
        TRACE("dfu_get_status failed\n");
        return -3;
    }
    if (status.bStatus == DFU_STATUS_ERROR_WRITE)
        engine_fprintf(ENGINE_STDERR, "Device is write protected.\n");
    // A positive value is the device's status code, and a negative one means the call failed
    // before a status was known.
    return status.bStatus;
}

int32_t atmel_getsecure(dfu_device* device) {
    TRACE_ENTRY("%s( %p )\n", __func__, static_cast<void*>(device));
    dfu_clear_status(device);
    const uint8_t message[4] = {0x06, 0x03, 0x00, mem_security};
    // Called directly and not through send, because the result code itself decides the answer
    // below.
    const int sent = dfu_download(device, sizeof message, message);
    if (sent == static_cast<int>(sizeof message)) {
        uint8_t value = 0;
        if (read_bytes(device, 0, &value, 1) != 0)
            return -2;
        return value != 0 ? 1 : 0;
    }
    // A device whose security is set refuses the selection this way.
    if (sent == -5)
        return 2;
    TRACE("dfu_download failed.\n");
    return -1;
}

int32_t atmel_secure(dfu_device* device) {
    TRACE_ENTRY("%s( %p )\n", __func__, static_cast<void*>(device));
    const uint8_t message[4] = {0x06, 0x03, 0x00, mem_security};
    if (!send(device, message, sizeof message)) {
        TRACE("dfu_download failed.\n");
        return -2;
    }
    // Byte 0 of the security unit is the one atmel_getsecure reads back, where nonzero counts as
    // set.
    const uint8_t set = 0x01;
    const int32_t result = program_bytes(device, 0, &set, 1);
    if (result != 0) {
        TRACE("error flashing security fuse: %d\n", result);
        return -4;
    }
    return 0;
}

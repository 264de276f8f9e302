#include "atmel.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "arguments.h"
#include "engine_output.h"

namespace {

#define TRACE(...) ENGINE_TRACE(ENGINE_TRACE_DIAGNOSTIC, __VA_ARGS__)
#define TRACE_ENTRY(...) ENGINE_TRACE(ENGINE_TRACE_ENTRY, __VA_ARGS__)

// Prints for the user unless the operation is quiet.
#define SAY(quiet, ...)                                                                                      \
    do {                                                                                                     \
        if (!(quiet))                                                                                        \
            engine_fprintf(ENGINE_STDERR, __VA_ARGS__);                                                      \
    } while (0)

constexpr uint32_t kPageBits = 16;
constexpr uint32_t kPageMask = 0xFFFF;
constexpr int kHeaderLine = 64; // AVR32 and XMEGA align data on 64-byte lines
constexpr int kShortHeader = 32;
constexpr int kSuffixLength = 16;
constexpr int kEraseStatusFailures = 10;
constexpr uint8_t kEraseModes[] = {0x00, 0x20, 0x40, 0x80, 0xFF};

const char* const kUnitNames[] = {"flash",   "eeprom",  "security", "config",  "bootloader", "signature",
                                  "user",    "int_ram", "ext_cs0",  "ext_cs1", "ext_cs2",    "ext_cs3",
                                  "ext_cs4", "ext_cs5", "ext_cs6",  "ext_cs7", "ext_df"};
constexpr int kXmegaLastUnit = mem_extdf;

const char* flag_text(bool flag) {
    return flag ? "true" : "false";
}

bool has_units(const dfu_device* device) {
    return (device->type & GRP_AVR32) != 0;
}

uint8_t high_byte(uint32_t value) {
    return static_cast<uint8_t>((value >> 8) & 0xFF);
}

uint8_t low_byte(uint32_t value) {
    return static_cast<uint8_t>(value & 0xFF);
}

// ---- The erase's clock.

long long system_seconds(void*) {
    const std::time_t now = std::time(nullptr);
    return now == static_cast<std::time_t>(-1) ? -1 : static_cast<long long>(now);
}

void system_sleep(void*, unsigned milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::atomic<const atmel_clock*> erase_clock{nullptr};

long long clock_seconds() {
    const atmel_clock* clock = erase_clock.load();
    return clock && clock->now_seconds ? clock->now_seconds(clock->context) : system_seconds(nullptr);
}

void clock_sleep(unsigned milliseconds) {
    const atmel_clock* clock = erase_clock.load();
    if (clock && clock->sleep_ms)
        clock->sleep_ms(clock->context, milliseconds);
    else
        system_sleep(nullptr, milliseconds);
}

// ---- Status.

enum class status_outcome { ok, not_ok, unread };

// Reads the status after a message; a status other than OK is traced and,
// in dfuERROR, cleared so that the next command starts clean.
status_outcome read_status(dfu_device* device, dfu_status* status) {
    if (dfu_get_status(device, status) != 0)
        return status_outcome::unread;
    if (status->bStatus == DFU_STATUS_OK)
        return status_outcome::ok;
    TRACE("Error: status (%s) was not OK.\n", dfu_status_name(status->bStatus));
    if (status->bState == STATE_DFU_ERROR)
        dfu_clear_status(device);
    return status_outcome::not_ok;
}

// The status after a unit or page selection: 0, -3 unread (traced with
// `unread_trace`), -4 not OK.
int selection_status(dfu_device* device, const char* unread_trace) {
    dfu_status status;
    switch (read_status(device, &status)) {
    case status_outcome::unread:
        ENGINE_TRACE(ENGINE_TRACE_DIAGNOSTIC, "%s", unread_trace);
        return -3;
    case status_outcome::not_ok:
        return -4;
    case status_outcome::ok:
        break;
    }
    return 0;
}

// Sends a whole message: true when every byte went out.
bool send(dfu_device* device, const uint8_t* message, unsigned length) {
    return dfu_download(device, length, message) == static_cast<int>(length);
}

// ---- Program messages.

// The header's size for a block starting at `start`: the data sit at their
// address's place within a 64-byte line on the families with units.
size_t header_length(const dfu_device* device, uint32_t start) {
    return has_units(device) ? kHeaderLine + (start % kHeaderLine) : kShortHeader;
}

void atmel_flash_populate_header(uint8_t* header, uint32_t start, uint32_t end, bool eeprom, int type) {
    TRACE_ENTRY("%s( %p, 0x%X, 0x%X, %s )\n", __func__, static_cast<void*>(header), start, end,
                flag_text(eeprom));
    header[0] = 0x01;
    // XMEGA selects its EEPROM as a memory unit instead.
    header[1] = eeprom && type != ADC_XMEGA ? 0x01 : 0x00;
    header[2] = high_byte(start);
    header[3] = low_byte(start);
    header[4] = high_byte(end);
    header[5] = low_byte(end);
}

// The DFU file suffix with its bytes in reverse order.
void atmel_flash_populate_footer(uint8_t* message, uint8_t* footer, uint16_t vendor, uint16_t product,
                                 uint16_t bcd_firmware) {
    TRACE_ENTRY("%s( %p, %p, %u, %u, %u )\n", __func__, static_cast<void*>(message),
                static_cast<void*>(footer), vendor, product, bcd_firmware);
    const uint8_t suffix[kSuffixLength] = {0x00,
                                           0x00,
                                           0x00,
                                           0x00, // CRC, not checked
                                           kSuffixLength,
                                           'D',
                                           'F',
                                           'U',
                                           0x01,
                                           0x10, // DFU 1.10
                                           high_byte(vendor),
                                           low_byte(vendor),
                                           high_byte(product),
                                           low_byte(product),
                                           high_byte(bcd_firmware),
                                           low_byte(bcd_firmware)};
    std::memcpy(footer, suffix, sizeof suffix);
}

// A small read-back of `length` bytes at `offset` of the selected unit.
int32_t read_bytes(dfu_device* device, uint32_t offset, uint8_t* bytes, size_t length) {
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

void atmel_set_clock(const atmel_clock* clock) {
    erase_clock.store(clock);
}

int atmel_select_memory_unit(dfu_device* device, int unit) {
    TRACE_ENTRY("%s( %p, %d )\n", __func__, static_cast<void*>(device), unit);
    if (device == nullptr) {
        TRACE("ERROR: Device pointer is NULL.\n");
        return -1;
    }
    if (!has_units(device)) {
        TRACE("Ignore Select Memory Unit for non GRP_AVR32 device.\n");
        return 0;
    }
    if (device->type == ADC_AVR32 && !(unit == mem_flash || (unit >= mem_security && unit <= mem_user))) {
        TRACE("%d is not a valid memory unit for AVR32 devices.\n", unit);
        engine_fprintf(ENGINE_STDERR, "Invalid Memory Unit Selection.\n");
        return -1;
    }
    if (unit < 0 || unit > kXmegaLastUnit) {
        TRACE("Valid Memory Units 0 to 0x%X, not 0x%X.\n", kXmegaLastUnit, static_cast<unsigned>(unit));
        engine_fprintf(ENGINE_STDERR, "Invalid Memory Unit Selection.\n");
        return -1;
    }

    TRACE("Selecting %s memory unit.\n", kUnitNames[unit]);
    const uint8_t message[4] = {0x06, 0x03, 0x00, static_cast<uint8_t>(unit)};
    if (!send(device, message, sizeof message)) {
        TRACE("atmel_select_memory_unit 0x%02X dfu_download failed.\n", static_cast<unsigned>(unit));
        return -2;
    }
    return selection_status(device, "DFU_GETSTATUS failed after atmel_select_memory_unit.\n");
}

int atmel_select_page(dfu_device* device, uint16_t page) {
    TRACE_ENTRY("%s( %p, %u )\n", __func__, static_cast<void*>(device), page);
    if (device == nullptr) {
        TRACE("ERROR: Device pointer is NULL.\n");
        return -2;
    }
    if (device->type == ADC_8051) {
        TRACE("Select page not implemented for 8051 device, ignoring.\n");
        return 0;
    }
    TRACE("Selecting page %d, address 0x%X.\n", page, static_cast<unsigned>(page) << kPageBits);

    bool sent;
    if (has_units(device)) {
        const uint8_t message[5] = {0x06, 0x03, 0x01, high_byte(page), low_byte(page)};
        sent = send(device, message, sizeof message);
    } else {
        const uint8_t message[4] = {0x06, 0x03, 0x00, low_byte(page)};
        sent = send(device, message, sizeof message);
    }
    if (!sent) {
        TRACE("atmel_select_page DFU_DNLOAD failed.\n");
        return -1;
    }
    return selection_status(device, "atmel_select_page DFU_GETSTATUS failed.\n");
}

int32_t __atmel_blank_page_check(dfu_device* device, uint32_t start, uint32_t end) {
    TRACE_ENTRY("%s( %p, 0x%08x, 0x%08x )\n", __func__, static_cast<void*>(device), start, end);
    if (device == nullptr) {
        TRACE("ERROR: Invalid arguments, device pointer is NULL.\n");
        return -1;
    }
    if (start > end) {
        TRACE("ERROR: End address 0x%X before start address 0x%X.\n", end, start);
        return -1;
    }
    if (end > kPageMask) {
        TRACE("ERROR: Address out of 64kb (0x10000) byte page range.\n");
        return -1;
    }

    const uint8_t message[6] = {0x03, 0x01, high_byte(start), low_byte(start), high_byte(end), low_byte(end)};
    if (!send(device, message, sizeof message)) {
        TRACE("__atmel_blank_page_check DFU_DNLOAD failed.\n");
        return -2;
    }
    dfu_status status;
    if (dfu_get_status(device, &status) != 0) {
        TRACE("__atmel_blank_page_check DFU_GETSTATUS failed.\n");
        return -3;
    }
    if (status.bStatus == DFU_STATUS_OK) {
        TRACE("Flash region from 0x%X to 0x%X is blank.\n", start, end);
        return 0;
    }
    if (status.bStatus == DFU_STATUS_ERROR_CHECK_ERASED) {
        TRACE("Region is NOT bank.\n");
        uint8_t offset[2] = {};
        if (dfu_upload(device, sizeof offset, offset) != static_cast<int>(sizeof offset)) {
            TRACE("__atmel_blank_page_check DFU_UPLOAD failed.\n");
            return -4;
        }
        const uint32_t first = static_cast<uint32_t>(offset[0]) << 8 | offset[1];
        TRACE(" First non-blank address in region is 0x%X.\n", first);
        return static_cast<int32_t>(first + 1);
    }
    TRACE("Error: status (%s) was not OK.\n", dfu_status_name(status.bStatus));
    if (status.bState == STATE_DFU_ERROR)
        dfu_clear_status(device);
    return -4;
}

int32_t atmel_blank_check(dfu_device* device, uint32_t start, uint32_t end, bool quiet) {
    TRACE_ENTRY("%s( %p, 0x%08X, 0x%08X )\n", __func__, static_cast<void*>(device), start, end);
    if (device == nullptr) {
        TRACE("ERROR: Invalid arguments, device pointer is NULL.\n");
        return -1;
    }
    if (start > end) {
        TRACE("ERROR: End address 0x%X before start address 0x%X.\n", end, start);
        return -1;
    }
    // The device's blank check examines the flash only.
    if (atmel_select_memory_unit(device, mem_flash) != 0)
        return -2;

    SAY(quiet, "Checking memory from 0x%X to 0x%X...  ", start, end);
    if (engine_debug_level() > ENGINE_TRACE_DIAGNOSTIC)
        SAY(quiet, "\n");

    int32_t result = 0;
    uint32_t current = start;
    for (;;) {
        const uint32_t page = current >> kPageBits;
        if (atmel_select_page(device, static_cast<uint16_t>(page)) != 0) {
            TRACE("page select error.\n");
            result = -3;
            break;
        }
        const uint32_t page_last = current | kPageMask;
        const uint32_t last = page_last < end ? page_last : end;
        const int32_t found = __atmel_blank_page_check(device, current & kPageMask, last & kPageMask);
        if (found == 0) {
            TRACE("Flash blank from 0x%X to 0x%X.\n", start, last);
            if (last >= end)
                break;
            current = last + 1;
            continue;
        }
        if (found > 0) {
            result = static_cast<int32_t>((page << kPageBits) + static_cast<uint32_t>(found));
            TRACE("Flash NOT blank beginning at 0x%X.\n", static_cast<unsigned>(result - 1));
            SAY(quiet, "Not blank at 0x%X.\n", static_cast<unsigned>(result - 1));
            return result;
        }
        result = found;
        break;
    }
    if (result < 0)
        TRACE("Blank check fail err %d. Flash status unknown.\n", result);
    SAY(quiet, result == 0 ? "Empty.\n" : "ERROR.\n");
    return result;
}

int32_t atmel_erase_flash(dfu_device* device, int mode, bool quiet) {
    TRACE_ENTRY("%s( %p, %d )\n", __func__, static_cast<void*>(device), mode);
    if (mode < 0 || mode > 4)
        return -1;
    SAY(quiet, "Erasing flash...  ");

    const uint8_t message[3] = {0x04, 0x00, kEraseModes[mode]};
    if (!send(device, message, sizeof message)) {
        SAY(quiet, "ERROR\n");
        TRACE("dfu_download failed\n");
        return -2;
    }

    const long long began = clock_seconds();
    int failures = 0;
    for (;;) {
        const long long now = clock_seconds();
        if (began < 0 || now < 0 || now - began >= ATMEL_ERASE_TIME_LIMIT_S) {
            TRACE("CMD_ERASE time limit %ds exceeded.\n", ATMEL_ERASE_TIME_LIMIT_S);
            SAY(quiet, "ERROR\n");
            return -3;
        }
        dfu_status status;
        if (dfu_get_status(device, &status) != 0) {
            dfu_clear_status(device);
            ++failures;
            SAY(quiet, "ERROR\n");
            TRACE("CMD_ERASE status check %d returned nonzero.\n", failures);
            if (failures >= kEraseStatusFailures)
                return -3;
            continue;
        }
        if (status.bStatus == DFU_STATUS_ERROR_NOTDONE && status.bState == STATE_DFU_DOWNLOAD_BUSY) {
            clock_sleep(ATMEL_ERASE_POLL_MS);
            continue;
        }
        TRACE("CMD_ERASE status: Erase Done.\n");
        SAY(quiet, status.bStatus == DFU_STATUS_OK ? "Success\n" : "ERROR\n");
        if (status.bStatus != DFU_STATUS_OK && status.bState == STATE_DFU_ERROR)
            dfu_clear_status(device);
        return status.bStatus;
    }
}

int32_t __atmel_flash_block(dfu_device* device, intel_buffer_out* buffer, bool eeprom) {
    TRACE_ENTRY("%s( %p, %p, %s )\n", __func__, static_cast<void*>(device), static_cast<void*>(buffer),
                flag_text(eeprom));
    if (device == nullptr || buffer == nullptr) {
        TRACE("ERROR: Invalid arguments, device/buffer pointer is NULL.\n");
        return -1;
    }
    if (buffer->block_start > buffer->block_end) {
        TRACE("ERROR: End address 0x%X before start address 0x%X.\n", buffer->block_end, buffer->block_start);
        return -1;
    }
    const uint32_t length = buffer->block_end - buffer->block_start + 1;
    if (length > ATMEL_MAX_TRANSFER_SIZE) {
        TRACE("ERROR: 0x%X byte message > MAX TRANSFER SIZE (0x%X).\n", length, ATMEL_MAX_TRANSFER_SIZE);
        return -1;
    }

    const uint32_t start = buffer->block_start & kPageMask;
    const uint32_t end = buffer->block_end & kPageMask;
    const size_t header = header_length(device, start);
    const size_t message_length = header + length + kSuffixLength;
    uint8_t message[kHeaderLine * 2 + ATMEL_MAX_TRANSFER_SIZE + kSuffixLength] = {};
    atmel_flash_populate_header(message, start, end, eeprom, device->type);
    for (uint32_t i = 0; i < length; ++i)
        message[header + i] = static_cast<uint8_t>(buffer->data[buffer->block_start + i] & 0xFF);
    atmel_flash_populate_footer(message, message + header + length, 0xFFFF, 0xFFFF, 0xFFFF);

    const int sent = dfu_download(device, static_cast<unsigned>(message_length), message);
    if (sent != static_cast<int>(message_length)) {
        // A boot loader refuses to program a protected device by stalling
        // the message.
        if (sent == LIBUSB_ERROR_PIPE) {
            engine_fprintf(ENGINE_STDERR, "Device is write protected.\n");
            dfu_clear_status(device);
        }
        TRACE("atmel_flash: flash data dfu_download failed.\n");
        TRACE("Expected message length of %d, got %d.\n", static_cast<int>(message_length), sent);
        return -2;
    }
    dfu_status status;
    if (dfu_get_status(device, &status) != 0) {
        TRACE("dfu_get_status failed.\n");
        return -3;
    }
    if (status.bStatus == DFU_STATUS_OK) {
        TRACE("Page write success.\n");
        return 0;
    }
    TRACE("Page write not unsuccessful (err %s).\n", dfu_status_name(status.bStatus));
    if (status.bState == STATE_DFU_ERROR)
        dfu_clear_status(device);
    return status.bStatus;
}

int32_t __atmel_read_block(dfu_device* device, intel_buffer_in* buffer, bool eeprom) {
    if (device == nullptr || buffer == nullptr || buffer->data == nullptr)
        return -1;
    if (buffer->block_end < buffer->block_start) {
        TRACE("ERROR: start address is after end address.\n");
        return -1;
    }
    const uint32_t length = buffer->block_end - buffer->block_start + 1;
    if (length > ATMEL_MAX_TRANSFER_SIZE) {
        TRACE("ERROR: transfer size must not exceed %d.\n", ATMEL_MAX_TRANSFER_SIZE);
        return -1;
    }
    const uint8_t mode = eeprom && !has_units(device) ? 0x02 : 0x00;
    const uint32_t start = buffer->block_start & kPageMask;
    const uint32_t end = buffer->block_end & kPageMask;
    const uint8_t message[6] = {0x03, mode, high_byte(start), low_byte(start), high_byte(end), low_byte(end)};
    if (!send(device, message, sizeof message)) {
        TRACE("dfu_download failed\n");
        return -1;
    }

    const int got = dfu_upload(device, length, buffer->data + buffer->block_start);
    if (got < 0) {
        TRACE("dfu_upload result: %d\n", got);
        dfu_status status;
        if (dfu_get_status(device, &status) != 0)
            engine_fprintf(ENGINE_STDERR, "Device is unresponsive.\n");
        else if (status.bStatus == DFU_STATUS_ERROR_FILE)
            engine_fprintf(ENGINE_STDERR, "The device is read protected.\n");
        else
            engine_fprintf(ENGINE_STDERR, "Unknown error. Try enabling debug.\n");
        dfu_clear_status(device);
        return got;
    }
    // Bytes the device did not send would stay 0xFF in the read-back and
    // pass for erased memory: a short answer is a failed read.
    if (static_cast<uint32_t>(got) != length) {
        TRACE("dfu_upload result: %d of %u bytes.\n", got, length);
        return -1;
    }
    return 0;
}

int32_t atmel_flash(dfu_device* device, intel_buffer_out* buffer, bool eeprom, bool force, bool quiet) {
    TRACE_ENTRY("%s( %p, %p, %s, %s )\n", __func__, static_cast<void*>(device), static_cast<void*>(buffer),
                flag_text(eeprom), flag_text(force));
    if (device == nullptr || buffer == nullptr || buffer->data == nullptr) {
        TRACE("ERROR: Invalid arguments, device/buffer pointer is NULL.\n");
        SAY(quiet, "Program Error, use debug for more info.\n");
        return -1;
    }
    if (buffer->valid_start > buffer->valid_end) {
        TRACE("ERROR: No valid target memory, end 0x%X before start 0x%X.\n", buffer->valid_end,
              buffer->valid_start);
        SAY(quiet, "Program Error, use debug for more info.\n");
        return -1;
    }

    intel_flash_prep_buffer(buffer);
    buffer->data_start = 0xFFFFFFFFu;
    buffer->data_end = 0;
    for (size_t i = 0; i < buffer->total_size; ++i) {
        if (buffer->data[i] <= 0xFF) {
            if (buffer->data_start == 0xFFFFFFFFu)
                buffer->data_start = static_cast<uint32_t>(i);
            buffer->data_end = static_cast<uint32_t>(i);
        }
    }

    const unsigned page = static_cast<unsigned>(buffer->page_size ? buffer->page_size : 1);
    TRACE("Flash available from 0x%X to 0x%X (64kB p. %u to %u), 0x%X bytes.\n", buffer->valid_start,
          buffer->valid_end, buffer->valid_start >> kPageBits, buffer->valid_end >> kPageBits,
          buffer->valid_end - buffer->valid_start + 1);
    const bool has_data = buffer->data_start != 0xFFFFFFFFu;
    if (has_data) {
        TRACE("Data start @ 0x%X: 64kB p %u; %uB p 0x%X + 0x%X offset.\n", buffer->data_start,
              buffer->data_start >> kPageBits, page, buffer->data_start / page, buffer->data_start % page);
        TRACE("Data end @ 0x%X: 64kB p %u; %uB p 0x%X + 0x%X offset.\n", buffer->data_end,
              buffer->data_end >> kPageBits, page, buffer->data_end / page, buffer->data_end % page);
        TRACE("Totals: 0x%X bytes, %u %uB pages, %u 64kB byte pages.\n",
              buffer->data_end - buffer->data_start + 1,
              buffer->data_end / page - buffer->data_start / page + 1, page,
              (buffer->data_end >> kPageBits) - (buffer->data_start >> kPageBits) + 1);
    }

    if (!has_data || buffer->data_start < buffer->valid_start || buffer->data_end > buffer->valid_end) {
        TRACE(has_data ? "ERROR: Data exists outside of the valid target flash region.\n"
                       : "ERROR: No valid data to flash.\n");
        SAY(quiet, "Hex file error, use debug for more info.\n");
        return -1;
    }

    if (!force) {
        int32_t blank;
        if (eeprom) {
            // The device's blank check looks at the flash only; the EEPROM
            // is read back and looked at here.
            SAY(quiet, "Checking memory from 0x%X to 0x%X...  ", buffer->data_start, buffer->data_end);
            intel_buffer_in current{};
            blank = intel_init_buffer_in(&current, buffer->total_size, buffer->page_size) == 0 ? 0 : -1;
            if (blank == 0) {
                current.data_start = buffer->data_start;
                current.data_end = buffer->data_end;
                blank = atmel_read_flash(device, &current, ENGINE_SEGMENT_EEPROM, true) == 0 ? 0 : -5;
                for (uint32_t i = buffer->data_start; blank == 0 && i <= buffer->data_end; ++i) {
                    if (current.data[i] != 0xFF) {
                        blank = static_cast<int32_t>(i + 1);
                        SAY(quiet, "Not blank at 0x%X.\n", i);
                    }
                }
                std::free(current.data);
            }
            if (blank <= 0)
                SAY(quiet, blank == 0 ? "Empty.\n" : "ERROR.\n");
        } else {
            blank = atmel_blank_check(device, buffer->data_start, buffer->data_end, quiet);
        }
        if (blank != 0) {
            SAY(quiet,
                "The target memory for the program is not blank.\nUse --force flag to override this error "
                "check.\n");
            TRACE("The target memory is not blank.\n");
            return -1;
        }
    }

    if (atmel_select_memory_unit(device, eeprom ? mem_eeprom : mem_flash) != 0) {
        TRACE("Error selecting memory unit.\n");
        SAY(quiet, "Memory access error, use debug for more info.\n");
        return -2;
    }

    SAY(quiet, "Programming 0x%X bytes...\n", buffer->data_end - buffer->data_start + 1);

    int32_t result = 0;
    uint32_t selected = buffer->data_start >> kPageBits;
    if (atmel_select_page(device, static_cast<uint16_t>(selected)) != 0) {
        TRACE("ERROR selecting 64kB page %d.\n", selected);
        result = -3;
    }
    buffer->block_start = buffer->data_start;
    while (result == 0 && buffer->block_start <= buffer->data_end) {
        const uint32_t block_page = buffer->block_start >> kPageBits;
        if (block_page != selected) {
            selected = block_page;
            if (atmel_select_page(device, static_cast<uint16_t>(selected)) != 0) {
                TRACE("ERROR selecting 64kB page %d.\n", selected);
                result = -3;
                break;
            }
        }
        uint32_t end = buffer->block_start;
        while (end < buffer->data_end && buffer->data[end + 1] <= 0xFF &&
               ((end + 1) >> kPageBits) == block_page &&
               end + 1 - buffer->block_start < ATMEL_MAX_TRANSFER_SIZE)
            ++end;
        buffer->block_end = end;
        TRACE("Program data block: 0x%X to 0x%X (p. %u), 0x%X bytes.\n", buffer->block_start,
              buffer->block_end, block_page, buffer->block_end - buffer->block_start + 1);
        const int32_t written = __atmel_flash_block(device, buffer, eeprom);
        if (written != 0) {
            TRACE("Error flashing the block: err %d.\n", written);
            result = -4;
            break;
        }
        if (end == buffer->data_end)
            break;
        uint32_t next = end + 1;
        while (next < buffer->data_end && buffer->data[next] > 0xFF)
            ++next;
        buffer->block_start = next;
    }

    if (result == 0) {
        SAY(quiet, "Success\n");
    } else {
        SAY(quiet, "ERROR\n");
        SAY(quiet, result == -3 ? "Memory access error, use debug for more info.\n"
                                : "Memory write error, use debug for more info.\n");
    }
    return result;
}

int32_t atmel_read_flash(dfu_device* device, intel_buffer_in* buffer, uint8_t segment, bool quiet) {
    TRACE_ENTRY("%s( %p, %p, %u, %s )\n", __func__, static_cast<void*>(device), static_cast<void*>(buffer),
                segment, flag_text(quiet));
    if (device == nullptr || buffer == nullptr || buffer->data == nullptr) {
        TRACE("invalid arguments.\n");
        SAY(quiet, "Program Error, use debug for more info.\n");
        return -1;
    }
    if (segment != ENGINE_SEGMENT_FLASH && segment != ENGINE_SEGMENT_EEPROM &&
        segment != ENGINE_SEGMENT_USER) {
        TRACE("Invalid memory segment %d to read.\n", segment);
        SAY(quiet, "Program Error, use debug for more info.\n");
        return -1;
    }
    if (buffer->data_start > buffer->data_end || buffer->data_end >= buffer->total_size) {
        TRACE("invalid arguments.\n");
        SAY(quiet, "Program Error, use debug for more info.\n");
        return -1;
    }
    if (atmel_select_memory_unit(device, segment) != 0) {
        TRACE("Error selecting memory unit.\n");
        SAY(quiet, "Memory access error, use debug for more info.\n");
        return -3;
    }

    SAY(quiet, "Reading 0x%X bytes...\n", buffer->data_end - buffer->data_start + 1);

    const bool paged = segment != ENGINE_SEGMENT_USER;
    const bool eeprom = segment == ENGINE_SEGMENT_EEPROM;
    int32_t result = 0;
    uint32_t selected = buffer->data_start >> kPageBits;
    if (paged && atmel_select_page(device, static_cast<uint16_t>(selected)) != 0) {
        TRACE("ERROR selecting 64kB page %d.\n", selected);
        result = -3;
    }
    buffer->block_start = buffer->data_start;
    while (result == 0 && buffer->block_start <= buffer->data_end) {
        const uint32_t block_page = buffer->block_start >> kPageBits;
        if (paged && block_page != selected) {
            selected = block_page;
            if (atmel_select_page(device, static_cast<uint16_t>(selected)) != 0) {
                TRACE("ERROR selecting 64kB page %d.\n", selected);
                result = -3;
                break;
            }
        }
        uint32_t end = buffer->block_start + (ATMEL_MAX_TRANSFER_SIZE - 1);
        const uint32_t page_last = buffer->block_start | kPageMask;
        if (end > page_last)
            end = page_last;
        if (end > buffer->data_end)
            end = buffer->data_end;
        buffer->block_end = end;
        const int32_t read = __atmel_read_block(device, buffer, eeprom);
        if (read != 0) {
            TRACE("Error reading block 0x%X to 0x%X: err %d.\n", buffer->block_start, buffer->block_end,
                  read);
            result = -5;
            break;
        }
        if (end == buffer->data_end)
            break;
        buffer->block_start = end + 1;
    }

    if (result == 0) {
        SAY(quiet, "Success\n");
    } else {
        SAY(quiet, "ERROR\n");
        SAY(quiet, result == -3 ? "Memory access error, use debug for more info.\n"
                                : "Memory read error, use debug for more info.\n");
    }
    return result;
}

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

int16_t read_unit_byte(dfu_device* device, int unit, uint8_t offset) {
    if (atmel_select_memory_unit(device, unit) != 0)
        return -3;
    uint8_t value = 0;
    if (read_bytes(device, offset, &value, 1) != 0)
        return -5;
    return value;
}

} // namespace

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
        for (int k = 0; k < fuse.bits; ++k)
            value |= (bits[fuse.first_bit + k] ? 1 : 0) << k;
        info->*fuse.field = value;
    }
    return 0;
}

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
    uint8_t bits[kFuseBits];
    for (int k = 0; k < field.bits; ++k)
        bits[k] = static_cast<uint8_t>((value >> k) & 1);
    if (program_bytes(device, static_cast<uint32_t>(field.first_bit), bits,
                      static_cast<size_t>(field.bits)) != 0)
        return -6;
    return 0;
}

int32_t atmel_set_config(dfu_device* device, uint8_t name, uint8_t value) {
    TRACE_ENTRY("%s( %p, %d, 0x%02x )\n", __func__, static_cast<void*>(device), name, value);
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
    return status.bStatus;
}

int32_t atmel_getsecure(dfu_device* device) {
    TRACE_ENTRY("%s( %p )\n", __func__, static_cast<void*>(device));
    dfu_clear_status(device);
    const uint8_t message[4] = {0x06, 0x03, 0x00, mem_security};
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
    const uint8_t set = 0x01;
    const int32_t result = program_bytes(device, 0, &set, 1);
    if (result != 0) {
        TRACE("error flashing security fuse: %d\n", result);
        return -4;
    }
    return 0;
}

namespace {

// The start message, then the zero-length request that makes the boot
// loader act on it; no status is read, the boot loader is gone.
int32_t start_application(dfu_device* device, const uint8_t* message, unsigned length, bool reset) {
    if (!send(device, message, length)) {
        TRACE("dfu_download failed.\n");
        return -1;
    }
    const int result = dfu_download(device, 0, nullptr);
    if (result != 0) {
        if (reset)
            TRACE("dfu_download failed (rv=%d).\n", result);
        else
            TRACE("dfu_download failed.\n");
        return -2;
    }
    return 0;
}

} // namespace

int32_t atmel_start_app_reset(dfu_device* device) {
    TRACE_ENTRY("%s( %p )\n", __func__, static_cast<void*>(device));
    const uint8_t message[3] = {0x04, 0x03, 0x00};
    return start_application(device, message, sizeof message, true);
}

int32_t atmel_start_app_noreset(dfu_device* device) {
    TRACE_ENTRY("%s( %p )\n", __func__, static_cast<void*>(device));
    const uint8_t message[5] = {0x04, 0x03, 0x01, 0x00, 0x00};
    return start_application(device, message, sizeof message, false);
}

int32_t atmel_user(dfu_device* device, intel_buffer_out* buffer) {
    TRACE_ENTRY("%s( %p, %p )\n", __func__, static_cast<void*>(device), static_cast<void*>(buffer));
    if (device == nullptr || buffer == nullptr || buffer->data == nullptr || buffer->page_size == 0 ||
        buffer->page_size > buffer->total_size) {
        TRACE("invalid arguments.\n");
        return -1;
    }
    if (atmel_select_memory_unit(device, mem_user) != 0) {
        TRACE("User Page Memory NOT selected.\n");
        return -2;
    }
    TRACE("User Page memory selected.\n");
    // The device erases the whole page whenever it is written, so the whole
    // page goes in one message.
    buffer->block_start = 0;
    buffer->block_end = static_cast<uint32_t>(buffer->page_size - 1);
    const int32_t result = __atmel_flash_block(device, buffer, false);
    if (result != 0) {
        TRACE("error flashing the block: %d\n", result);
        return -4;
    }
    return 0;
}

// The Atmel program and read operations: a buffer's pages programmed block
// by block and read back, and the user page.

#include "atmel_internal.h"

#include <cstdlib>
#include <cstring>

using namespace atmel_internal;

namespace {

constexpr int kHeaderLine = 64; // AVR32 and XMEGA align data on 64-byte lines
constexpr int kShortHeader = 32;
constexpr int kSuffixLength = 16;

const char* flag_text(bool flag) {
    return flag ? "true" : "false";
}

// ---- Program messages.

// The header's size for a block starting at `start`: the data sit at their
// address's place within a 64-byte line on the families with units.
size_t header_length(const dfu_device* device, uint32_t start) {
    // A start of 0x1234 lies 0x34 = 52 bytes into its line, so the header takes 64 + 52 = 116
    // bytes and the data begin at a message index with the same remainder. The result ranges from
    // 64 to 127; families without units get 32 whatever the address.
    return has_units(device) ? kHeaderLine + (start % kHeaderLine) : kShortHeader;
}

// Fills the first six bytes only; the rest of the header, padding included, keeps the zeros that
// the message array in __atmel_flash_block starts with. start and end are offsets in the page,
// both inclusive.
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

} // namespace

// Sends one block as a single message of header, data and suffix, then reads the status. The
// caller has already selected unit and page, and the block must lie within one 64 KiB page, since
// only the low 16 bits of its ends are sent: 0xFFF0 to 0x1000F would go out as 0xFFF0 to 0x000F.
// Returns 0, a negative error, or the device's positive status code.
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
    // The largest message is 127 + 1024 + 16 = 1167 bytes, and the array holds 1168. Zero filling
    // supplies the header's unused bytes.
    uint8_t message[kHeaderLine * 2 + ATMEL_MAX_TRANSFER_SIZE + kSuffixLength] = {};
    atmel_flash_populate_header(message, start, end, eeprom, device->type);
    // Cells are indexed by full address, unlike the offsets in the header. A cell without data
    // inside a block loses its high byte, so 0xFFFF is sent as 0xFF, the value of erased flash.
    for (uint32_t i = 0; i < length; ++i)
        message[header + i] = static_cast<uint8_t>(buffer->data[buffer->block_start + i] & 0xFF);
    // 0xFFFF in the suffix's vendor, product and release fields ties the data to no particular
    // device.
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
    // A complete transfer only means the message arrived; the status tells whether the write took
    // place.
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

// Requests one block and stores it in buffer->data at the block's own addresses. As with
// programming, unit and page are chosen beforehand and the block stays within one page. The
// negative codes mix this function's -1 with whatever dfu_upload returned, so callers test for
// nonzero.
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
    // Families with units have already chosen the EEPROM by selecting its unit, so only the others
    // name it in the message.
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
        // The status is read before it is cleared below, because it tells a protected device from
        // other failures.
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

// Programs the cells that hold data, after checking that they fit the target and, unless force is
// set, that the target is blank. It runs in stages: find the data range, compare it with the valid
// range, check for blankness, select unit and page, then send blocks. The first failure stops it,
// with blocks already written left in place. Returns 0, -1 for a refusal before programming, -2
// for the unit, -3 for a page and -4 for a block.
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
    // A cell above 0xFF holds no data. The start is preset to the highest value as a mark for none
    // found; with data only in cells 0x100 and 0x2FF the range becomes 0x100 to 0x2FF. The scan
    // follows the preparation call so that it sees the cells as that leaves them.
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

    // Only the two ends are compared, which is enough because no data cell lies outside them.
    // has_data comes first, as the preset ends mean nothing without data.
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
            // From here blank is 0 to go on, negative for a failure, or address + 1 for a used
            // byte, the same convention as atmel_blank_check.
            blank = intel_init_buffer_in(&current, buffer->total_size, buffer->page_size) == 0 ? 0 : -1;
            if (blank == 0) {
                current.data_start = buffer->data_start;
                current.data_end = buffer->data_end;
                // The read selects the EEPROM and its pages by itself and covers the data range
                // only. A failed read gives -5, so the loop below does not look at cells that were
                // not filled.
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
        // A check that failed stops programming just as a used byte does, since the contents are
        // then unknown.
        if (blank != 0) {
            SAY(quiet,
                "The target memory for the program is not blank.\nUse --force flag to override this error "
                "check.\n");
            TRACE("The target memory is not blank.\n");
            return -1;
        }
    }

    // Selected even after a blank check, and likewise the page just below: the check selects units
    // and pages of its own and, when it succeeds, ends on the range's last page.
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
        // Grows the block over neighbouring data cells until it meets a gap, the page's end, the
        // data's end or 1024 bytes. Data filling 0x0 to 0x4FF go out as 0x0 to 0x3FF and then
        // 0x400 to 0x4FF.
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
        // Skips cells without data, so the gaps are not programmed. The bound is enough because
        // data_end itself holds data: with data at 0x10 to 0x1F and 0x40, the block ending at 0x1F
        // is followed by one at 0x40.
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

// Reads data_start to data_end into the cells with the same addresses, block by block, for flash,
// EEPROM or user page. Unlike programming it has no gaps to skip, so each block is as long as the
// limits allow. Blocks read before a failure stay in the buffer.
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
        // Starts from a full 1024 bytes and cuts the end back to the page and then to the range.
        // From 0xFF00 with data_end 0x10050, the end 0x102FF becomes 0xFFFF, and the next block
        // runs from 0x10000 to 0x10050 on page 1.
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

// Writes cells 0 to page_size - 1 to the user page as one block, so page_size must also stay
// within the 1024 bytes __atmel_flash_block accepts; a larger page ends in -4. The page is neither
// checked for blankness first nor read back afterwards.
int32_t atmel_user(dfu_device* device, intel_buffer_out* buffer) {
    TRACE_ENTRY("%s( %p, %p )\n", __func__, static_cast<void*>(device), static_cast<void*>(buffer));
    // A page size of 0 would make the last cell's index wrap below, and one larger than total_size
    // would send cells past the end of the buffer.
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

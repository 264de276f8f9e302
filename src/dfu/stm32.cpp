/*
 * Erases, reads, programs and starts an STM32's flash through DfuSe requests, in which commands
 * travel as downloads with block number 0 and data blocks count up from 2. A command or a written
 * block takes effect in the status read that follows it, so both go through the same pair of
 * status reads. The flash reader and writer cut their range into blocks, and the device derives a
 * block's address from the last pointer set and the block number. That number lives in the
 * device's transaction number, and a new pointer is sent whenever the two would disagree. Cells in
 * the buffers count from the start of flash, while the device is given bus addresses.
 */
#include "stm32.h"

#include "engine_output.h"
#include "engine_result.h"

namespace {

#define TRACE(...) ENGINE_TRACE(ENGINE_TRACE_DIAGNOSTIC, __VA_ARGS__)
#define TRACE_ENTRY(...) ENGINE_TRACE(ENGINE_TRACE_ENTRY, __VA_ARGS__)

// Prints for the user unless the operation is quiet.
#define SAY(quiet, ...)                                                                                      \
    do {                                                                                                     \
        if (!(quiet))                                                                                        \
            engine_fprintf(ENGINE_STDERR, __VA_ARGS__);                                                      \
    } while (0)

constexpr uint16_t kCommandBlock = 0; // wValue of a DfuSe command
// The device computes a data block's address as pointer + (number - 2) * transfer size, so the
// first block after a pointer must carry number 2.
constexpr uint16_t kFirstDataBlock = 2;
constexpr int kProgressMarks = 32;

const char* flag_text(bool flag) {
    return flag ? "true" : "false";
}

// Last cell of the STM32_BLOCK_BOUNDARY unit that holds `cell`. The remainder is taken from the
// bus address, so units align to the device's memory and not to the buffer. The first cell of a
// unit gives itself + STM32_BLOCK_BOUNDARY - 1, and the last cell gives itself.
uint32_t unit_last(uint32_t cell) {
    const uint32_t address = STM32_FLASH_BASE + cell;
    return cell + (STM32_BLOCK_BOUNDARY - 1 - address % STM32_BLOCK_BOUNDARY);
}

// Where the next block of a run lies, by the transaction number.
uint32_t pointer_position(const dfu_device* device, uint32_t base) {
    // A transaction number of 5 means three blocks (2, 3 and 4) are done, so the next lies at base
    // + 3 * STM32_TRANSFER_SIZE. This holds only while each of them was a full block.
    const int blocks = dfu_get_transaction_num(device) - kFirstDataBlock;
    return base + static_cast<uint32_t>(blocks) * STM32_TRANSFER_SIZE;
}

// Reads the two statuses of a command just sent: the first makes the
// device run it, the second reports how it ended. 0, or the step that
// failed (1 or 2) with its code in *code.
int run_command(dfu_device* device, int32_t* code) {
    *code = stm32_get_status(device);
    // Without an accepted start there is no outcome to ask for, so the second status is read only
    // after a good first one.
    if (*code != 0)
        return 1;
    *code = stm32_get_status(device);
    return *code != 0 ? 2 : 0;
}

// run_command for `caller`, traced: 0, -3 the first status read not OK,
// -4 the second.
int32_t finish_command(dfu_device* device, const char* caller) {
    int32_t code;
    switch (run_command(device, &code)) {
    case 1:
        TRACE("Error %d triggering %s\n", code, caller);
        return -3;
    case 2:
        TRACE("Error %d: %s unsuccessful\n", code, caller);
        return -4;
    default:
        return 0;
    }
}

// The ruler and the 32 marks under it, shown only while the run's
// diagnostics are off, so that they do not cut through trace lines.
struct progress {
    bool shown;
    // Bytes in the whole run, gaps included.
    uint64_t length;
    // Marks printed so far times `length`; the threshold that 32 * bytes done must exceed for the
    // next mark.
    uint64_t total;
};

// The ruler and the size text share one line, and the bracket opened on the next line puts the
// marks right under the ruler. The size text appears even when the marks are held back, unless the
// run is quiet.
progress progress_begin(bool quiet, const char* what, uint32_t length) {
    const bool shown = !quiet && engine_debug_level() <= ENGINE_TRACE_DIAGNOSTIC;
    if (shown)
        engine_fprintf(ENGINE_STDERR, "[================================] ");
    SAY(quiet, "%s 0x%X bytes...\n", what, length);
    if (shown)
        engine_fprintf(ENGINE_STDERR, "[");
    return {shown, length, 0};
}

// `done` is the number of bytes finished since the start of the run, not since the last call.
void progress_advance(progress* p, uint64_t done) {
    if (!p->shown)
        return;
    // Integer arithmetic spreads the marks evenly. With a length of 100 and 50 bytes done, 1600 is
    // compared with 0, 100, ... 1500, which gives 16 marks; at 100 done exactly 32 have been
    // printed. The 64-bit operands keep the product from overflowing for a large 32-bit length.
    while (kProgressMarks * done > p->total) {
        engine_fprintf(ENGINE_STDERR, ">");
        p->total += p->length;
    }
}

// `failure` is the operation's own failure, which gets `failure_text`.
void progress_end(const progress& p, bool quiet, int32_t result, int32_t failure, const char* failure_text) {
    if (result == 0) {
        if (p.shown)
            engine_fprintf(ENGINE_STDERR, "] ");
        SAY(quiet, "SUCCESS\n");
        return;
    }
    if (p.shown)
        engine_fprintf(ENGINE_STDERR, " X  ");
    SAY(quiet, "ERROR\n");
    // A result that is neither of these two gets no advice beyond ERROR, for instance when the
    // reader cannot set its pointer.
    if (result == ENGINE_NO_DEVICE_ACCESS)
        SAY(quiet, "Memory access error, use debug for more info.\n");
    else if (result == failure)
        SAY(quiet, "%s", failure_text);
}

// Sets the pointer for a run of blocks starting at `cell`; the run's base.
bool start_run(dfu_device* device, uint32_t cell, uint32_t* base) {
    if (stm32_set_address_ptr(device, STM32_FLASH_BASE + cell) != 0) {
        TRACE("Error setting address 0x%X\n", cell);
        return false;
    }
    // Has to follow the pointer command, which leaves the transaction number at the command block
    // 0. Otherwise the first data transfer would go out as a command.
    dfu_set_transaction_num(device, kFirstDataBlock);
    *base = cell;
    return true;
}

// A DFU device takes no upload in dfuDNLOAD-IDLE, where a command leaves
// it, and no command in dfuUPLOAD-IDLE, where uploads leave it: between the
// two it passes through dfuIDLE.
void back_to_idle(dfu_device* device) {
    if (dfu_abort(device) < 0)
        TRACE("DFU_ABORT failed\n");
}

} // namespace

// 0 when the device reports OK, -1 when the request itself fails, -2 when the device reports an
// error.
int32_t stm32_get_status(dfu_device* device) {
    dfu_status status;
    if (dfu_get_status(device, &status) != 0) {
        TRACE("DFU_GETSTATUS request failed\n");
        return -1;
    }
    if (status.bStatus != DFU_STATUS_OK) {
        TRACE("Status %s not OK, use DFU_CLRSTATUS\n", dfu_status_name(status.bStatus));
        // An error status stays on the device until cleared and would block later requests. The
        // caller still gets -2, since the operation that caused the error has failed.
        dfu_clear_status(device);
        return -2;
    }
    TRACE("Status OK\n");
    return 0;
}

// 0; -1 when the device is not OK beforehand, -2 when the command cannot be sent, -3 or -4 when
// its first or second status is bad. `address` is a bus address, not a cell. Leaves the
// transaction number for commands, so data transfers need it set anew, as start_run does.
int32_t stm32_set_address_ptr(dfu_device* device, uint32_t address) {
    TRACE_ENTRY("%s( 0x%X )\n", __func__, address);
    int32_t code = stm32_get_status(device);
    if (code != 0) {
        TRACE("Error %d getting status on start\n", code);
        return -1;
    }
    // The address goes out lowest byte first: 0x08004000 becomes 00 40 00 08 after the command
    // byte.
    const uint8_t command[5] = {STM32_CMD_SET_ADDRESS, static_cast<uint8_t>(address & 0xFF),
                                static_cast<uint8_t>((address >> 8) & 0xFF),
                                static_cast<uint8_t>((address >> 16) & 0xFF),
                                static_cast<uint8_t>((address >> 24) & 0xFF)};
    dfu_set_transaction_num(device, kCommandBlock);
    // A download that takes fewer than the five bytes counts as failed too, because the device
    // would hold an incomplete address.
    if (dfu_download(device, sizeof command, command) != static_cast<int>(sizeof command)) {
        TRACE("dfu_download failed\n");
        return -2;
    }
    return finish_command(device, __func__);
}

// Sends a ready-made erase command of `length` bytes; its content decides what is erased. 0 when
// done, 1 for any failure; the traces tell the steps apart.
int32_t stm32_erase(dfu_device* device, const uint8_t* command, uint8_t length, bool quiet) {
    SAY(quiet, "Erasing flash...  ");
    TRACE("\n");
    dfu_set_transaction_num(device, kCommandBlock);
    if (dfu_download(device, length, command) != length) {
        SAY(quiet, "ERROR\n");
        TRACE("dfu_download failed\n");
        return 1;
    }
    int32_t code;
    // The erase itself runs between the two statuses, so DONE is printed only once the device has
    // reported its end.
    switch (run_command(device, &code)) {
    case 1:
        SAY(quiet, "ERROR\n");
        TRACE("Error %d triggering %s\n", code, __func__);
        return 1;
    case 2:
        TRACE("Error %d: %s unsuccessful\n", code, __func__);
        SAY(quiet, "ERROR\n");
        return 1;
    default:
        SAY(quiet, "DONE\n");
        return 0;
    }
}

int32_t stm32_erase_flash(dfu_device* device, bool quiet) {
    TRACE_ENTRY("%s( %p, %s )\n", __func__, static_cast<void*>(device), flag_text(quiet));
    // An erase command without an address asks for the whole flash; one with an address would name
    // a single page or sector.
    const uint8_t command[1] = {STM32_CMD_ERASE};
    return stm32_erase(device, command, sizeof command, quiet);
}

// Reads `length` bytes from wherever the pointer and the transaction number stand; the caller must
// have set both and brought the device to a state that accepts an upload. 0, one of the STM32_READ
// codes, or the negative result of dfu_upload.
int32_t stm32_read_block(dfu_device* device, unsigned int length, uint8_t* buffer) {
    TRACE_ENTRY("%s( %p, %u, %p )\n", __func__, static_cast<void*>(device), length,
                static_cast<void*>(buffer));
    if (buffer == nullptr) {
        TRACE("ERROR: buffer ptr is NULL\n");
        return STM32_READ_BAD_ARGUMENT;
    }
    if (length > STM32_TRANSFER_SIZE) {
        TRACE("ERROR: transfer size %d exceeds max %d.\n", static_cast<int>(length), STM32_TRANSFER_SIZE);
        return STM32_READ_BAD_ARGUMENT;
    }
    // Checked before the upload so that an error left by an earlier request is not taken for a
    // failure of this read.
    const int32_t code = stm32_get_status(device);
    if (code != 0) {
        TRACE("Status Error %d before read\n", code);
        return STM32_READ_STATUS;
    }
    const int received = dfu_upload(device, length, buffer);
    if (received >= 0) {
        // The rest of the block would keep the buffer's 0xFF, which reads
        // as erased flash: a short block is a failed read, not a blank one.
        if (static_cast<unsigned int>(received) < length) {
            TRACE("ERROR: upload gave 0x%X of 0x%X bytes.\n", static_cast<unsigned>(received), length);
            return STM32_READ_SHORT;
        }
        return 0;
    }
    TRACE("ERROR: dfu_upload result: %d\n", received);
    dfu_status status;
    if (dfu_get_status(device, &status) != 0) {
        TRACE("DFU GET_STATUS fail\n");
    } else {
        TRACE("Error Status %s, state %s\n", dfu_status_name(status.bStatus), dfu_state_name(status.bState));
        // A vendor error during an upload is how the device refuses to give out protected flash.
        // It gets its own code, so that the flash reader can report an access problem instead of a
        // read error.
        if (status.bStatus == DFU_STATUS_ERROR_VENDOR) {
            TRACE("Device is read protected\n");
            return STM32_READ_PROTECTED;
        }
    }
    dfu_clear_status(device);
    return received;
}

// Programs one block where the pointer and the transaction number stand. -1 for a bad length, -3
// when the download or the first status fails, -4 when the second status reports that programming
// failed.
int32_t stm32_write_block(dfu_device* device, unsigned int length, const uint8_t* data) {
    TRACE_ENTRY("%s( %p, %u, %p )\n", __func__, static_cast<void*>(device), length,
                static_cast<const void*>(data));
    if (length > STM32_TRANSFER_SIZE) {
        TRACE("ERROR: 0x%X byte message > MAX TRANSFER SIZE (0x%X).\n", length, STM32_TRANSFER_SIZE);
        return -1;
    }
    // An empty download is no harmless no-op: it is the request with which stm32_start_app makes
    // the device leave DFU mode.
    if (length == 0) {
        TRACE("ERROR: xfer_len is %u\n", length);
        return -1;
    }
    if (dfu_download(device, length, data) != static_cast<int>(length)) {
        TRACE("dfu_download failed\n");
        return -3;
    }
    return finish_command(device, __func__);
}

// Fills cells data_start .. data_end of the buffer, both inclusive, and leaves the others as they
// are. On failure block_start and block_end keep the block that failed. `segment` is used for the
// trace only.
int32_t stm32_read_flash(dfu_device* device, intel_buffer_in* buffer, uint8_t segment, bool quiet) {
    TRACE_ENTRY("%s( %p, %p, %u, %s )\n", __func__, static_cast<void*>(device), static_cast<void*>(buffer),
                segment, flag_text(quiet));
    if (device == nullptr || buffer == nullptr || buffer->data == nullptr ||
        buffer->data_start > buffer->data_end || buffer->data_end >= buffer->total_size) {
        TRACE("invalid arguments.\n");
        SAY(quiet, "Program Error, use debug for more info.\n");
        return ENGINE_BAD_COMMAND;
    }

    const uint32_t length = buffer->data_end - buffer->data_start + 1;
    progress marks = progress_begin(quiet, "Reading", length);
    int32_t result = 0;
    bool set_pointer = true;
    bool uploaded = false;
    uint32_t base = 0;
    buffer->block_start = buffer->data_start;
    while (buffer->block_start <= buffer->data_end) {
        if (set_pointer) {
            // In the first round nothing has been uploaded yet. Later rounds come from an upload,
            // after which the pointer command would be refused.
            if (uploaded)
                back_to_idle(device);
            if (!start_run(device, buffer->block_start, &base)) {
                result = ENGINE_UNSPECIFIED;
                break;
            }
            // The pointer command was a download, so the device has to leave that state before it
            // accepts the upload below.
            back_to_idle(device);
            set_pointer = false;
        }
        // A block ends at the nearest of three limits: the transfer size, the end of its boundary
        // unit and data_end.
        uint32_t end = buffer->block_start + (STM32_TRANSFER_SIZE - 1);
        if (end > unit_last(buffer->block_start))
            end = unit_last(buffer->block_start);
        if (end > buffer->data_end)
            end = buffer->data_end;
        buffer->block_end = end;
        const uint32_t block_length = end - buffer->block_start + 1;
        // The device multiplies block numbers by the full transfer size, so after a shorter block
        // its computed address would lie beyond the next cell to read.
        if (block_length != STM32_TRANSFER_SIZE) {
            TRACE("xfer_size change, need addr reset\n");
            set_pointer = true;
        }

        const int32_t read = stm32_read_block(device, block_length, buffer->data + buffer->block_start);
        uploaded = true;
        if (read != 0) {
            TRACE("Error reading block 0x%X to 0x%X: err %d.\n", buffer->block_start, buffer->block_end,
                  read);
            result = read == STM32_READ_PROTECTED ? ENGINE_NO_DEVICE_ACCESS : ENGINE_READ_FAILED;
            break;
        }
        // Leaves before block_start moves past data_end. The progress is given the full length, so
        // the last marks come out.
        if (end == buffer->data_end) {
            progress_advance(&marks, length);
            break;
        }
        buffer->block_start = end + 1;
        // Full blocks may follow each other without a new pointer only as long as the transaction
        // number leads to the same cell as block_start.
        if (!set_pointer && buffer->block_start != pointer_position(device, base)) {
            TRACE("block start & address mismatch, reset req\n");
            set_pointer = true;
        }
        progress_advance(&marks, buffer->block_start - buffer->data_start);
    }
    // What comes after a read (a write, an erase, another pointer) starts
    // from dfuIDLE.
    if (result == 0 && uploaded)
        back_to_idle(device);
    progress_end(marks, quiet, result, ENGINE_READ_FAILED, "Memory read error, use debug for more info.\n");
    return result;
}

// Programs the cells that hold data and skips the gaps. The image is changed on the way: blank
// cells in used pages become 0xFF, and data_start and data_end are computed anew. `eeprom` is used
// for the trace only.
int32_t stm32_write_flash(dfu_device* device, intel_buffer_out* buffer, bool eeprom, bool quiet) {
    TRACE_ENTRY("%s( %p, %p, %s, %s )\n", __func__, static_cast<void*>(device), static_cast<void*>(buffer),
                flag_text(eeprom), flag_text(quiet));
    if (device == nullptr || buffer == nullptr || buffer->data == nullptr) {
        TRACE("ERROR: Invalid arguments, device/buffer pointer is NULL.\n");
        SAY(quiet, "Program Error, use debug for more info.\n");
        return ENGINE_BAD_COMMAND;
    }
    if (buffer->valid_start > buffer->valid_end) {
        TRACE("ERROR: No valid target memory, end 0x%X before start 0x%X.\n", buffer->valid_end,
              buffer->valid_start);
        SAY(quiet, "Program Error, use debug for more info.\n");
        return ENGINE_BAD_FILE;
    }

    // The range must be searched again after the filling, since it can grow to page borders. With
    // pages of 0x200, data at 0x210 .. 0x220 becomes 0x200 .. 0x3FF. The check against the valid
    // range therefore applies to whole pages: one that reaches over its edge is refused even if
    // the file's own bytes fit.
    intel_flash_prep_buffer(buffer);
    buffer->data_start = UINT32_MAX;
    buffer->data_end = 0;
    for (uint32_t i = 0; i < buffer->total_size; ++i) {
        if (buffer->data[i] <= 0xFF) {
            if (buffer->data_start == UINT32_MAX)
                buffer->data_start = i;
            buffer->data_end = i;
        }
    }
    // Used as a divisor in the traces, so a page size of 0 is replaced by 1.
    const uint32_t page = static_cast<uint32_t>(buffer->page_size ? buffer->page_size : 1);
    TRACE("Flash available from 0x%X to 0x%X, 0x%X bytes.\n", buffer->valid_start, buffer->valid_end,
          buffer->valid_end - buffer->valid_start + 1);
    // Without any data the start remains UINT32_MAX and the end 0, which makes this false.
    const bool has_data = buffer->data_start <= buffer->data_end;
    if (has_data) {
        TRACE("Data start @ 0x%X; %uB p 0x%X + 0x%X offset.\n", buffer->data_start, page,
              buffer->data_start / page, buffer->data_start % page);
        TRACE("Data end @ 0x%X; %uB p 0x%X + 0x%X offset.\n", buffer->data_end, page, buffer->data_end / page,
              buffer->data_end % page);
        TRACE("Totals: 0x%X bytes, %u %uB pages.\n", buffer->data_end - buffer->data_start + 1,
              buffer->data_end / page - buffer->data_start / page + 1, page);
    }
    // Nothing has been sent to the device up to here, so a refused image leaves the flash
    // unchanged.
    if (!has_data || buffer->data_start < buffer->valid_start || buffer->data_end > buffer->valid_end) {
        TRACE(has_data ? "ERROR: Data exists outside of the valid target flash region.\n"
                       : "ERROR: No valid data to flash.\n");
        SAY(quiet, "Hex file error, use debug for more info.\n");
        return ENGINE_BAD_FILE;
    }

    const uint32_t length = buffer->data_end - buffer->data_start + 1;
    progress marks = progress_begin(quiet, "Programming", length);
    int32_t result = 0;
    bool set_pointer = true;
    uint32_t base = 0;
    uint8_t block[STM32_TRANSFER_SIZE];
    buffer->block_start = buffer->data_start;
    while (buffer->block_start <= buffer->data_end) {
        // Unlike the reader, this needs no pass through dfuIDLE, since pointer commands and data
        // blocks are both downloads.
        if (set_pointer) {
            if (!start_run(device, buffer->block_start, &base)) {
                result = ENGINE_NO_DEVICE_ACCESS;
                break;
            }
            set_pointer = false;
        }
        const uint32_t last = unit_last(buffer->block_start);
        uint32_t end = buffer->block_start;
        // Grows the block one cell at a time until it meets data_end, the end of the unit, a cell
        // without data or the transfer size. The current cell always holds data, so a block has at
        // least one byte.
        while (end < buffer->data_end && end < last && buffer->data[end + 1] <= 0xFF &&
               end + 1 - buffer->block_start < STM32_TRANSFER_SIZE)
            ++end;
        buffer->block_end = end;
        const uint32_t block_length = end - buffer->block_start + 1;
        if (block_length != STM32_TRANSFER_SIZE) {
            TRACE("xfer_size %u not max %u, need addr reset\n", block_length, STM32_TRANSFER_SIZE);
            set_pointer = true;
        }
        TRACE("Program data block: 0x%X to 0x%X, 0x%X bytes.\n", buffer->block_start, buffer->block_end,
              block_length);
        // Narrowing loses nothing, because the loop above admitted only cells up to 0xFF.
        for (uint32_t i = 0; i < block_length; ++i)
            block[i] = static_cast<uint8_t>(buffer->data[buffer->block_start + i]);
        const int32_t written = stm32_write_block(device, block_length, block);
        if (written != 0) {
            TRACE("Error flashing the block: err %d.\n", written);
            result = ENGINE_WRITE_FAILED;
            break;
        }
        if (end == buffer->data_end) {
            progress_advance(&marks, length);
            break;
        }
        uint32_t next = end + 1;
        // Moves to the next cell with data. The search cannot run past data_end, which holds data
        // itself.
        while (next < buffer->data_end && buffer->data[next] > 0xFF)
            ++next;
        buffer->block_start = next;
        // A gap can follow a full block too. After one full block the transaction number leads to
        // base + STM32_TRANSFER_SIZE, but if a blank page comes there, block_start lies one page
        // further and needs a new pointer.
        if (!set_pointer && buffer->block_start != pointer_position(device, base)) {
            TRACE("block start does not match addr, reset req\n");
            set_pointer = true;
        }
        // Skipped cells count as done, because the length also spans the gaps.
        progress_advance(&marks, buffer->block_start - buffer->data_start);
    }
    progress_end(marks, quiet, result, ENGINE_WRITE_FAILED, "Memory write error, use debug for more info.\n");
    return result;
}

// Starts the program at the beginning of flash: 0, or 1 for any failure. The device leaves DFU
// mode on success, so no further request should be planned after it.
int32_t stm32_start_app(dfu_device* device, bool quiet) {
    TRACE_ENTRY("%s( %p )\n", __func__, static_cast<void*>(device));
    if (stm32_set_address_ptr(device, STM32_FLASH_BASE) != 0) {
        TRACE("Error setting address pointer\n");
        return 1;
    }
    const int32_t code = stm32_get_status(device);
    if (code != 0) {
        TRACE("Error %d getting status on start\n", code);
        return 1;
    }
    SAY(quiet, "Launching program...  \n");
    dfu_set_transaction_num(device, kCommandBlock);
    // The empty download asks the device to leave DFU mode and jump to the address set above,
    // which is why the pointer has to come first.
    if (dfu_download(device, 0, nullptr) != 0) {
        SAY(quiet, "ERROR\n");
        TRACE("dfu_download failed\n");
        return 1;
    }
    // This status read sets off the jump. There is no second one as for other commands, since the
    // device is then on its way out of DFU mode.
    const int32_t left = stm32_get_status(device);
    if (left != 0) {
        TRACE("Error %d triggering %s\n", left, __func__);
        return 1;
    }
    return 0;
}

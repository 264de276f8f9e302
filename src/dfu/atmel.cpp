/*
 * Sends the boot loader short commands that pick a memory unit and a 64 KiB page, check flash for
 * blankness, erase it and start the application. The selection lives in the device, so a 16-bit
 * offset has a place only in terms of the unit and page chosen before it. The full-address blank
 * check therefore selects the flash once, then a page for each 64 KiB stretch, and adds the page
 * number back to the offset the device reports. Selections, blank checks and erases are judged by
 * a status read, while the start commands have none. The erase polls against a process-wide clock
 * pointer.
 */
#include "atmel.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "atmel_internal.h"

using namespace atmel_internal;

namespace {

// Counted over one whole erase and not reset by a good read, so ten failed reads end it even when
// they are scattered.
constexpr int kEraseStatusFailures = 10;
// The mode is the index, so mode 4 sends 0xFF; atmel_erase_flash checks the range 0 to 4 before it
// looks here.
constexpr uint8_t kEraseModes[] = {0x00, 0x20, 0x40, 0x80, 0xFF};

// Indexed by atmel_memory_unit, so the order must follow the enum from 0 to 16; the range check in
// atmel_select_memory_unit keeps the index inside the 17 names.
const char* const kUnitNames[] = {"flash",   "eeprom",  "security", "config",  "bootloader", "signature",
                                  "user",    "int_ram", "ext_cs0",  "ext_cs1", "ext_cs2",    "ext_cs3",
                                  "ext_cs4", "ext_cs5", "ext_cs6",  "ext_cs7", "ext_df"};
constexpr int kXmegaLastUnit = mem_extdf;

// ---- The erase's clock.

long long system_seconds(void*) {
    const std::time_t now = std::time(nullptr);
    return now == static_cast<std::time_t>(-1) ? -1 : static_cast<long long>(now);
}

void system_sleep(void*, unsigned milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Holds the caller's pointer and no copy, so the structure must stay alive until another one or
// null is set.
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

} // namespace

void atmel_set_clock(const atmel_clock* clock) {
    erase_clock.store(clock);
}

// Checks the unit against the family before anything is sent: families without units succeed at
// once, AVR32 takes 0 and 2 to 6, and the others with units take 0 to 16. Returns 0, -1 for bad
// arguments, -2 when the message did not go out, or the -3 and -4 of selection_status.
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

// Page 0x0102 goes out as the two bytes 01 02 on families with units, and as its low byte alone on
// the others. An 8051 succeeds without a message, so callers need no family test.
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
        // Without units, the prefix 06 03 00 is followed by the page; with units the same prefix
        // picks a unit, so the two forms must not be swapped.
        const uint8_t message[4] = {0x06, 0x03, 0x00, low_byte(page)};
        sent = send(device, message, sizeof message);
    }
    if (!sent) {
        TRACE("atmel_select_page DFU_DNLOAD failed.\n");
        return -1;
    }
    return selection_status(device, "atmel_select_page DFU_GETSTATUS failed.\n");
}

// Asks the device about one stretch of the page already selected. Both ends are inclusive offsets,
// and the result is shifted by one so that a used byte at offset 0 returns 1 and cannot be taken
// for the 0 of a blank region.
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
    // This status is an answer and not a failure: the device then holds the first used offset,
    // which the two-byte upload collects, high byte first.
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

// Walks the range one 64 KiB page at a time and stops at the first used byte or failure. For
// 0x1FF00 to 0x20010 it checks offsets 0xFF00 to 0xFFFF on page 1, then 0x0000 to 0x0010 on page
// 2.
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
            // On page 2 a found value of 0x1235 becomes 0x21235, which still carries the extra
            // one; the address shown to the user is 0x21234.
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

// Sends the erase command once, then polls until the device reports something other than a busy
// erase, the time runs out or too many status reads fail. A positive return is the device's own
// status code.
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
        // A negative reading ends the wait, because without a clock the limit could not be kept.
        // Seconds are whole: a start at 100 gives up once the clock shows 120.
        if (began < 0 || now < 0 || now - began >= ATMEL_ERASE_TIME_LIMIT_S) {
            TRACE("CMD_ERASE time limit %ds exceeded.\n", ATMEL_ERASE_TIME_LIMIT_S);
            SAY(quiet, "ERROR\n");
            return -3;
        }
        dfu_status status;
        if (dfu_get_status(device, &status) != 0) {
            // The next read follows the clear with no pause, so these retries are bounded by the
            // failure count and the time limit.
            dfu_clear_status(device);
            ++failures;
            SAY(quiet, "ERROR\n");
            TRACE("CMD_ERASE status check %d returned nonzero.\n", failures);
            if (failures >= kEraseStatusFailures)
                return -3;
            continue;
        }
        // Both conditions must hold for the erase to count as running; NOTDONE in another state
        // ends the loop and is returned as the result.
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

namespace {

// The start message, then the zero-length request that makes the boot
// loader act on it; no status is read, the boot loader is gone.
int32_t start_application(dfu_device* device, const uint8_t* message, unsigned length, bool reset) {
    if (!send(device, message, length)) {
        TRACE("dfu_download failed.\n");
        return -1;
    }
    // A zero-length DFU_DNLOAD has no bytes to count, so success here is 0 and not a length as in
    // send.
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

/*
 * Carries one engine command from opening the boot loader to closing it. run_engine_command owns
 * the libusb context and the device handle, and dispatch_command picks the handler for
 * args->command. The erase, flash and dump handlers then choose between the Atmel and STM32 memory
 * operations by device type. Flashing turns a hex file into a memory image, settles every refusal
 * of that image before the device is touched, and only then compares, erases, writes and reads
 * back. Dumping goes the other way, from the chip through a buffer to standard output or hex
 * records.
 */
#include "commands.h"

#include <cstdlib>
#include <cstring>

#include <string>

#include "atmel.h"
#include "engine_output.h"
#include "engine_result.h"
#include "segment_layout.h"
#include "stm32.h"

namespace {

#define TRACE(...) ENGINE_TRACE(ENGINE_TRACE_COMMAND, __VA_ARGS__)
#define PRINT(...) engine_fprintf(ENGINE_STDERR, __VA_ARGS__)

// Where the flash of every STM32 target lies: the biggest chip's.
constexpr uint32_t kStm32FlashWindow = 0x100000u;
constexpr int kAtmelEraseAll = 4;

bool is_stm32(const engine_arguments* args) {
    return args->device_type == ADC_STM32;
}

// Frees a buffer's cells on every path out of a command.
template <typename Buffer> struct buffer_guard {
    // The empty initializer matters: when a command leaves before the buffer is set up, the
    // destructor still hands data to free, which accepts a null pointer but not an indeterminate
    // one. Don't copy a guard, since both copies would free the same cells.
    Buffer buffer{};
    ~buffer_guard() { std::free(buffer.data); }
};

// The Atmel erase and blank check answer with DFU status codes and
// addresses, numbers that would read as other engine results (errWRITE is
// 3, "Cannot access the device"). They become the failure they are, and the
// raw code goes into the log line.
int erase_failed(int code) {
    PRINT("Erasing the flash failed (err %d).\n", code);
    return ENGINE_WRITE_FAILED;
}

// A positive code is the address of the first byte left plus one, because 0 already means blank:
// 0x2001 is printed as 0x2000, and 1 stands for address 0. A negative code means the check itself
// failed. Callers handle 0 before coming here.
int not_blank_after_erase(int code) {
    if (code > 0)
        PRINT("The flash is not blank after the erase (first byte left at 0x%X).\n",
              static_cast<unsigned>(code - 1));
    else
        PRINT("The blank check after the erase failed (err %d).\n", code);
    return code > 0 ? ENGINE_INVALID_INSIDE : ENGINE_READ_FAILED;
}

// Nothing is erased or written for an image without data for the flash, or
// one made for a bigger chip: it could only end half programmed.
bool stm32_image_fits(const engine_arguments* args, const intel_buffer_out* image) {
    // Both ends are inclusive, so a start above the end is how an empty image shows, while equal
    // ends mean one byte.
    if (image->data_start > image->data_end) {
        PRINT("There is no data to write into the flash at 0x%08X to 0x%08X.\n",
              ENGINE_STM32_FLASH_OFFSET + args->flash_start, ENGINE_STM32_FLASH_OFFSET + args->flash_end);
        return false;
    }
    // With flash_end at 0xFFFF, data ending at 0xFFFF fit and data ending at 0x10000 are refused.
    // Such data can only show up here because execute_flash widens the image buffer beyond the
    // chip's own flash.
    if (image->data_end > args->flash_end) {
        PRINT("The data to write reach 0x%08X, past the end of this chip's flash at 0x%08X.\n",
              ENGINE_STM32_FLASH_OFFSET + image->data_end, ENGINE_STM32_FLASH_OFFSET + args->flash_end);
        return false;
    }
    return true;
}

// Returns the family's raw code. Callers pass an STM32 code on unchanged but turn an Atmel one
// into an engine result with erase_failed.
int erase_whole_chip(dfu_device* device, const engine_arguments* args) {
    if (is_stm32(args))
        return stm32_erase_flash(device, args->quiet);
    return atmel_erase_flash(device, kAtmelEraseAll, args->quiet);
}

} // namespace

int execute_erase(dfu_device* device, engine_arguments* args) {
    const bool quiet = args->quiet;
    // Only Atmel chips are checked first, and a blank one is left alone. Any other answer, whether
    // data were found or the check failed, goes on to the erase.
    if (!is_stm32(args) && !args->com_args.erase_args.force) {
        if (atmel_blank_check(device, args->flash_start, args->flash_end, quiet) == 0) {
            if (!quiet)
                PRINT("Chip already blank, to force erase use --force.\n");
            return ENGINE_SUCCESS;
        }
    }
    // The end address is inclusive, hence the added one: 0x0 to 0x7FFF is 0x8000 bytes.
    TRACE("erase 0x%X bytes.\n", args->flash_end - args->flash_start + 1);
    const int erased = erase_whole_chip(device, args);
    if (erased != 0)
        return is_stm32(args) ? erased : erase_failed(erased);
    // An STM32 erase is judged by its return code alone; the blank check below is an Atmel
    // operation.
    if (is_stm32(args) || args->com_args.erase_args.suppress_validation)
        return ENGINE_SUCCESS;
    const int blank = atmel_blank_check(device, args->flash_start, args->flash_end, quiet);
    return blank == 0 ? ENGINE_SUCCESS : not_blank_after_erase(blank);
}

// Needs valid_start and valid_end set in the image, as they decide what is read. The read buffer
// takes the image's size and page size so that the same index means the same address in both.
int execute_validate(dfu_device* device, intel_buffer_out* image, int segment, bool quiet,
                     bool ignore_outside) {
    buffer_guard<intel_buffer_in> read;
    if (intel_init_buffer_in(&read.buffer, image->total_size, image->page_size) != 0) {
        TRACE("ERROR initializing a buffer.\n");
        return ENGINE_BAD_FILE;
    }
    // The whole valid range is read, not just the part with data, so the comparison can also
    // notice bytes the image says nothing about.
    read.buffer.data_start = image->valid_start;
    read.buffer.data_end = image->valid_end;
    // The family comes from device->type because no arguments are passed in; dispatch_command has
    // to have set it.
    const int rc = device->type == ADC_STM32
                       ? stm32_read_flash(device, &read.buffer, static_cast<uint8_t>(segment), quiet)
                       : atmel_read_flash(device, &read.buffer, static_cast<uint8_t>(segment), quiet);
    if (rc != 0) {
        TRACE("ERROR: could not read memory, err %d.\n", rc);
        return ENGINE_READ_FAILED;
    }
    const int v = intel_validate_buffer(&read.buffer, image, quiet);
    int result = ENGINE_SUCCESS;
    // The sign tells the kinds of mismatch apart. A result of 3 is ENGINE_INVALID_OUTSIDE, or
    // success with ignore_outside; a result of -3 fails either way.
    if (v < 0)
        result = ENGINE_INVALID_INSIDE;
    else if (v > 0 && !ignore_outside)
        result = ENGINE_INVALID_OUTSIDE;
    if (result != ENGINE_SUCCESS && !quiet)
        PRINT("FAIL\n");
    return result;
}

// The order is the safeguard here: segment, file, serial bytes, fit, boot loader overlap and the
// user page's force flag are all settled before the first call on the device. A new check belongs
// above the validate_first step, or it could refuse an image after the chip was erased.
int execute_flash(dfu_device* device, engine_arguments* args) {
    flash_arguments& flash = args->com_args.flash_args;
    const int segment = flash.segment;
    const bool quiet = args->quiet;

    if (segment == ENGINE_SEGMENT_EEPROM && args->eeprom_size == 0) {
        PRINT("This device has no eeprom.\n");
        return ENGINE_BAD_COMMAND;
    }
    if (segment == ENGINE_SEGMENT_USER && args->device_type != ADC_AVR32) {
        PRINT("Flash User only implemented for ADC_AVR32 devices.\n");
        return ENGINE_BAD_COMMAND;
    }
    segment_layout layout;
    if (!segment_layout_for(args, segment, SEGMENT_PROGRAM, &layout)) {
        PRINT("Not supported at this time.\n");
        return ENGINE_BAD_COMMAND;
    }

    // An STM32 image is read over the whole flash window, so that data for
    // a bigger chip is seen for what it is rather than as bytes elsewhere.
    const bool stm32_flash = is_stm32(args) && segment == ENGINE_SEGMENT_FLASH;
    if (stm32_flash)
        layout.size = kStm32FlashWindow;
    buffer_guard<intel_buffer_out> image;
    if (intel_init_buffer_out(&image.buffer, layout.size, layout.page_size) != 0) {
        TRACE("ERROR initializing a buffer.\n");
        return ENGINE_BAD_FILE;
    }
    // A negative result means no usable image. A positive one counts bytes that fell outside the
    // buffer; they are reported and dropped, and the rest is still programmed.
    const int outside = intel_hex_to_buffer(flash.file, &image.buffer, layout.offset, quiet);
    if (outside < 0) {
        TRACE("Something went wrong with creating the memory image.\n");
        return ENGINE_BAD_FILE;
    }
    if (outside > 0) {
        TRACE("WARNING: File contains 0x%X bytes outside target memory.\n", static_cast<unsigned>(outside));
        if (segment == ENGINE_SEGMENT_FLASH) {
            TRACE("There may be data in the user page (offset %#X).\n", ENGINE_USER_PAGE_OFFSET);
            TRACE("Inspect the hex file or try flash-user.\n");
        }
        if (!quiet) {
            PRINT("WARNING: 0x%X bytes are outside target memory,\n", static_cast<unsigned>(outside));
            PRINT(" and will not be written.\n");
        }
    }
    // This is the span from the first to the last byte, gaps included: 0x100 to 0x1FF counts
    // 0x100. An empty image has its start above its end, so it is given 0 rather than a wrapped
    // subtraction.
    const uint32_t data_count = image.buffer.data_start <= image.buffer.data_end
                                    ? image.buffer.data_end - image.buffer.data_start + 1
                                    : 0;

    // The serial bytes count from the start of the chosen memory.
    const uint32_t serial_offset = is_stm32(args) ? ENGINE_STM32_FLASH_OFFSET : 0u;
    // The serial bytes go in one address at a time, so offset 0x1F00 puts the third at 0x1F02.
    // They are added before the fit and overlap checks so that those checks cover them too.
    for (size_t i = 0; i < flash.serial_length; ++i) {
        const uint32_t address = static_cast<uint32_t>(flash.serial_offset + static_cast<long>(i));
        if (intel_process_data(&image.buffer, flash.serial_data[i], serial_offset, address) != 0) {
            PRINT("The --serial bytes from offset %ld lie outside the memory.\n", flash.serial_offset);
            return ENGINE_BAD_FILE;
        }
    }
    if (stm32_flash && !stm32_image_fits(args, &image.buffer))
        return ENGINE_BAD_FILE;

    if (segment == ENGINE_SEGMENT_FLASH) {
        // The valid range is the chip's flash, which can be much smaller than the STM32 buffer.
        // Read-back and the final percentage both depend on it.
        image.buffer.valid_start = args->flash_start;
        image.buffer.valid_end = args->flash_end;
        // The size test stops the loop when the boot loader range reaches past the buffer.
        for (uint64_t i = args->bootloader_start; i <= args->bootloader_end && i < image.buffer.total_size;
             ++i) {
            // Image cells are wider than a byte, and a value above 0xFF marks a cell without data,
            // so only real bytes count as an overlap.
            if (image.buffer.data[i] > 0xFF)
                continue;
            if (!args->suppress_bootloader_mem) {
                PRINT("Bootloader and code overlap.\n");
                PRINT("Use --suppress-bootloader-mem to ignore\n");
                return ENGINE_BAD_FILE;
            }
            // With suppress_bootloader_mem the overlapping cell is emptied instead of ending the
            // run, which takes it out of the image for both the write and the comparison.
            image.buffer.data[i] = INTEL_NO_DATA;
        }
    } else if (segment == ENGINE_SEGMENT_USER) {
        if (image.buffer.data_start > image.buffer.data_end) {
            PRINT("ERROR: No data to write into the user page.\n");
            return ENGINE_BAD_FILE;
        }
        TRACE("Hex file contains %u bytes to write.\n", image.buffer.data_end - image.buffer.data_start + 1);
        // Force is demanded here for the user page, whereas for the other Atmel memories it is
        // passed on to atmel_flash.
        if (!flash.force) {
            PRINT("ERROR: --force flag is required to write user page.\n");
            PRINT(" Last word(s) in user page contain configuration data.\n");
            PRINT(" The user page is erased whenever any data is written.\n");
            PRINT(" Without valid config. device always resets in bootloader.\n");
            PRINT(" Use dump-user to obtain valid configuration words.\n");
            return ENGINE_BAD_COMMAND;
        }
    }

    // A chip that already matches is neither erased nor written. A mismatch or a failed read just
    // leads on to programming, so a FAIL printed at this point does not end the run.
    if (flash.validate_first &&
        execute_validate(device, &image.buffer, segment, quiet, flash.ignore_outside) == ENGINE_SUCCESS)
        return ENGINE_SUCCESS;

    int written;
    if (segment == ENGINE_SEGMENT_USER) {
        written = atmel_user(device, &image.buffer);
    } else {
        // This clears the whole chip, not just the range the image covers. It is skipped for the
        // user page, which has its own branch.
        if (flash.erase_first) {
            const int erased = erase_whole_chip(device, args);
            if (erased != 0) {
                TRACE("Error erasing flash. (err %d)\n", erased);
                return is_stm32(args) ? erased : erase_failed(erased);
            }
        }
        const bool eeprom = segment == ENGINE_SEGMENT_EEPROM;
        written = is_stm32(args) ? stm32_write_flash(device, &image.buffer, eeprom, quiet)
                                 : atmel_flash(device, &image.buffer, eeprom, flash.force, quiet);
    }
    // The raw write code appears only in the trace; the caller gets ENGINE_WRITE_FAILED.
    if (written != 0) {
        TRACE("Error writing %s data. (err %d)\n", "memory", written);
        return ENGINE_WRITE_FAILED;
    }

    // Here a mismatch is final and its exact result is returned. Bytes left from an earlier
    // program can cause one, hence the question about erasing.
    if (!flash.suppress_validation) {
        const int validated = execute_validate(device, &image.buffer, segment, quiet, flash.ignore_outside);
        if (validated != ENGINE_SUCCESS) {
            PRINT("Memory did not validate. Did you erase?\n");
            return validated;
        }
    }

    if (!quiet) {
        // For example, 0x4000 bytes in a valid range of 0x10000 print as 25.00%.
        const uint32_t valid = image.buffer.valid_end - image.buffer.valid_start + 1;
        PRINT("0x%X bytes written into 0x%X bytes memory (%.02f%%).\n", data_count, valid,
              static_cast<double>(static_cast<float>(data_count) * 100.0f / static_cast<float>(valid)));
    }
    return ENGINE_SUCCESS;
}

// Reads the memory into a buffer, trims blank pages from both ends unless force is set, then
// writes raw bytes or hex records.
int execute_dump(dfu_device* device, engine_arguments* args) {
    const read_arguments& read = args->com_args.read_args;
    const int segment = read.segment;
    const bool quiet = args->quiet;

    segment_layout layout;
    // An STM32 target has flash only; anything else would read the flash
    // under another memory's name.
    if (!segment_layout_for(args, segment, SEGMENT_READ, &layout) ||
        (is_stm32(args) && segment != ENGINE_SEGMENT_FLASH)) {
        PRINT("Dump not currently supported for this memory.\n");
        return ENGINE_BAD_COMMAND;
    }
    if (segment == ENGINE_SEGMENT_EEPROM && args->eeprom_size == 0) {
        PRINT("This device has no eeprom.\n");
        return ENGINE_BAD_COMMAND;
    }

    buffer_guard<intel_buffer_in> memory;
    intel_buffer_in& buffer = memory.buffer;
    if (intel_init_buffer_in(&buffer, layout.size, layout.page_size) != 0) {
        TRACE("ERROR initializing a buffer.\n");
        return ENGINE_BAD_FILE;
    }
    // Flash is read only between the chip's flash bounds; other memories keep the range the buffer
    // was initialized with.
    if (segment == ENGINE_SEGMENT_FLASH) {
        buffer.data_start = args->flash_start;
        buffer.data_end = args->flash_end;
    }

    int rc;
    if (is_stm32(args)) {
        rc = stm32_read_flash(device, &buffer, static_cast<uint8_t>(segment), quiet);
    } else {
        // This has to come before the read, so that a failure can be explained by security_message
        // from the state kept in the device.
        security_check(device);
        rc = atmel_read_flash(device, &buffer, static_cast<uint8_t>(segment), quiet);
    }
    if (rc != 0) {
        TRACE("ERROR: could not read memory, err %d.\n", rc);
        security_message(device);
        return ENGINE_READ_FAILED;
    }

    const uint32_t read_start = buffer.data_start;
    const uint32_t read_end = buffer.data_end;
    uint32_t start = 0;
    uint32_t end = read_end;
    if (!read.force) {
        // A page size of 0 would divide by zero below; using 1 trims to the exact bytes instead.
        const uint32_t page = static_cast<uint32_t>(buffer.page_size ? buffer.page_size : 1);
        uint32_t first = read_start;
        // 0xFF is what erased memory reads as, so leading bytes with that value are taken as
        // blank.
        while (first <= read_end && buffer.data[first] == 0xFF)
            ++first;
        if (first > read_end) {
            if (!quiet)
                PRINT("Memory is blank, returning a single blank page.\n"
                      "Use --force to return the entire memory regardless.\n");
            start = 0;
            end = page - 1;
        } else {
            uint32_t last = read_end;
            // No lower bound is needed: the byte at first is known not to be 0xFF, so the loop
            // stops there at the latest.
            while (buffer.data[last] == 0xFF)
                --last;
            // The range is widened to whole pages. With pages of 0x200, data from 0x1234 to 0x15F0
            // give 0x1200 to 0x15FF. The clamps keep a page that straddles an edge of the read
            // range from taking in cells that were not read.
            start = first / page * page;
            if (start < read_start)
                start = read_start;
            end = last / page * page + (page - 1);
            if (end > read_end)
                end = read_end;
        }
    }

    // Raw output carries no addresses, so it begins at offset 0 whatever start is, and a byte's
    // position in the output is its offset in the memory. An end of 0x15FF gives 0x1600 bytes.
    if (read.bin) {
        if (!quiet)
            PRINT("Dumping 0x%X bytes from address offset 0x%X.\n", end + 1, layout.offset);
        // A blank memory's single page may lie past what was read: it is
        // blank all the same.
        const uint32_t held = static_cast<uint32_t>(buffer.total_size);
        std::string bytes(size_t(end) + 1, char(0xFF));
        // If 0x100 bytes are held and the blank page is 0x200 long, 0x100 are copied and the other
        // 0x100 keep their 0xFF fill.
        const uint32_t copied = end < held ? end + 1 : held;
        std::memcpy(bytes.data(), buffer.data, copied);
        engineOutput(ENGINE_STDOUT, bytes);
    } else {
        if (!quiet)
            PRINT("Dumping 0x%X bytes from address offset 0x%X.\n", end - start + 1, layout.offset + start);
        // Hex records carry their addresses, so blank leading pages can be left out here.
        buffer.data_start = start;
        buffer.data_end = end;
        if (intel_hex_from_buffer(&buffer, read.force, layout.offset) != 0)
            return ENGINE_BAD_FILE;
    }
    return ENGINE_SUCCESS;
}

namespace {

// no_reset only matters for Atmel chips; an STM32 has a single way to start.
int execute_launch(dfu_device* device, engine_arguments* args, bool no_reset) {
    if (is_stm32(args))
        return stm32_start_app(device, args->quiet);
    return no_reset ? atmel_start_app_noreset(device) : atmel_start_app_reset(device);
}

// The dump commands are reads of the whole memory in raw bytes.
int execute_dump_as_read(dfu_device* device, engine_arguments* args, int segment) {
    // The settings are overwritten in args itself, which turns off the trimming in execute_dump.
    // CMD_READ calls execute_dump directly and keeps the user's choices.
    read_arguments& read = args->com_args.read_args;
    read.bin = true;
    read.force = true;
    read.segment = segment;
    return execute_dump(device, args);
}

} // namespace

int dispatch_command(dfu_device* device, engine_arguments* args) {
    // Must be set before any handler runs, since execute_validate picks the family's read function
    // from it.
    device->type = args->device_type;

    switch (args->command) {
    case CMD_ERASE:
        return execute_erase(device, args);
    case CMD_FLASH:
        return execute_flash(device, args);
    case CMD_FLASH_USER:
        args->com_args.flash_args.segment = ENGINE_SEGMENT_USER;
        return execute_flash(device, args);
    case CMD_FLASH_EEPROM:
        args->com_args.flash_args.segment = ENGINE_SEGMENT_EEPROM;
        return execute_flash(device, args);
    case CMD_CONFIGURE:
        return execute_configure(device, args);
    case CMD_GET:
        return execute_get(device, args);
    case CMD_GETFUSE:
        return execute_getfuse(device, args);
    case CMD_DUMP:
        return execute_dump_as_read(device, args, args->com_args.read_args.segment);
    case CMD_DUMP_EEPROM:
        return execute_dump_as_read(device, args, ENGINE_SEGMENT_EEPROM);
    case CMD_DUMP_USER:
        // What flash-user's refusal sends the user here for: the user
        // page's configuration words.
        return execute_dump_as_read(device, args, ENGINE_SEGMENT_USER);
    case CMD_SETFUSE:
        return execute_setfuse(device, args);
    case CMD_SETSECURE:
        return execute_setsecure(device, args);
    case CMD_START_APP:
        return execute_launch(device, args, true);
    case CMD_RESET:
        return execute_launch(device, args, args->com_args.launch_args.no_reset);
    case CMD_LAUNCH:
        return execute_launch(device, args, args->com_args.launch_args.no_reset);
    case CMD_READ:
        return execute_dump(device, args);
    default:
        PRINT("Not supported at this time.\n");
        return ENGINE_BAD_COMMAND;
    }
}

namespace {

// The libusb log level for a trace level of 200 or more: everything libusb
// says is a request-layer call's detail.
constexpr int kLibusbLogLevelDebug = 4;

// The device is gone after the application was started with a reset, so a
// failed release then is expected. A DfuSe boot loader leaves the bus on
// every start, so after a successful one it is gone too.
bool left_the_bus(const engine_arguments* args, int result) {
    const bool start =
        args->command == CMD_LAUNCH || args->command == CMD_START_APP || args->command == CMD_RESET;
    // An STM32 start that failed falls through to the tests below, which look only at the command
    // and its options.
    if (start && is_stm32(args) && result == ENGINE_SUCCESS)
        return true;
    if (args->command == CMD_RESET)
        return true;
    // CMD_START_APP on an Atmel chip ends up false here: it starts without a reset, so a failed
    // release is a real error.
    return args->command == CMD_LAUNCH && !args->com_args.launch_args.no_reset;
}

} // namespace

// Takes the context, the device and the interface in that order and gives them back in reverse.
// Once libusb is up, each outcome runs through the same cleanup at the end, so don't add an early
// return in between.
int run_engine_command(engine_arguments* args) {
    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0) {
        PRINT("%s: can't init libusb.\n", ENGINE_PROGRAM_NAME);
        return ENGINE_NO_DEVICE_ACCESS;
    }
    if (engine_debug_level() >= ENGINE_TRACE_REQUEST_CALL)
        libusb_set_option(context, LIBUSB_OPTION_LOG_LEVEL, kLibusbLogLevelDebug);

    // The handle has to start out null, because the cleanup below uses it to tell whether anything
    // was opened.
    dfu_device device{};
    int result;
    if (dfu_device_init(args->vendor_id, args->chip_id, args->bus_id, args->device_address, &device,
                        args->initial_abort, args->honor_interface_class, context) == nullptr) {
        PRINT("%s: no device present.\n", ENGINE_PROGRAM_NAME);
        result = ENGINE_NO_DEVICE_ACCESS;
    } else {
        result = dispatch_command(&device, args);
    }

    // The test is on the handle rather than on the open result, so a handle left by an open that
    // failed later is closed as well.
    if (device.handle != nullptr) {
        if (libusb_release_interface(device.handle, device.interface_number) != 0) {
            // An unexpected release failure replaces the command's result, even a successful one;
            // an expected one leaves it as it was.
            if (!left_the_bus(args, result)) {
                PRINT("%s: failed to release interface %d.\n", ENGINE_PROGRAM_NAME, device.interface_number);
                result = ENGINE_NO_DEVICE_ACCESS;
            }
        }
        libusb_close(device.handle);
        device.handle = nullptr;
    }
    // libusb wants open handles closed before their context goes, so this stays last.
    libusb_exit(context);
    return result;
}

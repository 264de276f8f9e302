/*
 * Turns a command line of target, command, options and data into a filled engine_arguments, and
 * itself answers help, list and file conversion requests. parse_engine_arguments looks up the
 * target and the command, sets defaults, then takes options before data items. The argument vector
 * is the shared state: a taken argument has its first character blanked, so later steps skip it
 * and a final scan refuses what is left. The vector must be writable and outlive the structure,
 * which points into it for file names and serial bytes.
 */
#include "arguments.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine_output.h"

namespace {

// Folds only A to Z, whatever the locale; other bytes pass unchanged.
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Whether `text` begins with `prefix`, without regard to case.
bool starts_with_nocase(const char* text, const char* prefix) {
    // A text shorter than the prefix fails at its own terminator, so the loop does not read past
    // the end of it.
    for (; *prefix; ++prefix, ++text) {
        if (ascii_lower(*text) != ascii_lower(*prefix))
            return false;
    }
    return true;
}

bool equals_nocase(const char* a, const char* b) {
    // The index is in range because a matched prefix proves that a is at least as long as b.
    return starts_with_nocase(a, b) && a[std::strlen(b)] == '\0';
}

bool starts_with(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// A whole integer within [min, max] in the given base (0: C notation,
// decimal, 0x hexadecimal or leading-0 octal). Anything else, text after the
// digits and an overflow included, is refused.
bool parse_integer_in_base(const char* text, int base, long min, long max, long* value) {
    if (!text || !*text)
        return false;
    // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, base);
    // An end still at the start means there were no digits, and an end short of the terminator
    // means text follows them. The output is written only after all tests pass, so a refusal
    // leaves the caller's value alone.
    if (errno == ERANGE || end == text || *end != '\0' || v < min || v > max)
        return false;
    *value = v;
    return true;
}

bool parse_integer(const char* text, long min, long max, long* value) {
    return parse_integer_in_base(text, 0, min, max, value);
}

// The INT_MAX ceiling is applied while the number is still a long, so the cast to int cannot cut
// anything off.
bool parse_int(const char* text, int min, int* value) {
    long v = 0;
    if (!parse_integer(text, min, INT_MAX, &v))
        return false;
    *value = int(v);
    return true;
}

// Marks an argument as taken by emptying it; the characters after the first stay in memory. That
// is why take_item saves a file name's first character and why decoded serial bytes survive. An
// argument that was empty on the command line looks the same as a taken one and is skipped.
void consume(char* argument) {
    argument[0] = '\0';
}

const char* family_text(int device_type) {
    const family_entry* family = find_family(device_type);
    return family ? family->name : "UNKNO";
}

// "bus,address" after the target name: a bus above 0 and an address of 0
// or more, both fitting their 16-bit fields.
bool parse_bus_address(const char* text, uint16_t* bus, uint16_t* address) {
    const char* comma = std::strchr(text, ',');
    if (!comma)
        return false;
    char bus_text[32];
    const size_t length = size_t(comma - text);
    // One byte is kept for the terminator, so a bus text of up to 31 characters fits and a longer
    // one is refused rather than cut.
    if (length >= sizeof bus_text)
        return false;
    std::memcpy(bus_text, text, length);
    bus_text[length] = '\0';
    long b = 0;
    long a = 0;
    // "3,0x10" gives bus 3 and address 16, while "0,5" is refused. A parsed bus is therefore at
    // least 1, which keeps it distinct from the 0 that match_target sets when no bus was given.
    if (!parse_integer(bus_text, 1, 0xFFFF, &b) || !parse_integer(comma + 1, 0, 0xFFFF, &a))
        return false;
    *bus = uint16_t(b);
    *address = uint16_t(a);
    return true;
}

// Derives the flash, bootloader and total memory ranges from the sizes in a target row. All end
// addresses are inclusive, hence the "- 1" throughout. Whether the row's flash size includes the
// bootloader depends on the placement.
void set_regions(engine_arguments* args, const target_entry& row) {
    const uint32_t f = row.flash_size;
    const uint32_t b = row.bootloader_size;
    const uint32_t p = row.bootloader_placement;
    args->memory_start = 0;
    // From 4 up, the placement is the bootloader's own start address; lower values are layout
    // codes. With 0x8000 bytes of flash, a bootloader of 0x1000 and a placement of 0xF000, flash
    // is 0 to 0x7FFF and the bootloader 0xF000 to 0xFFFF, where memory ends too.
    if (p >= 4) {
        args->flash_start = 0;
        args->flash_end = f - 1;
        args->bootloader_start = p;
        args->bootloader_end = p + b - 1;
        args->memory_end = p + b - 1;
    } else if (p == BOOTLOADER_AT_TOP || p == BOOTLOADER_AT_TOP_ALT) {
        // The bootloader is cut from the top of the flash size: 0x8000 with a bootloader of 0x1000
        // gives flash 0 to 0x6FFF and bootloader 0x7000 to 0x7FFF.
        args->bootloader_start = f - b;
        args->bootloader_end = f - 1;
        args->flash_start = 0;
        args->flash_end = f - b - 1;
        args->memory_end = f - 1;
    } else if (p == BOOTLOADER_AFTER_FLASH) {
        // The bootloader comes on top of the flash size: with 0x8000 and 0x1000, flash keeps 0 to
        // 0x7FFF and the bootloader takes 0x8000 to 0x8FFF.
        args->flash_start = 0;
        args->flash_end = f - 1;
        args->bootloader_start = f;
        args->bootloader_end = f + b - 1;
        args->memory_end = f + b - 1;
    } else {
        // For the remaining code the bootloader sits at the bottom: with 0x8000 and 0x1000 it is 0
        // to 0xFFF, and flash runs from 0x1000 to 0x7FFF.
        args->bootloader_start = 0;
        args->bootloader_end = b - 1;
        args->flash_start = b;
        args->flash_end = f - 1;
        args->memory_end = f - 1;
    }
}

bool is_flash_command(int command) {
    return command == CMD_FLASH || command == CMD_FLASH_USER || command == CMD_FLASH_EEPROM;
}

bool is_read_command(int command) {
    return command == CMD_READ || command == CMD_DUMP || command == CMD_DUMP_EEPROM ||
           command == CMD_DUMP_USER;
}

// The index of the first argument equal to `option` (or beginning with it
// when `prefix`), or -1.
int find_option(int argc, char** argv, const char* option, bool prefix) {
    // Taken arguments are empty and so cannot match again. Only the first match is reported: a
    // repeated "--quiet" stays in the vector and is refused by the final scan. Case matters here,
    // unlike in target and command names.
    for (int i = 0; i < argc; ++i) {
        if (prefix ? starts_with(argv[i], option) : std::strcmp(argv[i], option) == 0)
            return i;
    }
    return -1;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Takes "--serial=<hex digits>:<offset>" for the flash commands. "--serial=0A1B:16" gives the
// bytes 0x0A and 0x1B, length 2, offset 16. The colon is required; an empty run of digits passes
// with length 0.
int take_serial(engine_arguments* args, char* argument) {
    if (!is_flash_command(args->command)) {
        engine_fprintf(ENGINE_STDERR, "command did not match: %d    flash: %d\n", args->command, CMD_FLASH);
        return -1;
    }
    char* digits = argument + std::strlen("--serial=");
    size_t count = 0;
    for (;; ++count) {
        const char c = digits[count];
        if (c == ':')
            break;
        if (c == '\0')
            return -1;
        // Checking each digit here lets the decoding loop below use hex_digit without looking for
        // -1.
        if (hex_digit(c) < 0) {
            engine_fprintf(ENGINE_STDERR, "other character: '%c'\n", c);
            return -1;
        }
    }
    if (count % 2 != 0) {
        engine_fprintf(ENGINE_STDERR, "There must be an even number of hexdigits in the serial data\n");
        return -1;
    }
    long offset = 0;
    // A signed decimal: a leading zero is no octal mark, and "0x" is refused.
    if (!parse_integer_in_base(digits + count + 1, 10, LONG_MIN, LONG_MAX, &offset)) {
        engine_fprintf(ENGINE_STDERR, "sscanf failed\n");
        return -1;
    }
    // The bytes are half as long as their digits, so they are decoded in
    // place and live as long as the argument vector.
    uint8_t* bytes = reinterpret_cast<uint8_t*>(digits);
    // Byte i is written at position i after the digits at 2i and 2i + 1 are read, so no digit is
    // overwritten before its turn.
    for (size_t i = 0; i < count / 2; ++i)
        bytes[i] = uint8_t(hex_digit(digits[2 * i]) << 4 | hex_digit(digits[2 * i + 1]));
    flash_arguments& flash = args->com_args.flash_args;
    flash.serial_data = bytes;
    flash.serial_offset = offset;
    flash.serial_length = count / 2;
    engine_fprintf(ENGINE_STDERR, "Success getting serial number\n");
    return 0;
}

// Accepts both "--debug=2" and "--debug 2"; without the option the level stays as it was. The
// negative codes tell the failures apart here, but parse_after_command turns them all into -5.
int take_debug(int argc, char** argv) {
    const int i = find_option(argc, argv, "--debug", true);
    if (i < 0)
        return 0;
    int level = 0;
    if (starts_with(argv[i], "--debug=")) {
        if (!parse_int(argv[i] + std::strlen("--debug="), INT_MIN, &level))
            return -2;
        consume(argv[i]);
    } else {
        if (i + 1 >= argc)
            return -3;
        if (!parse_int(argv[i + 1], INT_MIN, &level))
            return -4;
        consume(argv[i]);
        // The separate number must be taken too, or parse_command_data would count it as a data
        // item.
        consume(argv[i + 1]);
    }
    engine_set_debug_level(level);
    ENGINE_TRACE(ENGINE_TRACE_ARGUMENTS, "debug level set to %d\n", level);
    return 0;
}

// The segment options select the same field by command.
bool set_segment(engine_arguments* args, int segment) {
    switch (args->command) {
    case CMD_FLASH:
    case CMD_FLASH_USER:
        args->com_args.flash_args.segment = segment;
        return true;
    case CMD_DUMP_USER:
    case CMD_READ:
        args->com_args.read_args.segment = segment;
        return true;
    case CMD_BIN2HEX:
        args->com_args.convert_args.segment = segment;
        return true;
    default:
        return false;
    }
}

// Sets what a flag option stands for; false when the command does not
// take it.
bool apply_flag(engine_arguments* args, const char* flag) {
    const int command = args->command;
    const bool flash = is_flash_command(command);
    // Writes the field only when the command takes the flag, and hands the verdict back as the
    // result of apply_flag.
    auto set = [](bool allowed, auto& field) {
        if (allowed)
            field = true;
        return allowed;
    };
    auto is = [flag](const char* name) { return std::strcmp(flag, name) == 0; };
    if (is("--quiet"))
        return set(true, args->quiet);
    if (is("--suppress-bootloader-mem"))
        return set(true, args->suppress_bootloader_mem);
    if (is("--suppress-validation")) {
        // Erase, configure and the flash commands each keep this flag in their own argument block,
        // so the command decides which one is written.
        if (command == CMD_ERASE)
            return set(true, args->com_args.erase_args.suppress_validation);
        if (command == CMD_CONFIGURE)
            return set(true, args->com_args.configure_args.suppress_validation);
        return set(flash, args->com_args.flash_args.suppress_validation);
    }
    if (is("--validate-first"))
        return set(flash, args->com_args.flash_args.validate_first);
    if (is("--erase-first"))
        return set(command == CMD_FLASH, args->com_args.flash_args.erase_first);
    if (is("--ignore-outside"))
        return set(flash, args->com_args.flash_args.ignore_outside);
    if (is("--bin"))
        return set(is_read_command(command), args->com_args.read_args.bin);
    if (is("--user"))
        return set_segment(args, ENGINE_SEGMENT_USER);
    if (is("--eeprom"))
        return set_segment(args, ENGINE_SEGMENT_EEPROM);
    if (is("--force")) {
        if (command == CMD_ERASE)
            return set(true, args->com_args.erase_args.force);
        if (command == CMD_READ)
            return set(true, args->com_args.read_args.force);
        return set(flash, args->com_args.flash_args.force);
    }
    if (is("--no-reset"))
        return set(command == CMD_LAUNCH, args->com_args.launch_args.no_reset);
    return false;
}

// The number of data items each command needs; parse_command_data compares it with what it took.
int expected_items(int command) {
    switch (command) {
    case CMD_FLASH:
    case CMD_FLASH_USER:
    case CMD_FLASH_EEPROM:
    case CMD_GET:
    case CMD_GETFUSE:
    case CMD_HEX2BIN:
    case CMD_BIN2HEX:
        return 1;
    case CMD_CONFIGURE:
    case CMD_SETFUSE:
        return 2;
    default:
        return 0;
    }
}

// One data item of the command, the `index`-th; 0 or a negative code.
int take_item(engine_arguments* args, int index, char* item) {
    // The first character is saved because parse_command_data blanks it once the item is taken;
    // parse_after_command puts it back.
    auto take_file = [item](char** file, char* first_char) {
        *file = item;
        *first_char = item[0];
    };
    switch (args->command) {
    case CMD_FLASH:
    case CMD_FLASH_USER:
    case CMD_FLASH_EEPROM:
        take_file(&args->com_args.flash_args.file, &args->com_args.flash_args.file_first_char);
        return 0;
    case CMD_HEX2BIN:
    case CMD_BIN2HEX:
        take_file(&args->com_args.convert_args.file, &args->com_args.convert_args.file_first_char);
        return 0;
    case CMD_CONFIGURE:
        if (index == 0) {
            args->com_args.configure_args.name = find_name_id(configure_names, item);
            return args->com_args.configure_args.name < 0 ? -1 : 0;
        }
        // Items after the value are accepted here without being read; the item count in
        // parse_command_data then refuses the line. A value must be 0 or more.
        return (index > 1 || parse_int(item, 0, &args->com_args.configure_args.value)) ? 0 : -1;
    case CMD_SETFUSE:
        if (index == 0) {
            args->com_args.setfuse_args.name = find_name_id(fuse_names, item);
            return args->com_args.setfuse_args.name < 0 ? -1 : 0;
        }
        return (index > 1 || parse_int(item, 0, &args->com_args.setfuse_args.value)) ? 0 : -1;
    case CMD_GET:
    case CMD_GETFUSE:
        if (index == 0) {
            args->com_args.get_args.name =
                find_name_id(args->command == CMD_GET ? get_names : fuse_names, item);
            return args->com_args.get_args.name < 0 ? -4 : 0;
        }
        return 0;
    default:
        return -5;
    }
}

void print_short_help() {
    engine_fprintf(ENGINE_STDERR, "%s\n", ENGINE_VERSION_TEXT);
    engine_fprintf(ENGINE_STDERR, "Type 'dfu-engine --help'    for a list of commands\n");
    engine_fprintf(ENGINE_STDERR, "     'dfu-engine --targets' to list supported target devices\n");
}

// The single-argument forms; 1 when answered, -1 otherwise.
int answer_single(const char* argument) {
    if (equals_nocase(argument, "--version")) {
        engine_fprintf(ENGINE_STDERR, "%s\n", ENGINE_VERSION_TEXT);
        return 1;
    }
    // The position in this list is the form number passed to print_target_list, so the order
    // matters.
    static const char* const list_forms[] = {"--targets", "--targets-tex", "--targets-html"};
    for (int form = 0; form < 3; ++form) {
        if (equals_nocase(argument, list_forms[form])) {
            print_target_list(form);
            return 1;
        }
    }
    if (equals_nocase(argument, "--help") || equals_nocase(argument, "-h") ||
        equals_nocase(argument, "--h")) {
        print_usage();
        return 1;
    }
    print_short_help();
    return -1;
}

// Must run before the options are parsed, since they overwrite these values. Other fields keep
// what the caller put in, so the file pointers must arrive null for a missing file name to be
// noticed.
void set_command_defaults(engine_arguments* args) {
    switch (args->command) {
    case CMD_FLASH:
        args->com_args.flash_args.segment = ENGINE_SEGMENT_FLASH;
        args->com_args.flash_args.force = false;
        break;
    case CMD_DUMP:
        args->com_args.read_args.segment = ENGINE_SEGMENT_FLASH;
        break;
    case CMD_LAUNCH:
        args->com_args.launch_args.no_reset = false;
        break;
    case CMD_BIN2HEX:
        args->com_args.convert_args.segment = ENGINE_SEGMENT_FLASH;
        break;
    default:
        break;
    }
}

// Steps after the command name; 0, or the negative result of the step
// that refused the line. A positive value is a finished conversion.
int parse_after_command(engine_arguments* args, int argc, char** argv) {
    // Options go first because "--debug" may own the argument after it, which would otherwise be
    // taken as data.
    if (parse_global_options(args, argc, argv) != 0)
        return -5;
    if (parse_command_data(args, argc, argv) != 0)
        return -6;
    // Whatever is not blank by now was claimed by no step: an unknown option, or a second copy of
    // a known one.
    for (int i = 0; i < argc; ++i) {
        if (argv[i][0] != '\0') {
            ENGINE_TRACE(ENGINE_TRACE_ARGUMENTS, "unrecognized parameter '%s'\n", argv[i]);
            engine_fprintf(ENGINE_STDERR, "unrecognized parameter\n");
            return -7;
        }
    }
    if (is_flash_command(args->command)) {
        flash_arguments& flash = args->com_args.flash_args;
        if (!flash.file) {
            engine_fprintf(ENGINE_STDERR, "flash filename is missing\n");
            return -8;
        }
        // Restores the file name only after the scan above, which would otherwise report it as
        // unrecognized.
        flash.file[0] = flash.file_first_char;
    }
    if (args->command == CMD_HEX2BIN || args->command == CMD_BIN2HEX) {
        convert_arguments& convert = args->com_args.convert_args;
        if (!convert.file) {
            engine_fprintf(ENGINE_STDERR, "conversion filename is missing\n");
            return -8;
        }
        convert.file[0] = convert.file_first_char;
    }
    return 0;
}

// Maps success to 1, so the caller can tell a finished conversion from a 0 that means a parsed
// command still to be carried out. Failures keep their negative code.
int run_conversion(engine_arguments* args) {
    if (args->command == CMD_HEX2BIN) {
        const int rc = execute_hex2bin(args);
        return rc < 0 ? rc : 1;
    }
    // A written Intel HEX ends the run here: it must never go on to a device.
    const int rc = execute_bin2hex(args);
    return rc < 0 ? rc : 1;
}

} // namespace

// The table ends at a null name. Callers read any negative result as no match, so ids in the
// tables must be 0 or more.
int find_name_id(const name_id_entry* table, const char* name) {
    for (; table->name; ++table) {
        if (equals_nocase(name, table->name))
            return table->id;
    }
    return -1;
}

// The reverse lookup: the first row with the id wins, and an id not in the table gives null.
const char* find_id_name(const name_id_entry* table, int id) {
    for (; table->name; ++table) {
        if (table->id == id)
            return table->name;
    }
    return nullptr;
}

// Finds the row for "name" or "name:bus,address" and copies its ids, sizes and memory layout into
// args. Returns 0, or -1 for an unknown name or a malformed bus part.
int match_target(engine_arguments* args, const char* text, const target_entry* table) {
    for (const target_entry* row = table; row->name; ++row) {
        if (!starts_with_nocase(text, row->name))
            continue;
        const char* rest = text + std::strlen(row->name);
        // A text that merely begins with this row's name belongs to another target, so the search
        // goes on; rows may share a beginning in any order.
        if (*rest != '\0' && *rest != ':')
            continue;
        args->target = row->target;
        args->chip_id = row->chip_id;
        args->vendor_id = row->vendor_id;
        args->bus_id = 0;
        args->device_address = 0;
        if (*rest == ':' && !parse_bus_address(rest + 1, &args->bus_id, &args->device_address))
            return -1;
        args->device_type = row->device_type;
        args->eeprom_size = row->eeprom_size;
        args->flash_page_size = row->flash_page_size;
        args->eeprom_page_size = row->eeprom_page_size;
        set_regions(args, *row);
        std::strncpy(args->device_type_string, family_text(row->device_type),
                     sizeof args->device_type_string - 1);
        // strncpy adds no terminator when the name fills the field.
        args->device_type_string[sizeof args->device_type_string - 1] = '\0';
        args->initial_abort = row->device_type == ADC_AVR || row->device_type == ADC_XMEGA;
        args->honor_interface_class = false;
        return 0;
    }
    return -1;
}

// Takes the flags, then the debug level, then the serial number, blanking each. A flag the command
// does not accept ends the parse with -1.
int parse_global_options(engine_arguments* args, int argc, char** argv) {
    if (argc == 0)
        return 0;
    // In this order; a later option of the list wins where two set the
    // same field ("--eeprom" after "--user").
    static const char* const flags[] = {"--quiet",
                                        "--suppress-bootloader-mem",
                                        "--suppress-validation",
                                        "--validate-first",
                                        "--erase-first",
                                        "--ignore-outside",
                                        "--bin",
                                        "--user",
                                        "--eeprom",
                                        "--force",
                                        "--no-reset"};
    for (const char* flag : flags) {
        const int i = find_option(argc, argv, flag, false);
        if (i < 0)
            continue;
        consume(argv[i]);
        if (!apply_flag(args, flag))
            return -1;
    }
    int rc = 0;
    if ((rc = take_debug(argc, argv)) != 0)
        return rc;
    const int serial = find_option(argc, argv, "--serial=", true);
    if (serial >= 0) {
        rc = take_serial(args, argv[serial]);
        // Blanks only the leading dash; the decoded bytes lie behind "--serial=" and stay intact.
        consume(argv[serial]);
        if (rc != 0)
            return rc;
    }
    return 0;
}

// Hands each remaining argument that does not begin with "--" to take_item in order, then checks
// the count. A file name beginning with "--" therefore cannot be given.
int parse_command_data(engine_arguments* args, int argc, char** argv) {
    int items = 0;
    for (int i = 0; i < argc; ++i) {
        // Options nobody took stay for the final scan, which names them.
        if (argv[i][0] == '\0' || starts_with(argv[i], "--"))
            continue;
        const int rc = take_item(args, items, argv[i]);
        if (rc != 0)
            return rc;
        consume(argv[i]);
        ++items;
    }
    const int expected = expected_items(args->command);
    // A file command without any item is let through, so that parse_after_command can report the
    // missing file name with -8.
    const bool file_command =
        is_flash_command(args->command) || args->command == CMD_HEX2BIN || args->command == CMD_BIN2HEX;
    if (items == expected || (file_command && items == 0))
        return 0;
    return -6;
}

// Returns 0 when args describes a command to carry out, 1 when the request was fully handled here,
// and a negative code when the line was refused.
int parse_engine_arguments(engine_arguments* args, int argc, char** argv) {
    if (!args)
        return -1;
    // Set before the early returns, so a line that is answered or refused at once leaves no target
    // or command behind.
    args->target = ENGINE_NO_TARGET;
    args->command = CMD_NONE;
    args->quiet = false;
    args->suppress_bootloader_mem = false;

    if (argc == 2)
        return answer_single(argv[1]);
    if (argc < 2) {
        print_short_help();
        return -1;
    }

    int rc = 0;
    if (match_target(args, argv[1], target_table) != 0) {
        engine_fprintf(ENGINE_STDERR, "Unsupported target '%s'.\n", argv[1]);
        rc = -3;
    } else {
        const int command = find_name_id(command_table, argv[2]);
        if (command < 0) {
            ENGINE_TRACE(ENGINE_TRACE_ARGUMENTS, "unknown command '%s'\n", argv[2]);
            rc = -4;
        } else {
            args->command = command;
            // The later steps walk the whole vector from index 0, so the program name, target and
            // command must be blank by then.
            consume(argv[0]);
            consume(argv[1]);
            consume(argv[2]);
            set_command_defaults(args);
            rc = parse_after_command(args, argc, argv);
            // Returns directly, so a failed conversion does not print the usage text as a refused
            // line does.
            if (rc == 0 && (command == CMD_HEX2BIN || command == CMD_BIN2HEX))
                return run_conversion(args);
        }
    }

    if (engine_debug_level() > 1)
        print_parsed_arguments(args);
    if (rc == -3)
        print_target_list(0);
    else if (rc != 0)
        print_usage();
    return rc;
}

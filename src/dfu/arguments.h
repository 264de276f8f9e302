#pragma once
// The engine's command line: the target table, the name tables and the
// parsed record that the command layer carries out.

#include <cstddef>
#include <cstdint>

#define ENGINE_PROGRAM_NAME "dfu-engine"
#define ENGINE_VERSION_TEXT "dfu-engine 1.1.0"

// Device families. The families in GRP_AVR32 choose their memories as
// memory units.
enum engine_device_type { ADC_8051 = 1, ADC_AVR = 2, ADC_AVR32 = 4, ADC_XMEGA = 8, ADC_STM32 = 16 };
#define GRP_AVR32 (ADC_AVR32 | ADC_XMEGA)

// The memory a command works on; also the Atmel memory unit number.
enum engine_segment { ENGINE_SEGMENT_FLASH = 0, ENGINE_SEGMENT_EEPROM = 1, ENGINE_SEGMENT_USER = 6 };

enum engine_command {
    CMD_NONE = 0,
    CMD_ERASE = 1,
    CMD_FLASH = 2,
    CMD_FLASH_USER = 3,
    CMD_FLASH_EEPROM = 4,
    CMD_CONFIGURE = 5,
    CMD_GET = 6,
    CMD_GETFUSE = 7,
    CMD_DUMP = 8,
    CMD_DUMP_EEPROM = 9,
    CMD_DUMP_USER = 10,
    CMD_SETFUSE = 11,
    CMD_SETSECURE = 12,
    CMD_START_APP = 13,
    CMD_RESET = 14,
    CMD_LAUNCH = 15,
    CMD_READ = 16,
    CMD_HEX2BIN = 17,
    CMD_BIN2HEX = 18
};

// Where a target's boot loader lies; values of 4 and up are its absolute
// start address.
enum engine_bootloader_placement {
    BOOTLOADER_AT_START = 0,
    BOOTLOADER_AT_TOP = 1,
    BOOTLOADER_AFTER_FLASH = 2,
    BOOTLOADER_AT_TOP_ALT = 3
};

// The target id of "no target yet", one past the last row's id.
#define ENGINE_NO_TARGET 81
#define ENGINE_TARGET_COUNT 81

struct target_entry {
    const char* name;
    int target;
    int device_type;
    uint16_t chip_id;
    uint16_t vendor_id;
    uint32_t flash_size;
    uint32_t bootloader_size;
    uint32_t bootloader_placement;
    uint32_t flash_page_size;
    uint32_t eeprom_page_size;
    uint32_t eeprom_size;
};

// 81 rows, then an end row with a null name.
extern const target_entry target_table[];

// A family's name in the record and its heading in the target list; the
// table ends with a null name.
struct family_entry {
    int device_type;
    const char* name;
    const char* list_heading;
};
extern const family_entry family_table[];
// The entry of a family code, or null.
const family_entry* find_family(int device_type);

struct name_id_entry {
    const char* name;
    int id;
};

// Each table ends with a null name.
extern const name_id_entry command_table[];
extern const name_id_entry configure_names[];
extern const name_id_entry get_names[];
extern const name_id_entry fuse_names[]; // getfuse and setfuse

struct erase_arguments {
    bool force;
    int suppress_validation;
};

struct flash_arguments {
    int suppress_validation;
    char file_first_char;
    char* file;           // an argument of the vector, lives as long as the run; "STDIN" is an ordinary name
    uint8_t* serial_data; // decoded in place inside the consumed "--serial=" argument
    long serial_offset;
    size_t serial_length;
    bool force;
    bool validate_first;
    bool ignore_outside;
    bool erase_first;
    int segment;
};

struct configure_arguments {
    int name;
    int suppress_validation;
    int value;
};

struct get_arguments {
    int name;
};

struct setfuse_arguments {
    int name;
    int value;
};

struct read_arguments {
    bool bin;
    bool force;
    int segment;
};

struct launch_arguments {
    bool no_reset;
};

struct convert_arguments {
    char file_first_char;
    bool force;
    char* file;
    int segment;
};

// The parsed command line. The runner zero-fills it before parsing.
struct engine_arguments {
    int target;
    uint16_t vendor_id;
    uint16_t chip_id;
    uint16_t bus_id;
    uint16_t device_address;
    int device_type;
    char device_type_string[6];
    uint32_t memory_end;
    uint32_t memory_start;
    uint32_t flash_end;
    uint32_t flash_start;
    uint32_t bootloader_end;
    uint32_t bootloader_start;
    size_t flash_page_size;
    bool initial_abort;
    bool honor_interface_class;
    size_t eeprom_size;
    size_t eeprom_page_size;
    int command;
    bool quiet;
    bool suppress_bootloader_mem;
    union {
        erase_arguments erase_args;
        flash_arguments flash_args;
        configure_arguments configure_args;
        get_arguments get_args;
        setfuse_arguments setfuse_args;
        read_arguments read_args;
        launch_arguments launch_args;
        convert_arguments convert_args;
    } com_args;
};

// Negative: the line is rejected; positive: answered without a device;
// 0: `args` holds a command for run_engine_command. Arguments are consumed
// by emptying them, so `argv` is modified.
int parse_engine_arguments(engine_arguments* args, int argc, char** argv);
int match_target(engine_arguments* args, const char* text, const target_entry* table);
int parse_global_options(engine_arguments* args, int argc, char** argv);
int parse_command_data(engine_arguments* args, int argc, char** argv);

void print_parsed_arguments(const engine_arguments* args);
void print_usage();
// Form 0 plain, 1 troff, 2 HTML; on the standard output.
void print_target_list(int form);

// A name of a table looked up without regard to case; -1 when absent.
int find_name_id(const name_id_entry* table, const char* name);
// The name for an id, or null.
const char* find_id_name(const name_id_entry* table, int id);

// The file conversions, which need no device. hex2bin returns 1 when it
// wrote the image, bin2hex 0 when it wrote the Intel HEX; both return a
// negative code on failure. A file named "STDIN" is an ordinary file: the
// engine runs inside the program and must never read its standard input.
int execute_hex2bin(const engine_arguments* args);
int execute_bin2hex(const engine_arguments* args);

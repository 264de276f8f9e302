/*
 * Constant tables that pair names with numbers: chips with their USB ids and memory sizes, chip
 * families, commands, and the names used for configure, get and fuse settings. The tables carry no
 * count; each ends in a row whose name is null, and a walk has to stop there. find_family does
 * such a walk, from the ADC_ value that a chip row carries to the row of its family. Nothing here
 * is changed at run time, and a new row belongs before the end row.
 */
#include "arguments.h"

// Rows sharing a boot loader differ only in name, id and flash size.
#define ROW_8051(name, id, chip, flash, bl, place, epage, esize)                                             \
    { name, id, ADC_8051, chip, 0x03EB, flash, bl, place, 0x80, epage, esize }
// The two 0x80 columns and the place of the boot loader are the same for the whole family, so a
// row gives only what varies. at90usb1287 becomes ADC_AVR, 0x2FFB, 0x03EB, 0x20000, 0x2000,
// BOOTLOADER_AT_TOP, 0x80, 0x80, 0x1000.
#define ROW_AVR(name, id, chip, flash, bl, esize)                                                            \
    { name, id, ADC_AVR, chip, 0x03EB, flash, bl, BOOTLOADER_AT_TOP, 0x80, 0x80, esize }
// Here the boot loader's 0x2000 bytes and its place at the start are fixed too, which leaves flash
// as the only size a row gives. A chip with another boot loader size would need a parameter for
// it, as ROW_AVR has.
#define ROW_AVR32(name, id, chip, flash)                                                                     \
    { name, id, ADC_AVR32, chip, 0x03EB, flash, 0x2000, BOOTLOADER_AT_START, 0x200, 0, 0 }
// The page is a parameter because it does not follow from the flash size: atxmega128a1u and
// atxmega128a3u both have 0x20000 bytes of flash, but the first has 0x100 here and the second
// 0x200.
#define ROW_XMEGA(name, id, chip, flash, bl, page, esize)                                                    \
    { name, id, ADC_XMEGA, chip, 0x03EB, flash, bl, BOOTLOADER_AFTER_FLASH, page, 0x20, esize }
// The four rows share one pair of USB ids, so the ids alone cannot tell how much flash a connected
// chip has; the chosen name decides it. The two zeros at the end fit targets that have flash only.
#define ROW_STM32(name, id, flash)                                                                           \
    { name, id, ADC_STM32, 0xDF11, 0x0483, flash, 0, BOOTLOADER_AFTER_FLASH, 0x200, 0, 0 }

// Columns are filled by position, so the macros must follow the field order of target_entry. The
// second column numbers the rows uniquely from 0 to 80 but is not the row's index: at32uc3a0128
// stands at index 19 and has id 29, because the at32uc3b rows with ids 19 to 28 come after it. USB
// ids repeat between rows; at90usb1287 and at90usb1287-4k differ only in name, id and boot loader
// size (0x2000 and 0x1000). The at89c5130 and at89c5131 rows give the boot loader's place as an
// address, 0xF400, and 0xF400 + 0xC00 ends at 0x10000.
const target_entry target_table[] = {
    ROW_8051("at89c51snd1c", 0, 0x2FFF, 0x10000, 0x1000, BOOTLOADER_AT_TOP, 0, 0),
    ROW_8051("at89c51snd2c", 1, 0x2FFF, 0x10000, 0x1000, BOOTLOADER_AT_TOP, 0, 0),
    ROW_8051("at89c5130", 2, 0x2FFD, 0x4000, 0xC00, 0xF400, 0x80, 0x400),
    ROW_8051("at89c5131", 3, 0x2FFD, 0x8000, 0xC00, 0xF400, 0x80, 0x400),
    ROW_8051("at89c5132", 4, 0x2FFF, 0x10000, 0xC00, BOOTLOADER_AT_TOP, 0, 0),

    ROW_AVR("at90usb1287", 5, 0x2FFB, 0x20000, 0x2000, 0x1000),
    ROW_AVR("at90usb1286", 6, 0x2FFB, 0x20000, 0x2000, 0x1000),
    ROW_AVR("at90usb1287-4k", 7, 0x2FFB, 0x20000, 0x1000, 0x1000),
    ROW_AVR("at90usb1286-4k", 8, 0x2FFB, 0x20000, 0x1000, 0x1000),
    ROW_AVR("at90usb647", 9, 0x2FF9, 0x10000, 0x2000, 0x800),
    ROW_AVR("at90usb646", 10, 0x2FF9, 0x10000, 0x2000, 0x800),
    ROW_AVR("at90usb162", 11, 0x2FFA, 0x4000, 0x1000, 0x200),
    ROW_AVR("at90usb82", 12, 0x2FF7, 0x2000, 0x1000, 0x200),
    ROW_AVR("atmega32u6", 13, 0x2FF2, 0x8000, 0x1000, 0x400),
    ROW_AVR("atmega32u4", 14, 0x2FF4, 0x8000, 0x1000, 0x400),
    ROW_AVR("atmega32u2", 15, 0x2FF0, 0x8000, 0x1000, 0x400),
    ROW_AVR("atmega16u4", 16, 0x2FF3, 0x4000, 0x1000, 0x200),
    ROW_AVR("atmega16u2", 17, 0x2FEF, 0x4000, 0x1000, 0x200),
    ROW_AVR("atmega8u2", 18, 0x2FEE, 0x2000, 0x1000, 0x200),

    ROW_AVR32("at32uc3a0128", 29, 0x2FF8, 0x20000),
    ROW_AVR32("at32uc3a1128", 30, 0x2FF8, 0x20000),
    ROW_AVR32("at32uc3a0256", 31, 0x2FF8, 0x40000),
    ROW_AVR32("at32uc3a1256", 32, 0x2FF8, 0x40000),
    ROW_AVR32("at32uc3a0512", 33, 0x2FF8, 0x80000),
    ROW_AVR32("at32uc3a1512", 34, 0x2FF8, 0x80000),
    ROW_AVR32("at32uc3a0512es", 35, 0x2FF8, 0x80000),
    ROW_AVR32("at32uc3a1512es", 36, 0x2FF8, 0x80000),
    ROW_AVR32("at32uc3a364", 37, 0x2FF1, 0x10000),
    ROW_AVR32("at32uc3a364s", 38, 0x2FF1, 0x10000),
    ROW_AVR32("at32uc3a3128", 39, 0x2FF1, 0x20000),
    ROW_AVR32("at32uc3a3128s", 40, 0x2FF1, 0x20000),
    ROW_AVR32("at32uc3a3256", 41, 0x2FF1, 0x40000),
    ROW_AVR32("at32uc3a3256s", 42, 0x2FF1, 0x40000),
    ROW_AVR32("at32uc3a4256s", 43, 0x2FF1, 0x40000),
    ROW_AVR32("at32uc3b064", 19, 0x2FF6, 0x10000),
    ROW_AVR32("at32uc3b164", 20, 0x2FF6, 0x10000),
    ROW_AVR32("at32uc3b0128", 21, 0x2FF6, 0x20000),
    ROW_AVR32("at32uc3b1128", 22, 0x2FF6, 0x20000),
    ROW_AVR32("at32uc3b0256", 23, 0x2FF6, 0x40000),
    ROW_AVR32("at32uc3b1256", 24, 0x2FF6, 0x40000),
    ROW_AVR32("at32uc3b0256es", 25, 0x2FF6, 0x40000),
    ROW_AVR32("at32uc3b1256es", 26, 0x2FF6, 0x40000),
    ROW_AVR32("at32uc3b0512", 27, 0x2FF6, 0x80000),
    ROW_AVR32("at32uc3b1512", 28, 0x2FF6, 0x80000),
    ROW_AVR32("at32uc3c064", 44, 0x2FEB, 0x10000),
    ROW_AVR32("at32uc3c0128", 45, 0x2FEB, 0x20000),
    ROW_AVR32("at32uc3c0256", 46, 0x2FEB, 0x40000),
    ROW_AVR32("at32uc3c0512", 47, 0x2FEB, 0x80000),
    ROW_AVR32("at32uc3c164", 48, 0x2FEB, 0x10000),
    ROW_AVR32("at32uc3c1128", 49, 0x2FEB, 0x20000),
    ROW_AVR32("at32uc3c1256", 50, 0x2FEB, 0x40000),
    ROW_AVR32("at32uc3c1512", 51, 0x2FEB, 0x80000),
    ROW_AVR32("at32uc3c264", 52, 0x2FEB, 0x10000),
    ROW_AVR32("at32uc3c2128", 53, 0x2FEB, 0x20000),
    ROW_AVR32("at32uc3c2256", 54, 0x2FEB, 0x40000),
    ROW_AVR32("at32uc3c2512", 55, 0x2FEB, 0x80000),

    ROW_XMEGA("atxmega64a1u", 56, 0x2FE8, 0x10000, 0x1000, 0x100, 0x800),
    ROW_XMEGA("atxmega128a1u", 57, 0x2FED, 0x20000, 0x2000, 0x100, 0x800),
    ROW_XMEGA("atxmega64a3u", 58, 0x2FE5, 0x10000, 0x1000, 0x100, 0x800),
    ROW_XMEGA("atxmega128a3u", 59, 0x2FE6, 0x20000, 0x2000, 0x200, 0x800),
    ROW_XMEGA("atxmega192a3u", 60, 0x2FE7, 0x30000, 0x2000, 0x200, 0x800),
    ROW_XMEGA("atxmega256a3u", 61, 0x2FEC, 0x40000, 0x2000, 0x200, 0x1000),
    ROW_XMEGA("atxmega16a4u", 62, 0x2FE3, 0x4000, 0x1000, 0x100, 0x400),
    ROW_XMEGA("atxmega32a4u", 63, 0x2FE4, 0x8000, 0x1000, 0x100, 0x400),
    ROW_XMEGA("atxmega64a4u", 64, 0x2FDD, 0x10000, 0x1000, 0x100, 0x800),
    ROW_XMEGA("atxmega128a4u", 65, 0x2FDE, 0x20000, 0x2000, 0x100, 0x800),
    ROW_XMEGA("atxmega256a3bu", 66, 0x2FE2, 0x40000, 0x2000, 0x200, 0x1000),
    ROW_XMEGA("atxmega64b1", 67, 0x2FE1, 0x10000, 0x1000, 0x100, 0x800),
    ROW_XMEGA("atxmega128b1", 68, 0x2FEA, 0x20000, 0x2000, 0x100, 0x800),
    ROW_XMEGA("atxmega64b3", 69, 0x2FDF, 0x10000, 0x1000, 0x100, 0x800),
    ROW_XMEGA("atxmega128b3", 70, 0x2FE0, 0x20000, 0x2000, 0x100, 0x800),
    ROW_XMEGA("atxmega64c3", 71, 0x2FD6, 0x10000, 0x1000, 0x100, 0x800),
    ROW_XMEGA("atxmega128c3", 72, 0x2FD7, 0x20000, 0x2000, 0x200, 0x800),
    ROW_XMEGA("atxmega256c3", 73, 0x2FDA, 0x40000, 0x2000, 0x200, 0x1000),
    ROW_XMEGA("atxmega384c3", 74, 0x2FDB, 0x60000, 0x2000, 0x200, 0x1000),
    ROW_XMEGA("atxmega16c4", 75, 0x2FD8, 0x4000, 0x1000, 0x100, 0x400),
    ROW_XMEGA("atxmega32c4", 76, 0x2FD9, 0x8000, 0x1000, 0x100, 0x400),

    ROW_STM32("stm32f4_B", 77, 0x20000),
    ROW_STM32("stm32f4_C", 78, 0x40000),
    ROW_STM32("stm32f4_E", 79, 0x80000),
    ROW_STM32("stm32f4_G", 80, 0x100000),

    {nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};

// One row for each ADC_ value that the ROW_ macros use. The two texts are equal except for STM32,
// whose second one is STM32F4, so they cannot be swapped freely. A family added to target_table
// needs a row here, or find_family answers null for its chips.
const family_entry family_table[] = {{ADC_8051, "8051", "8051"},      {ADC_AVR, "AVR", "AVR"},
                                     {ADC_AVR32, "AVR32", "AVR32"},   {ADC_XMEGA, "XMEGA", "XMEGA"},
                                     {ADC_STM32, "STM32", "STM32F4"}, {0, nullptr, nullptr}};

// Returns a pointer into the constant table, which the caller must not free and which stays valid
// for the whole run. An unknown type gives null, so the result needs a test before use.
const family_entry* find_family(int device_type) {
    // The name is tested before the type is compared, so the end row is never a candidate and its
    // 0 cannot match a device_type of 0.
    for (const family_entry* family = family_table; family->name; ++family) {
        if (family->device_type == device_type)
            return family;
    }
    return nullptr;
}

// Only the null name marks the end; the 0 beside it is no marker, since a command may have that
// value. start, launch and reset are three separate commands, not spellings of one.
const name_id_entry command_table[] = {{"configure", CMD_CONFIGURE},
                                       {"read", CMD_READ},
                                       {"dump", CMD_DUMP},
                                       {"dump-eeprom", CMD_DUMP_EEPROM},
                                       {"dump-user", CMD_DUMP_USER},
                                       {"erase", CMD_ERASE},
                                       {"flash", CMD_FLASH},
                                       {"flash-user", CMD_FLASH_USER},
                                       {"flash-eeprom", CMD_FLASH_EEPROM},
                                       {"get", CMD_GET},
                                       {"getfuse", CMD_GETFUSE},
                                       {"launch", CMD_LAUNCH},
                                       {"reset", CMD_RESET},
                                       {"setfuse", CMD_SETFUSE},
                                       {"setsecure", CMD_SETSECURE},
                                       {"start", CMD_START_APP},
                                       {"bin2hex", CMD_BIN2HEX},
                                       {"hex2bin", CMD_HEX2BIN},
                                       {nullptr, 0}};

// These numbers hold for configure alone. get_names uses some of the same names with other
// numbers: BSB is 0 here and 3 there, HSB is 4 here and 11 there, so a number found in one table
// means nothing in the other.
const name_id_entry configure_names[] = {{"BSB", 0}, {"SBV", 1}, {"SSB", 2},
                                         {"EB", 3},  {"HSB", 4}, {nullptr, 0}};

// BSB to EB lie three above their numbers in configure_names, but HSB does not (4 there, 11 here),
// so one number cannot be computed from the other.
const name_id_entry get_names[] = {{"bootloader-version", 0},
                                   {"ID1", 1},
                                   {"ID2", 2},
                                   {"BSB", 3},
                                   {"SBV", 4},
                                   {"SSB", 5},
                                   {"EB", 6},
                                   {"manufacturer", 7},
                                   {"family", 8},
                                   {"product-name", 9},
                                   {"product-revision", 10},
                                   {"HSB", 11},
                                   {nullptr, 0}};

// LOCK has the number 0, the same as the end row, so a search has to report a miss by something
// other than 0.
const name_id_entry fuse_names[] = {{"LOCK", 0},      {"EPFL", 1},  {"BOOTPROT", 2},   {"BODLEVEL", 3},
                                    {"BODHYST", 4},   {"BODEN", 5}, {"ISP_BOD_EN", 6}, {"ISP_IO_COND_EN", 7},
                                    {"ISP_FORCE", 8}, {nullptr, 0}};

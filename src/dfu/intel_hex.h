#pragma once
// Intel HEX reader and writer of the engine: a file becomes a program image of
// 16-bit cells (a byte, or "no data"), a read-back memory image becomes Intel
// HEX text on the engine's standard output, and the two images are compared.
//
// Addresses: a file address and the caller's target offset are both taken
// modulo 2^31 before the offset is subtracted, so an image linked at
// 0x80000000 lands at cell 0 with target offset 0.

#include <cstddef>
#include <cstdint>

enum intel_record_type {
    INTEL_RECORD_DATA = 0x00,
    INTEL_RECORD_EOF = 0x01,
    INTEL_RECORD_SEGMENT = 0x02,
    INTEL_RECORD_START_SEGMENT = 0x03,
    INTEL_RECORD_LINEAR = 0x04,
    INTEL_RECORD_START_LINEAR = 0x05
};

enum {
    INTEL_RECORD_MAX_DATA = 255,
    // Most data bytes the writer puts in one record.
    INTEL_LINE_MAX_DATA = 16,
    // Room for the text of a record of INTEL_LINE_MAX_DATA bytes and its NUL.
    INTEL_LINE_BUFFER_SIZE = 1 + 2 + 4 + 2 + 2 * INTEL_LINE_MAX_DATA + 2 + 1
};

// A cell of the program image above this value holds no data.
#define INTEL_NO_DATA 0xFFFFu

struct intel_record {
    uint8_t count;
    uint8_t type;
    uint16_t address;
    uint8_t checksum;
    uint8_t data[INTEL_RECORD_MAX_DATA];
};

// The program image built from a file. `data` comes from malloc; the caller
// frees it.
struct intel_buffer_out {
    size_t total_size; // cells: the memory size, a whole number of pages
    size_t page_size;
    uint32_t block_start; // the block being transferred, kept by the writers
    uint32_t block_end;
    uint32_t data_start;  // lowest cell with data, 0xFFFFFFFF while none
    uint32_t data_end;    // highest cell with data, 0 while none
    uint32_t valid_start; // inclusive range that may be programmed and is validated
    uint32_t valid_end;
    uint16_t* data; // a byte 0..255, or any value above 255 for no data
};

// The memory image read back from the device. `data` comes from malloc; the
// caller frees it.
struct intel_buffer_in {
    size_t total_size;
    size_t page_size;
    uint32_t block_start;
    uint32_t block_end;
    uint32_t data_start; // inclusive range of cells to read or to write out
    uint32_t data_end;
    uint32_t valid_start;
    uint32_t valid_end;
    uint8_t* data; // total_size bytes, 0xFF after initialisation
};

// 0; -1 when a size is 0; -2 when the cells cannot be allocated. Every cell
// holds no data; valid range 0 .. total - 1.
int intel_init_buffer_out(intel_buffer_out* buffer, size_t total_size, size_t page_size);

// 0, or -2 when the bytes cannot be allocated (a size of 0 included). Every
// byte 0xFF; data and valid range 0 .. total - 1.
int intel_init_buffer_in(intel_buffer_in* buffer, size_t total_size, size_t page_size);

// Reads an Intel HEX file into the image ("STDIN" is an ordinary file name).
// Returns the number of data bytes that fell outside the image (0 or more), or
// -1 image without size, -2 no file name, -3 file cannot be opened, -4 a
// record cannot be read, -5 a record does not validate.
int intel_hex_to_buffer(const char* filename, intel_buffer_out* buffer, uint32_t target_offset, bool quiet);

// Stores one byte at a file address: 0, or -1 when the address lies outside.
int intel_process_data(intel_buffer_out* buffer, uint8_t value, uint32_t target_offset, uint32_t address);

// 0, or -1 checksum, -2 end record, -3 segment record, -4 linear address
// record, -5 type above 5, -6 start linear address record.
int intel_validate_line(const intel_record* record);

// Computes the record's checksum into it and writes its text (no line end)
// into `line`, which holds INTEL_LINE_BUFFER_SIZE characters. A record
// without data gives an empty text. 0, or -1 for an unknown type or more
// than INTEL_LINE_MAX_DATA bytes.
int ihex_make_line(intel_record* record, char* line);

// Writes cells data_start .. data_end as Intel HEX to the engine's standard
// output, leaving out blank pages unless force_full. 0, or -2 when a record
// cannot be formed.
int intel_hex_from_buffer(intel_buffer_in* buffer, bool force_full, uint32_t target_offset);

// Fills the no-data cells of every page that holds some data with 0xFF, so
// that the writers program whole pages only where the file has data. 0.
int intel_flash_prep_buffer(intel_buffer_out* buffer);

// Compares the read-back with the image over the image's valid range: 0 when
// all match; minus the number of differing programmed cells when any differs;
// otherwise the number of cells without data that do not read 0xFF.
int intel_validate_buffer(intel_buffer_in* read, intel_buffer_out* image, bool quiet);

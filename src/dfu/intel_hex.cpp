/*
 * Reads Intel HEX text into a memory image, writes a byte buffer out as HEX text, and compares two
 * images. Reading takes one record at a time from a block-buffered source, checks it, and places
 * each data byte at its address less the target offset. The image has 16-bit cells, so that a
 * value above 0xFF can mean "no byte given", which filling and comparing rely on. Writing walks
 * the buffer once, leaves out blank pages and inserts an address record when the upper half of the
 * address changes. Buffers must be set up by the init functions first, and the caller frees their
 * `data`.
 */
#include "intel_hex.h"

#include "engine_output.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Applied to record addresses and target offsets alike, so 0x80001000 and 0x00001000 name the same
// cell.
constexpr uint32_t kAddressMask = 0x7FFFFFFFu;
// One above the diagnostic level, because a trace shows only when the debug level exceeds its own.
constexpr unsigned kMoreInformationLevel = ENGINE_TRACE_DIAGNOSTIC + 1;

// Hex digit values by character, -1 for anything else (no spaces, signs or
// "0x"): a record's digits are taken strictly, two to a byte.
struct hex_digit_table {
    int8_t value[256];
    // Runs at compile time for the constant table below, so a lookup needs no set-up at run time.
    constexpr hex_digit_table() : value() {
        for (int c = 0; c < 256; ++c)
            value[c] = c >= '0' && c <= '9'   ? int8_t(c - '0')
                       : c >= 'A' && c <= 'F' ? int8_t(c - 'A' + 10)
                       : c >= 'a' && c <= 'f' ? int8_t(c - 'a' + 10)
                                              : int8_t(-1);
    }
};
constexpr hex_digit_table kHexDigits;

// A file read in large blocks, keeping at least one whole line in view so
// that a record is parsed straight from memory.
class hex_source {
public:
    explicit hex_source(FILE* file) : m_file(file) {}

    // The unread text: at least one whole line of it, unless the file ends
    // first or the line is too long to be a record.
    const unsigned char* window(size_t* available) {
        // The returned pointer holds until the next call, which may move the text. After the end
        // of the file the rest is returned as it is, with or without a line feed.
        if (!m_eof && std::memchr(m_buffer + m_pos, '\n', m_len - m_pos) == nullptr)
            refill();
        *available = m_len - m_pos;
        return m_buffer + m_pos;
    }

    void consume(size_t count) { m_pos += count; }

private:
    // Moves the unread tail to the front and fills up behind it. A short read does not count as
    // the end; a read of nothing does, which also covers a read error. If a full buffer holds no
    // line feed, nothing more is read and the caller sees the overlong line as it stands.
    void refill() {
        std::memmove(m_buffer, m_buffer + m_pos, m_len - m_pos);
        m_len -= m_pos;
        m_pos = 0;
        while (m_len < sizeof m_buffer && !m_eof) {
            const size_t got = std::fread(m_buffer + m_len, 1, sizeof m_buffer - m_len, m_file);
            m_len += got;
            m_eof = got == 0;
        }
    }

    FILE* m_file;
    size_t m_pos = 0;
    size_t m_len = 0;
    bool m_eof = false;
    // The longest record has 255 data bytes, which makes 1 + 2 * 260 = 521 characters and a line
    // end, so a whole one fits easily.
    unsigned char m_buffer[1 << 14]; // small enough for a worker thread's stack
};

// Two hex digits at `p`; false unless both are digits.
inline bool hex_byte(const unsigned char* p, uint8_t* value) {
    const int high = kHexDigits.value[p[0]];
    const int low = kHexDigits.value[p[1]];
    *value = static_cast<uint8_t>(high << 4 | low);
    // -1 has its sign bit set, so the OR is negative as soon as either digit is bad. `*value` is
    // written even then, so callers must look at the result first.
    return (high | low) >= 0;
}

// One record and its line end (LF or CRLF only).
bool intel_read_data(hex_source& source, intel_record* record) {
    // Nothing is consumed unless the whole record is accepted, though `record` may be partly
    // filled on failure. The least length of 11 is the colon and five bytes, a record without data
    // such as ":00000001FF".
    size_t available;
    const unsigned char* p = source.window(&available);
    // ':' and the four header bytes.
    if (available < 11 || p[0] != ':')
        return false;
    uint8_t high;
    uint8_t low;
    if (!hex_byte(p + 1, &record->count) || !hex_byte(p + 3, &high) || !hex_byte(p + 5, &low) ||
        !hex_byte(p + 7, &record->type))
        return false;
    record->address = static_cast<uint16_t>(high << 8 | low);
    // Nine characters for the colon and header, then the data and the checksum: a count of 16
    // gives 9 + 2 * 17 = 43.
    const size_t digits_end = 9 + 2 * (size_t(record->count) + 1);
    if (available < digits_end)
        return false;
    // The results are gathered and tested once after the loop, so one bad digit anywhere rejects
    // the record.
    bool ok = true;
    for (unsigned i = 0; i < record->count; ++i)
        ok &= hex_byte(p + 9 + 2 * i, &record->data[i]);
    if (!ok || !hex_byte(p + digits_end - 2, &record->checksum))
        return false;
    size_t end = digits_end;
    if (end < available && p[end] == '\r')
        ++end;
    // The line feed is required, so a last record that ends with the file is refused as well.
    if (end >= available || p[end] != '\n') {
        ENGINE_TRACE(ENGINE_TRACE_DIAGNOSTIC, "Error: end of line != \\n.\n");
        return false;
    }
    source.consume(end + 1);
    return true;
}

inline int place_byte(intel_buffer_out* buffer, uint8_t value, uint32_t target_offset, uint32_t address) {
    address &= kAddressMask;
    target_offset &= kAddressMask;
    // Formed in 64 bits so that a range near the top of the address space does not wrap. Offset
    // 0x08000000 with 0x10000 cells gives 0x0800FFFF.
    const uint64_t last = uint64_t(target_offset) + buffer->total_size - 1;
    if (address < target_offset || address > last) {
        ENGINE_TRACE(ENGINE_TRACE_DIAGNOSTIC, "Address 0x%X is outside valid range 0x%X to 0x%X.\n", address,
                     target_offset, static_cast<unsigned>(last));
        return -1;
    }
    // From here on the position is relative to the target offset. A later byte for the same cell
    // replaces the earlier one, and `data_start` and `data_end` widen to the lowest and highest
    // cells written.
    const uint32_t cell = address - target_offset;
    buffer->data[cell] = value;
    if (cell < buffer->data_start)
        buffer->data_start = cell;
    if (cell > buffer->data_end)
        buffer->data_end = cell;
    return 0;
}

// Called for the first byte outside the memory; those that follow are just counted, so a file for
// a larger device does not flood the log.
void intel_invalid_addr_warning(const intel_buffer_out* buffer, uint32_t target_offset, unsigned line,
                                uint32_t address) {
    const uint32_t first = target_offset & kAddressMask;
    ENGINE_TRACE(ENGINE_TRACE_DIAGNOSTIC, "Valid address region from 0x%X to 0x%X.\n", first,
                 static_cast<unsigned>(first + buffer->total_size - 1));
    engine_fprintf(ENGINE_STDERR, "WARNING (line %u): 0x%02x address outside valid region,\n", line, address);
    engine_fprintf(ENGINE_STDERR, " suppressing additional address error messages.\n");
}

// The body of intel_hex_to_buffer after the file is open; the caller closes it.
int intel_read_records(hex_source& source, intel_buffer_out* buffer, uint32_t target_offset, bool quiet) {
    unsigned line = 1;
    // Set by the address records (02, 04) and kept for the data records that follow, until another
    // one replaces it.
    uint32_t address_offset = 0;
    int outside = 0;
    intel_record record;
    // Success needs an end record. A file that stops without one fails in the next read with -4,
    // so a truncated file is not taken for a complete one.
    do {
        if (!intel_read_data(source, &record)) {
            if (!quiet)
                engine_fprintf(ENGINE_STDERR, "Error reading line %u.\n", line);
            return -4;
        }
        if (intel_validate_line(&record) != 0) {
            if (!quiet)
                engine_fprintf(ENGINE_STDERR, "Error: Line %u does not validate.\n", line);
            return -5;
        }
        switch (record.type) {
        case INTEL_RECORD_DATA:
            for (unsigned i = 0; i < record.count; ++i) {
                // Added in 32 bits, so a record may run across a 64 KiB boundary: offset 0x10000,
                // address 0xFFFF and i = 1 give 0x20000, not 0x10000.
                const uint32_t address = address_offset + record.address + i;
                // A byte outside does not stop the read; the bytes that fit are still placed and
                // the caller decides by the returned count.
                if (place_byte(buffer, record.data[i], target_offset, address) != 0) {
                    if (outside == 0)
                        intel_invalid_addr_warning(buffer, target_offset, line, address);
                    ++outside;
                }
            }
            break;
        case INTEL_RECORD_SEGMENT:
            // A paragraph number, that is, units of 16 bytes: data 10 00 gives 0x1000 << 4 =
            // 0x10000. The validation above has made sure that there are two data bytes.
            address_offset = (uint32_t(record.data[0]) << 8 | record.data[1]) << 4;
            ENGINE_TRACE(ENGINE_TRACE_DIAGNOSTIC, "Address offset set to 0x%x.\n", address_offset);
            break;
        case INTEL_RECORD_LINEAR:
            // Data 08 00 gives 0x08000000. The top bit is dropped here in keeping with
            // kAddressMask.
            address_offset = (uint32_t(record.data[0] & 0x7F) << 8 | record.data[1]) << 16;
            ENGINE_TRACE(ENGINE_TRACE_DIAGNOSTIC, "Address offset set to 0x%x.\n", address_offset);
            break;
        default:
            // The start addresses (03, 05) say where execution begins, not
            // where data goes: taking 05 as an offset would move every later
            // byte, and a read-back of the same wrong image would still match.
            break;
        }
        ++line;
    } while (record.type != INTEL_RECORD_EOF);
    if (outside > 0 && !quiet)
        engine_fprintf(ENGINE_STDERR, "Total of 0x%X bytes in invalid addressed.\n",
                       static_cast<unsigned>(outside));
    // Zero means that each data byte found its cell; a positive value is the number that did not,
    // and negative values are errors.
    return outside;
}

int intel_open_and_read(const char* filename, intel_buffer_out* buffer, uint32_t target_offset, bool quiet) {
    if (buffer == nullptr || buffer->total_size == 0 || buffer->data == nullptr) {
        ENGINE_TRACE(ENGINE_TRACE_DIAGNOSTIC, "Must provide valid memory size in bout.\n");
        return -1;
    }
    if (filename == nullptr || filename[0] == '\0') {
        if (!quiet)
            engine_fprintf(ENGINE_STDERR, "Invalid filename.\n");
        return -2;
    }
    // The engine runs inside the program, whose standard input is not the
    // user's: "STDIN" is the name of a file like any other.
    FILE* file = std::fopen(filename, "rb");
    if (file == nullptr) {
        if (!quiet)
            engine_fprintf(ENGINE_STDERR, "Error opening %s\n", filename);
        return -3;
    }
    hex_source source(file);
    // The parser's returns all lead back here, so the file is closed whatever the result.
    const int result = intel_read_records(source, buffer, target_offset, quiet);
    std::fclose(file);
    return result;
}

// The writer's lines, handed to the engine's standard output in large pieces
// rather than one print per line; whatever was formed is handed on at the end,
// also when a later line fails.
class hex_text_out {
public:
    // A line is added while fewer than kChunk bytes are held, so this room is enough for it and
    // its line feed, and the string need not grow.
    hex_text_out() { m_text.reserve(kChunk + INTEL_LINE_BUFFER_SIZE); }
    ~hex_text_out() { flush(); }
    // A copy would hold the same unflushed text and print it a second time when destroyed.
    hex_text_out(const hex_text_out&) = delete;
    hex_text_out& operator=(const hex_text_out&) = delete;

    void line(const char* text) {
        m_text.append(text);
        m_text.push_back('\n');
        if (m_text.size() >= kChunk)
            flush();
    }

private:
    static constexpr size_t kChunk = 1 << 16;

    void flush() {
        if (!m_text.empty())
            engineOutput(ENGINE_STDOUT, m_text);
        m_text.clear();
    }

    std::string m_text;
};

// Writes a record's line when it holds data.
int intel_write_record(intel_record* record, hex_text_out& out) {
    // Lets the writer call this at each break without first asking whether anything has been
    // gathered.
    if (record->count == 0)
        return 0;
    char line[INTEL_LINE_BUFFER_SIZE];
    if (ihex_make_line(record, line) != 0) {
        ENGINE_TRACE(ENGINE_TRACE_DIAGNOSTIC, "Error making a line.\n");
        return -2;
    }
    out.line(line);
    return 0;
}

void intel_start_record(intel_record* record, uint32_t load_offset) {
    // Just the low 16 bits of the address fit in a record; the upper half must already have been
    // announced by an address record.
    record->count = 0;
    record->type = INTEL_RECORD_DATA;
    record->address = static_cast<uint16_t>(load_offset);
}

bool intel_page_blank(const intel_buffer_in* buffer, uint64_t first) {
    // The last page may be cut short by the end of the buffer; it is then judged by the cells that
    // exist.
    const uint64_t end =
        first + buffer->page_size < buffer->total_size ? first + buffer->page_size : buffer->total_size;
    for (uint64_t i = first; i < end; ++i) {
        if (buffer->data[i] != 0xFF)
            return false;
    }
    return true;
}

} // namespace

// On success the caller owns `data` and releases it with free; on failure the buffer's fields are
// left untouched.
int intel_init_buffer_out(intel_buffer_out* buffer, size_t total_size, size_t page_size) {
    if (total_size == 0 || page_size == 0) {
        ENGINE_TRACE(ENGINE_TRACE_DIAGNOSTIC, "What are you thinking... size must be > 0.\n");
        return -1;
    }
    auto* cells = static_cast<uint16_t*>(std::malloc(total_size * sizeof(uint16_t)));
    if (cells == nullptr) {
        ENGINE_TRACE(ENGINE_TRACE_DIAGNOSTIC, "ERROR allocating 0x%X bytes of memory.\n",
                     static_cast<unsigned>(total_size * sizeof(uint16_t)));
        return -2;
    }
    // Marks each cell as not given by the file. The tests elsewhere are against 0xFF, so the
    // marker must lie above it.
    for (size_t i = 0; i < total_size; ++i)
        cells[i] = INTEL_NO_DATA;
    buffer->total_size = total_size;
    buffer->page_size = page_size;
    buffer->block_start = 0;
    buffer->block_end = 0;
    // A start above the end stands for "no data yet". The first byte placed pulls both to its own
    // cell, and hex2bin reads the untouched pair as an empty image.
    buffer->data_start = 0xFFFFFFFFu;
    buffer->data_end = 0;
    buffer->valid_start = 0;
    buffer->valid_end = static_cast<uint32_t>(total_size - 1);
    buffer->data = cells;
    return 0;
}

// Unlike the cell buffer, a page size of 0 is accepted here; the writer then skips no pages.
// Ownership is the same: the caller frees `data`, and a failure leaves the fields alone.
int intel_init_buffer_in(intel_buffer_in* buffer, size_t total_size, size_t page_size) {
    auto* bytes = total_size == 0 ? nullptr : static_cast<uint8_t*>(std::malloc(total_size));
    if (bytes == nullptr) {
        ENGINE_TRACE(ENGINE_TRACE_DIAGNOSTIC, "ERROR allocating 0x%X bytes of memory.\n",
                     static_cast<unsigned>(total_size));
        return -2;
    }
    // Cells that are not filled afterwards read as erased flash, so the writer can treat them as
    // blank.
    std::memset(bytes, 0xFF, total_size);
    buffer->total_size = total_size;
    buffer->page_size = page_size;
    buffer->block_start = 0;
    buffer->block_end = 0;
    buffer->data_start = 0;
    buffer->data_end = static_cast<uint32_t>(total_size - 1);
    buffer->valid_start = 0;
    buffer->valid_end = static_cast<uint32_t>(total_size - 1);
    buffer->data = bytes;
    return 0;
}

int intel_hex_to_buffer(const char* filename, intel_buffer_out* buffer, uint32_t target_offset, bool quiet) {
    const int result = intel_open_and_read(filename, buffer, target_offset, quiet);
    // Bytes outside the memory make the result positive, so the hint appears for them as well as
    // for real errors.
    if (result != 0 && !quiet)
        engine_fprintf(ENGINE_STDERR, "See --debug=%u or greater for more information.\n",
                       kMoreInformationLevel);
    return result;
}

// Gives callers the reader's own placing rule for single bytes: 0 when stored, -1 when the address
// lies outside.
int intel_process_data(intel_buffer_out* buffer, uint8_t value, uint32_t target_offset, uint32_t address) {
    return place_byte(buffer, value, target_offset, address);
}

int intel_validate_line(const intel_record* record) {
    // The bytes of a record, checksum included, must add up to 0 modulo 256. For ":0100000041BE"
    // the sum is 0x01 + 0x41 + 0xBE = 0x100.
    unsigned sum =
        record->count + (record->address >> 8) + (record->address & 0xFF) + record->type + record->checksum;
    for (unsigned i = 0; i < record->count; ++i)
        sum += record->data[i];
    if ((sum & 0xFF) != 0) {
        ENGINE_TRACE(ENGINE_TRACE_DIAGNOSTIC, "Checksum error.\n");
        return -1;
    }
    switch (record->type) {
    case INTEL_RECORD_DATA:
    case INTEL_RECORD_START_SEGMENT:
        return 0;
    case INTEL_RECORD_EOF:
        if (record->count != 0) {
            ENGINE_TRACE(ENGINE_TRACE_DIAGNOSTIC, "EOF record error.\n");
            return -2;
        }
        return 0;
    case INTEL_RECORD_SEGMENT:
        // The value must be a multiple of 8 as well: 10 00 passes, 10 04 is refused. The fixed
        // count is what lets the reader use both data bytes unchecked.
        if (record->address != 0 || record->count != 2 || (record->data[1] & 0x07) != 0) {
            ENGINE_TRACE(ENGINE_TRACE_DIAGNOSTIC, "Intel2 Format Error.\n");
            return -3;
        }
        return 0;
    case INTEL_RECORD_LINEAR:
        if (record->address != 0 || record->count != 2) {
            ENGINE_TRACE(ENGINE_TRACE_DIAGNOSTIC, "Extended Linear Address Record Format Error");
            return -4;
        }
        return 0;
    case INTEL_RECORD_START_LINEAR:
        return record->address == 0 && record->count == 4 ? 0 : -6;
    default:
        engine_fprintf(ENGINE_STDERR, "Unsupported type. %d\n", record->type);
        return -5;
    }
}

// Fills in the record's checksum and writes its text without a line end. `line` must have room for
// the terminator too: 16 data bytes need 1 + 2 * 21 + 1 = 44 characters.
int ihex_make_line(intel_record* record, char* line) {
    static const char digits[] = "0123456789ABCDEF";
    if (record->type > INTEL_RECORD_START_LINEAR) {
        ENGINE_TRACE(ENGINE_TRACE_DIAGNOSTIC, "Record type 0x%X unknown.\n", record->type);
        return -1;
    }
    if (record->count > INTEL_LINE_MAX_DATA) {
        ENGINE_TRACE(ENGINE_TRACE_DIAGNOSTIC, "Each line must have no more than 16 values.\n");
        return -1;
    }
    // A record without data gives an empty string, not a line, and its checksum stays as it was.
    // The end record is therefore not made here but written as fixed text.
    line[0] = '\0';
    if (record->count == 0)
        return 0;
    unsigned sum = record->count + (record->address >> 8) + (record->address & 0xFF) + record->type;
    for (unsigned i = 0; i < record->count; ++i)
        sum += record->data[i];
    // The cast matters when the low byte of the sum is 0: 0x100 then becomes 0x00. A sum of 0x42
    // gives 0xBE.
    record->checksum = static_cast<uint8_t>(0x100 - (sum & 0xFF));

    char* out = line;
    auto put = [&out](unsigned byte) {
        *out++ = digits[byte >> 4 & 0xF];
        *out++ = digits[byte & 0xF];
    };
    *out++ = ':';
    put(record->count);
    put(record->address >> 8);
    put(record->address & 0xFF);
    put(record->type);
    for (unsigned i = 0; i < record->count; ++i)
        put(record->data[i]);
    put(record->checksum);
    *out = '\0';
    return 0;
}

int intel_hex_from_buffer(intel_buffer_in* buffer, bool force_full, uint32_t target_offset) {
    static const char kEndRecord[] = ":00000001FF";
    // Its destructor prints what is left, so the early returns below need no flush of their own.
    hex_text_out out;
    // A range past the end of the buffer is cut to what the buffer holds.
    const uint64_t last =
        buffer->data_end < buffer->total_size ? buffer->data_end : uint64_t(buffer->total_size) - 1;
    // The size is tested first because a size of 0 makes `last` wrap to a huge value. An empty
    // range still yields a well-formed file holding just the end record.
    if (buffer->total_size == 0 || buffer->data == nullptr || buffer->data_start > last) {
        out.line(kEndRecord);
        return 0;
    }
    // A page size of 0 would make every cell a page start; skip no pages then.
    const bool skip_blank = !force_full && buffer->page_size > 0;

    uint32_t base = 0;
    intel_record record;
    intel_start_record(&record, target_offset + buffer->data_start);
    // 64 bits wide so that the index can step past a `last` of 0xFFFFFFFF and end the loop.
    uint64_t i = buffer->data_start;
    // The next cell that starts a page; kept apart so that the loop needs no
    // division per cell.
    const uint64_t page = skip_blank ? buffer->page_size : 1;
    // Rounds up to a page start: from 0x85 with pages of 0x80, 0x104 / 0x80 * 0x80 gives 0x100.
    // The part page before it is written even if blank, since blankness is tested at page starts.
    uint64_t next_page = (i + page - 1) / page * page;
    while (i <= last) {
        const uint32_t address = static_cast<uint32_t>(target_offset + i);
        if (skip_blank && i == next_page) {
            next_page += page;
            // The gap ends the current record, which must be written before its address is
            // replaced. `next_page` has already moved on, so the following page is tested in turn.
            if (intel_page_blank(buffer, i)) {
                if (intel_write_record(&record, out) != 0)
                    return -2;
                // If the next page lies beyond this 64 KiB block the address is cut to 16 bits,
                // but the check below restarts the record before any byte goes in.
                intel_start_record(&record, static_cast<uint32_t>(address + page - base));
                i += page;
                continue;
            }
        }
        // The old record belongs to the old base, so it goes out before the new address record.
        // With a target offset of 0x08000000 the first byte already leads here: nothing is
        // pending, and ":020000040800F2" comes first.
        if (address - base >= 0x10000u) {
            base = address & 0xFFFF0000u;
            if (intel_write_record(&record, out) != 0)
                return -2;
            intel_start_record(&record, address - base);
            intel_record extended;
            extended.count = 2;
            extended.type = INTEL_RECORD_LINEAR;
            extended.address = 0;
            extended.data[0] = static_cast<uint8_t>(address >> 24);
            extended.data[1] = static_cast<uint8_t>(address >> 16);
            if (intel_write_record(&extended, out) != 0)
                return -2;
        } else if (record.count == INTEL_LINE_MAX_DATA) {
            if (intel_write_record(&record, out) != 0)
                return -2;
            intel_start_record(&record, address - base);
        }
        // The branches above have made room: the record is either new or below its limit.
        record.data[record.count++] = buffer->data[i];
        ++i;
    }
    // The last record is usually not full and would otherwise be lost.
    if (intel_write_record(&record, out) != 0)
        return -2;
    out.line(kEndRecord);
    return 0;
}

// Fills the gaps in pages that hold some data with 0xFF and leaves other pages marked as not
// given. With pages of 0x80 and one byte at 0x10, the other 127 cells of that page become 0xFF.
// Validation then counts a mismatch in them as inside the program.
int intel_flash_prep_buffer(intel_buffer_out* buffer) {
    ENGINE_TRACE(ENGINE_TRACE_ENTRY, "%s( %p )\n", __func__, static_cast<void*>(buffer));
    if (buffer->page_size == 0)
        return 0;
    for (size_t page = 0; page < buffer->total_size && page < buffer->valid_end; page += buffer->page_size) {
        const size_t end =
            page + buffer->page_size < buffer->total_size ? page + buffer->page_size : buffer->total_size;
        bool has_data = false;
        for (size_t i = page; i < end && !has_data; ++i)
            has_data = buffer->data[i] <= 0xFF;
        if (!has_data)
            continue;
        for (size_t i = page; i < end; ++i) {
            if (buffer->data[i] > 0xFF)
                buffer->data[i] = 0xFF;
        }
    }
    return 0;
}

int intel_validate_buffer(intel_buffer_in* read, intel_buffer_out* image, bool quiet) {
    ENGINE_TRACE(ENGINE_TRACE_DIAGNOSTIC, "Validating image from byte 0x%X to 0x%X.\n", image->valid_start,
                 image->valid_end);
    if (!quiet)
        engine_fprintf(ENGINE_STDERR, "Validating...  ");
    // Only cells that both images hold can be compared.
    uint64_t last = image->valid_end;
    // If either image is empty, `held` is 0 and `last` wraps; the loop condition tests `held` for
    // that reason.
    const size_t held = read->total_size < image->total_size ? read->total_size : image->total_size;
    if (last >= held)
        last = uint64_t(held) - 1;
    const unsigned range = image->valid_end - image->valid_start + 1;
    int inside = 0;
    int outside = 0;
    for (uint64_t i = image->valid_start; held > 0 && i <= last; ++i) {
        const uint16_t wanted = image->data[i];
        const uint8_t got = read->data[i];
        // A cell with a file byte must match exactly. One without is expected to read as erased,
        // and anything but 0xFF there counts as outside.
        if (wanted <= 0xFF) {
            if (wanted == got)
                continue;
            if (inside == 0) {
                if (!quiet)
                    engine_fprintf(ENGINE_STDERR, "ERROR\n");
                ENGINE_TRACE(ENGINE_TRACE_DIAGNOSTIC, "Image did not validate at byte: 0x%X of 0x%X.\n",
                             static_cast<unsigned>(i), range);
                ENGINE_TRACE(ENGINE_TRACE_DIAGNOSTIC, "Wanted 0x%02x but read 0x%02x.\n", wanted, got);
                ENGINE_TRACE(ENGINE_TRACE_DIAGNOSTIC, "suppressing additional warnings.\n");
            }
            ++inside;
        } else if (got != 0xFF) {
            if (outside == 0) {
                ENGINE_TRACE(ENGINE_TRACE_DIAGNOSTIC, "Outside program region: byte 0x%X expected 0xFF.\n",
                             static_cast<unsigned>(i));
                ENGINE_TRACE(ENGINE_TRACE_DIAGNOSTIC, "but read 0x%02X.  suppressing additional warnings.\n",
                             got);
            }
            ++outside;
        }
    }
    if (!quiet) {
        if (inside != 0 || outside != 0)
            engine_fprintf(ENGINE_STDERR, "%d invalid bytes in program region, %d outside region.\n", inside,
                           outside);
        else
            engine_fprintf(ENGINE_STDERR, "Success\n");
    }
    // Mismatches inside take precedence: 3 inside and 5 outside give -3, while 0 and 5 give 5.
    // Zero means that no compared cell differed.
    return inside != 0 ? -inside : outside;
}

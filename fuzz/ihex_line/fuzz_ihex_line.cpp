// One record as the reader hands it on (count, type, address, checksum,
// data): the line check must answer for any field values, and a record the
// writer forms must carry its fields and a checksum the check accepts.
#include "fuzz_support.h"

#include "engine_output.h"
#include "intel_hex.h"

#include <cstring>

namespace {

int digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Byte `index` of a line's digits after the colon; -1 for a bad digit.
int lineByte(const char* line, size_t index) {
    const int high = digit(line[1 + 2 * index]);
    const int low = digit(line[2 + 2 * index]);
    return high < 0 || low < 0 ? -1 : high << 4 | low;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader input(data, size);
    intel_record record{};
    record.count = input.byte();
    record.type = input.byte();
    record.address = input.word();
    record.checksum = input.byte();
    const std::string_view bytes = input.rest();
    std::memcpy(record.data, bytes.data(),
                bytes.size() < sizeof record.data ? bytes.size() : sizeof record.data);

    engine_output_begin(nullptr, nullptr);
    const int check = intel_validate_line(&record);
    FUZZ_CHECK(check <= 0 && check >= -6, "line check result %d", check);

    intel_record formed = record;
    char line[INTEL_LINE_BUFFER_SIZE];
    std::memset(line, 'x', sizeof line);
    const int made = ihex_make_line(&formed, line);
    engine_output_end();
    const bool writable = record.type <= INTEL_RECORD_START_LINEAR && record.count <= INTEL_LINE_MAX_DATA;
    FUZZ_CHECK((made == 0) == writable, "making a line of type %u, %u bytes: %d", record.type, record.count,
               made);
    if (made != 0)
        return 0;
    const size_t length = std::strlen(line);
    if (record.count == 0) {
        FUZZ_CHECK(length == 0, "a record without data gave \"%s\"", line);
        return 0;
    }
    FUZZ_CHECK(length == 1 + 2 * (5 + size_t(record.count)) && line[0] == ':', "line \"%s\"", line);
    const int fields[4] = {record.count, record.address >> 8, record.address & 0xFF, record.type};
    for (size_t i = 0; i < 4; ++i)
        FUZZ_CHECK(lineByte(line, i) == fields[i], "header byte %zu of \"%s\"", i, line);
    for (size_t i = 0; i < record.count; ++i)
        FUZZ_CHECK(lineByte(line, 4 + i) == record.data[i], "data byte %zu of \"%s\"", i, line);
    FUZZ_CHECK(lineByte(line, 4 + record.count) == formed.checksum, "checksum of \"%s\"", line);

    // Only the checksum was put right: the check may still refuse the
    // record for its type, never for its sum.
    engine_output_begin(nullptr, nullptr);
    const int again = intel_validate_line(&formed);
    engine_output_end();
    FUZZ_CHECK(again != -1, "the formed line \"%s\" fails its checksum", line);
    return 0;
}

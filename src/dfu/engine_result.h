#pragma once
// Results of an engine run, as the runner's `finished` reports them. Codes of
// the memory operations (negative, or a DFU status) pass through unmapped.
//
// One table: each result's name in the code (the enumerator the command
// layer returns), its code, and the text the runner gives it.
#define ENGINE_RESULTS(X)                                                                                    \
    X(ENGINE_SUCCESS, 0, "Success")                                                                          \
    X(ENGINE_UNSPECIFIED, 1, "Unspecified error")                                                            \
    X(ENGINE_BAD_COMMAND, 2, "Invalid command or target")                                                    \
    X(ENGINE_NO_DEVICE_ACCESS, 3, "Cannot access the device")                                                \
    X(ENGINE_BAD_FILE, 4, "Cannot read the file (bad Intel HEX?)")                                           \
    X(ENGINE_READ_FAILED, 5, "Reading the device failed")                                                    \
    X(ENGINE_WRITE_FAILED, 6, "Writing the device failed")                                                   \
    X(ENGINE_INVALID_INSIDE, 7, "Validation failed inside the programmed area")                              \
    X(ENGINE_INVALID_OUTSIDE, 8,                                                                             \
      "Validation failed outside the programmed area (use --ignore-outside for files that cover the "        \
      "bootloader)")

#define ENGINE_RESULT_ENUMERATOR(name, code, text) name = code,
enum engine_result { ENGINE_RESULTS(ENGINE_RESULT_ENUMERATOR) };
#undef ENGINE_RESULT_ENUMERATOR

struct engine_result_entry {
    int code;
    const char* text;
};

// The table's row of a result, or null for a code outside it.
inline const engine_result_entry* engine_result_find(int code) {
#define ENGINE_RESULT_ROW(name, code, text) {code, text},
    static constexpr engine_result_entry rows[] = {ENGINE_RESULTS(ENGINE_RESULT_ROW)};
#undef ENGINE_RESULT_ROW
    for (const engine_result_entry& row : rows) {
        if (row.code == code)
            return &row;
    }
    return nullptr;
}

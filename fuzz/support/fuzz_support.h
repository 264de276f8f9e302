#pragma once
// What every fuzz target shares: the entry points libFuzzer calls, a check
// that stops the run with a message (a broken property is a finding like a
// crash), a reader that takes typed values off the front of the input, and
// scratch files for parsers that read from a path.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Optional in a target: set-up before the first input.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

#define FUZZ_CHECK(condition, ...)                                                                           \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "%s:%d: property failed: %s\n  ", __FILE__, __LINE__, #condition);          \
            std::fprintf(stderr, __VA_ARGS__);                                                               \
            std::fputc('\n', stderr);                                                                        \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)

// Takes values off the front of the input; once it is used up every value
// reads as 0 and the rest is empty.
class FuzzReader {
public:
    FuzzReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    uint8_t byte() {
        if (m_pos >= m_size)
            return 0;
        return m_data[m_pos++];
    }
    uint16_t word() { return static_cast<uint16_t>(byte() | byte() << 8); }
    bool flag() { return (byte() & 1) != 0; }
    // A value in lowest..highest.
    int range(int lowest, int highest) {
        const unsigned span = static_cast<unsigned>(highest - lowest) + 1;
        return lowest + static_cast<int>(word() % span);
    }
    // Up to `most` bytes.
    std::string_view take(size_t most) {
        const size_t count = most < remaining() ? most : remaining();
        std::string_view bytes(reinterpret_cast<const char*>(m_data + m_pos), count);
        m_pos += count;
        return bytes;
    }
    std::string_view rest() { return take(remaining()); }
    size_t remaining() const { return m_size - m_pos; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// A folder of this process's own, made on first use and removed at exit.
const std::string& fuzzScratchDir();
// Writes `bytes` to `name` in the scratch folder and returns its path.
std::string fuzzWriteScratch(const char* name, std::string_view bytes);

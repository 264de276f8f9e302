// The Intel HEX reader on a file of any bytes. Whatever it accepts, the
// writer writes out again and the reader must read back the same bytes.
#include "fuzz_support.h"

#include "engine_output.h"
#include "intel_hex.h"

#include <cstdlib>
#include <string>

namespace {

// A small image across the 64 KiB line, so that the writer needs an
// extended address record and a fuzzed file can still land inside it.
constexpr uint32_t kOffset = 0xFF00;
constexpr size_t kCells = 0x400;
constexpr size_t kPage = 64;

struct Image {
    intel_buffer_out buffer{};
    Image() {
        if (intel_init_buffer_out(&buffer, kCells, kPage) != 0)
            std::abort();
    }
    ~Image() { std::free(buffer.data); }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzWriteScratch("image.hex", {reinterpret_cast<const char*>(data), size});
    engine_output_begin(nullptr, nullptr);
    Image first;
    const int outside = intel_hex_to_buffer(path.c_str(), &first.buffer, kOffset, false);
    engine_output_end();
    if (outside < 0 || first.buffer.data_start > first.buffer.data_end)
        return 0;

    intel_buffer_in read{};
    if (intel_init_buffer_in(&read, kCells, kPage) != 0)
        std::abort();
    for (size_t i = 0; i < kCells; ++i) {
        if (first.buffer.data[i] <= 0xFF)
            read.data[i] = static_cast<uint8_t>(first.buffer.data[i]);
    }
    read.data_start = first.buffer.data_start;
    read.data_end = first.buffer.data_end;
    engine_output_begin(nullptr, nullptr);
    const int written = intel_hex_from_buffer(&read, false, kOffset);
    const std::string text = engine_output_end();
    std::free(read.data);
    FUZZ_CHECK(written == 0, "the writer failed (%d) on an image the reader made", written);

    const std::string again = fuzzWriteScratch("again.hex", text);
    engine_output_begin(nullptr, nullptr);
    Image second;
    const int outsideAgain = intel_hex_to_buffer(again.c_str(), &second.buffer, kOffset, true);
    engine_output_end();
    FUZZ_CHECK(outsideAgain == 0, "the writer's text reads back with result %d:\n%s", outsideAgain,
               text.c_str());
    for (size_t i = 0; i < kCells; ++i) {
        const unsigned before = first.buffer.data[i];
        const unsigned after = second.buffer.data[i];
        const bool inRange = i >= first.buffer.data_start && i <= first.buffer.data_end;
        // Cells in the range without data go out as 0xFF; a page of nothing
        // but 0xFF is left out and reads back as no data.
        const unsigned expected = before <= 0xFF ? before : 0xFF;
        const bool same = inRange ? after == expected || (after > 0xFF && expected == 0xFF) : after > 0xFF;
        FUZZ_CHECK(same, "cell 0x%zx read 0x%x, written back and read again 0x%x", i, before, after);
    }
    return 0;
}

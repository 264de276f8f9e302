// The updater's Intel HEX check against the engine's reader: the first byte
// picks what the image must fit, the rest is the file. Whatever the check
// passes, the engine reads without an error and without a byte outside the
// chip, and its last byte is the one the check reported.
#include "fuzz_support.h"

#include "engine_output.h"
#include "intel_hex.h"
#include "intelhexcheck.h"

#include <cstdlib>
#include <string>

namespace {

struct Fit {
    HexTarget target;
    size_t cells; // of the engine's image
};

const Fit fits[] = {
    {{QStringLiteral("atxmega32a4u"), 0x9000, 0x8000}, 0x9000}, // flash with its boot section
    {{QStringLiteral("atxmega32a4u"), 0x400, 0}, 0x400},        // EEPROM
    {{QStringLiteral("unknown"), 0, 0}, 0x9000},                // a chip the table does not know: no limit
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader input(data, size);
    const Fit& fit = fits[input.byte() % (sizeof fits / sizeof fits[0])];
    const std::string_view file = input.rest();
    quint64 end = 0;
    QString reason;
    if (!checkIntelHex(QByteArray(file.data(), qsizetype(file.size())), fit.target, &reason, &end))
        return 0;

    const std::string path = fuzzWriteScratch("image.hex", file);
    intel_buffer_out image{};
    if (intel_init_buffer_out(&image, fit.cells, 64) != 0)
        std::abort();
    engine_output_begin(nullptr, nullptr);
    const int outside = intel_hex_to_buffer(path.c_str(), &image, 0, true);
    engine_output_end();
    const uint32_t last = image.data_end;
    std::free(image.data);
    FUZZ_CHECK(outside >= 0, "the check passed a file the engine refuses (%d)", outside);
    if (fit.target.capacity != 0) {
        FUZZ_CHECK(outside == 0, "the check passed %d bytes outside the chip", outside);
        FUZZ_CHECK(quint64(last) + 1 == end, "the check's end 0x%llx, the engine's last byte 0x%x",
                   static_cast<unsigned long long>(end), last);
    }
    return 0;
}

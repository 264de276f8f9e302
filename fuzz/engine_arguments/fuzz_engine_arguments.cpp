// The engine's command line: the input split at NUL bytes into arguments
// after the program name, each in an allocation of its own so that reading
// past one is caught. A line that converts files reads them by name, so the
// run stands in a scratch folder where a fuzzed name finds little.
#include "fuzz_support.h"

#include "arguments.h"
#include "engine_output.h"

#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kMostArguments = 64;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (chdir(fuzzScratchDir().c_str()) != 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::unique_ptr<char[]>> storage;
    auto add = [&storage](const char* text, size_t length) {
        auto copy = std::make_unique<char[]>(length + 1);
        std::memcpy(copy.get(), text, length);
        copy[length] = '\0';
        storage.push_back(std::move(copy));
    };
    add(ENGINE_PROGRAM_NAME, std::strlen(ENGINE_PROGRAM_NAME));
    const char* text = reinterpret_cast<const char*>(data);
    size_t start = 0;
    for (size_t i = 0; i <= size && storage.size() < kMostArguments; ++i) {
        if (i == size || text[i] == '\0') {
            add(text + start, i - start);
            start = i + 1;
        }
    }
    std::vector<char*> argv;
    for (auto& argument : storage)
        argv.push_back(argument.get());
    argv.push_back(nullptr);

    engine_output_begin(nullptr, nullptr);
    engine_arguments parsed{};
    const int result = parse_engine_arguments(&parsed, static_cast<int>(argv.size() - 1), argv.data());
    engine_output_end();
    if (result == 0) {
        FUZZ_CHECK(parsed.command > CMD_NONE && parsed.command <= CMD_BIN2HEX, "command %d accepted",
                   parsed.command);
        FUZZ_CHECK(parsed.target >= 0 && parsed.target < ENGINE_TARGET_COUNT, "target %d accepted",
                   parsed.target);
    }
    return 0;
}

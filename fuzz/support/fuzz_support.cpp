#include "fuzz_support.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

std::string makeScratchDir() {
    // In memory where there is such a folder: a target may write a file per input.
    const char* base = std::getenv("TMPDIR");
    if (base == nullptr || base[0] == '\0')
        base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/orv-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(fuzzScratchDir(), ignored);
    });
    return pattern;
}

} // namespace

// Never destroyed: the handler that removes the folder runs after the
// destructors of statics made before it was registered.
const std::string& fuzzScratchDir() {
    static const std::string* const dir = new std::string(makeScratchDir());
    return *dir;
}

std::string fuzzWriteScratch(const char* name, std::string_view bytes) {
    const std::string path = fuzzScratchDir() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::abort();
    }
    return path;
}

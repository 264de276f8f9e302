// Runs the engine on this program's own arguments: its log lines go to
// standard error as they are printed, its captured data to standard output,
// and the exit status is the engine's result. No Qt: the program starts as
// fast as a plain C++ one, so whole-process timings measure the engine.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "arguments.h" // the engine's own program name
#include "engine_output.h"
#include "engine_run.h"

namespace {

// Lines as the runner logs them: one per non-empty line, without its
// carriage return.
void write_line(void*, std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
}

void feed_lines(void* context, std::string_view bytes) {
    engine_lines_feed(static_cast<engine_line_buffer*>(context), bytes, write_line, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    // The engine names itself, whatever this program was started as, and
    // gets writable copies of its arguments.
    std::vector<std::string> storage;
    storage.reserve(size_t(argc > 0 ? argc : 1));
    storage.emplace_back(ENGINE_PROGRAM_NAME);
    for (int i = 1; i < argc; ++i)
        storage.emplace_back(argv[i]);
    std::vector<char*> engine_argv;
    engine_argv.reserve(storage.size() + 1);
    for (std::string& arg : storage)
        engine_argv.push_back(arg.data());
    engine_argv.push_back(nullptr);

    engine_line_buffer lines;
    engine_output_begin(feed_lines, &lines);
    const int result = run_engine_command_line(int(storage.size()), engine_argv.data());
    const std::string data = engine_output_end();
    engine_lines_finish(&lines, write_line, nullptr);

    std::fwrite(data.data(), 1, data.size(), stdout);
    std::fflush(stdout);
    return result;
}

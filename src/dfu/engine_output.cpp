/*
 * Routes the engine's printing: error-stream bytes go straight to the sink of the current run, and
 * bytes for any other stream collect in one string. engine_output_begin empties that string and
 * sets the sink, and engine_output_end detaches the sink and hands the string over. The formatted
 * printers and traces work on this shared state, so a run must end before the next begins. The
 * line cutter stands apart from it and works on a buffer that its caller owns.
 */
#include "engine_output.h"

namespace {

// One set for the whole process. Only the thread of the active run touches
// it; the runner's atomic hand-over orders one run's use before the next.
struct engine_output_state {
    std::string output;
    engine_error_sink sink = nullptr;
    void* sink_context = nullptr;
    int debug = 0;
};

engine_output_state g_output;

engine_output_state& state() {
    return g_output;
}

constexpr int kFormatBufferSize = 1024;

const char* base_name(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/' || *p == '\\')
            name = p + 1;
    }
    return name;
}

} // namespace

void engineOutput(FILE* stream, std::string_view bytes) {
    engine_output_state& s = state();
    if (stream != ENGINE_STDERR)
        s.output.append(bytes);
    else if (s.sink)
        s.sink(s.sink_context, bytes);
}

void engine_lines_feed(engine_line_buffer* buffer, std::string_view bytes, engine_line_callback emit_line,
                       void* context) {
    buffer->pending.append(bytes);
    // Lines are handed out in place and the consumed text is dropped once.
    const std::string_view text(buffer->pending);
    size_t begin = 0;
    size_t end;
    // "ab\r\n\ncd" emits "ab", skips the empty line and leaves "cd" pending. The callback gets a
    // view into `pending`, so it must copy what it keeps and must not feed the same buffer.
    while ((end = text.find('\n', begin)) != std::string_view::npos) {
        std::string_view line = text.substr(begin, end - begin);
        begin = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty())
            emit_line(context, line);
    }
    buffer->pending.erase(0, begin);
}

void engine_lines_finish(engine_line_buffer* buffer, engine_line_callback emit_line, void* context) {
    if (!buffer->pending.empty())
        emit_line(context, buffer->pending);
    buffer->pending.clear();
}

int engine_vfprintf(FILE* stream, const char* format, va_list args) {
    char buffer[kFormatBufferSize];
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (length > 0) {
        // vsnprintf returns the uncut length, so a text of 2000 bytes is kept as 1023, the last
        // place holding the terminator, while 2000 is still returned.
        const int kept = length < kFormatBufferSize - 1 ? length : kFormatBufferSize - 1;
        // A raw read prints one byte per call: the captured data is appended
        // without a byte array of its own for each.
        if (stream != ENGINE_STDERR)
            state().output.append(buffer, size_t(kept));
        else
            engineOutput(stream, std::string_view(buffer, size_t(kept)));
    }
    return length;
}

int engine_fprintf(FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = engine_vfprintf(stream, format, args);
    va_end(args);
    return length;
}

void engine_trace(const char* file, const char* function, int line, int level, const char* format, ...) {
    (void)function;
    // The test is strict: a trace of level 50 appears from debug level 51 on.
    if (level >= state().debug)
        return;
    engine_fprintf(ENGINE_STDERR, "%s:%d: ", base_name(file), line);
    va_list args;
    va_start(args, format);
    engine_vfprintf(ENGINE_STDERR, format, args);
    va_end(args);
}

int engine_debug_level() {
    return state().debug;
}

void engine_set_debug_level(int level) {
    state().debug = level;
}

void engine_output_begin(engine_error_sink sink, void* context) {
    engine_output_state& s = state();
    s.output.clear();
    s.sink = sink;
    s.sink_context = context;
    s.debug = 0;
}

std::string engine_output_end() {
    engine_output_state& s = state();
    s.sink = nullptr;
    s.sink_context = nullptr;
    std::string captured;
    // Swapping with a fresh string empties the capture without copying it.
    captured.swap(s.output);
    return captured;
}

#pragma once
// The engine's only way to print. Every engine unit prints through these in
// place of the C library's formatted printing, so that a run inside the
// program turns its error stream into log lines and keeps its standard
// output as captured data.

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#if defined(__GNUC__) || defined(__clang__)
#define ENGINE_PRINTF_FORMAT(format_index, first_arg) __attribute__((format(printf, format_index, first_arg)))
#else
#define ENGINE_PRINTF_FORMAT(format_index, first_arg)
#endif

// The engine's two streams are named like the C library's, but nothing is
// ever written to the process's real streams.
#define ENGINE_STDOUT stdout
#define ENGINE_STDERR stderr

// A trace is shown when the run's debug level is above its level.
enum engine_trace_level {
    ENGINE_TRACE_COMMAND = 40,       // command layer
    ENGINE_TRACE_DIAGNOSTIC = 50,    // Intel HEX and memory-operation diagnostics
    ENGINE_TRACE_ENTRY = 55,         // entry of a memory or Intel HEX operation
    ENGINE_TRACE_ARGUMENTS = 100,    // the argument parser
    ENGINE_TRACE_REQUEST_STEP = 100, // steps of the request layer
    ENGINE_TRACE_REQUEST_CALL = 200, // calls of the request layer
    ENGINE_TRACE_DOWNLOAD_BYTE = 300 // each byte of a download
};

// Formats into a 1024-byte buffer; returns the formatter's result (the full
// length the text would have, or -1). At most 1023 bytes reach the stream.
int engine_fprintf(FILE* stream, const char* format, ...) ENGINE_PRINTF_FORMAT(2, 3);
int engine_vfprintf(FILE* stream, const char* format, va_list args) ENGINE_PRINTF_FORMAT(2, 0);

// Prints "file:line: " and the message on the error stream when the debug
// level is above `level`. `function` is accepted but not printed.
void engine_trace(const char* file, const char* function, int line, int level, const char* format, ...)
    ENGINE_PRINTF_FORMAT(5, 6);

#define ENGINE_TRACE(level, ...) engine_trace(__FILE__, __func__, __LINE__, (level), __VA_ARGS__)

// Raw bytes to a stream: standard error goes to the run's error sink,
// anything else is captured unchanged (NUL bytes included).
void engineOutput(FILE* stream, std::string_view bytes);

// The run's trace level ("--debug"); 0 at the start of every run.
int engine_debug_level();
void engine_set_debug_level(int level);

// Receives the error stream's bytes as they are printed.
using engine_error_sink = void (*)(void* context, std::string_view bytes);

// Resets the engine's process-wide output state at the start of a run and
// sends its error stream to `sink` (null drops it).
void engine_output_begin(engine_error_sink sink, void* context);

// Ends a run: detaches the error sink and returns the captured standard
// output, leaving the capture empty.
std::string engine_output_end();

// Cuts error-stream text into log lines: a line ends at a line feed, one
// carriage return before it is dropped, and empty lines yield nothing.
struct engine_line_buffer {
    std::string pending; // text after the last line feed
};
using engine_line_callback = void (*)(void* context, std::string_view line);
void engine_lines_feed(engine_line_buffer* buffer, std::string_view bytes, engine_line_callback emit_line,
                       void* context);
// A last text without a line end becomes one more line.
void engine_lines_finish(engine_line_buffer* buffer, engine_line_callback emit_line, void* context);

/*
 * Converts between Intel HEX files and raw images, each way through a buffer in memory. For
 * hex2bin the HEX reader fills 16-bit cells, which are then narrowed to bytes and sent to the
 * engine's standard output in one piece. For bin2hex the raw file fills a byte buffer, and the HEX
 * writer prints its records from that. Each command frees the buffer it had allocated before it
 * returns.
 */
#include "hex_convert.h"

#include "engine_output.h"
#include "intel_hex.h"
#include "segment_layout.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Reads up to `size` bytes; the count read.
size_t read_binary(FILE* file, uint8_t* data, size_t size) {
    // fread may deliver less than asked, so reading goes on until the buffer is full or a call
    // yields nothing, be it the end of the file or an error.
    size_t count = 0;
    while (count < size) {
        const size_t got = std::fread(data + count, 1, size - count, file);
        if (got == 0)
            break;
        count += got;
    }
    return count;
}

int bin2hex_from_file(const engine_arguments* args, intel_buffer_in* buffer, uint32_t target_offset) {
    const convert_arguments& convert = args->com_args.convert_args;
    if (convert.file == nullptr || convert.file[0] == '\0') {
        if (!args->quiet)
            engine_fprintf(ENGINE_STDERR, "Invalid filename.\n");
        return -2;
    }
    // "STDIN" is an ordinary file name: the program's standard input is not the user's.
    FILE* file = std::fopen(convert.file, "rb");
    if (file == nullptr) {
        if (!args->quiet)
            engine_fprintf(ENGINE_STDERR, "Error opening %s\n", convert.file);
        return -3;
    }
    // The file's first byte lands in cell 0, whatever `data_start` says, and bytes beyond
    // `total_size` are left unread.
    const size_t count = read_binary(file, buffer->data, buffer->total_size);
    std::fclose(file);
    if (count == 0) {
        if (!args->quiet)
            engine_fprintf(ENGINE_STDERR, "ERROR: no bytes read\n");
        return -4;
    }
    // The count is at least 1 here; with 0 the subtraction would wrap to 0xFFFFFFFF.
    buffer->data_end = static_cast<uint32_t>(count - 1);
    if (!args->quiet)
        engine_fprintf(ENGINE_STDERR, "Read 0x%X bytes, making hex with address offset 0x%X.\n",
                       static_cast<unsigned>(count), target_offset);
    return intel_hex_from_buffer(buffer, convert.force, target_offset);
}

} // namespace

int execute_hex2bin(const engine_arguments* args) {
    intel_buffer_out image;
    if (intel_init_buffer_out(&image, size_t(args->memory_end) + 1, args->flash_page_size) != 0) {
        ENGINE_TRACE(ENGINE_TRACE_ARGUMENTS, "ERROR initializing a buffer.\n");
        return -1;
    }
    // An STM32 image stands where the flash and read commands place it.
    const uint32_t offset = args->device_type == ADC_STM32 ? ENGINE_STM32_FLASH_OFFSET : 0u;
    // A positive result counts bytes outside the memory, so a single such byte already fails the
    // conversion.
    if (intel_hex_to_buffer(args->com_args.convert_args.file, &image, offset, args->quiet) != 0) {
        ENGINE_TRACE(ENGINE_TRACE_ARGUMENTS, "Something went wrong with creating the memory image.\n");
        std::free(image.data);
        return -1;
    }
    // A file without data makes an empty image, not a single blank byte.
    const size_t length = image.data_start > image.data_end ? 0 : size_t(image.data_end) + 1;
    if (!args->quiet)
        engine_fprintf(ENGINE_STDERR, "Dumping 0x%X bytes from address offset 0x%X.\n",
                       static_cast<unsigned>(length), offset);
    std::string bytes(length, '\0');
    // Cells above 0xFF hold no file data. A file with data at 4 and 5 alone gives six bytes, the
    // first four 0xFF.
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>(image.data[i] <= 0xFF ? image.data[i] : 0xFF);
    std::free(image.data);
    engineOutput(ENGINE_STDOUT, bytes);
    return 1;
}

int execute_bin2hex(const engine_arguments* args) {
    segment_layout memory;
    if (!segment_layout_for(args, args->com_args.convert_args.segment, SEGMENT_CONVERT, &memory)) {
        engine_fprintf(ENGINE_STDERR, "Dump not currently supported for this memory.\n");
        return -1;
    }
    intel_buffer_in buffer;
    if (intel_init_buffer_in(&buffer, memory.size, memory.page_size) != 0) {
        ENGINE_TRACE(ENGINE_TRACE_ARGUMENTS, "ERROR initializing a buffer.\n");
        return -1;
    }
    // For flash the records begin at `flash_start`; file bytes before it are read but not written
    // out.
    if (args->com_args.convert_args.segment == ENGINE_SEGMENT_FLASH)
        buffer.data_start = args->flash_start;
    const int result = bin2hex_from_file(args, &buffer, memory.offset);
    std::free(buffer.data);
    return result;
}

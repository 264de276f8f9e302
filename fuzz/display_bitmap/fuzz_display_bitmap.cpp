// A display picture as the instrument sends it: a sequence of chunks (each a
// length byte, then that many bytes, at most 64) into the chunked reader, and
// whatever it completes into the decoder. A complete picture has exactly the
// size its header gives, and a decoded one has its rows inside the file.
#include "fuzz_support.h"

#include "displaybitmap.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader input(data, size);
    DisplayBitmapReader reader;
    DisplayBitmapReader::Status status = DisplayBitmapReader::Status::More;
    qsizetype fed = 0;
    while (status == DisplayBitmapReader::Status::More) {
        const int length = input.byte() % (DisplayBitmapReader::ChunkLength + 1);
        const std::string_view bytes = input.take(size_t(length));
        // A copy of exactly the chunk, so reading past it is caught.
        const std::vector<unsigned char> chunk(bytes.begin(), bytes.end());
        status = reader.add(chunk.data(), int(chunk.size()));
        fed += qsizetype(chunk.size());
        FUZZ_CHECK(reader.chunks() <= DisplayBitmapReader::MaxChunks, "%d chunks read", reader.chunks());
    }
    const QByteArray& picture = reader.picture();
    if (status == DisplayBitmapReader::Status::Complete) {
        FUZZ_CHECK(picture.size() == reader.expectedSize() && picture.size() <= fed,
                   "a complete picture of %lld bytes, %lld expected", (long long)picture.size(),
                   (long long)reader.expectedSize());
        FUZZ_CHECK(picture.startsWith("BM") && picture.at(28) == 1 && picture.at(29) == 0, "not a 1-bit BMP");
    } else {
        FUZZ_CHECK(picture.isEmpty(), "a failed read keeps %lld bytes", (long long)picture.size());
    }

    // The decoder on the completed picture and on the raw input alike.
    for (const QByteArray& file :
         {picture, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))}) {
        DisplayBitmapPixels pixels;
        if (!parseDisplayBitmap(file, pixels))
            continue;
        FUZZ_CHECK(pixels.width > 0 && pixels.height > 0, "a picture of %d x %d", pixels.width,
                   pixels.height);
        FUZZ_CHECK(pixels.rows.size() == pixels.rowBytes * pixels.height && pixels.rows.size() <= file.size(),
                   "rows of %lld bytes from a file of %lld", (long long)pixels.rows.size(),
                   (long long)file.size());
    }
    return 0;
}

#pragma once

// The instrument's display picture: a 1-bit BMP file read in chunks of at
// most 64 bytes, and the pixels it holds. Both work on bytes alone, so what an
// instrument sends is checked before anything is drawn.

#include <QByteArray>
#include <QtGlobal>

#include <array>

class DisplayBitmapReader {
public:
    static constexpr int ChunkLength = 64;
    static constexpr int MaxChunks = 64;

    enum class Status {
        More,       // ask for the next chunk
        Complete,   // picture() holds the whole file
        NotSent,    // nothing came, or no BMP header
        Invalid,    // a size, an offset or a depth out of range
        Incomplete, // the chunks ended before the file did
    };

    // The next chunk, in order from chunk 0. An empty chunk, or one shorter
    // than a whole chunk, ends the read: a short chunk before the end would
    // put every later byte in a wrong place.
    Status add(const unsigned char* data, int length);
    // No further chunk is coming.
    Status finish();

    const QByteArray& picture() const { return picture_; }
    qsizetype expectedSize() const { return expected_; }
    int chunks() const { return chunks_; }

private:
    Status fail(Status status);
    QByteArray picture_;
    qsizetype expected_ = 0;
    int chunks_ = 0;
};

// The pixels of a 1-bit BMP file: rows top first, each `rowBytes` long with
// the leftmost pixel in the most significant bit, and the two colours as
// 0xAARRGGBB.
struct DisplayBitmapPixels {
    int width = 0;
    int height = 0;
    qsizetype rowBytes = 0;
    std::array<quint32, 2> colours{};
    QByteArray rows;
};

// False on any field a picture cannot have; pixels is then left as it was.
bool parseDisplayBitmap(const QByteArray& file, DisplayBitmapPixels& pixels);

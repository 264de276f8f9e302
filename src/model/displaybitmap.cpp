/*
 * Collects a 1-bit BMP picture from chunks and unpacks such a file into top-first pixel rows. The
 * reader works out the full size from the header in the first chunk, then appends until that size
 * is reached or the chunks run out; a caller goes on only while add returns More. The parser
 * doesn't rely on the reader: it checks the header fields again on whatever bytes it is given.
 */
#include "displaybitmap.h"

namespace {

constexpr int HeaderLength = 26; // signature to height
constexpr int DepthEnd = 30;     // bits per pixel at 28..29
constexpr qint64 MinOffset = 54;
constexpr qint64 MaxOffset = 4096;
constexpr qint64 MaxSide = 1024;
constexpr qint64 PaletteOffset = 62; // header and two palette entries

// The casts to quint8 come first because a plain char may be signed, and a byte such as 0xFF would
// otherwise spread its sign over the higher bits. Callers make sure that at + 3 lies within the
// array.
quint32 u32(const QByteArray& b, int at) {
    return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 | quint32(quint8(b[at + 2])) << 16 |
           quint32(quint8(b[at + 3])) << 24;
}

quint16 u16(const QByteArray& b, int at) {
    return quint16(quint8(b[at]) | quint8(b[at + 1]) << 8);
}

// BMP rows are padded to whole groups of four bytes: 128 pixels take 16 bytes, 129 take 20.
qint64 rowLength(qint64 width) {
    return (width + 31) / 32 * 4;
}

// A palette entry is stored as blue, green, red and a fourth byte; that fourth byte is ignored and
// the alpha is always set to 0xFF.
quint32 opaque(const QByteArray& b, int blueAt) {
    return 0xFF000000u | quint32(quint8(b[blueAt + 2])) << 16 | quint32(quint8(b[blueAt + 1])) << 8 |
           quint32(quint8(b[blueAt]));
}

} // namespace

// Clears the collected bytes so that no partial picture can be taken for a whole one.
DisplayBitmapReader::Status DisplayBitmapReader::fail(Status status) {
    picture_.clear();
    return status;
}

// Chunk boundaries matter only for the first chunk, which must hold the header up to the height.
// The chunk count is never reset, so one reader serves one picture.
DisplayBitmapReader::Status DisplayBitmapReader::add(const unsigned char* data, int length) {
    if (length <= 0)
        return finish();
    const int index = chunks_++;
    if (index == 0) {
        const QByteArray head(reinterpret_cast<const char*>(data), qMin(length, HeaderLength));
        if (length < HeaderLength || !head.startsWith("BM"))
            return fail(Status::NotSent);
        const qint64 offset = u32(head, 10);
        const qint64 width = qint32(u32(head, 18));
        // Read as signed, so a negative height, which BMP uses for top-first rows, fails the range
        // check below.
        const qint64 height = qint32(u32(head, 22));
        if (width < 1 || width > MaxSide || height < 1 || height > MaxSide || offset < MinOffset ||
            offset > MaxOffset)
            return fail(Status::Invalid);
        expected_ = offset + rowLength(width) * height;
    }
    const qsizetype before = picture_.size();
    // Bytes past the expected size are cut off, so a last chunk padded to full length still
    // completes the picture. A 128 by 64 picture at offset 62 needs 62 + 16 * 64 = 1086 bytes: 16
    // whole chunks and 62 bytes of the next.
    picture_.append(reinterpret_cast<const char*>(data), qMin<qsizetype>(length, expected_ - before));
    // Only a 1-bit picture has the size worked out above.
    if (before < DepthEnd && picture_.size() >= DepthEnd && u16(picture_, 28) != 1)
        return fail(Status::Invalid);
    // Tested before the short-chunk rule below, because the last chunk of a whole file may well be
    // short.
    if (picture_.size() == expected_)
        return Status::Complete;
    if (length < ChunkLength || chunks_ >= MaxChunks)
        return finish();
    return Status::More;
}

DisplayBitmapReader::Status DisplayBitmapReader::finish() {
    if (chunks_ == 0)
        return Status::NotSent;
    // The emptiness test matters when no size was ever worked out: both sizes are then 0 and would
    // compare as equal.
    if (!picture_.isEmpty() && picture_.size() == expected_)
        return Status::Complete;
    return fail(Status::Incomplete);
}

bool parseDisplayBitmap(const QByteArray& file, DisplayBitmapPixels& pixels) {
    if (file.size() < PaletteOffset || !file.startsWith("BM"))
        return false;
    // 64-bit sums: a width of 0x7FFFFFFF or an offset near 4 GiB must not
    // wrap the size check.
    const qint64 offset = u32(file, 10);
    const qint64 width = qint32(u32(file, 18));
    const qint64 height = qint32(u32(file, 22));
    if (width <= 0 || height <= 0 || u16(file, 28) != 1 || offset < MinOffset)
        return false;
    const qint64 rowBytes = rowLength(width);
    // The largest width gives rows of 2^28 bytes, so even with the largest height the sum stays
    // near 2^59 and fits 64 bits.
    if (qint64(file.size()) < offset + rowBytes * height)
        return false;
    DisplayBitmapPixels out;
    out.width = int(width);
    out.height = int(height);
    out.rowBytes = rowBytes;
    // Pixel data starting before byte 62 leaves no room for two palette entries, so index 0
    // becomes white and index 1 black.
    if (offset < PaletteOffset)
        out.colours = {0xFFFFFFFFu, 0xFF000000u};
    else
        out.colours = {opaque(file, 54), opaque(file, 58)};
    out.rows.reserve(rowBytes * height);
    // The file stores the bottom row first, so the copy runs backwards: with 64 rows, the first
    // one appended is stored row 63.
    for (qint64 i = 0; i < height; ++i)
        out.rows.append(file.constData() + offset + (height - 1 - i) * rowBytes, rowBytes);
    pixels = std::move(out);
    return true;
}

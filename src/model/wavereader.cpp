#include "wavereader.h"

#include "wavetext.h"

#include <QIODevice>

namespace {

// How many bytes at the end of data may be the start of a UTF-8 sequence
// that the next chunk completes. A byte from 0xC0 up is never a continuation,
// so a decoder always begins a fresh sequence there: cutting the bytes there
// decodes both halves exactly as the whole would be decoded.
qsizetype openSequenceLength(const QByteArray& data) {
    for (qsizetype back = 1; back <= 3 && back <= data.size(); ++back) {
        const auto byte = quint8(data[data.size() - back]);
        if (byte >= 0xC0)
            return back;
        if (byte < 0x80)
            return 0;
    }
    return 0;
}

} // namespace

WaveFrameReader::WaveFrameReader(QIODevice* device, qsizetype chunkBytes)
    : device_(device), chunkBytes_(qMax<qsizetype>(1, chunkBytes)) {}

bool WaveFrameReader::fill() {
    QByteArray bytes = std::move(pendingBytes_);
    pendingBytes_.clear();
    const QByteArray chunk = device_->read(chunkBytes_);
    if (chunk.isEmpty())
        atEnd_ = true;
    bytes.append(chunk);
    if (!atEnd_) {
        const qsizetype open = openSequenceLength(bytes);
        pendingBytes_ = bytes.right(open);
        bytes.chop(open);
    }
    // Only the text's very first byte-order mark is dropped, as a decoder of
    // the whole text drops it; one further on is a character.
    if (!firstChunk_ && bytes.startsWith("\xEF\xBB\xBF")) {
        text_.append(QChar(0xFEFF));
        bytes.remove(0, 3);
    }
    if (!bytes.isEmpty())
        firstChunk_ = false;
    text_.append(QString::fromUtf8(bytes));
    return !atEnd_;
}

bool WaveFrameReader::next(WaveFrame& frame) {
    while (!finished_ && !tooLong_) {
        const qsizetype separator = findWaveSeparator(text_, qMax(start_, searched_), waveFrameSeparator);
        QStringView piece;
        if (separator >= 0) {
            piece = QStringView(text_).sliced(start_, separator - start_);
            start_ = separator + waveFrameSeparator.size();
            searched_ = start_;
        } else if (atEnd_) {
            piece = QStringView(text_).sliced(start_);
            finished_ = true;
        } else {
            if (text_.size() - start_ > MaxFrameChars) {
                tooLong_ = true;
                break;
            }
            // Keep only the piece being read, and search on where a separator
            // could still begin.
            text_.remove(0, start_);
            searched_ = qMax<qsizetype>(0, text_.size() - (waveFrameSeparator.size() - 1));
            start_ = 0;
            fill();
            continue;
        }
        if (piece.size() > MaxFrameChars) {
            tooLong_ = true;
            break;
        }
        if (piece.trimmed().isEmpty())
            continue;
        WaveFrame read;
        if (parseWaveFrame(piece, read)) {
            frame = std::move(read);
            return true;
        }
    }
    return false;
}

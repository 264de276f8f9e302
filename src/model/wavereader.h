#pragma once

// Reads a wave file frame by frame, as parseWaveFrames reads its whole text,
// holding no more than one frame's text and a chunk of bytes at a time.

#include "waveframe.h"

#include <QByteArray>
#include <QString>

class QIODevice;

class WaveFrameReader {
public:
    // A frame's text beyond this is no wave file: it ends the read.
    static constexpr qsizetype MaxFrameChars = qsizetype(1) << 20;

    explicit WaveFrameReader(QIODevice* device, qsizetype chunkBytes = 64 * 1024);

    // The next frame with CH1 and CH2 values; false at the end of the data or
    // when a frame's text is too long (frameTooLong()).
    bool next(WaveFrame& frame);
    bool frameTooLong() const { return tooLong_; }

private:
    bool fill();
    QIODevice* device_;
    qsizetype chunkBytes_;
    QByteArray pendingBytes_; // the tail of the last chunk that may begin a UTF-8 sequence
    QString text_;
    qsizetype start_ = 0;    // where the piece being read begins in text_
    qsizetype searched_ = 0; // no frame separator begins before this
    bool firstChunk_ = true;
    bool atEnd_ = false;
    bool finished_ = false;
    bool tooLong_ = false;
};

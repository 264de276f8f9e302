/*
 * Judges an Intel HEX text in one pass, line by line. checkIntelHex turns each line into bytes,
 * tests length, checksum, type and layout in that order, and tracks the address base and the
 * lowest and highest data addresses. The first fault ends the pass with a reason; the end record
 * triggers the checks against the target, and lines after it are not read. isBlankHex is a
 * separate, looser scan that skips lines it cannot use.
 */
#include "intelhexcheck.h"

#include <QCoreApplication>
#include <QList>

#include <algorithm>
#include <optional>

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("Bootloader", text);
}

bool isHexDigit(char c) {
    const char lower = char(c | 0x20);
    // Digits are tested on c itself, since setting bit 0x20 would turn the control character 0x10
    // into '0'.
    return (c >= '0' && c <= '9') || (lower >= 'a' && lower <= 'f');
}

// The bytes of ":" followed by pairs of hex digits, and nothing else.
std::optional<QByteArray> recordBytes(QByteArrayView line) {
    if (line.isEmpty() || line.front() != ':' || line.size() % 2 == 0)
        return std::nullopt;
    const QByteArrayView digits = line.sliced(1);
    // Needed before fromHex, which skips characters that are not hex digits instead of failing.
    if (!std::all_of(digits.begin(), digits.end(), isHexDigit))
        return std::nullopt;
    return QByteArray::fromHex(digits.toByteArray());
}

enum RecordType : quint8 {
    Data = 0,
    EndOfFile = 1,
    Segment = 2,
    StartSegment = 3,
    Linear = 4,
    StartLinear = 5
};

// The layout the engine requires of each record type: load offset 0 and a
// fixed count for the address records, no data in the end record.
bool wellFormed(const QByteArray& record) {
    // The caller must have matched the count to the record's size: with count 2 the record has 7
    // bytes, so record[5] exists.
    const int count = quint8(record[0]);
    const int offset = quint8(record[1]) << 8 | quint8(record[2]);
    switch (quint8(record[3])) {
    case Data:
    case StartSegment:
        return true;
    case EndOfFile:
        return count == 0;
    case Segment:
        return offset == 0 && count == 2 && (quint8(record[5]) & 0x07) == 0;
    case Linear:
        return offset == 0 && count == 2;
    case StartLinear:
        return offset == 0 && count == 4;
    default:
        return false;
    }
}

} // namespace

bool checkIntelHex(const QByteArray& text, const HexTarget& target, QString* reason, quint64* end) {
    auto fail = [reason](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };
    const QString noData = tr("there is no data in it");
    if (text.isEmpty())
        return fail(noData);

    quint64 base = 0;
    quint64 highestEnd = 0;
    quint64 lowestStart = ~quint64(0);
    bool dataSeen = false;
    int lineNumber = 0;
    qsizetype pos = 0;
    while (pos < text.size()) {
        ++lineNumber;
        const qsizetype newline = text.indexOf('\n', pos);
        const bool terminated = newline >= 0;
        QByteArrayView line(text.constData() + pos, (terminated ? newline : text.size()) - pos);
        pos = terminated ? newline + 1 : text.size();
        // Only one carriage return before a newline is dropped; a blank line is then refused as
        // not a record.
        if (terminated && line.endsWith('\r'))
            line.chop(1);

        const std::optional<QByteArray> record = recordBytes(line);
        // Five bytes surround the data: the count, two of offset, the type and the checksum.
        if (!record || record->size() < 5 || record->size() != quint8(record->at(0)) + 5)
            return fail(tr("line %1 is not an Intel HEX record").arg(lineNumber));
        // The sum wraps at 256 and the checksum byte brings it to 0: in :00000001FF, 0x01 + 0xFF =
        // 0x100 leaves 0.
        quint8 sum = 0;
        for (char byte : *record)
            sum += quint8(byte);
        if (sum != 0)
            return fail(tr("line %1 has a bad checksum").arg(lineNumber));
        const int type = quint8(record->at(3));
        if (type > StartLinear)
            return fail(tr("line %1 has the unknown record type %2").arg(lineNumber).arg(type));
        if (!wellFormed(*record))
            return fail(tr("line %1 is not a valid record of type %2").arg(lineNumber).arg(type));
        // The engine needs a line end after every record it reads, the end
        // record included.
        if (!terminated && type == EndOfFile)
            return fail(tr("line %1, the end record, has no line end").arg(lineNumber));

        const int count = quint8(record->at(0));
        const auto word = [&record](int at) {
            return quint64(quint8(record->at(at))) << 8 | quint8(record->at(at + 1));
        };
        switch (type) {
        case Data:
            // An empty data record moves neither bound and does not count as data.
            if (count > 0) {
                const quint64 start = base + word(1);
                dataSeen = true;
                lowestStart = std::min(lowestStart, start);
                highestEnd = std::max(highestEnd, start + quint64(count));
            }
            break;
        case Segment:
            // The base holds until the next address record of either kind. Segment 0x1000 gives
            // 0x10000, as does linear 0x0001 below.
            base = word(4) * 16;
            break;
        case Linear:
            base = word(4) << 16;
            break;
        case EndOfFile:
            if (!dataSeen)
                return fail(noData);
            // highestEnd is one past the last byte, so an image that exactly fills the capacity
            // passes and the message subtracts 1.
            if (target.capacity != 0 && highestEnd > target.capacity)
                return fail(tr("it reaches 0x%1, past the %2 KB of the %3 (a file for another device?)")
                                .arg(QString::number(highestEnd - 1, 16))
                                .arg(target.capacity / 1024)
                                .arg(target.name));
            // One data record starting below the limit is enough to pass.
            if (target.dataBelow != 0 && lowestStart >= target.dataBelow)
                return fail(
                    tr("all its data lies in the bootloader section from 0x%1, which is not programmed")
                        .arg(QString::number(target.dataBelow, 16)));
            if (end)
                *end = highestEnd;
            return true;
        default:
            break; // start addresses say where execution begins, not where data goes
        }
    }
    return fail(dataSeen ? tr("it has no end record (cut short?)") : noData);
}

bool isBlankHex(const QByteArray& text) {
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray& rawLine : lines) {
        const QByteArray line = rawLine.trimmed();
        // A colon and the five bytes of an empty record make 11 characters.
        if (line.size() < 11 || !line.startsWith(':'))
            continue;
        const QByteArray record = QByteArray::fromHex(line.mid(1));
        if (record.size() < 5 || record[3] != 0)
            continue;
        // Skips the four header bytes and the checksum, which are no memory content.
        for (qsizetype i = 4; i < record.size() - 1; ++i) {
            if (quint8(record[i]) != 0xFF)
                return false;
        }
    }
    return true;
}

/*
 * Turns plot frames into comma-separated text and reads such text back. Writing builds up from
 * values to channel lines to a frame body; a recorded frame adds the sampling value in front and a
 * separator behind. Reading goes the other way, passing views into the caller's text down from
 * frames to pieces to fields. Damaged fields and unknown pieces are dropped, and a frame counts
 * once both CH1 and CH2 hold a value.
 */
#include "wavetext.h"

#include <QLocale>

#include <charconv>
#include <cmath>

// Written values cannot imitate either separator: a number has a minus only at its front or in its
// exponent, so ten hyphens in a row do not occur.
const QString waveLineSeparator = QStringLiteral("<*>");
const QString waveFrameSeparator = QStringLiteral("----------");

namespace {

constexpr qsizetype FrameBodyReserve = 0x3000;

// Six significant digits as QString::number(value, 'g', 6) writes them. Plot
// values are almost always whole numbers, which are written directly: a full
// frame is 2560 of them, recorded 33 times a second.
void appendValue(QString& text, double value) {
    // The range check must come before the cast, as converting a double outside int's range is
    // undefined. A million is excluded because six significant digits give "1e+06", and minus zero
    // because an int would lose its sign.
    if (value == std::trunc(value) && std::fabs(value) < 1e6 && !(value == 0 && std::signbit(value))) {
        // The longest text here is -999999, seven characters, so to_chars cannot run out of room.
        char digits[8];
        const auto end = std::to_chars(digits, digits + sizeof digits, int(value)).ptr;
        text.append(QLatin1StringView(digits, end - digits));
    } else {
        text.append(QString::number(value, 'g', 6));
    }
}

} // namespace

// The last value gets a comma too: 1 and 2 under CH1 become "CH1,1,2,". parseChannelValues skips
// the empty field this leaves at the end.
void appendChannelLine(QString& text, QStringView label, const QList<double>& values) {
    text.append(label);
    text.append(QLatin1Char(','));
    for (double value : values) {
        appendValue(text, value);
        text.append(QLatin1Char(','));
    }
}

QString waveFrameText(const QList<double>& ch1, const QList<double>& ch2,
                      const std::array<QList<double>, 8>& bits) {
    QString text;
    text.reserve(FrameBodyReserve);
    appendChannelLine(text, u"CH1", ch1);
    text.append(waveLineSeparator).append(QLatin1Char('\n'));
    appendChannelLine(text, u"CH2", ch2);
    for (int n = 0; n < 8; ++n) {
        text.append(waveLineSeparator).append(QLatin1Char('\n'));
        const char16_t label[] = {u'B', u'i', u't', char16_t(u'0' + n)};
        appendChannelLine(text, QStringView(label, 4), bits[n]);
    }
    return text;
}

QString recordFrameText(int samplingValue, const QList<double>& ch1, const QList<double>& ch2,
                        const std::array<QList<double>, 8>& bits) {
    // The sampling value has no comma in its piece, which is how parseWaveFrame tells it from a
    // channel line.
    QString text = QString::number(samplingValue);
    text.append(waveLineSeparator).append(QLatin1Char('\n'));
    text.append(waveFrameText(ch1, ch2, bits));
    text.append(waveFrameSeparator);
    return text;
}

bool readWaveValue(QStringView field, double& value) {
    // Writers write whole plot values as plain digits: read those at once.
    {
        const qsizetype size = field.size();
        const bool negative = size > 0 && field[0] == u'-';
        qsizetype i = negative ? 1 : 0;
        qint64 whole = 0;
        // Fifteen digits stay below 2^53, so the sum fits qint64 and becomes a double exactly. An
        // empty field or a lone minus falls through to the slower readers.
        if (size > i && size - i <= 15) {
            for (; i < size; ++i) {
                const char16_t c = field[i].unicode();
                if (c < u'0' || c > u'9')
                    break;
                whole = whole * 10 + (c - u'0');
            }
            if (i == size) {
                // Negated as a double so that "-0" keeps its sign, which an integer zero cannot
                // hold.
                value = negative ? -double(whole) : double(whole);
                return true;
            }
        }
    }
    // The common form (digits, a point, an exponent) is read without Qt's
    // locale machinery; std::from_chars rounds as Qt does. Whatever it refuses
    // (a leading '+', damage) is left to Qt, so the verdict stays Qt's.
    char ascii[64];
    bool plain = field.size() < qsizetype(sizeof ascii);
    for (qsizetype i = 0; plain && i < field.size(); ++i) {
        const char16_t c = field[i].unicode();
        plain = c < 0x80;
        ascii[i] = char(c);
    }
    double read = 0;
    bool ok = false;
    if (plain) {
        const auto result = std::from_chars(ascii, ascii + field.size(), read);
        // The number must use up the whole field: on "1.5x" from_chars succeeds but stops at the
        // x.
        ok = result.ec == std::errc() && result.ptr == ascii + field.size();
    }
    if (!ok)
        read = QLocale::c().toDouble(field, &ok);
    // Checked after both readers, since from_chars accepts "nan" and "inf" as numbers. On failure
    // value keeps what it held.
    if (!ok || !std::isfinite(read))
        return false;
    value = read;
    return true;
}

namespace {

// QStringView::trimmed(), without the call for the common field that has no
// blank at either end.
QStringView trimmedField(QStringView field) {
    if (field.isEmpty() || (field.front().unicode() > u' ' && field.front().unicode() < 0x80 &&
                            field.back().unicode() > u' ' && field.back().unicode() < 0x80))
        return field;
    return field.trimmed();
}

} // namespace

qsizetype findWaveSeparator(QStringView text, qsizetype from, QStringView separator) {
    const QChar first = separator.front();
    // Resumes one character after a failed start, so that in "<<*>" the match at 1 is still found.
    // The separator must not be empty, as its first character drives the search.
    for (qsizetype at = text.indexOf(first, from); at >= 0; at = text.indexOf(first, at + 1)) {
        if (text.sliced(at).startsWith(separator))
            return at;
    }
    return -1;
}

QList<double> parseChannelValues(QStringView line) {
    const qsizetype label = line.indexOf(u',');
    if (label < 0)
        return {};
    // The pieces after the label bound the number of values; the list is cut
    // to what was read.
    QList<double> values(line.count(u','));
    double* out = values.data();
    qsizetype count = 0;
    const QChar* text = line.data();
    const qsizetype size = line.size();
    for (qsizetype begin = label + 1; begin <= size;) {
        qsizetype end = begin;
        while (end < size && text[end] != u',')
            ++end;
        const QStringView field = trimmedField(QStringView(text + begin, end - begin));
        // A refused field leaves count alone, so the next good value takes its slot: "CH1,1,x,3"
        // has room for three values and yields 1 and 3.
        if (!field.isEmpty() && readWaveValue(field, out[count]))
            ++count;
        begin = end + 1;
    }
    values.resize(count);
    return values;
}

bool parseWaveFrame(QStringView part, WaveFrame& frame) {
    for (qsizetype begin = 0; begin <= part.size();) {
        qsizetype end = findWaveSeparator(part, begin, waveLineSeparator);
        if (end < 0)
            end = part.size();
        const QStringView piece = part.sliced(begin, end - begin).trimmed();
        // With no further separator this lands beyond the end of part, which ends the loop.
        begin = end + waveLineSeparator.size();
        if (piece.isEmpty())
            continue;
        const qsizetype comma = piece.indexOf(u',');
        if (comma < 0) {
            bool ok = false;
            const int value = piece.toInt(&ok, 10);
            if (ok)
                frame.samplingValue = value;
            continue;
        }
        const QStringView label = piece.first(comma).trimmed();
        if (label == u"CH1") {
            frame.ch1 = parseChannelValues(piece);
        } else if (label == u"CH2") {
            frame.ch2 = parseChannelValues(piece);
        } else if (label.size() == 4 && label.startsWith(u"Bit") && label[3] >= u'0' && label[3] <= u'7') {
            frame.bit[label[3].unicode() - u'0'] = parseChannelValues(piece);
        }
    }
    // Bit lines and the sampling value may be missing. A frame that fails here may already be
    // partly filled.
    return !frame.ch1.isEmpty() && !frame.ch2.isEmpty();
}

bool parseWaveFrames(QStringView text, QList<WaveFrame>& frames) {
    frames.clear();
    for (qsizetype begin = 0; begin <= text.size();) {
        qsizetype end = findWaveSeparator(text, begin, waveFrameSeparator);
        if (end < 0)
            end = text.size();
        const QStringView piece = text.sliced(begin, end - begin);
        begin = end + waveFrameSeparator.size();
        if (piece.trimmed().isEmpty())
            continue;
        // A new frame for each piece, so that a line missing here does not show the previous
        // frame's values.
        WaveFrame frame;
        if (parseWaveFrame(piece, frame))
            frames.append(std::move(frame));
    }
    return !frames.isEmpty();
}

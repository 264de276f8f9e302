// The wave text: writers against files written by hand, readers over the
// edge cases of the format, and the streaming reader against the whole-text
// reader at every small chunk size.

#include "wavereader.h"
#include "wavetext.h"

#include <QBuffer>
#include <QFile>
#include <QLocale>
#include <QRandomGenerator>
#include <QTest>

#include <cmath>

// Drives the text writers, the whole-text parser and the chunked reader, and compares their
// results with stored bytes, with Qt's own number conversion and with each other. Table-driven
// tests come in pairs: the slot ending in _data fills typed columns, and its partner runs once per
// row and fetches them by name. The parser's result serves as the expected value for the streamed
// one, so the parser is first held to literal values. Pseudo-random frames come from fixed seeds,
// so a failure repeats on the next run. Lists of doubles travel as a column type, which is why
// they are declared to the meta-type system.
Q_DECLARE_METATYPE(QList<double>)

namespace {

using Bits = std::array<QList<double>, 8>;

// The directory macro must expand to a string literal, because it is joined to the slash at
// compile time. A file that can't be opened ends the whole run through qFatal, so an absent file
// can't pass as empty expected bytes.
QByteArray golden(const char* name) {
    QFile file(QStringLiteral(ORV_WAVE_GOLDEN "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("golden file %s missing", name);
    return file.readAll();
}

// Puts the line separator between the two channel lines only. Whatever is passed as extra must
// bring its own leading <*>, or it would run on as further text of the CH2 line.
QString body(const QString& ch1Line, const QString& ch2Line, const QString& extra = {}) {
    return ch1Line + QStringLiteral("<*>\n") + ch2Line + extra;
}

// Collects frames until next() returns false. The buffer is declared before the reader that points
// to it, so it is destroyed after it. One WaveFrame is reused for each call and copied into the
// list.
QList<WaveFrame> readStreaming(const QByteArray& bytes, qsizetype chunk, bool* tooLong = nullptr) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    WaveFrameReader reader(&buffer, chunk);
    QList<WaveFrame> frames;
    WaveFrame frame;
    while (reader.next(frame))
        frames.append(frame);
    // Asked after the loop, since next() returns false both at a normal end and after an oversized
    // frame; this flag tells the two apart.
    if (tooLong)
        *tooLong = reader.frameTooLong();
    return frames;
}

// Compares doubles exactly, with no tolerance, and includes the eight bit lists, so an empty list
// matches only an empty one. A NaN would make even identical frames differ.
bool sameFrames(const QList<WaveFrame>& a, const QList<WaveFrame>& b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].samplingValue != b[i].samplingValue || a[i].ch1 != b[i].ch1 || a[i].ch2 != b[i].ch2 ||
            a[i].bit != b[i].bit)
            return false;
    }
    return true;
}

WaveFrame generatedFrame(QRandomGenerator& random, int points, int samplingValue) {
    WaveFrame frame;
    frame.samplingValue = samplingValue;
    for (int i = 0; i < points; ++i) {
        // Plot values as drawn: position + 2 x (255 - sample), with a
        // negative position now and then, and half values from averaging.
        const int position = int(random.bounded(256)) - 128;
        // With position from -128 to 127 and a sample from 0 to 255, values run from -128 to 637.
        // The half added to CH2 gives at most 637.5, which fits the six significant digits
        // written, so a round trip can be compared exactly.
        frame.ch1.append(position + 2 * (255 - int(random.bounded(256))));
        frame.ch2.append(position + 2 * (255 - int(random.bounded(256))) + 0.5 * random.bounded(2));
    }
    // Fills the even-numbered bits only and leaves the odd ones empty, so both kinds go through
    // the round trip. Bit 2, for example, alternates at random between 40 and 50.
    for (int n = 0; n < 8; n += 2) {
        for (int i = 0; i < points; ++i)
            frame.bit[n].append(n * 20 + 10 * int(random.bounded(2)));
    }
    return frame;
}

} // namespace

class TestWaveText : public QObject {
    Q_OBJECT

private slots:
    void writersMatchTheHandWrittenFiles() {
        const QList<double> ch1{256, 258};
        const QList<double> ch2{300};
        const Bits bits;
        QCOMPARE(waveFrameText(ch1, ch2, bits).toUtf8(), golden("body.qvz"));
        QCOMPARE((recordFrameText(12, ch1, ch2, bits) + recordFrameText(12, ch1, ch2, bits)).toUtf8(),
                 golden("record12.qvz"));
    }

    void readersGiveTheHandWrittenFramesBack() {
        QList<WaveFrame> frames;
        QVERIFY(parseWaveFrames(QString::fromUtf8(golden("body.qvz")), frames));
        QCOMPARE(frames.size(), 1);
        QCOMPARE(frames[0].samplingValue, -1);
        // The extra parentheses keep the commas inside the braces from being taken as separators
        // between macro arguments.
        QCOMPARE(frames[0].ch1, (QList<double>{256, 258}));
        QCOMPARE(frames[0].ch2, (QList<double>{300}));
        for (const auto& bit : frames[0].bit)
            QVERIFY(bit.isEmpty());

        // The list still holds the frame from the first parse. The count of 2 below therefore also
        // shows that parsing replaces the list's content instead of adding to it.
        QVERIFY(parseWaveFrames(QString::fromUtf8(golden("record12.qvz")), frames));
        QCOMPARE(frames.size(), 2);
        for (const WaveFrame& frame : frames) {
            QCOMPARE(frame.samplingValue, 12);
            QCOMPARE(frame.ch1, (QList<double>{256, 258}));
        }
    }

    // Values are written as Qt writes a double to six significant digits.
    void valuesAreWrittenAsQtWritesThem_data() {
        QTest::addColumn<double>("value");
        // The values sit on both sides of the switch to exponent form: 999999 stays as it is,
        // while 1e6 becomes 1e+06 and 1234567 is rounded to 1.23457e+06. Negative zero keeps its
        // sign.
        for (double v : {256.0, 99.5, -128.0, 0.0, -0.0, 1.0, 999999.0, 1e6, -999999.0, 1234567.0, 0.1, 1e-7,
                         512.25, -0.5, 3.14159265, 1e300, 5e-324})
            QTest::addRow("%g", v) << v;
    }
    void valuesAreWrittenAsQtWritesThem() {
        QFETCH(double, value);
        QString text;
        appendChannelLine(text, u"CH1", {value});
        QCOMPARE(text, QStringLiteral("CH1,") + QString::number(value, 'g', 6) + QLatin1Char(','));
    }

    // Fields are read as Qt reads a double in the C locale, but for the
    // values no plot value can be.
    void fieldsAreReadAsQtReadsThem_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("finiteOnly");
        // These rows carry no expected result; it is taken from QLocale when the test runs.
        // Malformed and out-of-range texts can thus stand beside valid ones.
        for (const char* f : {"256",
                              "+5",
                              ".5",
                              "5.",
                              "1e5",
                              "1.e5",
                              "-.5",
                              "-0",
                              "00012",
                              "1E5",
                              "0e999999",
                              "4.9e-324",
                              "1.7976931348623157e308",
                              "1e-400",
                              "1e400",
                              "0x10",
                              "1e",
                              "+-5",
                              "--5",
                              ".",
                              "e5",
                              "\u0661",
                              "12 3"})
            QTest::newRow(f) << QString::fromUtf8(f) << false;
        for (const char* f : {"nan", "NaN", "inf", "INF", "-inf"})
            QTest::newRow(f) << QString::fromUtf8(f) << true;
    }
    void fieldsAreReadAsQtReadsThem() {
        QFETCH(QString, field);
        QFETCH(bool, finiteOnly);
        bool qtOk = false;
        const double qtValue = QLocale::c().toDouble(field, &qtOk);
        // A marker that no row spells, so a rejected field can be seen to leave the caller's
        // variable untouched.
        double value = -7;
        const bool ok = readWaveValue(field, value);
        if (finiteOnly) {
            // Makes sure Qt does accept the text. Otherwise the row would show no difference
            // between the two readers.
            QVERIFY(qtOk);
            QVERIFY(!ok);
            QCOMPARE(value, -7.0);
            return;
        }
        QCOMPARE(ok, qtOk);
        if (ok)
            QCOMPARE(value, qtValue);
    }

    void readerEdgeCases_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("samplingValue");
        QTest::addColumn<QList<double>>("ch1");
        QTest::addColumn<QList<double>>("bit7");
        const QList<double> one{1};
        const QList<double> none;
        QTest::newRow("lower-case label ignored")
            << body("ch1,1,2,", "CH2,1,", "<*>\nCH1,1,") << 1 << -1 << one << none;
        // CH1 without a CH2 line doesn't count as a frame, so the parser returns false and the
        // list stays empty.
        QTest::newRow("CH1 alone is dropped") << QStringLiteral("CH1,1,2,") << 0 << -1 << none << none;
        QTest::newRow("Bit8 and Bit07 ignored, Bit7 kept")
            << body("CH1,1,", "CH2,1,", "<*>\nBit8,5,<*>\nBit07,6,<*>\nBit7,1,") << 1 << -1 << one << one;
        QTest::newRow("damaged fields lose only themselves")
            << body("CH1,1,x,,2,", "CH2,1,") << 1 << -1 << QList<double>{1, 2} << none;
        QTest::newRow("nan and inf are damaged fields")
            << body("CH1,nan,1,inf,-inf,NaN,2,", "CH2,1,") << 1 << -1 << QList<double>{1, 2} << none;
        QTest::newRow("1e400 is a damaged field") << body("CH1,1e400,1,", "CH2,1,") << 1 << -1 << one << none;
        QTest::newRow("header between blanks")
            << " 15 <*>\n" + body("CH1,1,", "CH2,1,") << 1 << 15 << one << none;
        QTest::newRow("header 15a ignored")
            << "15a<*>\n" + body("CH1,1,", "CH2,1,") << 1 << -1 << one << none;
        // The number is too large for a 32-bit int. The sampling value stays at -1, the mark for
        // no header, rather than becoming a wrapped number.
        QTest::newRow("11-digit header ignored")
            << "12345678901<*>\n" + body("CH1,1,", "CH2,1,") << 1 << -1 << one << none;
        // All of this is one frame, as no hyphen separator occurs: 3 gives way to 4, and CH1
        // changes from {5} to {1}.
        QTest::newRow("later header and line replace earlier ones")
            << "3<*>\n" + body("CH1,5,", "CH2,1,", "<*>\n4<*>\nCH1,1,") << 1 << 4 << one << none;
        QTest::newRow("CR LF") << QStringLiteral("12<*>\r\nCH1,1,<*>\r\nCH2,1,<*>\r\nBit7,1,----------\r\n")
                               << 1 << 12 << one << one;
        QTest::newRow("separators and blanks only")
            << QStringLiteral(" \n----------\r\n<*>  ----------\t") << 0 << -1 << none << none;
        // The first ten hyphens close the frame. The eleventh is left in front of the 2, so the
        // next header reads as -2.
        QTest::newRow("11 hyphens: one more in the next frame's header")
            << "12<*>\n" + body("CH1,9,", "CH2,1,") + "-----------2<*>\n" + body("CH1,1,", "CH2,1,") << 2
            << -2 << one << none;
        // Two separators in a row enclose nothing, and nothing isn't counted, so there are 2
        // frames and not 3. The second has no header and gets -1: the 7 isn't carried over.
        QTest::newRow("20 hyphens: an empty frame between")
            << "7<*>\n" + body("CH1,9,", "CH2,1,") + "--------------------" + body("CH1,1,", "CH2,1,") << 2
            << -1 << one << none;
        QTest::newRow("text after the last separator is a frame")
            << "7<*>\n" + body("CH1,9,", "CH2,1,") + "----------" + body("CH1,1,", "CH2,1,") << 2 << -1 << one
            << none;
    }
    // The last frame read is the one the row's columns describe.
    void readerEdgeCases() {
        QFETCH(QString, text);
        QFETCH(int, frames);
        QFETCH(int, samplingValue);
        QFETCH(QList<double>, ch1);
        QFETCH(QList<double>, bit7);
        QList<WaveFrame> read;
        QCOMPARE(parseWaveFrames(text, read), frames > 0);
        QCOMPARE(read.size(), frames);
        // last() must not be called on an empty list, so rows that expect no frame stop at the
        // size check.
        if (frames > 0) {
            QCOMPARE(read.last().samplingValue, samplingValue);
            QCOMPARE(read.last().ch1, ch1);
            QCOMPARE(read.last().bit[7], bit7);
        }
        // A chunk of 7 is shorter than the ten-hyphen separator, so each separator in these texts
        // is split between reads.
        QVERIFY(sameFrames(readStreaming(text.toUtf8(), 7), read));
    }

    void recordedFramesReadBackEqual() {
        QRandomGenerator random(20261226);
        QList<WaveFrame> written;
        QString text;
        for (int i = 0; i < 12; ++i) {
            written.append(generatedFrame(random, i % 2 ? 128 : 256, i % 22));
            const WaveFrame& f = written.last();
            text += recordFrameText(f.samplingValue, f.ch1, f.ch2, f.bit);
        }
        QList<WaveFrame> read;
        QVERIFY(parseWaveFrames(text, read));
        // Here i % 22 equals i, so the twelve sampling values are 0 to 11 and a swapped or lost
        // frame shows up.
        QVERIFY(sameFrames(read, written));
        // A saved body holds no time base.
        QVERIFY(parseWaveFrames(waveFrameText(written[0].ch1, written[0].ch2, written[0].bit), read));
        QCOMPARE(read.size(), 1);
        // The frame was generated with sampling value 0, so -1 shows that the header is absent and
        // not merely read as zero.
        QCOMPARE(read[0].samplingValue, -1);
        QCOMPARE(read[0].ch2, written[0].ch2);
    }

    // Whatever the chunking, the streaming reader yields what the whole
    // text yields, also where a separator, a CR LF, a byte-order mark or a
    // multi-byte or broken UTF-8 sequence falls across two chunks (a no-break
    // space or an em space is trimmed like a blank, so a misread one shows).
    void streamingReaderAgreesAtEveryChunkSize_data() {
        QTest::addColumn<QByteArray>("bytes");
        QRandomGenerator random(7);
        QByteArray recording;
        for (int i = 0; i < 3; ++i) {
            const WaveFrame f = generatedFrame(random, 16, 12 + i);
            recording += recordFrameText(f.samplingValue, f.ch1, f.ch2, f.bit).toUtf8();
        }
        QTest::newRow("golden body") << golden("body.qvz");
        QTest::newRow("golden recording") << golden("record12.qvz");
        QTest::newRow("generated recording") << recording;
        QTest::newRow("CR LF and blanks")
            << QByteArray("12<*>\r\nCH1,1,<*>\r\nCH2,1,\r\n----------\r\n \r\n");
        // The literals are split after the hex escapes because an escape takes in every hex digit
        // that follows; "\xBF3" would be read as one escape. The second mark comes after a
        // separator, where decoding each frame as a new text could treat it differently from
        // decoding the whole.
        QTest::newRow("byte-order marks") << QByteArray("\xEF\xBB\xBF"
                                                        "3<*>CH1,1,<*>CH2,2,----------"
                                                        "\xEF\xBB\xBF"
                                                        "4<*>CH1,1,<*>CH2,2,");
        QTest::newRow("UTF-8 and broken UTF-8")
            << QByteArray("\xC2\xA0"
                          "5\xC2\xA0<*>CH1,1,\xC3\xA9,2,\xE2\x80\x83"
                          "3,<*>CH2,\xF0\x9F\x98\x80"
                          "1,2,"
                          "\xE2\x82"
                          "----------6<*>CH1,1,<*>CH2,2,\x80\xC3<*>\xE2\x82");
        // The two literals join into one long run that holds several separators, while the runs at
        // the start and end are too short to be one. The reader must group the hyphens alike
        // wherever a chunk ends.
        QTest::newRow("hyphen runs") << QByteArray(
            "---------1<*>CH1,1,<*>CH2,1,-----------"
            "------------------------------2<*>CH1,1,<*>CH2,1,---------");
        QTest::newRow("empty") << QByteArray();
    }
    void streamingReaderAgreesAtEveryChunkSize() {
        QFETCH(QByteArray, bytes);
        QList<WaveFrame> whole;
        // The return value is ignored because the empty row rightly gives false; both readers then
        // have to yield no frames.
        parseWaveFrames(QString::fromUtf8(bytes), whole);
        for (int chunk = 1; chunk <= 64; ++chunk) {
            // Starts as true so that the check below passes only if the reader's own flag has been
            // stored.
            bool tooLong = true;
            const QList<WaveFrame> streamed = readStreaming(bytes, chunk, &tooLong);
            QVERIFY2(sameFrames(streamed, whole), qPrintable(QStringLiteral("chunk %1").arg(chunk)));
            QVERIFY(!tooLong);
        }
    }

    void aFrameTextOverTheLimitEndsTheRead() {
        QByteArray bytes = QByteArray("1<*>CH1,1,<*>CH2,2,----------");
        bytes += "CH1,";
        // The digits alone fill the limit, and the label before them pushes the frame's text over
        // it.
        bytes += QByteArray(WaveFrameReader::MaxFrameChars, '1');
        // A well-formed frame follows the oversized one. Only the first frame may come back, which
        // shows that reading stops there instead of skipping ahead.
        bytes += ",<*>CH2,2,----------2<*>CH1,1,<*>CH2,2,";
        bool tooLong = false;
        const QList<WaveFrame> frames = readStreaming(bytes, 64 * 1024, &tooLong);
        QVERIFY(tooLong);
        QCOMPARE(frames.size(), 1);
        QCOMPARE(frames[0].samplingValue, 1);
    }
};

// Supplies main() and runs the private slots. The .moc include that follows is needed because the
// Q_OBJECT class is defined in a source file; without it the meta-object code would be missing at
// link time.
QTEST_MAIN(TestWaveText)
#include "tst_wavetext.moc"

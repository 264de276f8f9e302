// The read-out texts, the levels of automatic cursors and the decode of
// logic bytes, from hand-worked numbers.

#include "cursorreadouts.h"
#include "scaletables.h"

#include <QLocale>
#include <QTest>

#include <cmath>
#include <limits>

using readouts::PlacedLevels;
using readouts::SerialWindow;

// SerialWindow is a column type in the serialByte table, so the meta-type system has to know it.
// The macro specialises a Qt template and therefore has to stand at global scope, outside the
// namespace below.
Q_DECLARE_METATYPE(SerialWindow)

namespace {

// Width of the screen in keys. The hand-worked numbers below count two keys to one of 128 columns,
// so a key difference of 128 is 64 columns, or 4 divisions of 16.
constexpr int Screen = 256;

// 256 or 128 logic bytes with `bit` high at the indices in [from, to].
QList<quint8> bitHigh(int count, int bit, int from, int to) {
    // All other bits stay 0, so a row that asks for a different bit than the one set has to read
    // low throughout.
    QList<quint8> bytes(count, 0);
    // The second condition cuts the range at the end of the list, so `to` may exceed it. Nothing
    // guards `from`, which has to be 0 or more.
    for (int i = from; i <= to && i < count; ++i)
        bytes[i] = quint8(1 << bit);
    return bytes;
}

} // namespace

// Most tests are pairs: the _data slot fills a table, and the slot of the same name runs once per
// row and compares the result of a readouts function with the columns.
class TestCursorReadouts : public QObject {
    Q_OBJECT

private slots:
    // QTest calls this after each row, also when a comparison has failed and left the test early.
    // Without it the German default locale set by two of the tests would leak into the ones that
    // follow.
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void timeTexts_data() {
        QTest::addColumn<int>("timeBase");
        QTest::addColumn<int>("cursorA");
        QTest::addColumn<int>("cursorB");
        QTest::addColumn<QString>("deltaT");
        QTest::addColumn<QString>("inverse");
        // 8 µs a division, 16 steps a division: 50 columns of 128 are 25 µs.
        QTest::newRow("8µs, 50 and 150") << 0 << 50 << 150 << "ΔT =  25.00 µs"
                                         << "1/ΔT =  40.00 kHz";
        // The difference is taken without sign, so swapping the cursors changes neither text.
        QTest::newRow("B left of A") << 0 << 150 << 50 << "ΔT =  25.00 µs"
                                     << "1/ΔT =  40.00 kHz";
        // A time of zero has no inverse, so dashes stand in place of a frequency, without a unit.
        QTest::newRow("same key") << 0 << 100 << 100 << "ΔT =  0.000 µs"
                                  << "1/ΔT = --";
        // Key 3 is column 1.5 of 128, counted as 1.
        QTest::newRow("columns truncate") << 0 << 3 << 0 << "ΔT =  0.500 µs"
                                          << "1/ΔT =  2000 kHz";
        // Keys 0 and 128 are 64 columns or 4 divisions apart: 4 × 500 µs = 2000 µs, and its
        // inverse is 500 Hz. The unit follows the time base, not the size of the number, hence
        // 0.500 kHz here and Hz from the 1 ms row on.
        QTest::newRow("500µs still in kHz") << 6 << 0 << 128 << "ΔT =  2000 µs"
                                            << "1/ΔT =  0.500 kHz";
        QTest::newRow("1ms in Hz") << 7 << 0 << 128 << "ΔT =  4.000 ms"
                                   << "1/ΔT =  250.0 Hz";
        QTest::newRow("0.5s in s and Hz") << 15 << 0 << 128 << "ΔT =  2.000 s"
                                          << "1/ΔT =  0.500 Hz";
        // 0.01875 s is shown as 0.019 s, and 1/ΔT is that of 0.019 s, not
        // the 53.33 Hz of the unrounded time.
        QTest::newRow("inverse of the shown time") << 13 << 0 << 6 << "ΔT =  0.019 s"
                                                   << "1/ΔT =  52.63 Hz";
    }
    // The texts are the same under a locale that writes a decimal comma.
    void timeTexts() {
        QFETCH(int, timeBase);
        QFETCH(int, cursorA);
        QFETCH(int, cursorB);
        QFETCH(QString, deltaT);
        QFETCH(QString, inverse);
        // The same index picks the table's text and goes to timeTexts as a number, so the two
        // arguments agree. The table holds UTF-8, which matters for the µ sign.
        const QString timeDiv = QString::fromUtf8(timeDivTable[std::size_t(timeBase)]);
        for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::German, QLocale::Germany)}) {
            QLocale::setDefault(locale);
            const readouts::TimeTexts texts =
                readouts::timeTexts(timeDiv, timeBase, cursorA, cursorB, Screen);
            QCOMPARE(texts.deltaT, deltaT);
            QCOMPARE(texts.inverseDeltaT, inverse);
        }
    }

    void voltageTexts_data() {
        QTest::addColumn<int>("gain");
        QTest::addColumn<int>("storedA");
        QTest::addColumn<int>("storedB");
        QTest::addColumn<QString>("deltaV");
        QTest::addColumn<QString>("va");
        QTest::addColumn<QString>("vb");
        QTest::newRow("on the zero line") << 0 << 256 << 256 << "ΔV =  0.000 V"
                                          << "Va =  0.000 V"
                                          << "Vb =  0.000 V";
        // Stored level 256 is the zero line and 64 levels make a division, so 320 is 64 / 64 ×
        // 5.12 V = 5.12 V. ΔV is Vb minus Va, which makes it negative here.
        QTest::newRow("a division above, 5.12 V") << 0 << 320 << 256 << "ΔV = -5.120 V"
                                                  << "Va =  5.120 V"
                                                  << "Vb =  0.000 V";
        QTest::newRow("half a division, 80 mV") << 6 << 224 << 288 << "ΔV =  80.00 mV"
                                                << "Va = -40.00 mV"
                                                << "Vb =  40.00 mV";
        // At 1.28 V a division one level is 0.02 V. Level 0 gives -256 × 0.02 = -5.12 V and level
        // 511 gives 255 × 0.02 = 5.10 V, so the range is one step shorter above the zero line than
        // below it.
        QTest::newRow("ends of the range, 1.28 V") << 2 << 0 << 511 << "ΔV =  10.22 V"
                                                   << "Va = -5.120 V"
                                                   << "Vb =  5.100 V";
    }
    void voltageTexts() {
        QFETCH(int, gain);
        QFETCH(int, storedA);
        QFETCH(int, storedB);
        // Only the locale with a decimal comma is tried here; the expected texts all have a point,
        // so a number formatted through the default locale would fail.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const readouts::VoltageTexts texts =
            readouts::voltageTexts(gainTable[std::size_t(gain)], storedA, storedB);
        QTEST(texts.deltaV, "deltaV");
        QTEST(texts.va, "va");
        QTEST(texts.vb, "vb");
    }

    // The stored level is the plot level moved so that the zero line falls on 256: with the zero
    // line at 300, plot level 44 is stored as 44 - 300 + 256 = 0. Levels are cut off where the
    // stored one would leave 0 to 511, while handles are held separately between 8 and 504.
    void placeLevels_data() {
        QTest::addColumn<double>("a");
        QTest::addColumn<double>("b");
        QTest::addColumn<int>("zeroLevel");
        QTest::addColumn<int>("levelA");
        QTest::addColumn<int>("levelB");
        QTest::addColumn<int>("storedA");
        QTest::addColumn<int>("storedB");
        QTest::addColumn<int>("handleA");
        QTest::addColumn<int>("handleB");
        // The handle stays inside the plot; the stored level is the trace's.
        QTest::newRow("lowest 3") << 3.0 << 446.0 << 256 << 3 << 446 << 3 << 446 << 8 << 446;
        // Fractions are dropped, not rounded: 62.9 becomes 62 and 445.5 becomes 445.
        QTest::newRow("toward zero") << 62.9 << 445.5 << 256 << 62 << 445 << 62 << 445 << 62 << 445;
        // Values this large do not fit an int, and converting them directly is undefined in C++.
        // The expected levels are the ends of the range, so the limit has to apply before the
        // conversion.
        QTest::newRow("1e300") << -1e300 << 1e300 << 256 << 0 << 511 << 0 << 511 << 8 << 504;
        QTest::newRow("1e300, zero line moved up")
            << -1e300 << 1e300 << 300 << 44 << 555 << 0 << 511 << 44 << 504;
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("infinity, zero line moved down")
            << -inf << inf << 200 << -56 << 455 << 0 << 511 << 8 << 455;
    }
    void placeLevels() {
        QFETCH(double, a);
        QFETCH(double, b);
        QFETCH(int, zeroLevel);
        const std::optional<PlacedLevels> placed = readouts::placeLevels(a, b, zeroLevel);
        // The result is optional and is dereferenced below, so the test has to stop here when it
        // is empty.
        QVERIFY(placed);
        QTEST(placed->levelA, "levelA");
        QTEST(placed->levelB, "levelB");
        QTEST(placed->storedA, "storedA");
        QTEST(placed->storedB, "storedB");
        QTEST(readouts::handleLevel(placed->levelA), "handleA");
        QTEST(readouts::handleLevel(placed->levelB), "handleB");
    }

    // A follow that meets a break in the trace, and a wave without values.
    void nothingIsPlaced() {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // One value that is not a number is enough to place neither cursor, whichever of the two
        // it is.
        QVERIFY(!readouts::placeLevels(nan, 100, 256));
        QVERIFY(!readouts::placeLevels(100, nan, 256));
        // The two calls differ only in their first argument, so it alone decides: with 0 nothing
        // is placed although the other numbers are valid, and with 1 the equal extremes are
        // accepted.
        QVERIFY(!readouts::placeAtExtremes(0, 0, 0, 256));
        QVERIFY(readouts::placeAtExtremes(1, 0, 0, 256));
    }

    // One byte a division: at a fast time base two keys a byte.
    void parallelBytes() {
        QList<quint8> fast(128);
        for (int i = 0; i < 128; ++i)
            fast[i] = quint8(i);
        QCOMPARE(readouts::decodeStep(128), 2);
        QCOMPARE(readouts::byteAtKey(fast, 64, 2), quint8(32));
        // Key 300 would be byte 150 of 128, so the index is held at the last byte, 127.
        QCOMPARE(readouts::byteAtKey(fast, 300, 2), quint8(127));
        QList<quint8> slow(256);
        for (int i = 0; i < 256; ++i)
            slow[i] = quint8(i);
        QCOMPARE(readouts::decodeStep(256), 1);
        QCOMPARE(readouts::byteAtKey(slow, 224, 1), quint8(224));
        QCOMPARE(readouts::hexByte(0x0A), QStringLiteral("0A"));
        QCOMPARE(readouts::hexByte(0xFF), QStringLiteral("FF"));
        QCOMPARE(readouts::hexByte(0), QStringLiteral("00"));
        // Under the lowest logic trace, unless the block sits at the bottom.
        QCOMPARE(readouts::parallelLabelLevel(3), 145.0);
        // The block fits from position 1 upwards; at position 0 there is no room left for labels
        // under it.
        QVERIFY(readouts::parallelLabelsFit(3));
        QVERIFY(readouts::parallelLabelsFit(1));
        QVERIFY(!readouts::parallelLabelsFit(0));
    }

    void serialWindow_data() {
        QTest::addColumn<bool>("cursors");
        QTest::addColumn<int>("cursorA");
        QTest::addColumn<int>("cursorB");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        // The cursor positions are ignored when the cursors are off. The end is 254, not 256,
        // because that is the key of the last of the 128 columns.
        QTest::newRow("whole screen") << false << 50 << 150 << 0.0 << 254.0;
        QTest::newRow("time cursors") << true << 50 << 150 << 50.0 << 150.0;
        // Odd keys fall back to the even key of their column: 51 / 2 is column 25, which is key
        // 50.
        QTest::newRow("down to 128ths") << true << 51 << 151 << 50.0 << 150.0;
    }
    void serialWindow() {
        QFETCH(bool, cursors);
        QFETCH(int, cursorA);
        QFETCH(int, cursorB);
        const SerialWindow window = readouts::serialWindow(cursors, cursorA, cursorB, Screen);
        QTEST(window.start, "start");
        QTEST(window.end, "end");
    }

    void serialByte_data() {
        QTest::addColumn<QList<quint8>>("bytes");
        QTest::addColumn<int>("bit");
        QTest::addColumn<SerialWindow>("window");
        QTest::addColumn<QString>("text");
        const SerialWindow screen{0, 254};
        // Over the screen a cell's points are 7.94 keys apart: 7, 15, 23 for
        // the first, 39, 47, 55 for the second, 230, 238, 246 for the last.
        QTest::newRow("high in the first eighth") << bitHigh(256, 2, 0, 31) << 2 << screen << "80";
        QTest::newRow("always high") << bitHigh(256, 2, 0, 255) << 2 << screen << "FF";
        // Only the requested bit counts: bit 3 is high in all bytes, yet decoding bit 2 gives 00.
        QTest::newRow("another bit high") << bitHigh(256, 3, 0, 255) << 2 << screen << "00";
        // Cells run from the most significant bit on the left to the least significant on the
        // right, so the last eighth alone gives 01 where the first gave 80.
        QTest::newRow("high in the last eighth") << bitHigh(256, 5, 224, 255) << 5 << screen << "01";
        // Of the first cell's points 7, 15 and 23 only 15 is high, and the cell still reads 1: one
        // high point is enough.
        QTest::newRow("one point of a cell") << bitHigh(256, 0, 15, 15) << 0 << screen << "80";
        // Between the time cursors at 50 and 150 the first cell reads
        // samples 53, 56 and 59; the whole screen meets 55 in its second.
        QTest::newRow("window of the time cursors")
            << bitHigh(256, 0, 53, 59) << 0 << SerialWindow{50, 150} << "80";
        QTest::newRow("same bytes, whole screen") << bitHigh(256, 0, 53, 59) << 0 << screen << "40";
        // 128 bytes, two keys each: points 7, 15, 23 are bytes 3, 7, 11.
        QTest::newRow("fast time base") << bitHigh(128, 7, 0, 15) << 7 << screen << "80";
    }
    void serialByte() {
        QFETCH(QList<quint8>, bytes);
        QFETCH(int, bit);
        QFETCH(SerialWindow, window);
        // The step comes from the number of bytes, 2 for 128 and 1 for 256, so the fast row
        // exercises the same path as the others without a column of its own.
        const int step = readouts::decodeStep(bytes.size());
        QTEST(readouts::hexByte(readouts::serialByte(bytes, bit, window, step)), "text");
    }
};

// The functions under test need no application object or event loop, so the test runs without
// either.
QTEST_APPLESS_MAIN(TestCursorReadouts)
#include "tst_cursorreadouts.moc"

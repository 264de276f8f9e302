// The sniffer frame and its view texts, from frames written by hand after
// the frame's layout: which lengths a model takes, the ring windows, the hex,
// ASCII and I2C texts and the bytes a line by view width.

#include "snifferframe.h"

#include <QTest>

// Checks by table how raw sniffer bytes become the text a view shows. Two helpers supply the
// input: one lays out a zero-filled frame with chosen bytes and write indices, the other parses it
// and stops the program if the parser refuses it. The length test calls the parser directly, since
// refusal is one of its expected results, and the rendering tests go through both helpers. Ring
// windows and line widths are tested as plain arithmetic, without a frame. Each slot builds its
// own input, so the order of the tests does not matter.
Q_DECLARE_METATYPE(sniffer::Protocol)

namespace {

// A frame of `length` bytes with `data` at its start and the write indices
// in the trailer (bytes 1-2 and 3-4).
QByteArray frameBytes(int length, std::initializer_list<std::pair<int, int>> data, int first, int second) {
    // Bytes not listed stay zero, so unset data renders as 00 and unset I2C flags read as clear.
    QByteArray f(length, '\0');
    for (const auto& [at, value] : data)
        f[at] = char(value);
    // The trailer is the last 9 bytes: it starts at 1280 in a frame of 1289 and at 2560 in one of
    // 2569. A length below 9 would make this offset negative.
    const int trailer = length - 9;
    // Both indices are stored low byte first: 638 is 0x027E, so 0x7E goes to trailer + 1 and 0x02
    // to trailer + 2. They are written after the data and win where the two overlap.
    f[trailer + 1] = char(first & 0xFF);
    f[trailer + 2] = char(first >> 8);
    f[trailer + 3] = char(second & 0xFF);
    f[trailer + 4] = char(second >> 8);
    return f;
}

SnifferFrame frameOf(const QByteArray& bytes) {
    // Model 0 is passed for short and long frames alike; the I2C row with 2569 bytes depends on
    // the parser taking that length for it.
    const std::optional<SnifferFrame> f = SnifferFrame::fromBytes(
        reinterpret_cast<const unsigned char*>(bytes.constData()), int(bytes.size()), 0);
    // QVERIFY returns without a value and cannot be used in a function that returns a frame, so a
    // bad hand-written frame aborts the run here.
    if (!f)
        qFatal("not a sniffer frame: %d bytes", int(bytes.size()));
    return *f;
}

} // namespace

class TestSnifferFrame : public QObject {
    Q_OBJECT

private slots:
    void lengthsByModel_data();
    void lengthsByModel();
    void ringWindows_data();
    void ringWindows();
    void viewTexts_data();
    void viewTexts();
    void circularRingStartsAtTheWriteIndex();
    void bytesPerLineByWidth_data();
    void bytesPerLineByWidth();
};

void TestSnifferFrame::lengthsByModel_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("model");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("short frame, model 0x10") << 1289 << 0x10 << true;
    QTest::newRow("long frame, model 0x10") << 2569 << 0x10 << false;
    QTest::newRow("short frame, model 0x21") << 1289 << 0x21 << false;
    QTest::newRow("long frame, model 0x2F") << 2569 << 0x2F << true;
    QTest::newRow("short frame, model 0x00") << 1289 << 0x00 << true;
    QTest::newRow("long frame, model 0x30") << 2569 << 0x30 << true;
    QTest::newRow("a scope frame") << 770 << 0x00 << false;
    QTest::newRow("one byte over") << 1290 << 0x00 << false;
    QTest::newRow("only a trailer") << 9 << 0x00 << false;
}

void TestSnifferFrame::lengthsByModel() {
    QFETCH(int, length);
    QFETCH(int, model);
    QFETCH(bool, accepted);
    // The two indices differ, so a parser that swapped them would fail below.
    const QByteArray bytes = frameBytes(qMax(length, 9), {}, 1, 2);
    const auto frame = SnifferFrame::fromBytes(reinterpret_cast<const unsigned char*>(bytes.constData()),
                                               int(bytes.size()), model);
    QCOMPARE(bool(frame), accepted);
    // The comparison above has already returned on a mismatch, so this is entered just for the
    // rows that expect acceptance.
    if (frame) {
        QCOMPARE(frame->firstWriteIndex(), quint16(1));
        QCOMPARE(frame->secondWriteIndex(), quint16(2));
    }
}

void TestSnifferFrame::ringWindows_data() {
    QTest::addColumn<int>("writeIndex");
    QTest::addColumn<bool>("circular");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("count");
    QTest::newRow("3 written") << 3 << false << 0 << 3;
    QTest::newRow("none written") << 0 << false << 0 << 0;
    // A linear window starts at 0 and its count is capped at the ring's 640 bytes.
    QTest::newRow("beyond the ring") << 5000 << false << 0 << 640;
    QTest::newRow("circular at 100") << 100 << true << 100 << 640;
    // Past the end the start wraps round: 700 - 640 = 60.
    QTest::newRow("circular at 700") << 700 << true << 60 << 640;
    QTest::newRow("circular at 640") << 640 << true << 0 << 640;
    // Not a plain remainder: 1285 % 640 would be 5, but an index whose excess of 645 is still
    // outside the ring is expected to start at 0.
    QTest::newRow("circular far beyond the ring") << 1285 << true << 0 << 640;
}

void TestSnifferFrame::ringWindows() {
    QFETCH(int, writeIndex);
    QFETCH(bool, circular);
    QFETCH(int, start);
    QFETCH(int, count);
    const sniffer::RingWindow w = sniffer::ringWindow(640, writeIndex, circular);
    QCOMPARE(w.start, start);
    QCOMPARE(w.count, count);
}

void TestSnifferFrame::viewTexts_data() {
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<sniffer::Protocol>("protocol");
    QTest::addColumn<bool>("circular");
    QTest::addColumn<bool>("ascii");
    QTest::addColumn<int>("bytesPerLine");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");

    // The second ring of a short frame begins at byte 640. Its 0x55 must not appear, because the
    // second write index is 0.
    QTest::newRow("3 bytes of MOSI, no MISO")
        << frameBytes(1289, {{0, 0x41}, {1, 0x42}, {2, 0x0A}, {640, 0x55}}, 3, 0) << sniffer::Protocol::Spi
        << false << false << 16 << "41 42 0a "
        << "";
    QTest::newRow("UART RX and TX") << frameBytes(1289, {{0, 0xFF}, {640, 0x10}, {641, 0x20}}, 1, 2)
                                    << sniffer::Protocol::Uart << false << false << 16 << "ff "
                                    << "10 20 ";
    // Each byte holds its own position, so a lost or misplaced byte shows in the text.
    QByteArray counting = frameBytes(1289, {}, 17, 0);
    for (int i = 0; i < 17; ++i)
        counting[i] = char(i);
    // The line break replaces the blank after the 16th byte, while an unfinished last line keeps
    // its trailing blank.
    QTest::newRow("16 a line") << counting << sniffer::Protocol::Spi << false << false << 16
                               << "00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f\n10 "
                               << "";
    QTest::newRow("8 a line") << counting << sniffer::Protocol::Spi << false << false << 8
                              << "00 01 02 03 04 05 06 07\n08 09 0a 0b 0c 0d 0e 0f\n10 "
                              << "";
    // ASCII text has no separators: 0x0A becomes an underscore, 0xE9 its Latin-1 letter, and the
    // final blank is the byte 0x20 itself.
    QTest::newRow("ASCII") << frameBytes(1289, {{0, 0x0A}, {1, 0x41}, {2, 0xE9}, {3, 0x20}}, 4, 0)
                           << sniffer::Protocol::Uart << false << true << 16 << "_A\u00e9 "
                           << "";
    // The I2C items of the edge list, the flags of bytes 0..3 in byte 1024:
    // 0xA1 both flags (0xC0), 0x42 none, 0x42 address only (0x08), 0x05
    // acknowledged (0x01); 0xA0 and 0xA1 with the flags of bytes 4..5 in 1025.
    QTest::newRow("I2C items")
        << frameBytes(
               1289,
               {{0, 0xA1}, {1, 0x42}, {2, 0x42}, {3, 0x05}, {4, 0xA0}, {5, 0xA1}, {1024, 0xC9}, {1025, 0xE0}},
               6, 0)
        << sniffer::Protocol::I2c << false << false << 16 << "50< 42- 21) 05+ 50> 50( "
        << "";
    QTest::newRow("I2C, long frame: flags after 2048 bytes")
        << frameBytes(2569, {{0, 0xA1}, {2048, 0xC0}, {1024, 0xFF}}, 1, 0) << sniffer::Protocol::I2c << false
        << false << 16 << "50< "
        << "";
}

void TestSnifferFrame::viewTexts() {
    QFETCH(QByteArray, frame);
    QFETCH(sniffer::Protocol, protocol);
    QFETCH(bool, circular);
    QFETCH(bool, ascii);
    QFETCH(int, bytesPerLine);
    QFETCH(QString, first);
    QFETCH(QString, second);

    const sniffer::Texts texts = sniffer::render(frameOf(frame), protocol, circular, ascii, bytesPerLine, 8);
    QCOMPARE(texts.first, first);
    QCOMPARE(texts.second, second);
}

// The whole ring from the write index on, round its end: bytes 638, 639,
// then 0 onwards, 640 in all at 32 a line.
void TestSnifferFrame::circularRingStartsAtTheWriteIndex() {
    const QByteArray bytes = frameBytes(1289, {{638, 0x01}, {639, 0x02}, {0, 0x03}, {637, 0x04}}, 638, 0);
    const QString text = sniffer::render(frameOf(bytes), sniffer::Protocol::Uart, true, false, 32, 8).first;
    QVERIFY(text.startsWith(QLatin1String("01 02 03 00 00 00 00 00  00")));
    QVERIFY(text.endsWith(QLatin1String("00 00 04\n")));
    // 640 bytes at 32 a line make 20 full lines, and the last one ends in a line break too.
    QCOMPARE(text.count(QLatin1Char('\n')), 20);
    // Two digits and a separator for each byte give 1920; three extra blanks in each of 20 lines
    // add 60.
    QCOMPARE(text.size(), 640 * 3 + 60); // a double blank after every 8 but the line's last
}

void TestSnifferFrame::bytesPerLineByWidth_data() {
    QTest::addColumn<double>("width");
    QTest::addColumn<int>("bytes");
    // Viewport 4 + 2 x margin 4 + 2 ... with a digit advance of 7 pixels.
    QTest::newRow("98 digits") << 98 * 7.0 + 10 << 32;
    // One pixel short of 98 digits leaves 97 whole ones. 32 bytes need 32 x 3 + 3 - 1 = 98, so the
    // view drops to 16, which need 48.
    QTest::newRow("97.9 digits") << 98 * 7.0 + 9 << 16;
    QTest::newRow("48 digits") << 48 * 7.0 + 10 << 16;
    QTest::newRow("47 digits") << 47 * 7.0 + 10 << 8;
    // The margins make the usable width negative here; 8 is still the least a line gets.
    QTest::newRow("no room") << 0.0 << 8;
}

void TestSnifferFrame::bytesPerLineByWidth() {
    QFETCH(double, width);
    QFETCH(int, bytes);
    QCOMPARE(sniffer::bytesPerLine(sniffer::charactersAcross(width, 4, 7)), bytes);
}

QTEST_GUILESS_MAIN(TestSnifferFrame)
#include "tst_snifferframe.moc"

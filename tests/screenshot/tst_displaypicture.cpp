// The display picture's decoder against BMP files written by hand and Qt's
// own BMP reader, and the side of the label that shows it.

#include "displaypicture.h"

#include <QBuffer>
#include <QImage>
#include <QTest>

#include <cstring>

namespace {

void put32(QByteArray& b, int at, quint32 v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (8 * i));
}

// A 1-bit picture: every row's first byte holds its row number from the top
// as written, so an upside-down decode shows; palette entry 0 blue-ish, 1 red.
QByteArray bitmap(int width, int height, int offset) {
    const int rowBytes = (width + 31) / 32 * 4;
    QByteArray b(offset + rowBytes * height, '\0');
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, quint32(b.size()));
    put32(b, 10, quint32(offset));
    put32(b, 14, 40);
    put32(b, 18, quint32(width));
    put32(b, 22, quint32(height));
    b[26] = 1;
    b[28] = 1;
    put32(b, 46, 2);
    if (offset >= 62) {
        b[54] = char(0xC0); // blue, green, red
        b[55] = char(0x20);
        b[56] = char(0x10);
        b[58] = char(0x05);
        b[59] = char(0x06);
        b[60] = char(0xF0);
    }
    for (int fileRow = 0; fileRow < height; ++fileRow)
        b[offset + fileRow * rowBytes] = char(height - 1 - fileRow); // BMP rows go bottom-up
    return b;
}

} // namespace

class TestDisplayPicture : public QObject {
    Q_OBJECT

private slots:
    void palette_data() {
        QTest::addColumn<int>("offset");
        QTest::addColumn<QRgb>("zero");
        QTest::addColumn<QRgb>("one");
        QTest::newRow("54") << 54 << qRgb(255, 255, 255) << qRgb(0, 0, 0);
        QTest::newRow("56") << 56 << qRgb(255, 255, 255) << qRgb(0, 0, 0);
        QTest::newRow("62: the file's") << 62 << qRgb(0x10, 0x20, 0xC0) << qRgb(0xF0, 0x06, 0x05);
    }
    void palette() {
        QFETCH(int, offset);
        QFETCH(QRgb, zero);
        QFETCH(QRgb, one);
        const QImage image = decodeDisplayBitmap(bitmap(16, 4, offset));
        QVERIFY(!image.isNull());
        QCOMPARE(image.colorTable(), (QList<QRgb>{zero, one}));
    }

    // Rows top first, leftmost pixel in the top bit, the same as Qt's own
    // BMP reader makes of the file.
    void rowsMatchQtsReader() {
        const QByteArray file = bitmap(40, 6, 62);
        const QImage image = decodeDisplayBitmap(file);
        QCOMPARE(image.size(), QSize(40, 6));
        for (int y = 0; y < 6; ++y)
            QCOMPARE(int(image.constScanLine(y)[0]), y);
        const QImage qt = QImage::fromData(file, "BMP");
        QVERIFY(!qt.isNull());
        QCOMPARE(image.convertToFormat(QImage::Format_RGB32), qt.convertToFormat(QImage::Format_RGB32));
    }

    void badFieldsGiveNoImage_data() {
        QTest::addColumn<int>("at");
        QTest::addColumn<quint32>("value");
        QTest::addColumn<int>("cut"); // bytes taken off the end
        QTest::newRow("width 0") << 18 << 0u << 0;
        QTest::newRow("height -1") << 22 << 0xFFFFFFFFu << 0;
        QTest::newRow("24 bits a pixel") << 28 << 24u << 0;
        QTest::newRow("offset 53") << 10 << 53u << 0;
        QTest::newRow("one byte short") << 0 << 0u << 1;
        QTest::newRow("width 0x7FFFFFFF") << 18 << 0x7FFFFFFFu << 0;
        QTest::newRow("offset 0xFFFFFFF0") << 10 << 0xFFFFFFF0u << 0;
        QTest::newRow("height 0x7FFFFFFF") << 22 << 0x7FFFFFFFu << 0;
    }
    void badFieldsGiveNoImage() {
        QFETCH(int, at);
        QFETCH(quint32, value);
        QFETCH(int, cut);
        QByteArray file = bitmap(16, 4, 62);
        if (at > 0)
            put32(file, at, value);
        file.chop(cut);
        QVERIFY(decodeDisplayBitmap(file).isNull());
        QVERIFY(decodeDisplayBitmap(file.left(61)).isNull());
    }

    void labelSide_data() {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<int>("side");
        QTest::newRow("1") << 1.0 << 256;
        QTest::newRow("1.5") << 1.5 << 172;
        QTest::newRow("1.25") << 1.25 << 208;
        QTest::newRow("2") << 2.0 << 128;
    }
    void labelSide() {
        QFETCH(double, ratio);
        QFETCH(int, side);
        QCOMPARE(screenshotLabelSide(ratio), side);
    }
};

QTEST_MAIN(TestDisplayPicture)
#include "tst_displaypicture.moc"

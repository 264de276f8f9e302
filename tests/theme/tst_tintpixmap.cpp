// Recolouring of the cursor, marker and trigger pictures, on tiny pictures
// whose expected pixels are worked out by hand.

#include "tintpixmap.h"

#include <QTest>

namespace {

// One pixel per column keeps list index and x equal. The format is not premultiplied, so colour
// values survive at any alpha, even (255, 0, 0) at alpha 0.
QImage row(const QList<QRgb>& pixels) {
    QImage image(int(pixels.size()), 1, QImage::Format_ARGB32);
    for (int x = 0; x < pixels.size(); ++x)
        image.setPixel(x, 0, pixels[x]);
    return image;
}

QList<QRgb> pixelsOf(const QImage& image) {
    QList<QRgb> pixels;
    for (int x = 0; x < image.width(); ++x)
        pixels << image.pixel(x, 0);
    return pixels;
}

} // namespace

// The rows pin down the rule: a pixel is tinted when its largest and smallest channels differ by
// more than 48, and the target is scaled by its largest channel over that of the brightest tinted
// pixel.
class TestTintPixmap : public QObject {
    Q_OBJECT

private slots:
    void tintsColouredPixelsOnly_data() {
        QTest::addColumn<QList<QRgb>>("input");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QList<QRgb>>("expected");

        const QColor target(10, 20, 30);
        // The last pixel is not grey, but its spread is 120 - 72 = 48, just within the limit.
        const QList<QRgb> greys{qRgb(100, 100, 100), qRgb(255, 255, 255), qRgb(0, 0, 0), qRgb(120, 90, 72)};
        QTest::newRow("no coloured pixel: unchanged") << greys << target << greys;
        // Brightness is the largest channel, not the sum: all three pixels have 200, though their
        // sums are 200, 250 and 270.
        QTest::newRow("equally bright: exactly the colour")
            << QList<QRgb>{qRgb(200, 0, 0), qRgb(0, 200, 50), qRgb(10, 60, 200)} << target
            << QList<QRgb>{qRgb(10, 20, 30), qRgb(10, 20, 30), qRgb(10, 20, 30)};
        // 255 x 0.5 = 127.5 and 1 x 0.5 = 0.5 round away from zero.
        QTest::newRow("half as bright: half, rounded up")
            << QList<QRgb>{qRgb(200, 0, 0), qRgb(0, 100, 0)} << QColor(255, 1, 0)
            << QList<QRgb>{qRgb(255, 1, 0), qRgb(128, 1, 0)};
        QTest::newRow("spread 48 untouched, 49 tinted")
            << QList<QRgb>{qRgb(148, 100, 100), qRgb(149, 100, 100)} << target
            << QList<QRgb>{qRgb(148, 100, 100), qRgb(10, 20, 30)};
        // The second pixel has 100 against 200, so it gets half the target, (5, 10, 15); alpha
        // plays no part in the scaling.
        QTest::newRow("alpha kept") << QList<QRgb>{qRgba(0, 200, 0, 128), qRgba(0, 0, 100, 255)} << target
                                    << QList<QRgb>{qRgba(10, 20, 30, 128), qRgba(5, 10, 15, 255)};
        // A transparent pixel neither changes nor sets the brightest level.
        QTest::newRow("transparent untouched") << QList<QRgb>{qRgba(255, 0, 0, 0), qRgb(100, 0, 0)} << target
                                               << QList<QRgb>{qRgba(255, 0, 0, 0), qRgb(10, 20, 30)};
    }
    void tintsColouredPixelsOnly() {
        QFETCH(QList<QRgb>, input);
        QFETCH(QColor, color);
        QFETCH(QList<QRgb>, expected);
        const QImage tinted = tintImage(row(input), color);
        QCOMPARE(tinted.format(), QImage::Format_ARGB32);
        QCOMPARE(pixelsOf(tinted), expected);
    }

    // A picture the resources do not hold gives an empty mark, no crash.
    void missingPictureGivesNullPixmap() {
        QVERIFY(tintPixmap(QStringLiteral(":/no/such/picture.png"), Qt::red).isNull());
    }
};

// QPixmap needs a GUI application object, which this macro creates before the tests run.
QTEST_MAIN(TestTintPixmap)
#include "tst_tintpixmap.moc"

// The persistence painter on a small image inside a guard band: the pixels
// a hand-placed line and dot cover, and input that must stay in the image.

#include "persistencepaint.h"

#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr raster::Pixel Guard = 0x12345678;
constexpr raster::Pixel Red = 0xffff0000;
constexpr int Width = 40;
constexpr int Height = 30;
constexpr int Border = 8;

// The image, with a band of guard pixels around it in the same buffer.
struct Canvas {
    std::vector<raster::Pixel> buffer =
        std::vector<raster::Pixel>(std::size_t(Width + 2 * Border) * (Height + 2 * Border), Guard);
    Canvas() {
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                at(x, y) = 0;
    }
    raster::Pixel& at(int x, int y) {
        return buffer[std::size_t(y + Border) * (Width + 2 * Border) + x + Border];
    }
    raster::Image image() { return {&at(0, 0), Width, Height, Width + 2 * Border}; }
    bool guardIntact() {
        for (int y = -Border; y < Height + Border; ++y)
            for (int x = -Border; x < Width + Border; ++x)
                if ((x < 0 || y < 0 || x >= Width || y >= Height) && at(x, y) != Guard)
                    return false;
        return true;
    }
    int painted() {
        int count = 0;
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                count += at(x, y) != 0;
        return count;
    }
};

constexpr float Huge = std::numeric_limits<float>::max();
constexpr float Nan = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

} // namespace

Q_DECLARE_METATYPE(std::vector<raster::PointF>)

class TestPersistencePaint : public QObject {
    Q_OBJECT

private slots:
    // Point (x, y) lands on pixel floor(x), floor(y).
    void lineAndDotCoverTheirPixels() {
        Canvas c;
        const raster::PointF line[] = {{2.5f, 5.5f}, {10.5f, 5.5f}};
        raster::paintPolyline(c.image(), line, 2, Red, 1);
        for (int x = 0; x < Width; ++x) {
            QCOMPARE(c.at(x, 5), x >= 2 && x <= 10 ? Red : 0u);
            QCOMPARE(c.at(x, 4), 0u);
            QCOMPARE(c.at(x, 6), 0u);
        }
        Canvas d;
        const raster::PointF dot[] = {{20.5f, 15.5f}};
        raster::paintDots(d.image(), dot, 1, Red, 3);
        QCOMPARE(d.painted(), 9);
        QCOMPARE(d.at(19, 14), Red);
        QCOMPARE(d.at(21, 16), Red);
        // Across the image's left and top edges, still floor: a dot of 2
        // at (-0.4, -0.4) covers pixels -1 .. 0 of each, so only (0, 0).
        Canvas edge;
        const raster::PointF corner[] = {{-0.4f, -0.4f}};
        raster::paintDots(edge.image(), corner, 1, Red, 2);
        QCOMPARE(edge.painted(), 1);
        QCOMPARE(edge.at(0, 0), Red);
        QVERIFY(edge.guardIntact());
        // A broken line draws neither side of the break alone.
        Canvas e;
        const raster::PointF broken[] = {{2.5f, 5.5f}, {Nan, Nan}, {10.5f, 5.5f}};
        raster::paintPolyline(e.image(), broken, 3, Red, 1);
        QCOMPARE(e.painted(), 0);
    }

    // A half-transparent pen over black keeps its own premultiplied value.
    void blendsOverTheImage() {
        Canvas c;
        const raster::PointF dot[] = {{1.5f, 1.5f}};
        raster::paintDots(c.image(), dot, 1, 0x80800000, 1);
        QCOMPARE(c.at(1, 1), 0x80800000u);
        c.at(3, 3) = 0xff0000ff;
        const raster::PointF over[] = {{3.5f, 3.5f}};
        raster::paintDots(c.image(), over, 1, 0x80800000, 1);
        QCOMPARE(c.at(3, 3), 0xff80007fu);
    }

    // The picture shown over a colour, pixel for pixel as a painter draws
    // the image over that colour: clear, opaque and translucent pixels of
    // every alpha, over an opaque colour and over none.
    void showsOverAColourAsAPainterDoes() {
        QRandomGenerator random(1227);
        constexpr int N = 4096;
        QImage picture(N, 1, QImage::Format_ARGB32_Premultiplied);
        auto* source = reinterpret_cast<raster::Pixel*>(picture.bits());
        for (int i = 0; i < N; ++i) {
            const quint32 alpha =
                i < 256 ? quint32(i) : (i % 3 ? random.bounded(256) : 255u * random.bounded(2));
            auto channel = [&] { return alpha ? random.bounded(alpha + 1) : 0u; };
            source[i] = alpha << 24 | channel() << 16 | channel() << 8 | channel();
        }
        for (const raster::Pixel under : {0xff000000u, 0xffffffffu, 0xff3a7bc1u, 0u}) {
            QImage expected(N, 1, QImage::Format_ARGB32_Premultiplied);
            expected.fill(QColor::fromRgba(under));
            {
                QPainter painter(&expected);
                painter.drawImage(0, 0, picture);
            }
            std::vector<raster::Pixel> shown(N, Guard);
            raster::OverColour(under).show(shown.data(), source, N);
            const auto* want = reinterpret_cast<const raster::Pixel*>(expected.constBits());
            for (int i = 0; i < N; ++i)
                if (shown[i] != want[i])
                    QFAIL(qPrintable(QStringLiteral("%1 over %2: %3, not %4")
                                         .arg(source[i], 8, 16, QLatin1Char('0'))
                                         .arg(under, 8, 16, QLatin1Char('0'))
                                         .arg(shown[i], 8, 16, QLatin1Char('0'))
                                         .arg(want[i], 8, 16, QLatin1Char('0'))));
        }
    }

    // What was painted is told by tiles, the last row and column cut to the
    // image, one rectangle per run within a row of tiles.
    void paintsMarkTheirTiles() {
        constexpr int S = raster::PaintedTiles::Size;
        constexpr int W = 3 * S + 4;
        constexpr int H = 2 * S + 6;
        std::vector<raster::Pixel> pixels(W * H, 0);
        const raster::Image image{pixels.data(), W, H, W};
        raster::PaintedTiles painted;
        painted.reset(W, H);
        QVERIFY(!painted.any());
        const raster::PointF line[] = {{2.5f, 5.5f}, {S + S / 2 + 0.5f, 5.5f}};
        raster::paintPolyline(image, line, 2, Red, 1, &painted);
        const raster::PointF dots[] = {
            {S + S / 2 + 0.5f, S + S / 2 + 0.5f}, {W - 0.5f, H - 0.5f}, {-50, -50}};
        raster::paintDots(image, dots, 3, Red, 3, &painted);
        QVERIFY(painted.any());
        std::vector<raster::Rect> rects;
        painted.take(rects);
        const std::vector<raster::Rect> expected = {{0, 0, 2 * S, S}, {S, S, S, S}, {3 * S, 2 * S, 4, 6}};
        QCOMPARE(rects, expected);
        // Taken, the marks are gone.
        QVERIFY(!painted.any());
        painted.take(rects);
        QVERIFY(rects.empty());
    }

    // Of a tile, the rows the paints reached, told for any columns of it;
    // taken with a second set of marks, the marks move there, added to what
    // it held, and a set of another size is made this size first.
    void paintsMarkTheirRows() {
        constexpr int S = raster::PaintedTiles::Size;
        constexpr int W = 4 * S + 3;
        constexpr int H = 2 * S + 5;
        std::vector<raster::Pixel> pixels(W * H, 0);
        const raster::Image image{pixels.data(), W, H, W};
        raster::PaintedTiles painted;
        painted.reset(W, H);
        // Rows 3 and 4 of tiles 0 and 1 (a pen of 2 on row 3.5), and rows 5
        // to 9 of tile 3 (a dot of 5 on row 7.5).
        const raster::PointF line[] = {{1.5f, 3.5f}, {S + 4.5f, 3.5f}};
        raster::paintPolyline(image, line, 2, Red, 2, &painted);
        const raster::PointF dot[] = {{3 * S + 4.5f, 7.5f}};
        raster::paintDots(image, dot, 1, Red, 5, &painted);
        QCOMPARE(painted.rowsMarked(0, S, 0, S), 0b11000u);
        QCOMPARE(painted.rowsMarked(0, S, S + 10, S + 11), 0b11000u);
        QCOMPARE(painted.rowsMarked(0, S, 2 * S, 3 * S), 0u);
        QCOMPARE(painted.rowsMarked(0, S, 2 * S, 3 * S + 1), 0b1111100000u);
        QCOMPARE(painted.rowsMarked(3, 4, 0, W), 0b1111u);
        QCOMPARE(painted.rowsMarked(-2, 8, 0, W), 0b11100000u);
        QCOMPARE(painted.rowsMarked(S, S, 0, W), 0u);
        QCOMPARE(painted.rowsMarked(0, S, W, W + 40), 0u);
        raster::PaintedTiles moved;
        moved.reset(3, 3);
        std::vector<raster::Rect> rects;
        painted.take(rects, &moved);
        const std::vector<raster::Rect> expected = {{0, 0, 2 * S, S}, {3 * S, 0, S, S}};
        QCOMPARE(rects, expected);
        QCOMPARE(painted.rowsMarked(0, S, 0, W), 0u);
        QCOMPARE(moved.width(), W);
        QCOMPARE(moved.height(), H);
        QCOMPARE(moved.rowsMarked(0, S, 0, W), 0b1111111000u);
        const raster::PointF low[] = {{5.5f, S + 2.5f}, {6.5f, S + 2.5f}};
        raster::paintPolyline(image, low, 2, Red, 1, &painted);
        painted.take(rects, &moved);
        QCOMPARE(moved.rowsMarked(0, S, 0, S), 0b11000u);
        QCOMPARE(moved.rowsMarked(S, S, 0, S), 0b100u);
        moved.clear();
        QCOMPARE(moved.rowsMarked(0, H, 0, W), 0u);
    }

    void badInputStaysInside_data() {
        QTest::addColumn<std::vector<raster::PointF>>("points");
        QTest::addColumn<int>("width");
        QTest::newRow("far outside") << std::vector<raster::PointF>{{-1e30f, -1e30f}, {1e30f, 1e30f}} << 3;
        QTest::newRow("largest floats") << std::vector<raster::PointF>{{-Huge, 5}, {Huge, 5}, {5, Huge}} << 2;
        QTest::newRow("infinities") << std::vector<raster::PointF>{{-Inf, 5}, {Inf, 5}, {5, Nan}} << 1;
        QTest::newRow("edges, wide pen")
            << std::vector<raster::PointF>{{0, 0}, {Width, Height}, {0, Height}} << 1000;
        QTest::newRow("just outside") << std::vector<raster::PointF>{{-2, -2}, {-2, Height + 2}} << 1;
        QTest::newRow("zero width") << std::vector<raster::PointF>{{3, 3}, {30, 20}} << 0;
        QTest::newRow("empty") << std::vector<raster::PointF>{} << 1;
    }
    void badInputStaysInside() {
        QFETCH(std::vector<raster::PointF>, points);
        QFETCH(int, width);
        Canvas c;
        raster::paintPolyline(c.image(), points.data(), points.size(), Red, width);
        raster::paintDots(c.image(), points.data(), points.size(), Red, width);
        QVERIFY(c.guardIntact());
        // Null and empty images are no-ops.
        raster::paintPolyline(raster::Image{}, points.data(), points.size(), Red, width);
        raster::paintDots(raster::Image{nullptr, 10, 10, 10}, points.data(), points.size(), Red, width);
    }
};

QTEST_APPLESS_MAIN(TestPersistencePaint)
#include "tst_persistencepaint.moc"

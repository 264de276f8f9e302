#include "traceraster.h"

#include <QList>
#include <QPoint>
#include <QRandomGenerator>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <set>
#include <utility>
#include <vector>

using raster::Pixel;
using raster::PointF;
using raster::Rect;
using raster::TraceCanvas;

namespace {

using Points = QList<PointF>;
using PixelSet = std::set<std::pair<int, int>>; // (y, x), so it sorts by rows

constexpr Pixel Under = 0xff102030u;
constexpr Pixel Red = 0xffff0000u;
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();
constexpr int Tile = TraceCanvas::TileSize;

QString describe(const PixelSet& set) {
    QStringList parts;
    for (const auto& [y, x] : set)
        parts << QStringLiteral("%1,%2").arg(x).arg(y);
    return parts.join(QLatin1Char(' '));
}

PixelSet pixels(std::initializer_list<QPoint> list) {
    PixelSet set;
    for (const QPoint& p : list)
        set.insert({p.y(), p.x()});
    return set;
}

// Each pixel grown into the square a pen of `width` centred on it covers.
PixelSet grown(const PixelSet& set, int width) {
    PixelSet out;
    const int lead = width / 2;
    for (const auto& [y, x] : set)
        for (int dy = 0; dy < width; ++dy)
            for (int dx = 0; dx < width; ++dx)
                out.insert({y - lead + dy, x - lead + dx});
    return out;
}

PixelSet within(const PixelSet& set, Rect r) {
    PixelSet out;
    for (const auto& p : set)
        if (p.second >= r.x && p.second < r.x + r.width && p.first >= r.y && p.first < r.y + r.height)
            out.insert(p);
    return out;
}

Points shifted(Points points, float by) {
    for (PointF& p : points) {
        p.x += by;
        p.y += by;
    }
    return points;
}

Points reversed(Points points) {
    std::reverse(points.begin(), points.end());
    return points;
}

// A canvas over a plain `under` and a transparent or given `over`.
struct Scene {
    int width;
    int height;
    QList<Pixel> under;
    QList<Pixel> over;
    TraceCanvas canvas;

    Scene(int w, int h, Pixel underColor = Under)
        : width(w), height(h), under(w * h, underColor), over(w * h, 0) {
        reset();
    }
    void reset() {
        canvas.setPictures(width, height, under.constData(), width, over.constData(), width);
        canvas.beginFrame();
        canvas.endFrame();
    }
    Rect all() const { return Rect{0, 0, width, height}; }
    Pixel at(int x, int y) const { return canvas.frame()[y * width + x]; }
    // The pixels that differ from `under` after one frame of `draw`.
    template <typename Draw> PixelSet frameWith(Draw draw) {
        canvas.beginFrame();
        draw(canvas);
        canvas.endFrame();
        PixelSet set;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (at(x, y) != under[y * width + x])
                    set.insert({y, x});
        return set;
    }
    PixelSet line(const Points& points, int penWidth, Rect clip) {
        return frameWith(
            [&](TraceCanvas& c) { c.drawPolyline(points.constData(), points.size(), Red, penWidth, clip); });
    }
};

// One channel of src over dst, exactly.
double channelOver(Pixel src, Pixel dst, int shift) {
    const double s = (src >> shift) & 0xff;
    const double d = (dst >> shift) & 0xff;
    return s + d * (255.0 - (src >> 24)) / 255.0;
}

bool nearlyOver(Pixel got, Pixel src, Pixel dst) {
    for (int shift : {0, 8, 16, 24})
        if (std::abs(double((got >> shift) & 0xff) - channelOver(src, dst, shift)) > 1.0)
            return false;
    return true;
}

using Tiles = std::set<std::pair<int, int>>; // (row, column)

// The tiles where two frames differ.
Tiles tilesApart(int w, int h, const QList<Pixel>& a, const QList<Pixel>& b) {
    Tiles tiles;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (a[y * w + x] != b[y * w + x])
                tiles.insert({y / Tile, x / Tile});
    return tiles;
}

Tiles united(Tiles a, const Tiles& b) {
    a.insert(b.begin(), b.end());
    return a;
}

// The dirty rects must be whole tiles (cut at the canvas edge), must not
// overlap, must cover every tile where `before` and `after` differ, and may
// cover only the tiles `traced`, where either frame's traces lie.
void checkDirty(const TraceCanvas& canvas, const QList<Pixel>& before, const QList<Pixel>& after,
                const Tiles& traced) {
    const int w = canvas.width();
    const int h = canvas.height();
    const Tiles changed = tilesApart(w, h, before, after);
    std::set<std::pair<int, int>> covered;
    long long area = 0;
    for (const Rect& r : canvas.dirtyRects()) {
        QVERIFY(r.width > 0 && r.height > 0);
        QVERIFY(r.x >= 0 && r.y >= 0 && r.x + r.width <= w && r.y + r.height <= h);
        QVERIFY(r.x % Tile == 0 && r.y % Tile == 0);
        QVERIFY(r.width % Tile == 0 || r.x + r.width == w);
        QVERIFY(r.height % Tile == 0 || r.y + r.height == h);
        area += static_cast<long long>(r.width) * r.height;
        for (int ty = r.y / Tile; ty * Tile < r.y + r.height; ++ty)
            for (int tx = r.x / Tile; tx * Tile < r.x + r.width; ++tx)
                covered.insert({ty, tx});
    }
    long long coveredArea = 0;
    for (const auto& [ty, tx] : covered)
        coveredArea += static_cast<long long>(std::min(Tile, w - tx * Tile)) * std::min(Tile, h - ty * Tile);
    QCOMPARE(area, coveredArea); // no overlaps
    QVERIFY(std::includes(covered.begin(), covered.end(), changed.begin(), changed.end()));
    QVERIFY(std::includes(traced.begin(), traced.end(), covered.begin(), covered.end()));
    // Banded: sorted by row, then column, one height per row of tiles, and
    // no two rectangles of a row touching.
    const std::vector<Rect>& rects = canvas.dirtyRects();
    for (std::size_t i = 1; i < rects.size(); ++i) {
        const Rect& a = rects[i - 1];
        const Rect& b = rects[i];
        QVERIFY(a.y < b.y || (a.y == b.y && a.height == b.height && a.x + a.width < b.x));
    }
}

bool dirtyIsWhole(const TraceCanvas& canvas) {
    const std::vector<Rect> whole{Rect{0, 0, canvas.width(), canvas.height()}};
    return canvas.dirtyRects() == whole;
}

QList<Pixel> frameOf(const TraceCanvas& canvas) {
    return QList<Pixel>(canvas.frame(), canvas.frame() + canvas.width() * canvas.height());
}

// Two canvases given the same pictures and the same translucent trace, each
// with a window that shows its first frame.
void showFirstFrame(TraceCanvas* const (&canvases)[2], QList<Pixel> (&windows)[2], int w, int h,
                    const QList<Pixel>& under, const QList<Pixel>& over, const Points& trace) {
    const Rect all{0, 0, w, h};
    for (int k = 0; k < 2; ++k) {
        canvases[k]->setPictures(w, h, under.constData(), w, over.constData(), w);
        canvases[k]->beginFrame();
        canvases[k]->drawPolyline(trace.constData(), trace.size(), 0x80408000u, 2, all);
        canvases[k]->endFrame();
        canvases[k]->render(windows[k].data(), w, 0, 0, &all, 1);
        canvases[k]->windowShowsFrame();
    }
}

// The next frame on both: the trace, a point short on odd rounds, and each
// window brought up to date.
void drawNextFrame(TraceCanvas* const (&canvases)[2], QList<Pixel> (&windows)[2], int w, int h,
                   const Points& trace, int round) {
    for (int k = 0; k < 2; ++k) {
        canvases[k]->beginFrame();
        canvases[k]->drawPolyline(trace.constData(), trace.size() - round % 2, 0x80408000u, 2,
                                  Rect{0, 0, w, h});
        canvases[k]->endFrame();
        canvases[k]->updateWindow(windows[k].data(), w, 0, 0);
    }
}

// One draw call of a random frame.
struct Draw {
    Points points;
    Pixel color;
    int width;
    Rect clip;
    bool dots;
    int was = -1; // the draw of the frame before that this one takes again, or -1
};

void drawOne(TraceCanvas& c, const Draw& d) {
    if (d.dots)
        c.drawDots(d.points.constData(), d.points.size(), d.color, d.width, d.clip);
    else
        c.drawPolyline(d.points.constData(), d.points.size(), d.color, d.width, d.clip);
}

// An opaque picture of random pixels under the traces, and over them one
// mostly clear, with some opaque and some translucent pixels.
void randomPictures(QRandomGenerator& random, int w, int h, QList<Pixel>& under, QList<Pixel>& over) {
    under.resize(w * h);
    over.fill(0, w * h);
    for (Pixel& p : under)
        p = 0xff000000u | (random.generate() & 0xffffffu);
    for (Pixel& p : over) {
        const int kind = random.bounded(10);
        if (kind == 0)
            p = 0xff000000u | (random.generate() & 0xffffffu);
        else if (kind == 1)
            p = 0x80000000u | (random.generate() & 0x7f7f7fu);
    }
}

// About one pixel in `share` of a picture made clear, translucent or opaque
// at random (premultiplied).
void scribbleOn(QRandomGenerator& random, std::vector<Pixel>& picture, int share) {
    for (Pixel& p : picture) {
        if (random.bounded(share) != 0)
            continue;
        const quint32 alpha = random.bounded(3) == 0 ? 0u : random.bounded(2) ? 255u : random.bounded(256);
        auto channel = [&] { return alpha ? random.bounded(alpha + 1) : 0u; };
        p = alpha << 24 | channel() << 16 | channel() << 8 | channel();
    }
}

// What differs between a canvas given pixels by a faster path and one given
// them plainly, each with its window brought up to date (empty if nothing):
// the frames, the windows, or the faster one's dirty tiles missing some that
// the plain one's has.
QString differsFromPlain(const TraceCanvas& fast, const TraceCanvas& plain,
                         const QList<Pixel> (&windows)[2]) {
    const QList<Pixel> expected = frameOf(plain);
    if (frameOf(fast) != expected)
        return QStringLiteral("frames differ");
    auto tiles = [](const std::vector<Rect>& rects) {
        std::set<std::pair<int, int>> set;
        for (const Rect& r : rects)
            for (int y = r.y; y < r.y + r.height; y += Tile)
                for (int x = r.x; x < r.x + r.width; x += Tile)
                    set.insert({y / Tile, x / Tile});
        return set;
    };
    const auto dirty = tiles(fast.dirtyRects());
    const auto needed = tiles(plain.dirtyRects());
    if (!std::includes(dirty.begin(), dirty.end(), needed.begin(), needed.end()))
        return QStringLiteral("dirty tiles missing");
    if (windows[0] != expected || windows[1] != expected)
        return QStringLiteral("windows differ");
    return QString();
}

} // namespace

Q_DECLARE_METATYPE(Rect)
Q_DECLARE_METATYPE(Points)

class TstTraceRaster : public QObject {
    Q_OBJECT

private slots:
    void lines_data();
    void lines();
    void brokenLines_data();
    void brokenLines();
    void clipping_data();
    void clipping();
    void dots();
    void blending();
    void overStaysOnTop();
    void eraseAndDirtyTiles();
    void emptyCanvas();
    void randomFramesMatchFromScratch();
    void repeatedDrawsMatchDrawingAgain();
    void underRowsMatchUpdatedPictures();
    void shownRowsMatchRowByRow();
    void movingLineRowsMatchFromScratch();
    void scatteredBlocksMatchFromScratch();
    void sourceTilesMatchRowByRow();
    void overColourRowsMatchPixelByPixel_data();
    void overColourRowsMatchPixelByPixel();
};

void TstTraceRaster::lines_data() {
    QTest::addColumn<Points>("points");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("expected");

    struct Line {
        const char* name;
        Points points;
        PixelSet expected;
    };
    const QList<Line> lines = {
        {"horizontal", {{2.5f, 3.5f}, {6.5f, 3.5f}}, pixels({{2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}})},
        {"vertical", {{4.5f, 1.5f}, {4.5f, 4.5f}}, pixels({{4, 1}, {4, 2}, {4, 3}, {4, 4}})},
        {"diagonal", {{1.5f, 1.5f}, {4.5f, 4.5f}}, pixels({{1, 1}, {2, 2}, {3, 3}, {4, 4}})},
        {"anti-diagonal", {{1.5f, 4.5f}, {4.5f, 1.5f}}, pixels({{1, 4}, {2, 3}, {3, 2}, {4, 1}})},
        {"shallow", {{0.5f, 0.25f}, {4.5f, 2.25f}}, pixels({{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}})},
        {"steep", {{1.25f, 0.5f}, {3.25f, 4.5f}}, pixels({{1, 0}, {1, 1}, {2, 2}, {2, 3}, {3, 4}})},
        {"steep leaning back",
         {{3.25f, 0.5f}, {1.25f, 4.5f}},
         pixels({{3, 0}, {2, 1}, {2, 2}, {1, 3}, {1, 4}})},
        {"single pixel", {{3.2f, 3.7f}, {3.9f, 3.1f}}, pixels({{3, 3}})},
        {"off-centre ends", {{0.9f, 0.1f}, {3.1f, 0.1f}}, pixels({{0, 0}, {1, 0}, {2, 0}, {3, 0}})},
        {"corner",
         {{1.5f, 1.5f}, {3.5f, 1.5f}, {3.5f, 3.5f}},
         pixels({{1, 1}, {2, 1}, {3, 1}, {3, 2}, {3, 3}})},
    };
    // Away from the edges, so that no pen is cut by the canvas.
    const float offset = 5.0f;
    for (const Line& line : lines) {
        PixelSet moved;
        for (const auto& [y, x] : line.expected)
            moved.insert({y + int(offset), x + int(offset)});
        const Points points = shifted(line.points, offset);
        for (int width : {1, 2, 3}) {
            const QString expected = describe(grown(moved, width));
            QTest::addRow("%s w%d", line.name, width) << points << width << expected;
            QTest::addRow("%s reversed w%d", line.name, width) << reversed(points) << width << expected;
        }
    }
}

void TstTraceRaster::lines() {
    QFETCH(Points, points);
    QFETCH(int, width);
    QFETCH(QString, expected);
    Scene scene(20, 18);
    QCOMPARE(describe(scene.line(points, width, scene.all())), expected);
}

void TstTraceRaster::brokenLines_data() {
    QTest::addColumn<Points>("points");
    QTest::addColumn<QString>("expected");

    QTest::newRow("NaN breaks the line")
        << Points{{1.5f, 1.5f}, {3.5f, 1.5f}, {NaN, 1.5f}, {1.5f, 5.5f}, {3.5f, 5.5f}}
        << describe(pixels({{1, 1}, {2, 1}, {3, 1}, {1, 5}, {2, 5}, {3, 5}}));
    QTest::newRow("NaN in y") << Points{{1.5f, 1.5f}, {3.5f, NaN}, {5.5f, 5.5f}} << QString();
    QTest::newRow("infinity breaks the line") << Points{{1.5f, 1.5f}, {Inf, 1.5f}, {5.5f, 1.5f}} << QString();
    QTest::newRow("lone points draw nothing")
        << Points{{1.5f, 1.5f}, {NaN, NaN}, {4.5f, 4.5f}, {NaN, 0.0f}, {6.5f, 6.5f}} << QString();
    QTest::newRow("one point") << Points{{2.5f, 2.5f}} << QString();
    QTest::newRow("no points") << Points{} << QString();
}

void TstTraceRaster::brokenLines() {
    QFETCH(Points, points);
    QFETCH(QString, expected);
    Scene scene(10, 10);
    QCOMPARE(describe(scene.line(points, 1, scene.all())), expected);
}

void TstTraceRaster::clipping_data() {
    QTest::addColumn<Points>("points");
    QTest::addColumn<int>("width");
    QTest::addColumn<Rect>("clip");
    // Empty: the unclipped line, cut to the clip, computed here.
    QTest::addColumn<QString>("expected");

    const Rect all{0, 0, 30, 20};
    const Rect inner{4, 8, 9, 6};
    const Points across{{-10.5f, 2.5f}, {40.5f, 27.5f}};
    QTest::newRow("partly outside") << across << 1 << all << QString();
    QTest::newRow("partly outside, wide") << across << 3 << all << QString();
    QTest::newRow("clip smaller than canvas") << across << 1 << inner << QString();
    QTest::newRow("clip smaller than canvas, wide") << across << 3 << inner << QString();
    QTest::newRow("clip beyond the canvas") << across << 1 << Rect{-100, -100, INT_MAX, INT_MAX} << QString();
    QTest::newRow("fully outside") << Points{{-5.5f, -3.5f}, {40.5f, -3.5f}} << 1 << all
                                   << QStringLiteral("-");
    QTest::newRow("pen reaching in from outside")
        << Points{{-5.5f, -0.5f}, {40.5f, -0.5f}} << 3 << all << QString();
    QTest::newRow("clip outside the canvas") << across << 1 << Rect{40, 0, 10, 10} << QStringLiteral("-");
    QTest::newRow("empty clip") << across << 1 << Rect{4, 3, 0, 6} << QStringLiteral("-");

    PixelSet row5;
    for (int x = 0; x < 30; ++x)
        row5.insert({5, x});
    PixelSet diagonal;
    for (int k = 2; k < 20; ++k)
        diagonal.insert({k, k});
    QTest::newRow("huge both ways") << Points{{-1e30f, 5.5f}, {1e30f, 5.5f}} << 1 << all << describe(row5);
    QTest::newRow("huge far end") << Points{{2.5f, 2.5f}, {1e30f, 1e30f}} << 1 << all << describe(diagonal);
    QTest::newRow("huge near end") << Points{{1e30f, 1e30f}, {2.5f, 2.5f}} << 1 << all << describe(diagonal);
}

void TstTraceRaster::clipping() {
    QFETCH(Points, points);
    QFETCH(int, width);
    QFETCH(Rect, clip);
    QFETCH(QString, expected);
    Scene big(60, 50);
    const float offset = 15.0f;
    const PixelSet unclipped = big.line(shifted(points, offset), width, big.all());
    PixelSet reference;
    for (const auto& [y, x] : unclipped)
        reference.insert({y - int(offset), x - int(offset)});

    Scene scene(30, 20);
    const PixelSet drawn = scene.line(points, width, clip);
    if (expected.isEmpty()) {
        const Rect canvas = scene.all();
        QVERIFY(!drawn.empty());
        QCOMPARE(describe(drawn), describe(within(within(reference, canvas), clip)));
    } else {
        QCOMPARE(describe(drawn), expected == QLatin1String("-") ? QString() : expected);
    }
}

void TstTraceRaster::dots() {
    Scene scene(12, 12);
    const Points points{{2.5f, 2.5f},  {NaN, 3.0f},     {8.2f, 8.9f},
                        {11.5f, 5.5f}, {1e30f, -1e30f}, {-Inf, 0.0f}};
    const auto drawDots = [&](int size) {
        return scene.frameWith(
            [&](TraceCanvas& c) { c.drawDots(points.constData(), points.size(), Red, size, scene.all()); });
    };
    QCOMPARE(describe(drawDots(1)), describe(pixels({{2, 2}, {8, 8}, {11, 5}})));
    QCOMPARE(describe(drawDots(3)),
             describe(within(grown(pixels({{2, 2}, {8, 8}, {11, 5}}), 3), scene.all())));
    QCOMPARE(describe(drawDots(0)), describe(drawDots(1)));
}

void TstTraceRaster::blending() {
    Scene scene(16, 8);
    const Pixel halfGreen = 0x80008000u;
    const Pixel blue = 0xff0000ffu;
    const Pixel clear = 0x00ffffffu;
    const Points row1{{0.5f, 1.5f}, {15.5f, 1.5f}};
    const Points row4{{0.5f, 4.5f}, {15.5f, 4.5f}};
    // Crossing itself, doubling back, wide: each pixel still blends once.
    const Points zigzag{{0.5f, 4.5f}, {10.5f, 4.5f}, {3.5f, 4.5f}, {3.5f, 0.5f}, {3.5f, 7.5f}};
    scene.frameWith([&](TraceCanvas& c) {
        c.drawPolyline(row1.constData(), row1.size(), halfGreen, 1, scene.all());
        c.drawPolyline(row4.constData(), row4.size(), blue, 1, scene.all());
        c.drawPolyline(zigzag.constData(), zigzag.size(), halfGreen, 3, scene.all());
        c.drawPolyline(row1.constData(), row1.size(), clear, 1, scene.all());
    });
    const Pixel overUnder = scene.at(0, 1);
    QVERIFY2(nearlyOver(overUnder, halfGreen, Under), qPrintable(QString::number(overUnder, 16)));
    const Pixel overBlue = scene.at(12, 4);
    QCOMPARE(overBlue, blue); // beyond the zigzag
    const Pixel overTrace = scene.at(5, 4);
    QVERIFY2(nearlyOver(overTrace, halfGreen, blue), qPrintable(QString::number(overTrace, 16)));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool inZigzag = (y >= 3 && y <= 5 && x <= 11) || (x >= 2 && x <= 4);
            const bool onBlue = y == 4;
            const bool onRow1 = y == 1;
            if (!inZigzag || onRow1)
                continue;
            QCOMPARE(scene.at(x, y), onBlue ? overTrace : overUnder);
        }
    // Alpha 0 changes nothing; opaque replaces exactly.
    QCOMPARE(scene.at(14, 1), overUnder);
    QCOMPARE(scene.at(15, 4), blue);
}

void TstTraceRaster::overStaysOnTop() {
    Scene scene(10, 6);
    const Pixel opaqueOver = 0xff00ff00u;
    const Pixel halfOver = 0x80404040u;
    scene.over[3 * 10 + 4] = opaqueOver;
    scene.over[3 * 10 + 5] = halfOver;
    scene.over[0] = halfOver;
    scene.reset();
    QVERIFY(nearlyOver(scene.at(0, 0), halfOver, Under));
    const Points row3{{0.5f, 3.5f}, {9.5f, 3.5f}};
    scene.line(row3, 1, scene.all());
    QCOMPARE(scene.at(3, 3), Red);
    QCOMPARE(scene.at(4, 3), opaqueOver);
    QVERIFY(nearlyOver(scene.at(5, 3), halfOver, Red));
    QVERIFY(nearlyOver(scene.at(0, 0), halfOver, Under));
}

void TstTraceRaster::eraseAndDirtyTiles() {
    Scene scene(50, 37);
    scene.over[20 * 50 + 20] = 0x80404040u;
    scene.reset();
    const QList<Pixel> pure = frameOf(scene.canvas);

    // The same pictures again, or none (kept), change nothing; a changed
    // pixel dirties its tile; a new size, all of the canvas.
    auto picturesAgain = [&](bool kept) {
        if (kept)
            scene.canvas.setPictures(50, 37, nullptr, 0, nullptr, 0);
        else
            scene.canvas.setPictures(50, 37, scene.under.constData(), 50, scene.over.constData(), 50);
        scene.canvas.beginFrame();
        scene.canvas.endFrame();
    };
    picturesAgain(false);
    QVERIFY(scene.canvas.dirtyRects().empty());
    picturesAgain(true);
    QVERIFY(scene.canvas.dirtyRects().empty());
    QCOMPARE(frameOf(scene.canvas), pure);
    scene.over[20 * 50 + 20] = 0;
    picturesAgain(false);
    QCOMPARE(scene.canvas.dirtyRects(), std::vector<Rect>{Rect(16, 16, 16, 16)});
    scene.over[20 * 50 + 20] = 0x80404040u;
    scene.under[36 * 50 + 49] = Red;
    picturesAgain(false);
    QCOMPARE(scene.canvas.dirtyRects(), (std::vector<Rect>{Rect(16, 16, 16, 16), Rect(48, 32, 2, 5)}));
    scene.under[36 * 50 + 49] = Under;
    scene.canvas.setPictures(49, 37, scene.under.constData(), 50, scene.over.constData(), 50);
    scene.canvas.beginFrame();
    scene.canvas.endFrame();
    QVERIFY(dirtyIsWhole(scene.canvas));
    scene.canvas.setPictures(50, 37, scene.under.constData(), 50, scene.over.constData(), 50);
    scene.canvas.beginFrame();
    scene.canvas.endFrame();
    QVERIFY(dirtyIsWhole(scene.canvas));
    QCOMPARE(frameOf(scene.canvas), pure);

    const Points trace{{1.5f, 1.5f}, {48.5f, 20.5f}, {48.5f, 36.5f}};
    QList<Pixel> before = frameOf(scene.canvas);
    scene.line(trace, 2, scene.all());
    QList<Pixel> after = frameOf(scene.canvas);
    QVERIFY(after != before);
    checkDirty(scene.canvas, before, after,
               united(tilesApart(50, 37, pure, before), tilesApart(50, 37, pure, after)));

    before = after;
    scene.line(trace, 2, scene.all());
    QVERIFY(scene.canvas.dirtyRects().empty());
    QCOMPARE(frameOf(scene.canvas), before);

    scene.line({{1.5f, 30.5f}, {20.5f, 30.5f}}, 1, scene.all());
    after = frameOf(scene.canvas);
    checkDirty(scene.canvas, before, after,
               united(tilesApart(50, 37, pure, before), tilesApart(50, 37, pure, after)));

    before = after;
    scene.frameWith([](TraceCanvas&) {});
    QCOMPARE(frameOf(scene.canvas), pure);
    checkDirty(scene.canvas, before, pure, tilesApart(50, 37, pure, before));
}

void TstTraceRaster::emptyCanvas() {
    for (const QPoint size : {QPoint(0, 0), QPoint(5, 0), QPoint(0, 5), QPoint(-3, 4)}) {
        TraceCanvas canvas;
        const Pixel picture[20] = {};
        canvas.setPictures(size.x(), size.y(), picture, 5, picture, 5);
        const Points line{{0.5f, 0.5f}, {3.5f, 3.5f}};
        canvas.beginFrame();
        canvas.drawPolyline(line.constData(), line.size(), Red, 3, Rect{0, 0, 5, 5});
        canvas.drawDots(line.constData(), line.size(), Red, 3, Rect{0, 0, 5, 5});
        canvas.endFrame();
        QCOMPARE(canvas.width(), 0);
        QCOMPARE(canvas.height(), 0);
        QVERIFY(canvas.dirtyRects().empty());
    }
    TraceCanvas never;
    never.beginFrame();
    never.endFrame();
    QVERIFY(never.dirtyRects().empty());
}

// Random polylines and dots over many frames, drawn on one canvas that keeps
// erasing and repainting, must give the same frame as a canvas that starts
// from the pictures each time; rendering only the dirty rects into the frame
// shown before must give the new one; and any rects rendered into a larger
// image must give the frame's pixels there and leave the rest alone.
void TstTraceRaster::randomFramesMatchFromScratch() {
    QRandomGenerator random(20261221);
    const int w = 75;
    const int h = 53;
    QList<Pixel> under;
    QList<Pixel> over;
    randomPictures(random, w, h, under, over);
    const Pixel colors[] = {0xffff0000u, 0x80408000u, 0x40004040u, 0x00000000u, 0xff00ff00u};
    auto coordinate = [&](int extent) -> float {
        const int kind = random.bounded(20);
        if (kind == 0)
            return NaN;
        if (kind == 1)
            return random.bounded(2) ? 1e30f : -1e30f;
        if (kind == 2)
            return random.bounded(2) ? Inf : -FLT_MAX;
        return float(-10.0 + random.bounded(extent + 20.0));
    };
    auto drawAll = [](TraceCanvas& c, const QList<Draw>& draws) {
        for (const Draw& d : draws)
            drawOne(c, d);
    };

    TraceCanvas canvas;
    canvas.setPictures(w, h, under.constData(), w, over.constData(), w);
    QList<Pixel> shown(w * h, 0);
    QList<Draw> shownDraws;
    // A window brought up to date only by the changes, now and then missing
    // a frame or two; it is drawn whole when the canvas says it knows none.
    const int windowMargin = 2;
    const int ww = w + 2 * windowMargin;
    QList<Pixel> window(ww * (h + 2 * windowMargin), 0);
    for (int frame = 0; frame < 40; ++frame) {
        // Now and then a few pixels of one picture or both change, and the
        // canvas is given the changed ones (the other kept).
        Tiles repictured;
        std::vector<Rect> changedPixels;
        if (frame == 12 || frame == 25 || frame == 26 || frame == 33) {
            const bool underToo = frame != 25;
            const bool overToo = frame != 33;
            for (int k = 0; k < 4; ++k) {
                const int o = random.bounded(w * h);
                if (underToo)
                    under[o] = 0xff000000u | (random.generate() & 0xffffffu);
                const int q = random.bounded(w * h);
                if (overToo)
                    over[q] = random.bounded(2) ? 0u : 0xff000000u | (random.generate() & 0xffffffu);
                repictured.insert({o / w / Tile, o % w / Tile});
                repictured.insert({q / w / Tile, q % w / Tile});
                changedPixels.push_back(Rect{o % w, o / w, 1, 1});
                changedPixels.push_back(Rect{q % w, q / w, 1, 1});
            }
            // Given whole, or only where they changed.
            if (frame < 26)
                canvas.setPictures(w, h, underToo ? under.constData() : nullptr, w,
                                   overToo ? over.constData() : nullptr, w);
            else if (frame != 33)
                canvas.updatePictures(underToo ? under.constData() : nullptr, w,
                                      overToo ? over.constData() : nullptr, w, changedPixels.data(),
                                      changedPixels.size());
            else
                // A band of rows at a time, each read back from the canvas and
                // given back with only the changed pixels drawn over it, as
                // a caller drawing a large picture in parts does.
                for (int top = 0; top < h; top += 2 * Tile) {
                    const int rows = std::min(2 * Tile, h - top);
                    QList<Pixel> bandUnder(w * rows, 0x5a5a5a5au);
                    QList<Pixel> bandOver(w * rows, 0x5a5a5a5au);
                    canvas.readPictureRows(top, rows, bandUnder.data(), w, bandOver.data(), w,
                                           changedPixels.data(), changedPixels.size());
                    for (const Rect& r : changedPixels)
                        if (r.y >= top && r.y < top + rows) {
                            bandUnder[(r.y - top) * w + r.x] = under[r.y * w + r.x];
                            bandOver[(r.y - top) * w + r.x] = over[r.y * w + r.x];
                        }
                    canvas.updatePictureRows(top, rows, bandUnder.constData(), w, bandOver.constData(), w,
                                             changedPixels.data(), changedPixels.size());
                }
        }
        QList<Draw> draws;
        const int count = random.bounded(4);
        for (int i = 0; i < count; ++i) {
            Draw d;
            const int n = random.bounded(1, 12);
            for (int k = 0; k < n; ++k)
                d.points.append(PointF{coordinate(w), coordinate(h)});
            d.color = colors[random.bounded(int(std::size(colors)))];
            d.width = random.bounded(0, 5);
            d.clip = random.bounded(3) ? Rect{0, 0, w, h}
                                       : Rect{random.bounded(-5, w), random.bounded(-5, h),
                                              random.bounded(0, w), random.bounded(0, h)};
            d.dots = random.bounded(5) == 0;
            draws.append(d);
        }
        // Now and then a frame is begun and drawn but never shown.
        if (random.bounded(6) == 0) {
            canvas.beginFrame();
            drawAll(canvas, draws);
            if (!draws.isEmpty())
                draws.removeLast();
        }
        canvas.beginFrame();
        drawAll(canvas, draws);
        canvas.endFrame();

        // Where the traces lie, seen without anything over them.
        const QList<Pixel> noOver(w * h, 0);
        auto tracedBy = [&](const QList<Draw>& frameDraws) {
            TraceCanvas bare;
            bare.setPictures(w, h, under.constData(), w, noOver.constData(), w);
            bare.beginFrame();
            drawAll(bare, frameDraws);
            bare.endFrame();
            return tilesApart(w, h, under, frameOf(bare));
        };
        TraceCanvas fresh;
        fresh.setPictures(w, h, under.constData(), w, over.constData(), w);
        fresh.beginFrame();
        drawAll(fresh, draws);
        fresh.endFrame();
        const QList<Pixel> now = frameOf(canvas);
        const QString which = QStringLiteral("frame %1").arg(frame);
        QVERIFY2(now == frameOf(fresh), qPrintable(which));
        if (frame == 0)
            QVERIFY(dirtyIsWhole(canvas));
        else
            checkDirty(canvas, shown, now, united(repictured, united(tracedBy(draws), tracedBy(shownDraws))));
        // The dirty rects bring the frame shown before up to date.
        QList<Pixel> patched = shown;
        canvas.render(patched.data(), w, 0, 0, canvas.dirtyRects().data(), canvas.dirtyRects().size());
        QVERIFY2(patched == now, qPrintable(which));

        const int margin = 3;
        const int bw = w + 2 * margin;
        const Pixel untouched = 0x12345678u;
        QList<Pixel> bigger(bw * (h + 2 * margin), untouched);
        std::vector<Rect> rects;
        for (int k = random.bounded(1, 4); k > 0; --k)
            rects.push_back(Rect{random.bounded(-5, w), random.bounded(-5, h), random.bounded(0, w),
                                 random.bounded(0, h)});
        canvas.render(bigger.data() + margin, bw, 0, margin, rects.data(), rects.size());
        for (int y = 0; y < h + 2 * margin; ++y)
            for (int x = 0; x < bw; ++x) {
                const int fx = x - margin;
                const int fy = y - margin;
                bool inside = false;
                for (const Rect& r : rects)
                    inside = inside || (fx >= std::max(r.x, 0) && fx < std::min(r.x + r.width, w) &&
                                        fy >= std::max(r.y, 0) && fy < std::min(r.y + r.height, h));
                const Pixel expected = inside ? now[fy * w + fx] : untouched;
                if (bigger[y * bw + x] != expected)
                    QFAIL(qPrintable(QStringLiteral("%1: rendered pixel %2,%3").arg(which).arg(fx).arg(fy)));
            }
        if (frame == 0 || random.bounded(4) != 0) {
            Pixel* origin = window.data() + windowMargin;
            if (canvas.windowKnown()) {
                canvas.updateWindow(origin, ww, 0, windowMargin);
            } else {
                const Rect whole{0, 0, w, h};
                canvas.render(origin, ww, 0, windowMargin, &whole, 1);
                canvas.windowShowsFrame();
            }
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if (window[(y + windowMargin) * ww + x + windowMargin] != now[y * w + x])
                        QFAIL(qPrintable(QStringLiteral("%1: window pixel %2,%3").arg(which).arg(x).arg(y)));
        }
        if (QTest::currentTestFailed())
            return;
        shown = now;
        shownDraws = draws;
    }
}

// Draws taken again from the frame before, in a new colour, between draws
// made afresh, give the frame that drawing all of them afresh gives; a draw
// that was refused (or drew nothing on a canvas since resized) is not
// taken.
void TstTraceRaster::repeatedDrawsMatchDrawingAgain() {
    QRandomGenerator random(20261227);
    const int w = 70;
    const int h = 45;
    QList<Pixel> under;
    QList<Pixel> over;
    randomPictures(random, w, h, under, over);
    const Pixel colors[] = {0xffff0000u, 0x80408000u, 0x40004040u, 0x00000000u, 0x1f1f0000u};
    auto refused = [&](const Draw& d) {
        const bool clipped = d.clip.width <= 0 || d.clip.height <= 0 || d.clip.x >= w || d.clip.y >= h ||
                             d.clip.x + d.clip.width <= 0 || d.clip.y + d.clip.height <= 0;
        return (d.color >> 24) == 0 || clipped || d.points.size() < (d.dots ? 1 : 2);
    };
    auto randomDraw = [&] {
        Draw d;
        for (int k = random.bounded(0, 14); k > 0; --k)
            d.points.append(
                PointF{float(-8.0 + random.bounded(w + 16.0)), float(-8.0 + random.bounded(h + 16.0))});
        if (!d.points.isEmpty() && random.bounded(6) == 0)
            d.points[random.bounded(int(d.points.size()))].x = NaN;
        d.color = colors[random.bounded(int(std::size(colors)))];
        d.width = random.bounded(1, 4);
        d.clip = random.bounded(3) ? Rect{0, 0, w, h}
                                   : Rect{random.bounded(-5, w + 5), random.bounded(-5, h),
                                          random.bounded(0, w), random.bounded(0, h)};
        d.dots = random.bounded(5) == 0;
        return d;
    };

    TraceCanvas canvas;
    canvas.setPictures(w, h, under.constData(), w, over.constData(), w);
    QList<Draw> before;
    int taken = 0;
    for (int frame = 0; frame < 60; ++frame) {
        QList<Draw> draws;
        for (int i = 0; i < before.size(); ++i)
            if (random.bounded(3) != 0) {
                Draw d = before[i];
                d.was = i;
                if (random.bounded(2))
                    d.color = colors[random.bounded(int(std::size(colors)))];
                draws.insert(random.bounded(int(draws.size()) + 1), d);
            }
        for (int k = random.bounded(frame == 0 ? 4 : 2); k >= 0; --k)
            draws.insert(random.bounded(int(draws.size()) + 1), randomDraw());
        // Now and then a frame is begun and dropped: the one ended before
        // stays the one drawn again from.
        if (random.bounded(5) == 0) {
            canvas.beginFrame();
            drawOne(canvas, randomDraw());
        }
        canvas.beginFrame();
        for (const Draw& d : draws) {
            if (d.was < 0) {
                drawOne(canvas, d);
                continue;
            }
            const bool repeated = canvas.repeatDraw(std::size_t(d.was), d.color);
            QCOMPARE(repeated, !refused(before[d.was]));
            if (repeated)
                ++taken;
            else
                drawOne(canvas, d);
        }
        canvas.endFrame();
        TraceCanvas fresh;
        fresh.setPictures(w, h, under.constData(), w, over.constData(), w);
        fresh.beginFrame();
        for (const Draw& d : draws)
            drawOne(fresh, d);
        fresh.endFrame();
        QVERIFY2(frameOf(canvas) == frameOf(fresh), qPrintable(QStringLiteral("frame %1").arg(frame)));
        before = draws;
    }
    QVERIFY(taken > 50);
    QVERIFY(!canvas.repeatDraw(std::size_t(before.size()), Red));
    // At a new size the frame before addresses other pixels.
    canvas.setPictures(w + 1, h, nullptr, 0, nullptr, 0);
    canvas.beginFrame();
    for (int i = 0; i < before.size(); ++i)
        QVERIFY(!canvas.repeatDraw(std::size_t(i), Red));
}

// Rows of the picture under the traces given one at a time change the
// frame, its dirty tiles and the window as the picture given anew does;
// rows that leave a tile as it was, and rows across a tile's edge or off
// the canvas, change nothing.
void TstTraceRaster::underRowsMatchUpdatedPictures() {
    QRandomGenerator random(122704);
    const int w = 61;
    const int h = 40;
    QList<Pixel> under(w * h, Under);
    // Some tiles of one colour, others of many.
    for (int i = 0; i < w * h; ++i)
        if ((i % w) / Tile % 2 == 1)
            under[i] = 0xff000000u | (random.generate() & 0xffffffu);
    const QList<Pixel> over(w * h, 0);
    TraceCanvas byRows;
    TraceCanvas whole;
    QList<Pixel> windows[2] = {QList<Pixel>(w * h, 0), QList<Pixel>(w * h, 0)};
    TraceCanvas* canvases[2] = {&byRows, &whole};
    const Points trace{{0.5f, 3.5f}, {60.5f, 37.5f}, {5.5f, 39.5f}};
    showFirstFrame(canvases, windows, w, h, under, over, trace);
    for (int round = 0; round < 12; ++round) {
        std::vector<Rect> rows;
        for (int n = random.bounded(1, 8); n > 0; --n) {
            const int y = random.bounded(h);
            const int x = random.bounded(w);
            const int end = std::min({w, (x / Tile + 1) * Tile, x + random.bounded(1, Tile + 1)});
            std::vector<Pixel> pixels(std::size_t(end - x));
            for (int i = x; i < end; ++i)
                pixels[std::size_t(i - x)] = random.bounded(3) == 0 ? under[y * w + i]
                                             : random.bounded(2)
                                                 ? Under
                                                 : 0xff000000u | (random.generate() & 0xffffffu);
            std::copy(pixels.begin(), pixels.end(), under.begin() + y * w + x);
            byRows.updateUnderRow(x, y, pixels.data(), end - x);
            rows.push_back(Rect{x, y, end - x, 1});
        }
        const Pixel red[2] = {Red, Red};
        byRows.updateUnderRow(Tile - 1, 0, red, 2);
        byRows.updateUnderRow(w - 1, h - 1, red, 2);
        byRows.updateUnderRow(0, h, red, 1);
        whole.updatePictures(under.constData(), w, nullptr, 0, rows.data(), rows.size());
        drawNextFrame(canvases, windows, w, h, trace, round);
        const QString which = QStringLiteral("round %1").arg(round);
        QVERIFY2(frameOf(byRows) == frameOf(whole), qPrintable(which));
        QVERIFY2(byRows.dirtyRects() == whole.dirtyRects(), qPrintable(which));
        QVERIFY2(windows[0] == frameOf(whole), qPrintable(which));
        QVERIFY2(windows[1] == frameOf(whole), qPrintable(which));
    }
}

// Rows of a tile given at once, shown over a colour, change the frame and
// the window as the same rows shown first and given one at a time do, and
// make dirty at least the tiles those do: over tiles of one colour and of
// many, for any rows of a tile and any part of its width; a call across a
// tile's edge, off the canvas or without a source changes nothing.
void TstTraceRaster::shownRowsMatchRowByRow() {
    QRandomGenerator random(270626);
    const int w = 53;
    const int h = 37;
    QList<Pixel> under(w * h, Under);
    for (int i = 0; i < w * h; ++i)
        if ((i / w) / Tile % 2 == 1)
            under[i] = 0xff000000u | (random.generate() & 0xffffffu);
    const QList<Pixel> over(w * h, 0);
    // A picture of clear, translucent and opaque pixels, few of them
    // differing from row to row, as a persistence picture painted on.
    std::vector<Pixel> source(std::size_t(w) * h);
    auto scribble = [&](int share) { scribbleOn(random, source, share); };
    scribble(1);
    const raster::OverColour shownOver(Under);
    TraceCanvas together;
    TraceCanvas oneByOne;
    QList<Pixel> windows[2] = {QList<Pixel>(w * h, 0), QList<Pixel>(w * h, 0)};
    TraceCanvas* canvases[2] = {&together, &oneByOne};
    const Points trace{{0.5f, 30.5f}, {52.5f, 2.5f}};
    showFirstFrame(canvases, windows, w, h, under, over, trace);
    for (int round = 0; round < 16; ++round) {
        scribble(round % 4 == 0 ? 2 : 12);
        for (int n = random.bounded(1, 10); n > 0; --n) {
            const int tx = random.bounded((w + Tile - 1) / Tile);
            const int ty = random.bounded((h + Tile - 1) / Tile);
            const int x = std::min(w - 1, tx * Tile + random.bounded(Tile));
            const int count = random.bounded(1, std::min(w, (tx + 1) * Tile) - x + 1);
            const int y = std::min(h - 1, ty * Tile + random.bounded(Tile));
            const std::uint32_t rows = random.generate() & 0xffffu;
            const Pixel* from = source.data() + std::size_t(y) * w + x;
            together.updateUnderRows(x, y, count, rows, from, w, shownOver);
            for (int r = 0; r < Tile; ++r) {
                if (!(rows >> r & 1) || y + r >= h || (y + r) / Tile != y / Tile)
                    continue;
                Pixel row[Tile];
                shownOver.show(row, from + std::ptrdiff_t(r) * w, std::size_t(count));
                oneByOne.updateUnderRow(x, y + r, row, count);
            }
        }
        together.updateUnderRows(Tile - 1, 0, 2, 1, source.data(), w, shownOver);
        together.updateUnderRows(0, h, 1, 1, source.data(), w, shownOver);
        together.updateUnderRows(0, 0, 4, 3, nullptr, w, shownOver);
        drawNextFrame(canvases, windows, w, h, trace, round);
        const QString failed = differsFromPlain(together, oneByOne, windows);
        QVERIFY2(failed.isEmpty(), qPrintable(QStringLiteral("round %1: %2").arg(round).arg(failed)));
    }
}

// A line across the plot a few rows high, moved from frame to frame in both
// pictures and given only as the rows it left and reached: tiles of one
// colour (or clear) break and come whole again within a few rows, and the
// frame and a window kept up to date show what pictures given whole do.
void TstTraceRaster::movingLineRowsMatchFromScratch() {
    const int w = 45;
    const int h = 50;
    const Pixel line = 0xff20c040u;
    const Pixel veil = 0x80402000u;
    auto pictures = [&](int y, QList<Pixel>& under, QList<Pixel>& over) {
        under = QList<Pixel>(w * h, Under);
        over = QList<Pixel>(w * h, 0);
        // A grid line keeps one column of tiles from being of one colour.
        for (int r = 0; r < h; ++r)
            under[r * w + 20] = Red;
        for (int r = std::max(0, y); r < std::min(h, y + 3); ++r)
            for (int x = 0; x < w; ++x) {
                under[r * w + x] = line;
                over[r * w + x] = x % 3 == 0 ? veil : (0x00ffffffu & Pixel(x));
            }
    };
    QList<Pixel> under;
    QList<Pixel> over;
    pictures(-10, under, over);
    TraceCanvas canvas;
    canvas.setPictures(w, h, under.constData(), w, over.constData(), w);
    const Points trace{{0.5f, 1.5f}, {44.5f, 48.5f}};
    auto draw = [&](TraceCanvas& c) {
        c.beginFrame();
        c.drawPolyline(trace.constData(), trace.size(), 0xc0008080u, 2, Rect{0, 0, w, h});
        c.endFrame();
    };
    draw(canvas);
    QList<Pixel> window(w * h, 0);
    const Rect all{0, 0, w, h};
    canvas.render(window.data(), w, 0, 0, &all, 1);
    canvas.windowShowsFrame();
    int was = -10;
    // Within a tile, across a tile's edge, off the bottom, and gone.
    for (const int y : {4, 6, 14, 15, 30, 47, 49, -10}) {
        pictures(y, under, over);
        const Rect rows[] = {Rect{0, was, w, 3}, Rect{0, y, w, 3}};
        if (y % 2) {
            canvas.updatePictures(under.constData(), w, over.constData(), w, rows, 2);
        } else {
            // In bands of two tiles, each read back and drawn over.
            for (int top = 0; top < h; top += 2 * Tile) {
                const int n = std::min(2 * Tile, h - top);
                QList<Pixel> bandUnder(w * n, 0x5a5a5a5au);
                QList<Pixel> bandOver(w * n, 0x5a5a5a5au);
                canvas.readPictureRows(top, n, bandUnder.data(), w, bandOver.data(), w, rows, 2);
                for (const Rect& r : rows)
                    for (int row = std::max(r.y, top); row < std::min({r.y + r.height, top + n, h}); ++row)
                        for (int x = 0; x < w; ++x) {
                            bandUnder[(row - top) * w + x] = under[row * w + x];
                            bandOver[(row - top) * w + x] = over[row * w + x];
                        }
                canvas.updatePictureRows(top, n, bandUnder.constData(), w, bandOver.constData(), w, rows, 2);
            }
        }
        was = y;
        draw(canvas);
        canvas.updateWindow(window.data(), w, 0, 0);
        TraceCanvas fresh;
        fresh.setPictures(w, h, under.constData(), w, over.constData(), w);
        draw(fresh);
        const QString which = QStringLiteral("line at %1").arg(y);
        QVERIFY2(frameOf(canvas) == frameOf(fresh), qPrintable(which));
        QVERIFY2(window == frameOf(fresh), qPrintable(which));
    }
}

// Tiles that get their blocks in a scattered order, a row at a time, and
// give most of them back, round after round: once the pool is put in order
// (which a window's update may do), the frame and the window show what the
// pictures given whole show, in no more memory.
void TstTraceRaster::scatteredBlocksMatchFromScratch() {
    QRandomGenerator random(271226);
    const int w = 317;
    const int h = 150;
    QList<Pixel> under(w * h, Under);
    QList<Pixel> over;
    QList<Pixel> unused;
    randomPictures(random, w, h, unused, over);
    TraceCanvas canvas;
    canvas.setPictures(w, h, under.constData(), w, over.constData(), w);
    const Points trace{{0.5f, 140.5f}, {160.5f, 3.5f}, {316.5f, 149.5f}};
    auto draw = [&](TraceCanvas& c, int round) {
        c.beginFrame();
        c.drawPolyline(trace.constData(), trace.size() - round % 2, 0x80408000u, 2, Rect{0, 0, w, h});
        c.endFrame();
    };
    draw(canvas, 0);
    QList<Pixel> window(w * h, 0);
    const Rect all{0, 0, w, h};
    canvas.render(window.data(), w, 0, 0, &all, 1);
    canvas.windowShowsFrame();
    std::vector<Rect> tiles;
    for (int y = 0; y < h; y += Tile)
        for (int x = 0; x < w; x += Tile)
            tiles.push_back(Rect{x, y, std::min(Tile, w - x), std::min(Tile, h - y)});
    for (int round = 1; round <= 6; ++round) {
        std::shuffle(tiles.begin(), tiles.end(), random);
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            const Rect& t = tiles[i];
            if (round % 2) {
                // Every tile broken by one row of many colours.
                const int y = t.y + random.bounded(t.height);
                for (int x = t.x; x < t.x + t.width; ++x)
                    under[y * w + x] = 0xff000000u | (random.generate() & 0xffffffu);
                canvas.updateUnderRow(t.x, y, under.constData() + y * w + t.x, t.width);
            } else if (i % 4 != 0) {
                // Most tiles of one colour again.
                for (int y = t.y; y < t.y + t.height; ++y)
                    std::fill_n(under.begin() + y * w + t.x, t.width, Under);
                canvas.updatePictures(under.constData(), w, nullptr, 0, &t, 1);
            }
        }
        draw(canvas, round);
        canvas.updateWindow(window.data(), w, 0, 0);
        TraceCanvas fresh;
        fresh.setPictures(w, h, under.constData(), w, over.constData(), w);
        draw(fresh, round);
        const QString which = QStringLiteral("round %1").arg(round);
        QVERIFY2(frameOf(canvas) == frameOf(fresh), qPrintable(which));
        QVERIFY2(window == frameOf(fresh), qPrintable(which));
        if (round % 2)
            QVERIFY2(canvas.pictureBytes() == fresh.pictureBytes(), qPrintable(which));
    }
}

// Tiles that show a picture read in place, told which of their rows changed,
// change the frame and the window as the same rows shown over the colour and
// given one at a time do, and make dirty at least the tiles those do: while
// tiles join it, while the picture moves in memory (its old place
// scribbled over), while a tile is given a row otherwise (its other rows
// keep what it showed), and when its area changes (its tiles black until
// given anew). A tile cut by the area's edge does not join.
void TstTraceRaster::sourceTilesMatchRowByRow() {
    QRandomGenerator random(281226);
    const int w = 70;
    const int h = 60;
    const Rect area{3, 2, w - 3, h - 2};
    QList<Pixel> under(w * h, Under);
    for (int i = 0; i < w * h; ++i)
        if ((i / w) / Tile % 2 == 1)
            under[i] = 0xff000000u | (random.generate() & 0xffffffu);
    QList<Pixel> over;
    QList<Pixel> unused;
    randomPictures(random, w, h, unused, over);
    std::vector<Pixel> source(std::size_t(area.width) * area.height, 0);
    auto scribble = [&](int share) { scribbleOn(random, source, share); };
    const raster::OverColour shownOver(Under);
    TraceCanvas inPlace;
    TraceCanvas rowByRow;
    QList<Pixel> windows[2] = {QList<Pixel>(w * h, 0), QList<Pixel>(w * h, 0)};
    TraceCanvas* canvases[2] = {&inPlace, &rowByRow};
    const Points trace{{0.5f, 50.5f}, {69.5f, 2.5f}};
    showFirstFrame(canvases, windows, w, h, under, over, trace);
    inPlace.setUnderSource(source.data(), area.width, area, Under);
    // The tile's rows as the source shows them, given to the plain canvas.
    auto giveRows = [&](int x0, int y0, std::uint32_t rows) {
        for (int y = y0; y < std::min(h, y0 + Tile); ++y) {
            if (!(rows >> (y - y0) & 1))
                continue;
            const int columns = std::min(Tile, w - x0);
            Pixel row[Tile];
            shownOver.show(row, source.data() + std::size_t(y - area.y) * area.width + (x0 - area.x),
                           std::size_t(columns));
            rowByRow.updateUnderRow(x0, y, row, columns);
        }
    };
    std::set<std::pair<int, int>> joined;
    auto check = [&](const QString& which) {
        const QString failed = differsFromPlain(inPlace, rowByRow, windows);
        QVERIFY2(failed.isEmpty(), qPrintable(which + QStringLiteral(": ") + failed));
    };
    for (int round = 0; round < 16; ++round) {
        const std::vector<Pixel> before = source;
        scribble(round % 4 == 0 ? 2 : 40);
        if (round % 5 == 4) {
            // Moved, and the old place no longer holds it.
            std::vector<Pixel> moved = source;
            std::fill(source.begin(), source.end(), 0xff00ff00u);
            source.swap(moved);
            inPlace.setUnderSource(source.data(), area.width, area, Under);
        }
        for (int ty = 0; ty * Tile < h; ++ty) {
            for (int tx = 0; tx * Tile < w; ++tx) {
                const int x0 = tx * Tile;
                const int y0 = ty * Tile;
                const bool inside = x0 >= area.x && y0 >= area.y &&
                                    std::min(w, x0 + Tile) <= area.x + area.width &&
                                    std::min(h, y0 + Tile) <= area.y + area.height;
                if (!joined.count({ty, tx})) {
                    if (random.bounded(3) != 0)
                        continue;
                    QCOMPARE(inPlace.showSource(x0 + random.bounded(Tile) % (w - x0), y0, 0), inside);
                    if (!inside)
                        continue;
                    joined.insert({ty, tx});
                    giveRows(x0, y0, 0xffffu);
                    continue;
                }
                std::uint32_t changed = 0;
                for (int y = y0; y < std::min(h, y0 + Tile); ++y)
                    for (int x = x0; x < std::min(w, x0 + Tile); ++x) {
                        const std::size_t i = std::size_t(y - area.y) * area.width + (x - area.x);
                        if (source[i] != before[i])
                            changed |= std::uint32_t(1) << (y - y0);
                    }
                QVERIFY(inPlace.showSource(x0, y0 + random.bounded(std::min(Tile, h - y0)), changed));
                giveRows(x0, y0, changed);
            }
        }
        if (round % 3 == 2 && !joined.empty()) {
            // A row of a tile given otherwise: the tile leaves the source.
            auto it = joined.begin();
            std::advance(it, random.bounded(int(joined.size())));
            const int x = it->second * Tile + 1;
            const int y = it->first * Tile + random.bounded(std::min(Tile, h - it->first * Tile));
            const Pixel row[3] = {Red, Under, Red};
            inPlace.updateUnderRow(x, y, row, 3);
            rowByRow.updateUnderRow(x, y, row, 3);
            joined.erase(it);
        }
        drawNextFrame(canvases, windows, w, h, trace, round);
        check(QStringLiteral("round %1").arg(round));
    }
    QVERIFY(inPlace.showsSource());
    // Another area: the tiles that showed the source are black.
    inPlace.setUnderSource(source.data(), area.width, Rect{0, 0, area.width, area.height}, Under);
    QVERIFY(!inPlace.showsSource());
    for (const auto& [ty, tx] : joined)
        for (int y = ty * Tile; y < std::min(h, (ty + 1) * Tile); ++y) {
            const Pixel black[Tile] = {0xff000000u, 0xff000000u, 0xff000000u, 0xff000000u,
                                       0xff000000u, 0xff000000u, 0xff000000u, 0xff000000u,
                                       0xff000000u, 0xff000000u, 0xff000000u, 0xff000000u,
                                       0xff000000u, 0xff000000u, 0xff000000u, 0xff000000u};
            rowByRow.updateUnderRow(tx * Tile, y, black, std::min(Tile, w - tx * Tile));
        }
    drawNextFrame(canvases, windows, w, h, trace, 16);
    check(QStringLiteral("another area"));
}

// A row shown over a colour at once (four pixels at a time, where the
// processor can) gives what each pixel shown alone gives, for every alpha,
// clear pixels that carry a colour, and rows of any length.
void TstTraceRaster::overColourRowsMatchPixelByPixel_data() {
    QTest::addColumn<Pixel>("under");
    QTest::newRow("black") << Pixel(0xff000000u);
    QTest::newRow("colour") << Under;
    QTest::newRow("white") << Pixel(0xffffffffu);
    QTest::newRow("none") << Pixel(0);
    QTest::newRow("translucent") << Pixel(0x80402010u);
    QTest::newRow("translucent black") << Pixel(0x80000000u);
}

void TstTraceRaster::overColourRowsMatchPixelByPixel() {
    QFETCH(Pixel, under);
    QRandomGenerator random(under);
    std::vector<Pixel> source;
    for (std::uint32_t alpha = 0; alpha < 256; ++alpha)
        for (int k = 0; k < 3; ++k) {
            auto channel = [&] { return k == 2 ? random.bounded(256u) : random.bounded(alpha + 1); };
            source.push_back(alpha << 24 | channel() << 16 | channel() << 8 | channel());
        }
    std::shuffle(source.begin(), source.end(), random);
    const raster::OverColour over(under);
    std::vector<Pixel> alone(source.size());
    for (std::size_t i = 0; i < source.size(); ++i)
        over.show(&alone[i], &source[i], 1);
    for (std::size_t length :
         {std::size_t(3), std::size_t(4), std::size_t(7), std::size_t(16), source.size()}) {
        for (std::size_t from = 0; from + length <= source.size(); from += length) {
            std::vector<Pixel> row(length, 0x5a5a5a5au);
            over.show(row.data(), source.data() + from, length);
            QVERIFY2(std::equal(row.begin(), row.end(), alone.begin() + std::ptrdiff_t(from)),
                     qPrintable(QStringLiteral("length %1 from %2").arg(length).arg(from)));
        }
    }
    // Clear is the colour, whatever a clear pixel carries.
    const Pixel clear[5] = {0, 0x00ffffffu, 0x00123456u, 0, 0x00800000u};
    Pixel shown[5];
    over.show(shown, clear, 5);
    for (Pixel p : shown)
        QCOMPARE(p, under);
}

QTEST_APPLESS_MAIN(TstTraceRaster)
#include "tst_traceraster.moc"

// The drawings of the embedded pictures: plot marks, LEDs, button faces,
// icons, instrument pictures and the brand mark.

#include "artwork.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QtEndian>

#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <vector>

namespace artwork {

// The colours the drawings share. drawMark and drawGlyph split a mark into a saturated fill and
// neutral lines, which lets a recolouring that goes by channel difference tell them apart:
// markFill's channels 30, 120 and 230 lie up to 200 apart, while the channels of the grey and the
// white are equal. Keep markOutline and glyphColor neutral for that reason.
const QColor markFill(30, 120, 230);     // recoloured at run time
const QColor markOutline(112, 112, 112); // grey: kept
const QColor glyphColor(255, 255, 255);  // white: kept
const QColor iconInk(56, 62, 74);
const QColor iconAccent(40, 110, 200);

// Read by labelFont at each call, so it has to be set before a picture with letters is rendered.
QString labelFamily;

// The draw function gets the size in pixels and a painter with antialiasing on. The image is
// cleared first because a new QImage holds undefined pixels; what the drawing leaves unpainted
// stays transparent.
QImage render(QSize size, const Draw& draw) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    draw(p, QSizeF(size));
    // Painting ends here, so that the image is handed over with no painter active on it.
    p.end();
    return image;
}

// Font pixel sizes are whole and must be above zero, hence the rounding and the lower limit of 1.
// A brand mark 24 high asks for 24 * 0.32 = 7.68 and gets 8.
QFont labelFont(qreal pixelSize) {
    QFont font(labelFamily);
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    font.setBold(true);
    return font;
}

// The box serves to centre the text; the size of the letters comes from pixelSize alone. Font and
// pen are put back, so callers can go on with their own.
void drawGlyph(QPainter& p, const QRectF& box, const QString& text, qreal pixelSize,
               const QColor& color = glyphColor) {
    p.save();
    p.setFont(labelFont(pixelSize));
    p.setPen(color);
    p.drawText(box, Qt::AlignCenter, text);
    p.restore();
}

// A mark in the recolourable colour with a grey outline.
void drawMark(QPainter& p, const QPainterPath& path) {
    p.save();
    p.setPen(QPen(markOutline, 1.0));
    p.setBrush(markFill);
    p.drawPath(path);
    p.restore();
}

// A polygon added to a path stays open when its last point differs from its first. Closing it
// gives the outline its last edge.
QPainterPath polygonPath(std::initializer_list<QPointF> points) {
    QPainterPath path;
    path.addPolygon(QPolygonF(QList<QPointF>(points)));
    path.closeSubpath();
    return path;
}

// A tag pointing right, its tip on row tipY at the right edge.
QPainterPath rightTag(QSizeF s, qreal top, qreal bottom, qreal bodyEnd) {
    // For the horizontal cursor, rows 8.5 to 22.5 give a tip at 15.5. Coordinates ending in .5
    // centre the 1 wide outline on whole pixels, which keeps straight edges sharp.
    const qreal tipY = (top + bottom) / 2;
    return polygonPath(
        {{0.5, top}, {bodyEnd, top}, {s.width() - 0.5, tipY}, {bodyEnd, bottom}, {0.5, bottom}});
}

// The letter's box ends at x = 21, where the tag's body ends, so the letter is centred in the body
// and not in the whole tag.
void horizontalCursor(QPainter& p, QSizeF s, const QString& letter) {
    drawMark(p, rightTag(s, 8.5, 22.5, 21));
    drawGlyph(p, QRectF(1, 8, 20, 15), letter, 12);
}

// A tag pointing down: the body reaches to row 17 and the tip lies at the middle of the lower
// edge, at (8.5, 25.5) for a 17 by 26 picture. The letter is centred in the body.
void verticalCursor(QPainter& p, QSizeF s, const QString& letter) {
    drawMark(p, polygonPath({{0.5, 0.5},
                             {s.width() - 0.5, 0.5},
                             {s.width() - 0.5, 17},
                             {s.width() / 2, s.height() - 0.5},
                             {0.5, 17}}));
    drawGlyph(p, QRectF(0, 1, s.width(), 16), letter, 12);
}

// In an 18 by 15 picture the tag spans rows 0.5 to 13.5, its tip on row 7, and the last pixel row
// stays empty.
void zeroMarker(QPainter& p, QSizeF s, const QString& letter) {
    drawMark(p, rightTag(s, 0.5, s.height() - 1.5, 11));
    drawGlyph(p, QRectF(0, 0, 12, s.height() - 1), letter, 10);
}

// Trigger icons: a badge in the recolourable colour with the trigger's
// symbol in white on it.
void triggerBadge(QPainter& p, QSizeF s, const std::function<void(QPainter&)>& symbol) {
    QPainterPath badge;
    badge.addRoundedRect(QRectF(0.5, 0.5, s.width() - 1, s.height() - 1), 3, 3);
    drawMark(p, badge);
    // The symbol functions draw with this white pen and set none themselves, apart from the dashed
    // line in windowSymbol. Their x positions are fixed and suit a badge 18 wide; only the height
    // is passed to them.
    p.save();
    p.setPen(QPen(glyphColor, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    symbol(p);
    p.restore();
}

// Two strokes back from the tip in the current pen. y grows downwards, so an arrow pointing up has
// its strokes end 2.5 below the tip.
void arrowHead(QPainter& p, QPointF tip, bool up) {
    const qreal d = up ? 2.5 : -2.5;
    p.drawLine(tip, tip + QPointF(-2.5, d));
    p.drawLine(tip, tip + QPointF(2.5, d));
}

void edgeSymbol(QPainter& p, qreal h, bool rising) {
    // "low" is the lower level on screen and so the larger y: a height of 14 gives low = 10.5 and
    // high = 3.5.
    const qreal low = h - 3.5, high = 3.5;
    const qreal from = rising ? low : high, to = rising ? high : low;
    p.drawPolyline(QPolygonF({{3, from}, {9, from}, {9, to}, {15, to}}));
    // The tip lies one pixel past the middle in the arrow's direction: at height 14 the middle is
    // 7, so a rising edge has its tip at 6 and a falling one at 8.
    arrowHead(p, QPointF(9, (low + high) / 2 + (rising ? -1 : 1)), rising);
}

// One pulse with an arrow on both edges, up at x = 6 and down at x = 12. At height 15 the tips are
// at 6.5 and 8.5, each moved one pixel from the middle.
void dualSymbol(QPainter& p, qreal h) {
    const qreal low = h - 3.5, high = 3.5;
    p.drawPolyline(QPolygonF({{2, low}, {6, low}, {6, high}, {12, high}, {12, low}, {16, low}}));
    arrowHead(p, QPointF(6, h / 2 - 1), true);
    arrowHead(p, QPointF(12, h / 2 + 1), false);
}

// The slope stands on a base line half a pixel below its low end; without the base the two
// directions would be bare diagonals.
void slopeSymbol(QPainter& p, qreal h, bool positive) {
    const qreal low = h - 3.5, high = 3.5;
    p.drawLine(QPointF(3, positive ? low : high), QPointF(15, positive ? high : low));
    p.drawLine(QPointF(3, low + 0.5), QPointF(15, low + 0.5));
}

// A dashed limit with an arrow towards it that stops 2 pixels short. At height 14 the upper one
// has its limit at 3.5 and its arrow from 11 to 5.5, the lower one its limit at 10.5 and its arrow
// from 3 to 8.5.
void windowSymbol(QPainter& p, qreal h, bool upper) {
    const qreal level = upper ? 3.5 : h - 3.5;
    p.save();
    p.setPen(QPen(glyphColor, 1.0, Qt::DashLine));
    p.drawLine(QPointF(2, level), QPointF(16, level));
    // Brings back the solid badge pen for the arrow.
    p.restore();
    const qreal start = upper ? h - 3 : 3, end = upper ? 5.5 : h - 5.5;
    p.drawLine(QPointF(9, start), QPointF(9, end));
    arrowHead(p, QPointF(9, end), upper);
}

void led(QPainter& p, QSizeF s, bool on) {
    const QRectF r(1.5, 1.5, s.width() - 3, s.height() - 3);
    // The bright spot sits up and left of the centre, as if lit from there. At 22 by 22 the radius
    // is 19 / 1.6, about 11.9; beyond it the gradient goes on in its last colour.
    QRadialGradient glow(r.center() - QPointF(2.5, 2.5), r.width() / 1.6);
    if (on) {
        glow.setColorAt(0, QColor(200, 255, 200));
        glow.setColorAt(0.5, QColor(40, 200, 60));
        glow.setColorAt(1, QColor(10, 110, 30));
    } else {
        glow.setColorAt(0, QColor(235, 235, 235));
        glow.setColorAt(0.5, QColor(160, 160, 160));
        glow.setColorAt(1, QColor(95, 95, 95));
    }
    p.setPen(QPen(QColor(70, 70, 70), 1));
    p.setBrush(glow);
    p.drawEllipse(r);
}

// The half pixel inset puts the 1 wide border on the outermost pixels instead of cutting it in
// half at the image's edge.
void buttonFace(QPainter& p, QSizeF s, const QColor& top, const QColor& bottom, const QColor& border) {
    QLinearGradient face(0, 0, 0, s.height());
    face.setColorAt(0, top);
    face.setColorAt(1, bottom);
    p.setPen(QPen(border, 1));
    p.setBrush(face);
    p.drawRoundedRect(QRectF(0.5, 0.5, s.width() - 1, s.height() - 1), 4, 4);
}

QPen inkPen(qreal width, const QColor& color) {
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// A trace through f(t), t in [0, 1] -> [-1, 1], inside box.
QPolygonF curve(const QRectF& box, const std::function<qreal(qreal)>& f, int steps) {
    QPolygonF line;
    // Both ends are included, so there are steps + 1 points: 49 for the default of 48. steps must
    // be above zero, as t divides by it.
    for (int i = 0; i <= steps; ++i) {
        const qreal t = qreal(i) / steps;
        // The minus turns the values the right way up, since y grows downwards: f = 1 lands on the
        // box's top edge and f = -1 on its bottom edge. Values beyond that range leave the box.
        line << QPointF(box.left() + t * box.width(), box.center().y() - f(t) * box.height() / 2);
    }
    return line;
}

// One full period for t from 0 to 1. Being periodic it also takes t above 1, which persistenceIcon
// and brandMark rely on.
qreal sine(qreal t) {
    return std::sin(2 * std::numbers::pi * t);
}

void waveIcon(QPainter& p, QSizeF s, const std::function<qreal(qreal)>& f) {
    const QRectF box(3, 6, s.width() - 6, s.height() - 12);
    p.setPen(QPen(QColor(190, 195, 205), 1));
    p.drawLine(QPointF(2, s.height() / 2), QPointF(s.width() - 2, s.height() / 2));
    p.setPen(inkPen(2.2, iconAccent));
    // With 96 steps over a box 26 wide the points are about 0.27 pixels apart, so the jump of a
    // square wave looks upright.
    p.drawPolyline(curve(box, f, 96));
}

void noiseIcon(QPainter& p, QSizeF s) {
    // The fixed seed gives the same noise picture on each run.
    QRandomGenerator random(7);
    std::vector<qreal> values;
    for (int i = 0; i <= 24; ++i)
        values.push_back(random.bounded(2.0) - 1.0);
    // curve asks for t = i / 96, so t * 24 rounds to an index from 0 to 24, which is why 25 values
    // are made. Inner values are held for four points each, giving steps. The reference to values
    // is good because waveIcon has finished with it before this function returns.
    waveIcon(p, s, [&values](qreal t) { return values[size_t(std::lround(t * 24))]; });
}

// Persistence icons: faded copies of a sine, more of them and darker for the
// intense and long settings.
void persistenceIcon(QPainter& p, QSizeF s, int copies, int strongest) {
    const QRectF box(2, 5, s.width() - 4, s.height() - 10);
    // Counts down so that the faintest copy is painted first and the strongest, with i = 0 and no
    // shift, ends up on top.
    for (int i = copies - 1; i >= 0; --i) {
        // Whole-number division: 5 copies from 230 fade by 230 / 6 = 38 each, giving 230, 192,
        // 154, 116 and 78. The limit of 30 below keeps a faint copy visible.
        const int alpha = strongest - i * (strongest / (copies + 1));
        QColor c = iconAccent;
        c.setAlpha(qMax(30, alpha));
        p.setPen(inkPen(1.6, c));
        const qreal shift = i * 0.06;
        p.drawPolyline(curve(box, [shift](qreal t) { return sine(t + shift); }));
    }
}

void arrowIcon(QPainter& p, QSizeF s, int direction, bool pressed) {
    p.save();
    // With the origin at the centre, the rotation turns the triangle in place. Positive angles
    // turn clockwise on screen, which gives the order of directions.
    p.translate(s.width() / 2, s.height() / 2);
    p.rotate(90.0 * direction); // 0 up, 1 right, 2 down, 3 left
    p.setPen(Qt::NoPen);
    p.setBrush(pressed ? QColor(20, 40, 90) : QColor(96, 100, 110));
    p.drawPolygon(QPolygonF({{0, -4}, {5, 2}, {-5, 2}}));
    p.restore();
}

// The pins are drawn first and the body last, over their inner ends. Their places, 5.5, 8 and
// 10.5, are centred on a 16 by 16 picture. Pen and brush stay changed, so callers set their own
// pen next.
void chipIcon(QPainter& p, QSizeF s) {
    const QRectF body(4, 4, s.width() - 8, s.height() - 8);
    p.setPen(QPen(iconInk, 1));
    for (int i = 0; i < 3; ++i) {
        const qreal at = 5.5 + i * 2.5;
        p.drawLine(QPointF(at, 1), QPointF(at, 4));
        p.drawLine(QPointF(at, s.height() - 4), QPointF(at, s.height() - 1));
        p.drawLine(QPointF(1, at), QPointF(4, at));
        p.drawLine(QPointF(s.width() - 4, at), QPointF(s.width() - 1, at));
    }
    p.setBrush(QColor(70, 75, 85));
    p.drawRect(body);
}

void chipWithArrow(QPainter& p, QSizeF s, bool intoChip) {
    chipIcon(p, s);
    p.setPen(inkPen(1.6, intoChip ? QColor(230, 120, 20) : QColor(60, 190, 90)));
    // The arrow runs from a to b: down from 5.5 to 10.5 into the chip, or the other way out of it.
    // The strokes of the head lie on the side the arrow comes from.
    const QPointF a(8, intoChip ? 5.5 : 10.5), b(8, intoChip ? 10.5 : 5.5);
    p.drawLine(a, b);
    p.drawLine(b, b + QPointF(-2, intoChip ? -2 : 2));
    p.drawLine(b, b + QPointF(2, intoChip ? -2 : 2));
}

void blankCheckIcon(QPainter& p, QSizeF s) {
    chipIcon(p, s);
    p.setPen(inkPen(1.6, QColor(90, 210, 110)));
    // A polyline is never filled, so the body brush left by chipIcon does not show here.
    p.drawPolyline(QPolygonF({{5.5, 8}, {7.5, 10}, {10.5, 6}}));
}

void recordIcon(QPainter& p, QSizeF s, bool active) {
    // The width is used for both sides, which keeps the lamp round in a picture that is not
    // square: 15 by 16 gives a circle 12 across.
    const QRectF r(1.5, 2, s.width() - 3, s.width() - 3);
    p.setPen(QPen(active ? QColor(120, 10, 10) : QColor(110, 110, 110), 1));
    p.setBrush(active ? QColor(230, 30, 30) : QColor(200, 200, 200));
    p.drawEllipse(r);
    p.setPen(Qt::NoPen);
    // A translucent white spot on top serves as the highlight.
    p.setBrush(QColor(255, 255, 255, active ? 110 : 160));
    p.drawEllipse(QRectF(r.left() + 3, r.top() + 2.5, 4, 3));
}

void playIcon(QPainter& p, QSizeF s) {
    p.setPen(QPen(QColor(20, 100, 40), 1));
    p.setBrush(QColor(50, 170, 70));
    p.drawPolygon(QPolygonF({{4, 2.5}, {s.width() - 2.5, s.height() / 2}, {4, s.height() - 2.5}}));
}

void downloadIcon(QPainter& p, QSizeF s) {
    p.setPen(inkPen(1.5));
    p.drawLine(QPointF(2.5, s.height() - 2.5), QPointF(s.width() - 2.5, s.height() - 2.5));
    p.setPen(QPen(QColor(20, 70, 150), 1));
    p.setBrush(iconAccent);
    // The arrow's coordinates are fixed for 16 by 16: its tip at y = 12 stays clear of the bar at
    // 13.5.
    p.drawPolygon(QPolygonF({{6, 1.5}, {10, 1.5}, {10, 7}, {13, 7}, {8, 12}, {3, 7}, {6, 7}}));
}

void rollIcon(QPainter& p, QSizeF s) {
    p.setPen(inkPen(1.6, iconAccent));
    // The trace leaves room on the right: at 23 by 20 it ends at x = 16, while the arrow at the
    // foot runs from 14 to 21.
    p.drawPolyline(curve(QRectF(2, 4, s.width() - 9, s.height() - 8), sine));
    p.setPen(inkPen(1.6));
    const qreal y = s.height() - 2.5;
    p.drawLine(QPointF(s.width() - 9, y), QPointF(s.width() - 2, y));
    p.drawLine(QPointF(s.width() - 2, y), QPointF(s.width() - 5, y - 2.5));
}

void xyIcon(QPainter& p, QSizeF s) {
    p.setPen(QPen(QColor(150, 155, 165), 1));
    p.drawLine(QPointF(s.width() / 2, 2), QPointF(s.width() / 2, s.height() - 2));
    p.drawLine(QPointF(2, s.height() / 2), QPointF(s.width() - 2, s.height() / 2));
    p.setPen(inkPen(1.6, iconAccent));
    QPolygonF figure;
    // A Lissajous figure, x swinging twice as fast as y. The last point repeats the first, which
    // closes the curve. The reach of 8.5 is fixed: in a 23 wide picture it spans 3 to 20.
    for (int i = 0; i <= 96; ++i) {
        const qreal t = 2 * std::numbers::pi * i / 96;
        figure << QPointF(s.width() / 2 + 8.5 * std::sin(2 * t), s.height() / 2 + 8.5 * std::sin(t));
    }
    p.drawPolyline(figure);
}

void elasticIcon(QPainter& p, QSizeF s) {
    p.setPen(inkPen(1.4));
    QPolygonF zigzag;
    // Nine points from x = 3 to width - 3, the even ones 4 below the middle and the odd ones 4
    // above.
    for (int i = 0; i <= 8; ++i)
        zigzag << QPointF(3 + i * (s.width() - 6) / 8, s.height() / 2 + ((i % 2) ? -4 : 4));
    p.drawPolyline(zigzag);
    p.setPen(inkPen(1.6, iconAccent));
    p.drawLine(QPointF(1.5, 4), QPointF(1.5, s.height() - 4));
    p.drawLine(QPointF(s.width() - 1.5, 4), QPointF(s.width() - 1.5, s.height() - 4));
}

void separatorBackground(QPainter& p, QSizeF s) {
    QLinearGradient shade(0, 0, 0, s.height());
    shade.setColorAt(0, QColor(222, 223, 228));
    shade.setColorAt(1, QColor(200, 201, 208));
    p.fillRect(QRectF(QPointF(0, 0), s), shade);
    p.setPen(QColor(150, 152, 160));
    // Half a pixel in from the edge is the centre of the last pixel column, so the line fills just
    // that column.
    p.drawLine(QPointF(s.width() - 0.5, 3), QPointF(s.width() - 0.5, s.height() - 3));
}

// A dark row over a light one reads as a groove; the two fill a picture 2 pixels high.
void separatorLine(QPainter& p, QSizeF s) {
    p.fillRect(QRectF(0, 0, s.width(), 1), QColor(150, 152, 160));
    p.fillRect(QRectF(0, 1, s.width(), 1), QColor(245, 245, 248));
}

// The maker's mark: a rounded square with a trace through it and "QN".
void brandMark(QPainter& p, const QRectF& box, bool withLetters) {
    QLinearGradient face(box.topLeft(), box.bottomLeft());
    face.setColorAt(0, QColor(52, 120, 210));
    face.setColorAt(1, QColor(20, 60, 140));
    // Line widths grow with the box but have lower limits, so that small icons keep them: at 16
    // the border would be 0.33 wide and is drawn 1 wide, and the trace 1.14 and is drawn 1.2.
    p.setPen(QPen(QColor(15, 40, 100), qMax(1.0, box.width() / 48)));
    p.setBrush(face);
    const qreal radius = box.width() / 5;
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    const QRectF traceBox =
        box.adjusted(box.width() * 0.12, box.height() * 0.25, -box.width() * 0.12, -box.height() * 0.25);
    p.setPen(inkPen(qMax(1.2, box.width() / 14), QColor(130, 255, 170)));
    p.drawPolyline(curve(
        traceBox, [](qreal t) { return 0.8 * sine(t * 1.5); }, 64));
    // The letters are centred in the lower 55 percent of the box and painted after the trace,
    // whose box they partly overlap.
    if (withLetters)
        drawGlyph(p, box.adjusted(0, box.height() * 0.45, 0, 0), QStringLiteral("QN"), box.height() * 0.32);
}

void logo(QPainter& p, QSizeF s) {
    // The mark is a square set by the height. At 184 by 92 it spans 4 to 88, and the letters are
    // centred in the 88 pixels from x = 92. They stand beside the mark, so the mark itself has
    // none.
    const QRectF markBox(4, 4, s.height() - 8, s.height() - 8);
    brandMark(p, markBox, false);
    drawGlyph(p, QRectF(markBox.right() + 4, 4, s.width() - markBox.right() - 8, s.height() - 8),
              QStringLiteral("QN"), s.height() * 0.5, QColor(30, 70, 150));
}

// Instrument pictures: a body with a screen showing two traces, a row of
// keys and a couple of connectors, proportioned for each model.
void instrument(QPainter& p, QSizeF s, const InstrumentLook& look) {
    // The white ground leaves no pixel transparent, which matters because these pictures are saved
    // as JPEG, a format without transparency.
    p.fillRect(QRectF(QPointF(0, 0), s), Qt::white);
    const QRectF body(s.width() * 0.05, s.height() * 0.07, s.width() * 0.9, s.height() * 0.86);
    QLinearGradient shade(body.topLeft(), body.bottomLeft());
    shade.setColorAt(0, look.body.lighter(125));
    shade.setColorAt(1, look.body.darker(120));
    p.setPen(QPen(look.trim, qMax(1.0, s.width() / 110)));
    p.setBrush(shade);
    p.drawRoundedRect(body, body.width() * 0.05, body.width() * 0.05);

    QRectF screen, keysArea;
    if (look.portrait) {
        screen = QRectF(body.left() + body.width() * 0.1, body.top() + body.height() * 0.08,
                        body.width() * 0.8, body.height() * 0.42);
        keysArea = QRectF(body.left() + body.width() * 0.1, body.top() + body.height() * 0.58,
                          body.width() * 0.8, body.height() * 0.3);
    } else {
        screen = QRectF(body.left() + body.width() * 0.06, body.top() + body.height() * 0.12,
                        body.width() * 0.55, body.height() * 0.7);
        // Starts 6 percent of the body's width right of the screen and leaves as much at the
        // body's edge: from 67 to 94 percent.
        keysArea = QRectF(screen.right() + body.width() * 0.06, screen.top(),
                          body.right() - screen.right() - body.width() * 0.12, screen.height());
    }
    p.setPen(QPen(QColor(20, 20, 20), 1));
    p.setBrush(QColor(12, 18, 28));
    p.drawRect(screen);
    p.setPen(QPen(QColor(60, 70, 85), 1, Qt::DotLine));
    for (int i = 1; i < 4; ++i) {
        const qreal y = screen.top() + screen.height() * i / 4;
        p.drawLine(QPointF(screen.left(), y), QPointF(screen.right(), y));
    }
    const qreal traceWidth = qMax(1.5, s.width() / 120);
    p.setPen(inkPen(traceWidth, QColor(250, 220, 40)));
    // The first trace takes the part of the screen from 10 to 50 percent of its height, the second
    // from 55 to 92, so they do not cross.
    p.drawPolyline(curve(screen.adjusted(4, screen.height() * 0.1, -4, -screen.height() * 0.5),
                         [](qreal t) { return sine(2 * t); }));
    p.setPen(inkPen(traceWidth, QColor(60, 200, 250)));
    p.drawPolyline(curve(
        screen.adjusted(4, screen.height() * 0.55, -4, -screen.height() * 0.08),
        [](qreal t) { return std::fmod(3 * t, 1.0) < 0.5 ? 0.8 : -0.8; }, 240));

    const int columns = look.portrait ? 4 : 2;
    // Rounds up, so a last row that is not full still counts: 6 keys in 4 columns need (6 + 3) / 4
    // = 2 rows.
    const int rows = (look.keys + columns - 1) / columns;
    // The smaller of the two keeps the cells square and the grid inside its area. The limit of 1
    // avoids a division by zero when a look has no keys.
    const qreal cell = qMin(keysArea.width() / columns, keysArea.height() / qMax(1, rows));
    p.setPen(QPen(QColor(40, 40, 40), 1));
    for (int k = 0; k < look.keys; ++k) {
        // Keys fill the grid row by row. A margin of 15 percent on each side leaves 70 percent of
        // the cell for the key.
        const QRectF key(keysArea.left() + (k % columns) * cell + cell * 0.15,
                         keysArea.top() + (k / columns) * cell + cell * 0.15, cell * 0.7, cell * 0.7);
        p.setBrush(k == 0 ? QColor(210, 60, 50) : QColor(225, 228, 232));
        p.drawRoundedRect(key, cell * 0.15, cell * 0.15);
    }
    const qreal jack = qMin(s.width(), s.height()) * 0.08;
    for (int c = 0; c < look.connectors; ++c) {
        // Centred on the body's lower edge, 20 percent of its width apart from 15 percent on. The
        // fifth would be at 95 percent; a sixth would lie beyond the body.
        const QPointF centre(body.left() + body.width() * (0.15 + 0.2 * c), body.bottom());
        p.setBrush(QColor(200, 170, 60));
        p.drawEllipse(centre, jack / 2, jack / 3);
    }
}

QImage brandIcon(int side) {
    // Drawn for its own size instead of scaled. Below 24 the letters are left out: at 16 they
    // would be 5 pixels high.
    return render(QSize(side, side),
                  [side](QPainter& p, QSizeF) { brandMark(p, QRectF(0, 0, side, side), side >= 24); });
}

} // namespace artwork

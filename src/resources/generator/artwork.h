#pragma once

// The drawings of the pictures the program embeds, each a function that
// paints into a given size; drawpictures.cpp lists which picture is which.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <QString>

#include <functional>

namespace artwork {

// The face the labels of the marks are drawn in, loaded by the program.
extern QString labelFamily;
extern const QColor iconAccent;
extern const QColor iconInk;

using Draw = std::function<void(QPainter&, QSizeF)>;

struct InstrumentLook {
    QColor body;
    QColor trim;
    bool portrait;
    int keys;
    int connectors;
};

struct Picture {
    QString name;
    QSize size;
    Draw draw;
};

QImage render(QSize size, const Draw& draw);
void horizontalCursor(QPainter& p, QSizeF s, const QString& letter);
void verticalCursor(QPainter& p, QSizeF s, const QString& letter);
void zeroMarker(QPainter& p, QSizeF s, const QString& letter);
void triggerBadge(QPainter& p, QSizeF s, const std::function<void(QPainter&)>& symbol);
void edgeSymbol(QPainter& p, qreal h, bool rising);
void dualSymbol(QPainter& p, qreal h);
void slopeSymbol(QPainter& p, qreal h, bool positive);
void windowSymbol(QPainter& p, qreal h, bool upper);
void led(QPainter& p, QSizeF s, bool on);
void buttonFace(QPainter& p, QSizeF s, const QColor& top, const QColor& bottom, const QColor& border);
QPen inkPen(qreal width, const QColor& color = iconInk);
QPolygonF curve(const QRectF& box, const std::function<qreal(qreal)>& f, int steps = 48);
qreal sine(qreal t);
void waveIcon(QPainter& p, QSizeF s, const std::function<qreal(qreal)>& f);
void noiseIcon(QPainter& p, QSizeF s);
void persistenceIcon(QPainter& p, QSizeF s, int copies, int strongest);
void arrowIcon(QPainter& p, QSizeF s, int direction, bool pressed);
void chipWithArrow(QPainter& p, QSizeF s, bool intoChip);
void blankCheckIcon(QPainter& p, QSizeF s);
void recordIcon(QPainter& p, QSizeF s, bool active);
void playIcon(QPainter& p, QSizeF s);
void downloadIcon(QPainter& p, QSizeF s);
void rollIcon(QPainter& p, QSizeF s);
void xyIcon(QPainter& p, QSizeF s);
void elasticIcon(QPainter& p, QSizeF s);
void separatorBackground(QPainter& p, QSizeF s);
void separatorLine(QPainter& p, QSizeF s);
void brandMark(QPainter& p, const QRectF& box, bool withLetters);
void logo(QPainter& p, QSizeF s);
void instrument(QPainter& p, QSizeF s, const InstrumentLook& look);
// The window icon at one size.
QImage brandIcon(int side);

} // namespace artwork

/*
 * Measures the text in the label's own font, then paints it with a copy scaled by available over
 * needed width.
 */
#include "fittedlabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

void FittedLabel::paintEvent(QPaintEvent*) {
    const QRect r = contentsRect().adjusted(2, 0, -2, 0);
    QFont paintFont = font();
    const int textWidth = QFontMetrics(paintFont).horizontalAdvance(text());
    if (textWidth > r.width() && r.width() > 0) {
        // Text 200 wide in a space of 150 gives 0.75, so a 12-point font paints at 9.
        const qreal ratio = qreal(r.width()) / textWidth;
        if (paintFont.pointSizeF() > 0)
            paintFont.setPointSizeF(paintFont.pointSizeF() * ratio);
        else // a font given in pixels (style sheets do that) has no point size
            paintFont.setPixelSize(qMax(1, int(paintFont.pixelSize() * ratio)));
    }
    QPainter painter(this);
    painter.setFont(paintFont);
    style()->drawItemText(&painter, r, int(alignment()), palette(), isEnabled(), text(), foregroundRole());
}

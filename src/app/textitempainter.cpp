#include "textitempainter.h"

#include "plotinternals.h"
#include "straightlinepainter.h"

#include <qcustomplot.h>

#include <QGuiApplication>
#include <QPaintDevice>
#include <QTextLayout>

#include <cmath>

TextItemPainter::TextItemPainter() {
    if (qGuiApp)
        fontsChanged_ =
            QObject::connect(qGuiApp, &QGuiApplication::fontDatabaseChanged, [this] { texts_.clear(); });
}

TextItemPainter::~TextItemPainter() {
    QObject::disconnect(fontsChanged_);
}

std::size_t TextItemPainter::KeyHash::operator()(const Key& key) const {
    return qHashMulti(0, key.text, key.font, key.dpi, key.flags);
}

namespace {

// What the painter's text drawing treats apart from a plain run of glyphs:
// line breaks, tabs, carriage returns and its marker of length variants;
// and right-to-left text, which it aligns by its own measure of spaces.
bool plainLine(const QString& text) {
    for (QChar c : text) {
        if (c == u'\n' || c == u'\r' || c == u'\t' || c == QChar(0x9c) || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            return false;
        switch (c.direction()) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirRLI:
        case QChar::DirFSI:
            return false;
        default:
            break;
        }
    }
    return !text.isEmpty();
}

} // namespace

// The text laid out as the painter's drawText(rect, flags, text) lays out a
// single line: a left-aligned option in the painter's direction, a line as
// wide as it wants, at the origin; and the box the font metrics give it,
// which they find by the same layout. Null for a text left to the library.
const TextItemPainter::Laid* TextItemPainter::laidOut(const QString& text, QCPPainter* painter, int flags) {
    const QFont font = painter->font();
    Key key{text, font, painter->device()->logicalDpiY(), flags};
    if (auto known = texts_.find(key); known != texts_.end())
        return known->second.layout ? &known->second : nullptr;
    // Read-outs and decode labels cycle through a few hundred texts; a
    // burst of new ones starts the store afresh.
    if (texts_.size() >= 2048)
        texts_.clear();
    Laid laid;
    const Qt::LayoutDirection direction = painter->layoutDirection();
    const bool drawable = plainLine(text) && direction != Qt::RightToLeft && !(flags & Qt::AlignJustify) &&
                          !font.underline() && !font.overline() && !font.strikeOut();
    if (drawable) {
        auto layout = std::make_unique<QTextLayout>(text, font);
        QTextOption option;
        option.setTextDirection(direction);
        option.setAlignment(Qt::AlignLeft);
        layout->setTextOption(option);
        layout->setCacheEnabled(true);
        layout->beginLayout();
        QTextLine line = layout->createLine();
        if (line.isValid()) {
            line.setLineWidth(0x01000000);
            line.setPosition(QPointF(0, 0));
        }
        const bool single = line.isValid() && !layout->createLine().isValid();
        layout->endLayout();
        if (single) {
            laid.height = line.ascent() + line.descent();
            laid.advance = line.horizontalAdvance();
            // The box the font metrics give the text, from the same layout:
            // its natural width and height, aligned on the origin.
            const qreal width = line.naturalTextWidth();
            const qreal x = flags & Qt::AlignRight ? -width : flags & Qt::AlignHCenter ? -width / 2 : 0;
            const qreal y = flags & Qt::AlignBottom    ? -laid.height
                            : flags & Qt::AlignVCenter ? -laid.height / 2
                                                       : 0;
            laid.rect = QRectF(x, y, width, laid.height).toAlignedRect();
            laid.layout = std::move(layout);
        }
    }
    const auto stored = texts_.emplace(std::move(key), std::move(laid)).first;
    return stored->second.layout ? &stored->second : nullptr;
}

// QCPItemText::draw, step for step, with the layouts kept.
bool TextItemPainter::draw(QCPItemText* item, QCPPainter* painter) {
    const bool selected = item->selected();
    const QFont& font = selected ? item->selectedFont() : item->font();
    const QPen& pen = selected ? item->selectedPen() : item->pen();
    const QBrush& brush = selected ? item->selectedBrush() : item->brush();
    const QColor& color = selected ? item->selectedColor() : item->color();
    const int flags = Qt::TextDontClip | int(item->textAlignment());

    const QPointF pos = item->position->pixelPosition();
    QTransform transform = painter->transform();
    transform.translate(pos.x(), pos.y());
    if (!qFuzzyIsNull(item->rotation()))
        transform.rotate(item->rotation());
    const QFont before = painter->font();
    painter->setFont(font);
    const Laid* laid = laidOut(item->text(), painter, flags);
    if (!laid) {
        painter->setFont(before);
        return false;
    }
    const QMargins padding = item->padding();
    QRect textRect = laid->rect;
    QRect textBoxRect = textRect.adjusted(-padding.left(), -padding.top(), padding.right(), padding.bottom());
    // Where the box's top left lies from the position, by the alignment of
    // the position on the box.
    QPointF textPos(0, 0);
    const Qt::Alignment at = item->positionAlignment();
    if (at != Qt::Alignment() && at != (Qt::AlignLeft | Qt::AlignTop)) {
        if (at.testFlag(Qt::AlignHCenter))
            textPos.rx() -= textBoxRect.width() / 2.0;
        else if (at.testFlag(Qt::AlignRight))
            textPos.rx() -= textBoxRect.width();
        if (at.testFlag(Qt::AlignVCenter))
            textPos.ry() -= textBoxRect.height() / 2.0;
        else if (at.testFlag(Qt::AlignBottom))
            textPos.ry() -= textBoxRect.height();
    }
    textRect.moveTopLeft(textPos.toPoint() + QPoint(padding.left(), padding.top()));
    textBoxRect.moveTopLeft(textPos.toPoint());
    const int clipPad = int(std::ceil(pen.widthF()));
    const QRect boundingRect = textBoxRect.adjusted(-clipPad, -clipPad, clipPad, clipPad);
    if (!transform.mapRect(boundingRect)
             .intersects(painter->transform().mapRect(plotinternals::clipRect(item))))
        return true;
    painter->setTransform(transform);
    if ((brush.style() != Qt::NoBrush && brush.color().alpha() != 0) ||
        (pen.style() != Qt::NoPen && pen.color().alpha() != 0)) {
        painter->setPen(pen);
        painter->setBrush(brush);
        painter->drawRect(textBoxRect);
    }
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(color));
    // Where the painter's drawText puts the line in its rectangle.
    const QRectF r(textRect);
    qreal xoff = 0;
    qreal yoff = 0;
    if (flags & Qt::AlignBottom)
        yoff = r.height() - laid->height;
    else if (flags & Qt::AlignVCenter)
        yoff = (r.height() - laid->height) / 2;
    if (flags & Qt::AlignRight)
        xoff = r.width() - laid->advance;
    else if (flags & Qt::AlignHCenter)
        xoff = (r.width() - laid->advance) / 2;
    laid->layout->lineAt(0).draw(painter, QPointF(r.x() + xoff, r.y() + yoff));
    return true;
}

void drawPlotObject(QCPLayerable* object, QCPPainter* painter, TextItemPainter& texts) {
    if (auto* text = qobject_cast<QCPItemText*>(object)) {
        if (texts.draw(text, painter))
            return;
    } else if (auto* line = qobject_cast<QCPItemStraightLine*>(object)) {
        if (drawStraightLine(line, painter))
            return;
    }
    plotinternals::draw(object, painter);
}

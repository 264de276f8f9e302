#pragma once

#include <QFont>
#include <QMetaObject>
#include <QRect>
#include <QString>

#include <cstddef>
#include <memory>
#include <unordered_map>

class QCPItemText;
class QCPLayerable;
class QCPPainter;
class QTextLayout;

// Draws a plot's text items as QCustomPlot 2.1's own QCPItemText::draw does,
// call for call, but with each text's layout kept: the library lays a text
// out twice a draw (to size its box, then to draw it), and a read-out or a
// decode label is drawn several times a frame (measured, then painted in
// each band it crosses) with texts that come back. What the painter does
// with the laid-out line is the library's own path, so the pixels are the
// same; texts the kept layout would not reproduce (more than one line, tabs,
// right-to-left text, decorated fonts, justified) are left to the
// library. The test of this file compares the two over a table of texts.
class TextItemPainter {
public:
    TextItemPainter();
    ~TextItemPainter();
    TextItemPainter(const TextItemPainter&) = delete;
    TextItemPainter& operator=(const TextItemPainter&) = delete;

    // Draws `item` as the library would; false (nothing drawn) for a text
    // it leaves to the library.
    bool draw(QCPItemText* item, QCPPainter* painter);

    // How many laid-out texts are kept.
    std::size_t size() const { return texts_.size(); }

private:
    struct Key {
        QString text;
        QFont font;
        int dpi = 0;
        int flags = 0;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    struct Laid {
        // The text's box as the painter's font metrics give it.
        QRect rect;
        std::unique_ptr<QTextLayout> layout;
        qreal height = 0;
        qreal advance = 0;
    };
    const Laid* laidOut(const QString& text, QCPPainter* painter, int flags);

    std::unordered_map<Key, Laid, KeyHash> texts_;
    // A font added to the program can change which font a text's
    // description finds: kept layouts would go on with the old one.
    QMetaObject::Connection fontsChanged_;
};

// Draws a plot object as the library does, a text item through `texts`.
void drawPlotObject(QCPLayerable* object, QCPPainter* painter, TextItemPainter& texts);

#pragma once

#include <QBrush>
#include <QFont>
#include <QMargins>
#include <QMetaProperty>
#include <QObject>
#include <QPen>
#include <QRect>
#include <QString>
#include <QVariant>

#include <cstddef>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

class QCPLayerable;

// The readable Qt properties of each class of plot object, looked up once:
// making a QMetaProperty of an enumeration looks the enumeration up by name.
class PropertyCache {
public:
    const std::vector<QMetaProperty>& of(const QMetaObject* meta);

private:
    std::vector<std::pair<const QMetaObject*, std::vector<QMetaProperty>>> properties_;
};

// Remembers what a plot object (or a set of them) looked like when last
// asked, so that its picture is rendered again only when it changed. It reads
// every Qt property of every visible object (so a new property of the
// library is covered without code here) plus the item positions in pixels.
class PictureSignature {
public:
    explicit PictureSignature(PropertyCache* cache = nullptr) : cache_(cache) {}

    void begin();
    void add(const QVariant& value);
    void addProperties(const QObject* object);
    void addParentProperties(const QObject* parent);
    // True when anything added since begin() differs from the previous round.
    bool end();

private:
    PropertyCache ownCache_;
    PropertyCache* cache_;
    std::vector<QVariant> values_;
    std::vector<const QObject*> parents_;
    std::size_t count_ = 0;
    bool changed_ = false;
};

class BoundsDevice;
class TextItemPainter;

// Where a plot object draws: the bounds, in the pixels of a picture at
// `ratio`, of everything its draw paints (with its pen's reach and a pixel
// more), cut to its clip. Found by drawing it through a painter that only
// measures, on one device kept from call to call (a changed read-out is
// measured every frame). Empty when it draws nothing.
class FootprintMeter {
public:
    // Texts are drawn to be measured through `texts`, whose layouts the
    // paint that follows uses again.
    explicit FootprintMeter(TextItemPainter& texts);
    ~FootprintMeter();
    FootprintMeter(const FootprintMeter&) = delete;
    FootprintMeter& operator=(const FootprintMeter&) = delete;

    QRect measure(QCPLayerable* object, QSize plotSize, qreal ratio);
    // Whether the object last measured strokes a dashed line no wider than
    // a device pixel: the painter draws such a line pixel by pixel, and
    // starts its dashes afresh where the edge of the image cuts it (though
    // not where a clip does).
    bool drewThinDashes() const { return thinDashes_; }

private:
    QRectF drawnBounds(QCPLayerable* object);
    bool knownBounds(QCPLayerable* object, qreal ratio, QRectF& bounds);

    std::unique_ptr<BoundsDevice> device_;
    TextItemPainter& textPainter_;
    bool thinDashes_ = false;
    // Where a text draws, from its position, is the same wherever it stands:
    // kept by all else that decides it, so that a decode label or a read-out
    // showing a text it showed before is not laid out again to be measured.
    struct TextKey {
        QString text;
        QFont font;
        QPen pen;
        QBrush brush;
        QMargins padding;
        double rotation = 0;
        int positionAlignment = 0;
        int textAlignment = 0;
        bool antialiased = false;
        friend bool operator==(const TextKey&, const TextKey&) = default;
    };
    struct TextKeyHash {
        std::size_t operator()(const TextKey& key) const;
    };
    std::unordered_map<TextKey, QRectF, TextKeyHash> texts_;
};

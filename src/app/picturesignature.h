#pragma once

#include <QMetaProperty>
#include <QObject>
#include <QRect>
#include <QVariant>

#include <cstddef>
#include <memory>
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

// Where a plot object draws: the bounds, in the pixels of a picture at
// `ratio`, of everything its draw paints (with its pen's reach and a pixel
// more), cut to its clip. Found by drawing it through a painter that only
// measures, on one device kept from call to call (a changed read-out is
// measured every frame). Empty when it draws nothing.
class FootprintMeter {
public:
    FootprintMeter();
    ~FootprintMeter();
    FootprintMeter(const FootprintMeter&) = delete;
    FootprintMeter& operator=(const FootprintMeter&) = delete;

    QRect measure(QCPLayerable* object, QSize plotSize, qreal ratio);

private:
    std::unique_ptr<BoundsDevice> device_;
};

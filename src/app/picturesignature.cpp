#include "picturesignature.h"

#include "plotinternals.h"

#include <qcustomplot.h>

#include <QPaintEngine>

#include <algorithm>
#include <cmath>

namespace {

// The value a signature keeps for a property: pictures by their cache key
// (a picture has no equality), line endings by their fields, and types that
// cannot be compared by their type alone.
QVariant comparable(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::QPixmap:
        return qint64(value.value<QPixmap>().cacheKey());
    case QMetaType::QImage:
        return qint64(value.value<QImage>().cacheKey());
    default:
        break;
    }
    if (value.metaType() == QMetaType::fromType<QCPLineEnding>()) {
        const auto ending = value.value<QCPLineEnding>();
        return QRectF(ending.style(), ending.width(), ending.length(), ending.inverted());
    }
    if (!value.metaType().isEqualityComparable())
        return value.typeId();
    return value;
}

} // namespace

void PictureSignature::begin() {
    count_ = 0;
    changed_ = false;
    parents_.clear();
}

void PictureSignature::add(const QVariant& value) {
    if (count_ < values_.size()) {
        if (!(values_[count_] == value)) {
            values_[count_] = value;
            changed_ = true;
        }
    } else {
        values_.push_back(value);
        changed_ = true;
    }
    ++count_;
}

// Many objects share a parent (the axes their axis rect): its properties
// are read once a round.
void PictureSignature::addParentProperties(const QObject* parent) {
    if (std::find(parents_.begin(), parents_.end(), parent) != parents_.end())
        return;
    parents_.push_back(parent);
    addProperties(parent);
}

void PictureSignature::addProperties(const QObject* object) {
    const QMetaObject* meta = object->metaObject();
    add(QVariant::fromValue(quintptr(meta)));
    for (const QMetaProperty& property : (cache_ ? *cache_ : ownCache_).of(meta))
        add(comparable(property.read(object)));
}

// Making a QMetaProperty of an enumeration looks the enumeration up by name;
// the few classes of a plot keep theirs.
const std::vector<QMetaProperty>& PropertyCache::of(const QMetaObject* meta) {
    for (const auto& [known, properties] : properties_)
        if (known == meta)
            return properties;
    // An axis's ticks and their labels are worked out by each replot from
    // its range and ticker, which are read: as lists they cost more to read
    // and compare than everything else.
    auto derived = [](const QMetaProperty& property) {
        return !property.isWritable() && (property.metaType() == QMetaType::fromType<QVector<double>>() ||
                                          property.metaType() == QMetaType::fromType<QVector<QString>>());
    };
    std::vector<QMetaProperty> properties;
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i)
        if (meta->property(i).isReadable() && !derived(meta->property(i)))
            properties.push_back(meta->property(i));
    properties_.emplace_back(meta, std::move(properties));
    return properties_.back().second;
}

bool PictureSignature::end() {
    if (count_ != values_.size()) {
        values_.resize(count_);
        changed_ = true;
    }
    return changed_;
}

namespace {

// A paint engine that paints nothing and keeps the bounds of what it was
// asked to paint, in device pixels. With every feature claimed, the painter
// passes each call on untransformed, with the transform in the state.
class BoundsEngine : public QPaintEngine {
public:
    BoundsEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }

    void updateState(const QPaintEngineState& state) override {
        if (state.state() & QPaintEngine::DirtyTransform)
            transform_ = state.transform();
        if (state.state() & QPaintEngine::DirtyPen)
            pen_ = state.pen();
    }

    void drawPath(const QPainterPath& path) override { add(path.controlPointRect(), true); }
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode) override {
        if (count > 0)
            add(QPolygonF(QList<QPointF>(points, points + count)).boundingRect(), true);
    }
    void drawPixmap(const QRectF& r, const QPixmap&, const QRectF&) override { add(r, false); }
    void drawImage(const QRectF& r, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {
        add(r, false);
    }
    void drawTiledPixmap(const QRectF& r, const QPixmap&, const QPointF&) override { add(r, false); }
    void drawTextItem(const QPointF& p, const QTextItem& item) override {
        // The glyphs' own bounds as well as the line's: an italic or a
        // wide glyph reaches past its advance.
        QRectF line(p.x(), p.y() - item.ascent(), item.width(), item.ascent() + item.descent());
        const QFontMetricsF metrics(item.font());
        add(line | metrics.boundingRect(item.text()).translated(p), false);
    }

    QRectF bounds;

private:
    void add(QRectF r, bool stroked) {
        if (stroked && pen_.style() != Qt::NoPen) {
            // A cosmetic pen's width is in device pixels.
            const qreal width = std::max<qreal>(1, pen_.widthF());
            const qreal scale = pen_.isCosmetic() ? 1 : std::max(std::abs(transform_.m11()), 1.0);
            const qreal reach = width * scale;
            // Mitred joints reach further than half the width.
            r = transform_.mapRect(r).adjusted(-reach * 2, -reach * 2, reach * 2, reach * 2);
        } else {
            r = transform_.mapRect(r);
        }
        bounds = bounds.isNull() ? r : bounds | r;
    }

    QTransform transform_;
    QPen pen_;
};

// A device of the plot's size and ratio, and the dots per inch of a picture
// (so that text is laid out as it will be drawn), for the engine above.
class BoundsDevice : public QPaintDevice {
public:
    BoundsDevice(QSize size, qreal ratio) : size_(size), ratio_(ratio), like_(1, 1, QImage::Format_ARGB32) {}
    QPaintEngine* paintEngine() const override { return &engine_; }
    BoundsEngine& engine() { return engine_; }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth:
            return size_.width();
        case PdmHeight:
            return size_.height();
        case PdmWidthMM:
            return qRound(size_.width() * 25.4 / like_.logicalDpiX());
        case PdmHeightMM:
            return qRound(size_.height() * 25.4 / like_.logicalDpiY());
        case PdmNumColors:
            return 0;
        case PdmDepth:
            return 32;
        case PdmDpiX:
            return like_.logicalDpiX();
        case PdmDpiY:
            return like_.logicalDpiY();
        case PdmPhysicalDpiX:
            return like_.physicalDpiX();
        case PdmPhysicalDpiY:
            return like_.physicalDpiY();
        case PdmDevicePixelRatio:
            return int(std::ceil(ratio_));
        case PdmDevicePixelRatioScaled:
            return int(ratio_ * QPaintDevice::devicePixelRatioFScale());
        }
        return 0;
    }

private:
    QSize size_;
    qreal ratio_;
    QImage like_;
    mutable BoundsEngine engine_;
};

} // namespace

QRect footprint(QCPLayerable* object, QSize plotSize, qreal ratio) {
    BoundsDevice device(plotSize, ratio);
    {
        QCPPainter painter(&device);
        plotinternals::applyDefaultAntialiasingHint(object, &painter);
        plotinternals::draw(object, &painter);
    }
    const QRectF bounds = device.engine().bounds;
    if (bounds.isEmpty() && bounds.isNull())
        return QRect();
    // One pixel more for antialiased edges, and cut to the clip the
    // object is drawn with.
    const QRectF clip = plotinternals::clipRect(object).translated(0, -1);
    const QRectF clipPixels(clip.x() * ratio, clip.y() * ratio, clip.width() * ratio, clip.height() * ratio);
    return (bounds.adjusted(-2, -2, 2, 2) & clipPixels.adjusted(-1, -1, 1, 1)).toAlignedRect();
}

#include "picturesignature.h"

#include "markerpixmap.h"
#include "plotinternals.h"
#include "straightlinepainter.h"
#include "textitempainter.h"

#include <qcustomplot.h>

#include <QPaintEngine>

#include <algorithm>
#include <cmath>
#include <typeinfo>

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

// Whether a pen strokes its dashes through the painter's one-pixel lines.
bool thinDashed(const QPen& pen, qreal scale) {
    return pen.style() != Qt::SolidLine && drawnPixelByPixel(pen, scale);
}

// Device pixels a pen reaches from the geometry it strokes, at `scale`
// device pixels a logical one: half its width, and a square cap as far
// along. A cosmetic pen's width is in device pixels.
qreal strokeReach(const QPen& pen, qreal scale) {
    return std::max<qreal>(1, pen.widthF()) * (pen.isCosmetic() ? 1 : std::max<qreal>(scale, 1));
}

// A paint engine that paints nothing and keeps the bounds of what it was
// asked to paint, in device pixels. With every feature claimed, the painter
// passes each call on untransformed, with the transform in the state.
class BoundsEngine : public QPaintEngine {
public:
    BoundsEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    // Kept from painter to painter: each begins as a fresh engine would.
    bool begin(QPaintDevice*) override {
        bounds = QRectF();
        thinDashes = false;
        transform_ = QTransform();
        pen_ = QPen();
        return true;
    }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }

    void updateState(const QPaintEngineState& state) override {
        if (state.state() & QPaintEngine::DirtyTransform)
            transform_ = state.transform();
        if (state.state() & QPaintEngine::DirtyPen)
            pen_ = state.pen();
    }

    void drawPath(const QPainterPath& path) override { add(path.controlPointRect(), Joined); }
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override {
        if (count <= 0)
            return;
        qreal left = points[0].x();
        qreal right = left;
        qreal top = points[0].y();
        qreal bottom = top;
        for (int i = 1; i < count; ++i) {
            left = std::min(left, points[i].x());
            right = std::max(right, points[i].x());
            top = std::min(top, points[i].y());
            bottom = std::max(bottom, points[i].y());
        }
        // A lone segment (each line the painter draws comes as one) has no
        // joint to reach past its ends.
        add(QRectF(left, top, right - left, bottom - top),
            count == 2 && mode == PolylineMode ? Segment : Joined);
    }
    void drawPixmap(const QRectF& r, const QPixmap&, const QRectF&) override { add(r, Filled); }
    void drawImage(const QRectF& r, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {
        add(r, Filled);
    }
    void drawTiledPixmap(const QRectF& r, const QPixmap&, const QPointF&) override { add(r, Filled); }
    void drawTextItem(const QPointF& p, const QTextItem& item) override {
        // The glyphs' own bounds as well as the line's: an italic or a
        // wide glyph reaches past its advance.
        QRectF line(p.x(), p.y() - item.ascent(), item.width(), item.ascent() + item.descent());
        add(line | glyphBounds(item).translated(p), Filled);
    }

    QRectF bounds;
    bool thinDashes = false;

private:
    enum Stroke { Filled, Segment, Joined };

    // Where the glyphs of a line of text reach, from its pen position at the
    // baseline, glyph by glyph from the font's metrics: shaping the line
    // again would cost as much as drawing it. Marks, surrogates and
    // invisible formatting characters are placed by shaping, so a line with
    // any of them is shaped.
    static QRectF glyphBounds(const QTextItem& item) {
        const QFontMetricsF metrics(item.font());
        const QString text = item.text();
        qreal top = 0;
        qreal bottom = 0;
        qreal left = 0;
        qreal right = 0;
        for (QChar c : text) {
            if (c.isSurrogate() || c.isMark() || c.category() == QChar::Other_Format)
                return metrics.boundingRect(text);
            const QRectF box = metrics.boundingRect(c);
            top = std::min(top, box.top());
            bottom = std::max(bottom, box.bottom());
            left = std::max(left, -box.left());
            right = std::max(right, box.right() - metrics.horizontalAdvance(c));
        }
        return QRectF(-left, top, item.width() + left + right, bottom - top);
    }

    void add(QRectF r, Stroke stroke) {
        if (stroke != Filled && pen_.style() != Qt::NoPen) {
            // Mitred joints reach further.
            const qreal reach = strokeReach(pen_, std::abs(transform_.m11())) * (stroke == Joined ? 2 : 1);
            r = transform_.mapRect(r).adjusted(-reach, -reach, reach, reach);
            thinDashes = thinDashes || thinDashed(pen_, std::abs(transform_.m11()));
        } else {
            r = transform_.mapRect(r);
        }
        bounds = bounds.isNull() ? r : bounds | r;
    }

    QTransform transform_;
    QPen pen_;
};

} // namespace

// A device of the plot's size and ratio, and the dots per inch of a picture
// (so that text is laid out as it will be drawn), for the engine above.
class BoundsDevice : public QPaintDevice {
public:
    BoundsDevice(QSize size, qreal ratio) : size_(size), ratio_(ratio) {
        const QImage like(1, 1, QImage::Format_ARGB32);
        dpi_ = {like.logicalDpiX(), like.logicalDpiY(), like.physicalDpiX(), like.physicalDpiY()};
    }
    QPaintEngine* paintEngine() const override { return &engine_; }
    BoundsEngine& engine() { return engine_; }
    bool fits(QSize size, qreal ratio) const { return size == size_ && ratio == ratio_; }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth:
            return size_.width();
        case PdmHeight:
            return size_.height();
        case PdmWidthMM:
            return qRound(size_.width() * 25.4 / dpi_.logicalX);
        case PdmHeightMM:
            return qRound(size_.height() * 25.4 / dpi_.logicalY);
        case PdmNumColors:
            return 0;
        case PdmDepth:
            return 32;
        case PdmDpiX:
            return dpi_.logicalX;
        case PdmDpiY:
            return dpi_.logicalY;
        case PdmPhysicalDpiX:
            return dpi_.physicalX;
        case PdmPhysicalDpiY:
            return dpi_.physicalY;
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
    struct {
        int logicalX, logicalY, physicalX, physicalY;
    } dpi_;
    mutable BoundsEngine engine_;
};

namespace {

struct PixmapAccess : QCPItemPixmap {
    using FinalRect = QRect (QCPItemPixmap::*)(bool*, bool*) const;
    static FinalRect finalRectMember() { return &PixmapAccess::getFinalRect; }
};

// Device pixels a pen reaches from the geometry it strokes (antialiasing is
// in the margin every footprint gets).
double penReach(const QPen& pen, qreal ratio) {
    return pen.style() == Qt::NoPen ? 0 : strokeReach(pen, ratio);
}

// Logical geometry in device pixels, where the library's painter puts it:
// half a pixel down and right when it antialiases the item.
QRectF placed(const QCPAbstractItem* item, const QRectF& r, qreal ratio, double reach) {
    const bool antialiased =
        plotinternals::antialiased(item->parentPlot(), QCP::aeItems, item->antialiased());
    const QRectF at = antialiased ? r.translated(0.5, 0.5) : r;
    return QRectF(at.x() * ratio, at.y() * ratio, at.width() * ratio, at.height() * ratio)
        .adjusted(-reach, -reach, reach, reach);
}

} // namespace

// Where the few kinds of item that move with the cursors draw, worked out
// from their geometry as their draw lays it out, with room to spare: drawn
// to be measured, each costs more than its bounds are worth. False for an
// object of any other kind (a class derived from them included) or in a
// form these bounds do not cover; `bounds` null when it draws nothing.
bool FootprintMeter::knownBounds(QCPLayerable* object, qreal ratio, QRectF& bounds) {
    const QMetaObject* meta = object->metaObject();
    if (meta == &QCPItemStraightLine::staticMetaObject) {
        QPen pen;
        const QLineF line = straightLineShown(static_cast<QCPItemStraightLine*>(object), pen);
        bounds = QRectF();
        if (line.isNull() || pen.style() == Qt::NoPen)
            return true;
        bounds = placed(static_cast<QCPItemStraightLine*>(object), QRectF(line.p1(), line.p2()).normalized(),
                        ratio, penReach(pen, ratio));
        thinDashes_ = thinDashed(pen, ratio);
        return true;
    }
    if (meta == &QCPItemTracer::staticMetaObject) {
        auto* tracer = static_cast<QCPItemTracer*>(object);
        tracer->updatePosition();
        const QPointF center = tracer->position->pixelPosition();
        if (tracer->style() == QCPItemTracer::tsCrosshair || !std::isfinite(center.x()) ||
            !std::isfinite(center.y()))
            return false;
        bounds = QRectF();
        if (tracer->style() == QCPItemTracer::tsNone)
            return true;
        const QPen pen = tracer->selected() ? tracer->selectedPen() : tracer->pen();
        const double w = tracer->size() / 2;
        bounds = placed(tracer, QRectF(center - QPointF(w, w), center + QPointF(w, w)), ratio,
                        penReach(pen, ratio));
        thinDashes_ = thinDashed(pen, ratio);
        return true;
    }
    if (typeid(*object) == typeid(MarkerPixmap)) {
        auto* marker = static_cast<MarkerPixmap*>(object);
        const QRect rect = (marker->*PixmapAccess::finalRectMember())(nullptr, nullptr);
        const QPixmap pixmap = marker->pixmap();
        // Drawn at the rectangle's corner at its own size, unless scaled to
        // the rectangle.
        const QRectF drawn(QPointF(rect.topLeft()), QSizeF(pixmap.size()) / pixmap.devicePixelRatio());
        const QPen pen = marker->selected() ? marker->selectedPen() : marker->pen();
        bounds = placed(marker, QRectF(rect).united(drawn).translated(-QPointF(marker->hotSpot)), ratio,
                        penReach(pen, ratio));
        thinDashes_ = thinDashed(pen, ratio);
        return true;
    }
    return false;
}

FootprintMeter::FootprintMeter(TextItemPainter& texts) : textPainter_(texts) {}
FootprintMeter::~FootprintMeter() = default;

std::size_t FootprintMeter::TextKeyHash::operator()(const TextKey& key) const {
    return qHashMulti(0, key.text, key.font, key.positionAlignment, key.textAlignment, key.rotation,
                      key.pen.widthF());
}

QRectF FootprintMeter::drawnBounds(QCPLayerable* object) {
    {
        QCPPainter painter(device_.get());
        plotinternals::applyDefaultAntialiasingHint(object, &painter);
        drawPlotObject(object, &painter, textPainter_);
    }
    thinDashes_ = device_->engine().thinDashes;
    return device_->engine().bounds;
}

QRect FootprintMeter::measure(QCPLayerable* object, QSize plotSize, qreal ratio) {
    if (!device_ || !device_->fits(plotSize, ratio)) {
        device_ = std::make_unique<BoundsDevice>(plotSize, ratio);
        texts_.clear();
    }
    QRectF bounds;
    thinDashes_ = false;
    auto* text = qobject_cast<QCPItemText*>(object);
    const QPointF at = text ? text->position->pixelPosition() * ratio : QPointF();
    if (text && std::isfinite(at.x()) && std::isfinite(at.y())) {
        const bool selected = text->selected();
        TextKey key{text->text(),
                    selected ? text->selectedFont() : text->font(),
                    selected ? text->selectedPen() : text->pen(),
                    selected ? text->selectedBrush() : text->brush(),
                    text->padding(),
                    text->rotation(),
                    int(text->positionAlignment()),
                    int(text->textAlignment()),
                    text->antialiased()};
        const auto known = texts_.find(key);
        if (known != texts_.end()) {
            bounds = known->second.translated(at);
            thinDashes_ = thinDashed(key.pen, ratio);
        } else {
            bounds = drawnBounds(object);
            // A text that drew nothing lay outside its clip: elsewhere it draws.
            if (!bounds.isNull()) {
                if (texts_.size() >= 4096)
                    texts_.clear();
                texts_.emplace(std::move(key), bounds.translated(-at));
            }
        }
    } else if (!knownBounds(object, ratio, bounds)) {
        bounds = drawnBounds(object);
    }
    if (bounds.isEmpty() && bounds.isNull())
        return QRect();
    // One pixel more for antialiased edges, and cut to the clip the
    // object is drawn with.
    const QRectF clip = plotinternals::clipRect(object).translated(0, -1);
    const QRectF clipPixels(clip.x() * ratio, clip.y() * ratio, clip.width() * ratio, clip.height() * ratio);
    return (bounds.adjusted(-2, -2, 2, 2) & clipPixels.adjusted(-1, -1, 1, 1)).toAlignedRect();
}

// The label classes the form promotes its labels to: the read-out that
// shrinks its font, the picture that shrinks into its space, and the label
// a layout may squeeze to nothing.

#include "fittedlabel.h"
#include "scaledpixmaplabel.h"
#include "shrinkablelabel.h"

#include <QHBoxLayout>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTest>

namespace {

// The bounding box of the pixels that differ from the background colour.
QRect inkBox(const QImage& image, QRgb background) {
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != background)
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

// How many separate runs of inked columns the image has, left to right.
int inkRuns(const QImage& image, QRgb background) {
    int runs = 0;
    bool inRun = false;
    for (int x = 0; x < image.width(); ++x) {
        bool inked = false;
        for (int y = 0; y < image.height() && !inked; ++y)
            inked = image.pixel(x, y) != background;
        if (inked && !inRun)
            ++runs;
        inRun = inked;
    }
    return runs;
}

QImage render(QWidget& widget, QSize size) {
    widget.resize(size);
    widget.setAutoFillBackground(true);
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    widget.setPalette(palette);
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QPixmap solid(QSize size, qreal devicePixelRatio = 1.0) {
    QPixmap pixmap(size);
    pixmap.fill(Qt::red);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

const QRgb white = qRgb(255, 255, 255);

// A paint device that keeps the font of every text drawn on it: what a label
// paints with, even where its text is clipped to nothing.
class TextFontRecorder : public QPaintDevice {
public:
    explicit TextFontRecorder(QSize size) : size_(size) {}
    QPaintEngine* paintEngine() const override { return &engine_; }
    const QList<QFont>& fonts() const { return engine_.fonts; }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth:
            return size_.width();
        case PdmHeight:
            return size_.height();
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        case PdmDepth:
            return 32;
        default:
            return 0;
        }
    }

private:
    class Engine : public QPaintEngine {
    public:
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF&, const QTextItem& item) override { fonts.append(item.font()); }
        Type type() const override { return User; }
        QList<QFont> fonts;
    };
    QSize size_;
    mutable Engine engine_;
};

} // namespace

class TestLabels : public QObject {
    Q_OBJECT

private slots:
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }

    void fittedLabelShrinksOnlyWhenTooNarrow_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("shrinks");
        QTest::newRow("wider than the text") << 400 << false;
        QTest::newRow("narrower than the text") << 60 << true;
        QTest::newRow("no room at all") << 4 << false; // contents width 0 after the 2-pixel sides
    }

    void fittedLabelShrinksOnlyWhenTooNarrow() {
        QFETCH(int, width);
        QFETCH(bool, shrinks);
        QFont font;
        font.setPointSize(20);
        // Ten bars: a text cut off at the edge shows fewer of them.
        const QString text = QStringLiteral("| | | | | | | | | |");

        FittedLabel fitted;
        fitted.setFont(font);
        fitted.setText(text);
        QLabel plain;
        plain.setFont(font);
        plain.setText(text);
        plain.setContentsMargins(2, 0, 2, 0); // the same text area as the fitted label
        const QImage fittedImage = render(fitted, QSize(width, 40));
        const QRect plainInk = inkBox(render(plain, QSize(400, 40)), white);

        QCOMPARE(fitted.font().pointSize(), 20); // the label's own font is kept
        // The size it paints with: the text's width brought to the text
        // area's, or the label's own where the text fits or there is no area.
        TextFontRecorder recorder(fitted.size());
        fitted.render(&recorder, QPoint(), QRegion(), QWidget::DrawChildren);
        QVERIFY(!recorder.fonts().isEmpty());
        const int area = width - 4;
        const int textWidth = QFontMetrics(font).horizontalAdvance(text);
        const qreal expected = shrinks ? 20.0 * area / textWidth : 20.0;
        for (const QFont& used : recorder.fonts())
            QCOMPARE(used.pointSizeF(), expected);
        if (shrinks) {
            QCOMPARE(inkRuns(fittedImage, white), 10);
            QVERIFY(inkBox(fittedImage, white).width() < plainInk.width());
        } else if (width > 4) {
            QCOMPARE(inkBox(fittedImage, white).size(), plainInk.size());
        }
    }

    void scaledPixmapLabelPaints_data() {
        QTest::addColumn<QSize>("labelSize");
        QTest::addColumn<qreal>("devicePixelRatio");
        QTest::addColumn<QRect>("expected");
        // A 40 x 20 picture, centred.
        QTest::newRow("larger label: natural size, never enlarged")
            << QSize(100, 100) << 1.0 << QRect(30, 40, 40, 20);
        QTest::newRow("narrow label: shrunk, aspect kept") << QSize(20, 100) << 1.0 << QRect(0, 45, 20, 10);
        QTest::newRow("low label: shrunk, aspect kept") << QSize(100, 10) << 1.0 << QRect(40, 0, 20, 10);
        QTest::newRow("high-resolution picture: its logical size counts")
            << QSize(100, 100) << 2.0 << QRect(30, 40, 40, 20);
    }

    void scaledPixmapLabelPaints() {
        QFETCH(QSize, labelSize);
        QFETCH(qreal, devicePixelRatio);
        QFETCH(QRect, expected);
        ScaledPixmapLabel label;
        label.setAlignment(Qt::AlignCenter);
        label.setPixmap(solid(QSize(40, 20) * devicePixelRatio, devicePixelRatio));
        QCOMPARE(inkBox(render(label, labelSize), white), expected);
    }

    void scaledPixmapLabelSizeHints() {
        ScaledPixmapLabel label;
        QLabel plain;
        QCOMPARE(label.sizeHint(), plain.sizeHint()); // no picture: a plain label's
        QCOMPARE(label.minimumSizeHint(), QSize(0, 0));

        label.setPixmap(solid(QSize(40, 20)));
        plain.setPixmap(solid(QSize(40, 20)));
        QCOMPARE(label.sizeHint(), plain.sizeHint());

        label.setContentsMargins(3, 3, 3, 3);
        plain.setContentsMargins(3, 3, 3, 3);
        label.setMaximumHeight(10);
        // Shrunk to the maximum height, aspect kept, the space around it kept.
        QCOMPARE(label.sizeHint(), plain.sizeHint() - QSize(40, 20) + QSize(20, 10));
        QCOMPARE(label.minimumSizeHint(), QSize(0, 0));
    }

    void shrinkableLabelSqueezesToZeroWidth() {
        const QString text = QStringLiteral("CH1 = 500mV/div");
        ShrinkableLabel label;
        label.setText(text);
        QLabel plain;
        plain.setText(text);
        QCOMPARE(label.minimumSizeHint(), QSize(0, plain.minimumSizeHint().height()));

        QWidget row;
        auto* layout = new QHBoxLayout(&row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* inRow = new ShrinkableLabel;
        inRow->setText(text);
        layout->addWidget(inRow);
        QCOMPARE(layout->minimumSize().width(), 0);
        row.resize(0, 30);
        layout->activate();
        QCOMPARE(inRow->width(), 0);
    }
};

QTEST_MAIN(TestLabels)
#include "tst_labels.moc"

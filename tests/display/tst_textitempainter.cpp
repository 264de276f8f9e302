// The plot's text items drawn with kept layouts against QCustomPlot's own
// drawing of the same items: the same pixels at each device pixel ratio,
// position and alignment, and texts the kept layouts do not reproduce left
// to the library. One painter serves every case, so a kept layout reused for
// another text, font, colour or place shows as a difference.

#include "plotinternals.h"
#include "plotpicture.h"
#include "textitempainter.h"

#include <QFontDatabase>
#include <QTest>
#include <qcustomplot.h>

#include <memory>

namespace {

struct Look {
    QFont font;
    Qt::Alignment textAlignment = Qt::AlignTop | Qt::AlignHCenter;
    Qt::Alignment positionAlignment = Qt::AlignCenter;
    QMargins padding;
    QPen pen = Qt::NoPen;
    QBrush brush = Qt::NoBrush;
    double rotation = 0;
    bool selected = false;
};

QFont font(const QString& family, int pointSize, bool bold = false, bool italic = false) {
    QFont f(family, pointSize);
    f.setBold(bold);
    f.setItalic(italic);
    return f;
}

} // namespace

Q_DECLARE_METATYPE(Look)

class TestTextItemPainter : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QCustomPlot> plot_;
    QCPItemText* item_ = nullptr;
    TextItemPainter painter_;

    // The item drawn over transparency into a picture of the plot at
    // `ratio`, by the library or by the painter under test.
    QImage drawn(qreal ratio, bool library, bool* drew = nullptr) {
        QImage image = plotPicture(*plot_, ratio, Qt::transparent);
        QCPPainter painter(&image);
        plotinternals::applyDefaultAntialiasingHint(item_, &painter);
        if (library)
            plotinternals::draw(item_, &painter);
        else if (!painter_.draw(item_, &painter) && drew)
            *drew = false;
        return image;
    }

    void apply(const Look& look, const QString& text) {
        item_->setText(text);
        item_->setFont(look.font);
        item_->setSelectedFont(look.font);
        item_->setTextAlignment(look.textAlignment);
        item_->setPositionAlignment(look.positionAlignment);
        item_->setPadding(look.padding);
        item_->setPen(look.pen);
        item_->setBrush(look.brush);
        item_->setRotation(look.rotation);
        item_->setSelected(look.selected);
    }

    // Every ratio and a spread of sub-pixel places: the painter's pixels must
    // be the library's, and it must have drawn (not left it) when `kept`.
    void compareEverywhere(bool kept) {
        for (qreal ratio : {1.0, 1.5, 2.0})
            for (QPointF at : {QPointF(150, 100), QPointF(150.25, 100.5), QPointF(91.73, 47.31),
                               QPointF(200.5, 150.125), QPointF(60.9, 120.66)}) {
                item_->position->setCoords(at);
                bool drew = true;
                const QImage ours = drawn(ratio, false, &drew);
                QCOMPARE(drew, kept);
                if (!kept)
                    continue;
                const QImage theirs = drawn(ratio, true);
                if (ours != theirs)
                    QFAIL(qPrintable(QStringLiteral("differs at ratio %1, at %2, %3: %4")
                                         .arg(ratio)
                                         .arg(at.x())
                                         .arg(at.y())
                                         .arg(item_->text())));
            }
    }

private slots:
    void initTestCase() {
        plot_ = smallPlot();
        item_ = new QCPItemText(plot_.get());
        item_->position->setType(QCPItemPosition::ptAbsolute);
        item_->setClipToAxisRect(false);
        item_->setColor(QColor(20, 200, 120));
        item_->setSelectedColor(QColor(250, 40, 40));
    }

    void sameAsTheLibrary_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Look>("look");
        QTest::addColumn<bool>("kept");
        const QFont plain = font(QStringLiteral("DejaVu Sans"), 9);
        QTest::newRow("read-out") << QStringLiteral("ΔT =  25.00 µs") << Look{plain} << true;
        QTest::newRow("hex byte") << QStringLiteral("3F") << Look{font(QStringLiteral("DejaVu Sans Mono"), 8)}
                                  << true;
        QTest::newRow("trailing spaces") << QStringLiteral("Va = 1 V  ") << Look{plain} << true;
        QTest::newRow("bold, large") << QStringLiteral("1/ΔT =  40.00 kHz")
                                     << Look{font(QStringLiteral("DejaVu Sans"), 14, true)} << true;
        QTest::newRow("italic") << QStringLiteral("fly Wf")
                                << Look{font(QStringLiteral("DejaVu Serif"), 11, false, true)} << true;
        QFont pixels = plain;
        pixels.setPixelSize(13);
        QTest::newRow("pixel size") << QStringLiteral("CH1 0.5V/div") << Look{pixels} << true;
        QTest::newRow("left, top left")
            << QStringLiteral("Vb =  5.080 V")
            << Look{plain, Qt::AlignLeft | Qt::AlignTop, Qt::AlignLeft | Qt::AlignTop} << true;
        QTest::newRow("right, bottom right")
            << QStringLiteral("Vb = -5.080 V")
            << Look{plain, Qt::AlignRight | Qt::AlignBottom, Qt::AlignRight | Qt::AlignBottom} << true;
        QTest::newRow("vertical centre, left middle")
            << QStringLiteral("ΔV =  10.16 V")
            << Look{plain, Qt::AlignVCenter | Qt::AlignLeft, Qt::AlignLeft | Qt::AlignVCenter} << true;
        QTest::newRow("box, pen and padding") << QStringLiteral("A0")
                                              << Look{plain,
                                                      Qt::AlignTop | Qt::AlignHCenter,
                                                      Qt::AlignCenter,
                                                      QMargins(3, 2, 4, 1),
                                                      QPen(QColor(0, 0, 255), 1.5),
                                                      QBrush(QColor(255, 255, 0, 160))}
                                              << true;
        QTest::newRow("rotated")
            << QStringLiteral("trigger")
            << Look{plain, Qt::AlignTop | Qt::AlignHCenter, Qt::AlignCenter, {}, Qt::NoPen, Qt::NoBrush, 30}
            << true;
        QTest::newRow("selected")
            << QStringLiteral("CH2 trace")
            << Look{plain, Qt::AlignTop | Qt::AlignHCenter, Qt::AlignCenter, {}, Qt::NoPen, Qt::NoBrush, 0,
                    true}
            << true;
        QTest::newRow("two lines") << QStringLiteral("ΔT\n1/ΔT") << Look{plain} << false;
        QTest::newRow("tab") << QStringLiteral("a\tb") << Look{plain} << false;
        QTest::newRow("empty") << QString() << Look{plain} << false;
        QFont underlined = plain;
        underlined.setUnderline(true);
        QTest::newRow("underlined") << QStringLiteral("name") << Look{underlined} << false;
        QTest::newRow("justified") << QStringLiteral("a b") << Look{plain, Qt::AlignJustify | Qt::AlignTop}
                                   << false;
    }

    void sameAsTheLibrary() {
        QFETCH(QString, text);
        QFETCH(Look, look);
        QFETCH(bool, kept);
        apply(look, text);
        compareEverywhere(kept);
        // Shown again, from what was kept.
        compareEverywhere(kept);
    }

    // A label whose text, colour or font changes between draws, as decode
    // labels and read-outs do, is drawn as the library draws each.
    void changesBetweenDraws() {
        apply(Look{font(QStringLiteral("DejaVu Sans Mono"), 8)}, QStringLiteral("00"));
        for (const char* text : {"00", "08", "80", "00", "FF", "0", "000"}) {
            item_->setText(QString::fromLatin1(text));
            compareEverywhere(true);
        }
        item_->setTextAlignment(Qt::AlignRight | Qt::AlignBottom);
        compareEverywhere(true);
        item_->setColor(QColor(255, 255, 255));
        compareEverywhere(true);
        item_->setFont(font(QStringLiteral("DejaVu Sans Mono"), 9));
        compareEverywhere(true);
        item_->setColor(QColor(20, 200, 120));
    }

    // The layouts kept stay bounded however many texts come.
    void keptLayoutsAreBounded() {
        apply(Look{font(QStringLiteral("DejaVu Sans"), 9)}, QString());
        for (int i = 0; i < 5000; ++i) {
            item_->setText(QString::number(i));
            QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QCPPainter painter(&image);
            painter_.draw(item_, &painter);
        }
        QVERIFY(painter_.size() <= 2048);
        QVERIFY(painter_.size() > 0);
    }

    // A font added to the program may be what a text's font now finds: the
    // layouts made with the fonts before are let go.
    void addedFontDropsKeptLayouts() {
        apply(Look{font(QStringLiteral("Liberation Mono"), 9)}, QStringLiteral("CH1"));
        compareEverywhere(true);
        QVERIFY(painter_.size() > 0);
        QVERIFY(QFontDatabase::addApplicationFont(
                    QStringLiteral(":/Bitmaps/Bitmaps/LiberationMono-Regular.ttf")) >= 0);
        QCOMPARE(painter_.size(), std::size_t(0));
        compareEverywhere(true);
    }
};

QTEST_MAIN(TestTextItemPainter)
#include "tst_textitempainter.moc"

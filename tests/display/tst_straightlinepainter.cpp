// Straight line items drawn through a clip, shortened to what the clip
// needs, against QCustomPlot's own drawing of the whole line through the
// same clip: the same pixels for every pen, direction, place and clip, at
// each device pixel ratio, and in an image that the painter shifts as the
// compositor's bands do.

#include "plotinternals.h"
#include "plotpicture.h"
#include "straightlinepainter.h"

#include <QTest>
#include <qcustomplot.h>

#include <memory>
#include <vector>

// Each data row gives a pen and two points, and the test draws that line twice through the same
// clip, once by drawStraightLine and once by the library, then compares the two pictures exactly.
// One plot and one line item, made before the first row, serve all rows, so each row sets the pen
// and both points again before it draws. Within a row the test steps through pixel ratios, shifts,
// antialiasing and clips, with a new picture for each drawing.
Q_DECLARE_METATYPE(QPen)

class TestStraightLinePainter : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QCustomPlot> plot_;
    // Owned by the plot, which deletes its items, so this must not be deleted here or used once
    // plot_ is gone.
    QCPItemStraightLine* line_ = nullptr;

    // The line drawn over a grey ground into the plot's picture at `ratio`,
    // `shift` logical rows up, through `clip`.
    QImage drawn(qreal ratio, int shift, const QRegion& clip, bool library, bool antialiased, bool* drew) {
        QImage image = plotPicture(*plot_, ratio, QColor(90, 90, 90));
        QCPPainter painter(&image);
        // Must come before the clip is set, because Qt reads a clip region in the coordinates in
        // force at that moment.
        painter.translate(0, -shift);
        painter.setClipRegion(clip);
        painter.setAntialiasing(antialiased);
        // Only the painter under test reports through `drew`; a library drawing leaves it
        // untouched.
        if (library)
            plotinternals::draw(line_, &painter);
        else
            *drew = drawStraightLine(line_, &painter);
        return image;
    }

    // More places apart along either line than are drawn apart.
    static QRegion many() {
        QRegion region;
        // Unshifted, a line at y = 100 crosses twelve pieces of the second kind (rows 95 to 104),
        // and one at x = 150 crosses twelve of the third (columns 145 to 154).
        for (int i = 0; i < 12; ++i)
            region += QRegion(20 + 22 * i, 20 + 14 * i, 3, 3) + QRegion(20 + 22 * i, 95, 3, 10) +
                      QRegion(145, 20 + 14 * i, 10, 3);
        return region;
    }

private slots:
    void initTestCase() {
        plot_ = smallPlot();
        line_ = new QCPItemStraightLine(plot_.get());
        // Absolute positions are pixels of the plot, so the rows' points do not depend on the axis
        // ranges.
        line_->point1->setType(QCPItemPosition::ptAbsolute);
        line_->point2->setType(QCPItemPosition::ptAbsolute);
    }

    void sameAsTheLibrary_data() {
        QTest::addColumn<QPen>("pen");
        QTest::addColumn<QPointF>("from");
        QTest::addColumn<QPointF>("to");
        const QColor colour(240, 200, 30);
        QPen dotted(colour, 1, Qt::DotLine);
        QPen dashed(colour, 1, Qt::DashLine);
        QPen dashDot(colour, 1, Qt::DashDotLine);
        QPen dashDotDot(colour, 1, Qt::DashDotDotLine);
        QPen solid(colour, 1);
        // Width 0 is Qt's cosmetic pen, one device pixel wide at every ratio, while width 1 grows
        // with the ratio.
        QPen cosmetic(colour, 0, Qt::DotLine);
        QPen custom(colour, 1, Qt::CustomDashLine);
        custom.setDashPattern({1, 3, 2, 3});
        QPen fractional(colour, 1, Qt::CustomDashLine);
        // Dash lengths count in pen widths: 1.5 on and 2 off repeat every 3.5, so every second
        // dash starts half a pixel off at ratio 1.
        fractional.setDashPattern({1.5, 2});
        QPen offset = dotted;
        offset.setDashOffset(1);
        QPen wide(colour, 2, Qt::DashLine);
        // With a see-through colour, a pixel painted twice blends twice and shows as a difference.
        QPen translucent(QColor(255, 255, 255, 120), 1, Qt::DotLine);
        QPen flat = dotted;
        flat.setCapStyle(Qt::FlatCap);
        // The points only fix where the line lies and its direction; it runs on past both.
        QTest::newRow("dotted, across") << dotted << QPointF(10, 100) << QPointF(20, 100);
        QTest::newRow("dotted, leftward") << dotted << QPointF(20, 100) << QPointF(10, 100);
        QTest::newRow("dotted, half row") << dotted << QPointF(10, 100.5) << QPointF(20, 100.5);
        // At ratio 2 column 150.25 lands on 300.5, the middle of a device pixel, but at ratio 1.5
        // on 225.375.
        QTest::newRow("dotted, quarter column") << dotted << QPointF(150.25, 30) << QPointF(150.25, 60);
        QTest::newRow("dotted, down") << dotted << QPointF(150, 30) << QPointF(150, 60);
        QTest::newRow("dotted, up") << dotted << QPointF(150, 60) << QPointF(150, 30);
        QTest::newRow("dashed") << dashed << QPointF(10, 77) << QPointF(20, 77);
        QTest::newRow("dash dot") << dashDot << QPointF(133.7, 30) << QPointF(133.7, 31);
        QTest::newRow("dash dot dot") << dashDotDot << QPointF(20, 61.3) << QPointF(10, 61.3);
        QTest::newRow("solid") << solid << QPointF(10, 100.5) << QPointF(20, 100.5);
        QTest::newRow("cosmetic") << cosmetic << QPointF(10, 100) << QPointF(20, 100);
        QTest::newRow("custom") << custom << QPointF(150, 30) << QPointF(150, 60);
        QTest::newRow("fractional pattern") << fractional << QPointF(10, 100) << QPointF(20, 100);
        QTest::newRow("dash offset") << offset << QPointF(10, 100) << QPointF(20, 100);
        QTest::newRow("wide") << wide << QPointF(10, 100) << QPointF(20, 100);
        QTest::newRow("translucent") << translucent << QPointF(150.5, 30) << QPointF(150.5, 60);
        QTest::newRow("flat caps") << flat << QPointF(10, 100) << QPointF(20, 100);
        QTest::newRow("slanted") << dotted << QPointF(10, 30) << QPointF(200, 140);
    }

    // Clipped to a little of the line, to its ends, to all of it, to two
    // places apart, or beside it; antialiased or not; with the picture
    // shifted by a band's rows or not.
    void sameAsTheLibrary() {
        QFETCH(QPen, pen);
        QFETCH(QPointF, from);
        QFETCH(QPointF, to);
        line_->setPen(pen);
        line_->point1->setCoords(from);
        line_->point2->setCoords(to);
        // The clips at its edges straddle them: the left one starts two columns outside and
        // reaches seven inside.
        const QRect inner = plot_->axisRect()->rect();
        const std::vector<QRegion> clips = {
            QRegion(140, 90, 12, 14),
            QRegion(inner.left() - 2, 20, 9, 150),
            QRegion(inner.right() - 5, 20, 9, 150),
            QRegion(130, inner.top() - 2, 40, 6),
            QRegion(130, inner.bottom() - 4, 40, 6),
            QRegion(plot_->rect()),
            QRegion(60, 50, 7, 80) + QRegion(230, 95, 5, 20),
            QRegion(30, 90, 8, 20) + QRegion(140, 25, 20, 8) + QRegion(140, 150, 20, 8) +
                QRegion(250, 90, 8, 20),
            QRegion(100, 20, 4, 150) + QRegion(109, 20, 4, 150) + QRegion(130, 40, 40, 3) +
                QRegion(130, 46, 40, 3),
            many(),
            QRegion(270, 5, 10, 10),
        };
        // Three ratios, two shifts, two antialiasing settings and eleven clips make 132 pairs of
        // pictures a row.
        for (qreal ratio : {1.0, 1.5, 2.0})
            for (int shift : {0, 64})
                for (bool antialiased : {true, false})
                    for (std::size_t c = 0; c < clips.size(); ++c) {
                        // Cancels the painter's shift: row 90 becomes 154 and is drawn at 90
                        // again, while the line moves up 64 rows.
                        const QRegion clip = clips[c].translated(0, shift);
                        // Starts false for each clip, so the painter must report success every
                        // time, even where the clip misses the line.
                        bool drew = false;
                        const QImage ours = drawn(ratio, shift, clip, false, antialiased, &drew);
                        QVERIFY(drew);
                        const QImage theirs = drawn(ratio, shift, clip, true, antialiased, &drew);
                        // Compares without tolerance; the first difference ends this row, and
                        // later rows still run.
                        if (ours != theirs)
                            QFAIL(qPrintable(QStringLiteral("differs at ratio %1, shift %2, %3, clip %4")
                                                 .arg(ratio)
                                                 .arg(shift)
                                                 .arg(antialiased ? "antialiased" : "aliased")
                                                 .arg(c)));
                    }
    }
};

QTEST_MAIN(TestStraightLinePainter)
#include "tst_straightlinepainter.moc"

// Every embedded resource the program and its dialogs name is present, at
// its size, and the style sheets point only at resources that exist.

#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QRawFont>
#include <QRegularExpression>
#include <QTest>
#include <QtEndian>

namespace {

// Loads pictures, icons, fonts and style sheets through Qt's ":/" resource paths and checks each
// for what its users rely on. Most checks are table-driven: a slot ending in _data fills rows, and
// Qt Test runs the slot of the same name once per row. The pixel-counting helper serves only the
// test of the recoloured marks. The slots hand nothing to each other, so one can be run alone.
const QString pictureRoot = QStringLiteral(":/Bitmaps/Bitmaps/");

// Pixels the theme recolouring changes (channels spread by more than 48) and
// pixels it leaves as drawn (visible and grey), as that rule counts them.
struct Census {
    int coloured = 0;
    int kept = 0;
};

// Fully transparent pixels are left out, so coloured plus kept is the number of visible pixels. A
// picture that fails to load has no rows to scan and yields 0 and 0, which the callers' minimums
// then reject.
Census census(const QImage& picture) {
    // ARGB32 keeps the channels unmultiplied by alpha, so a faint edge pixel is judged by its own
    // colour rather than a darkened one.
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    Census result;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // Without this skip the empty surround, often stored as transparent black, would count
            // as grey and let a mark with no grey part pass.
            if (qAlpha(pixel) == 0)
                continue;
            // The spread between the strongest and weakest channel stands for colourfulness: (200,
            // 150, 150) spreads by 50 and is coloured, (200, 152, 152) by exactly 48 and is kept,
            // and white or black by 0.
            const int high = qMax(qRed(pixel), qMax(qGreen(pixel), qBlue(pixel)));
            const int low = qMin(qRed(pixel), qMin(qGreen(pixel), qBlue(pixel)));
            (high - low > 48 ? result.coloured : result.kept)++;
        }
    }
    return result;
}

} // namespace

class TestResources : public QObject {
    Q_OBJECT

private slots:
    void pictures_data() {
        // The values streamed into a row must follow the order and the exact types of these
        // columns.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        const struct {
            QSize size;
            QStringList names;
        } groups[] = {
            {{32, 32},
             {"hcursorA.png", "hcursorB.png", "sine.png", "noise.png", "square.png", "triangle.png",
              "expo.png"}},
            {{17, 26}, {"vcursorA.png", "vcursorB.png"}},
            {{18, 15}, {"chan1-zero.png", "chan2-zero.png", "chand-zero.png", "dualr.png", "dualg.png"}},
            {{18, 14},
             {"risingg.png", "fallingg.png", "positiveg.png", "negativeg.png", "window1g.png",
              "window2g.png"}},
            {{22, 22}, {"led-on.png", "led-off.png"}},
            {{172, 32}, {"btn-172-up.png", "btn-172-down.png", "btn-172-disable.png"}},
            {{24, 24},
             {"lowintense.png", "veryintense.png", "shortdecay.png", "longdecay.png", "QN-icon24.png"}},
            {{22, 13}, {"wave-big.png"}},
            {{14, 14}, {"wave-small.png"}},
            {{23, 20}, {"roll.png"}},
            {{23, 23}, {"xy.png", "elastic.png"}},
            {{15, 16}, {"ico-record.png", "ico-record-active.png"}},
            {{16, 16},
             {"play.png", "download.png", "readtqfp.png", "writetqfp.png", "blankcheck.png",
              "arrow-left-up.png", "arrow-left-down.png", "arrow-right-up.png", "arrow-right-down.png",
              "arrow-up-up.png", "arrow-up-down.png", "arrow-down-up.png", "arrow-down-down.png"}},
            {{108, 28}, {"separator-bg.png"}},
            {{122, 2}, {"separator-h.png"}},
            {{184, 92}, {"QN-logo.png"}},
            {{161, 106}, {"tellurine.jpg"}},
            {{198, 91}, {"tellurine-plain.jpg"}},
            {{313, 531}, {"tellurine-portable.jpg"}},
            {{330, 180}, {"brisquel.jpg"}},
            {{317, 221}, {"brisquel-portable.jpg"}},
            {{160, 155}, {"lunavex.jpg"}},
        };
        // Flattens the size groups into one row per file, tagged with the file name so that a
        // failure says which picture is wrong.
        for (const auto& group : groups) {
            for (const QString& name : group.names)
                QTest::newRow(qPrintable(name)) << name << group.size;
        }
    }

    void pictures() {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        const QImage image(pictureRoot + name);
        // A null image means the file is missing or could not be decoded, so a .jpg row also
        // depends on Qt's JPEG support being available.
        QVERIFY2(!image.isNull(), qPrintable(name));
        QCOMPARE(image.size(), size);
    }

    // The marks the themes recolour need a coloured part to take the theme's
    // colour and a grey part that keeps them readable on any background.
    void recolourableMarks_data() {
        QTest::addColumn<QString>("name");
        for (const char* name :
             {"hcursorA.png", "hcursorB.png", "vcursorA.png", "vcursorB.png", "chan1-zero.png",
              "chan2-zero.png", "chand-zero.png", "dualr.png", "dualg.png", "risingg.png", "fallingg.png",
              "positiveg.png", "negativeg.png", "window1g.png", "window2g.png"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void recolourableMarks() {
        QFETCH(QString, name);
        const Census pixels = census(QImage(pictureRoot + name));
        // Both limits are strict: a mark needs at least 21 coloured and 11 kept pixels. A failure
        // prints the count that fell short.
        QVERIFY2(pixels.coloured > 20, qPrintable(QString::number(pixels.coloured)));
        QVERIFY2(pixels.kept > 10, qPrintable(QString::number(pixels.kept)));
    }

    void windowIcons() {
        const QIcon icon(pictureRoot + "QN-icon.ico");
        QVERIFY(!icon.isNull());
        // An .ico file bundles several images, and the icon lists the sizes it found, so an icon
        // file saved without either of these fails here.
        QVERIFY(icon.availableSizes().contains(QSize(16, 16)));
        QVERIFY(icon.availableSizes().contains(QSize(256, 256)));

        // Read as plain bytes, so the check needs no image plugin for this format.
        QFile icns(pictureRoot + "qn.icns");
        QVERIFY(icns.open(QIODevice::ReadOnly));
        const QByteArray data = icns.readAll();
        QVERIFY(data.startsWith("icns"));
        // Bytes 4 to 7 of an ICNS header hold the length of the whole file, header included, most
        // significant byte first; a 1000-byte file stores 00 00 03 E8. A truncated file therefore
        // fails.
        QCOMPARE(qFromBigEndian<quint32>(data.constData() + 4), quint32(data.size()));
    }

    void fonts_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("bold");
        QTest::newRow("regular") << pictureRoot + "LiberationMono-Regular.ttf" << false;
        QTest::newRow("bold") << pictureRoot + "LiberationMono-Bold.ttf" << true;
    }

    void fonts() {
        QFETCH(QString, path);
        QFETCH(bool, bold);
        const int id = QFontDatabase::addApplicationFont(path);
        QVERIFY(id >= 0);
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        // Both files must report this one family, so that bold is reached as a weight of it and
        // not under another name.
        QCOMPARE(families, QStringList{"Liberation Mono"});
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Built from the file's own bytes, so the weight comes from this file and not from
        // whichever face the font database would match. The size of 12 has no bearing on it.
        const QRawFont face(file.readAll(), 12);
        QVERIFY(face.isValid());
        QCOMPARE(face.weight() >= QFont::Bold, bold);
    }

    void styleSheets_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("selectors");
        QTest::newRow("main window") << ":/Bitmaps/win-css.qss"
                                     << QStringList{"QWidget#TellurineInterface",
                                                    "QPushButton[runState=\"running\"]",
                                                    "QPushButton[runState=\"stopped\"]",
                                                    "QPushButton:disabled",
                                                    "QTabBar::tab",
                                                    "QScrollBar:vertical",
                                                    "QMenu",
                                                    "QMenuBar"};
        QTest::newRow("colour picker")
            << ":/Bitmaps/colorDialogStyle.qss" << QStringList{"QPushButton", "QPushButton:pressed"};
        QTest::newRow("theme editor")
            << ":/Bitmaps/customtheme.qss"
            << QStringList{"QPushButton:hover:!pressed", "QPushButton#cancelButton",
                           "QPushButton#applyButton", "QLabel", "QScrollBar:vertical"};
    }

    void styleSheets() {
        QFETCH(QString, path);
        QFETCH(QStringList, selectors);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString sheet = QString::fromUtf8(file.readAll());
        // The match is on literal text, so spacing and quotes in the sheet must be exactly as in
        // the table.
        for (const QString& selector : selectors)
            QVERIFY2(sheet.contains(selector), qPrintable(selector));
        QCOMPARE(sheet.count('{'), sheet.count('}'));

        // A missing picture gives no error at run time, only an unstyled look.
        static const QRegularExpression url(QStringLiteral("url\\(([^)]*)\\)"));
        int pictures = 0;
        for (auto it = url.globalMatch(sheet); it.hasNext(); ++pictures) {
            // The capture is whatever stands between the parentheses: url(:/a.png) gives
            // ":/a.png". Quotes or blanks there would become part of the path, so the sheets must
            // write it bare.
            const QString target = it.next().captured(1);
            QVERIFY2(!QImage(target).isNull(), qPrintable(target));
        }
        // A sheet without a single url() would pass the loop untested.
        QVERIFY(pictures > 0);
    }

    // The run/stop button's disabled look wins only when its rule comes last.
    void disabledButtonRuleFollowsRunStates() {
        QFile file(":/Bitmaps/win-css.qss");
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString sheet = QString::fromUtf8(file.readAll());
        // Takes the first disabled rule but the last mention of each run state, so no run-state
        // rule may follow: 900 against 400 passes, against 950 fails. The order decides because an
        // attribute and a pseudo-class weigh the same in a selector. A missing disabled rule gives
        // -1, which is never greater than the other index.
        const qsizetype disabled = sheet.indexOf("QPushButton:disabled");
        QVERIFY(disabled > sheet.lastIndexOf("runState=\"running\""));
        QVERIFY(disabled > sheet.lastIndexOf("runState=\"stopped\""));
    }
};

QTEST_MAIN(TestResources)
#include "tst_resources.moc"

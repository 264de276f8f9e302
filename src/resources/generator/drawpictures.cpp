// Draws every picture the program embeds: plot marks, LEDs, button faces,
// icons, instrument pictures and the window icons. Run at build time:
//
//     orv_drawpictures OUTPUT_DIR LABEL_FONT.ttf
//
// Marks that the program recolours at run time (cursor handles, zero markers,
// trigger icons) are filled in a saturated colour and outlined in grey: the
// recolouring touches only pixels whose channels differ by more than 48, so
// the grey outline and the white glyphs keep their look in every theme.

#include "artwork.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QtEndian>

#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <vector>

using namespace artwork;

namespace {

// An icon file with PNG-compressed entries, one per size.
QByteArray icoFile(const QList<QImage>& images) {
    // The directory and the pictures grow side by side in two arrays and are joined at the end, so
    // each entry can name the place of a picture that is not yet in the file.
    QByteArray header, body;
    // The format stores its numbers with the low byte first; converting them keeps the file the
    // same on a machine with the other byte order.
    auto put16 = [](QByteArray& out, quint16 v) {
        const quint16 le = qToLittleEndian(v);
        out.append(reinterpret_cast<const char*>(&le), 2);
    };
    auto put32 = [](QByteArray& out, quint32 v) {
        const quint32 le = qToLittleEndian(v);
        out.append(reinterpret_cast<const char*>(&le), 4);
    };
    put16(header, 0);
    // 1 marks the file as an icon; the same layout serves cursors with another number.
    put16(header, 1);
    put16(header, quint16(images.size()));
    // The pictures start after the 6 byte header and one 16 byte entry per image: for 7 images at
    // 6 + 112 = 118.
    quint32 offset = quint32(6 + 16 * images.size());
    for (const QImage& image : images) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        // The side has a single byte, which 256 does not fit; the format reads 0 as 256.
        header.append(char(image.width() >= 256 ? 0 : image.width()));
        header.append(char(image.height() >= 256 ? 0 : image.height()));
        header.append(char(0)); // no palette
        header.append(char(0));
        put16(header, 1);  // planes
        put16(header, 32); // bits per pixel
        put32(header, quint32(png.size()));
        put32(header, offset);
        // The offset moves on by just what is added to body. Entries and pictures must stay in the
        // same order, or the entries would point into the wrong data.
        offset += quint32(png.size());
        body += png;
    }
    return header + body;
}

// Each entry is a four-character type, a length and the PNG data. The numbers are stored with the
// high byte first, unlike in icoFile.
QByteArray icnsFile(const QList<QPair<QByteArray, QImage>>& entries) {
    auto be32 = [](quint32 v) {
        const quint32 be = qToBigEndian(v);
        return QByteArray(reinterpret_cast<const char*>(&be), 4);
    };
    QByteArray body;
    for (const auto& [type, image] : entries) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        // The length counts the entry's own 8 bytes of type and length: 1000 bytes of PNG are
        // entered as 1008. A type must be exactly four bytes, or what follows would shift.
        body += type + be32(quint32(png.size() + 8)) + png;
    }
    // The file's head has the same form, and its length covers the whole file with these 8 bytes.
    return QByteArray("icns") + be32(quint32(body.size() + 8)) + body;
}

// True only if the file opened, took all the bytes and could be flushed. The flush matters because
// writes are buffered: an error such as a full disk may show only there. An existing file is
// overwritten.
bool writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.flush();
}

// The list main works through. Nothing is painted here: each entry holds a name, a size and a
// function that render calls later. The ending of the name also decides the format the picture is
// saved in.
std::vector<Picture> pictures() {
    using S = QSizeF;
    // The entries that use this copy it into themselves, since they run after this function has
    // returned.
    auto letter = [](const char* text) { return QString::fromLatin1(text); };
    const QSize trigger(18, 14);
    std::vector<Picture> list = {
        {"hcursorA.png", {32, 32}, [=](QPainter& p, S s) { horizontalCursor(p, s, letter("A")); }},
        {"hcursorB.png", {32, 32}, [=](QPainter& p, S s) { horizontalCursor(p, s, letter("B")); }},
        {"vcursorA.png", {17, 26}, [=](QPainter& p, S s) { verticalCursor(p, s, letter("A")); }},
        {"vcursorB.png", {17, 26}, [=](QPainter& p, S s) { verticalCursor(p, s, letter("B")); }},
        {"chan1-zero.png", {18, 15}, [=](QPainter& p, S s) { zeroMarker(p, s, letter("1")); }},
        {"chan2-zero.png", {18, 15}, [=](QPainter& p, S s) { zeroMarker(p, s, letter("2")); }},
        {"chand-zero.png", {18, 15}, [=](QPainter& p, S s) { zeroMarker(p, s, letter("D")); }},
        {"dualr.png",
         {18, 15},
         [](QPainter& p, S s) { triggerBadge(p, s, [s](QPainter& q) { dualSymbol(q, s.height()); }); }},
        {"dualg.png",
         {18, 15},
         [](QPainter& p, S s) { triggerBadge(p, s, [s](QPainter& q) { dualSymbol(q, s.height()); }); }},
        {"risingg.png", trigger,
         [](QPainter& p, S s) { triggerBadge(p, s, [s](QPainter& q) { edgeSymbol(q, s.height(), true); }); }},
        {"fallingg.png", trigger,
         [](QPainter& p, S s) {
             // The symbol function is given only a painter, so the badge's size is captured to
             // pass its height on.
             triggerBadge(p, s, [s](QPainter& q) { edgeSymbol(q, s.height(), false); });
         }},
        {"positiveg.png", trigger,
         [](QPainter& p, S s) {
             triggerBadge(p, s, [s](QPainter& q) { slopeSymbol(q, s.height(), true); });
         }},
        {"negativeg.png", trigger,
         [](QPainter& p, S s) {
             triggerBadge(p, s, [s](QPainter& q) { slopeSymbol(q, s.height(), false); });
         }},
        {"window1g.png", trigger,
         [](QPainter& p, S s) {
             triggerBadge(p, s, [s](QPainter& q) { windowSymbol(q, s.height(), true); });
         }},
        {"window2g.png", trigger,
         [](QPainter& p, S s) {
             triggerBadge(p, s, [s](QPainter& q) { windowSymbol(q, s.height(), false); });
         }},
        {"led-on.png", {22, 22}, [](QPainter& p, S s) { led(p, s, true); }},
        {"led-off.png", {22, 22}, [](QPainter& p, S s) { led(p, s, false); }},
        {"btn-172-up.png",
         {172, 32},
         [](QPainter& p, S s) {
             // The face gets darker downwards and looks raised. The pressed face below turns this
             // round, darker at the top, and the disabled one is nearly flat.
             buttonFace(p, s, QColor(252, 252, 253), QColor(222, 224, 230), QColor(150, 153, 162));
         }},
        {"btn-172-down.png",
         {172, 32},
         [](QPainter& p, S s) {
             buttonFace(p, s, QColor(205, 208, 216), QColor(232, 234, 238), QColor(110, 114, 124));
         }},
        {"btn-172-disable.png",
         {172, 32},
         [](QPainter& p, S s) {
             buttonFace(p, s, QColor(240, 240, 240), QColor(232, 232, 232), QColor(200, 200, 200));
         }},
        {"sine.png", {32, 32}, [](QPainter& p, S s) { waveIcon(p, s, sine); }},
        {"noise.png", {32, 32}, [](QPainter& p, S s) { noiseIcon(p, s); }},
        {"square.png",
         {32, 32},
         [](QPainter& p, S s) { waveIcon(p, s, [](qreal t) { return t < 0.5 ? 0.9 : -0.9; }); }},
        {"triangle.png",
         {32, 32},
         [](QPainter& p, S s) { waveIcon(p, s, [](qreal t) { return t < 0.5 ? 4 * t - 1 : 3 - 4 * t; }); }},
        {"expo.png",
         {32, 32},
         [](QPainter& p, S s) {
             // Scales the exponential to the range -1 to 1 that waveIcon expects: t = 0 gives -1,
             // t = 1 gives 1, and halfway it is still at about -0.64.
             waveIcon(p, s, [](qreal t) { return 2 * (std::exp(3 * t) - 1) / (std::exp(3.0) - 1) - 1; });
         }},
        {"lowintense.png", {24, 24}, [](QPainter& p, S s) { persistenceIcon(p, s, 2, 120); }},
        {"veryintense.png", {24, 24}, [](QPainter& p, S s) { persistenceIcon(p, s, 2, 255); }},
        {"shortdecay.png", {24, 24}, [](QPainter& p, S s) { persistenceIcon(p, s, 2, 200); }},
        {"longdecay.png", {24, 24}, [](QPainter& p, S s) { persistenceIcon(p, s, 5, 230); }},
        {"wave-big.png",
         {22, 13},
         [](QPainter& p, S s) {
             p.setPen(inkPen(1.6, iconAccent));
             // The margins leave room for the thickness of the pen: at 22 by 13 the curve is 20
             // wide and 10 high.
             p.drawPolyline(curve(QRectF(1, 1.5, s.width() - 2, s.height() - 3), sine));
         }},
        {"wave-small.png",
         {14, 14},
         [](QPainter& p, S s) {
             p.setPen(inkPen(1.3, iconAccent));
             p.drawPolyline(curve(QRectF(1, 4, s.width() - 2, s.height() - 8), sine));
         }},
        {"roll.png", {23, 20}, [](QPainter& p, S s) { rollIcon(p, s); }},
        {"xy.png", {23, 23}, [](QPainter& p, S s) { xyIcon(p, s); }},
        {"elastic.png", {23, 23}, [](QPainter& p, S s) { elasticIcon(p, s); }},
        {"ico-record.png", {15, 16}, [](QPainter& p, S s) { recordIcon(p, s, false); }},
        {"ico-record-active.png", {15, 16}, [](QPainter& p, S s) { recordIcon(p, s, true); }},
        {"play.png", {16, 16}, [](QPainter& p, S s) { playIcon(p, s); }},
        {"download.png", {16, 16}, [](QPainter& p, S s) { downloadIcon(p, s); }},
        {"readtqfp.png", {16, 16}, [](QPainter& p, S s) { chipWithArrow(p, s, false); }},
        {"writetqfp.png", {16, 16}, [](QPainter& p, S s) { chipWithArrow(p, s, true); }},
        {"blankcheck.png", {16, 16}, [](QPainter& p, S s) { blankCheckIcon(p, s); }},
        {"separator-bg.png", {108, 28}, [](QPainter& p, S s) { separatorBackground(p, s); }},
        {"separator-h.png", {122, 2}, [](QPainter& p, S s) { separatorLine(p, s); }},
        {"QN-logo.png", {184, 92}, [](QPainter& p, S s) { logo(p, s); }},
        {"QN-icon24.png", {24, 24}, [](QPainter& p, S s) { brandMark(p, QRectF(QPointF(0, 0), s), true); }},
        {"tellurine.jpg",
         {161, 106},
         [](QPainter& p, S s) {
             // The values are body colour, trim colour, portrait layout, number of keys and number
             // of connectors. Six keys beside the screen make two columns of three.
             instrument(p, s, {QColor(60, 64, 72), QColor(30, 30, 34), false, 6, 3});
         }},
        {"tellurine-plain.jpg",
         {198, 91},
         [](QPainter& p, S s) {
             instrument(p, s, {QColor(30, 110, 70), QColor(20, 60, 40), false, 4, 4});
         }},
        {"tellurine-portable.jpg",
         {313, 531},
         [](QPainter& p, S s) {
             // In the portrait layout the keys lie below the screen in four columns, here three
             // rows.
             instrument(p, s, {QColor(200, 120, 40), QColor(90, 50, 20), true, 12, 3});
         }},
        {"brisquel.jpg",
         {330, 180},
         [](QPainter& p, S s) {
             instrument(p, s, {QColor(45, 70, 130), QColor(20, 30, 70), false, 8, 4});
         }},
        {"brisquel-portable.jpg",
         {317, 221},
         [](QPainter& p, S s) {
             instrument(p, s, {QColor(150, 40, 40), QColor(70, 20, 20), false, 6, 3});
         }},
        {"lunavex.jpg",
         {160, 155},
         [](QPainter& p, S s) {
             // The layout is chosen by the flag and not worked out from the size: this picture is
             // slightly wider than high and still has its keys below the screen.
             instrument(p, s, {QColor(90, 90, 100), QColor(40, 40, 46), true, 8, 2});
         }},
    };
    // The order must match the quarter turns in arrowIcon: the index is the direction, so 1 is
    // "right" and turns the arrow by 90 degrees.
    const char* arrows[] = {"up", "right", "down", "left"};
    for (int direction = 0; direction < 4; ++direction) {
        for (bool pressed : {false, true}) {
            // The last part tells the pressed state and not the direction: the pressed arrow
            // pointing down is "arrow-down-down.png".
            const QString name = QLatin1String("arrow-") + QLatin1String(arrows[direction]) +
                                 QLatin1String(pressed ? "-down.png" : "-up.png");
            // Captured by value, because the loop variables are gone by the time the picture is
            // drawn.
            list.push_back({name, {16, 16}, [=](QPainter& p, S s) { arrowIcon(p, s, direction, pressed); }});
        }
    }
    return list;
}

} // namespace

int main(int argc, char** argv) {
    // Lets the program run on a build machine without a display. It must come before
    // QGuiApplication, which reads the variable when constructed, and a platform set by the caller
    // is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Needed before fonts are loaded or text is painted. It also takes the options meant for Qt
    // out of argc and argv, so the count checked next is of the program's own arguments.
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR LABEL_FONT.ttf\n", argv[0]);
        return 2;
    }
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    // A font that cannot be loaded gives the id -1, for which the list of families is empty, so
    // the one test below covers both.
    const int fontId = QFontDatabase::addApplicationFont(QString::fromLocal8Bit(argv[2]));
    const QStringList families = QFontDatabase::applicationFontFamilies(fontId);
    if (families.isEmpty()) {
        std::fprintf(stderr, "cannot load the label font %s\n", argv[2]);
        return 1;
    }
    // Has to be done before the first picture is rendered, as the labels take their font from it.
    labelFamily = families.first();
    // Creates missing parent directories too, and succeeds if the directory is already there.
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }

    // A picture that cannot be written is counted and the loop goes on, so one run reports all
    // such pictures.
    int failures = 0;
    for (const Picture& picture : pictures()) {
        const QString path = outDir + QLatin1Char('/') + picture.name;
        QImage image = render(picture.size, picture.draw);
        // JPEG has no transparency, so the alpha channel is dropped before saving. The instrument
        // pictures, the ones with this ending, are painted on white and lose nothing by it.
        const bool jpeg = path.endsWith(QLatin1String(".jpg"));
        if (jpeg)
            image = image.convertToFormat(QImage::Format_RGB32);
        // 92 is the JPEG quality out of 100; -1 leaves PNG at Qt's default.
        if (!image.save(path, jpeg ? "JPG" : "PNG", jpeg ? 92 : -1)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            ++failures;
        }
    }

    QList<QImage> icoImages;
    // Each size is painted anew, so the small ones keep their least line widths and 16 goes
    // without letters.
    for (int side : {16, 24, 32, 48, 64, 128, 256})
        icoImages << brandIcon(side);
    if (!writeFile(outDir + QLatin1String("/QN-icon.ico"), icoFile(icoImages)))
        ++failures;
    // Each type stands for one size in pixels, from 16 for "icp4" to 512 for "ic09", so a type and
    // the side next to it must be changed together.
    const QList<QPair<QByteArray, QImage>> icns = {{"icp4", brandIcon(16)},  {"icp5", brandIcon(32)},
                                                   {"icp6", brandIcon(64)},  {"ic07", brandIcon(128)},
                                                   {"ic08", brandIcon(256)}, {"ic09", brandIcon(512)}};
    if (!writeFile(outDir + QLatin1String("/qn.icns"), icnsFile(icns)))
        ++failures;
    // A single failure makes the exit status 1, by which a build step can tell that the set is
    // incomplete. Wrong usage gives 2.
    return failures == 0 ? 0 : 1;
}

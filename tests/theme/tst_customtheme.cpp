// The custom colour set, its lookup by button label, its defaults and its
// storage in the group "Theme" of a throwaway settings store.

#include "customtheme.h"
#include "mainroutine.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace {

using Field = std::function<QColor(const CustomColors&)>;

// Every colour of a set, in one list, for "nothing else changed".
QList<QColor> allColors(const CustomColors& c) {
    // Callers compare two of these lists by position, so the order has to stay fixed. The list
    // holds 9 single colours, 16 bit colours and the background, 26 in all; a colour left out here
    // would escape the "nothing else changed" check.
    QList<QColor> list{c.ch1, c.ch1ref, c.ch2, c.ch2ref, c.ch1fft, c.ch2fft, c.axes, c.grid, c.label};
    for (int n = 0; n < 8; ++n)
        list << c.bit[n] << c.bitref[n];
    list << c.background.color();
    return list;
}

// The stored keys of a full save, from the settings key table.
QStringList colourKeys() {
    // The marker key isThemeSet is left out because it is no colour; saveThenLoad() adds it. Order
    // does not matter, as both lists are sorted before they are compared.
    QStringList keys{"ch1",    "ch2",  "ch1ref", "ch2ref", "ch1fft",
                     "ch2fft", "axes", "grid",   "label",  "background"};
    for (int n = 0; n < 8; ++n)
        keys << QStringLiteral("bit%1").arg(n) << QStringLiteral("bitref%1").arg(n);
    return keys;
}

} // namespace

// Each test prepares the store, constructs a CustomTheme and reads its public colors. Construction
// alone loads the store, so the store has to be complete before the editor is made. The expected
// values are literals or direct member reads, so a setter and a getter that agree on the wrong
// member still fail.
class TestCustomTheme : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(storeDir.isValid());
        // setPath() affects only QSettings objects made afterwards, so it has to run before the
        // first one. Otherwise init() would clear the user's real settings. The system scope is
        // moved too, because QSettings falls back to it on reading and its keys would show up in
        // allKeys().
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, storeDir.path());
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, storeDir.path() + "/system");
        setApplicationIdentity();
    }

    // Runs before each test and each data row, so keys left by an earlier save or hand-written
    // store cannot reach the next one.
    void init() { QSettings().clear(); }

    void labels_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<Field>("field"); // null: no colour has this label
        auto row = [](const char* label, Field field) { QTest::newRow(label) << QString(label) << field; };
        row("CH1", [](const CustomColors& c) { return c.ch1; });
        row("CH1 REF", [](const CustomColors& c) { return c.ch1ref; });
        row("CH1 FFT", [](const CustomColors& c) { return c.ch1fft; });
        row("CH2", [](const CustomColors& c) { return c.ch2; });
        row("CH2 REF", [](const CustomColors& c) { return c.ch2ref; });
        row("CH2 FFT", [](const CustomColors& c) { return c.ch2fft; });
        row("GRID", [](const CustomColors& c) { return c.grid; });
        row("AXES", [](const CustomColors& c) { return c.axes; });
        row("LABELS", [](const CustomColors& c) { return c.label; });
        row("BACKGROUND", [](const CustomColors& c) { return c.background.color(); });
        // n is captured by value because the lambdas run in labels(), after this loop has ended.
        for (int n = 0; n < 8; ++n) {
            const QByteArray bit = "BIT " + QByteArray::number(n);
            row(bit, [n](const CustomColors& c) { return c.bit[n]; });
            row(bit + " REF", [n](const CustomColors& c) { return c.bitref[n]; });
        }
        // A null function marks a near miss: wrong case, a bit number outside 0 to 7, a suffix in
        // the wrong case, or no text at all.
        row("background", nullptr);
        row("BIT 10", nullptr);
        row("BIT 3 ref", nullptr);
        row("", nullptr);
    }
    void labels() {
        QFETCH(QString, label);
        QFETCH(Field, field);
        CustomColors colors;
        // Set explicitly so that the style check at the end does not depend on what a new
        // CustomColors holds.
        colors.background = QBrush(Qt::black, Qt::SolidPattern);
        const QList<QColor> before = allColors(colors);
        // This has to differ from the colour the field held before, or the count of changes below
        // would be 0.
        const QColor picked(12, 34, 56);
        colors.setColorByName(label, picked);
        const QList<QColor> after = allColors(colors);
        if (!field) {
            QVERIFY(!colors.colorByName(label).isValid());
            QCOMPARE(after, before);
            return;
        }
        QCOMPARE(field(colors), picked);
        QCOMPARE(colors.colorByName(label), picked);
        int changed = 0;
        for (int i = 0; i < after.size(); ++i)
            changed += after[i] != before[i];
        // Two labels that share a field, or a setter that writes two fields, would give 2 here.
        QCOMPARE(changed, 1);
        QCOMPARE(colors.background.style(), Qt::SolidPattern);
    }

    // An empty store gives the defaults and stays empty.
    void emptyStoreGivesDefaultsAndWritesNothing() {
        CustomTheme editor;
        const CustomColors& c = editor.colors;
        QCOMPARE(c.ch1, QColor(0, 255, 0));
        QCOMPARE(c.ch2, QColor(255, 0, 0));
        QCOMPARE(c.ch1ref, QColor(0, 150, 0));
        QCOMPARE(c.ch2ref, QColor(150, 0, 0));
        QCOMPARE(c.ch1fft, QColor(0, 255, 0));
        QCOMPARE(c.ch2fft, QColor(255, 0, 0));
        for (int n = 0; n < 8; ++n) {
            QCOMPARE(c.bit[n], QColor(255, 0, 255));
            QCOMPARE(c.bitref[n], QColor(150, 0, 150));
        }
        QCOMPARE(c.axes, QColor(255, 255, 255));
        QCOMPARE(c.grid, QColor(140, 140, 140));
        QCOMPARE(c.label, QColor(0, 255, 255));
        QCOMPARE(c.background, QBrush(QColor(0, 0, 0), Qt::SolidPattern));
        QVERIFY(QSettings().allKeys().isEmpty());
    }

    // A store written by hand, as the key table has it; a colour that does
    // not parse is loaded as an invalid colour.
    void loadsAHandWrittenStore() {
        QString text = "[Theme]\nisThemeSet=509\nch1=#102030\nch2=#405060\nch1ref=#708090\nch2ref=#a0b0c0\n";
        // For n = 3 the pieces join to bit3=#030003 and bitref3=#131013. The text is split because
        // arg() reads up to two digits after the percent sign, so a marker 1 followed directly by
        // 000 would be taken as marker 10.
        for (int n = 0; n < 8; ++n)
            text += QStringLiteral("bit%1=#0%1").arg(n) + QStringLiteral("000%1\n").arg(n) +
                    QStringLiteral("bitref%1=#1%1").arg(n) + QStringLiteral("101%1\n").arg(n);
        text += "ch1fft=#d0e0f0\nch2fft=#010203\naxes=#040506\ngrid=not-a-colour\nlabel=#0a0b0c\n"
                "background=#0d0e0f\n";
        writeStore(text);

        CustomTheme editor;
        const CustomColors& c = editor.colors;
        QCOMPARE(c.ch1, QColor(0x10, 0x20, 0x30));
        QCOMPARE(c.ch2, QColor(0x40, 0x50, 0x60));
        QCOMPARE(c.ch1ref, QColor(0x70, 0x80, 0x90));
        QCOMPARE(c.ch2ref, QColor(0xa0, 0xb0, 0xc0));
        for (int n = 0; n < 8; ++n) {
            QCOMPARE(c.bit[n], QColor(n, 0, n));
            QCOMPARE(c.bitref[n], QColor(0x10 + n, 0x10, 0x10 + n));
        }
        QCOMPARE(c.ch1fft, QColor(0xd0, 0xe0, 0xf0));
        QCOMPARE(c.ch2fft, QColor(1, 2, 3));
        QCOMPARE(c.axes, QColor(4, 5, 6));
        // The bad entry does not fall back to the default grey (140, 140, 140), and the colours
        // around it still load.
        QVERIFY(!c.grid.isValid());
        QCOMPARE(c.label, QColor(10, 11, 12));
        QCOMPARE(c.background, QBrush(QColor(13, 14, 15), Qt::SolidPattern));
    }

    void storedColoursNeedTheMarker_data() {
        QTest::addColumn<QString>("marker");
        QTest::newRow("508") << "508";
        QTest::newRow("not a number") << "abc";
        // A null string makes the test leave out the isThemeSet line altogether, unlike the other
        // rows, which write a wrong value.
        QTest::newRow("missing") << QString();
    }
    void storedColoursNeedTheMarker() {
        QFETCH(QString, marker);
        writeStore("[Theme]\n" + (marker.isNull() ? QString() : "isThemeSet=" + marker + "\n") +
                   "ch1=#102030\ngrid=#405060\n");
        CustomTheme editor;
        QCOMPARE(editor.colors.ch1, QColor(0, 255, 0));
        QCOMPARE(editor.colors.grid, QColor(140, 140, 140));
    }

    // A save writes the 26 colours and the marker, nothing else; loading it
    // back gives the same colours, opaque.
    void saveThenLoad() {
        CustomTheme editor;
        int n = 0;
        // The comma keeps ++n inside the single loop statement. Each label gets its own colour, so
        // swapped keys would show: n = 2 gives (18, 237, 10) with alpha 102. The red and green
        // values stay within 0 to 255 up to n = 28.
        for (const QString& label : editor.colors.colorMap.keys())
            editor.colors.setColorByName(label, QColor(n * 9, 255 - n * 9, n * 5, 100 + n)), ++n;
        editor.colors.setColorByName(QStringLiteral("BACKGROUND"), QColor(1, 2, 3, 40));
        editor.saveTheme();

        QSettings settings;
        settings.beginGroup(QStringLiteral("Theme"));
        QStringList expectedKeys = colourKeys() << QStringLiteral("isThemeSet");
        QStringList stored = settings.childKeys();
        expectedKeys.sort();
        stored.sort();
        QCOMPARE(stored, expectedKeys);
        QCOMPARE(settings.value(QStringLiteral("isThemeSet")).toInt(), 509);
        // The stored text has no alpha part, so the 40 set above is lost.
        QCOMPARE(settings.value(QStringLiteral("background")).toString(), QStringLiteral("#010203"));

        CustomTheme reloaded;
        QList<QColor> expected = allColors(editor.colors);
        // Only the alpha is expected to change: (0, 255, 0, 100) comes back as (0, 255, 0, 255).
        for (QColor& color : expected)
            color.setAlpha(255);
        QCOMPARE(allColors(reloaded.colors), expected);
    }

private:
    void writeStore(const QString& text) {
        // Asking QSettings for the path keeps this in step with the redirection in initTestCase().
        // The temporary object is gone before the file is written, and the folder may not exist
        // until something has been stored.
        const QString path = QSettings().fileName();
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The file is flushed and closed when the helper returns, so an editor made afterwards
        // reads the whole text.
        file.write(text.toUtf8());
    }

    QTemporaryDir storeDir;
};

QTEST_MAIN(TestCustomTheme)
#include "tst_customtheme.moc"

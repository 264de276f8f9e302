// The firmware updater dialog: its form, the choice of a model with what it
// reads and writes in the settings, the picture, the log, the file dialogs
// and the checks an image passes before any engine step.

#include "updaterfixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMetaMethod>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

// An image that passes every check for both chips.
const QByteArray goodImage = ":020000000102FB\n:00000001FF\n";

// Object names in layout order, layouts included, from the dialog's layout down.
void walk(QLayout* layout, QStringList& names) {
    names << layout->objectName();
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* w = item->widget()) {
            names << w->objectName();
            if (w->layout() && !qobject_cast<QDialogButtonBox*>(w)) // its own layout is Qt's
                walk(w->layout(), names);
        } else if (QLayout* inner = item->layout()) {
            walk(inner, names);
        }
    }
}

bool showsIcon(const QIcon& icon, const char* resource) {
    return !icon.isNull() &&
           icon.pixmap(16, 16).toImage() == QIcon(QLatin1String(resource)).pixmap(16, 16).toImage();
}

// "%1" in a text stands for a folder.
QString in(const QString& folder, QString text) {
    return text.replace(QLatin1String("%1"), folder);
}

bool writeText(const QString& path, const QByteArray& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.flush();
}

} // namespace

class TestBootloader : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(session.isValid());
        QVERIFY(files.isValid());
        QDir::setCurrent(files.path());
        QVERIFY(writeText(files.filePath("a.hex"), goodImage));
        QVERIFY(writeText(files.filePath("a.eep"), goodImage));
        QVERIFY(writeText(files.filePath("b.hex"), goodImage));
        QVERIFY(writeText(files.filePath("-dash.hex"), goodImage));
    }
    void init() { UpdaterSession::clear(); }

    void form() {
        Bootloader dialog;
        QCOMPARE(dialog.objectName(), QStringLiteral("bootloader"));
        QCOMPARE(dialog.size(), QSize(923, 604));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("DFU Bootloader Interface"));
        QVERIFY(showsIcon(dialog.windowIcon(), ":/Bitmaps/Bitmaps/QN-icon24.png"));

        QStringList names;
        walk(dialog.layout(), names);
        const QStringList expected = {"verticalLayout",
                                      "horizontalLayout_7",
                                      "labelDevice",
                                      "verticalLayout_3",
                                      "groupDeviceSelect",
                                      "horizontalLayout_4",
                                      "radioLX",
                                      "radioTellurine",
                                      "radioBrisquel",
                                      "radioBrisquelB",
                                      "radioTellurinePortable",
                                      "radioBrisquuelPortable",
                                      "radioBrisquuelPortable1_11",
                                      "radioTellurinePlain",
                                      "horizontalLayout_5",
                                      "pushAutoLoad",
                                      "label_3",
                                      "lineTarget",
                                      "horizontalLayout_2",
                                      "pushSelectFlashFile",
                                      "label",
                                      "lineFlash",
                                      "horizontalLayout",
                                      "pushSelectEEPROMFile",
                                      "label_2",
                                      "lineEEPROM",
                                      "horizontalLayout_3",
                                      "pushReadFlash",
                                      "pushReadEE",
                                      "pushErase",
                                      "pushFlash",
                                      "pushEEPROM",
                                      "pushStart",
                                      "horizontalGroupBox",
                                      "horizontalLayout_6",
                                      "checkPreserveEE",
                                      "pushDoEverything",
                                      "textEdit",
                                      "buttonBox"};
        QCOMPARE(names, expected);

        QCOMPARE(widget<QLayout>(dialog, "horizontalLayout_7")->spacing(), 4);
        QCOMPARE(widget<QLayout>(dialog, "verticalLayout_3")->spacing(), 4);
        QCOMPARE(widget<QLayout>(dialog, "verticalLayout_3")->contentsMargins().bottom(), 0);
        QCOMPARE(widget<QLayout>(dialog, "horizontalLayout_6")->contentsMargins(), QMargins(7, 4, 4, 4));
        QCOMPARE(widget<QHBoxLayout>(dialog, "horizontalLayout_6")->stretch(1), 1);
        auto* picture = widget<QLabel>(dialog, "labelDevice");
        QCOMPARE(picture->minimumSize(), QSize(100, 0));
        QCOMPARE(picture->alignment(), Qt::AlignCenter);
        QCOMPARE(picture->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(picture->sizePolicy().verticalPolicy(), QSizePolicy::Ignored);
        QCOMPARE(widget<QGroupBox>(dialog, "groupDeviceSelect")->title(), QStringLiteral("Device Select"));
        QCOMPARE(widget<QGroupBox>(dialog, "horizontalGroupBox")->title(), QString());
        for (const char* name : {"label", "label_2", "label_3"}) {
            QCOMPARE(widget<QLabel>(dialog, name)->minimumSize(), QSize(80, 0));
            QCOMPARE(widget<QLabel>(dialog, name)->alignment(), Qt::AlignRight | Qt::AlignVCenter);
        }
        QCOMPARE(widget<QLabel>(dialog, "label")->text(), QStringLiteral("Flash File:"));
        QCOMPARE(widget<QLabel>(dialog, "label_2")->text(), QStringLiteral("EEPROM File:"));
        QCOMPARE(widget<QLabel>(dialog, "label_3")->text(), QStringLiteral("Target:"));
        auto* buttons = widget<QDialogButtonBox>(dialog, "buttonBox");
        QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QCOMPARE(buttons->orientation(), Qt::Horizontal);
    }

    void buttons_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("toolTip");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<int>("minimumWidth");
        QTest::addColumn<bool>("enabled");

        const QString read = ":/Bitmaps/Bitmaps/readtqfp.png";
        const QString write = ":/Bitmaps/Bitmaps/writetqfp.png";
        QTest::newRow("auto load") << "pushAutoLoad"
                                   << "Download Latest Firmware"
                                   << "Download corresponding files from quenlix.example"
                                   << ":/Bitmaps/Bitmaps/download.png" << 200 << true;
        QTest::newRow("flash file") << "pushSelectFlashFile"
                                    << "Select Flash File"
                                    << "Manually select flash file"
                                    << "" << 200 << true;
        QTest::newRow("EEPROM file") << "pushSelectEEPROMFile"
                                     << "Select EEPROM File"
                                     << "Manually select EEPROM file"
                                     << "" << 200 << false;
        QTest::newRow("read flash") << "pushReadFlash"
                                    << "Read Flash"
                                    << "" << read << 0 << true;
        QTest::newRow("read EEPROM") << "pushReadEE"
                                     << "Read EEPROM"
                                     << "" << read << 0 << true;
        QTest::newRow("erase") << "pushErase"
                               << "Erase Chip"
                               << ""
                               << ":/Bitmaps/Bitmaps/blankcheck.png" << 0 << true;
        QTest::newRow("program flash") << "pushFlash"
                                       << "Program Flash"
                                       << "" << write << 0 << true;
        QTest::newRow("program EEPROM") << "pushEEPROM"
                                        << "Program EEPROM"
                                        << "" << write << 0 << true;
        QTest::newRow("start") << "pushStart"
                               << "Start Application"
                               << "Exit bootloader"
                               << ":/Bitmaps/Bitmaps/play.png" << 0 << true;
        QTest::newRow("sequence")
            << "pushDoEverything"
            << "Read EEPROM -> Erase Chip -> Program Flash -> Program EEPROM -> Start Application"
            << ""
            << "" << 0 << true;
    }

    void buttons() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QString, toolTip);
        QFETCH(QString, icon);
        QFETCH(int, minimumWidth);
        QFETCH(bool, enabled);

        Bootloader dialog;
        auto* button = widget<QPushButton>(dialog, name.toLatin1().constData());
        QCOMPARE(button->text(), text);
        QCOMPARE(button->toolTip(), toolTip);
        QCOMPARE(button->minimumSize(), QSize(minimumWidth, 0));
        QCOMPARE(button->isEnabled(), enabled);
        if (icon.isEmpty())
            QVERIFY(button->icon().isNull());
        else
            QVERIFY(showsIcon(button->icon(), icon.toLatin1().constData()));
    }

    // Model radios in form order, their texts and tool tips; only the
    // default is checked, and they exclude each other.
    void radios() {
        Bootloader dialog;
        const QList<std::pair<const char*, const char*>> radios = {
            {"radioLX", "Lunavex"},
            {"radioTellurine", "Tellurine"},
            {"radioBrisquel", "Brisquel"},
            {"radioBrisquelB", "Brisquel-2.4"},
            {"radioTellurinePortable", "Tellurine Portable"},
            {"radioBrisquuelPortable", "Brisquel Portable"},
            {"radioBrisquuelPortable1_11", "Brisquel Portable 1.11"},
            {"radioTellurinePlain", "Tellurine Plain"},
        };
        for (const auto& [name, text] : radios) {
            auto* radio = widget<QRadioButton>(dialog, name);
            QCOMPARE(radio->text(), QLatin1String(text));
            QCOMPARE(radio->toolTip(),
                     QLatin1String(name == QLatin1String("radioLX") ? "Target: atxmega256a3u"
                                                                    : "Target: atxmega32a4u"));
            QCOMPARE(radio->isChecked(), name == QLatin1String("radioLX"));
        }
        widget<QRadioButton>(dialog, "radioTellurine")->click();
        QVERIFY(!widget<QRadioButton>(dialog, "radioLX")->isChecked());
        QCOMPARE(widget<QCheckBox>(dialog, "checkPreserveEE")->text(), QStringLiteral("Preserve EEPROM"));
        QVERIFY(widget<QCheckBox>(dialog, "checkPreserveEE")->isChecked());
        QVERIFY(!widget<QLineEdit>(dialog, "lineEEPROM")->isEnabled());
    }

    // Every slot named after a widget and a signal finds both, so binding by
    // name connects it; and Preserve EEPROM, bound so, sets the sequence up.
    void slotsBindByName() {
        Bootloader dialog;
        const QMetaObject* meta = dialog.metaObject();
        QStringList bound;
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod slot = meta->method(i);
            const QString name = QString::fromLatin1(slot.name());
            if (!name.startsWith(QLatin1String("on_")))
                continue;
            const qsizetype split = name.lastIndexOf(QLatin1Char('_'));
            const QString object = name.mid(3, split - 3);
            const QByteArray signal = (name.mid(split + 1) + QLatin1Char('(') +
                                       QString::fromLatin1(slot.methodSignature()).section('(', 1))
                                          .toLatin1();
            auto* target = dialog.findChild<QWidget*>(object);
            QVERIFY2(target, qPrintable(name));
            QVERIFY2(target->metaObject()->indexOfSignal(signal.constData()) >= 0, qPrintable(name));
            bound << name;
        }
        QCOMPARE(bound.size(), 11);

        auto* preserve = widget<QCheckBox>(dialog, "checkPreserveEE");
        auto* sequence = widget<QPushButton>(dialog, "pushDoEverything");
        preserve->click();
        QCOMPARE(sequence->text(),
                 QStringLiteral("Erase Chip -> Program Flash -> Program EEPROM -> Start Application"));
        QVERIFY(widget<QLineEdit>(dialog, "lineEEPROM")->isEnabled());
        QVERIFY(widget<QPushButton>(dialog, "pushSelectEEPROMFile")->isEnabled());
        preserve->click();
        QCOMPARE(sequence->text(),
                 QStringLiteral(
                     "Read EEPROM -> Erase Chip -> Program Flash -> Program EEPROM -> Start Application"));
        QVERIFY(!widget<QLineEdit>(dialog, "lineEEPROM")->isEnabled());
        QVERIFY(!widget<QPushButton>(dialog, "pushSelectEEPROMFile")->isEnabled());
    }

    // Settings before -> construction and one selection -> what is shown
    // and what the store holds afterwards. "%1" in a path is the folder of
    // the test's files.
    void models_data() {
        QTest::addColumn<QVariantMap>("before");
        QTest::addColumn<QStringList>("typed"); // flash and EEPROM field texts before the selection
        QTest::addColumn<int>("select");        // -1: no selection
        QTest::addColumn<QString>("radio");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("flash");
        QTest::addColumn<QString>("eeprom");
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QVariantMap>("after");

        const QString lunavex = ":/Bitmaps/Bitmaps/lunavex.jpg";
        const QString brisquel = ":/Bitmaps/Bitmaps/brisquel.jpg";
        const QString portable = ":/Bitmaps/Bitmaps/brisquel-portable.jpg";
        const QVariantMap old{{"lastHEXFile", "x.hex"}, {"lastEEPFile", "x.eep"}};

        // Nothing but the model is written while the dialog is built.
        QTest::newRow("fresh store") << QVariantMap() << QStringList() << -1 << "radioLX"
                                     << "atxmega256a3u"
                                     << ""
                                     << "" << lunavex << QVariantMap{{"lastDeviceCode", 32}};
        QTest::newRow("keys of earlier versions removed")
            << old << QStringList() << -1 << "radioLX"
            << "atxmega256a3u"
            << ""
            << "" << lunavex << QVariantMap{{"lastDeviceCode", 32}};
        QTest::newRow("stored model and its files") << QVariantMap{{"lastDeviceCode", 16},
                                                                   {"Firmware/10/flash", "%1/a.hex"},
                                                                   {"Firmware/10/eeprom", "%1/a.eep"}}
                                                    << QStringList() << -1 << "radioTellurine"
                                                    << "atxmega32a4u"
                                                    << "%1/a.hex"
                                                    << "%1/a.eep"
                                                    << ":/Bitmaps/Bitmaps/tellurine.jpg"
                                                    << QVariantMap{{"lastDeviceCode", 16},
                                                                   {"Firmware/10/flash", "%1/a.hex"},
                                                                   {"Firmware/10/eeprom", "%1/a.eep"}};
        QTest::newRow("stored file gone")
            << QVariantMap{{"lastDeviceCode", 16}, {"Firmware/10/flash", "%1/gone.hex"}} << QStringList()
            << -1 << "radioTellurine"
            << "atxmega32a4u"
            << ""
            << ""
            << ":/Bitmaps/Bitmaps/tellurine.jpg"
            << QVariantMap{{"lastDeviceCode", 16}, {"Firmware/10/flash", ""}, {"Firmware/10/eeprom", ""}};
        QTest::newRow("stored relative paths made absolute")
            << QVariantMap{{"lastDeviceCode", 32},
                           {"Firmware/20/flash", "-dash.hex"},
                           {"Firmware/20/eeprom", "a.eep"}}
            << QStringList() << -1 << "radioLX"
            << "atxmega256a3u"
            << "%1/-dash.hex"
            << "%1/a.eep" << lunavex
            << QVariantMap{{"lastDeviceCode", 32},
                           {"Firmware/20/flash", "-dash.hex"},
                           {"Firmware/20/eeprom", "a.eep"}};
        QTest::newRow("unknown stored model")
            << QVariantMap{{"lastDeviceCode", 99}} << QStringList() << -1 << "radioLX"
            << "atxmega256a3u"
            << ""
            << "" << lunavex << QVariantMap{{"lastDeviceCode", 32}};
        QTest::newRow("select 16 from Lunavex")
            << QVariantMap{{"Firmware/10/flash", "%1/b.hex"}} << QStringList{"%1/a.hex", "typed.eep"} << 16
            << "radioTellurine"
            << "atxmega32a4u"
            << "%1/b.hex"
            << ""
            << ":/Bitmaps/Bitmaps/tellurine.jpg"
            << QVariantMap{{"lastDeviceCode", 16},
                           {"Firmware/10/flash", "%1/b.hex"},
                           {"Firmware/20/flash", "%1/a.hex"},
                           {"Firmware/20/eeprom", "typed.eep"}};
        QTest::newRow("select the model shown")
            << QVariantMap() << QStringList{"%1/a.hex", ""} << 32 << "radioLX"
            << "atxmega256a3u"
            << "%1/a.hex"
            << "" << lunavex << QVariantMap{{"lastDeviceCode", 32}};
        QTest::newRow("select 0") << QVariantMap() << QStringList{"%1/a.hex", ""} << 0 << "radioLX"
                                  << "atxmega256a3u"
                                  << "%1/a.hex"
                                  << "" << lunavex << QVariantMap{{"lastDeviceCode", 32}};
        QTest::newRow("code 20 shows the picture of 19")
            << QVariantMap() << QStringList() << 20 << "radioBrisquelB"
            << "atxmega32a4u"
            << ""
            << "" << brisquel
            << QVariantMap{{"lastDeviceCode", 20}, {"Firmware/20/flash", ""}, {"Firmware/20/eeprom", ""}};
        QTest::newRow("code 22 shows the picture of 21")
            << QVariantMap() << QStringList() << 22 << "radioBrisquuelPortable1_11"
            << "atxmega32a4u"
            << ""
            << "" << portable
            << QVariantMap{{"lastDeviceCode", 22}, {"Firmware/20/flash", ""}, {"Firmware/20/eeprom", ""}};
    }

    void models() {
        QFETCH(QVariantMap, before);
        QFETCH(QStringList, typed);
        QFETCH(int, select);
        QFETCH(QString, radio);
        QFETCH(QString, target);
        QFETCH(QString, flash);
        QFETCH(QString, eeprom);
        QFETCH(QString, picture);
        QFETCH(QVariantMap, after);

        const auto here = [this](QVariantMap map) {
            for (auto it = map.begin(); it != map.end(); ++it) {
                if (it.value().typeId() == QMetaType::QString)
                    it.value() = in(files.path(), it.value().toString());
            }
            return map;
        };
        {
            QSettings settings;
            const QVariantMap stored = here(before);
            for (auto it = stored.begin(); it != stored.end(); ++it)
                settings.setValue(it.key(), it.value());
        }
        Bootloader dialog;
        QVERIFY(logLines(dialog).isEmpty());
        if (!typed.isEmpty()) {
            widget<QLineEdit>(dialog, "lineFlash")->setText(in(files.path(), typed[0]));
            widget<QLineEdit>(dialog, "lineEEPROM")->setText(in(files.path(), typed[1]));
        }
        if (select >= 0)
            dialog.selectDevice(select);

        QVERIFY(widget<QRadioButton>(dialog, radio.toLatin1().constData())->isChecked());
        QCOMPARE(widget<QLineEdit>(dialog, "lineTarget")->text(), target);
        QCOMPARE(widget<QLineEdit>(dialog, "lineFlash")->text(), in(files.path(), flash));
        QCOMPARE(widget<QLineEdit>(dialog, "lineEEPROM")->text(), in(files.path(), eeprom));
        auto* label = widget<QLabel>(dialog, "labelDevice");
        QCOMPARE(label->toolTip(), widget<QRadioButton>(dialog, radio.toLatin1().constData())->text());
        const QImage shown = label->pixmap().toImage();
        QVERIFY(!shown.isNull());
        QCOMPARE(shown,
                 QPixmap(picture)
                     .scaled(label->contentsRect().size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)
                     .toImage());
        QCOMPARE(UpdaterSession::contents(), here(after));
    }

    // The destructor keeps the shown model's fields and the working folder.
    void destructionStoresFields() {
        {
            Bootloader dialog;
            widget<QLineEdit>(dialog, "lineFlash")->setText(QStringLiteral("/some/flash.hex"));
        }
        const QVariantMap expected{{"lastDeviceCode", 32},
                                   {"Firmware/20/flash", "/some/flash.hex"},
                                   {"Firmware/20/eeprom", ""},
                                   {"workingDir", ""}};
        QCOMPARE(UpdaterSession::contents(), expected);
    }

    // The picture follows the label's size with its aspect ratio kept.
    void pictureFollowsResize() {
        Bootloader dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* label = widget<QLabel>(dialog, "labelDevice");
        for (const int height : {300, 700}) {
            dialog.resize(923, height);
            QTRY_COMPARE(label->height(), label->contentsRect().height());
            const QSize area = label->contentsRect().size();
            const QSize expected = QPixmap(QStringLiteral(":/Bitmaps/Bitmaps/lunavex.jpg"))
                                       .size()
                                       .scaled(area, Qt::KeepAspectRatio);
            QTRY_COMPARE(label->pixmap().deviceIndependentSize().toSize(), expected);
        }
    }

    // Whatever reaches the log is shown as it is, as the newest line.
    void logIsPlainText() {
        Bootloader dialog;
        dialog.show();
        const QString marked = QStringLiteral("<b>Not Found</b> &amp; <i>gone</i>");
        for (int i = 0; i < 60; ++i)
            QMetaObject::invokeMethod(&dialog, "Log", Q_ARG(QString, i == 59 ? marked : QString::number(i)));
        auto* log = widget<QTextEdit>(dialog, "textEdit");
        QCOMPARE(log->document()->blockCount(), 60);
        QCOMPARE(log->document()->lastBlock().text(), marked);
        QVERIFY(!log->document()->lastBlock().charFormat().font().bold());
        QScrollBar* bar = log->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
    }

    void downloadErrorText_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("line");
        QTest::newRow("0") << 0 << "Error 0: No error";
        QTest::newRow("5") << 5 << "Error 5: The operation was canceled";
        QTest::newRow("6") << 6 << "Error 6: The SSL/TLS handshake failed";
        QTest::newRow("105") << 105 << "Error 105: The proxy requires authentication";
        QTest::newRow("203") << 203
                             << "Error 203: The remote content was not found (similar to HTTP error 404)";
        QTest::newRow("499") << 499 << "Error 499: An unknown server error was detected";
        QTest::newRow("202, not in the table") << 202 << "Error 202: Network error";
        QTest::newRow("401, not in the table") << 401 << "Error 401: Network error";
    }

    void downloadErrorText() {
        QFETCH(int, code);
        QFETCH(QString, line);
        Bootloader dialog;
        QMetaObject::invokeMethod(&dialog, "ShowDownloadError",
                                  Q_ARG(QNetworkReply::NetworkError, QNetworkReply::NetworkError(code)));
        QCOMPARE(logLines(dialog), QStringList{line});
    }

    // The file dialogs: what they offer, what a choice changes, and that a
    // cancelled one changes nothing.
    void fileDialogs_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("chosen"); // empty: cancelled
        QTest::addColumn<QString>("title");
        QTest::newRow("flash") << "pushSelectFlashFile"
                               << "lineFlash"
                               << "a.hex"
                               << "Select HEX File";
        QTest::newRow("flash, cancelled") << "pushSelectFlashFile"
                                          << "lineFlash"
                                          << ""
                                          << "Select HEX File";
        QTest::newRow("EEPROM") << "pushSelectEEPROMFile"
                                << "lineEEPROM"
                                << "a.eep"
                                << "Select EEPROM File";
    }

    void fileDialogs() {
        QFETCH(QString, button);
        QFETCH(QString, field);
        QFETCH(QString, chosen);
        QFETCH(QString, title);

        QTemporaryDir start;
        QSettings().setValue(QStringLiteral("workingDir"), start.path());
        {
            Bootloader dialog;
            widget<QCheckBox>(dialog, "checkPreserveEE")->click(); // the EEPROM file can be chosen
            auto* line = widget<QLineEdit>(dialog, field.toLatin1().constData());
            line->setText(QStringLiteral("before"));
            FileDialogAnswer answer{chosen.isEmpty() ? QString() : files.filePath(chosen)};
            answer.arm();
            widget<QPushButton>(dialog, button.toLatin1().constData())->click();
            QCOMPARE(answer.title, title);
            QCOMPARE(answer.acceptLabel, QStringLiteral("Select"));
            QCOMPARE(answer.folder, start.path());
            QCOMPARE(line->text(), chosen.isEmpty() ? QStringLiteral("before") : files.filePath(chosen));
            QVERIFY(logLines(dialog).isEmpty()); // no check runs on choosing
        }
        QCOMPARE(QSettings().value(QStringLiteral("workingDir")).toString(),
                 chosen.isEmpty() ? start.path() : files.path());
    }

    // An image is checked before any step starts; a refused one starts
    // nothing and says why, with the file's absolute path.
    void imageChecks_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QByteArray>("content"); // empty: no file written
        QTest::addColumn<QString>("line");

        QTest::newRow("empty field") << "atxmega32a4u"
                                     << "" << QByteArray() << "Invalid HEX file: no file selected";
        QTest::newRow("no such file")
            << "atxmega32a4u"
            << "%1/none.hex" << QByteArray() << "Invalid HEX file: no file selected";
        QTest::newRow("a folder") << "atxmega32a4u"
                                  << "%1" << QByteArray() << "Invalid HEX file: no file selected";
        QTest::newRow("cut short") << "atxmega32a4u"
                                   << "cut.hex" << QByteArray(":020000000102FB\n")
                                   << "Invalid HEX file: %1/cut.hex: it has no end record (cut short?)";
        QTest::newRow("for the larger chip")
            << "atxmega32a4u"
            << "-big.hex" << QByteArray(":020000040001F9\n:020000000102FB\n:00000001FF\n")
            << "Invalid HEX file: %1/-big.hex: it reaches 0x10001, past the 36 KB of the atxmega32a4u (a "
               "file for "
               "another device?)";
    }

    void imageChecks() {
        QFETCH(QString, target);
        QFETCH(QString, field);
        QFETCH(QByteArray, content);
        QFETCH(QString, line);

        if (!content.isEmpty())
            QVERIFY(writeText(files.filePath(field), content));
        Bootloader dialog;
        widget<QLineEdit>(dialog, "lineTarget")->setText(target);
        widget<QLineEdit>(dialog, "lineFlash")->setText(in(files.path(), field));
        widget<QPushButton>(dialog, "pushFlash")->click();
        QCOMPARE(logLines(dialog), QStringList{in(files.path(), line)});
    }

    // Downloads refuse, with a reason, an origin that is not https and a
    // temporary folder that could not be made; the fields stay.
    void downloadsRefused_data() {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("noTemporaryFolder");
        QTest::addColumn<QString>("line");
        QTest::newRow("plain http")
            << "http://127.0.0.1:9" << false
            << "Downloads are refused: http://127.0.0.1:9 is not an https address of a host";
        QTest::newRow("with a path")
            << "https://127.0.0.1:9/x" << false
            << "Downloads are refused: https://127.0.0.1:9/x is not an https address of a host";
        QTest::newRow("password not shown")
            << "ftp://user:secret@127.0.0.1:9" << false
            << "Downloads are refused: ftp://127.0.0.1:9 is not an https address of a host";
        QTest::newRow("no temporary folder")
            << "https://127.0.0.1:9" << true
            << "Downloads are refused: the temporary folder for them could not be made";
    }

    void downloadsRefused() {
        QFETCH(QString, origin);
        QFETCH(bool, noTemporaryFolder);
        QFETCH(QString, line);

        // A file in place of the temporary folder: nothing can be made in
        // it, not even by root.
        const QByteArray tmp = qgetenv("TMPDIR");
        if (noTemporaryFolder)
            qputenv("TMPDIR", files.filePath(QStringLiteral("a.hex")).toLocal8Bit());
        DownloadSource source;
        source.origin = QUrl(origin);
        Bootloader dialog(nullptr, source);
        qputenv("TMPDIR", tmp);
        widget<QLineEdit>(dialog, "lineFlash")->setText(QStringLiteral("kept.hex"));
        widget<QPushButton>(dialog, "pushAutoLoad")->click();
        const QStringList lines = logLines(dialog);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(line), qPrintable(lines[0]));
        QCOMPARE(widget<QLineEdit>(dialog, "lineFlash")->text(), QStringLiteral("kept.hex"));
    }

private:
    UpdaterSession session;
    QTemporaryDir files;
};

QTEST_MAIN(TestBootloader)
#include "tst_bootloader.moc"

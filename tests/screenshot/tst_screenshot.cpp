// Device Screenshot in the window against the simulated instrument over USB:
// the picture shown, and saved as received or as PNG.

#include "../device/linkfixture.h"
#include "modalanswerer.h"
#include "tellurineinterface.h"
#include "windowfixture.h"

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <qcustomplot.h>

#include <csignal>
#include <memory>
#include <sys/resource.h>

class TestScreenshot : public QObject, WindowFixture {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(startSession()); }

    void init() {
        QVERIFY(folderHolder.isValid());
        QSettings().setValue(QStringLiteral("defaultDir"), folder.path());
        answers.seenTexts.clear();
        instrument = plugInstrument();
        window = std::make_unique<TellurineInterface>();
        label = window->findChild<QLabel*>(QStringLiteral("labelDeviceScreenshot"));
        info = window->findChild<QLabel*>(QStringLiteral("labelConnectionInfo"));
        QVERIFY(label && info);
        window->show();
        QTRY_VERIFY_WITH_TIMEOUT(!bulkReads().empty(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == nullptr, 5000);
    }

    void cleanup() {
        endTest();
        instrument.reset();
    }

    // The 128 x 64 screen twice enlarged in the middle of the square label,
    // pixel for pixel: 256 x 256 at ratio 1; at 1.5 (a second run) the label
    // is 172 wide, 258 physical pixels, so the picture starts at (1, 65).
    void thePictureIsShownTwiceEnlarged() {
        click();
        QVERIFY2(info->text().isEmpty(), qPrintable(info->text()));
        const double ratio = label->devicePixelRatioF();
        QVERIFY(ratio == 1.0 || ratio == 1.5);
        const int side = ratio == 1.0 ? 256 : 172;
        const int edge = ratio == 1.0 ? 256 : 258;
        QCOMPARE(label->size(), QSize(side, side));
        const QImage shown = label->pixmap().toImage();
        QCOMPARE(shown.size(), QSize(edge, edge));
        const QImage screen = servedImage();
        QCOMPARE(screen.size(), QSize(128, 64));
        const int left = (edge - 256) / 2;
        const int top = (edge - 128) / 2;
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 128; ++x) {
                const QRgb expected = screen.pixel(x, y);
                QCOMPARE(shown.pixel(left + 2 * x, top + 2 * y), expected);
                QCOMPARE(shown.pixel(left + 2 * x + 1, top + 2 * y + 1), expected);
            }
        }
        QCOMPARE(qAlpha(shown.pixel(5, 5)), 0);     // above the picture: transparent
        QVERIFY(!instrument->acquisitionStopped()); // started again
    }

    void savedAsReceivedOrAsPng_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("written");
        QTest::newRow("a bare name is a BMP") << "picture"
                                              << "picture.bmp";
        QTest::newRow("PNG in capitals") << "picture.PNG"
                                         << "picture.PNG";
    }
    void savedAsReceivedOrAsPng() {
        QFETCH(QString, name);
        QFETCH(QString, written);
        click();
        save(folder.filePath(name));
        QCOMPARE(info->text(), QStringLiteral("Screenshot saved"));
        QFile file(folder.filePath(written));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const auto served = instrument->servedDisplayBitmap();
        const QByteArray bmp(reinterpret_cast<const char*>(served.data()), qsizetype(served.size()));
        if (written.endsWith(QLatin1String(".bmp"))) {
            QCOMPARE(bytes, bmp);
        } else {
            QVERIFY(bytes.startsWith("\x89PNG"));
            QCOMPARE(QImage::fromData(bytes, "PNG").convertToFormat(QImage::Format_RGB32),
                     QImage::fromData(bmp, "BMP").convertToFormat(QImage::Format_RGB32));
        }
    }

    // A write cut short (a file-size limit below the picture's size) over an
    // existing file: the warning, and the old file as it was.
    void aFileThatCannotBeWritten() {
        click();
        const QString path = folder.filePath(QStringLiteral("old.bmp"));
        {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("an earlier picture");
        }
        rlimit previous{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &previous), 0);
        const auto handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = previous;
        limited.rlim_cur = 500; // the picture is 1086 bytes
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        save(path, true, pressOk);
        QTRY_COMPARE_WITH_TIMEOUT(answers.pending(), 0, 5000);
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, handler);
        QCOMPARE(answers.seenTexts.last(), QStringLiteral("Save Display Bitmap|Cannot write %1").arg(path));
        QFile old(path);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("an earlier picture"));
    }

    // Bytes that came whole but hold no picture (a 1 x 1 file of 58 bytes is
    // shorter than any picture with a palette): said, the last picture stays,
    // and they can still be saved as they came, but not as PNG.
    void bytesThatDoNotDecode() {
        click();
        const QImage before = label->pixmap().toImage();
        std::vector<std::uint8_t> tiny(58);
        tiny[0] = 'B';
        tiny[1] = 'M';
        tiny[10] = 54; // pixel data offset
        tiny[18] = 1;  // width
        tiny[22] = 1;  // height
        tiny[26] = 1;
        tiny[28] = 1; // bits per pixel
        instrument->setDisplayBitmap(tiny);
        click();
        QCOMPARE(info->text(), QStringLiteral("The display bitmap cannot be decoded"));
        QCOMPARE(label->pixmap().toImage(), before);
        save(folder.filePath(QStringLiteral("raw.png")));
        QCOMPARE(info->text(), QStringLiteral("The display bitmap cannot be decoded"));
        QVERIFY(!QFileInfo::exists(folder.filePath(QStringLiteral("raw.png"))));
        save(folder.filePath(QStringLiteral("raw.bmp")));
        QFile raw(folder.filePath(QStringLiteral("raw.bmp")));
        QVERIFY(raw.open(QIODevice::ReadOnly));
        QCOMPARE(raw.readAll(), QByteArray(reinterpret_cast<const char*>(tiny.data()), 58));
    }

    void notConnected() {
        window->findChild<QPushButton*>(QStringLiteral("pushButtonConnect"))->click(); // disconnect
        click();
        QCOMPARE(info->text(), QStringLiteral("Connect a device to take a display screenshot"));
        QVERIFY(label->pixmap().isNull());
    }

private:
    void click() { window->findChild<QPushButton*>(QStringLiteral("pushButtonDeviceScreenshot"))->click(); }

    // Through the label's menu and the file dialog; `replace` answers for an
    // existing file as the dialog's own question would.
    // `then` answers what comes after the dialog.
    void save(const QString& path, bool replace = false, std::function<void(QWidget*)> then = {}) {
        answers.answer([](QWidget* popup) { pickFromMenu(popup, QStringLiteral("Save Bitmap...")); });
        answers.answer([path, replace](QWidget* modal) { chooseInDialog(modal, path, replace); });
        if (then)
            answers.answer(std::move(then));
        QMetaObject::invokeMethod(window.get(), "displayBmpContextMenu", Q_ARG(QPoint, QPoint(10, 10)));
    }

    QImage servedImage() {
        const auto served = instrument->servedDisplayBitmap();
        return QImage::fromData(
                   QByteArray(reinterpret_cast<const char*>(served.data()), qsizetype(served.size())), "BMP")
            .convertToFormat(QImage::Format_ARGB32);
    }

    QTemporaryDir folderHolder;
    QDir folder{folderHolder.path()};
    std::shared_ptr<orvsim::Instrument> instrument;
    QLabel* label = nullptr;
    QLabel* info = nullptr;
    ModalAnswerer answers;
};

QTEST_MAIN(TestScreenshot)
#include "tst_screenshot.moc"

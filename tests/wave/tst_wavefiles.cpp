// Recording, playback and wave files in the real window, fed frame by frame
// by the simulated instrument; dialogs and boxes are answered as a user
// would answer them, through their widgets.

#include "livewindowfixture.h"
#include "modalanswerer.h"
#include "tellurineinterface.h"
#include "wavetext.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <qcustomplot.h>

#include <csignal>
#include <functional>
#include <memory>
#include <sys/resource.h>

namespace {

constexpr int HorizontalOffset = 127;
constexpr int FastTimeBase = 5;
constexpr int Ch1Graph = 0;

QList<double> valuesOf(QCPGraph* graph) {
    QList<double> values;
    for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it)
        values << it->value;
    return values;
}

QList<WaveFrame> framesIn(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<WaveFrame> frames;
    parseWaveFrames(QString::fromUtf8(file.readAll()), frames);
    return frames;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

WaveFrame frameOf(int samplingValue, double level) {
    WaveFrame frame;
    frame.samplingValue = samplingValue;
    for (int i = 0; i < 256; ++i) {
        frame.ch1 << level + i % 2;
        frame.ch2 << 100;
    }
    return frame;
}

} // namespace

class TestWaveFiles : public QObject, LiveWindowFixture {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(startSession()); }

    void init() {
        QVERIFY(folderHolder.isValid());
        answers.seenTexts.clear();
        QSettings().setValue(QStringLiteral("defaultDir"), folder.path());
        orvsim::InstrumentConfig config;
        config.registers[RegSampling] = FastTimeBase;
        config.registers[RegHorizontalOffset] = HorizontalOffset;
        QVERIFY(openLiveWindow(config));
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == nullptr, 5000);
        window->findChild<QSlider*>(QStringLiteral("sliderSampling"))->setValue(FastTimeBase);
        window->findChild<QGroupBox*>(QStringLiteral("groupBoxCH1"))->setChecked(true);
        window->findChild<QGroupBox*>(QStringLiteral("groupBoxCH2"))->setChecked(true);
    }

    void cleanup() {
        endLiveTest();
        QDir(folder.path()).removeRecursively();
        QDir().mkpath(folder.path());
    }

    // Each new frame counter records one frame, with the values sent; the
    // "Success" box gives the file and its size.
    void framesAreRecordedAsSent() {
        QVERIFY(drawNextFrame()); // the live stream is running
        click("pushButtonRecord");
        QCOMPARE(button("pushButtonRecord")->text(), QStringLiteral("Stop"));
        QCOMPARE(label("labelRecordStatus")->text(), QStringLiteral("Recording wave."));
        QList<std::uint8_t> counters;
        for (int i = 0; i < 4; ++i) {
            QVERIFY(drawNextFrame());
            counters << instrument->frameCounter();
        }
        const QStringList files = QDir(folder.path()).entryList({QStringLiteral("record*.qvz")});
        QCOMPARE(files.size(), 1);
        const QString path = folder.filePath(files.first());
        QVERIFY(QRegularExpression(QStringLiteral("^record\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d\\.qvz$"))
                    .match(files.first())
                    .hasMatch());

        answers.answer(pressOk);
        click("pushButtonRecord");
        QCOMPARE(answers.pending(), 0);
        QCOMPARE(answers.seenTexts.last(), QStringLiteral("Success|File %1 saved (%2 kB).")
                                               .arg(QDir::toNativeSeparators(path))
                                               .arg(QFileInfo(path).size() / 1024));
        QCOMPARE(button("pushButtonRecord")->text(), QStringLiteral("Record"));
        QVERIFY(label("labelRecordStatus")->text().isEmpty());

        const QList<WaveFrame> frames = framesIn(path);
        // The redraw that Record asks for shows the same frame again: at a
        // fast time base only a new frame counter records.
        QCOMPARE(frames.size(), counters.size());
        for (int i = 0; i < counters.size(); ++i) {
            QCOMPARE(frames[i].samplingValue, FastTimeBase);
            QCOMPARE(frames[i].ch1, ch1AsSent(counters[i], HorizontalOffset));
        }
    }

    // Names repeat within a second: the second recording gets "-2".
    void twoRecordingsInOneSecondMakeTwoFiles() {
        QDateTime start;
        QStringList files;
        for (int attempt = 0; attempt < 5 && files.size() != 2; ++attempt) {
            start = QDateTime::currentDateTime();
            for (int i = 0; i < 2; ++i) {
                click("pushButtonRecord");
                answers.answer(pressOk);
                click("pushButtonRecord");
            }
            if (QDateTime::currentDateTime().toSecsSinceEpoch() != start.toSecsSinceEpoch()) {
                QDir(folder.path()).removeRecursively();
                QDir().mkpath(folder.path());
                continue; // the second ticked over between the two
            }
            files = QDir(folder.path()).entryList({QStringLiteral("record*.qvz")}, QDir::Files, QDir::Name);
        }
        const QString stem = QStringLiteral("record") + start.toString(QStringLiteral("yyyy-MM-dd-hh-mm-ss"));
        QCOMPARE(files, (QStringList{stem + QStringLiteral("-2.qvz"), stem + QStringLiteral(".qvz")}));
    }

    void recordCreatesTheDocumentsFolder() {
        QTemporaryDir home;
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", home.path().toLocal8Bit());
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QVERIFY(documents.startsWith(home.path()));
        QVERIFY(!QFileInfo::exists(documents));
        setDefaultDir(folder.path() + QStringLiteral("/gone"));
        click("pushButtonRecord");
        QCOMPARE(button("pushButtonRecord")->text(), QStringLiteral("Stop"));
        answers.answer(pressOk);
        click("pushButtonRecord");
        qputenv("HOME", oldHome);
        QCOMPARE(QDir(documents).entryList({QStringLiteral("record*.qvz")}).size(), 1);
    }

    // A full disk shows at the flush: the recording stops with the warning
    // and no "Success".
    void aWriteFailureStopsTheRecording() {
        rlimit old{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = old;
        limited.rlim_cur = 20000; // a few frames
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        click("pushButtonRecord");
        answers.answer(pressOk);
        for (int i = 0; i < 20 && button("pushButtonRecord")->text() == QStringLiteral("Stop"); ++i)
            QVERIFY(drawNextFrame());
        QTRY_COMPARE_WITH_TIMEOUT(answers.pending(), 0, 20000);
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        QCOMPARE(button("pushButtonRecord")->text(), QStringLiteral("Record"));
        QCOMPARE(answers.seenTexts.size(), 1);
        QVERIFY2(answers.seenTexts.first().startsWith(
                     QStringLiteral("Record|Recording stopped, the file could not be written:\n")),
                 qPrintable(answers.seenTexts.first()));
    }

    // Frames at time bases 12, 15 and 25: frame 0 at once, the others on the
    // next ticks, and the time base before playback back at the end; 25 is
    // beyond the slider and changes nothing.
    void playbackStepsThroughTheFrames() {
        const QString path = folder.filePath(QStringLiteral("three.qvz"));
        QByteArray bytes;
        const QList<WaveFrame> frames{frameOf(12, 10), frameOf(15, 20), frameOf(25, 30)};
        for (const WaveFrame& f : frames)
            bytes += recordFrameText(f.samplingValue, f.ch1, f.ch2, f.bit).toUtf8();
        writeFile(path, bytes);

        answers.answer([&](QWidget* modal) { chooseInDialog(modal, path); });
        click("pushButtonPlay");
        QCOMPARE(label("labelRecordStatus")->text(), QStringLiteral("Playing recorded wave"));
        QCOMPARE(samplingSlider()->value(), 12);
        redraw();
        QCOMPARE(valuesOf(plot->graph(Ch1Graph)).mid(0, 2), (QList<double>{10, 11}));
        step();
        QCOMPARE(samplingSlider()->value(), 15);
        redraw();
        QCOMPARE(valuesOf(plot->graph(Ch1Graph)).mid(0, 2), (QList<double>{20, 21}));
        step();
        QCOMPARE(samplingSlider()->value(), 15);
        redraw();
        QCOMPARE(valuesOf(plot->graph(Ch1Graph)).mid(0, 2), (QList<double>{30, 31}));
        step();
        QCOMPARE(samplingSlider()->value(), FastTimeBase);
        QVERIFY(label("labelRecordStatus")->text().isEmpty());
    }

    // A loaded wave stands in for the live traces until cleared; saved, it
    // loads back without a time base.
    void loadSaveAndClear() {
        const QString path = folder.filePath(QStringLiteral("one.qvz"));
        const WaveFrame loaded = frameOf(12, 40);
        writeFile(path, recordFrameText(12, loaded.ch1, loaded.ch2, loaded.bit).toUtf8() +
                            recordFrameText(13, loaded.ch2, loaded.ch1, loaded.bit).toUtf8());
        answers.answer([&](QWidget* modal) { chooseInDialog(modal, path); });
        click("pushButtonLoadWave");
        QCOMPARE(label("labelFileStatus")->text(), QStringLiteral("Loaded one.qvz"));
        QCOMPARE(samplingSlider()->value(), FastTimeBase); // not applied
        redraw();
        QCOMPARE(valuesOf(plot->graph(Ch1Graph)).mid(0, 2), (QList<double>{40, 41}));

        const QString saves = folder.filePath(QStringLiteral("saves"));
        QDir().mkpath(saves);
        answers.answer([&](QWidget* modal) { chooseInDialog(modal, saves); });
        click("pushButtonSaveWave");
        QCOMPARE(answers.pending(), 0);
        redraw();
        const QStringList saved = QDir(saves).entryList({QStringLiteral("waveFile*.qvz")});
        QCOMPARE(saved.size(), 1);
        QCOMPARE(label("labelFileStatus")->text(), QStringLiteral("File %1 created!").arg(saved.first()));
        const QList<WaveFrame> back = framesIn(QDir(saves).filePath(saved.first()));
        QCOMPARE(back.size(), 1);
        QCOMPARE(back[0].samplingValue, -1);
        QCOMPARE(back[0].ch1, loaded.ch1);
        QCOMPARE(back[0].ch2, loaded.ch2);

        click("pushButtonClearWave");
        QVERIFY(label("labelFileStatus")->text().isEmpty());
        QVERIFY(drawNextFrame()); // live again
    }

    // The picture is the plot area with its scale labels, named by the time.
    void plotPicture() {
        QVERIFY(drawNextFrame());
        answers.answer([&](QWidget* modal) { chooseInDialog(modal, folder.path()); });
        // The picture is taken as the button is pressed, before the folder
        // dialog: the area may still be laid out anew while the dialog runs.
        QWidget* area = window->findChild<QWidget*>(QStringLiteral("widgetPlot"));
        const QSize areaPixels = area->size() * area->devicePixelRatioF();
        const QTime before = QTime::currentTime();
        click("pushButtonScreenshot");
        QCOMPARE(answers.pending(), 0);
        const QStringList files = QDir(folder.path()).entryList({QStringLiteral("sshot*.png")});
        QCOMPARE(files.size(), 1);
        const QTime named = QTime::fromString(files.first().mid(5, 6), QStringLiteral("hhmmss"));
        // Within a few seconds of the click, midnight or not.
        QVERIFY(named.isValid() && (before.secsTo(named) + 86400) % 86400 <= 5);
        QCOMPARE(label("labelFileStatus")->text(), QStringLiteral("File %1 created!").arg(files.first()));
        const QImage picture(folder.filePath(files.first()));
        QCOMPARE(picture.size(), areaPixels);
    }

    // A save folder that has become a path below a regular file.
    void aSaveThatCannotBeWritten() {
        const QString parent = folder.filePath(QStringLiteral("was-a-folder"));
        const QString saves = parent + QStringLiteral("/saves");
        QDir().mkpath(saves);
        QVERIFY(drawNextFrame()); // something to save
        answers.answer([&](QWidget* modal) { chooseInDialog(modal, saves); });
        click("pushButtonSaveWave");
        QCOMPARE(answers.pending(), 0);
        QDir(parent).removeRecursively();
        writeFile(parent, "not a folder");
        redraw();
        QVERIFY2(label("labelFileStatus")->text().startsWith(QStringLiteral("Could not write waveFile")) &&
                     label("labelFileStatus")->text().endsWith(QStringLiteral(".qvz")),
                 qPrintable(label("labelFileStatus")->text()));
    }

    // Each bad file gets its message and leaves the loaded wave as it was.
    void badFilesChangeNothing_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        QTest::newRow("no frame") << "empty.qvz" << QByteArray("CH1,1,2,----------")
                                  << "%1 has no waveform in it.";
        QTest::newRow("missing") << "" << QByteArray() << "%1 has no waveform in it.";
        QTest::newRow("a folder") << "dir.qvz" << QByteArray() << "%1 is not a regular file.";
        QTest::newRow("a frame over 1 MiB") << "huge.qvz"
                                            << "CH1," + QByteArray(1100000, '1') + ",<*>CH2,1,----------"
                                            << "%1 is not a wave file.";
    }
    void badFilesChangeNothing() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        const QString good = folder.filePath(QStringLiteral("good.qvz"));
        const WaveFrame loaded = frameOf(-1, 60);
        writeFile(good, waveFrameText(loaded.ch1, loaded.ch2, loaded.bit).toUtf8());
        answers.answer([&](QWidget* modal) { chooseInDialog(modal, good); });
        click("pushButtonLoadWave");

        const QString path = folder.filePath(name.isEmpty() ? QStringLiteral("missing.qvz") : name);
        if (name == QLatin1String("dir.qvz"))
            QDir().mkpath(path);
        else if (!name.isEmpty())
            writeFile(path, bytes);
        // The dialog itself refuses a missing file or a folder: give the
        // path to the slot as the dialog would hand it over.
        answers.answer([&](QWidget* modal) { chooseInDialog(modal, path, true); });
        answers.answer(pressOk);
        click("pushButtonLoadWave");
        QTRY_COMPARE_WITH_TIMEOUT(answers.pending(), 0, 20000);
        QCOMPARE(answers.seenTexts.last(),
                 QStringLiteral("Open File|") + message.arg(QDir::toNativeSeparators(path)));
        QCOMPARE(label("labelFileStatus")->text(), QStringLiteral("Loaded good.qvz"));
        redraw();
        QCOMPARE(valuesOf(plot->graph(Ch1Graph)).mid(0, 2), (QList<double>{60, 61}));
    }

private:
    void click(const char* name) { button(name)->click(); }
    QPushButton* button(const char* name) { return window->findChild<QPushButton*>(QLatin1String(name)); }
    QLabel* label(const char* name) { return window->findChild<QLabel*>(QLatin1String(name)); }
    QSlider* samplingSlider() { return window->findChild<QSlider*>(QStringLiteral("sliderSampling")); }
    void setDefaultDir(const QString& path) {
        // Through the settings store, as a later start would read it.
        closeWindow();
        QSettings().setValue(QStringLiteral("defaultDir"), path);
        QVERIFY(showLiveWindow());
    }

    void step() { QMetaObject::invokeMethod(window.get(), "playNextFrame", Qt::DirectConnection); }
    // One redraw of what is asked for, without letting the play timer run.
    void redraw() {
        nowMs += 1000;
        tick();
    }

    bool drawNextFrame() {
        return LiveWindowFixture::drawNextFrame([this] {
            return valuesOf(plot->graph(Ch1Graph)) == ch1AsSent(instrument->frameCounter(), HorizontalOffset);
        });
    }

    QTemporaryDir folderHolder;
    QDir folder{folderHolder.path()};
    ModalAnswerer answers;
};

QTEST_MAIN(TestWaveFiles)
#include "tst_wavefiles.moc"

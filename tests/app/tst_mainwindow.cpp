// The main window's start and life: the window geometry it restores, the
// settings it writes back, log.txt, the binding of its slots to the form,
// and the layout behaviour of its splitter.

#include "persistenceitem.h"
#include "tellurineinterface.h"
#include "windowfixture.h"
#include "windowlookup.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <memory>

// QtCore's hook for watching slot calls (QtTest's signal dumper uses it).
struct QSignalSpyCallbackSet {
    using BeginCallback = void (*)(QObject* caller, int index, void** argv);
    using EndCallback = void (*)(QObject* caller, int index);
    // QtCore reads these pointers by their position, so the order must stay: both begin callbacks
    // first, then both end callbacks.
    BeginCallback signal_begin_callback, slot_begin_callback;
    EndCallback signal_end_callback, slot_end_callback;
};
// QtCore keeps the pointer and does not copy the set, so the set must live as long as it is
// registered; nullptr unregisters it.
Q_CORE_EXPORT void qt_register_signal_spy_callbacks(QSignalSpyCallbackSet* callback_set);

namespace {

// Lives outside the recorder because the hook is a plain function pointer and carries no context
// to reach an object by.
QStringList slotsRun;

// The hook reports slots of every object in the process, so the cast narrows them to the main
// window. A slot called as an ordinary C++ function does not pass through here; one that a signal
// reaches does.
void recordSlot(QObject* receiver, int index, void**) {
    // The index counts from the root of the class hierarchy, which is what method() takes, so no
    // offset is added.
    if (qobject_cast<TellurineInterface*>(receiver))
        slotsRun << QString::fromLatin1(receiver->metaObject()->method(index).name());
}

// Records the main window's slots that run while it is alive.
struct SlotRecorder {
    // A member and not a local of the constructor, since its address stays registered until the
    // destructor runs. Just the second pointer, the start of a slot, is set.
    QSignalSpyCallbackSet callbacks{nullptr, recordSlot, nullptr, nullptr};
    SlotRecorder() {
        // Emptied before the hook goes in, so that names from an earlier recorder cannot mix with
        // the new ones.
        slotsRun.clear();
        qt_register_signal_spy_callbacks(&callbacks);
    }
    // The body runs before the members are destroyed, so the hook is gone before its callback set
    // is. It leaves no set registered at all, hence two recorders must not overlap.
    ~SlotRecorder() { qt_register_signal_spy_callbacks(nullptr); }
};

// Shared between the handler, a plain function without context, and warnings(), which filters it.
QList<QPair<QtMsgType, QString>> messages;

// Does not pass the message on to the previous handler: while a collector lives, a message shows
// up in a test's result just through warnings().
void collectMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
    messages.append({type, text});
}

QStringList warnings() {
    QStringList found;
    for (const auto& [type, text] : std::as_const(messages)) {
        // Filters by exclusion, so critical messages count as well as plain warnings.
        if (type != QtDebugMsg && type != QtInfoMsg)
            found << text;
    }
    return found;
}

// Collects every message while it lives.
struct MessageCollector {
    // The handler found at construction, put back at the end so that later messages take their
    // usual way again.
    QtMessageHandler previous;
    MessageCollector() {
        messages.clear();
        previous = qInstallMessageHandler(collectMessage);
    }
    ~MessageCollector() { qInstallMessageHandler(previous); }
};

QString readAll(const QString& path) {
    QFile file(path);
    // The marker text keeps a file that cannot be opened apart from an empty one, which would read
    // as an empty string.
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<cannot open>");
    return QString::fromUtf8(file.readAll());
}

} // namespace

// QObject has to stay the first base, as moc requires it there.
class TestMainWindow : public QObject, WindowFixture {
    Q_OBJECT

private slots:
    // The sizes in the geometry rows are worked out for a 1920 x 1080 screen, so the whole run
    // stops here if the platform offers another one.
    void initTestCase() {
        QVERIFY(startSession());
        QVERIFY2(QGuiApplication::primaryScreen()->availableGeometry() == QRect(0, 0, 1920, 1080),
                 "the offscreen platform did not take the screen of " ORV_TEST_SCREEN_CONFIG);
    }

    // QtTest runs this before each test function and again before each data row, so no row sees
    // the settings or the log of the one before. A missing log.txt makes remove() return false,
    // which does no harm.
    void init() {
        QSettings().clear();
        QFile::remove("log.txt");
    }

    // The window's geometry always lies inside the available area: a size
    // stored on a larger screen, and the form's own (taller than this
    // screen), are cut to it. A value that is no size, or no bool, reads as
    // absent.
    void restoresGeometry_data() {
        QTest::addColumn<QVariant>("storedSize");
        QTest::addColumn<QVariant>("wasMaximized");
        QTest::addColumn<QSize>("expectedSize"); // empty: 80 % of the available area
        QTest::addColumn<bool>("centred");

        // An invalid variant stands for a key that is not stored at all.
        const QVariant absent;
        // The form's own width with its height cut to the screen's 1080.
        const QSize formFitted(763, 1080);
        QTest::newRow("first start") << absent << QVariant(false) << QSize() << true;
        QTest::newRow("first start, maximized") << absent << QVariant(true) << QSize() << true;
        // Not checked for centring, as in the other rows that end at the form's size: there the
        // window just has to lie inside the available area.
        QTest::newRow("0 x 0 stored: the form's size, fitted")
            << QVariant(QSize(0, 0)) << QVariant(false) << formFitted << false;
        QTest::newRow("0 x 0 stored, maximized")
            << QVariant(QSize(0, 0)) << QVariant(true) << formFitted << false;
        QTest::newRow("smaller than the screen")
            << QVariant(QSize(700, 500)) << QVariant(false) << QSize(700, 500) << true;
        QTest::newRow("as large as the screen")
            << QVariant(QSize(1920, 1080)) << QVariant(false) << QSize(1920, 1080) << true;
        QTest::newRow("larger than the screen")
            << QVariant(QSize(2560, 1440)) << QVariant(false) << QSize(1920, 1080) << true;
        // Width and height are cut separately: 2560 becomes 1920 while 500 stays.
        QTest::newRow("wider than the screen")
            << QVariant(QSize(2560, 500)) << QVariant(false) << QSize(1920, 500) << true;
        QTest::newRow("100000 x 100000")
            << QVariant(QSize(100000, 100000)) << QVariant(false) << QSize(1920, 1080) << true;
        QTest::newRow("stored size, maximized: not applied")
            << QVariant(QSize(700, 500)) << QVariant(true) << formFitted << false;
        QTest::newRow("larger than the screen, maximized")
            << QVariant(QSize(2560, 1440)) << QVariant(true) << formFitted << false;
        // QVariant's own toBool() makes true of a text such as this one, so the row holds only if
        // the window looks at the text more strictly.
        QTest::newRow("wasMaximized=banana reads false")
            << QVariant(QSize(700, 500)) << QVariant("banana") << QSize(700, 500) << true;
        QTest::newRow("wasMaximized as a size reads false")
            << QVariant(QSize(700, 500)) << QVariant(QSize(1, 1)) << QSize(700, 500) << true;
        QTest::newRow("a size that is no size reads as absent")
            << QVariant("banana") << QVariant(false) << QSize() << true;
        QTest::newRow("a number for a size reads as absent")
            << QVariant(5) << QVariant(false) << QSize() << true;
    }

    void restoresGeometry() {
        QFETCH(QVariant, storedSize);
        QFETCH(QVariant, wasMaximized);
        QFETCH(QSize, expectedSize);
        QFETCH(bool, centred);
        {
            QSettings settings;
            // Left out instead of stored as an invalid value, so that the window meets a key that
            // does not exist.
            if (storedSize.isValid())
                settings.setValue("size", storedSize);
            settings.setValue("wasMaximized", wasMaximized);
        }
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        // QSize() is -1 x -1 and so counts as empty. On this screen the expected size becomes 1536
        // x 864.
        if (expectedSize.isEmpty())
            expectedSize = QSize(qRound(available.width() * 0.8), qRound(available.height() * 0.8));

        // Never shown here: the geometry has to be right as soon as the constructor returns.
        TellurineInterface window;
        QCOMPARE(window.size(), expectedSize);
        QVERIFY2(available.contains(window.frameGeometry()),
                 qPrintable(QStringLiteral("%1,%2").arg(window.x()).arg(window.y())));
        if (centred)
            QCOMPARE(window.frameGeometry().center(), available.center());
    }

    // Every tab title of the main tab widget is in sight, none behind the tab
    // bar's scroll arrows, at the default size and above.
    void everyMainTabIsVisible_data() {
        QTest::addColumn<QVariant>("storedSize");
        QTest::addColumn<bool>("maximized");
        QTest::newRow("default size") << QVariant() << false;
        QTest::newRow("1900 x 1000") << QVariant(QSize(1900, 1000)) << false;
        QTest::newRow("maximized") << QVariant() << true;
    }

    void everyMainTabIsVisible() {
        QFETCH(QVariant, storedSize);
        QFETCH(bool, maximized);
        // The temporary QSettings is gone at the end of the statement, before the window reads the
        // value.
        if (storedSize.isValid())
            QSettings().setValue("size", storedSize);
        TellurineInterface window;
        if (maximized)
            window.showMaximized();
        else
            window.show();
        // The tabs get their final places once the window is laid out and shown, so the rectangles
        // are not read earlier.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // If the window had another size, the row would check the tabs at a width other than its
        // name says.
        if (storedSize.isValid())
            QCOMPARE(window.size(), storedSize.toSize());

        auto* tabs = child<QTabWidget>(window, "tabWidgetMain");
        QTabBar* bar = tabs->tabBar();
        QCOMPARE(bar->count(), 6);
        // The bar itself must fit first; tabs inside a bar that sticks out of the tab widget would
        // still be cut off.
        QVERIFY(tabs->rect().contains(bar->geometry()));
        for (int i = 0; i < bar->count(); ++i) {
            const QRect tab = bar->tabRect(i);
            // When a tab bar scrolls, some tab rectangles reach past its own, so containment for
            // each index rules that out. The message gives the tab's extent against the bar's
            // width.
            QVERIFY2(bar->rect().contains(tab), qPrintable(QStringLiteral("%1 at %2..%3 of %4")
                                                               .arg(bar->tabText(i))
                                                               .arg(tab.left())
                                                               .arg(tab.right())
                                                               .arg(bar->width())));
        }
        window.close();
    }

    void writesSettingsBack() {
        {
            QSettings settings;
            settings.setValue("theme", 1);
            settings.setValue("defaultDir", QString()); // stored empty: the home folder
            settings.setValue("size", QSize(700, 500));
        }
        TellurineInterface window;
        QCOMPARE(child<QComboBox>(window, "comboBoxTheme")->currentIndex(), 1);
        // A size unlike the stored 700 x 500, so that the check below tells the current size from
        // the one read at the start.
        window.resize(720, 540);
        window.writeAppSettings();

        // The window is still alive, so these values come from writeAppSettings() and not from
        // anything done on closing.
        QSettings settings;
        QCOMPARE(settings.value("theme").toInt(), 1);
        QCOMPARE(settings.value("size").toSize(), QSize(720, 540));
        QCOMPARE(settings.value("wasMaximized").toBool(), false);
        QCOMPARE(settings.value("defaultDir").toString(), QDir::homePath());
    }

    // A theme that is no index of the list (a blank list would show no
    // theme at all) reads as the default, Dark.
    void themeOfAnotherKindReadsAsDark_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("banana") << QVariant("banana");
        QTest::newRow("past the list") << QVariant(7);
        QTest::newRow("negative") << QVariant(-1);
        QTest::newRow("a size") << QVariant(QSize(1, 1));
    }

    void themeOfAnotherKindReadsAsDark() {
        QFETCH(QVariant, stored);
        // Stored before the window exists, as the theme is read while it is constructed.
        QSettings().setValue("theme", stored);
        TellurineInterface window;
        QCOMPARE(child<QComboBox>(window, "comboBoxTheme")->currentIndex(), 0);
    }

    void logIsEmptiedAndFlushedPerLine() {
        {
            // Leaves text from an earlier run behind, which the size check after construction must
            // find gone.
            QFile old("log.txt");
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("Device code: 32\nearlier session\n");
        }
        TellurineInterface window;
        QCOMPARE(QFileInfo("log.txt").size(), 0);
        window.appendLogLine("Device disconnected");
        // The window still lives, so the file shows just what has been flushed; a line left in a
        // buffer would be missing here.
        QCOMPARE(readAll("log.txt"), QStringLiteral("Device disconnected\n"));
        // The second line has to follow the first without replacing it, and its trailing blank has
        // to survive.
        window.appendLogLine("Device Settings: ");
        QCOMPARE(readAll("log.txt"), QStringLiteral("Device disconnected\nDevice Settings: \n"));
    }

    // A log that cannot be opened (here a folder in its place) is no error:
    // the program runs without one, and says nothing.
    void logThatCannotOpenIsSilent() {
        // Opening a folder for writing fails, whatever the user's permissions.
        QVERIFY(QDir().mkdir("log.txt"));
        {
            // Declared before the window, so it is destroyed after it and also catches what the
            // window's destructor says.
            MessageCollector collector;
            TellurineInterface window;
            window.appendLogLine("Device disconnected");
            // Gives a message box that was queued and not opened at once the chance to appear
            // before the top-level widgets are searched.
            QCoreApplication::processEvents();
            QCOMPARE(warnings(), QStringList());
            for (QWidget* widget : QApplication::topLevelWidgets())
                QVERIFY(!qobject_cast<QMessageBox*>(widget));
        }
        QVERIFY(QFileInfo("log.txt").isDir());
        // QFile::remove() in init() does not take away a folder, so the test has to clear the name
        // for the tests that follow.
        QVERIFY(QDir().rmdir("log.txt"));
    }

    // Every "on_" slot finds its widget (a misspelled one warns), and no slot
    // runs while the form is built: the form binds them last.
    void slotsBindByNameAndNoneRunsWhileBuilding() {
        // Declared outside the block because the window must outlive the first recorder: the click
        // below needs the same window.
        std::unique_ptr<TellurineInterface> window;
        {
            MessageCollector collector;
            SlotRecorder recorder;
            window = std::make_unique<TellurineInterface>();
            QCOMPARE(warnings(), QStringList());
            QCOMPARE(slotsRun, QStringList());
        }
        // Shows that the recorder does catch slots, without which the empty list above would prove
        // nothing. click() emits its signal before it returns, and a button bound twice would give
        // the name twice.
        SlotRecorder recorder;
        child<QPushButton>(*window, "pushButtonConnect")->click();
        QCOMPARE(slotsRun, QStringList{"on_pushButtonConnect_clicked"});
    }

    // Slots are the window's interface to the form and to its timers; helpers
    // that only the window itself calls must not join them.
    void declaresItsSlotsAndNoSignals() {
        const QMetaObject& meta = TellurineInterface::staticMetaObject;
        int slotCount = 0;
        int signalCount = 0;
        // Starting at the offset leaves out what the window inherits, so the totals cover its own
        // methods alone.
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
            const QMetaMethod method = meta.method(i);
            slotCount += method.methodType() == QMetaMethod::Slot;
            signalCount += method.methodType() == QMetaMethod::Signal;
        }
        // moc lists a slot with default arguments once for every way to call it, so adding a
        // default argument changes this count too.
        QCOMPARE(slotCount, 186);
        QCOMPARE(signalCount, 0);
        // The signatures must be in moc's normalized form, without blanks or const references, or
        // indexOfSlot() returns -1.
        for (const char* signature :
             {"setTheme(int)", "setInfoText()", "setInfoText(QString)", "setInfoText(QString,bool)",
              "disconnectDevice()", "sendTSource()", "mm_request()", "on_sizeChanged()"})
            QVERIFY2(meta.indexOfSlot(signature) >= 0, signature);
    }

    void monospaceFacesAreApplied() {
        TellurineInterface window;
        for (const char* name : {"plainTextEditSPIMOSI", "plainTextEditSPIMISO", "textEditI2C",
                                 "textEditUARTRX", "plainTextEditUARTTX"}) {
            QWidget* view = child<QWidget>(window, name);
            // family() gives the family asked for and not the one the system found, so this holds
            // without the font being installed.
            QCOMPARE(view->font().family(), QStringLiteral("Liberation Mono"));
            // Read by name because the views are looked up as plain QWidget. A widget without this
            // property gives an invalid variant, which reads false and fails.
            QCOMPARE(view->property("readOnly").toBool(), true);
        }
        for (const char* name : {"labelVPPCH1", "labelVPPCH2", "labelVDCCH1", "labelVDCCH2"}) {
            const QFont font = child<QLabel>(window, name)->font();
            QCOMPARE(font.family(), QStringLiteral("Liberation Mono"));
            QCOMPARE(font.pointSize(), 50);
            QCOMPARE(font.weight(), 600);
        }
        QCOMPARE(child<QLabel>(window, "labelCounterValue")->font().pointSize(), 40);
    }

    // Collapsing the tab side lets it give up its minimum size; pressing the
    // handle again restores its size policy.
    void collapsedTabsGiveUpTheirSize() {
        TellurineInterface window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* splitter = child<QSplitter>(window, "splitterMain");
        auto* tabs = child<QTabWidget>(window, "tabWidgetMain");
        // A copy taken before the collapse, to compare with after the press.
        const QSizePolicy original = tabs->sizePolicy();
        // Handle 1 lies between the first and the second widget; handle 0 exists but is always
        // hidden.
        QWidget* handle = splitter->handle(1);

        // Collapses the second side by size alone, which sends the handle no mouse event. The
        // release below stands for the end of the user's drag.
        splitter->setSizes({splitter->width(), 0});
        // No button is listed as still held, since the left one has just been let go.
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), handle->mapToGlobal(QPointF(1, 1)),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(handle, &release);
        QCOMPARE(tabs->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
        QCOMPARE(tabs->sizePolicy().verticalPolicy(), QSizePolicy::Ignored);

        QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), handle->mapToGlobal(QPointF(1, 1)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(handle, &press);
        QCOMPARE(tabs->sizePolicy(), original);
        window.close();
    }

    // A persistence picture drawn at the old plot size must not be stretched
    // over the new one: a resize starts it afresh.
    void plotResizeRestartsPersistence() {
        TellurineInterface window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* plot = child<QCustomPlot>(window, "customPlot");
        PersistenceItem* persistence = nullptr;
        for (int i = 0; i < plot->itemCount() && !persistence; ++i)
            persistence = dynamic_cast<PersistenceItem*>(plot->item(i));
        QVERIFY(persistence);
        // Stands in for a drawn picture: an image of the old plot size, made visible so that its
        // disappearance can be seen.
        persistence->image = QImage(plot->size(), QImage::Format_ARGB32_Premultiplied);
        persistence->setVisible(true);

        window.resize(window.width() + 40, window.height() + 30);
        // The restart is waited for up to five seconds and need not come within resize() itself.
        QTRY_VERIFY_WITH_TIMEOUT(!persistence->visible(), 5000);
        // Hiding is not enough: the old image must be dropped, or it could come back at the wrong
        // size.
        QVERIFY(persistence->image.isNull());
        window.close();
    }

private:
};

// Written out in place of QTEST_MAIN because the platform and its screen file must be in the
// environment before QApplication is constructed, which is when Qt reads them.
int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" ORV_TEST_SCREEN_CONFIG);
    QApplication app(argc, argv);
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"

// The AWG page of the main window against the simulated instrument, over USB
// and over the serial port: waveforms and their texts, the custom waveform
// from a file or the editor to the instrument, the frequency, and the sweep.

#include "../app/isolatedsession.h"
#include "../app/windowlookup.h"
#include "awgwave.h"
#include "simbus.h"
#include "simserial.h"
#include "tellurineinterface.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QThreadPool>
#include <QTimer>

#include <sys/stat.h>

#include <memory>

using namespace std::chrono_literals;

enum class Link { Usb, Serial };
// The macro makes the type usable as a test data column, which travels in a QVariant. It has to
// stand outside any namespace, so the enum is declared before the unnamed one.
Q_DECLARE_METATYPE(Link)
Q_DECLARE_METATYPE(orvsim::SerialFaults)

namespace {

orvsim::Bus& bus() {
    return orvsim::Bus::instance();
}

QByteArray bytesOf(const std::vector<std::uint8_t>& v) {
    // The constructor copies the bytes, so the result stays valid when the vector was a temporary,
    // as it may be for received().
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

// Gives the control requests with one request code, in the order they were sent. The tests use 'b'
// for single registers, 'c' for the frequency and 'e' for keeping an uploaded waveform.
QList<orvsim::Request> controlRequests(int request) {
    QList<orvsim::Request> found;
    for (const orvsim::Request& r : bus().requests()) {
        if (r.kind == orvsim::TransferKind::Control && r.request == request)
            found.append(r);
    }
    return found;
}

// The register writes sent, as (register, value).
QList<QPair<int, int>> registerWrites() {
    QList<QPair<int, int>> writes;
    // In a 'b' request the index is the register and the value its new content. A frequency goes
    // out as one 'c' request and does not appear here, although it changes registers 40 to 43.
    for (const orvsim::Request& r : controlRequests('b'))
        writes.append({r.index, r.value});
    return writes;
}

// The endpoint includes the direction bit: 0x01 carries waveforms to the instrument, 0x81 its
// sample stream to the program.
int bulkTransfers(std::uint8_t endpoint) {
    int n = 0;
    for (const orvsim::Request& r : bus().requests())
        n += (r.kind == orvsim::TransferKind::Bulk && r.endpoint == endpoint) ? 1 : 0;
    return n;
}

// The samples as the instrument holds them: signed bytes.
QByteArray wave(const QList<int>& leading) {
    // Values that are not given stay 0, as the instrument is expected to hold them after a short
    // upload. Negative values are stored in two's complement: -127 becomes 0x81 and -5 becomes
    // 0xFB.
    QByteArray bytes(AwgWaveLength, '\0');
    for (int i = 0; i < leading.size(); ++i)
        bytes[i] = char(qint8(leading[i]));
    return bytes;
}

QByteArray littleEndian32(quint32 v) {
    QByteArray b;
    // The lowest byte goes first: 300000 is 0x000493E0 and gives E0 93 04 00.
    for (int i = 0; i < 4; ++i)
        b.append(char(v >> (8 * i)));
    return b;
}

// Answers the modal windows the page opens while it lives: a file dialog
// chooses `path` (or is cancelled when it is empty), a message box is
// confirmed and its title and text kept.
class ModalAnswerer : public QObject {
public:
    // A modal window holds the test inside click() until it is closed. Its own event loop still
    // runs timers, so polling from a timer can answer it. The object must therefore exist before
    // the click that opens the window.
    ModalAnswerer() {
        connect(&poll, &QTimer::timeout, this, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                // The list of top-level widgets includes hidden ones, such as a window that is
                // already closed, which must not be answered again.
                if (!widget->isVisible())
                    continue;
                if (auto* box = qobject_cast<QMessageBox*>(widget)) {
                    titles << box->windowTitle();
                    texts << box->text();
                    // The title and text are taken first, since closing the box lets the waiting
                    // code go on.
                    box->done(QMessageBox::Ok);
                } else if (auto* dialog = qobject_cast<QFileDialog*>(widget)) {
                    dialogTitles << dialog->windowTitle();
                    if (path.isEmpty()) {
                        dialog->reject();
                    } else {
                        dialog->selectFile(path);
                        // accept() is protected in QFileDialog, but it is a slot and can be
                        // reached by its name.
                        QMetaObject::invokeMethod(dialog, "accept");
                    }
                }
            }
        });
        poll.start(5);
    }
    QString path;
    QStringList titles;
    QStringList texts;
    QStringList dialogTitles;

private:
    QTimer poll;
};

} // namespace

// Each row starts with open(), which builds a fresh instrument and main window and connects them
// over the wanted link, then forgets what the start-up sent. The test works the page through its
// widgets by object name and looks at three places: the widgets, the traffic recorded on the bus
// or serial port, and the instrument's own registers and waveforms. cleanup() takes everything
// down in the opposite direction, window first.
class TestAwgPage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        session = std::make_unique<IsolatedSession>();
        QVERIFY(session->isValid());
        QVERIFY(files.isValid());
    }
    void cleanup() {
        // The window goes first, while the instrument it talks to still exists. Work left in the
        // thread pool is waited for at the end, so that it does not run into the next row.
        window.reset();
        sim.reset();
        bus().reset();
        instrument.reset();
        QThreadPool::globalInstance()->waitForDone();
    }

    // Qt Test finds the rows by the slot's name with _data added, so a test that differs only by
    // link needs a slot of its own that calls links().
    void waveformButtonsShowAndSelectTheirWave_data() { links(); }
    void waveformButtonsShowAndSelectTheirWave();
    void customTextFollowsTheEditor();
    void savedFileIsWhatTheInstrumentKeeps_data() { links(); }
    void savedFileIsWhatTheInstrumentKeeps();
    void failedUploadChangesNothing_data();
    void failedUploadChangesNothing();
    void badTextIsRefused_data();
    void badTextIsRefused();
    void fileThatIsNoWaveIsRefused_data();
    void fileThatIsNoWaveIsRefused();
    void frequencyReachesTheInstrument_data();
    void frequencyReachesTheInstrument();
    void sweepShowsItsRangeInTheSweptUnit_data();
    void sweepShowsItsRangeInTheSweptUnit();
    void sweepStartStaysBelowTheEnd();

private:
    static void links() {
        QTest::addColumn<Link>("link");
        QTest::newRow("USB") << Link::Usb;
        QTest::newRow("serial") << Link::Serial;
    }
    void open(Link link);
    // What the program sent since the last clear: USB requests or serial bytes.
    void clearSent();
    QByteArray serialSent() const { return bytesOf(sim->received()); }
    QString writeFile(const QString& name, const QByteArray& content);
    QString editorText() { return child<QTextEdit>(*window, "textEditAWGCSV")->toPlainText(); }
    void setEditorText(const QString& text) {
        child<QTextEdit>(*window, "textEditAWGCSV")->setPlainText(text);
    }
    // click() returns after the button's handlers have run, including a modal window they opened,
    // so what the page does at once can be compared on the next line. It does nothing on a
    // disabled button.
    void click(const char* name) { child<QAbstractButton>(*window, name)->click(); }

    // Members are destroyed from the last to the first, so the window would still go before the
    // simulators and the session it uses.
    std::unique_ptr<IsolatedSession> session;
    QTemporaryDir files;
    std::shared_ptr<orvsim::Instrument> instrument;
    std::unique_ptr<orvsim::SerialInstrument> sim;
    std::unique_ptr<TellurineInterface> window;
};

void TestAwgPage::open(Link link) {
    // Stored settings are cleared before the window is built, so each row meets the page's default
    // values, such as the frequency of 1000 Hz.
    QSettings().clear();
    bus().reset();
    instrument = std::make_shared<orvsim::Instrument>();
    if (link == Link::Usb) {
        bus().plug(instrument);
        window = std::make_unique<TellurineInterface>();
        window->show();
        // The connection over USB is made after the window is shown, so the title is waited for.
        // Over serial, the click on Connect has finished the work and the title is checked
        // directly.
        QVERIFY(
            QTest::qWaitFor([&] { return window->windowTitle().endsWith(QLatin1String("USB Connected")); }));
    } else {
        sim = std::make_unique<orvsim::SerialInstrument>(instrument);
        std::string error;
        QVERIFY2(sim->start(error), error.c_str());
        window = std::make_unique<TellurineInterface>();
        window->show();
        QCoreApplication::processEvents(); // the start-up attempt over USB finds nothing
        click("radioButtonSerialPort");
        auto* ports = child<QComboBox>(*window, "comboBoxCOMPort");
        // The ports found on the computer running the test are replaced by the simulated one,
        // written as the port name, a colon and a description.
        ports->clear();
        ports->addItem(QString::fromStdString(sim->portName()) + QStringLiteral(": simulated instrument"));
        click("pushButtonConnect");
        QVERIFY(window->windowTitle().endsWith(QLatin1String("Serial port Connected")));
        // The bytes sent on connecting must have arrived before clearSent(), or they would turn up
        // in a later comparison of the whole wire.
        QVERIFY(sim->waitForReceived([](const auto& r) { return bytesOf(r).startsWith("papuq"); }));
    }
    QCoreApplication::processEvents();
    clearSent();
}

void TestAwgPage::clearSent() {
    bus().clearRequests();
    // There is no serial simulator on a USB row.
    if (sim)
        sim->clearReceived();
}

QString TestAwgPage::writeFile(const QString& name, const QByteArray& content) {
    const QString path = files.filePath(name);
    QFile file(path);
    // The number of bytes written is checked as well, and a failure ends the program, since a
    // QVERIFY cannot return from a function with a result. The file is closed when `file` goes out
    // of scope, before the page opens it.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TestAwgPage::waveformButtonsShowAndSelectTheirWave() {
    QFETCH(Link, link);
    open(link);
    const struct {
        const char* button;
        int code;
    } buttons[] = {{"radioButtonAWGSine", 1},
                   {"radioButtonAWGTriangle", 3},
                   {"radioButtonAWGSquare", 2},
                   {"radioButtonAWGExpo", 4},
                   {"radioButtonAWGNoise", 0}};
    for (const auto& b : buttons) {
        click(b.button);
        // The register is waited for because over the serial port the instrument takes the command
        // on its own time.
        QTRY_COMPARE(int(instrument->registerValue(37)), b.code);
        AwgWave shown{};
        const CustomWaveParse parsed = parseCustomWaveCsv(editorText(), shown);
        QVERIFY2(parsed.ok() && parsed.count == 256, b.button);
        // Noise has no fixed table to compare with, so for it only the count of 256 valid values
        // is checked.
        if (b.code != AwgNoise) {
            AwgWave table{};
            QVERIFY(builtinWaveTable(b.code, table));
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(shown), 256),
                     QByteArray(reinterpret_cast<const char*>(table), 256));
        }
    }
    // A new noise each time it is chosen (three alike: once in 2^32 runs).
    QSet<QString> noises{editorText()};
    for (int again = 0; again < 2; ++again) {
        // Choosing the sine in between makes the noise a new choice each time.
        click("radioButtonAWGSine");
        click("radioButtonAWGNoise");
        noises.insert(editorText());
    }
    QVERIFY(noises.size() > 1);

    // Custom with no custom text yet keeps what the editor shows.
    const QString shown = editorText();
    click("radioButtonAWGCustom");
    QTRY_COMPARE(int(instrument->registerValue(37)), 5);
    QCOMPARE(editorText(), shown);
}

// Whatever the user writes is the custom text, also while a built-in wave
// is shown; the program's own texts are not.
void TestAwgPage::customTextFollowsTheEditor() {
    open(Link::Usb);
    click("radioButtonAWGSine");
    // The text is written while the sine is selected and still has to become the custom text.
    setEditorText(QStringLiteral("1, 2, 3"));
    click("radioButtonAWGSquare");
    // The square's own text takes the editor but must not replace the custom text, which comes
    // back below.
    QCOMPARE(editorText(), builtinWaveText(AwgSquare));
    click("radioButtonAWGCustom");
    QCOMPARE(editorText(), QStringLiteral("1, 2, 3"));
    // The second round shows that putting the custom text back into the editor has not changed it
    // either.
    click("radioButtonAWGTriangle");
    click("radioButtonAWGCustom");
    QCOMPARE(editorText(), QStringLiteral("1, 2, 3"));
}

// A file opened and saved is the instrument's custom waveform byte for byte;
// a short one leaves zeros after its values, not the earlier wave's.
void TestAwgPage::savedFileIsWhatTheInstrumentKeeps() {
    QFETCH(Link, link);
    open(link);
    ModalAnswerer answers;

    click("radioButtonAWGSine");
    click("pushButtonAWGSaveCustom");
    AwgWave sine{};
    QVERIFY(builtinWaveTable(AwgSine, sine));
    QTRY_COMPARE(bytesOf(instrument->customWaveform()), QByteArray(reinterpret_cast<const char*>(sine), 256));

    // The file has a byte order mark, CRLF line ends and a comma directly before a line end. The
    // mark and the CRs must be gone from the editor, and ",\r\n" must count as one separator, so
    // that six values are read. The escape \xBF ends at the minus sign, which is not a hex digit.
    answers.path = writeFile(QStringLiteral("short.csv"), "\xEF\xBB\xBF-127, 0, 127\r\n5,\r\n-5, 100\r\n");
    click("pushButtonAWGOpenCSV");
    QCOMPARE(answers.dialogTitles, QStringList{QStringLiteral("Open File")});
    QCOMPARE(editorText(), QStringLiteral("-127, 0, 127\n5,\n-5, 100\n"));
    click("radioButtonAWGSquare");
    // The earlier upload of the sine is forgotten, so the single 'e' request counted below belongs
    // to the file's waveform.
    clearSent();
    click("radioButtonAWGCustom"); // the file is the custom text
    QCOMPARE(editorText(), QStringLiteral("-127, 0, 127\n5,\n-5, 100\n"));

    click("pushButtonAWGSaveCustom");
    // The instrument still holds the sine from the first save, so the 250 zeros show that the
    // whole waveform is replaced.
    const QByteArray expected = wave({-127, 0, 127, 5, -5, 100});
    QTRY_COMPARE(bytesOf(instrument->customWaveform()), expected);
    QTRY_COMPARE(int(instrument->registerValue(37)), 5);
    QVERIFY(child<QRadioButton>(*window, "radioButtonAWGCustom")->isChecked());
    QCOMPARE(child<QLabel>(*window, "labelConnectionInfo")->text(),
             QStringLiteral("Custom waveform saved: 6 values taken, the other 250 are 0."));
    QCOMPARE(answers.texts, QStringList());
    if (link == Link::Usb) {
        QCOMPARE(controlRequests('e').size(), 1);
    } else {
        const QByteArray upload = QByteArray("px") + expected + "q";
        // The clicks above also send commands over the wire, so the upload is searched for and not
        // compared with everything received. The 'e' must come directly behind the closing 'q'.
        QVERIFY(sim->waitForReceived([&](const auto& r) { return bytesOf(r).contains(upload + "e"); }));
    }
}

void TestAwgPage::failedUploadChangesNothing_data() {
    QTest::addColumn<Link>("link");
    QTest::addColumn<int>("usbFault"); // an orvsim::FaultKind on the bulk OUT, or -1
    QTest::addColumn<orvsim::SerialFaults>("serialFaults");

    // A default-made SerialFaults changes nothing; the USB rows carry it only to fill the column.
    orvsim::SerialFaults none;
    orvsim::SerialFaults readyReplaced;
    readyReplaced.uploadReadyReply = 'X';
    orvsim::SerialFaults noDone;
    noDone.uploadDoneReply = orvsim::NoReply;
    orvsim::SerialFaults lateDone;
    // The 'T' does come here, but after the program has stopped waiting, and must not be taken for
    // a success.
    lateDone.uploadDoneDelay = 2400ms;
    QTest::newRow("USB, stalled") << Link::Usb << int(orvsim::FaultKind::Stall) << none;
    QTest::newRow("USB, short") << Link::Usb << int(orvsim::FaultKind::ShortReply) << none;
    QTest::newRow("serial, 'X' for 'G'") << Link::Serial << -1 << readyReplaced;
    QTest::newRow("serial, no 'T'") << Link::Serial << -1 << noDone;
    QTest::newRow("serial, 'T' too late") << Link::Serial << -1 << lateDone;
}

void TestAwgPage::failedUploadChangesNothing() {
    QFETCH(Link, link);
    QFETCH(int, usbFault);
    QFETCH(orvsim::SerialFaults, serialFaults);
    open(link);
    ModalAnswerer answers;
    // The triangle gives a known state, code 3 in register 37, that the failed save must leave
    // alone.
    click("radioButtonAWGTriangle");
    QTRY_COMPARE(int(instrument->registerValue(37)), 3);
    const QString text = editorText();
    if (link == Link::Usb) {
        // The fault is set after connecting and applies to bulk transfers on endpoint 0x01 only,
        // so the sample stream on 0x81 is not hit. Its length of 100 lies within the 256 bytes of
        // a waveform.
        orvsim::Fault fault;
        fault.kind = orvsim::FaultKind(usbFault);
        fault.transfer = orvsim::TransferKind::Bulk;
        fault.endpoint = 0x01;
        fault.length = 100;
        bus().addFault(fault);
    } else {
        sim->setFaults(serialFaults);
    }
    clearSent();

    click("pushButtonAWGSaveCustom");
    QCOMPARE(answers.titles, QStringList{QStringLiteral("Save as Custom")});
    QCOMPARE(answers.texts, QStringList{QStringLiteral("The device did not take the waveform.")});
    QVERIFY(!child<QRadioButton>(*window, "radioButtonAWGCustom")->isChecked());
    QVERIFY(child<QRadioButton>(*window, "radioButtonAWGTriangle")->isChecked());
    QCOMPARE(editorText(), text);
    // A new instrument has no custom waveform, so empty means that nothing was kept from the
    // failed upload.
    QVERIFY(instrument->customWaveform().empty());
    QCOMPARE(int(instrument->registerValue(37)), 3);
    if (link == Link::Usb) {
        QCOMPARE(controlRequests('e').size(), 0);
        QCOMPARE(registerWrites(), (QList<QPair<int, int>>()));
        // The stream goes on.
        const int reads = bulkTransfers(0x81);
        // At least three more reads must follow, so that one still under way when the count was
        // taken does not pass for a running stream.
        QTRY_VERIFY(bulkTransfers(0x81) > reads + 2);
    } else {
        // Nothing after the resumed stream: a later command comes right behind.
        AwgWave samples{};
        QVERIFY(parseCustomWaveCsv(text, samples).ok());
        // The samples follow "px" only when the instrument has answered 'G'; with 'X' they are
        // held back. In both cases 'q' closes the upload, and 'h' is the forced trigger clicked
        // below. Comparing the whole wire shows that no 'e' was sent between them.
        const QByteArray wire = QByteArray("px") +
                                (serialFaults.uploadReadyReply == 'G'
                                     ? QByteArray(reinterpret_cast<const char*>(samples), AwgWaveLength)
                                     : QByteArray()) +
                                "qh";
        click("pushButtonForceTrigger");
        QVERIFY(sim->waitForReceived([&](const auto& r) { return bytesOf(r) == wire; }));
        QTRY_VERIFY(sim->streaming());
        const std::uint32_t units = sim->unitsSent();
        QTRY_VERIFY(sim->unitsSent() > units);
    }
}

void TestAwgPage::badTextIsRefused_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");

    const QString rule = QStringLiteral("\nA custom waveform is up to 256 whole numbers from -127 to 127, "
                                        "separated by commas or line breaks.");
    QStringList many;
    // 300 valid values, 44 more than a waveform holds, so that only their number can be the reason
    // for the refusal.
    for (int i = 0; i < 300; ++i)
        many << QStringLiteral("1");
    // Cut to one byte, 300 would become 44 and look valid, so the range must be checked before the
    // value is narrowed.
    QTest::newRow("300 does not wrap") << "1, 2, 300"
                                       << "Value 3, \"300\", is not a whole number from -127 to 127." + rule;
    // -128 would fit in a signed byte, but the allowed range is the same on both sides of zero.
    QTest::newRow("-128") << "-128"
                          << "Value 1, \"-128\", is not a whole number from -127 to 127." + rule;
    QTest::newRow("a decimal") << "1, 2.5"
                               << "Value 2, \"2.5\", is not a whole number from -127 to 127." + rule;
    QTest::newRow("a blank field") << "10, ,20"
                                   << "Value 2 is blank." + rule;
    QTest::newRow("markup is quoted as written")
        << "<b>1</b>"
        << "Value 1, \"<b>1</b>\", is not a whole number from -127 to 127." + rule;
    // A semicolon is no separator, so the whole text is one value. It is quoted up to its 24th
    // character, followed by an ellipsis, which is the three bytes E2 80 A6 in UTF-8.
    QTest::newRow("a long value is cut")
        << "1;2;3;4;5;6;7;8;9;10;11;12;13"
        << QString::fromUtf8(
               "Value 1, \"1;2;3;4;5;6;7;8;9;10;11;\xE2\x80\xA6\", is not a whole number from -127 "
               "to 127.") +
               rule;
    // Separators without a number are a blank first value, while a text with nothing in it gets
    // the message of the next row.
    QTest::newRow("nothing") << "\n, ,\n"
                             << "Value 1 is blank." + rule;
    QTest::newRow("empty") << ""
                           << "The text holds no values." + rule;
    QTest::newRow("300 values") << many.join(QLatin1Char(','))
                                << "The text holds more than 256 values." + rule;
}

// Nothing reaches the instrument, and the editor keeps the text to mend.
void TestAwgPage::badTextIsRefused() {
    QFETCH(QString, text);
    QFETCH(QString, message);
    open(Link::Usb);
    ModalAnswerer answers;
    click("radioButtonAWGSine");
    click("pushButtonAWGSaveCustom"); // an earlier upload the instrument keeps
    // A waveform is stored first, so that the checks at the end can tell "left alone" from "never
    // had one".
    QTRY_VERIFY(!instrument->customWaveform().empty());
    const QByteArray kept = bytesOf(instrument->customWaveform());
    setEditorText(text);
    clearSent();

    click("pushButtonAWGSaveCustom");
    QCOMPARE(answers.texts, QStringList{message});
    QCOMPARE(answers.titles, QStringList{QStringLiteral("Save as Custom")});
    QCOMPARE(bulkTransfers(0x01), 0);
    QCOMPARE(controlRequests('e').size(), 0);
    QCOMPARE(registerWrites(), (QList<QPair<int, int>>()));
    QCOMPARE(editorText(), text);
    QCOMPARE(bytesOf(instrument->customWaveform()), kept);
    // The instrument has the last upload and the kept waveform apart; neither may change, so a
    // refused text must not even be sent without being kept.
    QCOMPARE(bytesOf(instrument->uploadedWaveform()), kept);
}

void TestAwgPage::fileThatIsNoWaveIsRefused_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // empty: a pipe is made in the file's place
    QTest::addColumn<QString>("message");    // %1: the file's path

    // One byte more than 1 MiB, the smallest size that is refused.
    QTest::newRow("over 1 MiB") << "big.csv" << QByteArray(1024 * 1024 + 1, '1')
                                << "%1 is larger than 1 MiB: it is not a waveform text.";
    // In UTF-8 the byte E9 begins a sequence of three, and here nothing follows it.
    QTest::newRow("not UTF-8") << "latin1.csv" << QByteArray("1, 2, \xE9") << "%1 is not a UTF-8 text.";
    QTest::newRow("semicolons")
        << "semi.csv" << QByteArray("1;2;3")
        << "%1\nValue 1, \"1;2;3\", is not a whole number from -127 to 127.\nA custom "
           "waveform is up to 256 whole numbers from -127 to 127, separated by commas "
           "or line breaks.";
    QTest::newRow("a page of markup")
        << "page.txt" << QByteArray("<html><body><b>1</b></body></html>")
        << "%1\nValue 1, \"<html><body><b>1</b></bo\xE2\x80\xA6\", is not a whole number from -127 to "
           "127.\nA custom waveform is up to 256 whole numbers from -127 to 127, separated by commas or line "
           "breaks.";
    QTest::newRow("a pipe") << "pipe.csv" << QByteArray() << "Cannot open %1";
}

// The editor keeps what it had, so does the custom text, and nothing is sent.
void TestAwgPage::fileThatIsNoWaveIsRefused() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    open(Link::Usb);
    ModalAnswerer answers;
    setEditorText(QStringLiteral("4, 5, 6"));
    QString path = files.filePath(name);
    if (content.isEmpty())
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        path = writeFile(name, content);
    clearSent();

    answers.path = path;
    click("pushButtonAWGOpenCSV");
    QCOMPARE(answers.titles, QStringList{QStringLiteral("Open File")});
    QCOMPARE(answers.texts, QStringList{message.arg(path)});
    QCOMPARE(editorText(), QStringLiteral("4, 5, 6"));
    // The editor and the custom text are kept apart, so selecting another wave and coming back
    // shows that the second was not changed either.
    click("radioButtonAWGSine");
    click("radioButtonAWGCustom");
    QCOMPARE(editorText(), QStringLiteral("4, 5, 6"));
    QCOMPARE(bulkTransfers(0x01), 0);
    QFile::remove(path);
}

void TestAwgPage::frequencyReachesTheInstrument_data() {
    QTest::addColumn<Link>("link");
    QTest::addColumn<QString>("way");
    QTest::addColumn<uint>("fc"); // hundredths of a hertz
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("unit");

    // Each way of setting the frequency is tried over both links. The step goes from 1000.00 to
    // 1000.01 Hz, sent as 100001. The 100 Hz range turns the slider's 10 into 10 Hz, sent as 1000.
    for (Link link : {Link::Usb, Link::Serial}) {
        const char* l = link == Link::Usb ? "USB" : "serial";
        QTest::addRow("%s, typed", l) << link << "typed" << 300000u << "3.01204"
                                      << "kHz";
        QTest::addRow("%s, slid", l) << link << "slid" << 300000u << "3.01204"
                                     << "kHz";
        QTest::addRow("%s, stepped", l) << link << "stepped" << 100001u << "1.00401"
                                        << "kHz";
        QTest::addRow("%s, range", l) << link << "range" << 1000u << "10.00"
                                      << "Hz";
    }
    // The value is sent as typed, 200000 Hz as 20000000, and only the frequency shown is held to
    // 125 kHz.
    QTest::newRow("USB, typed beyond the timer") << Link::Usb << "typed 200000" << 20000000u << "125.00000"
                                                 << "kHz";
}

// Each way of setting the frequency sends it once, whole, and shows what
// the generator makes of it.
void TestAwgPage::frequencyReachesTheInstrument() {
    QFETCH(Link, link);
    QFETCH(QString, way);
    QFETCH(uint, fc);
    QFETCH(QString, shown);
    QFETCH(QString, unit);
    open(link);
    auto* spin = child<QDoubleSpinBox>(*window, "doubleSpinBoxAWGFrequency");
    QCOMPARE(spin->value(), 1000.0);

    if (way.startsWith(QLatin1String("typed"))) {
        // Committing depends on the box losing the keyboard focus, and focus is only given in an
        // active window.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        spin->setFocus();
        QTRY_VERIFY(spin->hasFocus());
        spin->selectAll();
        QTest::keyClicks(spin,
                         way == QLatin1String("typed") ? QStringLiteral("3000") : QStringLiteral("200000"));
        // Nothing while typing.
        QCOMPARE(controlRequests('c').size(), 0);
        // Leaving the box commits the value.
        QTest::mouseClick(child<QTextEdit>(*window, "textEditAWGCSV")->viewport(), Qt::LeftButton);
        QTRY_VERIFY(!spin->hasFocus());
    } else if (way == QLatin1String("slid")) {
        click("radioButtonAWGRange10kHz"); // 10 x 100 Hz: no change yet
        child<QSlider>(*window, "sliderAWGFrequency")->setValue(30);
    } else if (way == QLatin1String("stepped")) {
        spin->stepUp();
    } else {
        click("radioButtonAWGRange100Hz");
    }

    // Registers 40 to 43 hold the frequency with its lowest byte first: 300000 gives 224, 147, 4
    // and 0.
    for (int i = 0; i < 4; ++i)
        QTRY_COMPARE(int(instrument->registerValue(40 + i)), int((fc >> (8 * i)) & 0xFF));
    QCOMPARE(child<QLineEdit>(*window, "lineEditAWGActualFrequency")->text(), shown);
    QCOMPARE(child<QLabel>(*window, "labelAWGActualFrequencyUnit")->text(), unit);
    // Events still waiting are handled first, so that a second request for the same change would
    // be counted.
    QCoreApplication::processEvents();
    if (link == Link::Usb) {
        const QList<orvsim::Request> sent = controlRequests('c');
        QCOMPARE(sent.size(), 1);
        // The 32-bit number is split over the request's two 16-bit fields, high half in the value:
        // 300000 is sent as 4 and 37856.
        QCOMPARE(int(sent[0].value), int(fc >> 16));
        QCOMPARE(int(sent[0].index), int(fc & 0xFFFF));
    } else {
        const QByteArray wire = QByteArray("pc") + littleEndian32(fc) + "q";
        // And nothing after it: a later command comes right behind.
        click("pushButtonForceTrigger");
        QVERIFY2(sim->waitForReceived([&](const auto& r) { return bytesOf(r) == wire + "h"; }),
                 serialSent().toHex(' ').constData());
    }
}

void TestAwgPage::sweepShowsItsRangeInTheSweptUnit_data() {
    QTest::addColumn<QString>("sweep");
    QTest::addColumn<int>("timeBase");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("unit");

    // The sweep runs from slider value 64 to 128.
    QTest::newRow("frequency, time base 6") << "checkBoxSweepFrequency" << 6 << "3.99872"
                                            << "7.99744"
                                            << "kHz";
    QTest::newRow("frequency, time base 7") << "checkBoxSweepFrequency" << 7 << "2000"
                                            << "4000"
                                            << "Hz";
    QTest::newRow("amplitude") << "checkBoxSweepAmplitude" << 7 << "1"
                               << "2"
                               << "V";
    // The offset falls as the slider rises and is zero at 128: (128 - 64) * 0.01563 V = 1.00032 V
    // at the start of the sweep.
    QTest::newRow("offset") << "checkBoxSweepOffset" << 7 << "1.00032"
                            << "0"
                            << "V";
    QTest::newRow("duty cycle") << "checkBoxSweepDutyCycle" << 7 << "25.0003"
                                << "50.0006"
                                << "%";
}

void TestAwgPage::sweepShowsItsRangeInTheSweptUnit() {
    QFETCH(QString, sweep);
    QFETCH(int, timeBase);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, unit);
    open(Link::Usb);
    child<QSlider>(*window, "sliderSampling")->setValue(timeBase);
    // The end is set before the start, because the page does not let the start go above the end.
    child<QSlider>(*window, "sliderSweepEnd")->setValue(128);
    child<QSlider>(*window, "sliderSweepStart")->setValue(64);
    child<QAbstractButton>(*window, qPrintable(sweep))->click();

    QCOMPARE(child<QLineEdit>(*window, "lineEditSweepStart")->text(), start);
    QCOMPARE(child<QLineEdit>(*window, "lineEditSweepEnd")->text(), end);
    QCOMPARE(child<QLabel>(*window, "labelSweepStartUnit")->text(), unit);
    QCOMPARE(child<QLabel>(*window, "labelSweepEndUnit")->text(), unit);
}

void TestAwgPage::sweepStartStaysBelowTheEnd() {
    open(Link::Usb);
    auto* start = child<QSlider>(*window, "sliderSweepStart");
    auto* end = child<QSlider>(*window, "sliderSweepEnd");
    // Raising the end first leaves room for the start at 50.
    end->setValue(100);
    start->setValue(50);
    QCOMPARE(int(instrument->registerValue(33)), 50);
    QCOMPARE(int(instrument->registerValue(34)), 100);
    clearSent();

    // 120 lies above the end and is held at 100. A single write with 100 shows that the refused
    // value never reached the instrument.
    start->setValue(120);
    QCOMPARE(start->value(), 100);
    // The handle's position is kept apart from the value in a slider, so it is checked that the
    // handle has moved back too.
    QCOMPARE(start->sliderPosition(), 100);
    QCOMPARE(registerWrites(), (QList<QPair<int, int>>{{33, 100}}));

    clearSent();
    // The start now stands at 100, so the end cannot go below it; both may be equal.
    end->setValue(20);
    QCOMPARE(end->value(), 100);
    QCOMPARE(registerWrites(), (QList<QPair<int, int>>{{34, 100}}));

    child<QSlider>(*window, "sliderSweepSpeed")->setValue(9);
    QCOMPARE(child<QLineEdit>(*window, "lineEditSweepSpeed")->text(), QStringLiteral("9"));
    QCOMPARE(int(instrument->registerValue(35)), 9);
}

// This main function creates a QApplication, which the widgets need.
QTEST_MAIN(TestAwgPage)
#include "tst_awgpage.moc"

// Controls and instrument registers in step, against the simulated
// instrument: every control change sends one write of its whole register
// group, a read-back sets the controls and sends nothing back, and the
// commands that re-read the instrument do so.

#include "../app/windowfixture.h"
#include "registerbindings.h"
#include "registermap.h"
#include "registerwriteguard.h"
#include "siminstrument.h"
#include "tellurineinterface.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QSlider>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTest>
#include <QThreadPool>

#include <map>
#include <memory>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// Drives the window's controls by object name and judges the outcome by the requests logged on
// this one shared bus. A test sets registers on the instrument directly, which logs no request,
// then has the window read them back with 'u' or changes a control, and compares the logged writes
// in order. The log keeps what earlier steps sent, so it has to be cleared between preparing a
// state and taking the step under test.
orvsim::Bus& bus() {
    return orvsim::Bus::instance();
}

// For a register write, index is the register number and value the byte sent. The defaulted
// equality lets QCOMPARE compare whole lists, so a missing, extra or reordered write fails the
// test.
struct Write {
    int request;
    int index;
    int value;
    bool operator==(const Write&) const = default;
};

// Qt Test finds this overload through the argument's namespace and prints a mismatch with it, then
// frees the returned string. Values come out in decimal: a write of 0x19 to register 1 reads
// "b(index 1, value 25)".
char* toString(const Write& w) {
    return QTest::toString(
        QStringLiteral("%1(index %2, value %3)").arg(QChar(w.request)).arg(w.index).arg(w.value));
}

// The writes of register values the bus saw: 'b', and the wide ones 'c' and 'j'.
QList<Write> registerWrites() {
    // Entries keep the order in which the bus logged them, which matters where one action writes
    // two registers.
    QList<Write> found;
    for (const orvsim::Request& r : bus().requests()) {
        if (r.kind == orvsim::TransferKind::Control &&
            (r.request == 'b' || r.request == 'c' || r.request == 'j'))
            found.append({r.request, r.index, r.value});
    }
    return found;
}

// Counts control transfers since the log was last cleared, so bulk reads do not disturb the
// number.
int requestCount(int request) {
    int n = 0;
    for (const orvsim::Request& r : bus().requests())
        n += (r.kind == orvsim::TransferKind::Control && r.request == request) ? 1 : 0;
    return n;
}

// A missing name ends the run through qFatal, so callers need no null check. The type is not
// checked here: a later qobject_cast to the wrong class still gives null.
QObject* widget(QObject& window, const QString& name) {
    QObject* found = window.findChild<QObject*>(name);
    if (!found)
        qFatal("no %s in the window", qPrintable(name));
    return found;
}

// A user action on a control, as "click", "toggle" (a checkable group box),
// "value=N", "index=N" (a programmatic index change) or "activate=N" (a
// choice in the list).
void act(QObject& window, const QString& name, const QString& action) {
    QObject* target = widget(window, name);
    // "value=0.4096" splits into the verb "value" and the argument "0.4096". "click" has no equals
    // sign, so its argument is empty and is not used.
    const QString verb = action.section(QLatin1Char('='), 0, 0);
    const QString argument = action.section(QLatin1Char('='), 1);
    if (verb == QLatin1String("click")) {
        qobject_cast<QAbstractButton*>(target)->click();
    } else if (verb == QLatin1String("toggle")) {
        auto* box = qobject_cast<QGroupBox*>(target);
        // setChecked emits toggled but not clicked, so the clicked signal is raised by hand, with
        // the state the box has just taken.
        box->setChecked(!box->isChecked());
        QMetaObject::invokeMethod(box, "clicked", Q_ARG(bool, box->isChecked()));
    } else if (verb == QLatin1String("value")) {
        // The property system converts the number to the property's own type, so the same verb
        // serves an integer slider and a double spin box. The target must declare "value": on any
        // other object Qt would quietly add a dynamic property of that name.
        target->setProperty("value", argument.toDouble());
    } else if (verb == QLatin1String("index")) {
        // This emits currentIndexChanged when the index really moves, and never activated, so
        // slots that listen for a user's choice need the "activate" verb.
        qobject_cast<QComboBox*>(target)->setCurrentIndex(argument.toInt());
    } else if (verb == QLatin1String("activate")) {
        auto* combo = qobject_cast<QComboBox*>(target);
        // The index moves first, so a slot on activated already finds the new item current. The
        // signal goes out even if the index was the same before, as when a user picks the current
        // item again.
        combo->setCurrentIndex(argument.toInt());
        QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, argument.toInt()));
    } else {
        qFatal("unknown action %s", qPrintable(action));
    }
}

// The register groups whose every control is driven from the oscilloscope,
// sniffer and sweep controls.
const int syncedGroups[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 21, 24, 28};

using GroupStates = std::map<int, RegisterState>;

// Takes the groups from the controls, not from the instrument. The states are held by value, so
// they outlive the window they were read from.
GroupStates gatherGroups(const QObject& window) {
    GroupStates states;
    for (int number : syncedGroups)
        RegisterMap::gather(window, number, states[number]);
    return states;
}

// Gives one entry for each differing field, so a group can appear several times. Both maps need an
// entry for every synced group, because at() throws on a missing one.
QStringList groupDifferences(const GroupStates& before, const GroupStates& after) {
    QStringList differences;
    for (int number : syncedGroups) {
        for (RegisterField field : RegisterMap::groupFields(number)) {
            const QVariant l = registerFieldValue(before.at(number), field);
            const QVariant r = registerFieldValue(after.at(number), field);
            if (l != r)
                differences << QStringLiteral("%1 %2: %3 / %4")
                                   .arg(number)
                                   .arg(QLatin1String(registerFieldName(field)), l.toString(), r.toString());
        }
    }
    return differences;
}

} // namespace

// QObject has to stay the first base, as moc requires. The window itself belongs to the fixture,
// while the simulated instrument is held here.
class TestRegisterSync : public QObject, WindowFixture {
    Q_OBJECT

private slots:
    // If this fails, Qt Test runs none of the test functions.
    void initTestCase() { QVERIFY(startSession()); }

    // Runs before every test function and every data row, so no row sees settings, registers or
    // requests of an earlier one. The settings are emptied before the window is built, since it
    // could otherwise start from stored values.
    void init() {
        QSettings().clear();
        bus().reset();
        orvsim::InstrumentConfig config;
        config.framePeriod = std::chrono::microseconds(-1); // no frames: nothing but commands
        instrument = std::make_shared<orvsim::Instrument>(config);
        bus().plug(instrument);
        openWindow();
    }

    void cleanup() {
        endTest();
        instrument.reset();
    }

    void guardRestoresTheEarlierValue();

    void readBackSendsNothingBack_data();
    void readBackSendsNothingBack();
    void shortReadBackChangesNothing();

    void controlWritesItsWholeGroup_data();
    void controlWritesItsWholeGroup();

    void settingsSurviveAFreshWindow();

    void logicSourceLeavesTheAnalogueModes();
    void autoSetupTwiceReadsBackTwice();
    void restoreSettingsReadsBack();
    void counterSourceFromTheButtons();
    void commandsGoOutOnce_data();
    void commandsGoOutOnce();
    void runStopToggles();

private:
    // Leaves a connected window and an empty log. The log must hold no 'u' on entry, or the wait
    // below would end before this window has read anything.
    void openWindow() {
        window = std::make_unique<TellurineInterface>();
        window->show();
        // The first connection runs on the first pass of the event loop and
        // reads the settings back before it returns.
        QVERIFY(QTest::qWaitFor([] { return requestCount('u') >= 1; }, 5000));
        // Lets events left over from the connection run before the log is cleared, so that their
        // requests are not counted against the test.
        QCoreApplication::processEvents();
        bus().clearRequests();
    }

    // Calls the slot by name through the meta-object, and directly, since caller and window share
    // a thread. The check covers only that the slot was found and called; whether the read
    // succeeded shows in the controls.
    void readBack() { QVERIFY(QMetaObject::invokeMethod(window.get(), "readDeviceSettings")); }

    // Returns null if the named object is of another type; a name that does not exist has already
    // ended the run in widget().
    template <typename T> T* find(const char* name) {
        return qobject_cast<T*>(widget(*window, QLatin1String(name)));
    }

    // The same object that is plugged into the bus, so a test can change registers behind the
    // window's back and see what a write left there.
    std::shared_ptr<orvsim::Instrument> instrument;
};

void TestRegisterSync::guardRestoresTheEarlierValue() {
    bool flag = false;
    {
        // The guard raises the flag and puts back what it found. The inner guard finds true and so
        // restores true; one that simply cleared the flag would fail the check after the inner
        // scope.
        const RegisterWriteGuard outer(flag);
        QVERIFY(flag);
        {
            const RegisterWriteGuard inner(flag);
            QVERIFY(flag);
        }
        QVERIFY2(flag, "an inner read-back must not lift the outer one's suppression");
    }
    QVERIFY(!flag);

    try {
        // Stack unwinding destroys the guard before the handler runs, so the flag must be down
        // again although the scope was left early.
        const RegisterWriteGuard guard(flag);
        throw std::runtime_error("left by an exception");
    } catch (const std::runtime_error&) {
    }
    QVERIFY(!flag);
}

// Fixture blocks a user meets: each read back, the controls show it and not
// one register write goes out.
void TestRegisterSync::readBackSendsNothingBack_data() {
    QTest::addColumn<QVariantMap>("registers"); // number -> value
    QTest::addColumn<QVariantMap>("expected");  // "objectName.property" -> value

    // Register 8 at 0 has its top three bits clear, which is meter mode. This row and the next
    // differ only in the top bit of register 11, which moves the meter from page 1 to page 2.
    QTest::newRow("meter mode on the VDC page")
        << QVariantMap{{"8", 0x00}, {"11", 0x41}}
        << QVariantMap{{"tabWidgetMain.currentIndex", 2}, {"tabWidgetMeter.currentIndex", 1}};
    QTest::newRow("meter mode counting pulses") << QVariantMap{{"8", 0x00}, {"11", 0xC1}}
                                                << QVariantMap{{"tabWidgetMain.currentIndex", 2},
                                                               {"tabWidgetMeter.currentIndex", 2},
                                                               {"radioButtonCounterPulses.checked", true}};
    QTest::newRow("sniffer running on UART")
        << QVariantMap{{"11", 0x08}, {"32", 2}}
        << QVariantMap{{"tabWidgetMain.currentIndex", 3}, {"tabWidgetSniffer.currentIndex", 2}};
    // Each of these fires a value-changed slot that writes its register.
    QTest::newRow("a set-up that moves sliders, lists and spin boxes")
        << QVariantMap{{"0", 15}, {"3", 0x05}, {"7", 0x43}, {"10", 0x0B}, {"12", 4},
                       {"13", 5}, {"21", 50},  {"24", 1},   {"28", 100}}
        << QVariantMap{{"sliderSampling.value", 15},
                       {"sliderCHDPull.value", 1},
                       {"comboBoxGrid.currentIndex", 3},
                       {"comboBoxUARTBaud.currentIndex", 3},
                       {"sliderCH1Gain.value", 4},
                       {"sliderCH2Gain.value", 5},
                       {"doubleSpinBoxTriggerHold.value", 50},
                       {"comboBoxTriggerSource.currentIndex", 1},
                       {"doubleSpinBoxTriggerTimeout.value", 101 * 0.04096}};
    // The controls fall back or stop at their limit: four bytes of 0xFF are 42949672.95 Hz, shown
    // as 200000. The registers must still hold the odd values afterwards, because showing a
    // substitute may not write it to the instrument.
    QTest::newRow("values beyond what the controls show")
        << QVariantMap{{"0", 30},    {"12", 9},    {"24", 15},   {"37", 9},
                       {"40", 0xFF}, {"41", 0xFF}, {"42", 0xFF}, {"43", 0xFF}}
        << QVariantMap{{"sliderSampling.value", 8}, // the instrument's earlier time base
                       {"sliderCH1Gain.value", 2},
                       {"comboBoxTriggerSource.currentIndex", 0},
                       {"radioButtonAWGCustom.checked", true},
                       {"doubleSpinBoxAWGFrequency.value", 200000.0}};
    // The four bytes are hundredths of a hertz, lowest byte first: 0xC0 + 0xE1 * 256 + 0xE4 *
    // 65536 = 15000000, which is 150000.00 Hz.
    QTest::newRow("a frequency above 100 kHz is shown as the generator runs it")
        << QVariantMap{{"40", 0xC0}, {"41", 0xE1}, {"42", 0xE4}, {"43", 0x00}} // 150000.00 Hz
        << QVariantMap{{"doubleSpinBoxAWGFrequency.value", 150000.0},
                       {"radioButtonAWGRange100kHz.checked", true}};
    // Register numbers are written as text because a QVariantMap has string keys. With 0xFF the
    // mode bits of register 8 are set too, so this row is not meter mode and the time base and
    // gains are compared as well.
    QVariantMap allOnes;
    for (int n = 0; n < DeviceRegisters::count; ++n)
        allOnes.insert(QString::number(n), 0xFF);
    QTest::newRow("every bit set") << allOnes
                                   << QVariantMap{{"groupBoxCH1.checked", true},
                                                  {"checkBoxCH1Invert.checked", true},
                                                  {"checkBoxCHD7.checked", true},
                                                  {"checkBoxXYMode.checked", true}};
}

void TestRegisterSync::readBackSendsNothingBack() {
    QFETCH(QVariantMap, registers);
    QFETCH(QVariantMap, expected);
    // The map runs in string order, "10" before "2", which does no harm as the window reads
    // nothing until all registers are set.
    for (auto it = registers.cbegin(); it != registers.cend(); ++it)
        instrument->setRegister(it.key().toInt(), quint8(it.value().toInt()));
    const orvsim::RegisterBlock before = instrument->registers();

    readBack();
    // A write that a slot had queued would go out here, so it is in the log before the log is
    // checked.
    QCoreApplication::processEvents();

    QCOMPARE(registerWrites(), QList<Write>());
    orvsim::RegisterBlock after = instrument->registers();
    // The test uses the block as it was before the read-back. With these three bits clear, the
    // self-ranged registers are copied over from it and drop out of the comparison; with 0x20, for
    // one, they are compared like the rest.
    if ((before[DeviceRegisters::fftOption] & 0xE0) == 0) {
        // In meter mode the instrument ranges its time base and gains itself.
        for (int ranged : {DeviceRegisters::samplingRate, DeviceRegisters::gainCh1, DeviceRegisters::gainCh2})
            after[size_t(ranged)] = before[size_t(ranged)];
    }
    // Covers the whole block, including registers that no expected control value mentions.
    QCOMPARE(after, before);
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const QString name = it.key().section(QLatin1Char('.'), 0, 0);
        const QByteArray property = it.key().section(QLatin1Char('.'), 1).toLatin1();
        // Both sides are compared as text, so an expected integer 50 matches a spin box's double
        // 50, and true matches a checked button.
        QCOMPARE(widget(*window, name)->property(property).toString(), it.value().toString());
    }
}

// One byte short of the block is a failed read: nothing is loaded from it,
// and the controls still drive the instrument afterwards.
void TestRegisterSync::shortReadBackChangesNothing() {
    instrument->setRegister(DeviceRegisters::ch1Option, 0x19);
    instrument->setRegister(DeviceRegisters::fftOption, 0x00); // meter mode
    orvsim::Fault fault;
    fault.kind = orvsim::FaultKind::ShortReply;
    fault.request = 'u';
    // The reply is cut by a single byte, so the two registers set above do arrive. Only the check
    // of the length keeps them from being loaded.
    fault.length = DeviceRegisters::count - 1;
    bus().addFault(fault);

    readBack();
    QCOMPARE(find<QAbstractButton>("checkBoxCH1Invert")->isChecked(), false);
    QCOMPARE(find<QTabWidget>("tabWidgetMain")->currentIndex(), 0);

    find<QAbstractButton>("checkBoxCH1AC")->click();
    // 0x09 is the untouched 0x01 plus 0x08 for AC. Had the short block been loaded, the controls
    // would have held 0x19 and the click would have taken AC off, sending 0x11.
    QCOMPARE(registerWrites(), (QList<Write>{{'b', 1, 0x09}}));

    bus().clearRequests();
    // The click above wrote 0x09 over this register, so the value is set again. The next read has
    // to be whole, which relies on the fault having been used up by the first one.
    instrument->setRegister(DeviceRegisters::ch1Option, 0x19);
    readBack(); // a whole block now
    QVERIFY(find<QAbstractButton>("checkBoxCH1Invert")->isChecked());
    find<QAbstractButton>("checkBoxCH1Average")->click();
    // 0x39 is the loaded 0x19 plus 0x20 for averaging, which shows that the group is built from
    // what was read back.
    QCOMPARE(registerWrites(), (QList<Write>{{'b', 1, 0x39}}));
}

// Each control, its group preset through a read-back to a state the control's
// own change does not touch, sends one write that carries the whole group.
void TestRegisterSync::controlWritesItsWholeGroup_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("presetRegister");
    QTest::addColumn<int>("presetValue");
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("value");

    // The strings are converted because the columns are declared as QString, and Qt Test stops on
    // a value of another type.
    auto row = [](const char* name, const char* control, const char* action, int presetRegister,
                  int presetValue, int reg, int value) {
        QTest::newRow(name) << QString::fromLatin1(control) << QString::fromLatin1(action) << presetRegister
                            << presetValue << reg << value;
    };
    // A click flips the control, so the preset decides the direction: here bit 0x10 is clear and
    // gets set, 0x09 to 0x19.
    row("CH1 invert keeps AC", "checkBoxCH1Invert", "click", 1, 0x09, 1, 0x19);
    row("CH1 subtract keeps math on", "radioButtonCH1Subtract", "click", 1, 0x41, 1, 0xC1);
    row("CH2 off keeps average", "groupBoxCH2", "toggle", 2, 0x21, 2, 0x20);
    row("CH2 multiply", "radioButtonCH2Multiply", "click", 2, 0xC1, 2, 0x41);
    row("logic invert keeps pull-down", "checkBoxCHDInvert", "click", 3, 0x07, 3, 0x17);
    row("logic pull-up keeps invert", "sliderCHDPull", "value=0", 3, 0x11, 3, 0x13);
    row("logic bit 3 off keeps the others", "checkBoxCHD3", "click", 4, 0x0F, 4, 0x07);
    // A list position is not the code in the register: item 2 is sent as 1 in the low bits, 0x88
    // to 0x89.
    row("trigger type keeps falling edge", "comboBoxTriggerType", "activate=2", 5, 0x88, 5, 0x89);
    row("trigger mode keeps single", "comboBoxTriggerMode", "activate=5", 5, 0x83, 5, 0x43);
    row("circular buffer keeps auto rising", "checkBoxSnifferCircular", "click", 5, 0x84, 5, 0x94);
    row("roll mode keeps the time cursors", "checkBoxRollMode", "click", 6, 0x20, 6, 0x21);
    row("single sniff keeps roll mode", "radioButtonSnifferSingle", "click", 6, 0x01, 6, 0x81);
    row("display flip keeps grid and vectors", "checkBoxDisplayFlip", "click", 7, 0x42, 7, 0x52);
    row("grid keeps invert and vectors", "comboBoxGrid", "index=1", 7, 0x48, 7, 0x49);
    row("FFT log keeps the spectrum on", "checkBoxFFTLogY", "click", 8, 0xA0, 8, 0xA8);
    row("FFT window on picks Hamming", "groupBoxFFTWindow", "toggle", 8, 0x20, 8, 0x21);
    row("FFT window off sends no window", "groupBoxFFTWindow", "toggle", 8, 0x22, 8, 0x20);
    // Choosing a window replaces the earlier one: 0x01 goes, 0x04 comes, and 0xA0 stays, so 0xA1
    // becomes 0xA4.
    row("Blackman keeps the spectrum on", "radioButtonFFTBlackman", "click", 8, 0xA1, 8, 0xA4);
    // The two views exclude each other: setting 0x40 has to clear 0x20, or the register would read
    // 0x60.
    row("XY mode leaves the time view", "checkBoxXYMode", "click", 8, 0x20, 8, 0x40);
    row("sweep ping-pong keeps frequency", "checkBoxSweepPingPong", "click", 9, 0x10, 9, 0x18);
    row("UART baud keeps the data bits", "comboBoxUARTBaud", "index=3", 10, 0x08, 10, 0x0B);
    row("SPI select invert keeps the baud", "checkBoxSPIInvertSS", "click", 10, 0x02, 10, 0x22);
    row("time base", "sliderSampling", "value=12", 0, 8, 0, 12);
    row("CH2 gain", "sliderCH2Gain", "value=5", 13, 2, 13, 5);
    row("trigger hold", "doubleSpinBoxTriggerHold", "value=20", 21, 0, 21, 20);
    // The register holds the number of 0.04096 s steps less one: 0.4096 s is 10 steps, sent as 9.
    row("trigger time-out", "doubleSpinBoxTriggerTimeout", "value=0.4096", 28, 24, 28, 9);
    // Logic bits follow the two channels and two is added to their number, so bit 3 is sent as 5.
    row("counter on logic bit 3", "radioButtonCounterSource3", "click", 24, 10, 24, 5);
    // The preset and the written register differ on purpose: moving to CH2 leaves the trigger mode
    // valid, so register 5 must not be sent again.
    row("trigger on CH2", "comboBoxTriggerSource", "index=1", 5, 0xC4, 24, 1);
    // The generator's levels: 1 V is 32 steps, sent negated; 25 % is 64 of
    // 128 per 50 %; +1 V of offset is -64 steps of 0.50016/32 V.
    row("AWG amplitude 1 V", "doubleSpinBoxAWGAmplitude", "value=1", 36, 0xC0, 36, 0xE0);
    // The slider counts the same steps as the spin box, so 32 gives the same byte: 256 - 32 =
    // 0xE0.
    row("AWG amplitude slider at 32 steps", "sliderAWGAmplitude", "value=32", 36, 0xC0, 36, 0xE0);
    row("AWG duty cycle 25 %", "doubleSpinBoxAWGDutyCycle", "value=25", 38, 128, 38, 0x40);
    // A negative step count is sent as its two's complement byte: 256 - 64 = 0xC0.
    row("AWG offset +1 V", "doubleSpinBoxAWGOffset", "value=1", 39, 0x00, 39, 0xC0);
}

void TestRegisterSync::controlWritesItsWholeGroup() {
    QFETCH(QString, control);
    QFETCH(QString, action);
    QFETCH(int, presetRegister);
    QFETCH(int, presetValue);
    QFETCH(int, reg);
    QFETCH(int, value);

    instrument->setRegister(presetRegister, quint8(presetValue));
    // The read-back brings the controls to the preset. Without it the write would carry the
    // window's old state of the group.
    readBack();
    bus().clearRequests();

    act(*window, control, action);
    QCOMPARE(registerWrites(), (QList<Write>{{'b', reg, value}}));
    // The log shows what was sent; this shows that the instrument took it.
    QCOMPARE(int(instrument->registerValue(reg)), value);
}

// What a user set is what a fresh window shows after it reconnects to the
// same instrument.
void TestRegisterSync::settingsSurviveAFreshWindow() {
    // The order counts: Qt disables the children of an unchecked group box, and click() does
    // nothing on a disabled button. The group boxes therefore come before the radio buttons of the
    // same block.
    const struct {
        const char* control;
        const char* action;
    } actions[] = {
        {"sliderSampling", "value=14"},
        {"sliderCH1Gain", "value=5"},
        {"sliderCH2Gain", "value=1"},
        {"checkBoxCH1Invert", "click"},
        {"checkBoxCH1Average", "click"},
        {"groupBoxCH1Math", "toggle"},
        {"groupBoxCH2Math", "toggle"},
        {"radioButtonCH2Subtract", "click"},
        {"checkBoxCHDThick0", "click"},
        {"sliderCHDPull", "value=2"},
        {"checkBoxCHD5", "click"},
        {"checkBoxCHD6", "click"},
        {"comboBoxTriggerType", "activate=3"},
        {"comboBoxTriggerMode", "activate=1"},
        {"checkBoxRollMode", "click"},
        {"radioButtonSnifferSingle", "click"},
        {"checkBoxElasticTrace", "click"},
        {"comboBoxGrid", "index=3"},
        {"checkBoxShowSettings", "click"},
        {"groupBoxFFTWindow", "toggle"},
        {"radioButtonFFTHann", "click"},
        {"checkBoxFFTIQ", "click"},
        {"checkBoxSweepFrequency", "click"},
        {"checkBoxSweepOffset", "click"},
        {"comboBoxUARTBaud", "index=2"},
        {"spinBoxUARTDataBits", "value=7"},
        {"doubleSpinBoxTriggerHold", "value=33"},
        {"doubleSpinBoxTriggerTimeout", "value=1.2288"},
        {"comboBoxTriggerSource", "index=1"},
    };
    const GroupStates initial = gatherGroups(*window);
    for (const auto& a : actions)
        act(*window, QLatin1String(a.control), QLatin1String(a.action));

    // Must be taken before the window closes, since the states are read from its controls.
    const GroupStates set = gatherGroups(*window);
    // Every group took part.
    QCOMPARE(groupDifferences(initial, set).size() >= int(std::size(syncedGroups)), true);

    // The instrument stays plugged in and keeps its registers, and the stored settings are not
    // emptied as they are in init().
    closeWindow();
    openWindow();
    const QStringList differences = groupDifferences(set, gatherGroups(*window));
    QVERIFY2(differences.isEmpty(), qPrintable(differences.join(QLatin1String("; "))));
}

// A logic bit or EXT cannot trigger on a slope or a window: the mode falls
// back to the rising edge, and those items come back only for CH1 and CH2.
void TestRegisterSync::logicSourceLeavesTheAnalogueModes() {
    auto* mode = find<QComboBox>("comboBoxTriggerMode");
    auto* source = find<QComboBox>("comboBoxTriggerSource");
    // Starts from an item that a logic source does not allow, so that the fallback has something
    // to change.
    act(*window, QStringLiteral("comboBoxTriggerMode"), QStringLiteral("activate=5")); // Window
    bus().clearRequests();

    source->setCurrentIndex(2); // Bit 0
    QCOMPARE(mode->currentIndex(), 0);
    // The source goes out first, then the mode group with the rising edge, 0x84.
    QCOMPARE(registerWrites(), (QList<Write>{{'b', 24, 2}, {'b', 5, 0x84}}));
    // The combo box keeps the enabled state of its items in its model, which has to be a
    // QStandardItemModel for this.
    auto* items = qobject_cast<QStandardItemModel*>(mode->model());
    QVERIFY(items);
    for (int item = 3; item <= 5; ++item)
        QVERIFY(!items->item(item)->isEnabled());

    bus().clearRequests();
    source->setCurrentIndex(0); // CH1
    QCOMPARE(mode->currentIndex(), 0);
    // The items are allowed again, but Window is not chosen again, so the mode stays on the rising
    // edge and register 5 is not sent.
    QCOMPARE(registerWrites(), (QList<Write>{{'b', 24, 0}}));
    for (int item = 3; item <= 5; ++item)
        QVERIFY(items->item(item)->isEnabled());
}

void TestRegisterSync::autoSetupTwiceReadsBackTwice() {
    auto* button = find<QAbstractButton>("pushButtonAuto");
    button->click();
    button->click();
    QCOMPARE(requestCount('i'), 2);
    // The event loop has not run since the clicks, so a delayed read cannot have started yet.
    QCOMPARE(requestCount('u'), 0); // not before the instrument has settled
    // Waits for exactly two, so a second click that replaced the first one's pending read would
    // run into the time-out.
    QVERIFY(QTest::qWaitFor([] { return requestCount('u') == 2; }, 10000));
    QCoreApplication::processEvents();
    // The time base is the instrument's own choice, so the slider is compared with its register
    // and not with a fixed number.
    QCOMPARE(find<QSlider>("sliderSampling")->value(), int(instrument->registerValue(0)));
    QCOMPARE(registerWrites(), QList<Write>());
}

void TestRegisterSync::restoreSettingsReadsBack() {
    orvsim::RegisterBlock stored = orvsim::defaultRegisters();
    stored[DeviceRegisters::samplingRate] = 15;
    stored[DeviceRegisters::ch1Option] = 0x11; // CH1 on, inverted
    // The stored block is separate from the live registers, so the controls can show these values
    // only after 'k' has restored them and 'u' has read them.
    instrument->setStoredRegisters(stored);

    find<QAbstractButton>("pushButtonRestoreSettings")->click();
    QCOMPARE(requestCount('k'), 1);
    QVERIFY(QTest::qWaitFor([] { return requestCount('u') == 1; }, 5000));
    QCoreApplication::processEvents();
    QCOMPARE(find<QSlider>("sliderSampling")->value(), 15);
    QVERIFY(find<QAbstractButton>("checkBoxCH1Invert")->isChecked());
    QCOMPARE(registerWrites(), QList<Write>());
}

// Without a value the source comes from the counter buttons: bit 3 is 5.
void TestRegisterSync::counterSourceFromTheButtons() {
    // setChecked does not emit clicked, so the button's own write stays out and the single write
    // below comes from sendTSource.
    find<QAbstractButton>("radioButtonCounterSource3")->setChecked(true);
    QVERIFY(QMetaObject::invokeMethod(window.get(), "sendTSource"));
    QCOMPARE(registerWrites(), (QList<Write>{{'b', 24, 5}}));
}

void TestRegisterSync::commandsGoOutOnce_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("request");
    // The column is declared int, so the character is converted to match it.
    QTest::newRow("force trigger") << QStringLiteral("pushButtonForceTrigger") << int('h');
    QTest::newRow("stop a running scope") << QStringLiteral("pushButtonStartStop") << int('f');
}

void TestRegisterSync::commandsGoOutOnce() {
    QFETCH(QString, button);
    QFETCH(int, request);
    // The log is already empty here, because openWindow() clears it at its end.
    qobject_cast<QAbstractButton*>(widget(*window, button))->click();
    QCOMPARE(requestCount(request), 1);
    QCOMPARE(registerWrites(), QList<Write>());
}

// Run/stop alternates between the two commands, and the button follows.
void TestRegisterSync::runStopToggles() {
    auto* button = find<QAbstractButton>("pushButtonStartStop");
    button->click();
    QCOMPARE(requestCount('f'), 1);
    QCOMPARE(button->text(), QStringLiteral("STOPPED"));
    QCOMPARE(button->property("runState").toString(), QStringLiteral("stopped"));
    button->click();
    QCOMPARE(requestCount('g'), 1);
    // Still one from the first click: the second must send 'g' alone, not stop the scope again.
    QCOMPARE(requestCount('f'), 1);
    QCOMPARE(button->text(), QStringLiteral("RUNNING"));
    QCOMPARE(button->property("runState").toString(), QStringLiteral("running"));
}

// The class is defined in this source file, so the moc output has to be included after it.
QTEST_MAIN(TestRegisterSync)
#include "tst_regsync.moc"

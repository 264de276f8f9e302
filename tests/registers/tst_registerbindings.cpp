/*
 * Checks that three things agree: the table binding register fields to widget properties, the form
 * built from the Ui class, and the coding that turns register values into a RegisterState and
 * back. A read-back travels from decode into the state and through apply to the widgets; gather
 * takes it from the widgets into a state again, and encode makes a register value of it. The tests
 * first check the table and the form's start values, then the round trip, then single named
 * widgets, and last which widgets stay silent while a read-back is applied. Each test and each
 * data row gets a newly built form, so widget values do not carry over between them.
 */
#include "deviceregisters.h"
#include "registerbindings.h"
#include "registermap.h"
#include "ui_tellurineinterface.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QMainWindow>
#include <QMetaProperty>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTest>

using F = RegisterField;

namespace {

// The type is read from a default-constructed state, so it follows the field's declaration and no
// second list of types has to be kept in step with it.
QMetaType::Type fieldType(RegisterField field) {
    return QMetaType::Type(registerFieldValue(RegisterState{}, field).typeId());
}

} // namespace

// The form sits in a plain QMainWindow, so the slots of the application's own window class take no
// part in these tests.
class TestRegisterBindings : public QObject {
    Q_OBJECT

private slots:
    // QTest runs init and cleanup around each row of a data-driven test, not just around each
    // slot, which is what gives the rows of the two tables below independent forms.
    void init();
    void cleanup();
    void everyRowResolves();
    void radioGroupsAreExclusive();
    void formStartsAsTheState();
    void readBackThroughTheForm_data();
    void readBackThroughTheForm();
    void widgetsShowTheReadBack_data();
    void widgetsShowTheReadBack();
    void signalsBlockedWhereTheReadBackAsks();

private:
    // Owns the widgets, as the root of their parent tree.
    QMainWindow* window = nullptr;
    // Holds plain pointers to widgets that belong to the window, so it has to be created anew with
    // each window.
    Ui::TellurineInterface* ui = nullptr;
};

void TestRegisterBindings::init() {
    window = new QMainWindow;
    ui = new Ui::TellurineInterface;
    ui->setupUi(window);
}

void TestRegisterBindings::cleanup() {
    // This frees only the structure of pointers. The widgets go with the window two statements
    // further on, and the pointers are cleared so that a stale one cannot be used between tests.
    delete ui;
    ui = nullptr;
    delete window;
    window = nullptr;
}

// Object and property names in the table are plain strings that the compiler cannot check. A
// widget renamed in the form therefore shows up here, with the field, object and property named in
// the message.
void TestRegisterBindings::everyRowResolves() {
    for (const RegisterMap::Binding& row : RegisterMap::bindings()) {
        const QString what =
            QStringLiteral("%1 (%2.%3)").arg(registerFieldName(row.field), row.objectName, row.property);
        // The search is for QObject because rows name widgets of many classes. A missing one ends
        // the test at the next line, before the pointer is used.
        QObject* widget = window->findChild<QObject*>(QLatin1String(row.objectName));
        QVERIFY2(widget, qPrintable(what + QStringLiteral(": no such widget")));
        // Gives -1 for an unknown name. QObject::setProperty would not fail loudly there: it would
        // create a dynamic property and leave the widget as it was.
        const int index = widget->metaObject()->indexOfProperty(row.property);
        QVERIFY2(index >= 0, qPrintable(what + QStringLiteral(": no such property")));
        const QMetaProperty property = widget->metaObject()->property(index);
        QVERIFY2(property.isWritable(), qPrintable(what + QStringLiteral(": read-only")));
        // A row with a choice of 0 or more stands for one button out of several that share an int
        // field: the button holds a bool, the field the number of the chosen one. Property and
        // field types therefore differ on purpose, and the type comparison applies only to the
        // other rows.
        if (row.choice >= 0) {
            QVERIFY2(qobject_cast<QAbstractButton*>(widget),
                     qPrintable(what + QStringLiteral(": not a button")));
            QCOMPARE(fieldType(row.field), QMetaType::Int);
        } else {
            // Check boxes and group boxes hold bools; sliders, lists, tabs and
            // the data bits ints; the other spin boxes doubles.
            QVERIFY2(QMetaType::Type(property.metaType().id()) == fieldType(row.field),
                     qPrintable(what + QStringLiteral(": property type ") + property.metaType().name()));
        }
        // Each field is shown by the group its register's coding names.
        bool inGroup = false;
        // One register whose group contains the field is enough; the loop does not ask which one
        // it is.
        for (const RegisterInfo& info : registerTable())
            inGroup = inGroup || RegisterMap::groupFields(info.number).contains(row.field);
        QVERIFY2(inGroup, qPrintable(what + QStringLiteral(": in no register group")));
    }
}

// The buttons of one field are one exclusive group, so checking the chosen
// button unchecks the one before it.
void TestRegisterBindings::radioGroupsAreExclusive() {
    // Maps each field to the parent of the first button seen for it.
    QHash<int, QObject*> parents;
    for (const RegisterMap::Binding& row : RegisterMap::bindings()) {
        if (row.choice < 0)
            continue;
        // Stricter than the check in everyRowResolves, which accepts any button: here it has to be
        // a radio button.
        auto* button = window->findChild<QRadioButton*>(QLatin1String(row.objectName));
        QVERIFY2(button, row.objectName);
        // Auto-exclusive buttons exclude each other only among children of the same parent, so
        // this flag and the parent comparison below are needed together.
        QVERIFY2(button->autoExclusive(), row.objectName);
        // The reference points into the hash, where a new field starts as null. The first button
        // of a field stores its parent there, and later buttons of that field are compared with
        // it.
        QObject*& parent = parents[int(row.field)];
        if (!parent)
            parent = button->parent();
        QVERIFY2(parent == button->parent(), row.objectName);
    }
}

// The start values of the state are those of the form as built.
void TestRegisterBindings::formStartsAsTheState() {
    RegisterState gathered;
    // Fields whose widgets are bound start from values unlike the form's, so
    // that anything the gather misses shows.
    for (const RegisterMap::Binding& row : RegisterMap::bindings()) {
        const QVariant v = registerFieldValue(gathered, row.field);
        // A bool is flipped and any other type gets -77, so a field that gather skips keeps a
        // value that differs from the expected one instead of passing by chance.
        setRegisterFieldValue(gathered, row.field,
                              v.typeId() == QMetaType::Bool ? QVariant(!v.toBool()) : QVariant(-77));
    }
    // gather works on one register at a time, so the whole table has to be walked before the state
    // can be compared.
    for (const RegisterInfo& info : registerTable())
        RegisterMap::gather(*window, info.number, gathered);
    // A default-constructed state is the reference: changing a start value in the form or in
    // RegisterState alone makes this test fail.
    const RegisterState expected;
    for (const RegisterMap::Binding& row : RegisterMap::bindings()) {
        const QVariant a = registerFieldValue(gathered, row.field);
        const QVariant e = registerFieldValue(expected, row.field);
        QVERIFY2(a == e, qPrintable(QStringLiteral("%1 is %2 on the form, %3 in the state")
                                        .arg(registerFieldName(row.field), a.toString(), e.toString())));
    }
}

// A read-back shown by the form and gathered again writes the register back
// as the state alone would: the widgets' ranges, steps and exclusive groups
// keep what the coding decoded.
void TestRegisterBindings::readBackThroughTheForm_data() {
    QTest::addColumn<int>("reg");
    for (const RegisterInfo& info : registerTable())
        QTest::newRow(info.name) << info.number;
}

void TestRegisterBindings::readBackThroughTheForm() {
    QFETCH(int, reg);
    // Small numbers, single bits, mixed patterns and both ends of a byte, followed by larger
    // values for the registers wider than one byte.
    const quint32 samples[] = {0,    1,    2,    5,    0x10, 0x20, 0x3F, 0x40,   0x55,    0x7F,    0x80,
                               0x81, 0xAA, 0xC0, 0xC1, 0xFE, 0xFF, 1000, 100000, 1234567, 10000000};
    const int width = registerInfo(reg)->width;
    for (quint32 value : samples) {
        // A one-byte register cannot hold the larger samples, so 1000 and above are skipped for
        // it.
        if (width == 1 && value > 0xFF)
            continue;
        // Context and state are new for each sample, but the form is not: it still shows the
        // previous sample, so a widget that fails to move is caught when the next value needs
        // another setting.
        RegisterContext context;
        RegisterState state;
        // The state starts from what the widgets hold, so that any field decode leaves alone is
        // written back by apply with the widget's own value and not with a default.
        RegisterMap::gather(*window, reg, state);
        RegisterMap::decode(reg, value, state, context);
        RegisterMap::apply(*window, reg, state);
        // Starting from a copy means that fields without a widget stay equal in both states, and a
        // difference can come only from what the widgets gave back.
        RegisterState shown = state;
        RegisterMap::gather(*window, reg, shown);
        // The comparison is with the state's own encoding, not with the sample: a value that the
        // coding does not reproduce exactly is no failure as long as the form writes the same as
        // the state.
        const quint32 expected = RegisterMap::encode(reg, state, context);
        const quint32 actual = RegisterMap::encode(reg, shown, context);
        QVERIFY2(actual == expected,
                 qPrintable(QStringLiteral("value %1 writes %2 from the form, %3 from the state")
                                .arg(value)
                                .arg(actual)
                                .arg(expected)));
    }
}

// Named widgets after a read-back: ties each field's meaning to the widget
// that shows it (a swapped pair of buttons passes every round trip).
using ReadBacks = QList<QPair<int, quint32>>;
using Shown = QList<QPair<QString, QVariant>>;

// Each row lists read-backs as register and value, then the widgets to look at with their expected
// values. Only the named widgets are checked. The type of an expected value matters: a double is
// compared with a tolerance, a bool or an int exactly.
void TestRegisterBindings::widgetsShowTheReadBack_data() {
    QTest::addColumn<ReadBacks>("readBacks");
    QTest::addColumn<Shown>("shown");
    const QVariant on = true;
    const QVariant off = false;
    QTest::newRow("1 CH1 on with math subtracting") << ReadBacks{{1, 0xC1}}
                                                    << Shown{{"groupBoxCH1", on},
                                                             {"groupBoxCH1Math", on},
                                                             {"radioButtonCH1Subtract", on},
                                                             {"checkBoxCH1AC", off}};
    QTest::newRow("1 CH1 off, multiplying, average and AC") << ReadBacks{{1, 0x68}}
                                                            << Shown{{"groupBoxCH1", off},
                                                                     {"radioButtonCH1Multiply", on},
                                                                     {"checkBoxCH1Average", on},
                                                                     {"checkBoxCH1AC", on}};
    QTest::newRow("2 CH2 derivative and invert subtracting")
        << ReadBacks{{2, 0x94}}
        << Shown{{"checkBoxCH2Derivative", on}, {"checkBoxCH2Invert", on}, {"radioButtonCH2Subtract", on}};
    QTest::newRow("3 logic pull-down, serial, ASCII")
        << ReadBacks{{3, 0xA6}}
        << Shown{{"sliderCHDPull", 2}, {"checkBoxCHDSerial", on}, {"checkBoxSnifferASCII", on}};
    QTest::newRow("4 bits 0 and 7 shown")
        << ReadBacks{{4, 0x81}} << Shown{{"checkBoxCHD0", on}, {"checkBoxCHD1", off}, {"checkBoxCHD7", on}};
    QTest::newRow("5 Normal, Negative Slope, circular")
        << ReadBacks{{5, 0x39}}
        << Shown{{"comboBoxTriggerType", 2}, {"comboBoxTriggerMode", 4}, {"checkBoxSnifferCircular", on}};
    QTest::newRow("6 roll mode, sniffer single")
        << ReadBacks{{6, 0x81}} << Shown{{"checkBoxRollMode", on}, {"radioButtonSnifferSingle", on}};
    QTest::newRow("6 sniffer normal") << ReadBacks{{6, 0x00}} << Shown{{"radioButtonSnifferNormal", on}};
    QTest::newRow("7 full grid, vectors off, show settings")
        << ReadBacks{{7, 0x83}}
        << Shown{{"comboBoxGrid", 3}, {"checkBoxVectors", off}, {"checkBoxShowSettings", on}};
    QTest::newRow("8 Blackman window in XY mode") << ReadBacks{{8, 0x44}}
                                                  << Shown{{"groupBoxFFTWindow", on},
                                                           {"radioButtonFFTBlackman", on},
                                                           {"checkBoxXYMode", on},
                                                           {"groupBoxFFT", off}};
    QTest::newRow("8 Hann with log and IQ") << ReadBacks{{8, 0xBA}}
                                            << Shown{{"radioButtonFFTHann", on},
                                                     {"checkBoxFFTLogY", on},
                                                     {"checkBoxFFTIQ", on},
                                                     {"groupBoxFFT", on}};
    QTest::newRow("8 meter mode turns to the Meter page")
        << ReadBacks{{8, 0x00}} << Shown{{"tabWidgetMain", 2}};
    QTest::newRow("9 sweep acceleration direction and duty cycle")
        << ReadBacks{{9, 0x81}} << Shown{{"checkBoxSweepAccelDirection", on}, {"checkBoxSweepDutyCycle", on}};
    QTest::newRow("10 UART 115200 8 odd, SPI CPOL 1")
        << ReadBacks{{10, 0x7F}}
        << Shown{{"comboBoxUARTBaud", 7}, {"spinBoxUARTDataBits", 8},  {"comboBoxUARTParity", 2},
                 {"comboBoxSPICPOL", 1},  {"checkBoxSPIInvertSS", on}, {"comboBoxUARTStopBits", 0}};
    // The read-backs are applied in the order listed, so register 8 has already turned the form to
    // the Meter page when the code in register 11 arrives.
    QTest::newRow("11 VDC code on the Meter page")
        << ReadBacks{{8, 0x00}, {11, 0x41}} << Shown{{"tabWidgetMain", 2}, {"tabWidgetMeter", 1}};
    QTest::newRow("11 pulse counting code on the Meter page")
        << ReadBacks{{8, 0x00}, {11, 0xC1}} << Shown{{"tabWidgetMeter", 2}, {"radioButtonCounterPulses", on}};
    QTest::newRow("12 and 13 gains") << ReadBacks{{12, 0}, {13, 6}}
                                     << Shown{{"sliderCH1Gain", 0}, {"sliderCH2Gain", 6}};
    QTest::newRow("0 time base") << ReadBacks{{0, 21}} << Shown{{"sliderSampling", 21}};
    QTest::newRow("21 and 28 trigger hold and timeout")
        << ReadBacks{{21, 200}, {28, 9}}
        << Shown{{"doubleSpinBoxTriggerHold", 200.0}, {"doubleSpinBoxTriggerTimeout", 0.4096}};
    // One register drives two widgets: value 5 is entry 5 of the trigger source list and also
    // selects the counter's button for logic bit 3.
    QTest::newRow("24 logic bit 3 for trigger and counter")
        << ReadBacks{{24, 5}} << Shown{{"comboBoxTriggerSource", 5}, {"radioButtonCounterSource3", on}};
    QTest::newRow("24 EXT") << ReadBacks{{24, 10}}
                            << Shown{{"comboBoxTriggerSource", 10}, {"radioButtonCounterSourceEXT", on}};
    QTest::newRow("32 UART page") << ReadBacks{{32, 2}} << Shown{{"tabWidgetSniffer", 2}};
    // A sweep speed read back as 0 is shown as 1, unlike the start and end values, which appear
    // unchanged.
    QTest::newRow("33 to 35 sweep") << ReadBacks{{33, 10}, {34, 200}, {35, 0}}
                                    << Shown{{"sliderSweepStart", 10},
                                             {"sliderSweepEnd", 200},
                                             {"sliderSweepSpeed", 1}};
    // The slider shows the distance from 256: 0xC0 is 192, and 256 - 192 = 64. The spin box shows
    // the same setting in volts.
    QTest::newRow("36 2 V") << ReadBacks{{36, 0xC0}}
                            << Shown{{"sliderAWGAmplitude", 64}, {"doubleSpinBoxAWGAmplitude", 2.0}};
    QTest::newRow("37 noise") << ReadBacks{{37, 0}} << Shown{{"radioButtonAWGNoise", on}};
    QTest::newRow("37 sine") << ReadBacks{{37, 1}} << Shown{{"radioButtonAWGSine", on}};
    QTest::newRow("37 square") << ReadBacks{{37, 2}} << Shown{{"radioButtonAWGSquare", on}};
    QTest::newRow("37 triangle") << ReadBacks{{37, 3}} << Shown{{"radioButtonAWGTriangle", on}};
    QTest::newRow("37 exponential") << ReadBacks{{37, 4}} << Shown{{"radioButtonAWGExpo", on}};
    QTest::newRow("37 custom") << ReadBacks{{37, 9}} << Shown{{"radioButtonAWGCustom", on}};
    // Duty cycle 64 of 256 is 25 percent. The offset counts down like the amplitude above, so 0xC0
    // again puts its slider at 64.
    QTest::newRow("38 and 39 duty cycle and offset") << ReadBacks{{38, 64}, {39, 0xC0}}
                                                     << Shown{{"sliderAWGDutyCycle", 64},
                                                              {"doubleSpinBoxAWGDutyCycle", 25.0},
                                                              {"sliderAWGOffset", 64},
                                                              {"doubleSpinBoxAWGOffset", 1.0}};
    // The register counts hundredths of a hertz: 123456 is 1234.56 Hz. The slider shows whole
    // percent of the selected range, here 12.3 percent of 10 kHz, cut to 12.
    QTest::newRow("40 1234.56 Hz in the 10K range") << ReadBacks{{40, 123456}}
                                                    << Shown{{"doubleSpinBoxAWGFrequency", 1234.56},
                                                             {"radioButtonAWGRange10kHz", on},
                                                             {"sliderAWGFrequency", 12}};
    // 5 hundredths are 0.05 Hz, which is half of the 0.1 Hz range and puts the slider at 50.
    QTest::newRow("40 0.05 Hz in the 0.1 range") << ReadBacks{{40, 5}}
                                                 << Shown{{"doubleSpinBoxAWGFrequency", 0.05},
                                                          {"radioButtonAWGRange100mHz", on},
                                                          {"sliderAWGFrequency", 50}};
    QTest::newRow("40 5 Hz in the 10 range")
        << ReadBacks{{40, 500}} << Shown{{"radioButtonAWGRange10Hz", on}};
    QTest::newRow("40 0.5 Hz in the 1 range") << ReadBacks{{40, 50}} << Shown{{"radioButtonAWGRange1Hz", on}};
    QTest::newRow("40 50 Hz in the 100 range")
        << ReadBacks{{40, 5000}} << Shown{{"radioButtonAWGRange100Hz", on}};
    QTest::newRow("40 500 Hz in the 1K range")
        << ReadBacks{{40, 50000}} << Shown{{"radioButtonAWGRange1kHz", on}};
    QTest::newRow("40 50 kHz in the 100K range")
        << ReadBacks{{40, 5000000}} << Shown{{"radioButtonAWGRange100kHz", on}, {"sliderAWGFrequency", 50}};
}

void TestRegisterBindings::widgetsShowTheReadBack() {
    QFETCH(ReadBacks, readBacks);
    QFETCH(Shown, shown);
    // One state serves all read-backs of a row, so a later register is decoded with the fields
    // that the earlier ones set.
    RegisterState state;
    for (const auto& [reg, value] : readBacks) {
        RegisterMap::gather(*window, reg, state);
        RegisterMap::decode(reg, value, state);
        RegisterMap::apply(*window, reg, state);
    }
    for (const auto& [objectName, expected] : shown) {
        const QObject* widget = window->findChild<QObject*>(objectName);
        QVERIFY2(widget, qPrintable(objectName));
        // The property follows from the widget's class: buttons and group boxes are read by their
        // checked state, tabs and lists by index, and what remains, sliders and spin boxes, by
        // value.
        const QByteArray property =
            qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QGroupBox*>(widget) ? "checked"
            : qobject_cast<const QTabWidget*>(widget) || qobject_cast<const QComboBox*>(widget)
                ? "currentIndex"
                : "value";
        const QVariant actual = widget->property(property);
        // Spin boxes round to their decimals, so doubles get a tolerance of 0.001.
        if (expected.typeId() == QMetaType::Double)
            QVERIFY2(qAbs(actual.toDouble() - expected.toDouble()) < 0.001,
                     qPrintable(objectName + QStringLiteral(" = ") + actual.toString()));
        else
            QVERIFY2(actual == expected, qPrintable(objectName + QStringLiteral(" = ") + actual.toString()));
    }
}

// Applying a read-back should move all three widgets, but only the speed slider may announce it.
// The counters tell the two cases apart.
void TestRegisterBindings::signalsBlockedWhereTheReadBackAsks() {
    auto* sweepStart = window->findChild<QSlider*>(QStringLiteral("sliderSweepStart"));
    auto* baud = window->findChild<QComboBox*>(QStringLiteral("comboBoxUARTBaud"));
    auto* speed = window->findChild<QSlider*>(QStringLiteral("sliderSweepSpeed"));
    QVERIFY(sweepStart && baud && speed);
    int sweepStartChanges = 0;
    int baudChanges = 0;
    int speedChanges = 0;
    // Qt emits these signals only when the value really changes. A count of 0 therefore shows
    // blocking only while the values applied below differ from those the form starts with.
    connect(sweepStart, &QSlider::valueChanged, this, [&] { ++sweepStartChanges; });
    connect(baud, &QComboBox::currentIndexChanged, this, [&] { ++baudChanges; });
    connect(speed, &QSlider::valueChanged, this, [&] { ++speedChanges; });
    RegisterState state;
    // All three registers are decoded before the first apply, so each apply takes its own
    // register's fields out of one common state.
    RegisterMap::decode(DeviceRegisters::sweepStart, 100, state);
    RegisterMap::decode(DeviceRegisters::snifferControls, 0x05, state);
    RegisterMap::decode(DeviceRegisters::sweepSpeed, 9, state);
    RegisterMap::apply(*window, DeviceRegisters::sweepStart, state);
    RegisterMap::apply(*window, DeviceRegisters::snifferControls, state);
    RegisterMap::apply(*window, DeviceRegisters::sweepSpeed, state);
    // The values are checked before the counts: a widget that had not moved at all would also have
    // sent no signal.
    QCOMPARE(sweepStart->value(), 100);
    QCOMPARE(baud->currentIndex(), 5);
    QCOMPARE(speed->value(), 9);
    QCOMPARE(sweepStartChanges, 0);
    QCOMPARE(baudChanges, 0);
    QCOMPARE(speedChanges, 1); // its slot shows the speed
}

// Real widgets are built here, so a full application object is needed, unlike in a test of plain
// functions.
QTEST_MAIN(TestRegisterBindings)
#include "tst_registerbindings.moc"

/*
 * Checks the translation between control states and device register bytes from several sides. The
 * two large tables walk opposite ways: groupCases() takes states through encode() and decode() and
 * compares them with a quantised copy, while valueCases() takes bytes through decode() and
 * encode() and compares them with a canonical byte. Smaller tables then pin single bytes and
 * fields to literal values, which a pure round trip cannot do. Each test builds its own
 * RegisterState, so tests share nothing but the constant tables and can run in any order. The last
 * tests cover the read-back log and the byte layout of the register block.
 */
#include "deviceregisters.h"
#include "registermap.h"
#include "registerstate.h"

#include <QTest>

#include <cmath>
#include <functional>

using F = RegisterField;
using Context = RegisterContext;
using StatusWrite = RegisterContext::StatusWrite;

namespace {

// Walks the field table and lists only the fields whose values differ. COMPARE_STATE decides with
// operator== and calls this just for the message, so a difference that no listed field carries
// would leave the text after the colon empty.
QString differences(const RegisterState& actual, const RegisterState& expected) {
    QStringList lines;
    for (int i = 0; i < registerFieldCount; ++i) {
        const auto field = RegisterField(i);
        const QVariant a = registerFieldValue(actual, field);
        const QVariant e = registerFieldValue(expected, field);
        if (a != e)
            lines << QStringLiteral("%1: %2, expected %3")
                         .arg(registerFieldName(field), a.toString(), e.toString());
    }
    return lines.join(QStringLiteral("; "));
}

// QFAIL returns from the enclosing function, so inside a lambda it leaves the lambda alone and the
// caller runs on; controlsRoundTrip() has to allow for that. The do/while makes the macro one
// statement, usable in an unbraced if. On a failure both states are evaluated a second time for
// the message, so pass plain variables. `what` must be a QString, because both texts go into one
// arg() call.
#define COMPARE_STATE(actual, expected, what)                                                                \
    do {                                                                                                     \
        if (!((actual) == (expected)))                                                                       \
            QFAIL(qPrintable(QStringLiteral("%1: %2").arg(what, differences((actual), (expected)))));        \
    } while (false)

// Both ends are included: range(-1, 1) gives -1, 0, 1. With `from` above `to` the list is empty,
// which must not reach a Domain, since forEachState() reads the first value without looking at the
// size.
QList<QVariant> range(int from, int to) {
    QList<QVariant> values;
    for (int v = from; v <= to; ++v)
        values << v;
    return values;
}

const QList<QVariant> onOff = {false, true};

// A state the read-back direction starts from, unlike anything a register
// decodes to by chance, so that an ignored value shows as "nothing changed".
RegisterState sentinel() {
    // Several values are out of reach for a read. The time cursors come back even, so 33 and 77
    // cannot be the result of a decode, and 1.234 V is no multiple of 1/32 V and does not fit the
    // slider's 11 steps either.
    RegisterState s;
    s.samplingRate = 7;
    s.gainCh1 = 2;
    s.gainCh2 = 5;
    s.horizontalOffset = 99;
    s.verticalCursorA = 33;
    s.verticalCursorB = 77;
    s.ch1CursorA = 301;
    s.ch1CursorB = 17;
    s.ch2CursorA = 222;
    s.ch2CursorB = 99;
    // Three bits are on. The register 31 row of valueCases() has that count built in as 8 * (8 -
    // 3) = 40, so switching another bit on or off here means changing that row as well.
    s.chdEnabled = {true, false, true, false, false, true, false, false};
    s.chdPosition = 6;
    s.snifferProtocol = 1;
    s.awgAmplitude = 1.234;
    s.awgAmplitudeSlider = 11;
    s.triggerPosition = 77;
    return s;
}

// The field a table row names, or -1.
int fieldNamed(const QString& name) {
    // Relies on the RegisterField values running from 0 without gaps. The match is exact,
    // including case. Callers have to test for -1 before casting the result back to RegisterField;
    // the loops that take keys from a table do so and report the misspelt key.
    for (int i = 0; i < registerFieldCount; ++i) {
        if (name == QLatin1String(registerFieldName(RegisterField(i))))
            return i;
    }
    return -1;
}

// Each named field of `state` holds its expected value.
void compareFields(const RegisterState& state, const QVariantMap& expected) {
    // A failing check returns from this helper only, not from the test that called it. The tests
    // therefore call it as their last step, where nothing more would run on a failed state.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const int field = fieldNamed(it.key());
        QVERIFY2(field >= 0, qPrintable(it.key()));
        const QVariant actual = registerFieldValue(state, RegisterField(field));
        // The stored type picks the comparison. Doubles use a relative tolerance, which shrinks to
        // nothing at zero: an expected 0.0 matches exactly 0.0. Everything else is compared as
        // int, so false and true in a table stand for 0 and 1.
        if (actual.typeId() == QMetaType::Double)
            QVERIFY2(qFuzzyCompare(actual.toDouble(), it.value().toDouble()),
                     qPrintable(it.key() + QStringLiteral(" = ") + actual.toString()));
        else
            QCOMPARE(actual.toInt(), it.value().toInt());
    }
}

// ---- controls -> register -> controls ----------------------------------------

struct Domain {
    RegisterField field;
    // Must hold at least one value, as forEachState() starts from index 0 of each list.
    QList<QVariant> values;
};

// One register with the controls that feed it. The walk covers the full product of the domains, so
// each further domain multiplies the run time: register 10 already has 8 * 4 * 3 * 2 * 2 * 2 * 3 *
// 2 = 4608 states.
struct GroupCase {
    const char* name;
    int reg;
    // Goes to both encode() and decode(). For register 31 controlsRoundTrip() adds the stored
    // position, which differs from state to state and so cannot stand in the table.
    Context context;
    QList<Domain> domains;
    // What a state becomes once it has been through the register.
    std::function<void(RegisterState&)> quantise;
};

// States that the register carries its controls without loss: the state read back must equal the
// one written in each field, including fields outside the domains.
void noQuantisation(RegisterState&) {}

const QList<GroupCase>& groupCases() {
    // Built once, on the first call, and kept until the program ends. That is why the data
    // function can pass a bare index to the test and the test can hold a reference to the row.
    static const QList<GroupCase> cases = {
        {"0 time base", 0, {}, {{F::samplingRate, range(0, 21)}}, noQuantisation},
        {"1 CH1 options: no math operation chosen reads as multiply",
         1,
         {},
         {{F::ch1On, onOff},
          {F::ch1Derivative, onOff},
          {F::ch1AC, onOff},
          {F::ch1Invert, onOff},
          {F::ch1Average, onOff},
          {F::ch1Math, onOff},
          {F::ch1MathOperation, range(-1, 1)}},
         [](RegisterState& s) { s.ch1MathOperation = std::max(0, s.ch1MathOperation); }},
        {"2 CH2 options",
         2,
         {},
         {{F::ch2On, onOff},
          {F::ch2Derivative, onOff},
          {F::ch2AC, onOff},
          {F::ch2Invert, onOff},
          {F::ch2Average, onOff},
          {F::ch2Math, onOff},
          {F::ch2MathOperation, range(-1, 1)}},
         [](RegisterState& s) { s.ch2MathOperation = std::max(0, s.ch2MathOperation); }},
        {"3 logic options",
         3,
         {},
         {{F::chdOn, onOff},
          {F::chdPull, range(0, 2)},
          {F::chdThick0, onOff},
          {F::chdInvert, onOff},
          {F::chdSerial, onOff},
          {F::chdParallel, onOff},
          {F::snifferAscii, onOff}},
         noQuantisation},
        {"4 logic mask",
         4,
         {},
         {{F::chdEnabled0, onOff},
          {F::chdEnabled1, onOff},
          {F::chdEnabled2, onOff},
          {F::chdEnabled3, onOff},
          {F::chdEnabled4, onOff},
          {F::chdEnabled5, onOff},
          {F::chdEnabled6, onOff},
          {F::chdEnabled7, onOff}},
         noQuantisation},
        {"5 trigger type and mode",
         5,
         {},
         {{F::triggerType, range(0, 3)}, {F::triggerMode, range(0, 5)}, {F::snifferCircular, onOff}},
         noQuantisation},
        {"6 cursor options: no sniffer mode chosen reads as normal",
         6,
         {},
         {{F::rollMode, onOff},
          {F::autoHorizontalCursor, onOff},
          {F::followAtVerticalCursor, onOff},
          {F::horizontalCursorChannel, range(0, 2)},
          {F::verticalCursors, onOff},
          {F::cursorOptionBit6, onOff},
          {F::snifferMode, range(-1, 1)}},
         [](RegisterState& s) { s.snifferMode = std::max(0, s.snifferMode); }},
        {"7 display options",
         7,
         {},
         {{F::grid, range(0, 3)},
          {F::elasticTrace, onOff},
          {F::displayInvert, onOff},
          {F::displayFlip, onOff},
          {F::persistence, onOff},
          {F::vectors, onOff},
          {F::showSettings, onOff}},
         noQuantisation},
        {"8 FFT options: a checked window box with no window reads as Hamming",
         8,
         {},
         {{F::fftWindowOn, onOff},
          {F::fftWindow, range(-1, 2)},
          {F::fftLogY, onOff},
          {F::fftIQ, onOff},
          {F::xyMode, onOff},
          {F::fftOn, onOff}},
         [](RegisterState& s) {
             // The checked box needs a window bit, so with no window chosen bit 0 is written and
             // reads back as window 0. With the box off no window bit goes out and the read leaves
             // fftWindow alone, whether it holds -1 or 2, so that case needs no change.
             if (s.fftWindowOn && s.fftWindow < 0)
                 s.fftWindow = 0;
         }},
        {"8 entering meter mode: no display bits, read back as the Meter page",
         8,
         {.meterMode = true},
         {{F::fftWindowOn, onOff},
          {F::fftWindow, range(-1, 2)},
          {F::fftLogY, onOff},
          {F::fftIQ, onOff},
          {F::xyMode, onOff},
          {F::fftOn, onOff}},
         [](RegisterState& s) {
             if (s.fftWindowOn && s.fftWindow < 0)
                 s.fftWindow = 0;
             // Meter mode writes bits 5 to 7 as zero, and a byte with none of them set reads as
             // meter mode. Whatever xyMode and fftOn held before is therefore lost, and the read
             // also turns to the Meter page.
             s.xyMode = false;
             s.fftOn = false;
             s.mainTab = RegisterMap::meterTabIndex;
         }},
        {"9 sweep options",
         9,
         {},
         {{F::sweepAccelDirection, onOff},
          {F::sweepAccelerate, onOff},
          {F::sweepDirection, onOff},
          {F::sweepPingPong, onOff},
          {F::sweepFrequency, onOff},
          {F::sweepAmplitude, onOff},
          {F::sweepOffset, onOff},
          {F::sweepDutyCycle, onOff}},
         noQuantisation},
        {"10 sniffer controls: the page not shown follows the one shown",
         10,
         {},
         {{F::uartBaud, range(0, 7)},
          {F::uartDataBits, range(5, 8)},
          {F::snifferProtocol, range(0, 2)},
          {F::spiInvertSS, onOff},
          {F::spiCpol, range(0, 1)},
          {F::spiCpha, range(0, 1)},
          {F::uartParity, range(0, 2)},
          {F::uartStopBits, range(0, 1)}},
         [](RegisterState& s) {
             // Bits 5 to 7 of register 10 serve both pages: inverted SS, CPOL and CPHA for SPI,
             // parity and stop bits for the UART. The shown page decides what is written, and the
             // read fills both sets from the same bits, so the fields of the hidden page end up
             // derived from the shown one.
             if (s.snifferProtocol == RegisterMap::snifferSpiPage) {
                 // Bit 5 must be set for bit 6 to count as parity. Inverted SS with CPOL 1 gives
                 // 0x60 and reads as parity 2, inverted SS with CPOL 0 gives 0x20 and reads as 1,
                 // and CPOL 1 alone gives 0x40 and reads as 0.
                 s.uartParity = !s.spiInvertSS ? 0 : s.spiCpol == 1 ? 2 : 1;
                 s.uartStopBits = s.spiCpha;
             } else {
                 // The reverse mapping, which also holds for the I2C page: parity 1 is 0x20, so SS
                 // reads as inverted with CPOL 0, and parity 2 is 0x60, which sets CPOL as well.
                 s.spiInvertSS = s.uartParity != 0;
                 s.spiCpol = s.uartParity == 2 ? 1 : 0;
                 s.spiCpha = s.uartStopBits;
             }
         }},
        {"11 meter codes read back to their own page",
         11,
         {},
         {{F::mainTab, {RegisterMap::meterTabIndex}},
          {F::meterPage, range(0, 2)},
          {F::counterType, range(0, 1)},
          {F::snifferRunning, onOff},
          {F::running, onOff}},
         [](RegisterState& s) {
             // The meter codes 0x81, 0x41, 0xC1 and 0x01 all have bits 3 and 4 clear. Those bits
             // mean sniffer running and scope stopped, so both fields come back with fixed values
             // whatever the state held before the write.
             s.snifferRunning = false;
             s.running = true;
         }},
        {"11 sniffer button: start runs the sniffer and stops the scope",
         11,
         {.statusWrite = StatusWrite::SnifferButton, .snifferStart = true},
         {{F::snifferRunning, onOff}, {F::running, onOff}},
         [](RegisterState& s) {
             // The scope's state after the press comes from the old snifferRunning, so this line
             // has to stand before the next one overwrites it. From a stopped sniffer the byte is
             // 0x18, where bit 4 stops the scope; with the two lines swapped, running would be
             // expected true in both cases.
             s.running = s.snifferRunning;
             s.snifferRunning = true;
         }},
        {"11 sniffer button: stop",
         11,
         {.statusWrite = StatusWrite::SnifferButton, .snifferStart = false},
         {{F::snifferRunning, onOff}, {F::running, onOff}},
         [](RegisterState& s) {
             // Again the old value is needed first. A running sniffer that is stopped gives 0x20,
             // with bits 3 and 4 clear, so the scope reads as running; a sniffer that was not
             // running leaves the scope stopped.
             s.running = s.snifferRunning;
             s.snifferRunning = false;
         }},
        {"12 CH1 gain", 12, {}, {{F::gainCh1, range(0, 6)}}, noQuantisation},
        {"13 CH2 gain", 13, {}, {{F::gainCh2, range(0, 6)}}, noQuantisation},
        {"14 horizontal position", 14, {}, {{F::horizontalOffset, range(0, 127)}}, noQuantisation},
        {"15 time cursor A: the instrument has half the columns",
         15,
         {},
         {{F::verticalCursorA, range(0, 255)}},
         [](RegisterState& s) { s.verticalCursorA &= ~1; }},
        {"16 time cursor B",
         16,
         {},
         {{F::verticalCursorB, range(0, 255)}},
         [](RegisterState& s) { s.verticalCursorB &= ~1; }},
        {"21 trigger hold", 21, {}, {{F::triggerHold, range(0, 255)}}, noQuantisation},
        {"22 post-trigger count", 22, {}, {{F::triggerPosition, range(0, 255)}}, noQuantisation},
        {"24 trigger source: the counter shows EXT for an analog source",
         24,
         {},
         {{F::triggerSource, range(0, 10)}},
         [](RegisterState& s) {
             // Sources 2 to 9 are shared by both lists, so 5 sets both fields to 5. The analog
             // sources 0 and 1 do not exist for the counter, which then falls to 10, the same
             // value that source 10 gives it.
             s.counterSource = (s.triggerSource >= 2 && s.triggerSource <= 9) ? s.triggerSource : 10;
         }},
        {"24 counter source: the trigger list follows",
         24,
         {.sourceFromCounter = true},
         {{F::counterSource, range(2, 10)}},
         [](RegisterState& s) { s.triggerSource = s.counterSource; }},
        {"25 trigger level is kept off the rails",
         25,
         {},
         {{F::triggerLevel, range(0, 255)}},
         [](RegisterState& s) { s.triggerLevel = std::clamp(s.triggerLevel, 3, 252); }},
        {"26 window trigger high", 26, {}, {{F::windowTriggerHigh, range(0, 255)}}, noQuantisation},
        {"27 window trigger low", 27, {}, {{F::windowTriggerLow, range(0, 255)}}, noQuantisation},
        {"29 CH1 position in steps of two",
         29,
         {},
         {{F::ch1Position, range(-128, 127)}},
         [](RegisterState& s) { s.ch1Position -= (s.ch1Position + 128) % 2; }},
        {"30 CH2 position",
         30,
         {},
         {{F::ch2Position, range(-128, 127)}},
         [](RegisterState& s) { s.ch2Position -= (s.ch2Position + 128) % 2; }},
        {"31 logic position with the position last set stored",
         31,
         {},
         {{F::chdPosition, range(0, 7)},
          {F::chdEnabled0, onOff},
          {F::chdEnabled1, onOff},
          {F::chdEnabled2, onOff},
          {F::chdEnabled3, onOff},
          {F::chdEnabled4, onOff},
          {F::chdEnabled5, onOff},
          {F::chdEnabled6, onOff},
          {F::chdEnabled7, onOff}},
         noQuantisation},
        {"32 sniffer protocol", 32, {}, {{F::snifferProtocol, range(0, 2)}}, noQuantisation},
        {"33 sweep start", 33, {}, {{F::sweepStart, range(0, 255)}}, noQuantisation},
        {"34 sweep end", 34, {}, {{F::sweepEnd, range(0, 255)}}, noQuantisation},
        {"35 sweep speed", 35, {}, {{F::sweepSpeed, range(1, 127)}}, noQuantisation},
        {"37 waveform", 37, {}, {{F::awgWaveform, range(0, 5)}}, noQuantisation},
    };
    return cases;
}

// Visits every combination of the domains' values on top of `base`.
void forEachState(const RegisterState& base, const QList<Domain>& domains,
                  const std::function<void(const RegisterState&)>& visit) {
    // Works like an odometer: index[i] is the position in the list of domain i, and the first
    // domain turns fastest. Two on/off domains are visited as (off, off), (on, off), (off, on),
    // (on, on).
    QList<int> index(domains.size(), 0);
    while (true) {
        // Starts from a fresh copy for each combination, so nothing a visitor or an earlier
        // combination did can carry over.
        RegisterState s = base;
        for (int i = 0; i < domains.size(); ++i)
            setRegisterFieldValue(s, domains[i].field, domains[i].values[index[i]]);
        visit(s);
        int i = 0;
        // Advances the first index that still has room and resets those before it to 0. If each
        // index wraps, the loop runs off the end with i equal to the number of domains, which is
        // the sign that the last combination has been visited. With no domains at all, `base` is
        // visited once.
        for (; i < domains.size(); ++i) {
            if (++index[i] < domains[i].values.size())
                break;
            index[i] = 0;
        }
        if (i == domains.size())
            return;
    }
}

// ---- register -> controls -> register ----------------------------------------

struct ValueCase {
    // Describes what happens to each byte value 0 to 255 of one register. `ignored` is asked
    // first; `canonical` is consulted only for the values it lets through.
    const char* name;
    int reg;
    Context context;
    std::function<void(RegisterState&)> prepare; // on top of the sentinel
    std::function<bool(quint32)> ignored;        // leaves the state untouched
    std::function<quint32(quint32)> canonical;   // what the controls write back
};

// Neutral entries for the table: `never` marks a register whose read accepts each byte, `same` one
// where the accepted byte is written back unchanged.
const auto never = [](quint32) { return false; };
const auto same = [](quint32 v) { return v; };
// The instrument's read-back scale of the voltage cursors puts rows 1 to 32
// on the upper edge of the row below.
const auto voltageRow = [](quint32 v) { return (v >= 1 && v <= 32) ? v - 1 : v; };

// Holds the registers that fit in one byte. The post-trigger count and the frequency are wider and
// are walked in wideRegistersRoundTrip().
const QList<ValueCase>& valueCases() {
    static const QList<ValueCase> cases = {
        {"0 outside the time-base slider is ignored", 0, {}, {}, [](quint32 v) { return v > 21; }, same},
        {"1 bit 1 unused", 1, {}, {}, never, [](quint32 v) { return v & ~0x02u; }},
        {"2 bit 1 unused", 2, {}, {}, never, [](quint32 v) { return v & ~0x02u; }},
        {"3 pull bit 2 without bit 1 means no pull",
         3,
         {},
         {},
         never,
         [](quint32 v) { return (v & 0x02) ? v : v & ~0x04u; }},
        {"4 logic mask", 4, {}, {}, never, same},
        {"5 trigger patterns by precedence",
         5,
         {},
         {},
         never,
         [](quint32 v) {
             // Bit 1 beats bit 0, which beats bit 2, and the winner is written back in its plain
             // form: 0x07 becomes 0x03, 0x05 becomes 0x01. No type bit at all stays 0x00, the Free
             // type.
             const quint32 type = (v & 0x02) ? 0x03 : (v & 0x01) ? 0x01 : (v & 0x04) ? 0x04 : 0x00;
             // Bit 7 beats bit 5, which beats bit 6. Bit 3 chooses the direction of an edge or a
             // slope and survives only beside bit 7 or bit 5: 0x88 stays, 0x60 becomes 0x20, and
             // 0x08 alone becomes 0x00.
             const quint32 mode = (v & 0x80)   ? (v & 0x88)
                                  : (v & 0x20) ? (v & 0x28)
                                  : (v & 0x40) ? 0x40
                                               : 0x00;
             // Bit 4 is independent of type and mode and passes through as it is. Taken together,
             // 0xFF comes back as 0x03 | 0x88 | 0x10 = 0x9B.
             return type | mode | (v & 0x10);
         }},
        {"6 both cursor channel bits read as CH1",
         6,
         {},
         {},
         never,
         [](quint32 v) { return (v & 0x08) ? (v & ~0x10u) : v; }},
        {"7 display options", 7, {}, {}, never, same},
        {"8 scope writes one display bit; meter mode comes back as scope",
         8,
         {},
         {},
         never,
         [](quint32 v) {
             // The lowest window bit wins and the others are dropped, so 0x26 keeps 0x02 of its
             // 0x06.
             const quint32 window = (v & 0x01) ? 0x01 : (v & 0x02) ? 0x02 : (v & 0x04) ? 0x04 : 0x00;
             // XY and scope exclude one another on writing, with XY first: 0xE0 comes back as
             // 0xC0. A byte without display bits selects the Meter page on reading, yet the
             // context of this row is not meter mode, so 0x00 is written back as 0x20.
             const quint32 display = (v & 0x80) | ((v & 0x40) ? 0x40 : 0x20);
             return window | (v & 0x18) | display;
         }},
        {"8 in meter mode",
         8,
         {.meterMode = true},
         {},
         never,
         [](quint32 v) {
             const quint32 window = (v & 0x01) ? 0x01 : (v & 0x02) ? 0x02 : (v & 0x04) ? 0x04 : 0x00;
             // Drops bits 5 to 7 altogether and keeps bits 3 and 4 as they are: 0xFF comes back as
             // 0x01 | 0x18 = 0x19.
             return window | (v & 0x18);
         }},
        {"9 sweep options", 9, {}, {}, never, same},
        {"10 on the SPI page", 10, {}, [](RegisterState& s) { s.snifferProtocol = 0; }, never, same},
        {"10 on the UART page odd parity needs parity on",
         10,
         {},
         [](RegisterState& s) { s.snifferProtocol = 2; },
         never,
         [](quint32 v) { return (v & 0x20) ? v : v & ~0x40u; }},
        {"11 on the Meter page every value reads as a meter code",
         11,
         {},
         [](RegisterState& s) { s.mainTab = RegisterMap::meterTabIndex; },
         never,
         [](quint32 v) { return (v & 0xC0) | 0x01; }},
        {"11 off the Meter page the page is kept",
         11,
         {},
         [](RegisterState& s) { s.meterPage = 1; },
         never,
         [](quint32) { return 0x41u; }},
        {"12 outside the gain slider is ignored", 12, {}, {}, [](quint32 v) { return v > 6; }, same},
        {"13 outside the gain slider is ignored", 13, {}, {}, [](quint32 v) { return v > 6; }, same},
        {"14 128 and above are ignored", 14, {}, {}, [](quint32 v) { return v >= 128; }, same},
        {"15 128 and above are ignored", 15, {}, {}, [](quint32 v) { return v >= 128; }, same},
        {"16 128 and above are ignored", 16, {}, {}, [](quint32 v) { return v >= 128; }, same},
        {"17 128 and above are ignored; rows 1-32 come back a row lower",
         17,
         {},
         {},
         [](quint32 v) { return v >= 128; },
         voltageRow},
        {"18 128 and above are ignored; rows 1-32 come back a row lower",
         18,
         {},
         {},
         [](quint32 v) { return v >= 128; },
         voltageRow},
        {"19 128 and above are ignored; rows 1-32 come back a row lower",
         19,
         {},
         {},
         [](quint32 v) { return v >= 128; },
         voltageRow},
        {"20 128 and above are ignored; rows 1-32 come back a row lower",
         20,
         {},
         {},
         [](quint32 v) { return v >= 128; },
         voltageRow},
        {"21 trigger hold", 21, {}, {}, never, same},
        {"24 above EXT reads as CH1", 24, {}, {}, never, [](quint32 v) { return v <= 10 ? v : 0u; }},
        {"24 counter source: an analog source reads as EXT",
         24,
         {.sourceFromCounter = true},
         {},
         never,
         [](quint32 v) { return (v >= 2 && v <= 9) ? v : 10u; }},
        {"25 trigger level off the rails is pulled in",
         25,
         {},
         {},
         never,
         [](quint32 v) { return std::clamp(v, 3u, 252u); }},
        {"26 window level", 26, {}, {}, never, same},
        {"27 window level", 27, {}, {}, never, same},
        {"28 timeouts below the spin box's 0.16384 s are raised to it",
         28,
         {},
         {},
         never,
         [](quint32 v) { return std::max(v, 3u); }},
        {"29 values the program never writes read as the top position",
         29,
         {},
         {},
         never,
         [](quint32 v) { return (v >= 1 && v <= 128) ? 0x81u : v; }},
        {"30 values the program never writes read as the top position",
         30,
         {},
         {},
         never,
         [](quint32 v) { return (v >= 1 && v <= 128) ? 0x81u : v; }},
        {"31 without the stored position, limited by the bits shown",
         31,
         {},
         {},
         [](quint32 v) { return (v >> 3) > 7; },
         [](quint32 v) { return std::min(v & ~7u, 8u * (8 - 3)); }},
        {"32 unknown protocols are ignored", 32, {}, {}, [](quint32 v) { return v > 2; }, same},
        {"33 sweep start", 33, {}, {}, never, same},
        {"34 sweep end", 34, {}, {}, never, same},
        {"35 sweep speed 0 reads as 1", 35, {}, {}, never, [](quint32 v) { return std::clamp(v, 1u, 127u); }},
        {"36 amplitudes beyond 4 V are ignored",
         36,
         {},
         {},
         [](quint32 v) { return ((256 - v) & 0xFF) > 128; },
         same},
        {"37 every code above 4 is the custom wave",
         37,
         {},
         {},
         never,
         [](quint32 v) { return std::min(v, 5u); }},
        {"38 duty cycle 0 reads as one step", 38, {}, {}, never, [](quint32 v) { return std::max(v, 1u); }},
        {"39 offset", 39, {}, {}, never, same},
    };
    return cases;
}

// Canonical read-back of the frequency: the frequency box shows 0.01 Hz to
// 200 kHz.
quint32 canonicalFrequency(quint32 v) {
    // The register counts hundredths of a hertz, so 20000000 is 200000.00 Hz. A 0 comes back as 1
    // and 0xFFFFFFFF as 20000000.
    return std::clamp(v, 1u, 20000000u);
}

} // namespace

// Qt Test runs the private slots in the order they are declared and calls a slot once for each row
// of the slot with the same name plus _data. There are no members and no init or cleanup slots, so
// what a test needs is set up in the test itself.
class TestRegisterMap : public QObject {
    Q_OBJECT

private slots:
    void controlsRoundTrip_data();
    void controlsRoundTrip();
    void spinBoxQuantisation_data();
    void spinBoxQuantisation();
    void voltageCursorsKeepTheirRow();
    void registerRoundTrip_data();
    void registerRoundTrip();
    void wideRegistersRoundTrip();
    void readBackCases_data();
    void readBackCases();
    void writeCases_data();
    void writeCases();
    void optionBits_data();
    void optionBits();
    void awgFrequencyReadBack_data();
    void awgFrequencyReadBack();
    void chdPositionPrefersStoredPosition();
    void fullReadBackTurnsPages_data();
    void fullReadBackTurnsPages();
    void readBackLog();
    void blockLayout();
};

void TestRegisterMap::controlsRoundTrip_data() {
    // The rows carry an index instead of the case itself, because a struct holding std::function
    // would first have to be made known to the meta-type system to serve as a column.
    QTest::addColumn<int>("index");
    for (int i = 0; i < groupCases().size(); ++i)
        QTest::newRow(groupCases()[i].name) << i;
}

// For each combination the state is encoded, decoded onto a copy of itself and compared with the
// quantised original. Since whole states are compared, a decode that disturbs a field of another
// register fails here too.
void TestRegisterMap::controlsRoundTrip() {
    QFETCH(int, index);
    const GroupCase& c = groupCases()[index];
    int visited = 0;
    // Fields outside the domains keep the defaults of RegisterState, so the expected values in
    // groupCases() may depend on them.
    forEachState(RegisterState{}, c.domains, [&](const RegisterState& state) {
        ++visited;
        Context context = c.context;
        // With several logic bits shown, different positions give the same byte, and decode()
        // needs the position last set to choose between them. With seven bits shown, positions 0
        // to 6 all write 8; a stored 3 brings 3 back.
        if (c.reg == DeviceRegisters::chdPosition)
            context.storedChdPosition = state.chdPosition;
        const quint32 value = RegisterMap::encode(c.reg, state, context);
        // Starting from `state` leaves the fields this register does not carry equal by
        // construction. That a read really sets its fields is shown elsewhere, in
        // registerRoundTrip() from the sentinel and in optionBits() from a state with the controls
        // off.
        RegisterState back = state;
        RegisterMap::decode(c.reg, value, back, context);
        RegisterState expected = state;
        c.quantise(expected);
        // After the first mismatch the walk still goes on, since a failure in the visitor leaves
        // only the visitor. This check ends the later visits before they compare, so one defect
        // yields one message and not thousands.
        if (QTest::currentTestFailed())
            return;
        COMPARE_STATE(back, expected, QStringLiteral("value %1 of state #%2").arg(value).arg(visited));
    });
    // Guards against a table row whose walk visits nothing or a single state, which would
    // otherwise pass without having compared any variation.
    QVERIFY(visited > 1);
}

// The spin boxes of the trigger and the generator: every value the spin box
// can hold (at its decimals) comes back as the nearest step the register can
// carry, and a second trip changes nothing.
void TestRegisterMap::spinBoxQuantisation_data() {
    // The rows below must stream their values in this column order and with exactly these types,
    // as Qt Test checks the type of each value against its column. That is why the field goes in
    // as int and the limits are written as doubles.
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("field");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<double>("step");
    QTest::addColumn<double>("lowest");  // the smallest value the register reads back
    QTest::addColumn<double>("highest"); // the largest
    QTest::newRow("21 trigger hold, whole ms")
        << 21 << int(F::triggerHold) << 0.0 << 255.0 << 0 << 1.0 << 0.0 << 255.0;
    // The byte v stands for v + 1 steps: 3 is 4 * 0.04096 = 0.16384 s and 255 is 256 * 0.04096 =
    // 10.48576 s.
    QTest::newRow("28 trigger timeout, steps of 40.96 ms")
        << 28 << int(F::triggerTimeout) << 0.16384 << 10.48576 << 5 << 0.04096 << 0.04096 << 10.48576;
    // 4 V is 128 steps of 1/32 V, and the register holds 256 minus the steps, cut to a byte: 2 V
    // is 64 steps and is written as 192.
    QTest::newRow("36 amplitude, steps of 1/32 V")
        << 36 << int(F::awgAmplitude) << 0.0 << 4.0 << 3 << 0.03125 << 0.0 << 4.0;
    // 255 steps reach 99.61065 %, a little short of the spin box's 99.9, and 0 % still needs one
    // step. Both ends are therefore expected to be pulled to the nearest value the register can
    // show.
    QTest::newRow("38 duty cycle, at least one step")
        << 38 << int(F::awgDutyCycle) << 0.0 << 99.9 << 3 << 0.39063 << 0.39063 << 255 * 0.39063;
    // The steps are not symmetrical: 2.0 / 0.01563 rounds to 128, while on the negative side the
    // limit is 127 steps, so -2.0 V is expected back as -1.98501 V.
    QTest::newRow("39 offset, -127 to 128 steps")
        << 39 << int(F::awgOffset) << -2.0 << 2.0 << 3 << 0.01563 << -127 * 0.01563 << 128 * 0.01563;
    // The walk ends at 2000 Hz, which already makes 200000 values. Higher frequencies, up to the
    // 200 kHz limit and past it, are sampled in wideRegistersRoundTrip().
    QTest::newRow("40 frequency, whole hundredths up to 200 kHz")
        << 40 << int(F::awgFrequency) << 0.01 << 2000.0 << 2 << 0.01 << 0.01 << 200000.0;
}

void TestRegisterMap::spinBoxQuantisation() {
    QFETCH(int, reg);
    QFETCH(int, field);
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(int, decimals);
    QFETCH(double, step);
    QFETCH(double, lowest);
    QFETCH(double, highest);
    // One unit is the smallest change the spin box can show: 3 decimals give 0.001, so the 0 to 4
    // V amplitude has 4001 values to try.
    const double unit = std::pow(10.0, -decimals);
    // Rounded, not truncated: the quotient of two doubles can fall just under a whole number, and
    // truncation would then skip the maximum.
    const qint64 last = std::llround((maximum - minimum) / unit);
    for (qint64 i = 0; i <= last; ++i) {
        // Computed afresh from the counter, since adding `unit` again and again would pile up
        // rounding error over many thousand steps.
        const double x = minimum + double(i) * unit;
        RegisterState state;
        setRegisterFieldValue(state, RegisterField(field), x);
        const quint32 value = RegisterMap::encode(reg, state, {});
        RegisterState back = state;
        RegisterMap::decode(reg, value, back, {});
        const double shown = registerFieldValue(back, RegisterField(field)).toDouble();
        // A value outside what the register can carry is measured from the nearest end of its
        // range. For a duty cycle of 99.9 the target is 99.61065, not 99.9, which lies more than
        // half a step away.
        const double target = std::clamp(x, lowest, highest);
        // Nearest step means at most half a step of error; the 1e-9 absorbs the rounding of the
        // doubles themselves.
        if (std::abs(shown - target) > step / 2 + 1e-9)
            QFAIL(qPrintable(
                QStringLiteral("%1 reads back as %2").arg(x, 0, 'f', decimals).arg(shown, 0, 'f', 6)));
        // Writing the value just read must give the same register value, otherwise a control would
        // creep a step with each write and read.
        if (RegisterMap::encode(reg, back, {}) != value)
            QFAIL(qPrintable(QStringLiteral("%1 does not keep its register value %2").arg(x).arg(value)));
    }
}

// The instrument's read-back scale for the voltage cursors is not the exact
// inverse of the write scale; a level comes back within a few levels of where
// it was, at most one row away.
void TestRegisterMap::voltageCursorsKeepTheirRow() {
    // Indexed by reg - 17, so the order here must follow registers 17 to 20.
    const RegisterField fields[] = {F::ch1CursorA, F::ch1CursorB, F::ch2CursorA, F::ch2CursorB};
    for (int reg = 17; reg <= 20; ++reg) {
        const RegisterField field = fields[reg - 17];
        for (int level = 0; level <= 511; ++level) {
            RegisterState state;
            setRegisterFieldValue(state, field, level);
            const quint32 value = RegisterMap::encode(reg, state, {});
            // Four levels share a row, and rows count downward from the top of the screen: level
            // 256 is row 127 - 64 = 63, levels 0 to 3 are row 127 and levels 508 to 511 are row 0.
            QCOMPARE(value, quint32(127 - level / 4));
            RegisterState back = state;
            RegisterMap::decode(reg, value, back, {});
            const int shown = registerFieldValue(back, field).toInt();
            // The limit covers the grouping of four levels and the different read scale together.
            // Level 508 is written as row 0 and reads as 513, which is 5 away.
            QVERIFY2(std::abs(shown - level) <= 6,
                     qPrintable(QStringLiteral("level %1 reads %2").arg(level).arg(shown)));
            // Row 0 reads as 513, past the highest level this test uses, so the value is brought
            // back into 0 to 511 before it is written again.
            setRegisterFieldValue(back, field, std::clamp(shown, 0, 511));
            // One row of drift is accepted: row 32 reads as level 384, and 127 - 384 / 4 = 31, the
            // row below it in number. This is the shift that voltageRow describes for rows 1 to
            // 32.
            const int again = int(RegisterMap::encode(reg, back, {}));
            QVERIFY2(std::abs(again - int(value)) <= 1,
                     qPrintable(QStringLiteral("row %1 moves to %2").arg(value).arg(again)));
        }
    }
    RegisterState edge;
    RegisterMap::decode(17, 0, edge);
    QCOMPARE(edge.ch1CursorA, 513); // beyond the top row, as the instrument scales it
    RegisterMap::decode(17, 127, edge);
    QCOMPARE(edge.ch1CursorA, 1);
}

void TestRegisterMap::registerRoundTrip_data() {
    QTest::addColumn<int>("index");
    for (int i = 0; i < valueCases().size(); ++i)
        QTest::newRow(valueCases()[i].name) << i;
}

// Decodes each byte onto the prepared sentinel, then either demands an untouched state or encodes
// the result and compares it with the canonical byte.
void TestRegisterMap::registerRoundTrip() {
    QFETCH(int, index);
    const ValueCase& c = valueCases()[index];
    RegisterState start = sentinel();
    // Many rows leave `prepare` empty, and calling an empty std::function throws
    // std::bad_function_call.
    if (c.prepare)
        c.prepare(start);
    for (quint32 v = 0; v <= 255; ++v) {
        RegisterState state = start;
        RegisterMap::decode(c.reg, v, state, c.context);
        // An ignored value must leave the whole state as it was: with register 12, a 7 lies above
        // the highest gain step 6, so the sentinel's gain of 2 stays. Encoding is skipped because
        // it would return the sentinel's value, which says nothing about v.
        if (c.ignored(v)) {
            COMPARE_STATE(state, start, QStringLiteral("ignored value %1").arg(v));
            continue;
        }
        // For register 31, v = 56 asks for more than three shown bits allow and is written back as
        // min(56, 40) = 40, while v = 9 loses its low three bits and gives 8.
        const quint32 written = RegisterMap::encode(c.reg, state, c.context);
        if (written != c.canonical(v))
            QFAIL(qPrintable(QStringLiteral("value %1 writes back %2, expected %3")
                                 .arg(v)
                                 .arg(written)
                                 .arg(c.canonical(v))));
    }
}

void TestRegisterMap::wideRegistersRoundTrip() {
    // Covers all 65536 values of the two-byte count, including those that no trigger position from
    // 0 to 255 writes. Each one has to survive the trip exactly.
    for (quint32 v = 0; v <= 0xFFFF; ++v) {
        RegisterState state = sentinel();
        RegisterMap::decode(DeviceRegisters::postTrigger, v, state);
        QCOMPARE(RegisterMap::encode(DeviceRegisters::postTrigger, state), v);
    }
    // The edges of each range, then a stride through the lower ones.
    QList<quint32> frequencies = {0,       1,       9,        10,       99,       100,
                                  999,     1000,    99999,    100000,   123456,   999999,
                                  1000000, 9999999, 10000000, 10000001, 20000000, 0xFFFFFFFF};
    // The stride shares no factor with 10, so the last decimal digits keep changing and the
    // samples do not settle on round frequencies. It adds about ten thousand values below 100 kHz.
    for (quint32 v = 0; v < 10000000; v += 997)
        frequencies << v;
    for (quint32 v : frequencies) {
        RegisterState state = sentinel();
        RegisterMap::decode(DeviceRegisters::awgFrequency, v, state);
        // The expected value is the limited one, so 30 MHz-like bit patterns such as 0xFFFFFFFF
        // come back as the 200 kHz limit and not as themselves.
        QCOMPARE(RegisterMap::encode(DeviceRegisters::awgFrequency, state), canonicalFrequency(v));
    }
}

// Read-back values named after the cases users run into, each checked field
// by field.
void TestRegisterMap::readBackCases_data() {
    QTest::addColumn<int>("reg");
    QTest::addColumn<quint32>("value");
    QTest::addColumn<int>("mainTab");
    QTest::addColumn<QVariantMap>("expected");
    // Takes mainTab last so that it can default to 0, but streams it third, where its column
    // stands. A change to the columns has to be repeated in this lambda.
    const auto row = [](const char* name, int reg, quint32 value, QVariantMap expected, int mainTab = 0) {
        QTest::newRow(name) << reg << value << mainTab << expected;
    };
    // With bits 5 to 7 clear the read turns to page index 2, the Meter page. A single one of these
    // bits, as in the three rows that follow, is enough to keep the page.
    row("8 = 0x00 is meter mode: Meter page", 8, 0x00, {{"mainTab", 2}, {"fftOn", false}, {"xyMode", false}});
    row("8 = 0x20 scope stays on its page", 8, 0x20, {{"mainTab", 0}, {"xyMode", false}});
    row("8 = 0x40 XY stays on its page", 8, 0x40, {{"mainTab", 0}, {"xyMode", true}});
    row("8 = 0x80 FFT only stays on its page", 8, 0x80, {{"mainTab", 0}, {"fftOn", true}});
    // 0x26 is 0x20 for the scope plus window bits 1 and 2; bit 1 is the lower one and selects
    // window 1.
    row("8 lowest window bit wins", 8, 0x26, {{"fftWindowOn", true}, {"fftWindow", 1}});
    row("8 no window bit keeps the chosen window", 8, 0x20, {{"fftWindowOn", false}, {"fftWindow", -1}});
    // Bit 1 switches the pull on and bit 2 then picks between positions 0 and 2. Without bit 1 the
    // result is the middle position 1, whatever bit 2 says.
    row("3 = 0x04 bit 2 alone is pull position 1", 3, 0x04, {{"chdPull", 1}});
    row("3 = 0x02 pull position 0", 3, 0x02, {{"chdPull", 0}});
    row("3 = 0x06 pull position 2", 3, 0x06, {{"chdPull", 2}});
    row("5 = 0x07 is Single", 5, 0x07, {{"triggerType", 3}});
    row("5 = 0x00 is Free", 5, 0x00, {{"triggerType", 1}, {"triggerMode", 2}});
    row("5 = 0x05 is Normal", 5, 0x05, {{"triggerType", 2}});
    row("5 = 0x28 is Negative Slope", 5, 0x28, {{"triggerMode", 4}});
    row("5 = 0x88 is Falling Edge", 5, 0x88, {{"triggerMode", 1}});
    row("5 = 0x08 bit 3 alone is Dual Edge", 5, 0x08, {{"triggerMode", 2}});
    row("5 = 0x60 is Positive Slope", 5, 0x60, {{"triggerMode", 3}});
    row("5 = 0x40 is Window", 5, 0x40, {{"triggerMode", 5}});
    row("6 = 0x18 both channels read as CH1", 6, 0x18, {{"horizontalCursorChannel", 1}});
    row("6 = 0x40 bit 6 is kept", 6, 0x40, {{"cursorOptionBit6", true}, {"snifferMode", 0}});
    // The byte is 0x7F. Bits 0 to 2 give baud index 7, bits 3 and 4 give 3, which counts from 5
    // and makes 8 data bits, and bits 5 and 6 together give parity 2. CPOL is read from bit 6 at
    // the same time.
    row("10 parity from bits 5 and 6", 10, 0x60 | 0x1F,
        {{"uartParity", 2}, {"uartBaud", 7}, {"uartDataBits", 8}, {"spiCpol", 1}});
    row("10 bit 6 without bit 5 is no parity", 10, 0x40, {{"uartParity", 0}, {"uartDataBits", 5}});
    // The trailing 2 puts the state on the Meter page before the read. Only there do bits 6 and 7
    // choose the meter page; with the default page the same kind of byte leaves meterPage alone,
    // as a later row shows.
    row("11 = 0x81 on the Meter page is VPP", 11, 0x81, {{"meterPage", 0}}, 2);
    row("11 = 0x41 on the Meter page is VDC", 11, 0x41, {{"meterPage", 1}}, 2);
    row("11 = 0xC1 on the Meter page is counting pulses", 11, 0xC1, {{"meterPage", 2}, {"counterType", 1}},
        2);
    row("11 = 0x01 on the Meter page is measuring frequency", 11, 0x01,
        {{"meterPage", 2}, {"counterType", 0}}, 2);
    row("11 = 0x41 off the Meter page keeps the meter page", 11, 0x41, {{"meterPage", 0}});
    row("11 bit 3 is the sniffer running, bit 4 the scope stopped", 11, 0x18,
        {{"snifferRunning", true}, {"running", false}});
    row("24 = 11 is CH1 with the counter on EXT", 24, 11, {{"triggerSource", 0}, {"counterSource", 10}});
    row("24 = 0 counts from EXT", 24, 0, {{"triggerSource", 0}, {"counterSource", 10}});
    row("24 = 1 counts from EXT", 24, 1, {{"triggerSource", 1}, {"counterSource", 10}});
    row("24 = 5 is bit 3 for both", 24, 5, {{"triggerSource", 5}, {"counterSource", 5}});
    // Rows that say a value is left alone expect the default of RegisterState: 127 here, 50 and
    // 200 for the cursors below, 3 for the logic position. Changing a default in RegisterState
    // means changing these numbers.
    row("14 = 128 leaves the position", 14, 128, {{"horizontalOffset", 127}});
    row("15 = 200 leaves the cursor", 15, 200, {{"verticalCursorA", 50}});
    row("15 = 127 is key 254", 15, 127, {{"verticalCursorA", 254}});
    row("17 = 128 leaves the cursor", 17, 128, {{"ch1CursorA", 200}});
    row("17 = 32 is level 384", 17, 32, {{"ch1CursorA", 384}});
    row("20 = 255 leaves the cursor", 20, 255, {{"ch2CursorB", 100}});
    row("28 = 0 is raised to 0.16384 s", 28, 0, {{"triggerTimeout", 0.16384}});
    row("28 = 3 is 0.16384 s", 28, 3, {{"triggerTimeout", 0.16384}});
    row("28 = 255 is 10.48576 s", 28, 255, {{"triggerTimeout", 10.48576}});
    // The position rows follow 2 * ((256 - byte) & 0xFF) - 128, held to at most 127. 0xC0 is 64
    // steps and gives 0, 0x81 is 127 steps and gives 126, and 0x40 is 192 steps, which would be
    // 256 and is cut to 127.
    row("29 = 0 is -128", 29, 0x00, {{"ch1Position", -128}});
    row("29 = 0xC0 is 0", 29, 0xC0, {{"ch1Position", 0}});
    row("29 = 0x81 is 126", 29, 0x81, {{"ch1Position", 126}});
    row("29 = 0x40 clamps to 127", 29, 0x40, {{"ch1Position", 127}});
    // The upper five bits hold q, and the position is 7 - q, so q = 2 gives 5. From q = 8 on the
    // result would be negative, and the read is ignored.
    row("31 q = 8 leaves the logic position", 31, 8 << 3, {{"chdPosition", 3}});
    row("31 q = 31 leaves the logic position", 31, 31 << 3, {{"chdPosition", 3}});
    row("31 q = 2 is position 5", 31, 2 << 3, {{"chdPosition", 5}});
    row("32 = 3 leaves the protocol page", 32, 3, {{"snifferProtocol", 0}});
    row("35 = 0 reads as speed 1", 35, 0, {{"sweepSpeed", 1}});
    row("38 = 0 reads as duty step 1", 38, 0, {{"awgDutyCycleSlider", 1}, {"awgDutyCycle", 0.39063}});
    // 256 - 0x7F is 129 steps, one more than the 128 that make 4 V, so slider and spin box both
    // keep their defaults.
    row("36 = 0x7F is 129 steps: slider and spin box keep their values", 36, 0x7F,
        {{"awgAmplitudeSlider", 64}, {"awgAmplitude", 2.0}});
    row("36 = 0x80 is 4 V", 36, 0x80, {{"awgAmplitudeSlider", 128}, {"awgAmplitude", 4.0}});
    row("36 = 0 is 0 V", 36, 0x00, {{"awgAmplitudeSlider", 0}, {"awgAmplitude", 0.0}});
    row("37 = 200 is the custom wave", 37, 200, {{"awgWaveform", 5}});
    // The byte is a signed count with its sign reversed: 0x80 is -128 and gives 128 steps up, 0x7F
    // is 127 and gives 127 steps down.
    row("39 = 0x80 is +2 V on the slider's top", 39, 0x80,
        {{"awgOffsetSlider", 128}, {"awgOffset", 128 * 0.01563}});
    row("39 = 0x7F is the slider's bottom", 39, 0x7F,
        {{"awgOffsetSlider", -127}, {"awgOffset", -127 * 0.01563}});
    row("40-43 = 0 read as 0.01 Hz", 40, 0,
        {{"awgFrequency", 0.01}, {"awgFrequencyRange", 0}, {"awgFrequencySlider", 10}});
}

void TestRegisterMap::readBackCases() {
    QFETCH(int, reg);
    QFETCH(quint32, value);
    QFETCH(int, mainTab);
    QFETCH(QVariantMap, expected);
    RegisterState state;
    // Has to be set before the decode, because the meaning of register 11 depends on the page
    // shown at that moment.
    state.mainTab = mainTab;
    RegisterMap::decode(reg, value, state);
    compareFields(state, expected);
}

// Written values named after the cases of the controls that write them.
void TestRegisterMap::writeCases_data() {
    QTest::addColumn<int>("reg");
    QTest::addColumn<QVariantMap>("fields");
    QTest::addColumn<int>("context");
    QTest::addColumn<quint32>("expected");
    // The values index the contexts array in writeCases(), so both lists must keep the same order.
    enum { Plain, Meter, Counter, SnifferStart, SnifferStop, SnifferReset };
    // `expected` comes before `context` in the call so that the context can default to Plain; the
    // streaming order still follows the columns.
    const auto row = [](const char* name, int reg, QVariantMap fields, quint32 expected,
                        int context = Plain) { QTest::newRow(name) << reg << fields << context << expected; };
    // 0xA1 is 0x80 for the FFT, which is on in a default state, 0x20 for the scope display and
    // 0x01 for the window that stands in when none is chosen.
    row("8 window box with no window chosen writes Hamming", 8, {{"fftWindowOn", true}, {"fftWindow", -1}},
        0xA1);
    row("8 unchecked window box writes window code 0", 8, {{"fftWindowOn", false}, {"fftWindow", 2}}, 0xA0);
    row("8 Blackman in XY mode", 8,
        {{"fftWindowOn", true}, {"fftWindow", 2}, {"xyMode", true}, {"fftOn", false}}, 0x44);
    // 0x1A is window bit 1 with bits 3 and 4. The XY mode that is set in the fields must leave no
    // trace in meter mode.
    row("8 entering meter mode keeps window, log and IQ only", 8,
        {{"fftWindowOn", true}, {"fftWindow", 1}, {"fftLogY", true}, {"fftIQ", true}, {"xyMode", true}}, 0x1A,
        Meter);
    row("11 VPP page writes 0x81", 11, {{"meterPage", 0}}, 0x81);
    row("11 VDC page writes 0x41", 11, {{"meterPage", 1}}, 0x41);
    row("11 counting pulses writes 0xC1", 11, {{"meterPage", 2}, {"counterType", 1}}, 0xC1);
    row("11 measuring frequency writes 0x01", 11, {{"meterPage", 2}, {"counterType", 0}}, 0x01);
    row("11 starting the sniffer writes 0x18", 11, {{"snifferRunning", false}}, 0x18, SnifferStart);
    row("11 stopping the sniffer writes 0x20", 11, {{"snifferRunning", true}}, 0x20, SnifferStop);
    // The sniffer is marked as not running, yet bit 4 stays clear: a reset does not stop the
    // scope, whereas the stop button pressed in that state is expected to.
    row("11 a protocol page change writes 0x20", 11, {{"snifferRunning", false}}, 0x20, SnifferReset);
    row("24 counter button 3 writes 5", 24, {{"counterSource", 5}, {"triggerSource", 0}}, 5, Counter);
    row("24 counter EXT writes 10", 24, {{"counterSource", 10}}, 10, Counter);
    row("24 trigger list Bit 7 writes 9", 24, {{"triggerSource", 9}, {"counterSource", 10}}, 9);
    // The sum is 0xBB: 0x80 for CPHA, 0x20 for inverted SS, 0x18 for the default 8 data bits and 3
    // for the baud index. The UART parity of 2 would set bit 6 and must not show on this page.
    row("10 SPI page writes the SPI bits", 10,
        {{"snifferProtocol", 0}, {"spiInvertSS", true}, {"spiCpha", 1}, {"uartParity", 2}, {"uartBaud", 3}},
        0xA3 | 0x18);
    // Page 1 writes the UART set: 0x80 for the stop bits and 0x60 for parity 2, while 5 data bits
    // and baud index 0 add nothing.
    row("10 I2C page writes the UART framing", 10,
        {{"snifferProtocol", 1},
         {"spiInvertSS", true},
         {"uartParity", 2},
         {"uartStopBits", 1},
         {"uartDataBits", 5}},
        0xE0);
    row("10 even parity", 10, {{"snifferProtocol", 2}, {"uartParity", 1}, {"uartDataBits", 7}}, 0x20 | 0x10);
    row("3 pull position 0 sets bit 1 only", 3, {{"chdPull", 0}, {"chdOn", false}}, 0x02);
    row("3 pull position 2 sets bits 1 and 2", 3, {{"chdPull", 2}, {"chdOn", false}}, 0x06);
    row("5 Auto Rising Edge", 5, {{"triggerType", 0}, {"triggerMode", 0}}, 0x84);
    // 0x3B is 0x03 for Single, 0x28 for the falling slope and 0x10 for circular, three independent
    // parts joined in one byte.
    row("5 Single Negative Slope circular", 5,
        {{"triggerType", 3}, {"triggerMode", 4}, {"snifferCircular", true}}, 0x3B);
    row("5 Free Dual Edge", 5, {{"triggerType", 1}, {"triggerMode", 2}}, 0x00);
    row("5 Normal Window", 5, {{"triggerType", 2}, {"triggerMode", 5}}, 0x41);
    row("6 cursors on CH2 with bit 6 sent back", 6,
        {{"horizontalCursorChannel", 2}, {"cursorOptionBit6", true}}, 0x50);
    row("14 horizontal offset clamped to 127", 14, {{"horizontalOffset", 300}}, 127);
    row("15 cursor beyond the screen is the last column", 15, {{"verticalCursorA", 400}}, 127);
    row("17 level 256 is row 63", 17, {{"ch1CursorA", 256}}, 63);
    row("21 trigger hold rounds half away from zero", 21, {{"triggerHold", 2.5}}, 3);
    // Both rows fit 256 minus the position: 256 - 128 = 128 and 256 - 0 = 256. The second no
    // longer fits in a byte, which is why the count takes two.
    row("22 trigger position 128 is 128 samples after", 22, {{"triggerPosition", 128}}, 128);
    row("22 trigger position 0 is 256 samples after", 22, {{"triggerPosition", 0}}, 256);
    row("25 trigger level 0 is raised to 3", 25, {{"triggerLevel", 0}}, 3);
    row("25 trigger level 255 is lowered to 252", 25, {{"triggerLevel", 255}}, 252);
    row("28 timeout minimum 0.16384 s", 28, {{"triggerTimeout", 0.16384}}, 3);
    row("28 timeout maximum 10.48576 s", 28, {{"triggerTimeout", 10.48576}}, 255);
    row("29 position -128 is 0", 29, {{"ch1Position", -128}}, 0x00);
    row("29 position 0 is 0xC0", 29, {{"ch1Position", 0}}, 0xC0);
    row("30 position 127 is 0x81", 30, {{"ch2Position", 127}}, 0x81);
    row("30 position -1 is 0xC1", 30, {{"ch2Position", -1}}, 0xC1);
    // The three rows on this register follow 8 * min(7 - position, 8 - bits shown): min(7, 8)
    // gives 56, min(7, 2) gives 16 with six bits shown, and min(0, 8) gives 0.
    row("31 position 0 with no bit shown", 31, {{"chdPosition", 0}}, 56);
    row("31 position 0 with six bits shown", 31,
        {{"chdPosition", 0},
         {"chdEnabled0", true},
         {"chdEnabled1", true},
         {"chdEnabled2", true},
         {"chdEnabled3", true},
         {"chdEnabled4", true},
         {"chdEnabled5", true}},
        16);
    row("31 position 7 is the top", 31, {{"chdPosition", 7}}, 0);
    row("35 sweep speed 0 is written as 1", 35, {{"sweepSpeed", 0}}, 1);
    row("36 0 V is 0", 36, {{"awgAmplitude", 0.0}}, 0x00);
    row("36 4 V is 0x80", 36, {{"awgAmplitude", 4.0}}, 0x80);
    row("36 2 V is 0xC0", 36, {{"awgAmplitude", 2.0}}, 0xC0);
    // 0.015625 V is exactly half of 1/32 V. It counts as one step, and 256 - 1 is 0xFF.
    row("36 half a step rounds up", 36, {{"awgAmplitude", 0.015625}}, 0xFF);
    row("38 50 % is 128", 38, {{"awgDutyCycle", 50.0}}, 128);
    row("38 0 % is raised to 1", 38, {{"awgDutyCycle", 0.0}}, 1);
    // 99.9 / 0.39063 is about 255.7 and would round to 256, which a byte cannot hold, so the
    // result is capped at 255.
    row("38 99.9 % is 255", 38, {{"awgDutyCycle", 99.9}}, 255);
    row("39 0 V is 0", 39, {{"awgOffset", 0.0}}, 0x00);
    row("39 +2 V is -128", 39, {{"awgOffset", 2.0}}, 0x80);
    // -2.0 V comes to 128 steps down, and +128 has no place in a signed byte; without the limit it
    // would turn into 0x80, the code for +2 V.
    row("39 -2 V is clamped to 127", 39, {{"awgOffset", -2.0}}, 0x7F);
    row("39 +1 V", 39, {{"awgOffset", 1.0}}, quint32(-64) & 0xFF);
    row("40 1000 Hz", 40, {{"awgFrequency", 1000.0}}, 100000);
    row("40 150 kHz is carried whole", 40, {{"awgFrequency", 150000.0}}, 15000000);
    row("40 0 Hz is raised to one hundredth", 40, {{"awgFrequency", 0.0}}, 1);
    row("40 1234.56 Hz", 40, {{"awgFrequency", 1234.56}}, 123456);
    row("37 custom wave", 37, {{"awgWaveform", 5}}, 5);
    row("0 time base", 0, {{"samplingRate", 21}}, 21);
}

void TestRegisterMap::writeCases() {
    QFETCH(int, reg);
    QFETCH(QVariantMap, fields);
    QFETCH(int, context);
    QFETCH(quint32, expected);
    RegisterState state;
    // Overrides the named fields on top of a default state, so expected bytes also contain
    // whatever the remaining defaults contribute.
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        const int field = fieldNamed(it.key());
        QVERIFY2(field >= 0, qPrintable(it.key()));
        setRegisterFieldValue(state, RegisterField(field), it.value());
    }
    // One entry for each value of the enum in writeCases_data(), in the same order.
    const Context contexts[] = {
        {},
        {.meterMode = true},
        {.sourceFromCounter = true},
        {.statusWrite = StatusWrite::SnifferButton, .snifferStart = true},
        {.statusWrite = StatusWrite::SnifferButton, .snifferStart = false},
        {.statusWrite = StatusWrite::SnifferReset},
    };
    QCOMPARE(RegisterMap::encode(reg, state, contexts[context]), expected);
}

// The option registers bit by bit, with the bytes written out by hand from
// the register map: every control of the register is off but one, which
// must set its own bit and no other, and reading that byte back must turn
// on that control alone. A round trip through the map cannot see two bits
// of one register trading places; these bytes can.
void TestRegisterMap::optionBits_data() {
    // Registers 5, 8 and 10 are not in this table; their bits work in groups, and writeCases() and
    // readBackCases() hold their bytes.
    QTest::addColumn<int>("reg");
    QTest::addColumn<QVariantMap>("off"); // every control of the register off
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<quint32>("byte");

    // The off value of the math operation is 0 and not -1. Both write a clear bit 7, but the read
    // returns 0, so a -1 here would make the state comparison in optionBits() fail.
    const auto channel = [](const QString& ch) {
        return QVariantMap{{ch + "On", false},       {ch + "Derivative", false}, {ch + "AC", false},
                           {ch + "Invert", false},   {ch + "Average", false},    {ch + "Math", false},
                           {ch + "MathOperation", 0}};
    };
    for (int reg : {1, 2}) {
        const QString ch = reg == 1 ? QStringLiteral("ch1") : QStringLiteral("ch2");
        const QVariantMap off = channel(ch);
        // Keeps the field as a suffix and puts ch1 or ch2 in front, so one set of rows serves both
        // registers, which have the same bit layout.
        const auto row = [&](const char* what, const char* field, QVariant value, quint32 byte) {
            QTest::addRow("%d %s", reg, what) << reg << off << ch + field << value << byte;
        };
        row("bit 0 channel on", "On", true, 0x01);
        row("bit 2 derivative", "Derivative", true, 0x04);
        row("bit 3 AC coupling", "AC", true, 0x08);
        row("bit 4 invert", "Invert", true, 0x10);
        row("bit 5 average", "Average", true, 0x20);
        row("bit 6 math on", "Math", true, 0x40);
        row("bit 7 subtract", "MathOperation", 1, 0x80);
    }

    // Pull position 1 is the off value here, because position 0 already sets bit 1.
    const QVariantMap logicOff = {{"chdOn", false},       {"chdPull", 1},       {"chdThick0", false},
                                  {"chdInvert", false},   {"chdSerial", false}, {"chdParallel", false},
                                  {"snifferAscii", false}};
    const auto logic = [&](const char* what, const char* field, QVariant value, quint32 byte) {
        QTest::addRow("3 %s", what) << 3 << logicOff << QString::fromLatin1(field) << value << byte;
    };
    logic("bit 0 logic on", "chdOn", true, 0x01);
    logic("bit 1 pull position 0", "chdPull", 0, 0x02);
    logic("bits 1 and 2 pull position 2", "chdPull", 2, 0x06);
    logic("bit 3 thick low", "chdThick0", true, 0x08);
    logic("bit 4 invert", "chdInvert", true, 0x10);
    logic("bit 5 serial decode", "chdSerial", true, 0x20);
    logic("bit 6 parallel decode", "chdParallel", true, 0x40);
    logic("bit 7 sniffer ASCII", "snifferAscii", true, 0x80);

    QVariantMap maskOff;
    for (int k = 0; k < 8; ++k)
        maskOff.insert(QStringLiteral("chdEnabled%1").arg(k), false);
    // Logic bit k sits at register bit k. The value is wrapped in QVariant and the byte is an
    // unsigned shift so that the streamed types match their columns.
    for (int k = 0; k < 8; ++k)
        QTest::addRow("4 bit %d logic bit %d shown", k, k)
            << 4 << maskOff << QStringLiteral("chdEnabled%1").arg(k) << QVariant(true) << (1u << k);

    const QVariantMap cursorsOff = {{"rollMode", false},
                                    {"autoHorizontalCursor", false},
                                    {"followAtVerticalCursor", false},
                                    {"horizontalCursorChannel", 0},
                                    {"verticalCursors", false},
                                    {"cursorOptionBit6", false},
                                    {"snifferMode", 0}};
    const auto cursors = [&](const char* what, const char* field, QVariant value, quint32 byte) {
        QTest::addRow("6 %s", what) << 6 << cursorsOff << QString::fromLatin1(field) << value << byte;
    };
    cursors("bit 0 roll mode", "rollMode", true, 0x01);
    cursors("bit 1 automatic voltage cursors", "autoHorizontalCursor", true, 0x02);
    cursors("bit 2 cursors follow the signal", "followAtVerticalCursor", true, 0x04);
    // The channel is one field spread over two bits: 1 sets bit 3 and 2 sets bit 4, so it needs a
    // row for each value.
    cursors("bit 3 voltage cursors on CH1", "horizontalCursorChannel", 1, 0x08);
    cursors("bit 4 voltage cursors on CH2", "horizontalCursorChannel", 2, 0x10);
    cursors("bit 5 time cursors", "verticalCursors", true, 0x20);
    cursors("bit 6 sent back as read", "cursorOptionBit6", true, 0x40);
    cursors("bit 7 sniffer single mode", "snifferMode", 1, 0x80);

    const QVariantMap displayOff = {{"grid", 0},
                                    {"elasticTrace", false},
                                    {"displayInvert", false},
                                    {"displayFlip", false},
                                    {"persistence", false},
                                    {"vectors", false},
                                    {"showSettings", false}};
    const auto display = [&](const char* what, const char* field, QVariant value, quint32 byte) {
        QTest::addRow("7 %s", what) << 7 << displayOff << QString::fromLatin1(field) << value << byte;
    };
    // The grid is a plain number in the two lowest bits, so the value 3 is the one row of this
    // register that sets two bits at once.
    display("bits 0-1 grid Dots", "grid", 1, 0x01);
    display("bits 0-1 grid Lines", "grid", 2, 0x02);
    display("bits 0-1 grid Full", "grid", 3, 0x03);
    display("bit 2 elastic trace", "elasticTrace", true, 0x04);
    display("bit 3 display inverted", "displayInvert", true, 0x08);
    display("bit 4 display flipped", "displayFlip", true, 0x10);
    display("bit 5 persistence", "persistence", true, 0x20);
    display("bit 6 vectors", "vectors", true, 0x40);
    display("bit 7 settings shown", "showSettings", true, 0x80);

    // The position in this array is the bit number in register 9, so the order matters.
    const char* const sweep[] = {"sweepAccelDirection", "sweepAccelerate", "sweepDirection",
                                 "sweepPingPong",       "sweepFrequency",  "sweepAmplitude",
                                 "sweepOffset",         "sweepDutyCycle"};
    QVariantMap sweepOff;
    for (const char* field : sweep)
        sweepOff.insert(QString::fromLatin1(field), false);
    for (int k = 0; k < 8; ++k)
        QTest::addRow("9 bit %d %s", k, sweep[k])
            << 9 << sweepOff << QString::fromLatin1(sweep[k]) << QVariant(true) << (1u << k);
}

void TestRegisterMap::optionBits() {
    QFETCH(int, reg);
    QFETCH(QVariantMap, off);
    QFETCH(QString, field);
    QFETCH(QVariant, value);
    QFETCH(quint32, byte);

    RegisterState none;
    for (auto it = off.cbegin(); it != off.cend(); ++it) {
        const int f = fieldNamed(it.key());
        QVERIFY2(f >= 0, qPrintable(it.key()));
        setRegisterFieldValue(none, RegisterField(f), it.value());
    }
    // Each key of `off` has already been found in the field table by the loop above, so once the
    // field is known to be among them, its lookup below cannot return -1.
    QVERIFY(off.contains(field));
    // The starting point must encode to zero. Otherwise the byte checked next would mix the chosen
    // control with something left on.
    QCOMPARE(RegisterMap::encode(reg, none, {}), 0u);

    RegisterState one = none;
    setRegisterFieldValue(one, RegisterField(fieldNamed(field)), value);
    QCOMPARE(RegisterMap::encode(reg, one, {}), byte);

    // Reads onto the all-off state, so the one control has to be switched on by the byte itself,
    // and the comparison of whole states shows any other field that moved.
    RegisterState back = none;
    RegisterMap::decode(reg, byte, back, {});
    COMPARE_STATE(back, one, QStringLiteral("read back"));
}

// The range button and the slider position a read-back frequency selects.
void TestRegisterMap::awgFrequencyReadBack_data() {
    // The ranges are decades, numbered from 0 for hundredths of a hertz to 6 for 10 kHz and up,
    // and the slider shows about ten times the leading digit. 123.45 Hz falls in range 4, where
    // one slider step is 10 Hz, and gives 12.
    QTest::addColumn<quint32>("value");
    QTest::addColumn<double>("frequency");
    QTest::addColumn<int>("range");
    QTest::addColumn<int>("slider");
    QTest::newRow("100 kHz") << 10000000u << 100000.0 << 6 << 100;
    QTest::newRow("150 kHz is shown as the generator runs it") << 15000000u << 150000.0 << 6 << 150;
    QTest::newRow("above 200 kHz is shown as 200 kHz") << 30000000u << 200000.0 << 6 << 200;
    QTest::newRow("10 kHz") << 1000000u << 10000.0 << 6 << 10;
    QTest::newRow("9999.99 Hz") << 999999u << 9999.99 << 5 << 99;
    QTest::newRow("1 kHz") << 100000u << 1000.0 << 5 << 10;
    QTest::newRow("123.45 Hz") << 12345u << 123.45 << 4 << 12;
    QTest::newRow("10 Hz") << 1000u << 10.0 << 3 << 10;
    // Ranges 3 and 5 cut the fraction off: 99.99 gives 99, just as 9999.99 Hz gives 99 above.
    QTest::newRow("99.99 Hz truncates") << 9999u << 99.99 << 3 << 99;
    // Range 2 rounds instead: 1.15 Hz is 11.5 steps and gives 12, and 9.99 Hz is 99.9 steps and
    // gives 100.
    QTest::newRow("1.15 Hz rounds half away from zero") << 115u << 1.15 << 2 << 12;
    QTest::newRow("1 Hz") << 100u << 1.0 << 2 << 10;
    QTest::newRow("9.99 Hz rounds to the top") << 999u << 9.99 << 2 << 100;
    QTest::newRow("0.1 Hz") << 10u << 0.1 << 1 << 10;
    QTest::newRow("0.99 Hz") << 99u << 0.99 << 1 << 99;
    QTest::newRow("0.09 Hz") << 9u << 0.09 << 0 << 90;
    QTest::newRow("0.01 Hz") << 1u << 0.01 << 0 << 10;
}

void TestRegisterMap::awgFrequencyReadBack() {
    QFETCH(quint32, value);
    QFETCH(double, frequency);
    QFETCH(int, range);
    QFETCH(int, slider);
    RegisterState state;
    RegisterMap::decode(DeviceRegisters::awgFrequency, value, state);
    QVERIFY(qFuzzyCompare(state.awgFrequency, frequency));
    QCOMPARE(state.awgFrequencyRange, range);
    QCOMPARE(state.awgFrequencySlider, slider);
}

// With few bits shown, several positions share a register value; the
// position last set is the one a read-back keeps.
void TestRegisterMap::chdPositionPrefersStoredPosition() {
    RegisterState state;
    // The value is limited to 8 * (8 - 7) = 8, so it can be only 0 or 8, and seven of the eight
    // positions have to share the 8.
    state.chdEnabled = {true, true, true, true, true, true, true, false}; // 7 shown: at most 8
    QCOMPARE(RegisterMap::chdDevicePosition(1, 7), quint8(8));
    QCOMPARE(RegisterMap::chdDevicePosition(4, 7), quint8(8));
    for (int stored = 0; stored <= 7; ++stored) {
        RegisterState back = state;
        // A starting position of its own shows that the result comes from the stored position in
        // the context and not from what the state already held.
        back.chdPosition = 3;
        RegisterMap::decode(31, 8, back, {.storedChdPosition = stored});
        // Every position up to 6 gives 8 with seven bits shown; 7 gives 0.
        QCOMPARE(back.chdPosition, stored <= 6 ? stored : 6);
    }
    // No stored position, or one out of range: the highest the value allows.
    for (int stored : {-1, 12}) {
        RegisterState back = state;
        // -1 and 12 lie outside 0 to 7 and must not be copied into the state. The value 8 is q =
        // 1, whose highest position is 7 - 1 = 6.
        RegisterMap::decode(31, 8, back, {.storedChdPosition = stored});
        QCOMPARE(back.chdPosition, 6);
    }
}

// A whole read-back, in register order: meter mode found in register 8 is
// the Meter page by the time register 11 chooses the meter page; a running
// sniffer turns to its page once register 32 is read.
void TestRegisterMap::fullReadBackTurnsPages_data() {
    // The scope and sniffer rows set register 8 to 0x20 on purpose, since a 0 there would turn to
    // the Meter page and change how register 11 is read.
    QTest::addColumn<QVariantMap>("registers"); // register number -> value
    QTest::addColumn<QVariantMap>("expected");
    QTest::newRow("meter mode, VDC page")
        << QVariantMap{{"8", 0x00}, {"11", 0x41}, {"40", 100000}}
        << QVariantMap{{"mainTab", RegisterMap::meterTabIndex}, {"meterPage", 1}};
    QTest::newRow("sniffer running on the UART page")
        << QVariantMap{{"8", 0x20}, {"11", 0x08}, {"32", 2}}
        << QVariantMap{{"mainTab", RegisterMap::snifferTabIndex},
                       {"snifferProtocol", 2},
                       {"snifferRunning", true},
                       {"running", true}};
    QTest::newRow("scope stopped") << QVariantMap{{"8", 0x20}, {"11", 0x10}}
                                   << QVariantMap{{"mainTab", 0}, {"running", false}};
}

void TestRegisterMap::fullReadBackTurnsPages() {
    QFETCH(QVariantMap, registers);
    QFETCH(QVariantMap, expected);
    DeviceRegisters block;
    // The map sorts its keys as text, so register 11 is filled in before register 8. That does no
    // harm, because nothing is decoded until the block is complete and decodeAll() sets the order
    // of reading.
    for (auto it = registers.cbegin(); it != registers.cend(); ++it)
        block.setValue(it.key().toInt(), it.value().toUInt());
    RegisterState state;
    RegisterMap::decodeAll(block, state);
    compareFields(state, expected);
}

void TestRegisterMap::readBackLog() {
    // The position in the array is the register number, except that the post-trigger count takes
    // bytes 22 and 23 and the frequency bytes 40 to 43, lowest byte first: 0x0180 is 384, and
    // 0x0001E240 is 123456, logged as 1234.56.
    const quint8 fixture[DeviceRegisters::count] = {
        10,   0xE5, 0x01, 0x0B, 0x0F, 0x84, 0x29, 0x42, 0xA1, 0x00, 0x1B, 0x81, 3,    4,    64,
        25,   75,   100,  50,   90,   30,   5,    0x80, 0x01, 2,    128,  160,  96,   11,   0xC0,
        0x81, 0x20, 2,    10,   200,  0,    0xC0, 1,    128,  0xF0, 0x40, 0xE2, 0x01, 0x00,
    };
    // Two heading lines, one line for each of the 40 registers and a closing rule. Most values are
    // logged as the raw byte, but register 31 shows 7 - 32 / 8 = 3 and register 36 shows 256 - 192
    // = 64.
    const QStringList expected = {
        "Device code: 33",
        "Device Settings: ",
        "Sampling rate: 10",
        "GPIO1 CH1 Option: 229",
        "GPIO2 CH2 Option: 1",
        "GPIO3 CHD Option: 11",
        "GPIO4 Mask: 15",
        "GPIO5 Trigger: 132",
        "GPIO6 Mcursors: 41",
        "GPIO7 display: 66",
        "GPIO8 MFFT: 161",
        "GPIO9 Sweep: 0",
        "GPIOA Sniffer Controls: 27",
        "GPIOB MStatus: 129",
        "M 12 Gain CH1: 3",
        "M 13 Gain CH2: 4",
        "M 14 HPos: 64",
        "M 15 Vertical cursor A: 25",
        "M 16 Vertical cursor B: 75",
        "M 17 CH1 Horizontal cursor A: 100",
        "M 18 CH1 Horizontal cursor B: 50",
        "M 19 CH2 Horizontal cursor A: 90",
        "M 20 CH2 Horizontal cursor B: 30",
        "M 21 Trigger Hold: 5",
        "M 22 23 Post Trigger: 384",
        "M 24 Trigger source: 2",
        "M 25 Trigger Level: 128",
        "M 26 Window Trigger level 1: 160",
        "M 27 Window Trigger level 2: 96",
        "M 28 Trigger Timeout: 11",
        "M 29 Channel 1 position: 192",
        "M 30 Channel 2 position: 255",
        "M 31 Channel D position: 3",
        "M 32 Decode Protocol: 2",
        "M 33 Sweep Start Frequency: 10",
        "M 34 Sweep End Frequency: 200",
        "M 35 Sweep Speed: 0",
        "M 36 Amplitude range: [-128,0]: 64",
        "M 37 Waveform type: 1",
        "38 Duty cycle range: [1,255]: 128",
        "M 39 Offset: 240",
        "40 Desired frequency: 1234.56",
        "------------------------------------------",
    };
    const QStringList actual = registerReadBackLog(DeviceRegisters::fromBytes(fixture, sizeof fixture), 0x21);
    // Comes before the loop so that a log of another length ends the test here and actual[i] stays
    // within its bounds.
    QCOMPARE(actual.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(actual[i], expected[i]);

    // The transformed values at their edges.
    QCOMPARE(registerLogLine(31, 0xF8), QStringLiteral("M 31 Channel D position: 232"));
    // The amplitude is 256 minus the byte, cut to a byte, so a 0 is logged as 0 and not as 256.
    // The register 31 line above wraps in the same way: 7 - 31 = -24 becomes 232.
    QCOMPARE(registerLogLine(36, 0), QStringLiteral("M 36 Amplitude range: [-128,0]: 0"));
    QCOMPARE(registerLogLine(40, 10000000), QStringLiteral("40 Desired frequency: 100000"));
    // The log carries six significant digits, so 123456.78 Hz is rounded to 123457.
    QCOMPARE(registerLogLine(40, 12345678), QStringLiteral("40 Desired frequency: 123457"));
    QCOMPARE(registerLogLine(40, 1), QStringLiteral("40 Desired frequency: 0.01"));
    // Byte 23 is the upper half of the post-trigger count and has no line of its own.
    QVERIFY(registerLogLine(23, 0).isEmpty());
}

void TestRegisterMap::blockLayout() {
    // A short reply: the bytes not received read as zero.
    const quint8 reply[] = {1, 2, 3};
    const DeviceRegisters shortBlock = DeviceRegisters::fromBytes(reply, sizeof reply);
    QCOMPARE(shortBlock.bytes[2], quint8(3));
    QCOMPARE(shortBlock.bytes[3], quint8(0));
    // A null pointer with a length that is not zero must give an all-zero block and not be read.
    QCOMPARE(DeviceRegisters::fromBytes(nullptr, 44).bytes, DeviceRegisters{}.bytes);

    DeviceRegisters block;
    // Registers wider than a byte are stored lowest byte first, which the four byte checks below
    // pin down independently of value().
    block.setValue(DeviceRegisters::postTrigger, 0x1234);
    block.setValue(DeviceRegisters::awgFrequency, 0xA1B2C3D4);
    QCOMPARE(block.bytes[22], quint8(0x34));
    QCOMPARE(block.bytes[23], quint8(0x12));
    QCOMPARE(block.bytes[40], quint8(0xD4));
    QCOMPARE(block.bytes[43], quint8(0xA1));
    QCOMPARE(block.value(DeviceRegisters::postTrigger), 0x1234u);
    QCOMPARE(block.value(DeviceRegisters::awgFrequency), 0xA1B2C3D4u);
    // Byte 23 holds 0x12 at this point, yet asking for it as a register gives 0, the same answer
    // as for 44, which lies past the end of the block.
    QCOMPARE(block.value(23), 0u);
    QCOMPARE(block.value(44), 0u);
    block.setValue(41, 0xFF); // not a register of its own: ignored
    QCOMPARE(block.bytes[41], quint8(0xC3));

    // The table's widths must add up to the block: 38 single bytes, 2 for the post-trigger count
    // and 4 for the frequency make 44. An entry left out or a wrong width shows up here.
    int covered = 0;
    for (const RegisterInfo& info : registerTable())
        covered += info.width;
    QCOMPARE(covered, DeviceRegisters::count);
    QCOMPARE(int(registerTable().size()), 40);
}

// Generates a main() that creates no application object, which these tests do not need as they use
// neither events nor widgets. The moc file included next is required because the Q_OBJECT class is
// declared in a .cpp file.
QTEST_APPLESS_MAIN(TestRegisterMap)
#include "tst_registermap.moc"

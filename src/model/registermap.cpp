#include "registermap.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace RegisterMap {
namespace {

using F = RegisterField;
using Fields = std::span<const RegisterField>;

int get(const RegisterState& state, RegisterField field) {
    return registerFieldValue(state, field).toInt();
}

double getReal(const RegisterState& state, RegisterField field) {
    return registerFieldValue(state, field).toDouble();
}

void set(RegisterState& state, RegisterField field, QVariant value) {
    setRegisterFieldValue(state, field, value);
}

// Rounds half away from zero, as the instrument's steps are counted.
int roundSteps(double x) {
    return int(std::lround(std::clamp(x, -1.0e9, 1.0e9)));
}

// ---- one bit per control: set while the field is on (a radio group index
// of 1 counts as on, none or 0 as off) ----------------------------------------

struct BitRow {
    int reg;
    quint8 mask;
    RegisterField field;
};

const BitRow bitRows[] = {
    {1, 0x01, F::ch1On},
    {1, 0x04, F::ch1Derivative},
    {1, 0x08, F::ch1AC},
    {1, 0x10, F::ch1Invert},
    {1, 0x20, F::ch1Average},
    {1, 0x40, F::ch1Math},
    {1, 0x80, F::ch1MathOperation},
    {2, 0x01, F::ch2On},
    {2, 0x04, F::ch2Derivative},
    {2, 0x08, F::ch2AC},
    {2, 0x10, F::ch2Invert},
    {2, 0x20, F::ch2Average},
    {2, 0x40, F::ch2Math},
    {2, 0x80, F::ch2MathOperation},
    {3, 0x01, F::chdOn},
    {3, 0x08, F::chdThick0},
    {3, 0x10, F::chdInvert},
    {3, 0x20, F::chdSerial},
    {3, 0x40, F::chdParallel},
    {3, 0x80, F::snifferAscii},
    {4, 0x01, F::chdEnabled0},
    {4, 0x02, F::chdEnabled1},
    {4, 0x04, F::chdEnabled2},
    {4, 0x08, F::chdEnabled3},
    {4, 0x10, F::chdEnabled4},
    {4, 0x20, F::chdEnabled5},
    {4, 0x40, F::chdEnabled6},
    {4, 0x80, F::chdEnabled7},
    {5, 0x10, F::snifferCircular},
    {6, 0x01, F::rollMode},
    {6, 0x02, F::autoHorizontalCursor},
    {6, 0x04, F::followAtVerticalCursor},
    {6, 0x20, F::verticalCursors},
    {6, 0x40, F::cursorOptionBit6},
    {6, 0x80, F::snifferMode},
    {7, 0x04, F::elasticTrace},
    {7, 0x08, F::displayInvert},
    {7, 0x10, F::displayFlip},
    {7, 0x20, F::persistence},
    {7, 0x40, F::vectors},
    {7, 0x80, F::showSettings},
    {8, 0x08, F::fftLogY},
    {8, 0x10, F::fftIQ},
    {9, 0x01, F::sweepAccelDirection},
    {9, 0x02, F::sweepAccelerate},
    {9, 0x04, F::sweepDirection},
    {9, 0x08, F::sweepPingPong},
    {9, 0x10, F::sweepFrequency},
    {9, 0x20, F::sweepAmplitude},
    {9, 0x40, F::sweepOffset},
    {9, 0x80, F::sweepDutyCycle},
};

// ---- a small number in a run of bits: field value - offset -----------------

struct NumberRow {
    int reg;
    int shift;
    int width;
    RegisterField field;
    int offset;
};

const NumberRow numberRows[] = {
    {7, 0, 2, F::grid, 0},
    {10, 0, 3, F::uartBaud, 0},
    {10, 3, 2, F::uartDataBits, 5},
};

// ---- an item of a list coded by a pattern of bits ---------------------------
// Writing ORs in the code of the field's item; reading takes the first rule
// whose bits match, in the order the instrument's patterns overlap. No rule
// matching leaves the field as it was.

struct EnumRule {
    quint8 mask;
    quint8 match;
    int item;
};

struct EnumRow {
    int reg;
    RegisterField field;
    std::span<const quint8> codes;
    std::span<const EnumRule> rules;
};

// Pull-up, none, pull-down: the middle position drives neither bit.
const quint8 pullCodes[] = {0x02, 0x00, 0x06};
const EnumRule pullRules[] = {{0x02, 0x00, 1}, {0x06, 0x06, 2}, {0x06, 0x02, 0}};

// Auto, Free, Normal, Single.
const quint8 triggerTypeCodes[] = {0x04, 0x00, 0x01, 0x03};
const EnumRule triggerTypeRules[] = {{0x02, 0x02, 3}, {0x01, 0x01, 2}, {0x04, 0x04, 0}, {0x00, 0x00, 1}};

// Rising, Falling, Dual Edge, Positive Slope, Negative Slope, Window: bit 3
// gives the direction of an edge or slope, alone it carries no mode.
const quint8 triggerModeCodes[] = {0x80, 0x88, 0x00, 0x20, 0x28, 0x40};
const EnumRule triggerModeRules[] = {
    {0x88, 0x88, 1}, {0x80, 0x80, 0}, {0xA8, 0x28, 4}, {0xA0, 0x20, 3}, {0xE0, 0x40, 5}, {0x00, 0x00, 2},
};

// No voltage cursors, on CH1, on CH2; both bits read as CH1.
const quint8 cursorChannelCodes[] = {0x00, 0x08, 0x10};
const EnumRule cursorChannelRules[] = {{0x08, 0x08, 1}, {0x10, 0x10, 2}, {0x00, 0x00, 0}};

const EnumRow enumRows[] = {
    {3, F::chdPull, pullCodes, pullRules},
    {5, F::triggerType, triggerTypeCodes, triggerTypeRules},
    {5, F::triggerMode, triggerModeCodes, triggerModeRules},
    {6, F::horizontalCursorChannel, cursorChannelCodes, cursorChannelRules},
};

// ---- a whole register holding one control's value ---------------------------
// Written clamped to what the instrument takes; read back either clamped (the
// control would clamp it too) or ignored when outside what the control shows.

enum class ReadBack { Clamp, IgnoreOutside };

struct ValueRow {
    int reg;
    RegisterField field;
    int writeMin, writeMax;
    int readMin, readMax;
    ReadBack readBack;
};

const ValueRow valueRows[] = {
    {0, F::samplingRate, 0, 21, 0, 21, ReadBack::IgnoreOutside},
    {12, F::gainCh1, 0, 6, 0, 6, ReadBack::IgnoreOutside},
    {13, F::gainCh2, 0, 6, 0, 6, ReadBack::IgnoreOutside},
    {14, F::horizontalOffset, 0, 127, 0, 127, ReadBack::IgnoreOutside},
    {25, F::triggerLevel, 3, 252, 0, 255, ReadBack::Clamp},
    {26, F::windowTriggerHigh, 0, 255, 0, 255, ReadBack::Clamp},
    {27, F::windowTriggerLow, 0, 255, 0, 255, ReadBack::Clamp},
    {32, F::snifferProtocol, 0, 2, 0, 2, ReadBack::IgnoreOutside},
    {33, F::sweepStart, 0, 255, 0, 255, ReadBack::Clamp},
    {34, F::sweepEnd, 0, 255, 0, 255, ReadBack::Clamp},
    {35, F::sweepSpeed, 1, 127, 1, 127, ReadBack::Clamp},
    {37, F::awgWaveform, 0, 5, 0, 5, ReadBack::Clamp},
};

// ---- a spin box value in steps: clamp(round(x / step) + offset) -------------
// A read-back below readMin is shown as readMin, as the spin box's minimum.

struct StepRow {
    int reg;
    RegisterField field;
    double step;
    int offset;
    int min, max;
    int readMin;
};

const StepRow stepRows[] = {
    {21, F::triggerHold, 1.0, 0, 0, 255, 0},
    {28, F::triggerTimeout, 0.04096, -1, 0, 255, 3},
};

// ---- registers with a coding of their own ----------------------------------

struct CustomRow {
    int reg;
    quint32 (*encode)(const RegisterState&, const RegisterContext&, Fields);
    void (*decode)(quint32, RegisterState&, const RegisterContext&, Fields);
    Fields fields;
};

// Register 8 outside its bit rows: the FFT window code, and the display mode
// that also switches the instrument between scope and meter mode.
quint32 encodeDisplayMode(const RegisterState& s, const RegisterContext& context, Fields) {
    quint32 value = 0;
    if (s.fftWindowOn)
        value |= s.fftWindow == 2 ? 0x04 : s.fftWindow == 1 ? 0x02 : 0x01;
    if (!context.meterMode) {
        value |= s.xyMode ? 0x40 : 0x20;
        if (s.fftOn)
            value |= 0x80;
    }
    return value;
}

void decodeDisplayMode(quint32 value, RegisterState& s, const RegisterContext&, Fields) {
    s.fftWindowOn = (value & 0x07) != 0;
    if (value & 0x01)
        s.fftWindow = 0;
    else if (value & 0x02)
        s.fftWindow = 1;
    else if (value & 0x04)
        s.fftWindow = 2;
    s.xyMode = value & 0x40;
    s.fftOn = value & 0x80;
    if ((value & 0xE0) == 0)
        s.mainTab = meterTabIndex;
}

// Register 10, bits 5-7: the SPI settings while the SPI page is shown, the
// UART framing otherwise. A read sets both sets of controls.
quint32 encodeSnifferFraming(const RegisterState& s, const RegisterContext&, Fields) {
    quint32 value = 0;
    if (s.snifferProtocol == snifferSpiPage) {
        value |= s.spiInvertSS ? 0x20 : 0;
        value |= s.spiCpol == 1 ? 0x40 : 0;
        value |= s.spiCpha == 1 ? 0x80 : 0;
    } else {
        value |= (s.uartParity == 1 || s.uartParity == 2) ? 0x20 : 0;
        value |= s.uartParity == 2 ? 0x40 : 0;
        value |= s.uartStopBits == 1 ? 0x80 : 0;
    }
    return value;
}

void decodeSnifferFraming(quint32 value, RegisterState& s, const RegisterContext&, Fields) {
    s.spiInvertSS = value & 0x20;
    s.spiCpol = (value & 0x40) ? 1 : 0;
    s.spiCpha = (value & 0x80) ? 1 : 0;
    s.uartParity = !(value & 0x20) ? 0 : (value & 0x40) ? 2 : 1;
    s.uartStopBits = (value & 0x80) ? 1 : 0;
}

// Register 11. Each meter page has its own code (bit 0 marks a meter code,
// bits 6 and 7 the page), read back to the same page: VPP 0x81, VDC 0x41,
// counting pulses 0xC1, measuring frequency 0x01.
quint32 encodeStatus(const RegisterState& s, const RegisterContext& context, Fields) {
    switch (context.statusWrite) {
    case RegisterContext::StatusWrite::SnifferButton:
        return (s.snifferRunning ? 0x20 : 0x10) + (context.snifferStart ? 0x08 : 0);
    case RegisterContext::StatusWrite::SnifferReset:
        return 0x20;
    case RegisterContext::StatusWrite::Meter:
        break;
    }
    switch (s.meterPage) {
    case 0:
        return 0x81;
    case 1:
        return 0x41;
    default:
        return s.counterType == 1 ? 0xC1 : 0x01;
    }
}

void decodeStatus(quint32 value, RegisterState& s, const RegisterContext&, Fields) {
    s.snifferRunning = value & 0x08;
    s.running = !(value & 0x10);
    if (s.mainTab != meterTabIndex)
        return;
    switch (value & 0xC0) {
    case 0x80:
        s.meterPage = 0;
        break;
    case 0x40:
        s.meterPage = 1;
        break;
    default:
        s.meterPage = 2;
        s.counterType = (value & 0xC0) == 0xC0 ? 1 : 0;
        break;
    }
}

quint32 encodePostTrigger(const RegisterState& s, const RegisterContext&, Fields) {
    return quint32(256 - s.triggerPosition) & 0xFFFF;
}

void decodePostTrigger(quint32 value, RegisterState& s, const RegisterContext&, Fields) {
    s.triggerPosition = 256 - int(value & 0xFFFF);
}

// Register 24 is shared by the trigger source list and, in meter mode, the
// counter source buttons.
quint32 encodeSource(const RegisterState& s, const RegisterContext& context, Fields) {
    return quint32(std::clamp(context.sourceFromCounter ? s.counterSource : s.triggerSource, 0, 10));
}

void decodeSource(quint32 value, RegisterState& s, const RegisterContext&, Fields) {
    s.counterSource = (value >= 2 && value <= 9) ? int(value) : 10;
    s.triggerSource = value <= 10 ? int(value) : 0;
}

// Time cursors: plot keys scaled to the instrument's 128 columns.
quint32 encodeTimeCursor(const RegisterState& s, const RegisterContext& context, Fields f) {
    const int spp = std::max(1, context.samplesPerScreen);
    return quint32(std::clamp(get(s, f[0]), 0, spp - 1) * 128 / spp);
}

void decodeTimeCursor(quint32 value, RegisterState& s, const RegisterContext& context, Fields f) {
    if (value < 128)
        set(s, f[0], int(value) * context.samplesPerScreen / 128);
}

// Voltage cursors: the instrument counts 128 rows from the top. Its read-back
// scale is not the exact inverse of the write and is kept as the instrument
// defines it, in single precision.
quint32 encodeVoltageCursor(const RegisterState& s, const RegisterContext&, Fields f) {
    return quint32(127 - std::clamp(get(s, f[0]), 0, 511) / 4);
}

void decodeVoltageCursor(quint32 value, RegisterState& s, const RegisterContext&, Fields f) {
    if (value >= 128)
        return;
    const float scaled = float(int(value) - 32) * 512.0f / 127.0f;
    set(s, f[0], int(384.0f - scaled));
}

// Channel positions: the zero line's height p in -128..127, halved and
// counted downwards from the instrument's middle.
quint32 encodeChannelPosition(const RegisterState& s, const RegisterContext&, Fields f) {
    const int p = std::clamp(get(s, f[0]), -128, 127);
    return quint32(-((p + 128) / 2)) & 0xFF;
}

void decodeChannelPosition(quint32 value, RegisterState& s, const RegisterContext&, Fields f) {
    const int half = qint8(quint8(128 - int(value)));
    set(s, f[0], std::clamp(128 + 2 * half, -128, 127));
}

int shownLogicBits(const RegisterState& s) {
    return int(std::count(s.chdEnabled.begin(), s.chdEnabled.end(), true));
}

quint32 encodeChdPosition(const RegisterState& s, const RegisterContext&, Fields) {
    return chdDevicePosition(s.chdPosition, shownLogicBits(s));
}

// With few logic bits shown several positions give one register value: the
// position last set wins when it still gives exactly this value.
void decodeChdPosition(quint32 value, RegisterState& s, const RegisterContext& context, Fields) {
    const int stored = context.storedChdPosition;
    if (stored >= 0 && stored <= 7 && chdDevicePosition(stored, shownLogicBits(s)) == value) {
        s.chdPosition = stored;
        return;
    }
    const int fromTop = int(value >> 3);
    if (fromTop <= 7)
        s.chdPosition = 7 - fromTop;
}

// The AWG pairs: the spin box sets the register, a read-back sets the slider
// and shows the slider's step in the spin box.
quint32 encodeAmplitude(const RegisterState& s, const RegisterContext&, Fields) {
    const int steps = std::clamp(roundSteps(s.awgAmplitude * 32), 0, 128);
    return quint32(-steps) & 0xFF;
}

void decodeAmplitude(quint32 value, RegisterState& s, const RegisterContext&, Fields) {
    const int steps = (256 - int(value & 0xFF)) & 0xFF;
    if (steps > 128)
        return;
    s.awgAmplitudeSlider = steps;
    s.awgAmplitude = steps * 0.03125;
}

quint32 encodeDutyCycle(const RegisterState& s, const RegisterContext&, Fields) {
    return quint32(std::clamp(roundSteps(s.awgDutyCycle * 128 / 50.00064), 1, 255));
}

void decodeDutyCycle(quint32 value, RegisterState& s, const RegisterContext&, Fields) {
    const int steps = std::max(1, int(value & 0xFF));
    s.awgDutyCycleSlider = steps;
    s.awgDutyCycle = steps * 0.39063;
}

quint32 encodeOffset(const RegisterState& s, const RegisterContext&, Fields) {
    return quint32(std::clamp(roundSteps(s.awgOffset * -32 / 0.50016), -128, 127)) & 0xFF;
}

void decodeOffset(quint32 value, RegisterState& s, const RegisterContext&, Fields) {
    const int steps = qint8(quint8(value));
    s.awgOffsetSlider = -steps;
    s.awgOffset = -steps * 0.01563;
}

// The AWG frequency in hundredths of a hertz. A read-back is limited to what
// the frequency box takes, 0.01 Hz to 200 kHz (the generator runs up to it;
// the top range's slider stops at 100 kHz), and picks the range button
// and the slider position in it.
quint32 encodeFrequency(const RegisterState& s, const RegisterContext&, Fields) {
    const double hundredths = std::round(std::max(0.0, s.awgFrequency) * 100);
    return quint32(std::clamp(hundredths, 1.0, 4294967295.0));
}

void decodeFrequency(quint32 value, RegisterState& s, const RegisterContext&, Fields) {
    const qint64 fc = std::clamp<qint64>(value, 1, 20000000);
    s.awgFrequency = double(fc) / 100;
    struct Range {
        qint64 from;
        int range;
        qint64 (*slider)(qint64 fc);
    };
    static constexpr Range ranges[] = {
        {1000000, 6, [](qint64 fc) { return fc / 100 / 1000; }},
        {100000, 5, [](qint64 fc) { return fc / 100 / 100; }},
        {10000, 4, [](qint64 fc) { return fc / 100 / 10; }},
        {1000, 3, [](qint64 fc) { return fc / 100; }},
        {100, 2, [](qint64 fc) { return (fc + 5) / 10; }},
        {10, 1, [](qint64 fc) { return fc; }},
        {0, 0, [](qint64 fc) { return fc * 10; }},
    };
    for (const Range& r : ranges) {
        if (fc >= r.from) {
            s.awgFrequencyRange = r.range;
            s.awgFrequencySlider = int(r.slider(fc));
            return;
        }
    }
}

const RegisterField displayModeFields[] = {F::fftWindowOn, F::fftWindow, F::xyMode, F::fftOn, F::mainTab};
const RegisterField snifferFramingFields[] = {F::snifferProtocol, F::spiInvertSS, F::spiCpol,
                                              F::spiCpha,         F::uartParity,  F::uartStopBits};
const RegisterField statusFields[] = {F::snifferRunning, F::running, F::mainTab, F::meterPage,
                                      F::counterType};
const RegisterField postTriggerFields[] = {F::triggerPosition};
const RegisterField sourceFields[] = {F::counterSource, F::triggerSource};
const RegisterField vCursorAFields[] = {F::verticalCursorA};
const RegisterField vCursorBFields[] = {F::verticalCursorB};
const RegisterField ch1CursorAFields[] = {F::ch1CursorA};
const RegisterField ch1CursorBFields[] = {F::ch1CursorB};
const RegisterField ch2CursorAFields[] = {F::ch2CursorA};
const RegisterField ch2CursorBFields[] = {F::ch2CursorB};
const RegisterField ch1PositionFields[] = {F::ch1Position};
const RegisterField ch2PositionFields[] = {F::ch2Position};
const RegisterField chdPositionFields[] = {
    F::chdPosition, F::chdEnabled0, F::chdEnabled1, F::chdEnabled2, F::chdEnabled3,
    F::chdEnabled4, F::chdEnabled5, F::chdEnabled6, F::chdEnabled7,
};
const RegisterField amplitudeFields[] = {F::awgAmplitudeSlider, F::awgAmplitude};
const RegisterField dutyCycleFields[] = {F::awgDutyCycleSlider, F::awgDutyCycle};
const RegisterField offsetFields[] = {F::awgOffsetSlider, F::awgOffset};
const RegisterField frequencyFields[] = {F::awgFrequency, F::awgFrequencyRange, F::awgFrequencySlider};

const CustomRow customRows[] = {
    {8, encodeDisplayMode, decodeDisplayMode, displayModeFields},
    {10, encodeSnifferFraming, decodeSnifferFraming, snifferFramingFields},
    {11, encodeStatus, decodeStatus, statusFields},
    {15, encodeTimeCursor, decodeTimeCursor, vCursorAFields},
    {16, encodeTimeCursor, decodeTimeCursor, vCursorBFields},
    {17, encodeVoltageCursor, decodeVoltageCursor, ch1CursorAFields},
    {18, encodeVoltageCursor, decodeVoltageCursor, ch1CursorBFields},
    {19, encodeVoltageCursor, decodeVoltageCursor, ch2CursorAFields},
    {20, encodeVoltageCursor, decodeVoltageCursor, ch2CursorBFields},
    {22, encodePostTrigger, decodePostTrigger, postTriggerFields},
    {24, encodeSource, decodeSource, sourceFields},
    {29, encodeChannelPosition, decodeChannelPosition, ch1PositionFields},
    {30, encodeChannelPosition, decodeChannelPosition, ch2PositionFields},
    {31, encodeChdPosition, decodeChdPosition, chdPositionFields},
    {36, encodeAmplitude, decodeAmplitude, amplitudeFields},
    {38, encodeDutyCycle, decodeDutyCycle, dutyCycleFields},
    {39, encodeOffset, decodeOffset, offsetFields},
    {40, encodeFrequency, decodeFrequency, frequencyFields},
};

// Runs `fn` on every row of `rows` that belongs to register `number`.
template <class Row, std::size_t N, class Fn> void forRegister(const Row (&rows)[N], int number, Fn fn) {
    for (const Row& row : rows)
        if (row.reg == number)
            fn(row);
}

} // namespace

quint8 chdDevicePosition(int position, int shownBits) {
    return quint8(std::min(8 * (7 - position), 8 * (8 - shownBits)));
}

quint32 encode(int number, const RegisterState& state, const RegisterContext& context) {
    if (!registerInfo(number))
        return 0;
    quint32 value = 0;
    forRegister(bitRows, number, [&](const BitRow& row) {
        if (get(state, row.field) > 0)
            value |= row.mask;
    });
    forRegister(numberRows, number, [&](const NumberRow& row) {
        const int n = std::clamp(get(state, row.field) - row.offset, 0, (1 << row.width) - 1);
        value |= quint32(n) << row.shift;
    });
    forRegister(enumRows, number, [&](const EnumRow& row) {
        const int item = get(state, row.field);
        if (item >= 0 && item < int(row.codes.size()))
            value |= row.codes[item];
    });
    forRegister(valueRows, number, [&](const ValueRow& row) {
        value = quint32(std::clamp(get(state, row.field), row.writeMin, row.writeMax));
    });
    forRegister(stepRows, number, [&](const StepRow& row) {
        const int steps = roundSteps(getReal(state, row.field) / row.step) + row.offset;
        value = quint32(std::clamp(steps, row.min, row.max));
    });
    forRegister(customRows, number,
                [&](const CustomRow& row) { value |= row.encode(state, context, row.fields); });
    return value;
}

void decode(int number, quint32 value, RegisterState& state, const RegisterContext& context) {
    if (!registerInfo(number))
        return;
    forRegister(bitRows, number,
                [&](const BitRow& row) { set(state, row.field, (value & row.mask) ? 1 : 0); });
    forRegister(numberRows, number, [&](const NumberRow& row) {
        set(state, row.field, int((value >> row.shift) & ((1u << row.width) - 1)) + row.offset);
    });
    forRegister(enumRows, number, [&](const EnumRow& row) {
        const auto rule = std::find_if(row.rules.begin(), row.rules.end(),
                                       [&](const EnumRule& r) { return (value & r.mask) == r.match; });
        if (rule != row.rules.end())
            set(state, row.field, rule->item);
    });
    forRegister(valueRows, number, [&](const ValueRow& row) {
        const int v = int(value & 0xFF);
        if (row.readBack == ReadBack::Clamp)
            set(state, row.field, std::clamp(v, row.readMin, row.readMax));
        else if (v >= row.readMin && v <= row.readMax)
            set(state, row.field, v);
    });
    forRegister(stepRows, number, [&](const StepRow& row) {
        set(state, row.field, (std::max(int(value & 0xFF), row.readMin) - row.offset) * row.step);
    });
    forRegister(customRows, number,
                [&](const CustomRow& row) { row.decode(value, state, context, row.fields); });
    // A running sniffer is shown on its own page once its protocol is known.
    if (number == DeviceRegisters::decodeProtocol && state.snifferRunning)
        state.mainTab = snifferTabIndex;
}

void decodeAll(const DeviceRegisters& registers, RegisterState& state, const RegisterContext& context) {
    for (const RegisterInfo& info : registerTable())
        decode(info.number, registers.value(info.number), state, context);
}

QList<RegisterField> groupFields(int number) {
    QList<RegisterField> fields;
    const auto add = [&](RegisterField field) {
        if (!fields.contains(field))
            fields.append(field);
    };
    const auto addRow = [&](const auto& row) { add(row.field); };
    forRegister(bitRows, number, addRow);
    forRegister(numberRows, number, addRow);
    forRegister(enumRows, number, addRow);
    forRegister(valueRows, number, addRow);
    forRegister(stepRows, number, addRow);
    forRegister(customRows, number, [&](const CustomRow& row) {
        for (RegisterField field : row.fields)
            add(field);
    });
    if (number == DeviceRegisters::decodeProtocol) {
        add(F::snifferRunning);
        add(F::mainTab);
    }
    return fields;
}

} // namespace RegisterMap

/*
 * Holds a register block as raw bytes and translates between those bytes, whole register values
 * and the text of a read-back log. One static table drives it all: a register's width there tells
 * how many bytes are joined or split, and its Shown kind tells how the log converts the value.
 * Bytes come in through fromBytes, value and setValue look up the width before touching them, and
 * registerReadBackLog walks the table and turns each value into a line. A number without a table
 * entry is harmless throughout: it reads as 0, writes nothing and logs an empty text.
 */
#include "deviceregisters.h"

#include <algorithm>

namespace {

using Shown = RegisterInfo::Shown;

// Entries stay in number order because the log prints them in table order. The width must keep
// number + width within the 44 bytes, since value and setValue index the array without a further
// check; the last entry, 40 with width 4, ends exactly at byte 43. Labels are read as Latin-1.
const RegisterInfo registers[] = {
    {0, "samplingRate", "Sampling rate: ", 1, Shown::Value},
    {1, "ch1Option", "GPIO1 CH1 Option: ", 1, Shown::Value},
    {2, "ch2Option", "GPIO2 CH2 Option: ", 1, Shown::Value},
    {3, "chdOption", "GPIO3 CHD Option: ", 1, Shown::Value},
    {4, "chdMask", "GPIO4 Mask: ", 1, Shown::Value},
    {5, "triggerOption", "GPIO5 Trigger: ", 1, Shown::Value},
    {6, "cursorOption", "GPIO6 Mcursors: ", 1, Shown::Value},
    {7, "displayOption", "GPIO7 display: ", 1, Shown::Value},
    {8, "fftOption", "GPIO8 MFFT: ", 1, Shown::Value},
    {9, "sweepOption", "GPIO9 Sweep: ", 1, Shown::Value},
    {10, "snifferControls", "GPIOA Sniffer Controls: ", 1, Shown::Value},
    {11, "status", "GPIOB MStatus: ", 1, Shown::Value},
    {12, "gainCh1", "M 12 Gain CH1: ", 1, Shown::Value},
    {13, "gainCh2", "M 13 Gain CH2: ", 1, Shown::Value},
    {14, "hPos", "M 14 HPos: ", 1, Shown::Value},
    {15, "vCursorA", "M 15 Vertical cursor A: ", 1, Shown::Value},
    {16, "vCursorB", "M 16 Vertical cursor B: ", 1, Shown::Value},
    {17, "ch1HCursorA", "M 17 CH1 Horizontal cursor A: ", 1, Shown::Value},
    {18, "ch1HCursorB", "M 18 CH1 Horizontal cursor B: ", 1, Shown::Value},
    {19, "ch2HCursorA", "M 19 CH2 Horizontal cursor A: ", 1, Shown::Value},
    {20, "ch2HCursorB", "M 20 CH2 Horizontal cursor B: ", 1, Shown::Value},
    {21, "triggerHold", "M 21 Trigger Hold: ", 1, Shown::Value},
    {22, "postTrigger", "M 22 23 Post Trigger: ", 2, Shown::Value},
    {24, "triggerSource", "M 24 Trigger source: ", 1, Shown::Value},
    {25, "triggerLevel", "M 25 Trigger Level: ", 1, Shown::Value},
    {26, "windowTriggerLevel1", "M 26 Window Trigger level 1: ", 1, Shown::Value},
    {27, "windowTriggerLevel2", "M 27 Window Trigger level 2: ", 1, Shown::Value},
    {28, "triggerTimeout", "M 28 Trigger Timeout: ", 1, Shown::Value},
    {29, "ch1Position", "M 29 Channel 1 position: ", 1, Shown::Position},
    {30, "ch2Position", "M 30 Channel 2 position: ", 1, Shown::Position},
    {31, "chdPosition", "M 31 Channel D position: ", 1, Shown::ChdPosition},
    {32, "decodeProtocol", "M 32 Decode Protocol: ", 1, Shown::Value},
    {33, "sweepStart", "M 33 Sweep Start Frequency: ", 1, Shown::Value},
    {34, "sweepEnd", "M 34 Sweep End Frequency: ", 1, Shown::Value},
    {35, "sweepSpeed", "M 35 Sweep Speed: ", 1, Shown::Value},
    {36, "awgAmplitude", "M 36 Amplitude range: [-128,0]: ", 1, Shown::Negated},
    {37, "awgWaveformType", "M 37 Waveform type: ", 1, Shown::Value},
    {38, "awgDutyCycle", "38 Duty cycle range: [1,255]: ", 1, Shown::Value},
    {39, "awgOffset", "M 39 Offset: ", 1, Shown::Value},
    {40, "awgFrequency", "40 Desired frequency: ", 4, Shown::Hundredths},
};

} // namespace

DeviceRegisters DeviceRegisters::fromBytes(const quint8* data, qsizetype size) {
    DeviceRegisters block;
    // The block starts zeroed, so a null pointer or an empty reply gives all zeros, and a short
    // reply leaves the tail zero. The length is capped at 44 so that a longer reply can't write
    // past the array.
    if (data && size > 0)
        std::copy_n(data, std::min<qsizetype>(size, count), block.bytes.begin());
    return block;
}

quint32 DeviceRegisters::value(int number) const {
    const RegisterInfo* info = registerInfo(number);
    if (!info)
        return 0;
    quint32 v = 0;
    // Runs from the highest byte down because the lowest-numbered register holds the least
    // significant byte. With 0x34 in register 22 and 0x12 in 23, v becomes 0x12 and then 0x1234.
    for (int i = info->width - 1; i >= 0; --i)
        v = (v << 8) | bytes[number + i];
    return v;
}

// Splits the value the way value() joins it, low byte first. Bits beyond the register's width are
// dropped without notice: 300 written to a one-byte register stores 44.
void DeviceRegisters::setValue(int number, quint32 value) {
    const RegisterInfo* info = registerInfo(number);
    if (!info)
        return;
    for (int i = 0; i < info->width; ++i)
        bytes[number + i] = quint8(value >> (8 * i));
}

std::span<const RegisterInfo> registerTable() {
    return registers;
}

// Searches by number instead of indexing, since the table skips the numbers inside multi-byte
// registers: register 24 is entry 23. The result points into the static table, so it stays valid
// and nobody has to free it.
const RegisterInfo* registerInfo(int number) {
    const auto it = std::find_if(std::begin(registers), std::end(registers),
                                 [number](const RegisterInfo& info) { return info.number == number; });
    return it == std::end(registers) ? nullptr : it;
}

QString registerLogLine(int number, quint32 value) {
    const RegisterInfo* info = registerInfo(number);
    if (!info)
        return {};
    QString shown;
    switch (info->shown) {
    case Shown::Value:
        shown = QString::number(value);
        break;
    // The mask wraps negative results into a byte: a stored 100 shows 28, while 200 gives -72 and
    // shows 184.
    case Shown::Position:
        shown = QString::number((128 - int(value)) & 0xFF);
        break;
    // The shift drops the low three bits before the subtraction, so a stored 24 to 31 gives 3 and
    // shows 4.
    case Shown::ChdPosition:
        shown = QString::number((7 - int(value >> 3)) & 0xFF);
        break;
    // The mask also brings the 256 that a stored 0 gives back to 0; a stored 200 shows 56.
    case Shown::Negated:
        shown = QString::number((256 - int(value)) & 0xFF);
        break;
    // Six significant digits round large values: 123456 shows 1234.56, but 12345678 shows 123457.
    case Shown::Hundredths:
        shown = QString::number(value / 100.0, 'g', 6);
        break;
    }
    return QLatin1String(info->label) + shown;
}

QStringList registerReadBackLog(const DeviceRegisters& block, int deviceCode) {
    QStringList lines;
    lines << QStringLiteral("Device code: ") + QString::number(deviceCode)
          << QStringLiteral("Device Settings: ");
    // Multi-byte registers take one line each, because the table has no entry for their upper
    // bytes and value() returns the joined number.
    for (const RegisterInfo& info : registerTable())
        lines << registerLogLine(info.number, block.value(info.number));
    lines << QString(42, QLatin1Char('-'));
    return lines;
}

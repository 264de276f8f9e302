#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <array>
#include <span>

// The instrument's configuration block: 44 one-byte registers, index =
// register number. Two values span several registers, little-endian: the
// post-trigger count (22-23) and the AWG frequency times 100 (40-43).
struct DeviceRegisters {
    enum Register : int {
        samplingRate = 0,
        ch1Option = 1,
        ch2Option = 2,
        chdOption = 3,
        chdMask = 4,
        triggerOption = 5,
        cursorOption = 6,
        displayOption = 7,
        fftOption = 8,
        sweepOption = 9,
        snifferControls = 10,
        status = 11,
        gainCh1 = 12,
        gainCh2 = 13,
        hPos = 14,
        vCursorA = 15,
        vCursorB = 16,
        ch1HCursorA = 17,
        ch1HCursorB = 18,
        ch2HCursorA = 19,
        ch2HCursorB = 20,
        triggerHold = 21,
        postTrigger = 22, // and 23
        triggerSource = 24,
        triggerLevel = 25,
        windowTriggerLevel1 = 26,
        windowTriggerLevel2 = 27,
        triggerTimeout = 28,
        ch1Position = 29,
        ch2Position = 30,
        chdPosition = 31,
        decodeProtocol = 32,
        sweepStart = 33,
        sweepEnd = 34,
        sweepSpeed = 35,
        awgAmplitude = 36,
        awgWaveformType = 37,
        awgDutyCycle = 38,
        awgOffset = 39,
        awgFrequency = 40, // to 43
    };
    static constexpr int count = 44;

    std::array<quint8, count> bytes{};

    // A read-back reply: missing bytes read as zero, extra bytes are dropped.
    static DeviceRegisters fromBytes(const quint8* data, qsizetype size);

    // The whole value of the register starting at `number` (two bytes for
    // the post-trigger count, four for the AWG frequency); 0 for a number
    // that starts no register.
    quint32 value(int number) const;
    void setValue(int number, quint32 value);
};

// One register as the program names it: its number, the number of bytes it
// spans, the label of its read-back log line and how the line shows the value.
struct RegisterInfo {
    enum class Shown {
        Value,       // the value in decimal
        Position,    // (128 - value) mod 256
        ChdPosition, // (7 - (value >> 3)) mod 256, the logic position shown
        Negated,     // (-value) mod 256, the amplitude step count
        Hundredths,  // value / 100 with 6 significant digits, the frequency in Hz
    };
    int number;
    const char* name;
    const char* label;
    int width;
    Shown shown;
};

// Every register in number order (40 entries: 23 and 41-43 belong to the
// multi-byte registers before them).
std::span<const RegisterInfo> registerTable();
// Null for a number that starts no register.
const RegisterInfo* registerInfo(int number);

// The log line of one register: its label and the value as a user reads it
// (positions, amplitude and frequency are shown converted).
QString registerLogLine(int number, quint32 value);
// All lines of a read-back: the device code, a heading, one line per
// register in order and a closing rule.
QStringList registerReadBackLog(const DeviceRegisters& registers, int deviceCode);

#pragma once

#include <QVariant>

#include <array>
#include <span>

// The logical state of every control and member that an instrument register
// reflects, with the values the form and the main window start with. A radio
// group is one int (the choice of its checked button, -1 for none); group
// boxes, check boxes and plain members keep their own type.
struct RegisterState {
    // register 0
    int samplingRate = 10;

    // registers 1 and 2; mathOperation: 0 multiply, 1 subtract the other channel
    bool ch1On = true, ch1Derivative = false, ch1AC = false, ch1Invert = false, ch1Average = false;
    bool ch1Math = true;
    int ch1MathOperation = -1;
    bool ch2On = true, ch2Derivative = false, ch2AC = false, ch2Invert = false, ch2Average = false;
    bool ch2Math = true;
    int ch2MathOperation = -1;

    // register 3; chdPull is the pull slider's position 0..2
    bool chdOn = true;
    int chdPull = 1;
    bool chdThick0 = false, chdInvert = false, chdSerial = false, chdParallel = false;
    bool snifferAscii = false;

    // register 4
    std::array<bool, 8> chdEnabled{};

    // register 5: the item indices of the trigger type and mode lists
    int triggerType = 0;
    int triggerMode = 0;
    bool snifferCircular = false;

    // register 6; horizontalCursorChannel 0 none, 1 CH1, 2 CH2;
    // snifferMode 0 normal, 1 single
    bool rollMode = false;
    bool autoHorizontalCursor = false;
    bool followAtVerticalCursor = false;
    int horizontalCursorChannel = 0;
    bool verticalCursors = false;
    bool cursorOptionBit6 = false;
    int snifferMode = -1;

    // register 7; grid is the grid list's index
    int grid = 0;
    bool elasticTrace = false, displayInvert = false, displayFlip = false;
    bool persistence = false, vectors = true, showSettings = false;

    // register 8; fftWindow 0 Hamming, 1 Hann, 2 Blackman
    bool fftWindowOn = false;
    int fftWindow = -1;
    bool fftLogY = false, fftIQ = false, xyMode = false, fftOn = true;

    // The main tab page: a read-back that finds meter mode or a running
    // sniffer turns to its page, and the meter page bits are read only while
    // the Meter page is shown.
    int mainTab = 0;

    // register 9
    bool sweepAccelDirection = false, sweepAccelerate = false, sweepDirection = false;
    bool sweepPingPong = false, sweepFrequency = false, sweepAmplitude = false;
    bool sweepOffset = false, sweepDutyCycle = false;

    // register 10: list indices, except the data bits (5..8)
    int uartBaud = 0;
    int uartDataBits = 8;
    int uartParity = 0;
    int uartStopBits = 0;
    bool spiInvertSS = false;
    int spiCpol = 0;
    int spiCpha = 0;

    // register 11; meterPage 0 VPP, 1 VDC, 2 frequency counter;
    // counterType 0 measure frequency, 1 count pulses
    bool snifferRunning = false;
    bool running = true;
    int meterPage = 0;
    int counterType = 0;

    // registers 12, 13
    int gainCh1 = 3;
    int gainCh2 = 3;

    // register 14
    int horizontalOffset = 127;

    // registers 15-20: time cursors in plot keys, voltage cursors as levels
    // 0..511 relative to the channel's zero line plus 256
    int verticalCursorA = 50, verticalCursorB = 150;
    int ch1CursorA = 200, ch1CursorB = 100, ch2CursorA = 200, ch2CursorB = 100;

    // register 21, in ms
    double triggerHold = 0;

    // registers 22-23
    int triggerPosition = 128;

    // register 24: the trigger source list index 0..10 and the counter
    // source buttons as the register codes them (2..9 logic bits, 10 EXT)
    int triggerSource = 0;
    int counterSource = 10;

    // registers 25-27, in sample units
    int triggerLevel = 128;
    int windowTriggerHigh = 160;
    int windowTriggerLow = 96;

    // register 28, in seconds
    double triggerTimeout = 0.16384;

    // registers 29-31
    int ch1Position = 0;
    int ch2Position = 0;
    int chdPosition = 3;

    // register 32: the sniffer protocol page, 0 SPI, 1 I2C, 2 UART
    int snifferProtocol = 0;

    // registers 33-35
    int sweepStart = 64, sweepEnd = 64, sweepSpeed = 64;

    // registers 36-39: each spin box with the slider it is paired with;
    // awgWaveform 0 noise, 1 sine, 2 square, 3 triangle, 4 exponential, 5 custom
    double awgAmplitude = 2;
    int awgAmplitudeSlider = 64;
    int awgWaveform = -1;
    double awgDutyCycle = 50;
    int awgDutyCycleSlider = 128;
    double awgOffset = 0;
    int awgOffsetSlider = 0;

    // registers 40-43, in Hz; awgFrequencyRange 0 (0.1 Hz) .. 6 (100 kHz)
    double awgFrequency = 1000;
    int awgFrequencyRange = 4;
    int awgFrequencySlider = 10;

    bool operator==(const RegisterState&) const = default;
};

// What a register's coding needs beyond the state: which writer is asking,
// and the few values that live elsewhere.
struct RegisterContext {
    // Who writes register 11: the meter page, the sniffer's start button,
    // or a reset of the sniffer (its protocol page changed).
    enum class StatusWrite { Meter, SnifferButton, SnifferReset };

    int samplesPerScreen = 256;
    // The logic channels position last set, from the settings ("chdPosition").
    int storedChdPosition = -1;
    // Register 8 written on entering meter mode: no display-mode bit.
    bool meterMode = false;
    // Register 24 written from the counter source buttons, not the trigger list.
    bool sourceFromCounter = false;
    StatusWrite statusWrite = StatusWrite::Meter;
    // For StatusWrite::SnifferButton: the button offers to start.
    bool snifferStart = false;
};

// Every field of RegisterState by name, so tables (codings, widget bindings,
// tests) can refer to fields as data.
enum class RegisterField : int {
    samplingRate,
    ch1On,
    ch1Derivative,
    ch1AC,
    ch1Invert,
    ch1Average,
    ch1Math,
    ch1MathOperation,
    ch2On,
    ch2Derivative,
    ch2AC,
    ch2Invert,
    ch2Average,
    ch2Math,
    ch2MathOperation,
    chdOn,
    chdPull,
    chdThick0,
    chdInvert,
    chdSerial,
    chdParallel,
    snifferAscii,
    chdEnabled0,
    chdEnabled1,
    chdEnabled2,
    chdEnabled3,
    chdEnabled4,
    chdEnabled5,
    chdEnabled6,
    chdEnabled7,
    triggerType,
    triggerMode,
    snifferCircular,
    rollMode,
    autoHorizontalCursor,
    followAtVerticalCursor,
    horizontalCursorChannel,
    verticalCursors,
    cursorOptionBit6,
    snifferMode,
    grid,
    elasticTrace,
    displayInvert,
    displayFlip,
    persistence,
    vectors,
    showSettings,
    fftWindowOn,
    fftWindow,
    fftLogY,
    fftIQ,
    xyMode,
    fftOn,
    mainTab,
    sweepAccelDirection,
    sweepAccelerate,
    sweepDirection,
    sweepPingPong,
    sweepFrequency,
    sweepAmplitude,
    sweepOffset,
    sweepDutyCycle,
    uartBaud,
    uartDataBits,
    uartParity,
    uartStopBits,
    spiInvertSS,
    spiCpol,
    spiCpha,
    snifferRunning,
    running,
    meterPage,
    counterType,
    gainCh1,
    gainCh2,
    horizontalOffset,
    verticalCursorA,
    verticalCursorB,
    ch1CursorA,
    ch1CursorB,
    ch2CursorA,
    ch2CursorB,
    triggerHold,
    triggerPosition,
    triggerSource,
    counterSource,
    triggerLevel,
    windowTriggerHigh,
    windowTriggerLow,
    triggerTimeout,
    ch1Position,
    ch2Position,
    chdPosition,
    snifferProtocol,
    sweepStart,
    sweepEnd,
    sweepSpeed,
    awgAmplitude,
    awgAmplitudeSlider,
    awgWaveform,
    awgDutyCycle,
    awgDutyCycleSlider,
    awgOffset,
    awgOffsetSlider,
    awgFrequency,
    awgFrequencyRange,
    awgFrequencySlider,
};
constexpr int registerFieldCount = int(RegisterField::awgFrequencySlider) + 1;

const char* registerFieldName(RegisterField field);
// A field as a QVariant of its own type (bool, int or double), and back; a
// value that does not convert leaves the field as it was.
QVariant registerFieldValue(const RegisterState& state, RegisterField field);
void setRegisterFieldValue(RegisterState& state, RegisterField field, const QVariant& value);

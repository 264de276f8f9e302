/*
 * Gives by-name access to RegisterState: a RegisterField picks a row of one constant table, and
 * the row's member handle says which part of the state to read or write. The getter and the setter
 * both visit that handle, so the type of the struct member decides how a QVariant is made or
 * converted. Nothing here holds state of its own; the caller passes the RegisterState in. A new
 * field needs a struct member, an enumerator and a table row at the same position.
 */
#include "registerstate.h"

#include <variant>

namespace {

// Stands in for a pointer to member, because C++ cannot form one to a single element of the
// chdEnabled array.
struct LogicBit {
    int index;
};
using Member = std::variant<bool RegisterState::*, int RegisterState::*, double RegisterState::*, LogicBit>;

struct FieldInfo {
    RegisterField field;
    const char* name;
    // Which alternative is held follows from the member's declared type, so a field of a fourth
    // plain type needs a new alternative in Member and a branch in the setter.
    Member member;
};

// One name yields the enumerator, the text and the member pointer, so enumerator and struct member
// must be spelled alike or the row does not compile. Renaming a field also changes the text that
// registerFieldName() returns.
#define ORV_FIELD(name)                                                                                      \
    { RegisterField::name, #name, &RegisterState::name }
// ORV_LOGIC_BIT(3) gives chdEnabled3, "chdEnabled3" and LogicBit{3}.
#define ORV_LOGIC_BIT(k)                                                                                     \
    {                                                                                                        \
        RegisterField::chdEnabled##k, "chdEnabled" #k, LogicBit {                                            \
            k                                                                                                \
        }                                                                                                    \
    }

// In the order of RegisterField, which fieldInfo() relies on.
const FieldInfo fields[] = {
    ORV_FIELD(samplingRate),
    ORV_FIELD(ch1On),
    ORV_FIELD(ch1Derivative),
    ORV_FIELD(ch1AC),
    ORV_FIELD(ch1Invert),
    ORV_FIELD(ch1Average),
    ORV_FIELD(ch1Math),
    ORV_FIELD(ch1MathOperation),
    ORV_FIELD(ch2On),
    ORV_FIELD(ch2Derivative),
    ORV_FIELD(ch2AC),
    ORV_FIELD(ch2Invert),
    ORV_FIELD(ch2Average),
    ORV_FIELD(ch2Math),
    ORV_FIELD(ch2MathOperation),
    ORV_FIELD(chdOn),
    ORV_FIELD(chdPull),
    ORV_FIELD(chdThick0),
    ORV_FIELD(chdInvert),
    ORV_FIELD(chdSerial),
    ORV_FIELD(chdParallel),
    ORV_FIELD(snifferAscii),
    ORV_LOGIC_BIT(0),
    ORV_LOGIC_BIT(1),
    ORV_LOGIC_BIT(2),
    ORV_LOGIC_BIT(3),
    ORV_LOGIC_BIT(4),
    ORV_LOGIC_BIT(5),
    ORV_LOGIC_BIT(6),
    ORV_LOGIC_BIT(7),
    ORV_FIELD(triggerType),
    ORV_FIELD(triggerMode),
    ORV_FIELD(snifferCircular),
    ORV_FIELD(rollMode),
    ORV_FIELD(autoHorizontalCursor),
    ORV_FIELD(followAtVerticalCursor),
    ORV_FIELD(horizontalCursorChannel),
    ORV_FIELD(verticalCursors),
    ORV_FIELD(cursorOptionBit6),
    ORV_FIELD(snifferMode),
    ORV_FIELD(grid),
    ORV_FIELD(elasticTrace),
    ORV_FIELD(displayInvert),
    ORV_FIELD(displayFlip),
    ORV_FIELD(persistence),
    ORV_FIELD(vectors),
    ORV_FIELD(showSettings),
    ORV_FIELD(fftWindowOn),
    ORV_FIELD(fftWindow),
    ORV_FIELD(fftLogY),
    ORV_FIELD(fftIQ),
    ORV_FIELD(xyMode),
    ORV_FIELD(fftOn),
    ORV_FIELD(mainTab),
    ORV_FIELD(sweepAccelDirection),
    ORV_FIELD(sweepAccelerate),
    ORV_FIELD(sweepDirection),
    ORV_FIELD(sweepPingPong),
    ORV_FIELD(sweepFrequency),
    ORV_FIELD(sweepAmplitude),
    ORV_FIELD(sweepOffset),
    ORV_FIELD(sweepDutyCycle),
    ORV_FIELD(uartBaud),
    ORV_FIELD(uartDataBits),
    ORV_FIELD(uartParity),
    ORV_FIELD(uartStopBits),
    ORV_FIELD(spiInvertSS),
    ORV_FIELD(spiCpol),
    ORV_FIELD(spiCpha),
    ORV_FIELD(snifferRunning),
    ORV_FIELD(running),
    ORV_FIELD(meterPage),
    ORV_FIELD(counterType),
    ORV_FIELD(gainCh1),
    ORV_FIELD(gainCh2),
    ORV_FIELD(horizontalOffset),
    ORV_FIELD(verticalCursorA),
    ORV_FIELD(verticalCursorB),
    ORV_FIELD(ch1CursorA),
    ORV_FIELD(ch1CursorB),
    ORV_FIELD(ch2CursorA),
    ORV_FIELD(ch2CursorB),
    ORV_FIELD(triggerHold),
    ORV_FIELD(triggerPosition),
    ORV_FIELD(triggerSource),
    ORV_FIELD(counterSource),
    ORV_FIELD(triggerLevel),
    ORV_FIELD(windowTriggerHigh),
    ORV_FIELD(windowTriggerLow),
    ORV_FIELD(triggerTimeout),
    ORV_FIELD(ch1Position),
    ORV_FIELD(ch2Position),
    ORV_FIELD(chdPosition),
    ORV_FIELD(snifferProtocol),
    ORV_FIELD(sweepStart),
    ORV_FIELD(sweepEnd),
    ORV_FIELD(sweepSpeed),
    ORV_FIELD(awgAmplitude),
    ORV_FIELD(awgAmplitudeSlider),
    ORV_FIELD(awgWaveform),
    ORV_FIELD(awgDutyCycle),
    ORV_FIELD(awgDutyCycleSlider),
    ORV_FIELD(awgOffset),
    ORV_FIELD(awgOffsetSlider),
    ORV_FIELD(awgFrequency),
    ORV_FIELD(awgFrequencyRange),
    ORV_FIELD(awgFrequencySlider),
};

#undef ORV_FIELD
#undef ORV_LOGIC_BIT

// Catches a missing or surplus row, but not two rows swapped: order has to be kept by hand. The
// count comes from awgFrequencySlider, so an enumerator added after it must take its place in
// registerFieldCount.
static_assert(std::size(fields) == registerFieldCount, "one entry per RegisterField");

// Plain indexing without a search or bounds check: chdEnabled3 has the value 25 and so gets row
// 25. The argument must be a real enumerator.
const FieldInfo& fieldInfo(RegisterField field) {
    return fields[int(field)];
}

// Merges several lambdas into one callable, so that std::visit picks the branch by overload
// resolution.
template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
// Lets Overloaded{...} deduce the lambda types, which cannot be written out by hand.
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

} // namespace

// The text is a string literal: it lives as long as the program and must not be freed.
const char* registerFieldName(RegisterField field) {
    return fieldInfo(field).name;
}

QVariant registerFieldValue(const RegisterState& state, RegisterField field) {
    // For a LogicBit the exact overload wins over the generic one, whose state.*member would not
    // compile for it. Both return QVariant, as std::visit needs a single result type.
    return std::visit(Overloaded{
                          [&](LogicBit bit) { return QVariant(state.chdEnabled[bit.index]); },
                          [&](auto member) { return QVariant(state.*member); },
                      },
                      fieldInfo(field).member);
}

// Ranges are not checked here: a number that converts is stored as it is.
void setRegisterFieldValue(RegisterState& state, RegisterField field, const QVariant& value) {
    std::visit(Overloaded{
                   [&](LogicBit bit) {
                       // This asks whether the type can convert, not whether the content makes
                       // sense: the text "abc" still sets true, while an invalid QVariant changes
                       // nothing.
                       if (value.canConvert<bool>())
                           state.chdEnabled[bit.index] = value.toBool();
                   },
                   [&](bool RegisterState::*member) {
                       if (value.canConvert<bool>())
                           state.*member = value.toBool();
                   },
                   [&](int RegisterState::*member) {
                       // A failed toInt() returns 0, which is a real choice for many fields, so ok
                       // decides instead of the result. The text "12" stores 12; "abc" or "2.5"
                       // keeps the old value.
                       bool ok = false;
                       const int v = value.toInt(&ok);
                       if (ok)
                           state.*member = v;
                   },
                   [&](double RegisterState::*member) {
                       // Same guard as for int, but here the text "2.5" converts and is stored.
                       bool ok = false;
                       const double v = value.toDouble(&ok);
                       if (ok)
                           state.*member = v;
                   },
               },
               fieldInfo(field).member);
}

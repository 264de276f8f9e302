/*
 * Carries register fields between the widgets of a form and a RegisterState, driven by one table
 * of object names and properties. gather goes from the widgets to the state, whose fields encode
 * can then pack into a register value; apply goes the other way and shows what decode has put into
 * the state. Both ask groupFields which fields a register touches and pass over widgets they
 * cannot find. Nothing is cached between calls, and the order of the table is part of its meaning,
 * because apply sets the widgets in that order.
 */
#include "registerbindings.h"

#include "registermap.h"

#include <QVariant>

namespace RegisterMap {
namespace {

using F = RegisterField;

// For widgets whose slots must not react to a read-back. The AWG frequency slider, for example, is
// set after the frequency box and the range buttons, and with its signals blocked its slots cannot
// alter those two again. Whatever else listens to a blocked widget is not told of the new value
// either.
constexpr bool kBlocked = true;
// The widget's slots run as they would for a change by the user. Qt's own widgets emit their
// change signals only when the value really differs, so showing an unchanged state again stays
// quiet.
constexpr bool kSignals = false;

// Rows of one field keep the order a read-back sets them in: a slider before
// the spin box that shows its step, the counter source before the trigger
// source, the meter page before the counter type (a page change resets it).
const Binding rows[] = {
    {F::samplingRate, "sliderSampling", "value", -1, kSignals},

    {F::ch1On, "groupBoxCH1", "checked", -1, kSignals},
    {F::ch1Derivative, "checkBoxCH1Derivative", "checked", -1, kSignals},
    {F::ch1AC, "checkBoxCH1AC", "checked", -1, kSignals},
    {F::ch1Invert, "checkBoxCH1Invert", "checked", -1, kSignals},
    {F::ch1Average, "checkBoxCH1Average", "checked", -1, kSignals},
    {F::ch1Math, "groupBoxCH1Math", "checked", -1, kSignals},
    {F::ch1MathOperation, "radioButtonCH1Multiply", "checked", 0, kSignals},
    {F::ch1MathOperation, "radioButtonCH1Subtract", "checked", 1, kSignals},
    {F::ch2On, "groupBoxCH2", "checked", -1, kSignals},
    {F::ch2Derivative, "checkBoxCH2Derivative", "checked", -1, kSignals},
    {F::ch2AC, "checkBoxCH2AC", "checked", -1, kSignals},
    {F::ch2Invert, "checkBoxCH2Invert", "checked", -1, kSignals},
    {F::ch2Average, "checkBoxCH2Average", "checked", -1, kSignals},
    {F::ch2Math, "groupBoxCH2Math", "checked", -1, kSignals},
    {F::ch2MathOperation, "radioButtonCH2Multiply", "checked", 0, kSignals},
    {F::ch2MathOperation, "radioButtonCH2Subtract", "checked", 1, kSignals},

    {F::chdOn, "groupBoxCHD", "checked", -1, kSignals},
    {F::chdPull, "sliderCHDPull", "value", -1, kSignals},
    {F::chdThick0, "checkBoxCHDThick0", "checked", -1, kSignals},
    {F::chdInvert, "checkBoxCHDInvert", "checked", -1, kSignals},
    {F::chdSerial, "checkBoxCHDSerial", "checked", -1, kSignals},
    {F::chdParallel, "checkBoxCHDParallel", "checked", -1, kSignals},
    {F::snifferAscii, "checkBoxSnifferASCII", "checked", -1, kSignals},
    {F::chdEnabled0, "checkBoxCHD0", "checked", -1, kSignals},
    {F::chdEnabled1, "checkBoxCHD1", "checked", -1, kSignals},
    {F::chdEnabled2, "checkBoxCHD2", "checked", -1, kSignals},
    {F::chdEnabled3, "checkBoxCHD3", "checked", -1, kSignals},
    {F::chdEnabled4, "checkBoxCHD4", "checked", -1, kSignals},
    {F::chdEnabled5, "checkBoxCHD5", "checked", -1, kSignals},
    {F::chdEnabled6, "checkBoxCHD6", "checked", -1, kSignals},
    {F::chdEnabled7, "checkBoxCHD7", "checked", -1, kSignals},

    {F::triggerType, "comboBoxTriggerType", "currentIndex", -1, kSignals},
    {F::triggerMode, "comboBoxTriggerMode", "currentIndex", -1, kSignals},
    {F::snifferCircular, "checkBoxSnifferCircular", "checked", -1, kSignals},

    {F::rollMode, "checkBoxRollMode", "checked", -1, kSignals},
    {F::snifferMode, "radioButtonSnifferNormal", "checked", 0, kSignals},
    {F::snifferMode, "radioButtonSnifferSingle", "checked", 1, kSignals},

    {F::grid, "comboBoxGrid", "currentIndex", -1, kSignals},
    {F::elasticTrace, "checkBoxElasticTrace", "checked", -1, kSignals},
    {F::displayInvert, "checkBoxDisplayInvert", "checked", -1, kSignals},
    {F::displayFlip, "checkBoxDisplayFlip", "checked", -1, kSignals},
    {F::persistence, "checkBoxPersistence", "checked", -1, kSignals},
    {F::vectors, "checkBoxVectors", "checked", -1, kSignals},
    {F::showSettings, "checkBoxShowSettings", "checked", -1, kSignals},

    {F::fftWindowOn, "groupBoxFFTWindow", "checked", -1, kSignals},
    {F::fftWindow, "radioButtonFFTHamming", "checked", 0, kSignals},
    {F::fftWindow, "radioButtonFFTHann", "checked", 1, kSignals},
    {F::fftWindow, "radioButtonFFTBlackman", "checked", 2, kSignals},
    {F::fftLogY, "checkBoxFFTLogY", "checked", -1, kSignals},
    {F::fftIQ, "checkBoxFFTIQ", "checked", -1, kSignals},
    {F::xyMode, "checkBoxXYMode", "checked", -1, kSignals},
    {F::fftOn, "groupBoxFFT", "checked", -1, kSignals},
    {F::mainTab, "tabWidgetMain", "currentIndex", -1, kSignals},

    {F::sweepAccelDirection, "checkBoxSweepAccelDirection", "checked", -1, kSignals},
    {F::sweepAccelerate, "checkBoxSweepAccelerate", "checked", -1, kSignals},
    {F::sweepDirection, "checkBoxSweepDirection", "checked", -1, kSignals},
    {F::sweepPingPong, "checkBoxSweepPingPong", "checked", -1, kSignals},
    {F::sweepFrequency, "checkBoxSweepFrequency", "checked", -1, kSignals},
    {F::sweepAmplitude, "checkBoxSweepAmplitude", "checked", -1, kSignals},
    {F::sweepOffset, "checkBoxSweepOffset", "checked", -1, kSignals},
    {F::sweepDutyCycle, "checkBoxSweepDutyCycle", "checked", -1, kSignals},

    {F::uartBaud, "comboBoxUARTBaud", "currentIndex", -1, kBlocked},
    {F::uartDataBits, "spinBoxUARTDataBits", "value", -1, kBlocked},
    {F::uartParity, "comboBoxUARTParity", "currentIndex", -1, kBlocked},
    {F::uartStopBits, "comboBoxUARTStopBits", "currentIndex", -1, kBlocked},
    {F::spiInvertSS, "checkBoxSPIInvertSS", "checked", -1, kBlocked},
    {F::spiCpol, "comboBoxSPICPOL", "currentIndex", -1, kBlocked},
    {F::spiCpha, "comboBoxSPICPHA", "currentIndex", -1, kBlocked},

    {F::meterPage, "tabWidgetMeter", "currentIndex", -1, kSignals},
    {F::counterType, "radioButtonCounterFrequency", "checked", 0, kSignals},
    {F::counterType, "radioButtonCounterPulses", "checked", 1, kSignals},

    {F::gainCh1, "sliderCH1Gain", "value", -1, kSignals},
    {F::gainCh2, "sliderCH2Gain", "value", -1, kSignals},
    {F::triggerHold, "doubleSpinBoxTriggerHold", "value", -1, kSignals},

    {F::counterSource, "radioButtonCounterSource0", "checked", 2, kSignals},
    {F::counterSource, "radioButtonCounterSource1", "checked", 3, kSignals},
    {F::counterSource, "radioButtonCounterSource2", "checked", 4, kSignals},
    {F::counterSource, "radioButtonCounterSource3", "checked", 5, kSignals},
    {F::counterSource, "radioButtonCounterSource4", "checked", 6, kSignals},
    {F::counterSource, "radioButtonCounterSource5", "checked", 7, kSignals},
    {F::counterSource, "radioButtonCounterSource6", "checked", 8, kSignals},
    {F::counterSource, "radioButtonCounterSource7", "checked", 9, kSignals},
    {F::counterSource, "radioButtonCounterSourceEXT", "checked", 10, kSignals},
    {F::triggerSource, "comboBoxTriggerSource", "currentIndex", -1, kSignals},

    {F::triggerTimeout, "doubleSpinBoxTriggerTimeout", "value", -1, kSignals},
    {F::snifferProtocol, "tabWidgetSniffer", "currentIndex", -1, kBlocked},

    {F::sweepStart, "sliderSweepStart", "value", -1, kBlocked},
    {F::sweepEnd, "sliderSweepEnd", "value", -1, kBlocked},
    {F::sweepSpeed, "sliderSweepSpeed", "value", -1, kSignals},

    {F::awgAmplitudeSlider, "sliderAWGAmplitude", "value", -1, kSignals},
    {F::awgAmplitude, "doubleSpinBoxAWGAmplitude", "value", -1, kSignals},
    {F::awgWaveform, "radioButtonAWGNoise", "checked", 0, kSignals},
    {F::awgWaveform, "radioButtonAWGSine", "checked", 1, kSignals},
    {F::awgWaveform, "radioButtonAWGSquare", "checked", 2, kSignals},
    {F::awgWaveform, "radioButtonAWGTriangle", "checked", 3, kSignals},
    {F::awgWaveform, "radioButtonAWGExpo", "checked", 4, kSignals},
    {F::awgWaveform, "radioButtonAWGCustom", "checked", 5, kSignals},
    {F::awgDutyCycleSlider, "sliderAWGDutyCycle", "value", -1, kSignals},
    {F::awgDutyCycle, "doubleSpinBoxAWGDutyCycle", "value", -1, kSignals},
    {F::awgOffsetSlider, "sliderAWGOffset", "value", -1, kSignals},
    {F::awgOffset, "doubleSpinBoxAWGOffset", "value", -1, kSignals},

    {F::awgFrequency, "doubleSpinBoxAWGFrequency", "value", -1, kSignals},
    {F::awgFrequencyRange, "radioButtonAWGRange100mHz", "checked", 0, kSignals},
    {F::awgFrequencyRange, "radioButtonAWGRange1Hz", "checked", 1, kSignals},
    {F::awgFrequencyRange, "radioButtonAWGRange10Hz", "checked", 2, kSignals},
    {F::awgFrequencyRange, "radioButtonAWGRange100Hz", "checked", 3, kSignals},
    {F::awgFrequencyRange, "radioButtonAWGRange1kHz", "checked", 4, kSignals},
    {F::awgFrequencyRange, "radioButtonAWGRange10kHz", "checked", 5, kSignals},
    {F::awgFrequencyRange, "radioButtonAWGRange100kHz", "checked", 6, kSignals},
    {F::awgFrequencySlider, "sliderAWGFrequency", "value", -1, kBlocked},
};

QObject* findWidget(const QObject& form, const char* objectName) {
    // The search goes through all levels below the form, so a widget may move to another tab or
    // group box as long as it keeps its object name. Plain QObject is enough as the type because
    // the callers work through properties only. The result is null when no object has the name.
    return form.findChild<QObject*>(QLatin1String(objectName));
}

} // namespace

std::span<const Binding> bindings() {
    // The span points at the constant table, which lives as long as the program, so callers may
    // keep it.
    return rows;
}

void gather(const QObject& form, int number, RegisterState& state) {
    const QList<RegisterField> fields = groupFields(number);
    // The fields form the outer loop here, unlike in apply, because the answer for a radio group
    // is known only after all of its rows have been seen.
    for (RegisterField field : fields) {
        bool radioGroup = false;
        int checked = -1;
        for (const Binding& row : rows) {
            if (row.field != field)
                continue;
            const QObject* widget = findWidget(form, row.objectName);
            // A button that is not found does not mark the field as a radio group either, so a
            // group with no button on the form leaves the state alone instead of storing -1.
            if (!widget)
                continue;
            const QVariant value = widget->property(row.property);
            if (row.choice < 0) {
                setRegisterFieldValue(state, field, value);
            } else {
                radioGroup = true;
                // The stored number is the row's choice and not the button's position: the first
                // counter source button gives 2. Should several buttons be checked, the first in
                // table order counts.
                if (value.toBool() && checked < 0)
                    checked = row.choice;
            }
        }
        // With no button checked, -1 goes into the state, and encode copes with it: a bit field
        // such as ch1MathOperation counts as off, while awgWaveform is clamped to 0.
        if (radioGroup)
            setRegisterFieldValue(state, field, checked);
    }
}

void apply(QObject& form, int number, const RegisterState& state) {
    const QList<RegisterField> fields = groupFields(number);
    // Going through the rows and not the fields keeps the table's order. An amplitude register of
    // 0xC0 decodes to slider step 64 and 2.0 in the spin box; the slider is set first, so anything
    // its slots write into the box is replaced by the decoded value.
    for (const Binding& row : rows) {
        if (!fields.contains(row.field))
            continue;
        QObject* widget = findWidget(form, row.objectName);
        if (!widget)
            continue;
        const QVariant value = registerFieldValue(state, row.field);
        // For awgWaveform at 3 only the Triangle row passes. A value that no row lists, such as
        // -1, touches no button of the group.
        if (row.choice >= 0 && value.toInt() != row.choice)
            continue;
        // A null pointer makes the blocker do nothing. Otherwise it lasts until the end of this
        // pass, so it covers the setProperty call and then restores the widget's earlier blocking
        // state.
        const QSignalBlocker blocker(row.blockSignals ? widget : nullptr);
        // A radio button gets true and not the field's value, because choice 0 would convert to
        // false and leave its button unchecked. Directly connected slots run inside this call,
        // before the next row is handled.
        widget->setProperty(row.property, row.choice >= 0 ? QVariant(true) : value);
    }
}

} // namespace RegisterMap

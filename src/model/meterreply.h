#pragma once

// The meter's reply to 'm' and what the meter page shows of it.
//
// Two layouts, told apart by the number of bytes received:
//   full (19):    0-1 CH1, 2-3 CH2 (signed) or 0-3 the count; 4, 5 gain
//                 indices; 7 time-base index of the bins; 12, 17 the bins;
//                 18 status (0: the bins are valid)
//   short (4-18): 0-3 as above; 14 bytes and more: bins at 8 and 13; only
//                 18 bytes: time base 14, status 15, gains 16 and 17
// Fewer than 4 bytes is no reading.

#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

struct MeterReply {
    static constexpr int FullLength = 19;
    static constexpr int MinimumLength = 4;
    static constexpr int BinsLength = 14; // the bins are present from here on

    int length = 0;
    qint16 ch1Value = 0;
    qint16 ch2Value = 0;
    qint32 count = 0;      // bytes 0-3, over the two readings
    int ch1GainIndex = -1; // -1: absent
    int ch2GainIndex = -1;
    int samplingRate = -1;
    int ch1FrequencyBin = 0;
    int ch2FrequencyBin = 0;
    bool frequencyValid = false; // status 0, when there is a status

    bool hasBins() const { return length >= BinsLength; }

    // No reading for fewer than MinimumLength bytes (a negative length is a
    // failed read); bytes past FullLength are not looked at.
    static std::optional<MeterReply> fromBytes(const unsigned char* bytes, int length);
};

namespace meter {

enum class Page { PeakToPeak, Dc, Frequency };
enum class Link { Usb, Serial };

// The number text of the meter and the cursor read-outs: three decimals
// below 10, two below 100, one below 1000, none from there on, with a blank
// where a negative number has its sign.
QString get4Digits(double number);
// A frequency of hertz as the time base shows frequencies: in kHz up to
// index 6, in Hz above.
QString frequencyText(double hertz, int timeBase);
// A channel's frequency from its bin of a 256-point spectrum at the time
// base `srate`; "--" for a time base outside 0..21.
QString channelFrequencyText(int bin, int srate);
// The counter reading: count / 1000 with three decimals, at least five
// digits before the point, then "k" (pulses) or "kHz".
QString counterText(qint32 count, bool pulses);
QString peakToPeakText(qint16 raw, int gainIndex); // gain index 0..6
QString dcText(qint16 raw);
QString clearedVoltText(); // what a voltmeter label shows before a reading

// The instrument's own time base and gains, read with its registers.
struct Context {
    int rate = 0;
    int gain1 = -1;
    int gain2 = -1;
};

// What the poll keeps from one reading to the next.
struct Memory {
    Context context;
    int lastBin1 = -1;
    int lastBin2 = -1;
    int lastRate = -1;
    int repeatCount = 0;
};

struct Poll {
    Page page = Page::PeakToPeak;
    Link link = Link::Usb;
    bool pulses = false;
    int sliderGain1 = 0;
    int sliderGain2 = 0;
    // USB only: reads the registers for the context; nothing when the read
    // did not take place or failed.
    std::function<std::optional<Context>()> readContext;
};

// The label texts a reading gives; an empty one keeps its label's text.
struct Readout {
    std::optional<QString> ch1; // VPP or VDC, by the page
    std::optional<QString> ch2;
    std::optional<QString> counter;
    std::optional<QString> frequency1;
    std::optional<QString> frequency2;
};

// The short layout has no time base: its bins are shown once the same bins
// and register time base were read five times in a row.
inline constexpr int RepeatsBeforeShown = 4;

Readout readout(const MeterReply& reply, const Poll& poll, Memory& memory);

} // namespace meter

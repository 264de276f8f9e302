/*
 * Turns the raw bytes of a meter reading into numbers and those into label texts. The reply's
 * length decides which bytes are read, and a gain or time base the layout lacks stays at -1.
 * readout then formats what the current page shows, filling such gaps from the instrument's
 * registers or the slider positions. Memory carries the last register context and the run of equal
 * bins between polls, so a caller has to pass the same object each time.
 */
#include "meterreply.h"

#include "scaletables.h"

#include <cmath>

namespace {

qint16 signed16(const unsigned char* b) {
    // The low byte comes first. Going through quint16 keeps the bit pattern, so FF FF reads as -1
    // and not as 65535.
    return static_cast<qint16>(static_cast<quint16>(b[0] | (b[1] << 8)));
}

constexpr int GainCount = 7; // the gain indices a reading can carry
constexpr double VoltsPerDcStep = 0.00125;
constexpr int FastestKilohertzTimeBase = 6; // up to here a frequency is shown in kHz

} // namespace

std::optional<MeterReply> MeterReply::fromBytes(const unsigned char* bytes, int length) {
    if (bytes == nullptr || length < MinimumLength)
        return std::nullopt;
    MeterReply r;
    r.length = qMin(length, FullLength);
    r.ch1Value = signed16(bytes);
    r.ch2Value = signed16(bytes + 2);
    // Each byte is widened before its shift, since a top byte of 0x80 or more would not fit a
    // signed int; such a count ends up negative.
    r.count = static_cast<qint32>(quint32(bytes[0]) | quint32(bytes[1]) << 8 | quint32(bytes[2]) << 16 |
                                  quint32(bytes[3]) << 24);
    // This branch has to return: 19 bytes also pass the BinsLength test below, which would
    // overwrite the bins with bytes 8 and 13.
    if (r.length >= FullLength) {
        r.ch1GainIndex = bytes[4];
        r.ch2GainIndex = bytes[5];
        r.samplingRate = bytes[7];
        r.ch1FrequencyBin = bytes[12];
        r.ch2FrequencyBin = bytes[17];
        r.frequencyValid = bytes[18] == 0;
        return r;
    }
    if (r.length >= BinsLength) {
        r.ch1FrequencyBin = bytes[8];
        r.ch2FrequencyBin = bytes[13];
    }
    if (r.length == FullLength - 1) {
        r.samplingRate = bytes[14];
        r.frequencyValid = bytes[15] == 0;
        r.ch1GainIndex = bytes[16];
        r.ch2GainIndex = bytes[17];
    }
    return r;
}

namespace meter {

QString get4Digits(double number) {
    const double size = std::fabs(number);
    // The decimals are chosen before rounding, so 9.9996 still gets three and prints as 10.000.
    const int decimals = size >= 1000 ? 0 : size >= 100 ? 1 : size >= 10 ? 2 : 3;
    return (number >= 0 ? QStringLiteral(" ") : QString()) + QString::number(number, 'f', decimals);
}

QString channelFrequencyText(int bin, int srate) {
    if (srate < 0 || srate >= int(sampleRateTable.size()))
        return QStringLiteral("--");
    // One bin is 1/256 of the sampling rate, so bin 64 stands for a quarter of it.
    return frequencyText(bin * sampleRateTable[size_t(srate)] / 256, srate);
}

QString frequencyText(double hertz, int timeBase) {
    if (timeBase <= FastestKilohertzTimeBase)
        return get4Digits(hertz / 1000) + QStringLiteral(" kHz");
    return get4Digits(hertz) + QStringLiteral(" Hz");
}

QString counterText(qint32 count, bool pulses) {
    // Digit by digit, so a count past the five digits widens the first group
    // and a negative one (2^31 and more on the wire) reads as zeros.
    QString text;
    qint32 rest = count;
    // Seven divisors and the final remainder give eight digits, with the point after the
    // thousands: 1234 reads 00001.234 and 123456789 reads 123456.789.
    for (qint32 divisor = 10000000; divisor >= 10; divisor /= 10) {
        const qint32 q = rest / divisor;
        text += q > 0 ? QString::number(q) : QStringLiteral("0");
        rest %= divisor;
        if (divisor == 1000)
            text += QLatin1Char('.');
    }
    text += rest > 0 ? QString::number(rest) : QStringLiteral("0");
    return text + (pulses ? QStringLiteral("k") : QStringLiteral("kHz"));
}

QString peakToPeakText(qint16 raw, int gainIndex) {
    const GainRecord& gain = gainTable[size_t(qBound(0, gainIndex, GainCount - 1))];
    // The product in single precision, as the instrument's scale is given.
    const float product = float(raw) * gain.value;
    // A raw value of 4096 shows the gain record's own value.
    return get4Digits(double(product) / 4096) + gain.unit;
}

QString dcText(qint16 raw) {
    return get4Digits(raw * VoltsPerDcStep) + QStringLiteral("V");
}

QString clearedVoltText() {
    return QStringLiteral("  0.000V");
}

namespace {

bool validGain(int g) {
    return g >= 0 && g < GainCount;
}

void readPeakToPeak(const MeterReply& reply, const Poll& poll, Memory& memory, Readout& out) {
    int g1 = reply.ch1GainIndex;
    int g2 = reply.ch2GainIndex;
    // One missing gain replaces both. Until a context has been read its gains are -1, and the
    // checks further down then fall back to the sliders.
    if (g1 < 0 || g2 < 0) {
        if (poll.link == Link::Usb) {
            // The last gains read stand when this read does not take place.
            if (poll.readContext)
                if (const std::optional<Context> c = poll.readContext())
                    memory.context = *c;
            g1 = memory.context.gain1;
            g2 = memory.context.gain2;
        } else {
            g1 = poll.sliderGain1;
            g2 = poll.sliderGain2;
        }
    }
    if (!validGain(g1))
        g1 = poll.sliderGain1;
    if (!validGain(g2))
        g2 = poll.sliderGain2;
    out.ch1 = peakToPeakText(reply.ch1Value, g1);
    out.ch2 = peakToPeakText(reply.ch2Value, g2);
}

void readFrequency(const MeterReply& reply, const Poll& poll, Memory& memory, Readout& out) {
    out.counter = counterText(reply.count, poll.pulses);
    if (!reply.hasBins()) {
        out.frequency1 = out.frequency2 = QStringLiteral("--");
        return;
    }
    int rate = reply.samplingRate;
    bool show = reply.frequencyValid;
    // Only replies of 14 to 17 bytes get here, as a time base taken from a byte cannot be
    // negative.
    if (rate < 0) {
        // Without the instrument's time base there is nothing to go on: the
        // count of equal readings and the labels stay as they are.
        std::optional<Context> c;
        if (poll.link == Link::Usb && poll.readContext)
            c = poll.readContext();
        if (!c)
            return;
        memory.context = *c;
        const int b1 = reply.ch1FrequencyBin;
        const int b2 = reply.ch2FrequencyBin;
        if (b1 == memory.lastBin1 && b2 == memory.lastBin2 && c->rate == memory.lastRate) {
            ++memory.repeatCount;
        } else {
            memory.lastBin1 = b1;
            memory.lastBin2 = b2;
            memory.lastRate = c->rate;
            // The first reading of a run counts as 0, so the fifth equal one reaches 4 and is
            // shown. Until then the labels keep their old text.
            memory.repeatCount = 0;
        }
        rate = c->rate;
        show = memory.repeatCount >= RepeatsBeforeShown;
    }
    if (!show)
        return;
    out.frequency1 = channelFrequencyText(reply.ch1FrequencyBin, rate);
    out.frequency2 = channelFrequencyText(reply.ch2FrequencyBin, rate);
}

} // namespace

Readout readout(const MeterReply& reply, const Poll& poll, Memory& memory) {
    Readout out;
    switch (poll.page) {
    case Page::PeakToPeak:
        readPeakToPeak(reply, poll, memory, out);
        break;
    case Page::Dc:
        out.ch1 = dcText(reply.ch1Value);
        out.ch2 = dcText(reply.ch2Value);
        break;
    case Page::Frequency:
        readFrequency(reply, poll, memory, out);
        break;
    }
    return out;
}

} // namespace meter

// A meter reply of any length and content, read as the meter poll reads it
// on any page over either link. Fewer than four bytes is no reading; a
// reading gives each label of its page a text of the label's form, and only
// a USB poll reads the register context.
//
// Input: an option byte (bits 0-1 the page, bit 2 counting pulses, bit 3 the
// serial port, bit 4 a failing context read), the two sliders' gains, the
// context's time base and gains, then the reply.
#include "fuzz_support.h"

#include "meterreply.h"

#include <QRegularExpression>

#include <vector>

namespace {

bool isNumberText(const QString& text, const QString& unit) {
    static const QRegularExpression number(QStringLiteral("^( |-)\\d+(\\.\\d+)?$"));
    return text.endsWith(unit) && number.match(text.chopped(unit.size())).hasMatch();
}

bool isVoltText(const QString& text) {
    return isNumberText(text, QStringLiteral("mV")) || isNumberText(text, QStringLiteral("V"));
}

bool isFrequencyText(const QString& text) {
    return text == QLatin1String("--") || isNumberText(text, QStringLiteral(" kHz")) ||
           isNumberText(text, QStringLiteral(" Hz"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader in(data, size);
    const uint8_t options = in.byte();
    meter::Poll poll;
    poll.page = (options & 3) == 0   ? meter::Page::PeakToPeak
                : (options & 3) == 1 ? meter::Page::Dc
                                     : meter::Page::Frequency;
    poll.pulses = options & 4;
    poll.link = options & 8 ? meter::Link::Serial : meter::Link::Usb;
    const bool contextFails = options & 16;
    poll.sliderGain1 = in.byte() % 7;
    poll.sliderGain2 = in.byte() % 7;
    const meter::Context context{in.byte(), in.byte(), in.byte()};
    int contextReads = 0;
    poll.readContext = [&]() -> std::optional<meter::Context> {
        ++contextReads;
        return contextFails ? std::nullopt : std::optional(context);
    };

    // A copy of exactly the reply's length, so reading past it is caught.
    const std::string_view rest = in.rest();
    const std::vector<unsigned char> bytes(rest.begin(), rest.end());
    const std::optional<MeterReply> reply = MeterReply::fromBytes(bytes.data(), int(bytes.size()));
    FUZZ_CHECK(bool(reply) == (bytes.size() >= 4), "%zu bytes %s a reading", bytes.size(),
               reply ? "make" : "do not make");
    if (!reply)
        return 0;

    meter::Memory memory;
    for (int reading = 0; reading < 6; ++reading) {
        const meter::Readout r = meter::readout(*reply, poll, memory);
        FUZZ_CHECK(memory.repeatCount >= 0 && memory.repeatCount <= reading,
                   "repeat count %d after %d readings", memory.repeatCount, reading + 1);
        switch (poll.page) {
        case meter::Page::PeakToPeak:
        case meter::Page::Dc:
            FUZZ_CHECK(r.ch1 && r.ch2 && isVoltText(*r.ch1) && isVoltText(*r.ch2),
                       "voltmeter texts '%s' '%s'", qPrintable(r.ch1.value_or(QString())),
                       qPrintable(r.ch2.value_or(QString())));
            FUZZ_CHECK(!r.counter && !r.frequency1, "a voltmeter reading wrote the counter");
            break;
        case meter::Page::Frequency:
            FUZZ_CHECK(r.counter && isNumberText(QLatin1Char(' ') + *r.counter, poll.pulses ? "k" : "kHz"),
                       "counter text '%s'", qPrintable(r.counter.value_or(QString())));
            FUZZ_CHECK(bool(r.frequency1) == bool(r.frequency2), "one channel's frequency without the other");
            if (r.frequency1)
                FUZZ_CHECK(isFrequencyText(*r.frequency1) && isFrequencyText(*r.frequency2),
                           "frequency texts '%s' '%s'", qPrintable(*r.frequency1), qPrintable(*r.frequency2));
            FUZZ_CHECK(reply->hasBins() || r.frequency1 == QStringLiteral("--"), "frequencies without bins");
            FUZZ_CHECK(!r.ch1, "a counter reading wrote a voltmeter label");
            break;
        }
    }
    FUZZ_CHECK(poll.link == meter::Link::Usb || contextReads == 0,
               "a register context read over the serial port");
    return 0;
}

// The meter reply and the label texts it gives, from byte fixtures written
// from the reply's layout: both layouts, every length class, each page, and
// what the poll keeps between readings.

#include "meterreply.h"

#include <QTest>

using meter::Link;
using meter::Page;

// Each table row turns a byte buffer and a claimed length into a MeterReply, passes it with a Poll
// and a Memory to meter::readout, and compares the five optional label texts with the expected
// strings. The Poll built here gives its sliders and its register context different gains, so a
// voltage reveals which source was used. Rows start with a fresh Memory, while the repeat-count
// test keeps one Memory across calls because the result depends on earlier readings. No window,
// bus or port is involved.
Q_DECLARE_METATYPE(meter::Page)
Q_DECLARE_METATYPE(meter::Link)

namespace {

// A 19-byte buffer with the given bytes set, cut to `length` by the caller.
QByteArray replyBytes(std::initializer_list<std::pair<int, int>> bytes) {
    // Unset bytes are zero, so a row that leaves out the status or time base gets status 0 and
    // time base 0.
    QByteArray b(19, '\0');
    for (const auto& [at, value] : bytes)
        b[at] = char(value);
    return b;
}

// Stands for an empty optional, meaning the label keeps its old text. That differs from "--",
// which is a text readout does return.
const QString kept = QStringLiteral("(kept)");

// The order here must match the strings in the "expected" column: ch1, ch2, counter, frequency 1,
// frequency 2.
QStringList texts(const meter::Readout& r) {
    auto t = [](const std::optional<QString>& s) { return s ? *s : kept; };
    return {t(r.ch1), t(r.ch2), t(r.counter), t(r.frequency1), t(r.frequency2)};
}

// The instrument's registers as the poll reads them for its context.
constexpr meter::Context registerContext{5, 1, 2};

// Slider gains 3 and 4 differ from the register gains 1 and 2 on purpose. A raw 4096 reads 0.640 V
// and 0.320 V with the sliders, but 2.560 V and 1.280 V with the registers.
meter::Poll poll(Page page, Link link, bool pulses = false) {
    meter::Poll p;
    p.page = page;
    p.link = link;
    p.pulses = pulses;
    p.sliderGain1 = 3;
    p.sliderGain2 = 4;
    // The link is captured by value because the callback outlives this function's parameters. Over
    // the serial port a call aborts the whole test program, so the serial rows also prove that no
    // register read was attempted.
    p.readContext = [link]() -> std::optional<meter::Context> {
        if (link == Link::Serial)
            qFatal("no register context is read over the serial port");
        return registerContext;
    };
    return p;
}

} // namespace

class TestMeterReply : public QObject {
    Q_OBJECT

private slots:
    void labelTexts_data();
    void labelTexts();
    void fewerThanFourBytesIsNoReading_data();
    void fewerThanFourBytesIsNoReading();
    void shortLayoutShowsTheFifthEqualReading();
    void numberTexts_data();
    void numberTexts();
};

void TestMeterReply::labelTexts_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("length");
    QTest::addColumn<meter::Page>("page");
    QTest::addColumn<meter::Link>("link");
    QTest::addColumn<bool>("pulses");
    QTest::addColumn<QStringList>("expected"); // ch1, ch2, counter, frequency 1, frequency 2

    // Counter: count 1000 Hz in bytes 0-3 (0x03E8).
    const QByteArray valid = replyBytes({{0, 0xE8}, {1, 0x03}, {7, 0}, {12, 128}, {17, 3}, {18, 0}});
    // At time base 0 one bin is 7.8125 kHz, so bin 128 gives 1000 kHz and bin 3 gives 23.4375,
    // shown as 23.44.
    QTest::newRow("full, bins valid at time base 0")
        << valid << 19 << Page::Frequency << Link::Usb << false
        << QStringList{kept, kept, "00001.000kHz", " 1000 kHz", " 23.44 kHz"};
    QTest::newRow("full, status 1 keeps the frequencies")
        << replyBytes({{0, 0xE8}, {1, 0x03}, {12, 128}, {17, 3}, {18, 1}}) << 19 << Page::Frequency
        << Link::Usb << false << QStringList{kept, kept, "00001.000kHz", kept, kept};
    // Time base 22 has no frequency scale, so both labels are overwritten with "--" although the
    // status is 0. A nonzero status, as in the row before, leaves them alone instead.
    QTest::newRow("full, time base 22")
        << replyBytes({{7, 22}, {12, 4}, {17, 8}}) << 19 << Page::Frequency << Link::Usb << false
        << QStringList{kept, kept, "00000.000kHz", "--", "--"};
    // One bin is 0.0025 Hz here: bin 1 rounds to 0.003 and bin 200 gives 0.500. The full layout
    // carries its own time base, so this works over the serial port without a register read.
    QTest::newRow("full, bin 1 at time base 21")
        << replyBytes({{7, 21}, {12, 1}, {17, 200}}) << 19 << Page::Frequency << Link::Serial << false
        << QStringList{kept, kept, "00000.000kHz", " 0.003 Hz", " 0.500 Hz"};
    QTest::newRow("count 42") << replyBytes({{0, 42}, {18, 1}}) << 19 << Page::Frequency << Link::Usb << false
                              << QStringList{kept, kept, "00000.042kHz", kept, kept};
    QTest::newRow("count 42, counting pulses")
        << replyBytes({{0, 42}, {18, 1}}) << 19 << Page::Frequency << Link::Usb << true
        << QStringList{kept, kept, "00000.042k", kept, kept};
    // A count with the top bit set is expected to show as zero, not as a negative or a ten-digit
    // number.
    QTest::newRow("count 2^31") << replyBytes({{3, 0x80}, {18, 1}}) << 19 << Page::Frequency << Link::Usb
                                << false << QStringList{kept, kept, "00000.000kHz", kept, kept};
    QTest::newRow("count 2^31, counting pulses")
        << replyBytes({{3, 0x80}, {18, 1}}) << 19 << Page::Frequency << Link::Usb << true
        << QStringList{kept, kept, "00000.000k", kept, kept};
    // The five digits before the point are a minimum width, so a larger count widens the text
    // rather than losing its leading digit.
    QTest::newRow("count past eight digits") // 123456789 = 0x075BCD15
        << replyBytes({{0, 0x15}, {1, 0xCD}, {2, 0x5B}, {3, 0x07}, {18, 1}}) << 19 << Page::Frequency
        << Link::Usb << false << QStringList{kept, kept, "123456.789kHz", kept, kept};

    // Peak to peak: raw 4096 (0x1000), -4096 (0xF000).
    QTest::newRow("VPP 4096 at gain 0 and -4096 at gain 1")
        << replyBytes({{1, 0x10}, {3, 0xF0}, {4, 0}, {5, 1}}) << 19 << Page::PeakToPeak << Link::Usb << false
        << QStringList{" 5.120V", "-2.560V", kept, kept, kept};
    // Each gain step halves the voltage: 4096 counts are 5.120 V at gain 0, so gain 6 gives 5.120
    // / 64 = 80 mV, and the text switches to mV.
    QTest::newRow("VPP 4096 at gain 6")
        << replyBytes({{1, 0x10}, {3, 0x10}, {4, 6}, {5, 6}}) << 19 << Page::PeakToPeak << Link::Usb << false
        << QStringList{" 80.00mV", " 80.00mV", kept, kept, kept};
    // The fallback is per channel: gain 9 is replaced by slider gain 3 (0.640 V), while channel 2
    // keeps the gain 0 from its reply.
    QTest::newRow("VPP gain beyond the table takes the slider's")
        << replyBytes({{1, 0x10}, {3, 0x10}, {4, 9}, {5, 0}}) << 19 << Page::PeakToPeak << Link::Usb << false
        << QStringList{" 0.640V", " 5.120V", kept, kept, kept};
    QTest::newRow("VPP, 14 bytes over USB: the instrument's gains")
        << replyBytes({{1, 0x10}, {3, 0x10}}) << 14 << Page::PeakToPeak << Link::Usb << false
        << QStringList{" 2.560V", " 1.280V", kept, kept, kept};
    QTest::newRow("VPP, 14 bytes over the serial port: the sliders' gains")
        << replyBytes({{1, 0x10}, {3, 0x10}}) << 14 << Page::PeakToPeak << Link::Serial << false
        << QStringList{" 0.640V", " 0.320V", kept, kept, kept};
    // Byte 4 holds a decoy gain of 3. Reading it as the full layout does would give 0.640 V
    // instead of 5.120 V.
    QTest::newRow("VPP, 18 bytes: gains at 16 and 17")
        << replyBytes({{1, 0x10}, {3, 0x10}, {4, 3}, {16, 0}, {17, 6}}) << 18 << Page::PeakToPeak << Link::Usb
        << false << QStringList{" 5.120V", " 80.00mV", kept, kept, kept};

    // DC: -800 (0xFCE0) and 8000 (0x1F40).
    QTest::newRow("VDC -800 and 8000")
        << replyBytes({{0, 0xE0}, {1, 0xFC}, {2, 0x40}, {3, 0x1F}}) << 4 << Page::Dc << Link::Serial << false
        << QStringList{"-1.000V", " 10.00V", kept, kept, kept};

    // The short layouts on the counter page.
    QTest::newRow("13 bytes: no bins") << valid << 13 << Page::Frequency << Link::Usb << false
                                       << QStringList{kept, kept, "00001.000kHz", "--", "--"};
    // Bins are present but the time base isn't, and a single reading isn't enough to show them;
    // the repeat rule is traced in shortLayoutShowsTheFifthEqualReading.
    QTest::newRow("14 bytes, first reading over USB")
        << replyBytes({{8, 16}, {13, 32}}) << 14 << Page::Frequency << Link::Usb << false
        << QStringList{kept, kept, "00000.000kHz", kept, kept};
    QTest::newRow("17 bytes over the serial port never show frequencies")
        << replyBytes({{8, 16}, {13, 32}}) << 17 << Page::Frequency << Link::Serial << false
        << QStringList{kept, kept, "00000.000kHz", kept, kept};
    QTest::newRow("18 bytes: time base at 14, status at 15")
        << replyBytes({{8, 16}, {13, 32}, {14, 7}, {15, 0}}) << 18 << Page::Frequency << Link::Serial << false
        << QStringList{kept, kept, "00000.000kHz", " 1000 Hz", " 2000 Hz"};
    QTest::newRow("18 bytes, status 2")
        << replyBytes({{8, 16}, {13, 32}, {14, 7}, {15, 2}}) << 18 << Page::Frequency << Link::Usb << false
        << QStringList{kept, kept, "00000.000kHz", kept, kept};
    // The 99s sit where the short layout keeps its bins (8 and 13), so picking the wrong layout
    // would show in the text. At time base 7 a bin is 62.5 Hz, giving 16 × 62.5 = 1000 Hz.
    QTest::newRow("19 bytes: the full layout's positions, not the short's")
        << replyBytes({{7, 7}, {8, 99}, {12, 16}, {13, 99}, {17, 32}}) << 19 << Page::Frequency << Link::Usb
        << false << QStringList{kept, kept, "00000.000kHz", " 1000 Hz", " 2000 Hz"};
    QTest::newRow("more than 19 bytes read as 19")
        << replyBytes({{7, 7}, {12, 16}, {17, 32}}) << 64 << Page::Frequency << Link::Usb << false
        << QStringList{kept, kept, "00000.000kHz", " 1000 Hz", " 2000 Hz"};
}

void TestMeterReply::labelTexts() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, length);
    QFETCH(meter::Page, page);
    QFETCH(meter::Link, link);
    QFETCH(bool, pulses);
    QFETCH(QStringList, expected);

    // Grows the buffer for the 64-byte row so that the claimed length stays within it. Shorter
    // rows keep their bytes past the length, which must not affect the texts: "13 bytes: no bins"
    // still holds a value at byte 17.
    bytes.resize(qMax(length, int(bytes.size())), '\0');
    const std::optional<MeterReply> reply =
        MeterReply::fromBytes(reinterpret_cast<const unsigned char*>(bytes.constData()), length);
    // A failed QVERIFY returns from the test, so the dereference below isn't reached with an empty
    // optional.
    QVERIFY(reply);
    // A new Memory for each row keeps repeat counts from leaking between rows, and makes the
    // 14-byte row a true first reading.
    meter::Memory memory;
    QCOMPARE(texts(meter::readout(*reply, poll(page, link, pulses), memory)), expected);
}

void TestMeterReply::fewerThanFourBytesIsNoReading_data() {
    QTest::addColumn<int>("length");
    QTest::newRow("3") << 3;
    QTest::newRow("0") << 0;
    QTest::newRow("a failed USB read") << -7;
}

void TestMeterReply::fewerThanFourBytesIsNoReading() {
    QFETCH(int, length);
    const QByteArray bytes = replyBytes({{0, 1}});
    QVERIFY(!MeterReply::fromBytes(reinterpret_cast<const unsigned char*>(bytes.constData()), length));
    // The same bytes are accepted at length 4, which pins the limit exactly and shows that the
    // length, not the content, caused the refusal.
    QVERIFY(MeterReply::fromBytes(reinterpret_cast<const unsigned char*>(bytes.constData()), 4));
}

// A 14-byte reply has no time base: the frequencies come with the fifth
// reading of the same bins and register time base, each with a register read
// of its own. A failed register read counts nothing and changes nothing.
void TestMeterReply::shortLayoutShowsTheFifthEqualReading() {
    const QByteArray bytes = replyBytes({{8, 16}, {13, 32}});
    const MeterReply reply =
        *MeterReply::fromBytes(reinterpret_cast<const unsigned char*>(bytes.constData()), 14);
    meter::Context context{7, 0, 0};
    bool readSucceeds = true;
    int reads = 0;
    meter::Poll p = poll(Page::Frequency, Link::Usb);
    // Captures by reference, so changing readSucceeds or context below takes effect at the next
    // reading.
    p.readContext = [&]() -> std::optional<meter::Context> {
        ++reads;
        return readSucceeds ? std::optional(context) : std::nullopt;
    };
    meter::Memory memory;
    auto shown = [&] { return meter::readout(reply, p, memory).frequency1.value_or(kept); };

    // The first reading starts the count at 0 and the next three raise it to 3.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(shown(), kept);
    readSucceeds = false;
    QCOMPARE(shown(), kept);
    // The failed read neither raised nor reset the count, so the next good reading is the fifth
    // equal one and shows 16 × 62.5 = 1000 Hz.
    QCOMPARE(memory.repeatCount, 3);
    readSucceeds = true;
    QCOMPARE(shown(), QStringLiteral(" 1000 Hz"));
    QCOMPARE(shown(), QStringLiteral(" 1000 Hz"));
    // Four kept readings, one failed and two shown make seven, so register reads go on after the
    // frequency has appeared.
    QCOMPARE(reads, 7);

    context.rate = 8; // the instrument ranged: counting starts again
    for (int i = 0; i < 4; ++i)
        QCOMPARE(shown(), kept);
    // At time base 8 a bin is 31.25 Hz, so the unchanged bin 16 now reads 500 Hz. The old 1000 Hz
    // isn't returned in between.
    QCOMPARE(shown(), QStringLiteral(" 500.0 Hz"));
}

// The magnitude sets the decimals so that four digits show: three below 10, two below 100, one
// below 1000, then none. A leading space takes the place of the minus sign, which keeps both signs
// equally wide.
void TestMeterReply::numberTexts_data() {
    QTest::addColumn<double>("number");
    QTest::addColumn<QString>("text");
    QTest::newRow("1.5") << 1.5 << " 1.500";
    QTest::newRow("-12.25") << -12.25 << "-12.25";
    QTest::newRow("1234.4") << 1234.4 << " 1234";
    QTest::newRow("-1000") << -1000.0 << "-1000";
    QTest::newRow("999.94") << 999.94 << " 999.9";
    QTest::newRow("0") << 0.0 << " 0.000";
    QTest::newRow("100") << 100.0 << " 100.0";
}

void TestMeterReply::numberTexts() {
    QFETCH(double, number);
    QFETCH(QString, text);
    QCOMPARE(meter::get4Digits(number), text);
}

// Runs with a core application only, so the test needs no display. The moc include that follows is
// needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestMeterReply)
#include "tst_meterreply.moc"

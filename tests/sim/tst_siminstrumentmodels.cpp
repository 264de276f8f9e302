// The simulated instrument's meter and sniffer, which the meter and sniffer
// tests of the program rely on: ranging, readings in turn, fixed reply
// fields, the rings in normal, circular and single mode, and the set-up
// file's keys for them.

#include "simconfig.h"
#include "siminstrument.h"

#include <QTest>

using namespace orvsim;

class TestSimInstrumentModels : public QObject {
    Q_OBJECT

private slots:
    void meterRangesAndTakesTheInputsInTurn();
    void meterFieldsAFixedReply();
    void snifferRings_data();
    void snifferRings();
    void setUpFileKeys();
};

void TestSimInstrumentModels::meterRangesAndTakesTheInputsInTurn() {
    MeterModel meter;
    meter.inputs.ch1PeakToPeak = {2.0, 0.3};
    meter.inputs.counterHz = {1000};
    MeterRegisters regs{};
    regs[11] = 0x81; // peak to peak
    std::vector<std::uint8_t> r = meter.read(regs, true);
    // 2 V fits 8 divisions of 0.32 V (gain 4), not of 0.16 V; 1 kHz takes
    // 16000 samples a second (time base 7).
    QCOMPARE(int(regs[12]), 4);
    QCOMPARE(int(regs[0]), 7);
    QCOMPARE(int(r[4]), 4);
    QCOMPARE(int(r[7]), 7);
    QCOMPARE(int(qint16(r[0] | r[1] << 8)), 25600); // 2 V in steps of 0.32 V / 4096
    r = meter.read(regs, true);
    QCOMPARE(int(regs[12]), 6); // 0.3 V: the 80 mV range
    r = meter.read(regs, true);
    QCOMPARE(int(regs[12]), 4); // the list starts again

    regs[12] = 0;
    meter.read(regs, false); // not in meter mode: nothing ranges
    QCOMPARE(int(regs[12]), 0);

    regs[11] = 0xC1; // pulses: a growing count
    auto count = [&] {
        const std::vector<std::uint8_t> m = meter.read(regs, true);
        return m[0] | m[1] << 8 | m[2] << 16;
    };
    const int first = count();
    QVERIFY(count() > first);
}

void TestSimInstrumentModels::meterFieldsAFixedReply() {
    MeterModel meter;
    meter.fields = {1, 22, 128, 1, 9, 6};
    MeterRegisters regs{};
    const std::vector<std::uint8_t> full = meter.peek(regs);
    QCOMPARE(full.size(), size_t(19));
    QCOMPARE((std::vector<int>{full[4], full[5], full[7], full[12], full[17], full[18]}),
             (std::vector<int>{9, 6, 22, 128, 1, 1}));
    meter.replyLength = 18;
    const std::vector<std::uint8_t> shorter = meter.peek(regs);
    QCOMPARE(shorter.size(), size_t(18));
    QCOMPARE((std::vector<int>{shorter[8], shorter[13], shorter[14], shorter[15], shorter[16], shorter[17]}),
             (std::vector<int>{128, 1, 22, 1, 9, 6}));
}

void TestSimInstrumentModels::snifferRings_data() {
    QTest::addColumn<bool>("circular");
    QTest::addColumn<bool>("single");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("firstIndex");
    QTest::addColumn<bool>("filled"); // on the last frame
    QTest::newRow("normal, part way") << false << false << 3 << 300 << false;
    QTest::newRow("normal, full") << false << false << 7 << 640 << false;
    QTest::newRow("circular wraps") << true << false << 7 << 700 - 640 << false;
    QTest::newRow("single fills on the frame that fills the ring") << false << true << 7 << 640 << true;
    QTest::newRow("single, once full") << false << true << 8 << 640 << false;
}

void TestSimInstrumentModels::snifferRings() {
    QFETCH(bool, circular);
    QFETCH(bool, single);
    QFETCH(int, frames);
    QFETCH(int, firstIndex);
    QFETCH(bool, filled);
    SnifferCapture capture;
    capture.traffic.first = {'a', 'b', 'c'};
    capture.traffic.second.clear();
    capture.traffic.bytesPerFrame = 100;
    SnifferModes modes;
    modes.circular = circular;
    modes.single = single;
    bool full = false;
    std::vector<std::uint8_t> f;
    for (int i = 0; i < frames; ++i)
        f = capture.frame(1289, modes, full);
    QCOMPARE(f.size(), size_t(1289));
    QCOMPARE(int(f[1280 + 1] | f[1280 + 2] << 8), firstIndex);
    QCOMPARE(int(f[1280 + 3] | f[1280 + 4] << 8), 0); // the second line carries nothing
    QCOMPARE(full, filled);
    // Byte k of the line lands at k mod 640.
    QCOMPARE(char(f[0]), circular && frames * 100 > 640 ? char("abc"[640 % 3]) : 'a');
}

void TestSimInstrumentModels::setUpFileKeys() {
    registerInstrumentFactory();
    std::string error;
    const std::shared_ptr<Device> made = deviceFactory("instrument")(
        {{"ch1_vpp", "1.5, 3"}, {"meter_bin1", "77"}, {"register.11", "0x81"}, {"register.8", "0"}}, error);
    auto instrument = std::dynamic_pointer_cast<Instrument>(made);
    QVERIFY2(instrument, error.c_str());
    std::vector<std::uint8_t> answer;
    QCOMPARE(instrument->command('m', 0, 0, answer), 0);
    QCOMPARE(int(answer[12]), 77);
    QCOMPARE(int(instrument->registerValue(12)), 4); // 1.5 V
    QCOMPARE(instrument->command('m', 0, 0, answer), 0);
    QCOMPARE(int(instrument->registerValue(12)), 3); // then 3 V

    for (const char* bad : {"1.5,", "", "1.5, x", ","}) {
        QVERIFY(!deviceFactory("instrument")({{"ch2_dc", bad}}, error));
        QVERIFY2(error.find("ch2_dc") != std::string::npos, error.c_str());
    }
}

QTEST_GUILESS_MAIN(TestSimInstrumentModels)
#include "tst_siminstrumentmodels.moc"

// The whole serial link against the simulated instrument's serial front end
// on a pseudo-terminal: opening, replies, command bytes on the wire, faults,
// and the framed stream in frame and roll mode.

#include "libusbdevice.h"
#include "simserial.h"

#include <QSignalSpy>
#include <QTest>

#include <libusb.h>

#include <functional>
#include <memory>

using Operation = std::function<void(LibUsbDevice&)>;
// Both types are columns of QTest data tables, and addColumn and QFETCH need a registered metatype
// for that.
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(orvsim::SerialFaults)

namespace {

QByteArray bytesOf(const std::vector<std::uint8_t>& v) {
    // The length is passed explicitly, so zero bytes inside a command or a register block survive
    // the conversion.
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

// The frame's samples are the instrument's for one of its acquisitions.
bool isInstrumentFrame(const unsigned char* frame) {
    // Which acquisition a frame came from is not known here, so all 256 values of the 8-bit
    // counter are tried and one full match is enough.
    for (int counter = 0; counter < 256; ++counter) {
        const std::vector<std::uint8_t> f =
            orvsim::Instrument::scopeFrame(static_cast<std::uint8_t>(counter), 0);
        // 768 bytes are three blocks of 256 samples: CH1, CH2 and logic. The two bytes that follow
        // them in the link's buffer are not compared.
        if (std::memcmp(f.data(), frame, 768) == 0)
            return true;
    }
    return false;
}

} // namespace

// Runs a LibUsbDevice in serial mode against a simulated instrument. Every test gets a fresh
// instrument, front end and link from init(), and most begin with open(). Checks on outgoing bytes
// use the front end's log of received bytes, which grows until clearReceived(), so an expected
// string holds everything since the port was opened or the log was last cleared.
class TestSerialLink : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void openPausesTheStreamAndReadsVersionAndRegisters();
    void commandBytes_data();
    void commandBytes();
    void replyFaults_data();
    void replyFaults();
    void framesArriveAfterTheReadBack();
    void streamResumesAfterAPauseThatCutAFrame_data();
    void streamResumesAfterAPauseThatCutAFrame();
    void rollModeDeliversTriplets();
    void closeSendsPauseAndLeave();
    void missingPortFailsToOpen();

private:
    bool open();
    // The bytes sent since the last clear equal `expected` (bounded wait).
    bool waitForSent(const QByteArray& expected);

    std::unique_ptr<orvsim::SerialInstrument> sim_;
    std::shared_ptr<orvsim::Instrument> instrument_;
    std::unique_ptr<LibUsbDevice> link_;
};

void TestSerialLink::init() {
    orvsim::InstrumentConfig config;
    instrument_ = std::make_shared<orvsim::Instrument>(config);
    sim_ = std::make_unique<orvsim::SerialInstrument>(instrument_);
    std::string error;
    // QVERIFY2 returns from init() on failure, which leaves link_ null; cleanup() checks for that.
    QVERIFY2(sim_->start(error), error.c_str());
    link_ = std::make_unique<LibUsbDevice>();
    link_->usbMode = false;
}

void TestSerialLink::cleanup() {
    // The link is closed while the simulated instrument still exists to take its last bytes. This
    // also runs after tests that closed the link themselves or never got a port, so closeDevice()
    // has to tolerate a closed link.
    if (link_ != nullptr)
        link_->closeDevice();
    link_.reset();
    sim_.reset();
    instrument_.reset();
}

// Returns a bool because a QVERIFY in here would only leave the helper and let the test go on;
// callers wrap it in QVERIFY. It also waits until the first byte has reached the instrument, so
// success means that the line carries data, not just that the port opened.
bool TestSerialLink::open() {
    link_->initialize();
    link_->openDevice(QString::fromStdString(sim_->portName()));
    return link_->connected && sim_->waitForReceived([](const auto& r) { return !r.empty(); });
}

// Compares the whole log, not its end: a stray byte before or among the expected ones makes the
// wait run out after 3 seconds.
bool TestSerialLink::waitForSent(const QByteArray& expected) {
    return sim_->waitForReceived([&](const auto& r) { return bytesOf(r) == expected; },
                                 std::chrono::seconds(3));
}

void TestSerialLink::openPausesTheStreamAndReadsVersionAndRegisters() {
    QVERIFY(open());
    QVERIFY(link_->initialized);
    QCOMPARE(bytesOf(sim_->received()), QByteArray("p"));
    QCOMPARE(link_->deviceCode, 0);

    QCOMPARE(link_->readFirmwareVersion(), QStringLiteral("2.98"));
    // Changed after opening, so the comparison below passes only if the read fetches the
    // instrument's present values.
    instrument_->setRegister(3, 0x5A);
    QVERIFY(link_->sendRequest(CommandReadRegisters, 0, RegisterReadSettingsIndex));
    const orvsim::RegisterBlock expected = instrument_->registers();
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(link_->registers), 44),
             QByteArray(reinterpret_cast<const char*>(expected.data()), 44));
    // The reply is 44 bytes long; the element after it must stay untouched.
    QCOMPARE(int(link_->registers[44]), 0);
    // The first "p" is from opening, "a" asks for the version, and "puq" is the register request
    // with its own pause and resume.
    QVERIFY(waitForSent("papuq"));
    QVERIFY(link_->serialConnection.streaming);
    QCOMPARE(link_->serialConnection.parserState, 0);
}

void TestSerialLink::commandBytes_data() {
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<int>("reg"); // a register the instrument must hold afterwards, or -1
    QTest::addColumn<int>("value");

    QTest::newRow("register write: three bytes, no pause")
        << Operation([](LibUsbDevice& l) { l.writeRegister(7, 0x25); }) << QByteArray("b\x07\x25") << 7
        << 0x25;
    // The value is split over the two arguments: 1 is the upper half and 100000 - 65536 = 34464
    // (0x86A0) the lower, together 0x000186A0, sent as A0 86 01 00. The length 7 is given because
    // the literal contains a zero byte, where the constructor would otherwise stop. Register 40
    // then holds the lowest byte, 0xA0.
    QTest::newRow("AWG frequency 1000 Hz: 32 bits little-endian between p and q")
        << Operation([](LibUsbDevice& l) { l.sendRequest(CommandSetAwgFrequency, 1, 100000 - 65536); })
        << QByteArray("pc\xA0\x86\x01\x00q", 7) << 40 << 0xA0;
    // 0x0180 goes out as 80 01, and register 23 is checked for the high byte, 0x01.
    QTest::newRow("post-trigger count: 16 bits little-endian between p and q")
        << Operation([](LibUsbDevice& l) { l.sendRequest(CommandSetPostTrigger, 0x0180, 0); })
        << QByteArray("pj\x80\x01q") << 23 << 0x01;
    QTest::newRow("auto setup") << Operation([](LibUsbDevice& l) { l.autoSetup(); }) << QByteArray("i") << 0
                                << 6;
    QTest::newRow("stop acquisition")
        << Operation([](LibUsbDevice& l) { l.stopAcquisition(); }) << QByteArray("f") << 11 << 0x10;
    QTest::newRow("force trigger, restore, save, start, leave") << Operation([](LibUsbDevice& l) {
        l.forceTrigger();
        l.restoreSettings();
        l.saveCustomWaveform();
        l.startAcquisition();
        l.sendDisconnect();
    }) << QByteArray("hkegd") << -1 << 0;
    // Silence cannot be waited for, so a stop command follows the blocked write: an "f" alone in
    // the log shows that nothing went out before it.
    QTest::newRow("blocked register write sends nothing") << Operation([](LibUsbDevice& l) {
        l.blockRegisterWrites = true;
        l.writeRegister(7, 0x25);
        l.blockRegisterWrites = false;
        l.stopAcquisition();
    }) << QByteArray("f") << -1 << 0;
    QTest::newRow("stream switches") << Operation([](LibUsbDevice& l) {
        l.turnOffAutoMode();
        l.turnOnAutoMode();
    }) << QByteArray("pq") << -1 << 0;
}

void TestSerialLink::commandBytes() {
    QFETCH(Operation, operation);
    QFETCH(QByteArray, wire);
    QFETCH(int, reg);
    QFETCH(int, value);

    QVERIFY(open());
    QVERIFY(waitForSent("p"));
    // Drops the "p" of opening, so the table's wire column lists only what the operation itself
    // sends. Waiting for that byte first keeps it from arriving after the clear.
    sim_->clearReceived();
    operation(*link_);
    QVERIFY2(waitForSent(wire), bytesOf(sim_->received()).toHex(' ').constData());
    // Polled, because the instrument may apply a command a little after its bytes were logged.
    if (reg >= 0)
        QTRY_COMPARE(int(instrument_->registerValue(reg)), value);
    // Each 'd' in the expected bytes counts as one leave command. This works as long as no row
    // carries 0x64 as a data byte.
    QCOMPARE(instrument_->leaveCount(), wire.count('d'));
}

void TestSerialLink::replyFaults_data() {
    QTest::addColumn<orvsim::SerialFaults>("faults");
    QTest::addColumn<bool>("registersRead");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QStringList>("status");

    const QStringList busy{QStringLiteral("Port is busy or unreachable.")};
    orvsim::SerialFaults none;
    orvsim::SerialFaults shortRegisters;
    // One byte short of the 44 that a full register reply has.
    shortRegisters.registerReplyLength = 43;
    orvsim::SerialFaults silent;
    silent.silentCommands = {'a', 'u'};
    // The time-outs are 1000 ms for the registers and 2000 ms for the
    // version; a delay is at least twice as far from each as the row needs,
    // but for the row between the two, which has only their gap.
    const auto delayed = [](int ms) {
        orvsim::SerialFaults f;
        f.replyDelay = std::chrono::milliseconds(ms);
        return f;
    };

    QTest::newRow("answered") << none << true << "2.98" << QStringList{};
    QTest::newRow("43 register bytes fail the read") << shortRegisters << false << "2.98" << QStringList{};
    QTest::newRow("no reply") << silent << false << "-1" << busy;
    QTest::newRow("late, within the time-outs") << delayed(400) << true << "2.98" << QStringList{};
    // 1400 ms is over the registers' 1000 ms but under the version's 2000 ms, so the version
    // arrives and the register read fails.
    QTest::newRow("past the registers' time-out, within the version's")
        << delayed(1400) << false << "2.98" << QStringList{};
    QTest::newRow("later than the time-outs") << delayed(4000) << false << "-1" << busy;
}

void TestSerialLink::replyFaults() {
    QFETCH(orvsim::SerialFaults, faults);
    QFETCH(bool, registersRead);
    QFETCH(QString, version);
    QFETCH(QStringList, status);

    QVERIFY(open());
    sim_->setFaults(faults);
    QStringList shown;
    connect(&link_->serialConnection, &SerialPortConnection::connectionStatus, this,
            [&](const QString& s) { shown.append(s); });

    // As the connection road asks: the version while the stream is paused,
    // then the registers, which resume it.
    QCOMPARE(link_->readFirmwareVersion(), version);
    // Compared before the registers are requested, so the status column covers the version request
    // alone.
    QCOMPARE(shown, status);

    QCOMPARE(link_->sendRequest(CommandReadRegisters, 0, RegisterReadSettingsIndex), registersRead);
    // A failed register read is reported through lastError, while a missing version shows up as
    // "-1" and a status message.
    QCOMPARE(link_->lastError, registersRead ? QString() : QStringLiteral("Read Error!"));
    // Resumed also after a failure.
    QVERIFY(sim_->waitForReceived([](const auto& r) { return bytesOf(r).endsWith("puq"); }));
    QVERIFY(link_->serialConnection.streaming);
}

void TestSerialLink::framesArriveAfterTheReadBack() {
    QVERIFY(open());
    QVERIFY(link_->sendRequest(CommandReadRegisters, 0, RegisterReadSettingsIndex));
    // The link has to be told the time base, here taken from the register just read, as it decides
    // whether frames or triplets are expected.
    link_->serialConnection.setSamplingValue(link_->registers[0]);
    link_->startStreaming();
    QVERIFY(!link_->takeFrame());

    // 770 is the 768 samples plus two trailing bytes. The QTRY macros run the event loop while
    // they wait, which lets the link take in data.
    QTRY_VERIFY_WITH_TIMEOUT(link_->newFrame && link_->dataLength == 770, 5000);
    QVERIFY(isInstrumentFrame(link_->frameBuffer));
    const int first = link_->frameBuffer[768];
    QCOMPARE(int(link_->frameBuffer[769]), 0);
    // Cleared by hand so that the next wait needs a newer frame; byte 768 must differ from the
    // first one's as well.
    link_->newFrame = false;
    QTRY_VERIFY_WITH_TIMEOUT(link_->newFrame && link_->frameBuffer[768] != first, 5000);
    QVERIFY(isInstrumentFrame(link_->frameBuffer));
}

// The meter pause sends "p" without draining: an instrument that stops in
// the middle of a frame leaves a residue of any length in the port, and
// frames must be found again after "q". The residue is put on the line
// while the stream is paused, after the frame that was on its way.
void TestSerialLink::streamResumesAfterAPauseThatCutAFrame_data() {
    QTest::addColumn<QByteArray>("residue");
    const QByteArray start("\r\nF");
    const QByteArray samples(768, char(0x80));
    // The residues grow from 1 byte through 2, 3, 103 and 771 to 772, so each row stops the parser
    // at a different point of a frame.
    QTest::newRow("the start marker's first byte") << start.left(1);
    QTest::newRow("two bytes of the start marker") << start.left(2);
    QTest::newRow("the start marker alone") << start;
    QTest::newRow("the start marker and 100 samples") << start + samples.left(100);
    QTest::newRow("a frame without its end marker") << start + samples;
    QTest::newRow("a frame and the first byte of its end") << start + samples + QByteArray("\n");
}

void TestSerialLink::streamResumesAfterAPauseThatCutAFrame() {
    QFETCH(QByteArray, residue);
    QVERIFY(open());
    link_->serialConnection.setSamplingValue(8);
    link_->startStreaming();
    link_->resumeStreaming();
    link_->newFrame = false;
    QTRY_VERIFY_WITH_TIMEOUT(link_->newFrame, 5000);

    sim_->clearReceived();
    link_->pauseStreaming();
    QVERIFY(waitForSent("p"));
    // The instrument finishes its current frame after "p". Injecting before it has stopped would
    // put the residue inside that frame instead of after it.
    QTRY_VERIFY_WITH_TIMEOUT(!sim_->streaming(), 5000);
    sim_->inject(std::vector<std::uint8_t>(residue.begin(), residue.end()));

    link_->resumeStreaming();
    // The frame on its way, perhaps one the residue spoils, then the
    // instrument's own again.
    for (int frames = 0; frames < 3; ++frames) {
        // All three frames must have full length, but only the content of the last is checked,
        // after the loop.
        link_->newFrame = false;
        QTRY_VERIFY_WITH_TIMEOUT(link_->newFrame && link_->dataLength == 770, 5000);
    }
    QVERIFY(isInstrumentFrame(link_->frameBuffer));
}

void TestSerialLink::rollModeDeliversTriplets() {
    QVERIFY(open());
    // Both sides need the same time base: the register switches the instrument to roll mode, and
    // setSamplingValue() below switches the link. The wait between them makes sure the instrument
    // has changed before streaming starts.
    link_->writeRegister(0, 11);
    QTRY_COMPARE(int(instrument_->registerValue(0)), 11);
    link_->serialConnection.setSamplingValue(11);
    link_->startStreaming();
    link_->turnOnAutoMode();

    // At least eight triplets are awaited so that a match with an acquisition means something.
    QTRY_VERIFY_WITH_TIMEOUT(link_->newFrame && link_->dataLength == 3 && link_->frameBuffer[769] >= 8, 5000);
    // The sweep so far: its count of triplets is the write index, and the
    // positions before it hold the first samples of one of the instrument's
    // acquisitions, CH1, CH2 and logic each at its own place.
    const int written = link_->frameBuffer[769];
    QVERIFY(link_->frameBuffer[768] >= 1);
    int matched = -1;
    for (int counter = 0; counter < 256 && matched < 0; ++counter) {
        const std::vector<std::uint8_t> f =
            orvsim::Instrument::scopeFrame(static_cast<std::uint8_t>(counter), 0);
        bool same = true;
        // With 8 triplets written, bytes 0-7, 256-263 and 512-519 are compared, and all three
        // ranges must match the same acquisition.
        for (int part = 0; part < 3 && same; ++part)
            same = std::memcmp(f.data() + 256 * part, link_->frameBuffer + 256 * part,
                               std::size_t(written)) == 0;
        if (same)
            matched = counter;
    }
    QVERIFY2(matched >= 0, "the triplets are not the samples of one acquisition in order");
}

void TestSerialLink::closeSendsPauseAndLeave() {
    QVERIFY(open());
    link_->closeDevice();
    QVERIFY(!link_->connected);
    // Closing ends the connection but leaves the link initialized.
    QVERIFY(link_->initialized);
    QVERIFY(link_->serialConnection.port == nullptr);
    QVERIFY(!link_->serialConnection.pollTimer.isActive());
    // One "p" from opening, then "p" and "d" from closing: the stream is paused before the
    // instrument is told to leave.
    QVERIFY(waitForSent("ppd"));
    QTRY_COMPARE(instrument_->leaveCount(), 1);
}

void TestSerialLink::missingPortFailsToOpen() {
    // Set up before opening, since the message is emitted during the attempt.
    QSignalSpy status(&link_->serialConnection, &SerialPortConnection::connectionStatus);
    link_->initialize();
    link_->openDevice(QStringLiteral("/nonexistent/ttyORV"));
    QVERIFY(!link_->connected);
    QCOMPARE(status.count(), 1);
    QCOMPARE(status.at(0).at(0).toString(), QStringLiteral("Port is busy or unreachable."));
    // Without a port the version is an empty string, unlike the "-1" of an open port whose
    // instrument stays silent.
    QCOMPARE(link_->readFirmwareVersion(), QString());
}

// No widgets are used, so a QCoreApplication is enough and the test needs no display; the waits
// above still get their event loop.
QTEST_GUILESS_MAIN(TestSerialLink)
#include "tst_seriallink.moc"

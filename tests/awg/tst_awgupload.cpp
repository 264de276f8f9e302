// The custom waveform upload of the link, against the simulated instrument:
// over USB (one bulk OUT) and over the serial port ('x', ready, the samples,
// done), what the instrument keeps, and every way the upload fails.

#include "../device/linkfixture.h"
#include "serialsetup.h"
#include "simserial.h"

#include <QTest>

#include <libusb.h>

#include <memory>

// Both types are columns in the data tables below, and QFETCH can only fetch types the meta-type
// system knows.
Q_DECLARE_METATYPE(orvsim::FaultKind)
Q_DECLARE_METATYPE(orvsim::SerialFaults)

namespace {

// Copies the bytes, so the result stays valid when the vector, often a temporary, is gone. An
// empty vector gives an empty array.
QByteArray bytesOf(const std::vector<std::uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

// Every byte value a sample can take, in an order no table has, so a
// shifted, cut or reordered upload shows.
void fillPattern(signed char* wave) {
    // 37 shares no factor with 255, so the first 255 samples are all different, and sample 255
    // repeats sample 0. The values start -116, -79 and stay within -127 to 127.
    for (int i = 0; i < LibUsbDevice::AwgWaveformLength; ++i)
        wave[i] = static_cast<signed char>((i * 37 + 11) % 255 - 127);
}

QByteArray waveBytes(const signed char* wave) {
    return QByteArray(reinterpret_cast<const char*>(wave), LibUsbDevice::AwgWaveformLength);
}

// Picks the waveform writes out of the bus's log in their order. Writes that failed are in it too,
// which lets usbFaults() show that a failed upload is not repeated.
std::vector<orvsim::Request> waveformWrites() {
    std::vector<orvsim::Request> out;
    for (const orvsim::Request& r : bus().requests()) {
        if (r.kind == orvsim::TransferKind::Bulk && r.endpoint == LibUsbDevice::WaveformEndpoint)
            out.push_back(r);
    }
    return out;
}

const QString refused = QStringLiteral("The device did not take the waveform");

} // namespace

// The link and the simulator are members, not locals, so that cleanup() can take them down in
// order even when a failed check leaves a test early.
class TestAwgUpload : public QObject {
    Q_OBJECT

private slots:
    void cleanup();

    void notConnectedSendsNothing();
    void usbUploadIsKeptApartFromTheStoredWave();
    void usbFaults_data();
    void usbFaults();
    void serialUploadIsTheHandshake();
    void serialFaults_data();
    void serialFaults();
    void serialFaultsFromTheSetUpFile();

private:
    bool openSerial(orvsim::SerialConfig config = {});

    std::unique_ptr<orvsim::SerialInstrument> sim_;
    std::shared_ptr<orvsim::Instrument> instrument_;
    std::unique_ptr<LibUsbDevice> link_;
};

// Runs after every test and every data row. The link is closed and destroyed before the simulator
// it talks to, and the bus is reset last so that no fault or logged request reaches the next test.
// The link is null after a test that never made one.
void TestAwgUpload::cleanup() {
    if (link_ != nullptr)
        link_->closeDevice();
    link_.reset();
    sim_.reset();
    instrument_.reset();
    bus().reset();
    emptyThreadPool();
}

// Starts the simulator and opens the link on its port. The opening 'p' is awaited and then
// cleared, so the bytes a test sees begin with the upload's own 'p'. Waiting first matters: a 'p'
// arriving after the clearing would be counted twice.
bool TestAwgUpload::openSerial(orvsim::SerialConfig config) {
    instrument_ = std::make_shared<orvsim::Instrument>();
    sim_ = std::make_unique<orvsim::SerialInstrument>(instrument_, config);
    std::string error;
    if (!sim_->start(error))
        qFatal("%s", error.c_str());
    link_ = std::make_unique<LibUsbDevice>();
    link_->usbMode = false;
    link_->initialize();
    link_->openDevice(QString::fromStdString(sim_->portName()));
    if (!link_->connected || !sim_->waitForReceived([](const auto& r) { return bytesOf(r) == "p"; }))
        return false;
    sim_->clearReceived();
    return true;
}

void TestAwgUpload::notConnectedSendsNothing() {
    // The instrument is plugged in but the link is never opened, so it is the link's own state
    // that stops the upload, not a missing device.
    auto instrument = plugInstrument();
    MessageCapture messages;
    link_ = std::make_unique<LibUsbDevice>();
    QVERIFY(!link_->sendAwgWaveform());
    QCOMPARE(messages.lines(), QStringList{QStringLiteral("Device not connected")});
    QVERIFY(waveformWrites().empty());
}

// An upload is what the generator plays; only 'e' makes it the stored wave,
// and the bulk stream keeps running beside it.
void TestAwgUpload::usbUploadIsKeptApartFromTheStoredWave() {
    auto instrument = plugInstrument();
    link_ = std::make_unique<LibUsbDevice>();
    QVERIFY(openLink(*link_));
    // The stream is started first, so that the upload has to share the link with bulk reads
    // already under way.
    link_->startStreaming();
    QVERIFY(waitForBulkReads(1));

    fillPattern(link_->awgWaveform);
    QVERIFY(link_->sendAwgWaveform());
    const std::vector<orvsim::Request> writes = waveformWrites();
    // The wave must go out as one transfer of 256 bytes, with a time-out of 1000 ms.
    QCOMPARE(writes.size(), std::size_t(1));
    QCOMPARE(int(writes[0].length), 256);
    QCOMPARE(writes[0].timeout, 1000u);
    QCOMPARE(bytesOf(instrument->uploadedWaveform()), waveBytes(link_->awgWaveform));
    QVERIFY(instrument->customWaveform().empty());

    link_->saveCustomWaveform();
    QCOMPARE(bytesOf(instrument->customWaveform()), waveBytes(link_->awgWaveform));

    // A second upload changes what plays, not what is stored.
    const QByteArray stored = waveBytes(link_->awgWaveform);
    // The pattern starts with -116, so 5 is a real change. The copy in stored was made before it
    // and still holds the old sample.
    link_->awgWaveform[0] = 5;
    QVERIFY(link_->sendAwgWaveform());
    QCOMPARE(int(instrument->uploadedWaveform()[0]), 5);
    QCOMPARE(bytesOf(instrument->customWaveform()), stored);

    // A second bulk read after the frame is released shows that the stream outlived both uploads.
    instrument->releaseFrames(1);
    QVERIFY(waitForBulkReads(2));
    QVERIFY(link_->lastError.isEmpty());
}

void TestAwgUpload::usbFaults_data() {
    // The length column counts only for the short reply: 255 of 256 bytes taken must still be a
    // failure.
    QTest::addColumn<orvsim::FaultKind>("kind");
    QTest::addColumn<int>("length");
    QTest::newRow("stall") << orvsim::FaultKind::Stall << 0;
    QTest::newRow("short: 255 of 256 bytes taken") << orvsim::FaultKind::ShortReply << 255;
    QTest::newRow("nothing taken") << orvsim::FaultKind::EmptyReply << 0;
    QTest::newRow("time-out") << orvsim::FaultKind::Timeout << 0;
    QTest::newRow("error") << orvsim::FaultKind::Error << 0;
}

void TestAwgUpload::usbFaults() {
    QFETCH(orvsim::FaultKind, kind);
    QFETCH(int, length);
    auto instrument = plugInstrument();
    link_ = std::make_unique<LibUsbDevice>();
    QVERIFY(openLink(*link_));
    orvsim::Fault fault;
    fault.kind = kind;
    fault.transfer = orvsim::TransferKind::Bulk;
    // The fault is tied to the waveform endpoint, so opening the link and its other transfers are
    // not affected.
    fault.endpoint = LibUsbDevice::WaveformEndpoint;
    fault.length = length;
    bus().addFault(fault);

    fillPattern(link_->awgWaveform);
    QVERIFY(!link_->sendAwgWaveform());
    // Over USB a failed upload shows only in the return value. Over the serial port lastError is
    // set as well, as serialFaults() checks.
    QVERIFY(link_->lastError.isEmpty());
    // Exactly one write: the link does not try again by itself. The fault is used up by it, so the
    // upload below succeeds.
    QCOMPARE(waveformWrites().size(), std::size_t(1));
    // The link still works: the next upload goes through whole.
    QVERIFY(link_->sendAwgWaveform());
    QCOMPARE(bytesOf(instrument->uploadedWaveform()), waveBytes(link_->awgWaveform));
}

void TestAwgUpload::serialUploadIsTheHandshake() {
    QVERIFY(openSerial());
    fillPattern(link_->awgWaveform);
    QVERIFY(link_->sendAwgWaveform());
    // The upload sends 'p', then 'x', the 256 samples once the instrument is ready, and 'q' at the
    // end, after which streaming is set again.
    const QByteArray wire = QByteArray("px") + waveBytes(link_->awgWaveform) + QByteArray("q");
    QVERIFY(sim_->waitForReceived([&](const auto& r) { return bytesOf(r) == wire; }));
    QCOMPARE(bytesOf(instrument_->uploadedWaveform()), waveBytes(link_->awgWaveform));
    QVERIFY(link_->lastError.isEmpty());
    QVERIFY(link_->serialConnection.streaming);
    QCOMPARE(link_->serialConnection.parserState, 0);

    link_->saveCustomWaveform();
    QVERIFY(sim_->waitForReceived([&](const auto& r) { return bytesOf(r) == wire + "e"; }));
    QCOMPARE(bytesOf(instrument_->customWaveform()), waveBytes(link_->awgWaveform));
}

// Whether the samples were sent and whether the upload was taken are separate columns: when the
// 'T' is wrong, missing or late, the instrument has all the samples but the link still reports a
// failure.
void TestAwgUpload::serialFaults_data() {
    QTest::addColumn<orvsim::SerialFaults>("faults");
    QTest::addColumn<bool>("samplesSent");
    QTest::addColumn<bool>("taken");

    orvsim::SerialFaults readyReplaced;
    readyReplaced.uploadReadyReply = 'X';
    orvsim::SerialFaults readyWithheld;
    readyWithheld.uploadReadyReply = orvsim::NoReply;
    orvsim::SerialFaults doneReplaced;
    doneReplaced.uploadDoneReply = 'X';
    orvsim::SerialFaults doneWithheld;
    doneWithheld.uploadDoneReply = orvsim::NoReply;
    orvsim::SerialFaults doneLate;
    // The two delays lie on either side of the 2000 ms limit, 400 ms above and 800 ms below, so
    // small timing differences do not change the outcome.
    doneLate.uploadDoneDelay = std::chrono::milliseconds(2400);
    orvsim::SerialFaults doneInTime;
    doneInTime.uploadDoneDelay = std::chrono::milliseconds(1200);

    QTest::newRow("'X' for 'G': no samples") << readyReplaced << false << false;
    QTest::newRow("no 'G': no samples") << readyWithheld << false << false;
    QTest::newRow("'X' for 'T'") << doneReplaced << true << false;
    QTest::newRow("no 'T'") << doneWithheld << true << false;
    QTest::newRow("'T' after 2000 ms") << doneLate << true << false;
    QTest::newRow("'T' late but within 2000 ms") << doneInTime << true << true;
}

void TestAwgUpload::serialFaults() {
    QFETCH(orvsim::SerialFaults, faults);
    QFETCH(bool, samplesSent);
    QFETCH(bool, taken);

    orvsim::SerialConfig config;
    // The faults must be in the configuration before openSerial(), which hands it to the simulator
    // as it is created.
    config.faults = faults;
    QVERIFY(openSerial(config));
    fillPattern(link_->awgWaveform);
    QCOMPARE(link_->sendAwgWaveform(), taken);
    QCOMPARE(link_->lastError, taken ? QString() : refused);

    // The closing 'q' is sent after a failure too. If the ready reply is wrong or missing, the
    // whole exchange is "pxq".
    const QByteArray wire =
        QByteArray("px") + (samplesSent ? waveBytes(link_->awgWaveform) : QByteArray()) + "q";
    QVERIFY2(sim_->waitForReceived([&](const auto& r) { return bytesOf(r) == wire; }),
             bytesOf(sim_->received()).left(8).toHex(' ').constData());
    // The stream runs again whatever became of the upload.
    QVERIFY(link_->serialConnection.streaming);
    QCOMPARE(link_->serialConnection.parserState, 0);
    // The instrument keeps whatever samples reached it, even in the rows where the link reports
    // that the waveform was not taken.
    QCOMPARE(bytesOf(instrument_->uploadedWaveform()),
             samplesSent ? waveBytes(link_->awgWaveform) : QByteArray());
}

// What a person starting the serial simulator by hand sets.
void TestAwgUpload::serialFaultsFromTheSetUpFile() {
    orvsim::SerialSetup setup;
    std::string error;
    QVERIFY2(orvsim::serialSetupFromText("[serial]\nupload_ready = 'X'\nupload_done = none\n"
                                         "upload_done_delay_ms = 2500\n",
                                         setup, error),
             error.c_str());
    QCOMPARE(setup.config.faults.uploadReadyReply, int('X'));
    QCOMPARE(setup.config.faults.uploadDoneReply, orvsim::NoReply);
    QCOMPARE(setup.config.faults.uploadDoneDelay, std::chrono::milliseconds(2500));
    // A reply has to fit in one byte, so 256 is refused. A character needs its quotes, so a bare G
    // is refused too.
    QVERIFY(!orvsim::serialSetupFromText("[serial]\nupload_done = 256\n", setup, error));
    QVERIFY(!orvsim::serialSetupFromText("[serial]\nupload_ready = G\n", setup, error));
}

// Creates an application object without a GUI, which the tests of the link run under.
QTEST_GUILESS_MAIN(TestAwgUpload)
#include "tst_awgupload.moc"

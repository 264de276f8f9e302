// The link's commands, register writes and opening, checked on the wire of
// the simulated instrument through the link's real libusb calls.

#include "linkfixture.h"

#include <QSignalSpy>
#include <QTest>

#include <libusb.h>

#include <functional>

using Operation = std::function<void(LibUsbDevice&)>;
using Check = std::function<QString(LibUsbDevice&)>; // the result, as text
// Runs the link's calls against a simulated instrument and checks the requests, results, debug
// lines and state they leave. The table tests keep calls as functions in their rows, which is why
// both function types are declared as metatypes; the test body opens or only initialises a link,
// clears the log, runs the row's call and compares. The opening tests take a link through
// initialize, openDevice, closeDevice and resetLinkState, the order used here before the same link
// is opened again. Links are locals, so each is destroyed before cleanup resets the bus.
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(Check)

namespace {

// An instrument that refuses to be opened or claimed, like one held by
// another program.
class BusyInstrument : public orvsim::Instrument {
public:
    // A non-zero result replaces the simulator's own and zero lets the call through, so a test can
    // refuse at one step only: (LIBUSB_ERROR_ACCESS, 0) fails at open, (0, LIBUSB_ERROR_BUSY)
    // opens and then fails at the claim.
    BusyInstrument(int openResult, int claimResult) : openResult_(openResult), claimResult_(claimResult) {}
    int open() override { return openResult_ != 0 ? openResult_ : Instrument::open(); }
    int claimInterface(int number) override {
        return claimResult_ != 0 ? claimResult_ : Instrument::claimInterface(number);
    }

private:
    int openResult_;
    int claimResult_;
};

// A negative period leaves the frames to the test. openSkipsDeviceThatFailsToOpen plugs its
// instrument without plugInstrument and so depends on the period set here.
orvsim::InstrumentConfig manualFrames() {
    orvsim::InstrumentConfig config;
    config.framePeriod = std::chrono::microseconds(-1);
    return config;
}

} // namespace

class TestLinkCommands : public QObject {
    Q_OBJECT

private slots:
    // Some tests plug nothing, or plug without the reset inside plugInstrument, so they need an
    // empty bus from the start.
    void init() { bus().reset(); }
    void cleanup() {
        bus().reset();
        emptyThreadPool();
    }

    void requestFields_data();
    void requestFields();
    void registerReadReplies_data();
    void registerReadReplies();
    void versionReplies_data();
    void versionReplies();
    void blockedRegisterWriteSendsNothing();
    void notConnected_data();
    void notConnected();

    void openWithoutDevice();
    void openSkipsDeviceThatFailsToOpen();
    void openFailsWhenClaimIsRefused();
    void openAfterFailedInitialisationFails();
    void openReadsModelCodeAndRevision();
    void closeSendsLeaveUnlessDisconnectReported();
    void destroyedWhileOpenReleasesDevice();
};

// Each row pairs one call with the set-up fields it must produce. The expected length is 64 for
// calls through sendRequest and for the boot loader, 4 for the version, and 0 for register writes
// and the other commands.
void TestLinkCommands::requestFields_data() {
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<int>("request");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("length");

    auto row = [](const char* name, Operation op, int request, int value, int index, int length) {
        QTest::newRow(name) << op << request << value << index << length;
    };
    row(
        "version", [](LibUsbDevice& d) { d.readFirmwareVersion(); }, 'a', 0, 0, 4);
    // A register write carries the value in wValue and the register number in wIndex. Both fit in
    // the set-up packet, so there is no data stage and the length is 0.
    row(
        "register 7 = 0x25", [](LibUsbDevice& d) { d.writeRegister(7, 0x25); }, 'b', 0x25, 7, 0);
    row(
        "register 43 = 0xFF", [](LibUsbDevice& d) { d.writeRegister(43, 0xFF); }, 'b', 0xFF, 43, 0);
    // 1000 Hz x 100 = 100000 = 0x000186A0: high half in wValue, low in wIndex.
    row(
        "awg frequency", [](LibUsbDevice& d) { d.sendRequest(CommandSetAwgFrequency, 1, 100000 - 65536); },
        'c', 1, 34464, 64);
    row(
        "post-trigger", [](LibUsbDevice& d) { d.sendRequest(CommandSetPostTrigger, 200, 0); }, 'j', 200, 0,
        64);
    // The index selects what the 'u' request reads: 14 for the settings, 0 for the meter context
    // in the next row.
    row(
        "settings read",
        [](LibUsbDevice& d) { d.sendRequest(CommandReadRegisters, 0, RegisterReadSettingsIndex); }, 'u', 0,
        14, 64);
    row(
        "meter context read",
        [](LibUsbDevice& d) { d.sendRequest(CommandReadRegisters, 0, RegisterReadMeterIndex); }, 'u', 0, 0,
        64);
    // A failing QVERIFY in here leaves only the lambda; the comparisons in requestFields still
    // run.
    row(
        "boot loader", [](LibUsbDevice& d) { QVERIFY(d.startBootloader()); }, 0xBB, 0, 0, 64);
    row(
        "auto setup", [](LibUsbDevice& d) { d.autoSetup(); }, 'i', 0, 0, 0);
    row(
        "force trigger", [](LibUsbDevice& d) { d.forceTrigger(); }, 'h', 0, 0, 0);
    row(
        "restore settings", [](LibUsbDevice& d) { d.restoreSettings(); }, 'k', 0, 0, 0);
    row(
        "save custom waveform", [](LibUsbDevice& d) { d.saveCustomWaveform(); }, 'e', 0, 0, 0);
    row(
        "leave", [](LibUsbDevice& d) { d.sendDisconnect(); }, 'd', 0, 0, 0);
    row(
        "start acquisition", [](LibUsbDevice& d) { d.startAcquisition(); }, 'g', 0, 0, 0);
    row(
        "stop acquisition", [](LibUsbDevice& d) { d.stopAcquisition(); }, 'f', 0, 0, 0);
}

void TestLinkCommands::requestFields() {
    QFETCH(Operation, operation);
    QFETCH(int, request);
    QFETCH(int, value);
    QFETCH(int, index);
    QFETCH(int, length);

    plugInstrument(manualFrames());
    LibUsbDevice link;
    QVERIFY(openLink(link));
    // Drops whatever opening sent, so the single request expected below belongs to the operation
    // alone and a call that sent a second one would fail.
    bus().clearRequests();

    operation(link);

    const auto sent = controlRequests();
    QCOMPARE(sent.size(), std::size_t(1));
    const orvsim::Request& r = sent.front();
    // 0xC0 means device-to-host, vendor type, device recipient. The link uses it for register
    // writes and plain commands too, where no data follows.
    QCOMPARE(int(r.requestType), 0xC0);
    QCOMPARE(int(r.request), request);
    QCOMPARE(int(r.value), value);
    // The frequency row expects 100000 - 65536 = 34464 here. That is above 32767, so the low half
    // must travel as an unsigned 16-bit number.
    QCOMPARE(int(r.index), index);
    QCOMPARE(int(r.length), length);
    // libusb counts time-outs in milliseconds and takes 0 as no limit, so this value keeps a
    // silent instrument from blocking the caller for good.
    QCOMPARE(r.timeout, 1000u);
}

// A short or even an empty reply is a success without any message. A libusb error gives false,
// sets lastError and logs one line with the code, for example "read error: -9" for a stall.
void TestLinkCommands::registerReadReplies_data() {
    QTest::addColumn<int>("faultKind"); // -1: none
    QTest::addColumn<int>("replyLength");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("debugLine");

    QTest::newRow("full reply") << -1 << 0 << true << QString() << QString();
    QTest::newRow("10-byte reply") << int(orvsim::FaultKind::ShortReply) << 10 << true << QString()
                                   << QString();
    QTest::newRow("empty reply") << int(orvsim::FaultKind::EmptyReply) << 0 << true << QString() << QString();
    QTest::newRow("stall") << int(orvsim::FaultKind::Stall) << 0 << false << "Read Error!"
                           << QStringLiteral("read error: %1").arg(LIBUSB_ERROR_PIPE);
    QTest::newRow("time-out") << int(orvsim::FaultKind::Timeout) << 0 << false << "Read Error!"
                              << QStringLiteral("read error: %1").arg(LIBUSB_ERROR_TIMEOUT);
}

// A short reply still counts as read, and the byte after it is cleared so a
// stale register from an earlier read cannot pass for a fresh one.
void TestLinkCommands::registerReadReplies() {
    QFETCH(int, faultKind);
    QFETCH(int, replyLength);
    QFETCH(bool, result);
    QFETCH(QString, error);
    QFETCH(QString, debugLine);

    // Register i holds 0x40 + i, so a byte stored in the wrong place differs from the expected
    // one.
    orvsim::InstrumentConfig config = manualFrames();
    for (int i = 0; i < orvsim::InstrumentRegisterCount; ++i)
        config.registers[i] = quint8(0x40 + i);
    plugInstrument(config);
    LibUsbDevice link;
    QVERIFY(openLink(link));
    // Filled after opening, so nothing stored earlier can pass for this read. 0xEE also differs
    // from the 0 that must follow a short reply, so the last check cannot pass on a byte that was
    // never cleared.
    std::memset(link.registers, 0xEE, sizeof link.registers);
    // Set only once the link is open, so the fault meets the read under test and not a request
    // made while opening.
    if (faultKind >= 0)
        addControlFault(orvsim::FaultKind(faultKind), CommandReadRegisters, replyLength);
    MessageCapture capture;

    QCOMPARE(link.sendRequest(CommandReadRegisters, 0, RegisterReadSettingsIndex), result);

    QCOMPARE(link.lastError, error);
    QCOMPARE(capture.lines(), debugLine.isEmpty() ? QStringList() : QStringList{debugLine});
    if (!result)
        return;
    const int received = faultKind < 0 ? orvsim::InstrumentRegisterCount : replyLength;
    for (int i = 0; i < qMin(received, orvsim::InstrumentRegisterCount); ++i)
        QCOMPARE(int(link.registers[i]), 0x40 + i);
    // After 10 bytes registers[10] must be 0, and after an empty reply registers[0]. The full
    // reply stays out of this check: its replyLength is 0 as well, but registers[0] then holds
    // 0x40.
    if (faultKind >= 0)
        QCOMPARE(int(link.registers[replyLength]), 0);
}

// Unlike a register read, a version read takes an empty reply as a failure. Two bytes still give a
// string of four characters, so the expected text is built with an explicit length; its NULs would
// otherwise end it after two.
void TestLinkCommands::versionReplies_data() {
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<int>("faultKind");
    QTest::addColumn<int>("replyLength");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("error");

    QTest::newRow("four characters") << "2.98" << -1 << 0 << "2.98" << QString();
    // The missing characters of a short reply read as NULs, never as stack
    // contents.
    QTest::newRow("two characters") << "3.00" << int(orvsim::FaultKind::ShortReply) << 2
                                    << QString::fromLatin1("3.\0\0", 4) << QString();
    QTest::newRow("empty reply") << "3.00" << int(orvsim::FaultKind::EmptyReply) << 0 << QString()
                                 << "Read Error!";
    QTest::newRow("stall") << "3.00" << int(orvsim::FaultKind::Stall) << 0 << QString() << "Read Error!";
}

void TestLinkCommands::versionReplies() {
    QFETCH(QString, firmware);
    QFETCH(int, faultKind);
    QFETCH(int, replyLength);
    QFETCH(QString, expected);
    QFETCH(QString, error);

    orvsim::InstrumentConfig config = manualFrames();
    config.firmwareVersion = firmware.toStdString();
    plugInstrument(config);
    LibUsbDevice link;
    QVERIFY(openLink(link));
    if (faultKind >= 0)
        addControlFault(orvsim::FaultKind(faultKind), CommandReadFirmwareVersion, replyLength);

    const QString version = link.readFirmwareVersion();

    QCOMPARE(version, expected);
    // The good rows expect an empty text, so neither opening the link nor a short version reply
    // may leave an error behind.
    QCOMPARE(link.lastError, error);
}

void TestLinkCommands::blockedRegisterWriteSendsNothing() {
    plugInstrument(manualFrames());
    LibUsbDevice link;
    QVERIFY(openLink(link));
    bus().clearRequests();
    MessageCapture capture;

    // Raised after opening, so the link is connected and the flag alone stops the write. The write
    // is dropped silently, while one on an unconnected link logs a line.
    link.blockRegisterWrites = true;
    link.writeRegister(7, 0x25);

    QVERIFY(controlRequests().empty());
    QVERIFY(capture.lines().isEmpty());
}

// Results of different types become text, so one table and one comparison serve them all: a bool
// as "true" or "false", a version as itself, a call without a result as "done".
void TestLinkCommands::notConnected_data() {
    QTest::addColumn<Check>("operation");
    QTest::addColumn<QString>("result");
    QTest::addColumn<bool>("debugLine");

    auto row = [](const char* name, Check op, const QString& result, bool debugLine = true) {
        QTest::newRow(name) << op << result << debugLine;
    };
    const QString done = QStringLiteral("done");
    // Wraps a call that returns nothing. op and done are captured by copy because the row's
    // function runs later, in notConnected, when the locals of this function are gone.
    auto none = [done](auto op) {
        return Check([op, done](LibUsbDevice& d) {
            op(d);
            return done;
        });
    };
    auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };

    row(
        "sendRequest", [flag](LibUsbDevice& d) { return flag(d.sendRequest(CommandReadRegisters, 0, 14)); },
        "false");
    row("writeRegister", none([](LibUsbDevice& d) { d.writeRegister(7, 0x25); }), done);
    row(
        "readFirmwareVersion", [](LibUsbDevice& d) { return d.readFirmwareVersion(); }, QString());
    // The only row whose refusal leaves no debug line, hence the false at its end.
    row(
        "startBootloader", [flag](LibUsbDevice& d) { return flag(d.startBootloader()); }, "false", false);
    row("autoSetup", none([](LibUsbDevice& d) { d.autoSetup(); }), done);
    row("forceTrigger", none([](LibUsbDevice& d) { d.forceTrigger(); }), done);
    row("restoreSettings", none([](LibUsbDevice& d) { d.restoreSettings(); }), done);
    row("saveCustomWaveform", none([](LibUsbDevice& d) { d.saveCustomWaveform(); }), done);
    row("sendDisconnect", none([](LibUsbDevice& d) { d.sendDisconnect(); }), done);
    row("startAcquisition", none([](LibUsbDevice& d) { d.startAcquisition(); }), done);
    row("stopAcquisition", none([](LibUsbDevice& d) { d.stopAcquisition(); }), done);
    // Streaming would also start a thread, which is why notConnected checks the event worker
    // besides the bus.
    row("startStreaming", none([](LibUsbDevice& d) { d.startStreaming(); }), done);
}

// The instrument is plugged but never opened: nothing may reach it.
void TestLinkCommands::notConnected() {
    QFETCH(Check, operation);
    QFETCH(QString, result);
    QFETCH(bool, debugLine);

    plugInstrument(manualFrames());
    LibUsbDevice link;
    // The link is initialised but openDevice is not called, so the refusal has to come from the
    // missing connection and not from a missing initialisation.
    link.initialize();
    bus().clearRequests();
    MessageCapture capture;

    QCOMPARE(operation(link), result);

    // The whole list is compared, so a call that logged its refusal and then tried another request
    // would fail with a second line.
    QCOMPARE(capture.lines(), debugLine ? QStringList{"Device not connected"} : QStringList());
    QVERIFY(bus().requests().empty());
    QVERIFY(!link.eventWorker.isRunning());
}

void TestLinkCommands::openWithoutDevice() {
    LibUsbDevice link;
    QSignalSpy status(&link.serialConnection, &SerialPortConnection::connectionStatus);
    MessageCapture capture;

    // Nothing is plugged, so no device can be found. The failure is told in three ways: lastError,
    // one debug line, and one connectionStatus signal that comes from the serial connection object
    // even in USB mode.
    QVERIFY(!openLink(link));

    QCOMPARE(link.lastError, QStringLiteral("Cannot open device!"));
    QCOMPARE(capture.lines(), QStringList{"Cannot open device"});
    QCOMPARE(status.size(), 1);
    QCOMPARE(status.at(0).at(0).toString(), QStringLiteral("Cannot open device"));
    // closeDevice has to work after a failed open as well, and must leave no context behind.
    link.closeDevice();
    QVERIFY(!link.initialized);
    QVERIFY(link.context == nullptr);
}

void TestLinkCommands::openSkipsDeviceThatFailsToOpen() {
    // Plugged ahead of the willing instrument; the debug line checked below shows that it was
    // tried before the open succeeded.
    bus().plug(std::make_shared<BusyInstrument>(LIBUSB_ERROR_ACCESS, 0));
    const orvsim::DeviceId second = bus().plug(std::make_shared<orvsim::Instrument>(manualFrames()));
    LibUsbDevice link;
    MessageCapture capture;

    QVERIFY(openLink(link));

    QVERIFY(capture.lines().contains("Cannot open device--1"));
    // The first device's error stays in lastError although the open succeeded, so `connected`
    // tells the outcome and lastError does not.
    QCOMPARE(link.lastError, QStringLiteral("Cannot open device!"));
    bus().clearRequests();
    link.forceTrigger();
    QCOMPARE(controlRequests().size(), std::size_t(1));
    // The trigger reaching the second device proves which of the two was opened.
    QCOMPARE(controlRequests().front().device, second);
}

void TestLinkCommands::openFailsWhenClaimIsRefused() {
    bus().plug(std::make_shared<BusyInstrument>(0, LIBUSB_ERROR_BUSY));
    LibUsbDevice link;
    MessageCapture capture;

    QVERIFY(!openLink(link));

    QVERIFY(capture.lines().contains("Cannot Claim Interface"));
    // The device did open before the claim was refused, so the failed attempt must have cleared
    // the handle itself, before closeDevice is called.
    QVERIFY(link.handle == nullptr);
    // The failed attempt is undone the way the connection road does it, and
    // the next attempt on a willing instrument succeeds.
    link.closeDevice();
    link.resetLinkState();
    // plugInstrument resets the bus first, which takes the refusing instrument away; the same link
    // object then has to open the new one.
    plugInstrument(manualFrames());
    QVERIFY(openLink(link));
}

// libusb given a null context scans its default one; an instrument on the bus
// must still not be opened when our own initialisation failed.
void TestLinkCommands::openAfterFailedInitialisationFails() {
    plugInstrument(manualFrames());
    // A willing instrument is plugged while initialisation fails, so the open can fail only
    // because the link refuses to go on.
    bus().setInitError(LIBUSB_ERROR_NO_MEM);
    LibUsbDevice link;
    MessageCapture capture;

    QVERIFY(!openLink(link));

    QVERIFY(!link.initialized);
    QVERIFY(link.context == nullptr);
    QCOMPARE(link.lastError, QStringLiteral("Cannot open device!"));
    QVERIFY(capture.lines().contains(QStringLiteral("Initialization Error! %1").arg(LIBUSB_ERROR_NO_MEM)));
    QVERIFY(bus().requests().empty());
    link.closeDevice();
    link.resetLinkState();

    // With the error lifted the same link must open, so the failed initialisation may leave
    // nothing behind that blocks a new one.
    bus().setInitError(0);
    QVERIFY(openLink(link));
}

void TestLinkCommands::openReadsModelCodeAndRevision() {
    orvsim::InstrumentConfig config = manualFrames();
    config.modelCode = 0x20;
    config.revision = 0x01;
    plugInstrument(config);
    LibUsbDevice link;

    QVERIFY(openLink(link));

    QCOMPARE(link.deviceCode, 0x20);
    QCOMPARE(link.deviceRevision, 1);
    // After closing and resetting, both codes must be 0, so the values of one instrument cannot
    // pass for those of the next.
    link.closeDevice();
    link.resetLinkState();
    QCOMPARE(link.deviceCode, 0);
    QCOMPARE(link.deviceRevision, 0);
}

void TestLinkCommands::closeSendsLeaveUnlessDisconnectReported() {
    auto instrument = plugInstrument(manualFrames());
    LibUsbDevice link;
    QVERIFY(openLink(link));
    link.closeDevice();
    // leaveCount is a running total: 1 after this close, and still 1 after the second, which must
    // send no leave request.
    QCOMPARE(instrument->leaveCount(), 1);
    QVERIFY(!link.connected);
    QVERIFY(!link.initialized);
    QVERIFY(link.handle == nullptr);
    QVERIFY(link.context == nullptr);
    // Follows closeDevice before each new open of this link, as the next attempt has to start from
    // the link's initial state.
    link.resetLinkState();

    QVERIFY(openLink(link));
    link.disconnectReported = true; // as after sending the instrument into its boot loader
    link.closeDevice();
    QCOMPARE(instrument->leaveCount(), 1);
    link.resetLinkState();

    // The interface was released: another link can claim it at once.
    QVERIFY(openLink(link));
}

void TestLinkCommands::destroyedWhileOpenReleasesDevice() {
    auto instrument = plugInstrument(manualFrames());
    {
        LibUsbDevice link;
        QVERIFY(openLink(link));
        // Streaming starts the event worker and brings transfers into play. The end of the scope
        // then destroys the link while it is busy, with no closeDevice call before it.
        link.startStreaming();
        QVERIFY(link.eventWorker.isRunning());
    }
    // Reaching here without the simulator aborting means the transfer was
    // not freed in flight and the handle was closed; the next link opens.
    QCOMPARE(instrument->leaveCount(), 1);
    LibUsbDevice next;
    QVERIFY(openLink(next));
}

// Runs on a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestLinkCommands)
#include "tst_linkcommands.moc"

// The simulated boot loader's own rules, where the engine's tests rely on
// them to catch faults: the strict DFU state table refuses what the
// standard forbids, and the XMEGA flash shows a missing erase.
#include <QtTest>

#include "dfumachine.h"
#include "xmegamemory.h"

#include <libusb.h>

using namespace orvsim;

namespace {

// One step of a script: "DNLOAD4" is a download of 4 bytes, "UPLOAD6" an
// upload of 6, the other words are the requests without data.
DfuSetup parse_step(const QString& step) {
    // The position of a name in this list is its request number on the wire, so the order must
    // stay as it is: "GETSTATUS" sits at index 3 and becomes request 3.
    static const QStringList names = {"DETACH",    "DNLOAD",   "UPLOAD", "GETSTATUS",
                                      "CLRSTATUS", "GETSTATE", "ABORT"};
    QString name = step;
    int length = 0;
    // Strips the count off the end. "DNLOAD4" leaves "DNLOAD", and step.mid(6) then gives "4", so
    // length is 4. A word without digits keeps length 0, the same as "DNLOAD0".
    while (!name.isEmpty() && name.back().isDigit())
        name.chop(1);
    if (name.size() != step.size())
        length = step.mid(name.size()).toInt();
    const int request = int(names.indexOf(name));
    // The two fixed replies get their size here, so the scripts need no digits for them: six bytes
    // for a status, one for a state.
    if (request == 3)
        length = 6;
    if (request == 5)
        length = 1;
    // The direction bit must agree with the request: 0xA1 is a class request to an interface that
    // reads from the device, 0x21 one that writes to it. Value and index stay 0, so a script
    // cannot vary the block number.
    const bool in = request == 2 || request == 3 || request == 5;
    return {uint8_t(in ? 0xA1 : 0x21), uint8_t(request), 0, 0, uint16_t(length)};
}

} // namespace

// Each test builds its own machine or memory, so nothing carries over from one row to the next. Qt
// Test pairs a slot named x_data with the slot x and runs x once per row.
class TestBootloaderModel : public QObject {
    Q_OBJECT

private slots:
    void stateTable_data() {
        QTest::addColumn<bool>("strict");
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("script");
        // Per step: "ok" or "stall"; then the state reached.
        QTest::addColumn<QString>("outcomes");
        // States travel as int, which QFETCH handles without a metatype registration for DfuState;
        // stateTable() converts the start value back.
        QTest::addColumn<int>("end");

        const int app = int(DfuState::AppIdle), idle = int(DfuState::Idle), error = int(DfuState::Error);
        QTest::newRow("detach from the application") << true << app << "DETACH GETSTATUS"
                                                     << "ok ok" << int(DfuState::AppDetach);
        QTest::newRow("application refuses downloads") << false << app << "DNLOAD4"
                                                       << "stall" << app;
        // The first status read completes the block, the zero-length download then ends the
        // transfer, and two more status reads carry the machine through manifestation to its wait
        // for a reset.
        QTest::newRow("strict: download, then manifest")
            << true << idle << "DNLOAD4 GETSTATUS DNLOAD0 GETSTATUS GETSTATUS"
            << "ok ok ok ok ok" << int(DfuState::ManifestWaitReset);
        QTest::newRow("strict: zero-length download in dfuIDLE") << true << idle << "DNLOAD0"
                                                                 << "stall" << error;
        // This row and the next run the same script from the same state, so the mode alone
        // accounts for the different outcome. The pair with two downloads in a row works the same
        // way.
        QTest::newRow("strict: upload after a download") << true << idle << "DNLOAD4 GETSTATUS UPLOAD4"
                                                         << "ok ok stall" << error;
        QTest::newRow("lenient: upload after a download") << false << idle << "DNLOAD4 GETSTATUS UPLOAD4"
                                                          << "ok ok ok" << int(DfuState::UploadIdle);
        QTest::newRow("strict: download without a status read") << true << idle << "DNLOAD4 DNLOAD4"
                                                                << "ok stall" << error;
        QTest::newRow("lenient: download without a status read") << false << idle << "DNLOAD4 DNLOAD4"
                                                                 << "ok ok" << int(DfuState::DownloadSync);
        // The upload must return the full four bytes asked for. In the DFU standard a shorter
        // block ends the upload and goes back to dfuIDLE.
        QTest::newRow("a full upload stays in dfuUPLOAD-IDLE") << true << idle << "UPLOAD4"
                                                               << "ok" << int(DfuState::UploadIdle);
        QTest::newRow("strict: clear status only in dfuERROR") << true << idle << "CLRSTATUS"
                                                               << "stall" << error;
        // A stall does not end the script: the refused abort leaves the machine in dfuERROR, and
        // the clear status that follows is what reaches dfuIDLE.
        QTest::newRow("strict: abort in dfuERROR stalls") << true << error << "ABORT CLRSTATUS"
                                                          << "stall ok" << idle;
        QTest::newRow("lenient: abort leaves dfuERROR") << false << error << "ABORT"
                                                        << "ok" << idle;
        QTest::newRow("detach in DFU mode") << false << idle << "DETACH"
                                            << "stall" << error;
        QTest::newRow("get state everywhere") << true << error << "GETSTATE"
                                              << "ok" << error;
    }

    void stateTable() {
        QFETCH(bool, strict);
        QFETCH(int, start);
        QFETCH(QString, script);
        QFETCH(QString, outcomes);
        QFETCH(int, end);

        // Declared before the machine that receives its address, so that it is destroyed after it.
        NullCommandHandler handler;
        DfuMachine machine(&handler, strict ? DfuMode::Strict : DfuMode::Lenient);
        machine.force(DfuState(start));
        const QStringList steps = script.split(' ');
        QStringList seen;
        for (const QString& step : steps) {
            // Filled afresh for each step, because an upload or a status read may overwrite it.
            // The first four bytes are the payload of "DNLOAD4", and 16 leaves room for the
            // longest reply, the six bytes of a status.
            uint8_t buffer[16] = {1, 2, 3, 4};
            const int result = machine.control(parse_step(step), buffer);
            // An error other than a pipe error fails the test here. Otherwise the next line would
            // record it as a "stall" and could hide it behind a matching outcome.
            QVERIFY(result >= 0 || result == LIBUSB_ERROR_PIPE);
            seen << (result >= 0 ? "ok" : "stall");
        }
        QCOMPARE(seen.join(' '), outcomes);
        QCOMPARE(int(machine.state()), end);
    }

    void statusReply() {
        class Busy : public NullCommandHandler {
        public:
            // The download ends in errPROG after two busy polls. With true as the last value the
            // failure lands in dfuERROR; statusWithoutErrorState() passes false and stays in
            // dfuDNLOAD-IDLE.
            DownloadOutcome download(uint16_t, const uint8_t*, size_t) override {
                return {StatusErrProg, 2, true};
            }
        } handler;
        int64_t now = 0;
        DfuMachine machine(&handler, DfuMode::Strict);
        // The machine reads its time from the local variable, so the test moves time by adding to
        // now and does not sleep.
        machine.setClock([&now] { return now; });
        // Three different bytes, so that a wrong byte order or a dropped byte shows in the reply.
        machine.setPollTimeout(0x012345);
        uint8_t data[6] = {};
        QCOMPARE(machine.control(parse_step("DNLOAD4"), data), 4);

        // Busy: OK in dfuDNBUSY with the poll time, least significant byte first.
        QCOMPARE(machine.control(parse_step("GETSTATUS"), data), 6);
        // Status 0, poll time 45 23 01, state 4, string index 0. The explicit length is needed
        // because the data starts with a zero byte, which would end a C string at once.
        QCOMPARE(QByteArray(reinterpret_cast<char*>(data), 6), QByteArray("\x00\x45\x23\x01\x04\x00", 6));
        // A strict host that does not wait out the poll time breaks the exchange.
        DfuMachine impatient(&handler, DfuMode::Strict);
        // Shares the clock, which stands still between the two status reads below: 0 of 10 units
        // have passed, so the second read stalls and the machine ends in dfuERROR.
        impatient.setClock([&now] { return now; });
        impatient.setPollTimeout(10);
        impatient.control(parse_step("DNLOAD4"), data);
        impatient.control(parse_step("GETSTATUS"), data);
        QCOMPARE(impatient.control(parse_step("GETSTATUS"), data), int(LIBUSB_ERROR_PIPE));
        QCOMPARE(impatient.state(), DfuState::Error);

        // Moves on by exactly the poll time, which is long enough to be accepted. This is the
        // second of the two busy answers; after the next step the third read gives the final
        // result.
        now += 0x012345;
        QCOMPARE(machine.control(parse_step("GETSTATUS"), data), 6);
        QCOMPARE(int(data[4]), int(DfuState::DownloadBusy));
        now += 0x012345;
        // Done: the command's own failure, in dfuERROR.
        QCOMPARE(machine.control(parse_step("GETSTATUS"), data), 6);
        QCOMPARE(int(data[0]), int(StatusErrProg));
        QCOMPARE(int(data[4]), int(DfuState::Error));
        QCOMPARE(int(data[1]), 0);
    }

    void lenientBusyPolls() {
        class Busy : public NullCommandHandler {
        public:
            DownloadOutcome download(uint16_t, const uint8_t*, size_t) override {
                return {StatusOk, 2, true};
            }
        } handler;
        DfuMachine machine(&handler, DfuMode::Lenient);
        uint8_t data[6] = {};
        machine.control(parse_step("DNLOAD3"), data);
        QStringList answers;
        // No clock is set and nothing waits between the polls, which the strict machine in
        // statusReply() would refuse.
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(machine.control(parse_step("GETSTATUS"), data), 6);
            answers << QStringLiteral("%1/%2").arg(data[0]).arg(data[4]);
        }
        // errNOTDONE in dfuDNBUSY while it works, then OK.
        QCOMPARE(answers.join(' '), QStringLiteral("9/4 9/4 0/5"));
    }

    // A command can report a failure and stay out of dfuERROR, as a blank
    // check that found data does; the next poll is OK again.
    void statusWithoutErrorState() {
        class NotBlank : public NullCommandHandler {
        public:
            DownloadOutcome download(uint16_t, const uint8_t*, size_t) override {
                return {StatusErrCheckErased, 0, false};
            }
        } handler;
        // Lenient, because the test uploads straight from dfuDNLOAD-IDLE, which the strict table
        // answers with a stall.
        DfuMachine machine(&handler, DfuMode::Lenient);
        uint8_t data[6] = {};
        machine.control(parse_step("DNLOAD6"), data);
        machine.control(parse_step("GETSTATUS"), data);
        QCOMPARE(int(data[0]), int(StatusErrCheckErased));
        QCOMPARE(int(data[4]), int(DfuState::DownloadIdle));
        QCOMPARE(machine.control(parse_step("UPLOAD2"), data), 2);
        machine.control(parse_step("GETSTATUS"), data);
        QCOMPARE(int(data[0]), int(StatusOk));
    }

    void resets() {
        NullCommandHandler handler;
        DfuMachine machine(&handler, DfuMode::Strict);
        machine.force(DfuState::AppDetach);
        QVERIFY(!machine.busReset());
        QCOMPARE(machine.state(), DfuState::Idle);

        // With this fault the next status read reports appDETACH although the machine was idle,
        // and a bus reset does not help. The "reset for ever" row of tst_dfu_request.cpp relies on
        // it.
        machine.faults().resetForever = true;
        uint8_t data[6] = {};
        machine.control(parse_step("GETSTATUS"), data);
        QCOMPARE(int(data[4]), int(DfuState::AppDetach));
        QVERIFY(!machine.busReset());
        machine.control(parse_step("GETSTATUS"), data);
        QCOMPARE(int(data[4]), int(DfuState::AppDetach));
    }

    void flashNeedsErase() {
        XmegaMemory memory(*xmegaLayout("atxmega32a4u"));
        const uint8_t image[4] = {0x0F, 0xF0, 0x00, 0xFF};
        // The old firmware is still there: programming only clears bits.
        const std::vector<uint8_t> old = XmegaMemory::oldFirmwarePattern(4);
        QCOMPARE(int(memory.program(UnitFlash, 0, image, 4)), int(StatusOk));
        // Flash programming is an AND with the old content: image byte 0xFF leaves the old byte as
        // it was, and 0x00 gives 0x00 whatever was there.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(int(memory.flash()[i]), old[i] & image[i]);

        memory.erase();
        // -1 means that the whole range reads as erased. 0x7FFF is the last application byte, so
        // the boot section is outside the check.
        QCOMPARE(memory.firstNonBlank(0, 0x7FFF), -1L);
        QCOMPARE(int(memory.program(UnitFlash, 0x100, image, 4)), int(StatusOk));
        // The first image byte, 0x0F, already differs from 0xFF, so the search stops at the start
        // of the image. The byte after it reads back unmasked because the flash was erased.
        QCOMPARE(memory.firstNonBlank(0, 0x7FFF), 0x100L);
        QCOMPARE(int(memory.flash()[0x101]), 0xF0);
    }

    void protectedAndOutOfRange_data() {
        QTest::addColumn<int>("unit");
        QTest::addColumn<uint>("address");
        QTest::addColumn<int>("status");
        // Two bytes are programmed in each row, so the second one decides at a boundary: 0x7FFE
        // ends on 0x7FFF, still application flash, while 0x7FFF runs on to 0x8000 in the boot
        // section.
        QTest::newRow("last application bytes") << int(UnitFlash) << 0x7FFEu << int(StatusOk);
        QTest::newRow("into the boot section") << int(UnitFlash) << 0x7FFFu << int(StatusErrWrite);
        QTest::newRow("boot section") << int(UnitFlash) << 0x8000u << int(StatusErrWrite);
        // 0x8FFF itself lies in the boot section, but the second byte would be at 0x9000, past the
        // end. The address error takes precedence over the write error.
        QTest::newRow("past the flash") << int(UnitFlash) << 0x8FFFu << int(StatusErrAddress);
        QTest::newRow("last EEPROM bytes") << int(UnitEeprom) << 0x3FEu << int(StatusOk);
        QTest::newRow("past the EEPROM") << int(UnitEeprom) << 0x3FFu << int(StatusErrAddress);
        QTest::newRow("signature is read-only") << int(UnitSignature) << 0u << int(StatusErrWrite);
        QTest::newRow("no such unit") << 7 << 0u << int(StatusErrAddress);
    }

    void protectedAndOutOfRange() {
        QFETCH(int, unit);
        QFETCH(uint, address);
        QFETCH(int, status);
        XmegaMemory memory(*xmegaLayout("atxmega32a4u"));
        // These are copies, taken before the write, so a refused request can be shown to change
        // nothing, not even its valid first byte at 0x7FFF.
        const std::vector<uint8_t> flash = memory.flash();
        const std::vector<uint8_t> eeprom = memory.eeprom();
        const uint8_t bytes[2] = {0x00, 0x00};
        QCOMPARE(int(memory.program(unit, address, bytes, 2)), status);
        if (status != StatusOk) {
            QVERIFY(memory.flash() == flash);
            QVERIFY(memory.eeprom() == eeprom);
        }
    }

    void eraseAndEeprom_data() {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<bool>("clears");
        QTest::newRow("32a4u keeps EEPROM") << "atxmega32a4u" << false;
        QTest::newRow("32a4u clears EEPROM") << "atxmega32a4u" << true;
        QTest::newRow("256a3u keeps EEPROM") << "atxmega256a3u" << false;
    }

    void eraseAndEeprom() {
        QFETCH(QString, chip);
        QFETCH(bool, clears);
        const XmegaLayout* layout = xmegaLayout(chip.toStdString());
        QVERIFY(layout);
        XmegaMemory memory(*layout);
        QCOMPARE(memory.flash().size(), size_t(layout->flashSize + layout->bootSize));
        QCOMPARE(memory.eeprom(), XmegaMemory::calibrationPattern(layout->eepromSize));
        // flash() holds the application section followed by the boot section, so the boot part
        // starts at flashSize. It is copied because the erase below must leave it unchanged.
        const std::vector<uint8_t> boot(memory.flash().begin() + layout->flashSize, memory.flash().end());

        memory.setEraseClearsEeprom(clears);
        memory.erase();
        QCOMPARE(memory.firstNonBlank(0, layout->flashSize - 1), -1L);
        QVERIFY(std::equal(boot.begin(), boot.end(), memory.flash().begin() + layout->flashSize));
        // Compares two bools: the pattern must survive when clears is false and be gone when it is
        // true.
        QCOMPARE(memory.eeprom() == XmegaMemory::calibrationPattern(layout->eepromSize), !clears);
        if (clears)
            QCOMPARE(memory.eeprom(), std::vector<uint8_t>(layout->eepromSize, 0xFF));

        // The EEPROM takes new bytes whatever it held.
        const uint8_t calibration[2] = {0x12, 0x34};
        // In the rows that keep the EEPROM the calibration pattern is still there, so reading back
        // exactly 0x34 shows that a write replaces the byte instead of clearing bits as in flash.
        memory.program(UnitEeprom, 0, calibration, 2);
        QCOMPARE(int(memory.eeprom()[1]), 0x34);

        uint8_t signature[4] = {};
        QCOMPARE(int(memory.read(UnitSignature, 0, signature, 4)), int(StatusOk));
        QCOMPARE(signature[0], uint8_t(0x1E));
        QCOMPARE(signature[1], layout->signature[1]);
    }
};

// Runs without a GUI application, so no display is needed. The .moc include below is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestBootloaderModel)
#include "tst_bootloader_model.moc"

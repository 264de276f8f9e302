// The STM32 memory operations on the wire against the strict DfuSe boot
// loader: every class request the recorder saw, with the commands' bytes,
// the data blocks' wValue and length, and the aborts that take the device
// through dfuIDLE between commands and uploads.
#include <QtTest>

#include "commands.h"
#include "stm32.h"
#include "stm32_fixture.h"

#include <cstdlib>

using namespace orvsim;

namespace {

// Repeats the lines for each number from `from` to `to`, both included, and puts the number in
// place of %1. For 2 to 3, {"GETSTATUS", "UPLOAD %1 2048"} gives GETSTATUS, UPLOAD 2 2048,
// GETSTATUS, UPLOAD 3 2048. Lines without %1 skip arg(), which would warn about the missing
// marker.
QStringList repeat(int from, int to, const QStringList& lines) {
    QStringList out;
    for (int n = from; n <= to; ++n) {
        for (const QString& line : lines)
            out << (line.contains(QLatin1String("%1")) ? line.arg(n) : line);
    }
    return out;
}

// i * 7 alone repeats every 256 bytes, so all 2048-byte blocks would look alike. The i >> 9 term
// adds one per 512 bytes and so reveals swapped or repeated blocks: with seed 3, byte 0 is 3 and
// byte 512 is 4.
QByteArray pattern(qsizetype size, int seed) {
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed + (i >> 9)) & 0xFF);
    return bytes;
}

// Copies `length` bytes from the start of the flash while the memory is lent to the callback, so
// the result stays valid afterwards. The length must not exceed the chip's flash.
QByteArray flashOf(Bootloader& bootloader, qsizetype length) {
    QByteArray bytes;
    bootloader.withStm32Memory(
        [&](Stm32Memory& m) { bytes = QByteArray(reinterpret_cast<const char*>(m.flash().data()), length); });
    return bytes;
}

} // namespace

// Calls the engine's STM32 functions against the simulated boot loader and checks three sides of
// each: the return code, the requests on the wire and the memory or state left in the device. Most
// tests open a DfuseFixture of their own; startedDeviceHasLeft() plugs in its boot loader itself
// and goes through the command line instead.
class TestStm32Operations : public QObject {
    Q_OBJECT

private slots:
    void onTheWire_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("ranges"); // hexadecimal cells "first-last"
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<QStringList>("logs");

        const QStringList atBase = pointerSet("00 00 00 08");
        // 0x5000 bytes are ten blocks of 2048. DfuSe data blocks count from 2, and block n lies at
        // the pointer plus (n - 2) * 2048, so the last is 11.
        QTest::newRow("read of 0x5000 bytes: one pointer, blocks 2 to 11")
            << "read" << QStringList{"0-4fff"} << "" << 0
            << atBase + QStringList{"ABORT"} + repeat(2, 11, {"GETSTATUS", "UPLOAD %1 2048"}) +
                   QStringList{"ABORT"}
            << QStringList{"[================================] Reading 0x5000 bytes...",
                           "[>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>] SUCCESS"};
        // 0x3C00 to 0x43FF holds 1024 bytes on each side of 0x4000. After the new pointer the
        // block number starts at 2 again.
        QTest::newRow("read across a 16 KiB boundary sets the pointer again")
            << "read" << QStringList{"3c00-43ff"} << "" << 0
            << pointerSet("00 3c 00 08") + QStringList{"ABORT", "GETSTATUS", "UPLOAD 2 1024", "ABORT"} +
                   pointerSet("00 40 00 08") + QStringList{"ABORT", "GETSTATUS", "UPLOAD 2 1024", "ABORT"}
            << QStringList{};
        // The first range is 0xC00 bytes: one full block and one of 1024. The logged 0x2800 is the
        // span from the first to the last byte, gap included, not the 0x1400 bytes sent.
        QTest::newRow("write with a gap: the short block before it resets the pointer")
            << "write" << QStringList{"0-bff", "2000-27ff"} << "" << 0
            << atBase + QStringList{"DNLOAD 2 2048", "GETSTATUS", "GETSTATUS",
                                    "DNLOAD 3 1024", "GETSTATUS", "GETSTATUS"} +
                   pointerSet("00 20 00 08") + QStringList{"DNLOAD 2 2048", "GETSTATUS", "GETSTATUS"}
            << QStringList{"[================================] Programming 0x2800 bytes...",
                           "[>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>] SUCCESS"};
        // In DfuSe a download of no bytes asks the device to leave for the application, and the
        // status read after it sets that off.
        QTest::newRow("start: pointer at the flash, then a zero-length download")
            << "start" << QStringList{} << "" << 0
            << atBase + QStringList{"GETSTATUS", "DNLOAD 0 0", "GETSTATUS"}
            << QStringList{"Launching program...  "};
        // The list ends with the status read: no ABORT or CLRSTATUS may follow the failed upload.
        QTest::newRow("read protected: the stalled upload's status is left for the user")
            << "read" << QStringList{"0-7ff"} << "protected" << 3
            << atBase + QStringList{"ABORT", "GETSTATUS", "UPLOAD 2 2048", "GETSTATUS"}
            << QStringList{"[ X  ERROR", "Memory access error, use debug for more info."};
        // A short block would leave 0xFF where the flash was not read.
        QTest::newRow("short upload is a read failure")
            << "read" << QStringList{"0-17ff"} << "short" << 5
            << atBase + QStringList{"ABORT", "GETSTATUS", "UPLOAD 2 2048", "GETSTATUS", "UPLOAD 3 2048"}
            << QStringList{"Memory read error, use debug for more info."};
    }

    void onTheWire() {
        QFETCH(QString, operation);
        QFETCH(QStringList, ranges);
        QFETCH(QString, setup);
        QFETCH(int, result);
        QFETCH(QStringList, requests);
        QFETCH(QStringList, logs);

        BootloaderConfig config = BootloaderConfig::dfuse(stm32Layout("stm32f4_E"));
        // Only the row with this set-up has protection on; it must be in the configuration before
        // the boot loader is made.
        config.readProtected = setup == QStringLiteral("protected");
        DfuseFixture f;
        QVERIFY(f.open("stm32f4_E", config));
        const QByteArray image = pattern(0x3000, 3);
        // The memory is filled directly, not by requests, so nothing of this shows in the recorded
        // traffic. The erase comes first: a write then starts from 0xFF, and a read finds 0xFF
        // past the 0x3000 bytes of the image.
        f.bootloader->withStm32Memory([&](Stm32Memory& m) {
            m.massErase();
            if (operation == QStringLiteral("read"))
                m.load(Stm32FlashBase, std::vector<uint8_t>(image.begin(), image.end()));
        });
        // Request 2 is UPLOAD. As the row's requests show, block 2 passes and block 3 comes back
        // short.
        if (setup == QStringLiteral("short"))
            Bus::instance().addFault({FaultKind::ShortReply, TransferKind::Control, 2, -1, 2, 1, 100});

        // "3c00-43ff" gives first 0x3C00 and last 0x43FF; the last address belongs to the range.
        const auto range = [&](int i, uint32_t& first, uint32_t& last) {
            const QStringList ends = ranges[i].split(QLatin1Char('-'));
            first = ends[0].toUInt(nullptr, 16);
            last = ends[1].toUInt(nullptr, 16);
        };
        // A value that no row expects, so a call that never set it could not pass for a result.
        int rc = -1000;
        QByteArray expectedFlash;
        if (operation == QStringLiteral("read")) {
            intel_buffer_in buffer{};
            QCOMPARE(intel_init_buffer_in(&buffer, 0x80000, 0x200), 0);
            range(0, buffer.data_start, buffer.data_end);
            rc = stm32_read_flash(&f.device, &buffer, 0, false);
            // data_end is the last byte itself, hence the + 1 in the lengths. After a failed read
            // the contents are not compared.
            if (rc == 0)
                QCOMPARE(QByteArray(reinterpret_cast<const char*>(buffer.data) + buffer.data_start,
                                    qsizetype(buffer.data_end - buffer.data_start + 1)),
                         flashOf(*f.bootloader, 0x10000)
                             .mid(buffer.data_start, buffer.data_end - buffer.data_start + 1));
            std::free(buffer.data);
        } else if (operation == QStringLiteral("write")) {
            intel_buffer_out buffer{};
            QCOMPARE(intel_init_buffer_out(&buffer, 0x80000, 0x200), 0);
            // Bytes outside the ranges must keep the erased value, so the comparison below also
            // shows that the gap from 0xC00 to 0x1FFF was not programmed.
            expectedFlash = QByteArray(0x3000, char(0xFF));
            for (int i = 0; i < ranges.size(); ++i) {
                uint32_t first, last;
                range(i, first, last);
                for (uint32_t c = first; c <= last; ++c) {
                    QCOMPARE(intel_process_data(&buffer, uint8_t(image[c]), 0, c), 0);
                    expectedFlash[c] = image[c];
                }
            }
            rc = stm32_write_flash(&f.device, &buffer, false, false);
            std::free(buffer.data);
        } else {
            rc = stm32_start_app(&f.device, false);
        }
        f.capture.end();

        const QStringList lines = f.capture.errorLines();
        QVERIFY2(rc == result, qPrintable(QStringLiteral("result %1:\n%2").arg(rc).arg(lines.join('\n'))));
        QCOMPARE(classRequests(), requests);
        // contains() on a string list compares whole lines, not parts of them. A row with no logs
        // checks none.
        for (const QString& line : logs)
            QVERIFY2(lines.contains(line),
                     qPrintable(line + QStringLiteral(" not in:\n") + lines.join('\n')));
        // Empty unless the operation was a write.
        if (!expectedFlash.isEmpty())
            QCOMPARE(flashOf(*f.bootloader, 0x3000), expectedFlash);
        // The boot loader may leave the bus a little after the call returns, so the test waits for
        // an empty bus, at most five seconds.
        if (operation == QStringLiteral("start"))
            QVERIFY(Bus::instance().waitUntil([&] { return Bus::instance().devices().empty(); },
                                              std::chrono::milliseconds(5000)));
        // Holds for the failing rows too: even there the engine must send nothing that breaks the
        // protocol.
        QVERIFY(f.bootloader->dfuseProtocolErrors().empty());
    }

    // The erase runs at the first status read, which finds the chip busy
    // with the erase's poll time-out; the next read, sent at once, is held
    // until the erase is over.
    void eraseHoldsTheNextStatusRead() {
        DfuseFixture f;
        QVERIFY(f.open("stm32f4_G"));
        long long now = 0;
        std::vector<long long> waits;
        // Time is simulated: a sleep is noted and moves `now` forward, so the test takes no real
        // time and sees the exact length of each wait.
        f.bootloader->setDfuClock([&] { return now; },
                                  [&](int64_t ms) {
                                      waits.push_back(ms);
                                      now += ms;
                                  });
        QCOMPARE(stm32_erase_flash(&f.device, false), 0);
        // 0x41 without an address erases the whole flash.
        QCOMPARE(classRequests(), (QStringList{"DNLOAD 0 [41]", "GETSTATUS", "GETSTATUS"}));
        const std::vector<Request> all = Bus::instance().requests();
        // No other traffic is recorded, so entries 1 and 2 are the two status replies. The first
        // reads as status 0, poll time-out 0x000028, which is 40 ms, and state 4, busy with a
        // download.
        QCOMPARE(all.size(), size_t(3));
        // bStatus, bwPollTimeout (24 bits), bState.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(all[1].data.data()), 5).toHex(' '),
                 QByteArray("00 28 00 00 04"));
        QCOMPARE(all[2].data[4], uint8_t(DfuState::DownloadIdle));
        // The clock stood still between the two reads, so the second is held for the full 40 ms,
        // in one wait.
        QCOMPARE(waits, std::vector<long long>{40});
        QCOMPARE(flashOf(*f.bootloader, 0x100000), QByteArray(0x100000, char(0xFF)));
        QCOMPARE(f.bootloader->dfuseMassErases(), 1);
    }

    // As on the chip, a DFU device in strict mode takes no upload right
    // after a command, and no command right after an upload.
    void strictStateMachine() {
        DfuseFixture f;
        QVERIFY(f.open("stm32f4_B"));
        uint8_t block[2048];
        // The finished command leaves the device in its download-idle state, where an upload is
        // not allowed; the stall reaches the host as LIBUSB_ERROR_PIPE.
        QCOMPARE(stm32_set_address_ptr(&f.device, Stm32FlashBase), 0);
        dfu_set_transaction_num(&f.device, 2);
        QCOMPARE(dfu_upload(&f.device, sizeof block, block), int(LIBUSB_ERROR_PIPE));
        QCOMPARE(f.bootloader->state(), DfuState::Error);
        QCOMPARE(f.bootloader->status(), uint8_t(StatusErrStalledPacket));

        // Clearing the status brings the device back to idle, and the same upload now succeeds.
        QCOMPARE(dfu_clear_status(&f.device), 0);
        dfu_set_transaction_num(&f.device, 2);
        QCOMPARE(dfu_upload(&f.device, sizeof block, block), int(sizeof block));
        QCOMPARE(f.bootloader->state(), DfuState::UploadIdle);
        const uint8_t erase[1] = {0x41};
        // Number 0 makes the download a command instead of data. 0x41 would erase everything, so
        // the count of zero below proves that the refused command was not carried out.
        dfu_set_transaction_num(&f.device, 0);
        QCOMPARE(dfu_download(&f.device, 1, erase), int(LIBUSB_ERROR_PIPE));
        QCOMPARE(f.bootloader->dfuseMassErases(), 0);
    }

    void flashSemantics() {
        DfuseFixture f;
        QVERIFY(f.open("stm32f4_C"));
        f.bootloader->withStm32Memory([](Stm32Memory& m) {
            m.load(0x08000000, {0xF0, 0x0F});
            m.load(0x08010000, {0x12}); // the 64 KiB sector
            m.load(0x08020000, {0x34}); // the 128 KiB sector after it
        });
        // Programming only clears bits.
        QCOMPARE(stm32_set_address_ptr(&f.device, 0x08000000), 0);
        // Block 2 lands on the pointer itself. Each new byte is ANDed with the old one: 0xF0 &
        // 0x3C is 0x30 and 0x0F & 0x3C is 0x0C.
        dfu_set_transaction_num(&f.device, 2);
        const uint8_t bytes[2] = {0x3C, 0x3C};
        QCOMPARE(stm32_write_block(&f.device, 2, bytes), 0);
        QCOMPARE(flashOf(*f.bootloader, 2).toHex(), QByteArray("300c"));

        // A sector erase clears its own sector only.
        const uint8_t sector[5] = {0x41, 0x00, 0x00, 0x01, 0x08};
        // The four bytes after 0x41 are the sector's address, 0x08010000, lowest byte first.
        QCOMPARE(stm32_erase(&f.device, sector, 5, true), 0);
        // 0x20001 bytes reach just far enough to include the marker at 0x20000, the first byte of
        // the next sector.
        QCOMPARE(flashOf(*f.bootloader, 0x20001).mid(0x10000, 1).toHex(), QByteArray("ff"));
        QCOMPARE(flashOf(*f.bootloader, 0x20001).mid(0x20000).toHex(), QByteArray("34"));

        // Outside the flash: errADDRESS, reported by the command's second
        // status read, and cleared by it.
        QCOMPARE(stm32_set_address_ptr(&f.device, 0x08040000), -4);
        // The pointer is valid here, in the last 2 KiB of the 256 KiB flash, but block 3 lies 2048
        // bytes further on, at 0x08040000, the first address outside. The refused pointer above
        // and this write make the two protocol errors.
        QCOMPARE(stm32_set_address_ptr(&f.device, 0x0803F800), 0);
        dfu_set_transaction_num(&f.device, 3);
        QCOMPARE(stm32_write_block(&f.device, 2, bytes), -4);
        QCOMPARE(f.bootloader->dfuseProtocolErrors().size(), size_t(2));
    }

    void startedDeviceHasLeft_data() {
        // The debug option in both rows keeps the trace on, and the test needs it: the callback
        // that unplugs the boot loader runs only when the engine prints something.
        QTest::addColumn<QStringList>("args");
        QTest::newRow("launch") << QStringList{"stm32f4_E", "launch", "--debug=51"};
        QTest::newRow("launch without reset")
            << QStringList{"stm32f4_E", "launch", "--no-reset", "--debug=51"};
    }

    // A started DfuSe boot loader is gone, whether or not the host asked for
    // a reset: its interface cannot be released, and that is no failure.
    void startedDeviceHasLeft() {
        QFETCH(QStringList, args);
        Bus::instance().reset();
        // The output callback gets a pointer to this object, so it must live until
        // engine_output_end().
        struct Watch {
            std::shared_ptr<Bootloader> bootloader;
            QByteArray text;
        } watch{std::make_shared<Bootloader>(BootloaderConfig::dfuse(stm32Layout("stm32f4_E"))), {}};
        Bus::instance().plug(watch.bootloader);
        // The trace of the start's last status read comes before the
        // release: the boot loader leaves then.
        engine_output_begin(
            [](void* context, std::string_view bytes) {
                auto* w = static_cast<Watch*>(context);
                w->text.append(bytes.data(), qsizetype(bytes.size()));
                // Output goes on after the start, so the bus id is checked as well: it is 0 once
                // the device is unplugged, and a second unplug is avoided.
                if (w->bootloader->applicationStarted() && w->bootloader->busId() != 0)
                    Bus::instance().unplug(w->bootloader->busId());
            },
            &watch);
        ArgumentVector argv(args);
        engine_arguments parsed{};
        // Stays at -1000 if the arguments do not parse, so one check covers both parsing and
        // running.
        int result = -1000;
        if (parse_engine_arguments(&parsed, argv.argc(), argv.argv.data()) == 0)
            result = run_engine_command(&parsed);
        engine_output_end();
        QVERIFY2(result == 0, watch.text.constData());
        QVERIFY(watch.text.contains("Launching program...  \n"));
        QVERIFY(!watch.text.contains("failed to release"));
        // Shows that the device really was gone; otherwise the missing release message would prove
        // nothing.
        QCOMPARE(watch.bootloader->busId(), DeviceId(0));
        Bus::instance().reset();
    }

    void layoutString_data() {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QString>("name");
        // Each part is a count, a sector size and a type: 04*016Kg is four sectors of 16 KiB, and
        // g means readable, erasable and writable. This common start adds up to 128 KiB; the
        // sectors appended below bring C to 256 KiB, E to 512 KiB and G to 1 MiB.
        const QString small = QStringLiteral("@Internal Flash  /0x08000000/04*016Kg,01*064Kg");
        QTest::newRow("stm32f4_B") << "stm32f4_B" << small;
        QTest::newRow("stm32f4_C") << "stm32f4_C" << small + ",01*128Kg";
        QTest::newRow("stm32f4_E") << "stm32f4_E" << small + ",03*128Kg";
        QTest::newRow("stm32f4_G") << "stm32f4_G" << small + ",07*128Kg";
    }

    // What a DfuSe host reads to learn the flash: the alternate setting's
    // name, and DFU version 1.1a with 2048-byte transfers.
    void layoutString() {
        QFETCH(QString, chip);
        QFETCH(QString, name);
        DfuseFixture f;
        QVERIFY(f.open(chip.toLatin1().constData()));
        libusb_config_descriptor* config = nullptr;
        QCOMPARE(libusb_get_config_descriptor(libusb_get_device(f.device.handle), 0, &config), 0);
        const libusb_interface_descriptor& setting = config->interface[0].altsetting[0];
        // `setting` and its extra bytes belong to the descriptor, so the bytes and the string
        // index are copied before it is freed.
        const QByteArray functional(reinterpret_cast<const char*>(setting.extra), setting.extra_length);
        const uint8_t index = setting.iInterface;
        libusb_free_config_descriptor(config);
        // The DFU functional descriptor, with numbers lowest byte first: length 9, type 0x21,
        // attributes 0x0B (download, upload, detaches by itself), detach time-out 0x03E8 or 1000
        // ms, transfer size 0x0800 or 2048, version 0x011A.
        QCOMPARE(functional.toHex(' '), QByteArray("09 21 0b e8 03 00 08 1a 01"));
        unsigned char text[128] = {};
        const int length = libusb_get_string_descriptor_ascii(f.device.handle, index, text, sizeof text);
        QCOMPARE(QString::fromLatin1(reinterpret_cast<const char*>(text), length), name);
    }
};

// Runs the tests without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(TestStm32Operations)
#include "tst_stm32_operations.moc"

// The Atmel memory operations on the wire: the bytes of each message the
// recorder saw, against the simulated XMEGA boot loader, and for the AVR,
// AVR32 and 8051 families against a boot loader that accepts any download.
#include <QtTest>

#include "atmel_fixture.h"

#include <atomic>
#include <cstdlib>

using namespace orvsim;

namespace {

// Messages are compared as text so that a failed QCOMPARE prints readable bytes: lower-case pairs
// with a space between, such as "06 03 00 00", the form in which the expected strings below are
// written.
QByteArray hex(const QByteArray& bytes) {
    return bytes.toHex(' ');
}

// The program messages' header offsets and data lengths, as
// "start-end:length" of every message starting with 0x01.
QStringList programBlocks(int headerLength) {
    QStringList blocks;
    for (const QByteArray& m : downloads()) {
        if (m.isEmpty() || m[0] != 0x01)
            continue;
        // Bytes 2 to 5 carry the first and the last offset, both inclusive and high byte first: 08
        // 00 0b b7 is the block from 0x0800 to 0x0bb7. The uchar casts keep a byte such as 0xb7
        // from turning negative before the two halves are joined.
        const int start = uchar(m[2]) << 8 | uchar(m[3]);
        const int end = uchar(m[4]) << 8 | uchar(m[5]);
        // Behind a 64-byte header the data keeps the place its start offset has within a 64-byte
        // line, with filler in front: a start of 0x1234 gives 52 filler bytes. For other header
        // lengths no filler is subtracted.
        const int padding = headerLength == 64 ? start % 64 : 0;
        // What remains after header, filler and the 16-byte suffix is data. A message of 1032
        // bytes starting at 0x0800 gives 1032 - 64 - 0 - 16 = 952, which agrees with 0x0bb7 -
        // 0x0800 + 1.
        blocks << QStringLiteral("%1-%2:%3")
                      .arg(start, 4, 16, QLatin1Char('0'))
                      .arg(end, 4, 16, QLatin1Char('0'))
                      .arg(m.size() - headerLength - padding - 16);
    }
    return blocks;
}

QStringList pageSelections() {
    QStringList pages;
    for (const QByteArray& m : downloads()) {
        // The length and the third byte tell a 64 KiB page selection from the 4-byte unit
        // selection 06 03 00 xx, which is left out. The page number has its high byte first, so 06
        // 03 01 00 02 gives "2".
        if (m.size() == 5 && m.startsWith(QByteArray("\x06\x03\x01", 3)))
            pages << QString::number(uchar(m[3]) << 8 | uchar(m[4]));
    }
    return pages;
}

} // namespace

// Qt Test runs init() before and cleanup() after every test function, and again for each row of
// its _data slot, so rows share no bus, device or boot loader. A test calls open() to plug a chip,
// prepares memory or faults, runs the engine and compares the messages in downloads() with the
// expected ones. The engine works through device_, while the test looks into the chip through
// bootloader_.
class TestAtmelOperations : public QObject {
    Q_OBJECT

    libusb_context* context_ = nullptr;
    // A null handle means that no device was opened; cleanup() relies on this after a test that
    // stopped early.
    dfu_device device_{};
    std::shared_ptr<Bootloader> bootloader_;

    // The type decides for which family the engine builds its messages, whatever chip is plugged.
    // The other families pass atmelCommands as false, because their messages are not the ones the
    // simulated XMEGA boot loader would accept.
    void open(const char* chip, int type = ADC_XMEGA, bool atmelCommands = true) {
        bootloader_ = plugXmega(chip, atmelCommands);
        QVERIFY(dfu_device_init(AtmelVendorId, bootloader_->descriptor().idProduct, 0, 0, &device_, false,
                                false, context_));
        // The init call is not told the family, so it is set here, before the first engine
        // operation.
        device_.type = type;
        // Requests made while opening are dropped, so the first entry of downloads() belongs to
        // the operation under test.
        Bus::instance().clearRequests();
    }

    void eraseFlash() {
        bootloader_->withMemory([](XmegaMemory& m) { m.erase(); });
    }

    // An image of `size` cells with `length` data bytes from `start`.
    static intel_buffer_out image(size_t size, size_t page, uint32_t start, uint32_t length) {
        // The cells are allocated by intel_init_buffer_out and belong to the caller, who releases
        // them with std::free(buffer.data).
        intel_buffer_out buffer{};
        intel_init_buffer_out(&buffer, size, page);
        // The values run 3, 8, 13 and so on, wrapping from 253 at i = 50 to 2 at i = 51. As 5 and
        // 256 have no common factor, 256 neighbouring cells are all different, which makes a
        // shifted or swapped byte show.
        for (uint32_t i = 0; i < length; ++i)
            buffer.data[start + i] = uint16_t((i * 5 + 3) & 0xFF);
        buffer.data_start = start;
        // The end is the last address with data, not the one after it, so `length` must be at
        // least 1.
        buffer.data_end = start + length - 1;
        return buffer;
    }

private slots:
    void init() {
        Bus::instance().reset();
        QCOMPARE(libusb_init(&context_), 0);
        device_ = {};
    }

    // Runs after a failed check too, when the test may have returned before a device was opened.
    void cleanup() {
        if (device_.handle) {
            // The interface is released before its handle is closed, and the handle is closed
            // before libusb_exit, which must not find open handles in the context.
            libusb_release_interface(device_.handle, device_.interface_number);
            libusb_close(device_.handle);
        }
        libusb_exit(context_);
        bootloader_.reset();
        Bus::instance().reset();
    }

    void programBlocks_data() {
        QTest::addColumn<uint>("start");
        QTest::addColumn<uint>("length");
        QTest::addColumn<uint>("page");
        // The expected blocks are in the form the file-level programBlocks() gives. Their offsets
        // count from the start of the selected 64 KiB page, so the page numbers in the next column
        // are needed to place them.
        QTest::addColumn<QStringList>("blocks");
        QTest::addColumn<QStringList>("pages");
        // Pages of 8 bytes, so that filling pages adds nothing.
        QTest::newRow("3000 bytes from 0")
            << 0u << 3000u << 8u << QStringList{"0000-03ff:1024", "0400-07ff:1024", "0800-0bb7:952"}
            << QStringList{"0"};
        // The page of 512 bytes around the boundary is filled: 0xFE00 on.
        QTest::newRow("across the 64 KiB boundary")
            << 0xFF80u << 0x100u << 0x200u << QStringList{"fe00-ffff:512", "0000-01ff:512"}
            << QStringList{"0", "1"};
        // Filling the 512-byte page moves the first byte from 0x20010 down to 0x20000. The message
        // therefore starts at offset 0 of page 2, needs no filler and holds 512 bytes.
        QTest::newRow("unaligned start pads to its 64-byte line")
            << 0x20010u << 0x10u << 0x200u << QStringList{"0000-01ff:512"} << QStringList{"2"};
    }

    void programBlocks() {
        QFETCH(uint, start);
        QFETCH(uint, length);
        QFETCH(uint, page);
        QFETCH(QStringList, blocks);
        QFETCH(QStringList, pages);
        open("atxmega256a3u");
        eraseFlash();
        EngineCapture capture;
        intel_buffer_out buffer = image(0x40000, page, start, length);
        QCOMPARE(atmel_flash(&device_, &buffer, false, true, true), 0);
        capture.finish();
        // The leading :: is needed, as the slot of the same name hides the file-level function
        // here.
        QCOMPARE(::programBlocks(64), blocks);
        QCOMPARE(pageSelections(), pages);
        QVERIFY(bootloader_->atmelProtocolErrors().empty());
        QByteArray flash;
        // Reading the simulated flash at absolute addresses checks that page selection and offset
        // together put the data in the right place, which the messages alone do not show.
        bootloader_->withMemory([&](XmegaMemory& m) { flash = toBytes(m.flash(), start, length); });
        for (uint i = 0; i < length; ++i)
            QCOMPARE(int(uchar(flash[i])), int((i * 5 + 3) & 0xFF));
        std::free(buffer.data);
    }

    // One message whole: header, padding, data, suffix.
    void programMessageBytes() {
        open("atxmega32a4u");
        eraseFlash();
        intel_buffer_out buffer = image(0x9000, 0x100, 0x1234, 2);
        // The block limits are set by hand because the block function is called directly. No unit
        // or page selection goes out first, so the program message is the first download.
        buffer.block_start = 0x1234;
        buffer.block_end = 0x1235;
        QCOMPARE(__atmel_flash_block(&device_, &buffer, true), 0);
        const QByteArray m = downloads().value(0);
        QByteArray expected = bytesOf({0x01, 0x00, 0x12, 0x34, 0x12, 0x35}) + QByteArray(58, '\0');
        // 0x1234 and 0x34 leave the same remainder, 52, when divided by 64. The whole message is
        // thus 64 + 52 + 2 + 16 = 134 bytes, and 03 08 are the first two values of image().
        expected += QByteArray(0x34 % 64, '\0') + bytesOf({0x03, 0x08});
        // The same 16 suffix bytes close each program message expected in this file, whatever its
        // data.
        expected +=
            bytesOf({0, 0, 0, 0, 0x10, 0x44, 0x46, 0x55, 0x01, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
        QCOMPARE(hex(m), hex(expected));
        std::free(buffer.data);
    }

    void blankCheck_data() {
        QTest::addColumn<uint>("dirty");
        QTest::addColumn<uint>("end");
        // The result is 0 for blank memory and otherwise the first used address plus one, so that
        // address 0 could still be told from success: 0x1234 gives 0x1235.
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("messages");
        QTest::addColumn<QString>("said");
        QTest::newRow("not blank at 0x1234")
            << 0x1234u << 0xFFFFu << 0x1235 << "06 03 00 00|06 03 01 00 00|03 01 00 00 ff ff"
            << "Checking memory from 0x0 to 0xFFFF...  Not blank at 0x1234.\n";
        // The end address is inclusive, so 0x10000 still belongs to the range and costs a second
        // page selection and a check from offset 0 to offset 0.
        QTest::newRow("0 to 0x10000 checks page 0, then one address of page 1")
            << 0u << 0x10000u << 0
            << "06 03 00 00|06 03 01 00 00|03 01 00 00 ff ff|06 03 01 00 01|03 01 00 00 00 00"
            << "Checking memory from 0x0 to 0x10000...  Empty.\n";
        // The boot loader's answer is an offset within page 1. The engine has to add the page
        // again: 0x10000 + 2, plus one for the result.
        QTest::newRow("not blank in the second page")
            << 0x10002u << 0x1FFFFu << 0x10003
            << "06 03 00 00|06 03 01 00 00|03 01 00 00 ff ff|06 03 01 00 01|"
               "03 01 00 00 ff ff"
            << "Checking memory from 0x0 to 0x1FFFF...  Not blank at 0x10002.\n";
    }

    void blankCheck() {
        QFETCH(uint, dirty);
        QFETCH(uint, end);
        QFETCH(int, result);
        QFETCH(QString, messages);
        QFETCH(QString, said);
        open("atxmega256a3u");
        eraseFlash();
        // Zero in this column means that the flash stays blank, so a row cannot ask for a used
        // cell at address 0.
        if (dirty)
            bootloader_->withMemory([&](XmegaMemory& m) { m.loadFlash(dirty, {0x00}); });
        EngineCapture capture;
        QCOMPARE(atmel_blank_check(&device_, 0, end, false), result);
        capture.finish();
        QStringList sent;
        for (const QByteArray& m : downloads())
            sent << QString::fromLatin1(hex(m));
        QCOMPARE(sent.join(QLatin1Char('|')), messages);
        QCOMPARE(capture.lines().join(QLatin1Char('\n')) + QLatin1Char('\n'), said);
    }

    void readAcrossThePageBoundary() {
        open("atxmega256a3u");
        // 256 of the 768 bytes lie below 0x10000 and 512 from there on, so one read needs both
        // pages.
        const QByteArray pattern = imagePattern(768, 7);
        bootloader_->withMemory([&](XmegaMemory& m) {
            m.loadFlash(0xFF00, std::vector<uint8_t>(pattern.begin(), pattern.end()));
        });
        intel_buffer_in buffer{};
        QCOMPARE(intel_init_buffer_in(&buffer, 0x40000, 0x200), 0);
        buffer.data_start = 0xFF00;
        buffer.data_end = 0xFF00 + 767;
        EngineCapture capture;
        QCOMPARE(atmel_read_flash(&device_, &buffer, 0, true), 0);
        capture.finish();
        QStringList sent;
        for (const QByteArray& m : downloads())
            sent << QString::fromLatin1(hex(m));
        QCOMPARE(sent, QStringList({"06 03 00 00", "06 03 01 00 00", "03 00 ff 00 ff ff", "06 03 01 00 01",
                                    "03 00 00 00 01 ff"}));
        QList<int> uploads;
        // Request 2 with type 0xA1 is the DFU upload, by which the host fetches data. Both fields
        // are checked, since the number alone does not give the direction.
        for (const Request& r : Bus::instance().requests())
            if (r.request == 2 && r.requestType == 0xA1)
                uploads << int(r.length);
        QCOMPARE(uploads, QList<int>({256, 512}));
        // Buffers for reading hold one byte per cell, unlike the 16-bit cells that image() fills,
        // so the memory can be compared directly.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(buffer.data + 0xFF00), 768), pattern);
        std::free(buffer.data);
    }

    void shortUploadIsAReadFailure() {
        open("atxmega32a4u");
        AtmelFaults faults;
        // The boot loader answers with one byte less than asked, which must end the read with -5
        // and not pass as a complete result.
        faults.shortReadBy = 1;
        bootloader_->setAtmelFaults(faults);
        intel_buffer_in buffer{};
        intel_init_buffer_in(&buffer, 0x400, 0x20);
        EngineCapture capture;
        QCOMPARE(atmel_read_flash(&device_, &buffer, 1, false), -5);
        capture.finish();
        QVERIFY(capture.lines().contains("Memory read error, use debug for more info."));
        std::free(buffer.data);
    }

    void erase_data() {
        QTest::addColumn<int>("busyPolls");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("sleeps");
        QTest::addColumn<QString>("said");
        QTest::newRow("busy for three polls") << 3 << 0 << 3 << "Erasing flash...  Success";
        // 200 pauses of 100 ms make the 20 whole seconds.
        QTest::newRow("busy for ever ends at the time limit")
            << 1000000 << -3 << 200 << "Erasing flash...  ERROR";
    }

    void erase() {
        QFETCH(int, busyPolls);
        QFETCH(int, result);
        QFETCH(int, sleeps);
        QFETCH(QString, said);
        open("atxmega32a4u");
        AtmelFaults faults;
        faults.eraseBusyPolls = busyPolls;
        bootloader_->setAtmelFaults(faults);
        // The clock has to exist before the erase starts, as it counts the pauses the engine makes
        // between its polls.
        FakeEraseClock clock;
        EngineCapture capture;
        QCOMPARE(atmel_erase_flash(&device_, 4, false), result);
        capture.finish();
        QCOMPARE(clock.sleeps, sleeps);
        QCOMPARE(hex(downloads().value(0)), QByteArray("04 00 ff"));
        QCOMPARE(capture.lines().value(0), said);
    }

    // The chip's own work takes its time on the boot loader's clock: the
    // request after an erase or a program message waits until it is done.
    void chipTiming() {
        open("atxmega32a4u");
        AtmelFaults faults;
        // With no busy polls, the only time that passes is the work set by setTiming(): 50 ms for
        // an erase, 4 ms for a flash page and 5 ms for an EEPROM page.
        faults.eraseBusyPolls = 0;
        bootloader_->setAtmelFaults(faults);
        bootloader_->setTiming({50, 4, 5});
        // Time stands still until the boot loader calls the second function given to
        // setDfuClock(), so the sums below are exact: 1000 + 50 after the erase, 1098 after the
        // flash, 1108 after the EEPROM.
        std::atomic<int64_t> now{1000};
        bootloader_->setDfuClock([&] { return now.load(); }, [&](int64_t ms) { now += ms; });
        EngineCapture capture;
        QCOMPARE(atmel_erase_flash(&device_, 4, true), 0);
        QCOMPARE(now.load(), 1050);
        // 3000 bytes fill twelve flash pages of 256 bytes.
        intel_buffer_out flash = image(0x9000, 0x100, 0, 3000);
        QCOMPARE(atmel_flash(&device_, &flash, false, true, true), 0);
        QCOMPARE(now.load(), 1050 + 12 * 4);
        // 40 bytes fill two EEPROM pages of 32 bytes.
        intel_buffer_out eeprom = image(0x400, 0x20, 0, 40);
        QCOMPARE(atmel_flash(&device_, &eeprom, true, true, true), 0);
        capture.finish();
        QCOMPARE(now.load(), 1050 + 12 * 4 + 2 * 5);
        // The chip's work adds up to 108 ms, just what the clock has advanced, so no wait was
        // added or left out.
        QCOMPARE(bootloader_->workedMs(), int64_t(50 + 12 * 4 + 2 * 5));
        std::free(flash.data);
        std::free(eeprom.data);
    }

    void configurationOfXmega() {
        open("atxmega256a3u");
        atmel_config info;
        // A field the engine does not write keeps 0x7F in both bytes and reads as 0x7F7F, which
        // tells it from one set to 0.
        std::memset(&info, 0x7F, sizeof info);
        QCOMPARE(atmel_read_config(&device_, &info), 0);
        QCOMPARE(info.bootloader_version, int16_t(XmegaMemory::BootloaderVersion));
        QCOMPARE(info.manufacturer, int16_t(0x1E));
        QCOMPARE(info.family, int16_t(0x98));
        QCOMPARE(info.product_name, int16_t(0x42));
        QCOMPARE(info.product_revision, int16_t(0));
        QCOMPARE(info.bsb, int16_t(0x7F7F)); // not the family's: left alone
        QCOMPARE(hex(downloads().value(0)), QByteArray("06 03 00 04"));
        QCOMPARE(hex(downloads().value(1)), QByteArray("03 00 00 00 00 00"));
    }

    void startApplication_data() {
        QTest::addColumn<bool>("reset");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("with reset") << true << QByteArray("04 03 00");
        QTest::newRow("without reset") << false << QByteArray("04 03 01 00 00");
    }

    void startApplication() {
        QFETCH(bool, reset);
        QFETCH(QByteArray, message);
        open("atxmega32a4u");
        QCOMPARE(reset ? atmel_start_app_reset(&device_) : atmel_start_app_noreset(&device_), 0);
        const QList<QByteArray> sent = downloads();
        QCOMPARE(sent.size(), 2);
        QCOMPARE(hex(sent[0]), message);
        // In DFU an empty download ends the transfer, so it has to follow the start message.
        QVERIFY(sent[1].isEmpty());
        QCOMPARE(countRequests(3), 0); // no status read: the boot loader is leaving
        QVERIFY(bootloader_->applicationStarted());
    }

    // The families without a simulated personality, by their bytes alone.
    void otherFamiliesOnTheWire_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("messages");
        // On AVR "06 03 00 00" selects the 64 KiB page 0; no unit is selected.
        QTest::newRow("AVR EEPROM: no unit, header byte 1 set, 32-byte header")
            << int(ADC_AVR) << "eeprom"
            << QStringList{"06 03 00 00", "01 01 00 00 00 01" + QString(" 00").repeated(26) + " aa bb" +
                                              " 00 00 00 00 10 44 46 55 01 10 ff ff ff ff ff ff"};
        // The header has 6 + 58 = 64 bytes here, against 6 + 26 = 32 in the AVR row above; data
        // and suffix are the same.
        QTest::newRow("XMEGA EEPROM: unit 1, header byte 1 clear")
            << int(ADC_XMEGA) << "eeprom"
            << QStringList{"06 03 00 01", "06 03 01 00 00",
                           "01 00 00 00 00 01" + QString(" 00").repeated(58) + " aa bb" +
                               " 00 00 00 00 10 44 46 55 01 10 ff ff ff ff ff ff"};
        // The fuse sits at offset 0x10, and 0x10 % 64 = 16 gives the filler between header and
        // value.
        QTest::newRow("AVR32 EPFL fuse: 16 bytes of padding")
            << int(ADC_AVR32) << "epfl"
            << QStringList{"06 03 00 03", "01 00 00 10 00 10" + QString(" 00").repeated(58 + 16) + " 01" +
                                              " 00 00 00 00 10 44 46 55 01 10 ff ff ff ff ff ff"};
        // Each fuse bit takes a byte of its own, lowest bit first: 0xFF00 becomes eight bytes 00
        // and then eight bytes 01, at offsets 0x00 to 0x0f.
        QTest::newRow("AVR32 LOCK fuse: low byte 0, next byte 1")
            << int(ADC_AVR32) << "lock"
            << QStringList{"06 03 00 03", "01 00 00 00 00 0f" + QString(" 00").repeated(58) +
                                              QString(" 00").repeated(8) + QString(" 01").repeated(8) +
                                              " 00 00 00 00 10 44 46 55 01 10 ff ff ff ff ff ff"};
        {
            // 100 bytes at 0x10010 fill their whole 128-byte page.
            QByteArray data = QByteArray(16, char(0xFF));
            // 0x10010 lies 16 bytes into the page that starts at 0x10000. With 16 bytes of 0xFF
            // before and 12 after, the 100 bytes make 128, offsets 0x00 to 0x7f.
            for (int i = 0; i < 100; ++i)
                data.append(char((i * 5 + 3) & 0xFF));
            data.append(QByteArray(12, char(0xFF)));
            QTest::newRow("AVR: a partial page programmed whole in page 1")
                << int(ADC_AVR) << "avr-page"
                << QStringList{"06 03 00 01", "01 00 00 00 00 7f" + QString(" 00").repeated(26) +
                                                  QLatin1Char(' ') + QString::fromLatin1(hex(data)) +
                                                  " 00 00 00 00 10 44 46 55 01 10 ff ff ff ff ff ff"};
        }
        QTest::newRow("AVR32 BODEN refused after the unit selection")
            << int(ADC_AVR32) << "boden" << QStringList{"06 03 00 03"};
        QTest::newRow("AVR page select is 4 bytes") << int(ADC_AVR) << "page" << QStringList{"06 03 00 02"};
        QTest::newRow("8051 selects no page") << int(ADC_8051) << "page" << QStringList{};
        QTest::newRow("AVR configuration reads")
            << int(ADC_AVR) << "config" << QStringList{"05 00 00", "05 00 01", "05 00 02", "05 01 30",
                                                       "05 01 31", "05 01 60", "05 01 61"};
        QTest::newRow("AVR EEPROM read mode 2")
            << int(ADC_AVR) << "read-eeprom" << QStringList{"06 03 00 00", "03 02 00 00 00 1f"};
    }

    // The operation column picks the engine call, and a new name needs a branch here. Only the
    // bytes sent and the return value are judged, because the boot loader takes these messages
    // without acting as the family's chip.
    void otherFamiliesOnTheWire() {
        QFETCH(int, type);
        QFETCH(QString, operation);
        QFETCH(QStringList, messages);
        open("atxmega32a4u", type, false);
        EngineCapture capture;
        if (operation == QStringLiteral("eeprom")) {
            intel_buffer_out buffer{};
            // With pages of 2 bytes, the two cells set below fill a page exactly and nothing is
            // added to the message.
            intel_init_buffer_out(&buffer, 0x400, 2);
            buffer.data[0] = 0xAA;
            buffer.data[1] = 0xBB;
            QCOMPARE(atmel_flash(&device_, &buffer, true, true, true), 0);
            std::free(buffer.data);
        } else if (operation == QStringLiteral("avr-page")) {
            intel_buffer_out buffer = image(0x20000, 0x80, 0x10010, 100);
            QCOMPARE(atmel_flash(&device_, &buffer, false, true, true), 0);
            std::free(buffer.data);
        } else if (operation == QStringLiteral("epfl")) {
            QCOMPARE(atmel_set_fuse(&device_, ATMEL_FUSE_EPFL, 1), 0);
        } else if (operation == QStringLiteral("lock")) {
            QCOMPARE(atmel_set_fuse(&device_, ATMEL_FUSE_LOCK, 0xFF00), 0);
        } else if (operation == QStringLiteral("boden")) {
            // The refusal comes after the unit was selected, so one message is on the wire
            // although the call fails.
            QCOMPARE(atmel_set_fuse(&device_, ATMEL_FUSE_BODEN, 1), -1);
        } else if (operation == QStringLiteral("page")) {
            QCOMPARE(atmel_select_page(&device_, 2), 0);
        } else if (operation == QStringLiteral("config")) {
            atmel_config info{};
            QCOMPARE(atmel_read_config(&device_, &info), 0);
        } else if (operation == QStringLiteral("read-eeprom")) {
            intel_buffer_in buffer{};
            intel_init_buffer_in(&buffer, 0x20, 0x20);
            QCOMPARE(atmel_read_flash(&device_, &buffer, 1, true), 0);
            std::free(buffer.data);
        }
        capture.finish();
        QStringList sent;
        for (const QByteArray& m : downloads())
            sent << QString::fromLatin1(hex(m));
        QCOMPARE(sent, messages);
    }
};

QTEST_GUILESS_MAIN(TestAtmelOperations)
#include "tst_atmel_operations.moc"

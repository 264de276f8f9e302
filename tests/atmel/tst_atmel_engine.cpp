// Engine command lines end to end against the simulated XMEGA boot loaders:
// what a run captures, logs and returns, and what the chip's memories hold
// afterwards, with faults injected into the boot loader.
#include <QTemporaryDir>
#include <QtTest>

#include "atmel_fixture.h"
#include "commands.h"

#include <map>

using namespace orvsim;

namespace {

// Decodes Intel HEX data records (16-bit addresses with extended linear
// records) into bytes from address 0, 0xFF where none.
QByteArray decodeHex(const QByteArray& text) {
    // The map keeps its keys in order, so its last one gives the size of the result. A later
    // record for the same address replaces the earlier byte.
    std::map<uint32_t, char> cells;
    uint32_t base = 0;
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        // Eleven characters are the colon and ten hex digits: count, two address bytes, type and
        // checksum, the shortest record there is. This makes indexes 0 to 3 below valid; blank
        // lines, such as the one after the final newline, are skipped here.
        if (line.size() < 11 || line[0] != ':')
            continue;
        const QByteArray bytes = QByteArray::fromHex(line.mid(1));
        const int count = uchar(bytes[0]);
        // The address is big-endian and only 16 bits wide; whatever lies above comes from the
        // latest type 4 record.
        const uint32_t address = uint32_t(uchar(bytes[1])) << 8 | uchar(bytes[2]);
        // A type 4 record carries the upper 16 bits of the addresses that follow: data bytes 00 01
        // make base 0x10000, so a data record at 0x0FF0 then lands at 0x10FF0. Types other than 4
        // and 0, such as the end record, change nothing.
        if (bytes[3] == 4)
            base = (uint32_t(uchar(bytes[4])) << 8 | uchar(bytes[5])) << 16;
        else if (bytes[3] == 0)
            for (int i = 0; i < count; ++i)
                cells[base + address + uint32_t(i)] = bytes[4 + i];
    }
    // One past the highest address, so an image ending at 0x10FFF gives 0x11000 bytes. Text
    // without data records gives an empty array, and the check for empty cells keeps rbegin() from
    // being read then.
    QByteArray out(cells.empty() ? 0 : qsizetype(cells.rbegin()->first) + 1, char(0xFF));
    for (const auto& [address, value] : cells)
        out[qsizetype(address)] = value;
    return out;
}

// Leaves the bus as soon as the application starts, before the host has
// released its interface.
class VanishingBootloader : public Bootloader {
public:
    using Bootloader::Bootloader;
    // The base class handles the request first, because only that can turn applicationStarted()
    // true. The unplugging therefore happens inside the very request that starts the application,
    // and requests before it behave as usual.
    int control(const ControlSetup& setup, std::vector<std::uint8_t>& data) override {
        const int result = Bootloader::control(setup, data);
        if (applicationStarted())
            Bus::instance().unplug(busId());
        return result;
    }
};

// What one engine run leaves behind: its exit result, the bytes it wrote as output, and its log
// lines. The initial -1000 matches no result in the table, so it cannot pass for a real one.
struct Run {
    int result = -1000;
    QByteArray output;
    QStringList lines;
};

// Parses and runs one command line in this process. The argument vector is declared first and so
// outlives the run, which matters because argv holds bare pointers into its storage. The capture
// is in place before parsing, so that messages from the parser, such as "sscanf failed", are among
// the lines too.
Run runEngine(const QStringList& args) {
    EngineArgv argv(args);
    EngineCapture capture;
    engine_arguments parsed{};
    Run run;
    const int rc = parse_engine_arguments(&parsed, argv.argc(), argv.argv.data());
    // A negative return from the parser means a refused command line and becomes result 2. Zero
    // means there is a command to run, whose result is passed on; a positive value counts as
    // success with nothing run.
    run.result = rc < 0 ? 2 : rc == 0 ? run_engine_command(&parsed) : 0;
    // The capture is finished before its lines are fetched, and before any check is made, so a
    // failing check reports outside the capture.
    run.output = capture.finish();
    run.lines = capture.lines();
    return run;
}

} // namespace

// One table drives the whole class: commandLines_data() describes each run as words, and
// commandLines() turns those words into a simulated chip, files and arguments, runs the engine and
// compares. A new case usually needs only a new row; a new setup or expectation word also needs a
// branch in commandLines().
class TestAtmelEngine : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    // Gives the path of the written file, or an empty string if writing failed, in which case the
    // engine is handed an empty file name and the row fails on its result. The files are rewritten
    // under the same names from row to row and vanish with the temporary folder.
    QString write(const QString& name, const QByteArray& text) {
        const QString path = dir_.filePath(name);
        return writeFile(path, text) ? path : QString();
    }

private slots:
    // Qt Test calls init() and cleanup() around every row, also after a failed one, so a device or
    // an init error set for one row does not reach the next.
    void init() { Bus::instance().reset(); }
    void cleanup() { Bus::instance().reset(); }

    // The setup column holds words separated by spaces, each bare or with a value, as in "blank
    // flip=0x123". In args, %FLASH%, %EEPROM%, %BOOT% and %PAST% stand for files written just
    // before the run. Each entry in logs must occur as a whole line, in any order and among
    // others. The memory column again holds words, all of which must hold after the run.
    void commandLines_data() {
        QTest::addColumn<QByteArray>("chip");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("logs");
        // An empty output column means that the output is not compared at all; "text=" with
        // nothing after it demands that the output be empty.
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("memory");

        const QByteArray small = "atxmega32a4u";
        const QByteArray large = "atxmega256a3u";
        // The image is smaller than the flash in both chips: 0x3000 of 0x8000 bytes is the 37.50%
        // in the log, and 0x11000 of 0x40000 is 26.56%.
        const QStringList programFlash{"flash", "%FLASH%", "--ignore-outside", "--suppress-bootloader-mem"};
        // The EEPROM of a chip without a setup word holds its calibration data, not 0xFF, so
        // programming it needs --force to get past the blank check.
        const QStringList programEeprom{"flash", "--eeprom", "%EEPROM%", "--force"};

        // The firmware updater's six steps.
        QTest::newRow("erase") << small << "" << QStringList{"erase"} << 0
                               << QStringList{"Checking memory from 0x0 to 0x7FFF...  Not blank at 0x0.",
                                              "Erasing flash...  Success",
                                              "Checking memory from 0x0 to 0x7FFF...  Empty."}
                               << ""
                               << "flash=blank eeprom=calibration erases=1";
        QTest::newRow("program flash, small chip")
            << small << "blank" << programFlash << 0
            << QStringList{"Programming 0x3000 bytes...", "Validating...  Success",
                           "0x3000 bytes written into 0x8000 bytes memory (37.50%)."}
            << ""
            << "flash=image eeprom=calibration";
        // 0x11000 bytes reach past 0x10000, so the HEX file needs a second extended address record
        // and the engine has to carry on into the next 64 KiB.
        QTest::newRow("program flash, large chip across 64 KiB pages")
            << large << "blank" << programFlash << 0
            << QStringList{"0x11000 bytes written into 0x40000 bytes memory (26.56%)."} << ""
            << "flash=image eeprom=calibration";
        QTest::newRow("program EEPROM")
            << small << "" << programEeprom << 0
            << QStringList{"0x400 bytes written into 0x400 bytes memory (100.00%)."} << ""
            << "flash=old eeprom=image";
        // The whole flash is read but only the part up to the image's end is dumped: the blank
        // rest, from 0x11000 to 0x3FFFF, does not appear in the HEX text.
        QTest::newRow("read flash") << large << "image" << QStringList{"read"} << 0
                                    << QStringList{"Reading 0x40000 bytes...",
                                                   "Dumping 0x11000 bytes from address offset 0x0."}
                                    << "hex=flash"
                                    << "flash=image";
        QTest::newRow("read EEPROM") << small << "" << QStringList{"read", "--eeprom"} << 0
                                     << QStringList{"Dumping 0x400 bytes from address offset 0x0."}
                                     << "hex=calibration"
                                     << "eeprom=calibration";
        QTest::newRow("launch") << small << "" << QStringList{"launch"} << 0 << QStringList{} << ""
                                << "left flash=old";

        // Erase and program variants.
        QTest::newRow("erase of a blank chip")
            << small << "blank" << QStringList{"erase"} << 0
            << QStringList{"Chip already blank, to force erase use --force."} << ""
            << "erases=0";
        // With --force the erase is sent although the chip is blank already, which the counter
        // shows: one erase here, none in the row before.
        QTest::newRow("forced erase of a blank chip") << small << "blank" << QStringList{"erase", "--force"}
                                                      << 0 << QStringList{"Erasing flash...  Success"} << ""
                                                      << "erases=1 flash=blank";
        QTest::newRow("erase ending in errWRITE is an erase failure")
            << small << "erase-status=3" << QStringList{"erase"} << 6
            << QStringList{"Erasing flash...  ERROR", "Erasing the flash failed (err 3)."} << ""
            << "flash=old";
        QTest::newRow("flash onto old firmware")
            << small << "" << programFlash << 6
            << QStringList{"The target memory for the program is not blank.",
                           "Use --force flag to override this error check."}
            << ""
            << "flash=old";
        // The boot image is 0x200 bytes from 0x7F00, so its first half lies in the application
        // flash and its second half, from 0x8000, in the boot section. The run must stop before
        // writing even the first half.
        QTest::newRow("flash into the boot loader")
            << small << "blank" << QStringList{"flash", "%BOOT%"} << 4
            << QStringList{"Bootloader and code overlap.", "Use --suppress-bootloader-mem to ignore"} << ""
            << "flash=blank";
        // With the flag the half below 0x8000 is written and the other half dropped; the check of
        // the boot section in commandLines() covers that second part.
        QTest::newRow("flash into the boot loader, suppressed")
            << small << "blank" << QStringList{"flash", "%BOOT%", "--suppress-bootloader-mem"} << 0
            << QStringList{"Validating...  Success"} << ""
            << "flash=boot-image";
        // Sixteen bytes at 0x9000, just past the boot section's end: counted,
        // told, and not written; the rest of the image goes in as usual.
        QTest::newRow("flash with bytes past the memory's end")
            << small << "blank"
            << QStringList{"flash", "%PAST%", "--ignore-outside", "--suppress-bootloader-mem"} << 0
            << QStringList{"WARNING: 0x10 bytes are outside target memory,", "Validating...  Success",
                           "0x3000 bytes written into 0x8000 bytes memory (37.50%)."}
            << ""
            << "flash=image";
        // The chip already holds the image, so validating first finds nothing to do. "programs=0"
        // proves it from the messages sent, since the memory would look the same after a needless
        // rewrite.
        QTest::newRow("flash already on the device, validated first")
            << small << "image" << QStringList{"flash", "%FLASH%", "--validate-first"} << 0 << QStringList{}
            << ""
            << "flash=image programs=0";
        // The flash is not blank here either, so the result alone would not tell which memory was
        // checked. The log range 0x0 to 0x3FF, the EEPROM's size, and the absence of a flash blank
        // check message do.
        QTest::newRow("EEPROM without --force checks the EEPROM, not the flash")
            << small << "" << QStringList{"flash", "--eeprom", "%EEPROM%"} << 6
            << QStringList{"Checking memory from 0x0 to 0x3FF...  Not blank at 0x0."} << ""
            << "eeprom=calibration blank-checks=0";
        // The counterpart of the row above: old firmware in the flash must not stop the EEPROM
        // from being programmed.
        QTest::newRow("erased EEPROM over non-blank flash takes the image")
            << small << "eeprom-blank" << QStringList{"flash", "--eeprom", "%EEPROM%"} << 0
            << QStringList{"Checking memory from 0x0 to 0x3FF...  Empty."} << ""
            << "eeprom=image flash=old";

        // Reads.
        QTest::newRow("read of a blank flash")
            << small << "blank" << QStringList{"read"} << 0
            << QStringList{"Memory is blank, returning a single blank page."} << "text=:00000001FF\n"
            << "";
        // Unlike the HEX form, which for a blank chip is just the end record, the raw form gives
        // one page: 256 bytes of 0xFF.
        QTest::newRow("raw read of a blank flash")
            << small << "blank" << QStringList{"read", "--bin"} << 0
            << QStringList{"Dumping 0x100 bytes from address offset 0x0."} << "blank=256"
            << "";
        QTest::newRow("get product name") << large << "" << QStringList{"get", "product-name"} << 0
                                          << QStringList{} << "text=Product Name: 0x42 (66)\n"
                                          << "";
        QTest::newRow("get product name, quiet")
            << small << "" << QStringList{"get", "product-name", "--quiet"} << 0 << QStringList{}
            << "text=0x41 (65)\n"
            << "";

        // A single 0x00 at 0x7FFF must not be missed at the edge. The dump starts at the beginning
        // of its 0x100 byte page, 0x7F00.
        QTest::newRow("read of a flash with data in its last byte only")
            << small << "blank stray=0x7FFF" << QStringList{"read"} << 0
            << QStringList{"Dumping 0x100 bytes from address offset 0x7F00."} << ""
            << "";
        // Unlike read, which leaves out the blank end, dump is expected to give the image followed
        // by 0xFF up to the full flash size.
        QTest::newRow("dump writes every byte to the end of the flash")
            << small << "image" << QStringList{"dump"} << 0 << QStringList{} << "bin=application"
            << "";
        QTest::newRow("dump-eeprom writes the whole EEPROM")
            << small << "" << QStringList{"dump-eeprom"} << 0 << QStringList{} << "bin=calibration"
            << "";
        // The offset after the digits is a signed decimal, whatever its
        // leading zeros; other text after the digits is refused.
        const struct {
            const char* name;
            const char* offset;
            // The byte position where the serial number's two bytes, A1 and B2, must end up in the
            // EEPROM.
            int at; // -1: refused
        } serialOffsets[] = {
            {"serial number over the EEPROM image", "4", 4},
            {"serial offset with a leading zero is decimal", "010", 10},
            {"serial offset 08 is eight", "08", 8},
            {"serial offset in hexadecimal is refused", "0x20", -1},
            {"serial offset with text after it is refused", "12ab", -1},
        };
        // Each offset makes one row. An accepted one expects result 0 and the image with the
        // serial laid over it; a refused one expects result 2, the parser's message and an EEPROM
        // still holding its old data. "010" tells decimal from octal: it must land at 10, not at
        // 8.
        for (const auto& row : serialOffsets) {
            const QString serial = QStringLiteral("--serial=A1B2:") + QLatin1String(row.offset);
            QTest::newRow(row.name) << small << ""
                                    << QStringList{"flash", "--eeprom", "%EEPROM%", "--force", serial}
                                    << (row.at < 0 ? 2 : 0)
                                    << (row.at < 0 ? QStringList{"sscanf failed"} : QStringList{}) << ""
                                    << (row.at < 0 ? QStringLiteral("eeprom=calibration")
                                                   : QStringLiteral("eeprom=serial@%1").arg(row.at));
        }

        // Commands of other families.
        QTest::newRow("getfuse on XMEGA") << small << "" << QStringList{"getfuse", "LOCK"} << 2
                                          << QStringList{"target doesn't support fuse set operation."} << ""
                                          << "";
        QTest::newRow("setsecure on XMEGA") << small << "" << QStringList{"setsecure"} << 2
                                            << QStringList{"Operation not supported on XMEGA"} << ""
                                            << "";
        QTest::newRow("configure on XMEGA") << small << "" << QStringList{"configure", "BSB", "1"} << -1
                                            << QStringList{"Operation not supported on XMEGA"} << ""
                                            << "";
        QTest::newRow("flash-user on XMEGA")
            << small << "" << QStringList{"flash-user", "%FLASH%"} << 2
            << QStringList{"Flash User only implemented for ADC_AVR32 devices."} << ""
            << "flash=old";

        // The boot loader gone within the zero-length request, so that
        // request fails (-2) and so does the release after it: after a start
        // with reset the run keeps the launch's own result.
        QTest::newRow("launch with reset, release fails")
            << small << "vanish" << QStringList{"launch"} << -2 << QStringList{} << ""
            << "left";
        // There is no launch result to keep here, so the failed release decides the outcome: 3 and
        // a message, although the application did start.
        QTest::newRow("start without reset, release fails")
            << small << "vanish" << QStringList{"start"} << 3
            << QStringList{"dfu-engine: failed to release interface 0."} << ""
            << "left";

        // Faults.
        QTest::newRow("short upload is a read failure")
            << small << "short" << QStringList{"read", "--eeprom"} << 5
            << QStringList{"Memory read error, use debug for more info."} << "text="
            << "";
        // Address 0x123 lies within the image, so the read-back differs inside the program region,
        // result 7. The next row places its stray byte at 0x6000, beyond the image's end at
        // 0x2FFF, and so gets result 8 for a difference outside it.
        QTest::newRow("flipped bit in the read-back")
            << small << "blank flip=0x123" << programFlash << 7
            << QStringList{"Memory did not validate. Did you erase?"} << ""
            << "";
        QTest::newRow("stray byte outside the image")
            << small << "blank stray=0x6000" << QStringList{"flash", "%FLASH%"} << 8
            << QStringList{"Validating...  0 invalid bytes in program region, 1 outside region.", "FAIL"}
            << ""
            << "";
        // The chip refuses the data, so besides the error the flash must still be blank
        // afterwards.
        QTest::newRow("device refuses the program message")
            << small << "blank refuse" << programFlash << 6
            << QStringList{"Memory write error, use debug for more info."} << ""
            << "flash=blank";
        QTest::newRow("no boot loader") << small << "absent" << QStringList{"read"} << 3
                                        << QStringList{"dfu-engine: no device present."} << "text="
                                        << "";
        // The boot loader is plugged in for this row, so the failure comes from the library's
        // start alone and not from an empty bus.
        QTest::newRow("libusb does not start") << small << "init-error" << QStringList{"read"} << 3
                                               << QStringList{"dfu-engine: can't init libusb."} << "text="
                                               << "";
        QTest::newRow("AVR32 has no EEPROM to read")
            << QByteArray("at32uc3a0128") << "avr32" << QStringList{"read", "--eeprom"} << 2
            << QStringList{"This device has no eeprom."} << ""
            << "";
        // AVR32 has no EEPROM: 512 bytes can only be its user page.
        QTest::newRow("dump-user reads the user page")
            << QByteArray("at32uc3a0128") << "avr32" << QStringList{"dump-user"} << 0 << QStringList{}
            << "zeros=512"
            << "";
    }

    void commandLines() {
        QFETCH(QByteArray, chip);
        QFETCH(QString, setup);
        QFETCH(QStringList, args);
        QFETCH(int, result);
        QFETCH(QStringList, logs);
        QFETCH(QString, output);
        QFETCH(QString, memory);

        // Must live through the whole run: it replaces the engine's clock while it exists and
        // takes it out again when the row ends. Waiting for an erase then costs no real time.
        FakeEraseClock clock;
        const QStringList setups = setup.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Looks up a setup word and returns its value with a space added, or an empty string if
        // the word is absent. The space lets a bare word be told from a missing one: "blank" gives
        // " ", "flip=0x123" gives "0x123 ". Callers test isEmpty() for presence and trim before
        // reading a number.
        auto option = [&](const QString& key) -> QString {
            for (const QString& s : setups) {
                if (s == key || s.startsWith(key + QLatin1Char('=')))
                    return s.mid(key.size() + 1) + QLatin1Char(' ');
            }
            return {};
        };

        // Stays null for "absent", whose branch below is empty on purpose: nothing is plugged in,
        // and the steps that need a device test this pointer.
        std::shared_ptr<Bootloader> bootloader;
        // Null for a chip that is no XMEGA, as in the AVR32 rows; the code below tests it before
        // using sizes or memories.
        const XmegaLayout* layout = xmegaLayout(chip.toStdString());
        if (!option(QStringLiteral("absent")).isEmpty()) {
        } else if (!option(QStringLiteral("init-error")).isEmpty()) {
            bootloader = plugXmega(chip.constData());
            Bus::instance().setInitError(LIBUSB_ERROR_OTHER);
        } else if (!option(QStringLiteral("avr32")).isEmpty()) {
            BootloaderConfig config;
            config.chip = nullptr;
            config.productId = 0x2FF8;
            bootloader = std::make_shared<Bootloader>(config);
            Bus::instance().plug(bootloader);
        } else if (!option(QStringLiteral("vanish")).isEmpty()) {
            // The same configuration that plugXmega() makes, repeated because that helper creates
            // a plain Bootloader and this row needs the derived class.
            BootloaderConfig config;
            config.chip = layout;
            config.productId = layout->productId;
            config.atmelCommands = true;
            bootloader = std::make_shared<VanishingBootloader>(config);
            Bus::instance().plug(bootloader);
        } else {
            bootloader = plugXmega(chip.constData());
        }

        const qsizetype imageSize = chip == "atxmega256a3u" ? 0x11000 : 0x3000;
        // The flash, EEPROM and boot images use different seeds, so data written to the wrong
        // memory does not compare equal by accident.
        const QByteArray flashImage = imagePattern(imageSize, 1);
        const QByteArray eepromImage = layout ? imagePattern(layout->eepromSize, 99) : QByteArray();
        // A page of 0x100 bytes below the end of the application flash, 0x7F00 on the small chip,
        // so that the 0x200 byte boot image straddles the boundary.
        const uint32_t bootStart = layout ? layout->flashSize - 0x100 : 0;
        const QByteArray bootImage = imagePattern(0x200, 5);
        // The contents of an untouched chip, flash first and EEPROM second, taken from a new
        // memory of the same layout. It dereferences layout, so it may be called only for an
        // XMEGA.
        const auto original = [&] {
            XmegaMemory m(*layout);
            return std::make_pair(toBytes(m.flash()), toBytes(m.eeprom()));
        };

        AtmelFaults faults;
        if (bootloader && layout) {
            // The order counts: erase, then the image, then the stray byte. Erasing after loading
            // would wipe the image, and a stray byte loaded before the erase would be lost. The
            // erase leaves the EEPROM alone, which is why "eeprom-blank" fills it separately.
            bootloader->withMemory([&](XmegaMemory& m) {
                if (!option(QStringLiteral("blank")).isEmpty() || !option(QStringLiteral("image")).isEmpty())
                    m.erase();
                if (!option(QStringLiteral("image")).isEmpty())
                    m.loadFlash(0, std::vector<uint8_t>(flashImage.begin(), flashImage.end()));
                if (!option(QStringLiteral("eeprom-blank")).isEmpty())
                    m.loadEeprom(0, std::vector<uint8_t>(layout->eepromSize, 0xFF));
                // Base 0 lets the number's prefix choose the base, so "0x6000" is read as
                // hexadecimal.
                const QString stray = option(QStringLiteral("stray"));
                if (!stray.isEmpty())
                    m.loadFlash(stray.trimmed().toUInt(nullptr, 0), {0x00});
            });
            const QString flip = option(QStringLiteral("flip"));
            // Address 0 could be flipped too, so -1 stands for no flip.
            faults.flipReadAddress = flip.isEmpty() ? -1 : long(flip.trimmed().toUInt(nullptr, 0));
            faults.shortReadBy = option(QStringLiteral("short")).isEmpty() ? 0 : 1;
            faults.refuseProgram = !option(QStringLiteral("refuse")).isEmpty();
            const QString eraseStatus = option(QStringLiteral("erase-status"));
            // Without the word the text is empty, which converts to 0.
            faults.eraseStatus = uint8_t(eraseStatus.trimmed().toUInt());
            bootloader->setAtmelFaults(faults);
        }
        // Drops what was recorded during the setup, so that downloads() later shows only what this
        // run sent.
        Bus::instance().clearRequests();

        // The chip's name comes first, right after the program name that EngineArgv adds:
        // "dfu-engine atxmega32a4u erase".
        QStringList line{QString::fromLatin1(chip)};
        // Each argument is taken as a copy, so replacing a placeholder leaves the row's own list
        // alone.
        for (QString arg : args) {
            arg.replace(QStringLiteral("%FLASH%"),
                        write(QStringLiteral("flash.hex"), intelHexOf(flashImage)));
            arg.replace(QStringLiteral("%EEPROM%"),
                        write(QStringLiteral("eeprom.eep"), intelHexOf(eepromImage)));
            if (arg.contains(QStringLiteral("%PAST%"))) {
                // A record written out by hand: 16 bytes of 0x5A at 0x9000.
                QByteArray past = intelHexOf(flashImage);
                // The extra record goes in before the end record, since a reader stops there. The
                // small chip's image stays below 64 KiB, so the upper address in force is 0 and
                // 0x9000 is the full address. The checksum follows from the sum: 0x10 + 0x90 + 16
                // * 0x5A = 0x640, low byte 0x40, and 0x100 - 0x40 = 0xC0.
                past.replace(":00000001FF", ":109000005A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5AC0\n:00000001FF");
                arg.replace(QStringLiteral("%PAST%"), write(QStringLiteral("past.hex"), past));
            }
            arg.replace(QStringLiteral("%BOOT%"),
                        write(QStringLiteral("boot.hex"), intelHexOf(bootImage, bootStart)));
            line << arg;
        }
        const Run run = runEngine(line);
        const QString log = run.lines.join(QLatin1Char('\n'));

        // The result is checked first and shown with the whole log, which usually says why the run
        // ended as it did.
        QVERIFY2(run.result == result,
                 qPrintable(QStringLiteral("result %1, log:\n%2").arg(run.result).arg(log)));
        // Compares whole lines, not parts of them, so a changed count or percentage in a message
        // fails the row.
        for (const QString& expected : logs) {
            QVERIFY2(run.lines.contains(expected),
                     qPrintable(QStringLiteral("no line '%1' in:\n%2").arg(expected, log)));
        }

        if (output.startsWith(QStringLiteral("text=")))
            QCOMPARE(run.output, output.mid(5).toLatin1());
        else if (output == QStringLiteral("hex=flash"))
            QCOMPARE(decodeHex(run.output), flashImage);
        else if (output == QStringLiteral("hex=calibration"))
            QCOMPARE(decodeHex(run.output), original().second);
        else if (output == QStringLiteral("bin=application"))
            QCOMPARE(run.output, flashImage + QByteArray(layout->flashSize - flashImage.size(), char(0xFF)));
        else if (output == QStringLiteral("bin=calibration"))
            QCOMPARE(run.output, original().second);
        else if (output.startsWith(QStringLiteral("zeros=")))
            QCOMPARE(run.output, QByteArray(output.mid(6).toInt(), '\0'));
        else if (output.startsWith(QStringLiteral("blank=")))
            QCOMPARE(run.output, QByteArray(output.mid(6).toInt(), char(0xFF)));

        // Rows without a device or without an XMEGA layout end here: there is no chip memory to
        // compare.
        if (!bootloader || !layout)
            return;
        // A run can end with the right result and still have sent messages that the simulated boot
        // loader objects to; such a run fails here with the latest objection.
        QVERIFY2(bootloader->atmelProtocolErrors().empty(),
                 bootloader->atmelProtocolErrors().empty()
                     ? ""
                     : bootloader->atmelProtocolErrors().back().c_str());
        QByteArray flash, eeprom;
        // Only copies are taken inside the callback. A failing QCOMPARE returns from the function
        // it stands in, so within the lambda it would not end the test.
        bootloader->withMemory([&](XmegaMemory& m) {
            flash = toBytes(m.flash());
            eeprom = toBytes(m.eeprom());
        });
        // The boot section is never touched.
        QCOMPARE(flash.mid(layout->flashSize), original().first.mid(layout->flashSize));
        // From here on only the application part counts, without the boot section that was
        // compared just above.
        const QByteArray application = flash.left(layout->flashSize);
        // Every word must hold, and a word that no branch knows fails the row, so a misspelt
        // expectation cannot pass unnoticed.
        for (const QString& expectation : memory.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (expectation == QStringLiteral("flash=blank"))
                QCOMPARE(application, QByteArray(layout->flashSize, char(0xFF)));
            else if (expectation == QStringLiteral("flash=image"))
                QCOMPARE(application,
                         flashImage + QByteArray(layout->flashSize - flashImage.size(), char(0xFF)));
            else if (expectation == QStringLiteral("flash=old"))
                QCOMPARE(application, original().first.left(layout->flashSize));
            else if (expectation == QStringLiteral("flash=boot-image"))
                QCOMPARE(application, QByteArray(bootStart, char(0xFF)) + bootImage.left(0x100));
            else if (expectation == QStringLiteral("eeprom=image"))
                QCOMPARE(eeprom, eepromImage);
            else if (expectation.startsWith(QStringLiteral("eeprom=serial@"))) {
                // Skips the 14 characters of "eeprom=serial@".
                const int at = expectation.mid(14).toInt();
                // The serial replaces two bytes and does not push the rest along: for offset 4 the
                // image's bytes 0 to 3 stay, A1 B2 follow, and the image goes on from byte 6.
                QCOMPARE(eeprom, eepromImage.left(at) + bytesOf({0xA1, 0xB2}) + eepromImage.mid(at + 2));
            } else if (expectation == QStringLiteral("eeprom=calibration"))
                QCOMPARE(eeprom, original().second);
            else if (expectation.startsWith(QStringLiteral("erases=")))
                QCOMPARE(bootloader->atmelErases(), expectation.mid(7).toInt());
            else if (expectation == QStringLiteral("left"))
                QVERIFY(bootloader->applicationStarted());
            else if (expectation == QStringLiteral("programs=0") ||
                     expectation == QStringLiteral("blank-checks=0")) {
                // Looks through the messages sent instead of the memory. A program message starts
                // with 0x01; a blank check is 0x03 followed by 0x01, so its second byte is
                // compared as well. The size test keeps zero-length downloads from being indexed.
                const char command = expectation.startsWith(QLatin1Char('p')) ? 0x01 : 0x03;
                for (const QByteArray& message : downloads())
                    QVERIFY(!(message.size() > 1 && message[0] == command &&
                              (command == 0x01 || message[1] == 0x01)));
            } else
                QFAIL(qPrintable(QStringLiteral("unknown expectation ") + expectation));
        }
    }
};

// The test needs an application object but no window system, so it also runs where there is no
// display.
QTEST_GUILESS_MAIN(TestAtmelEngine)
#include "tst_atmel_engine.moc"

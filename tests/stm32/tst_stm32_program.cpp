// The engine's program on the drop-in libusb against the simulated STM32
// DfuSe boot loader, whose flash lives in a file between processes: what a
// command line returns, logs and writes out, what the flash holds after it,
// and which requests reached the device.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "atmel_fixture.h"
#include "engine_process.h"

namespace {

// Images are linked at this bus address, while offset 0 of the simulator's memory file stands for
// the same byte, so comparisons with that file need no offset.
constexpr uint32_t kFlashBase = 0x08000000;

// What the chip holds before each command line: no page of it is blank.
QByteArray oldFlash(qsizetype size) {
    QByteArray bytes(size, char(0xFF));
    // Only the first 0x1000 bytes get the pattern; the rest stays 0xFF, the erased state. The 0x7F
    // mask keeps bit 7 clear, so no patterned byte can be mistaken for an erased one: i = 1 gives
    // 6, and i = 26 gives 131 & 0x7F = 3.
    for (qsizetype i = 0; i < 0x1000; ++i)
        bytes[i] = char((i * 5 + 1) & 0x7F);
    return bytes;
}

// Models programming without an erase, which can clear bits but not set them: 0x06 overwritten
// with 0x0C leaves 0x04. The result has the length of a, and b must be at least as long.
QByteArray andOf(const QByteArray& a, const QByteArray& b) {
    QByteArray out = a;
    for (qsizetype i = 0; i < out.size(); ++i)
        out[i] = char(uchar(a[i]) & uchar(b[i]));
    return out;
}

struct ToolRun {
    // Stays -1 when the tool did not start, crashed or timed out, so a check for 0 fails and err
    // says which program it was.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

ToolRun runTool(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    ToolRun run;
    // waitForFinished also returns false when the program could not be started. A crash has to be
    // checked apart, because the exit code means nothing then.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        run.err = program.toLocal8Bit() + " did not finish";
        return run;
    }
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

} // namespace

// Each table row describes a bus, a command line and its expected effects. commandLines writes the
// memory file, bus configuration and input files, runs the engine as a process of its own, and
// then judges it by exit code, log lines, standard output, the memory file and the request log.
// The files share one temporary directory and are reused from row to row, so setUpBus must run
// before the engine in each row.
class TestStm32Program : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    QString path(const QString& name) const { return dir_.filePath(name); }
    QString memoryFile() const { return path(QStringLiteral("flash.mem")); }
    QString busConfig() const { return path(QStringLiteral("bus.cfg")); }

    // A boot loader for `chip` holding `flash`, or an empty bus; every
    // request goes to the log file.
    bool setUpBus(const QByteArray& chip, const QByteArray& flash, const QByteArray& extra) {
        // The log of an earlier row must go first, or its requests would count against this
        // command line.
        QFile::remove(path(QStringLiteral("requests.log")));
        QByteArray config;
        // With no chip the memory file is not written and may still hold an earlier row's flash,
        // so a row with an empty bus must carry no flash expectation.
        if (!chip.isEmpty()) {
            if (!writeFile(memoryFile(), flash))
                return false;
            config = "[bootloader]\nchip = " + chip + "\nmemory_file = " + memoryFile().toLocal8Bit() + "\n";
        }
        // The extra text follows the boot loader's keys directly. A bare key such as
        // "read_protected = 1" therefore belongs to [bootloader], while text that starts with
        // "[fault]" opens its own section. [log] comes last so that it cannot swallow either.
        config += extra + "\n[log]\nfile = " + path(QStringLiteral("requests.log")).toLocal8Bit() + "\n";
        return writeFile(busConfig(), config);
    }

    // The class requests of the log, one "type request value length" each.
    QStringList loggedRequests() {
        QStringList requests;
        for (const QByteArray& line : readFile(path(QStringLiteral("requests.log"))).split('\n')) {
            QStringList fields;
            for (const QByteArray& word : line.split(' ')) {
                // Fields are kept in the order the log line gives them; the checks on the joined
                // text rely on type, request, value, length.
                if (word.startsWith("type=") || word.startsWith("request=") || word.startsWith("value=") ||
                    word.startsWith("length="))
                    fields << QString::fromLatin1(word.mid(word.indexOf('=') + 1));
            }
            // 0x21 and 0xa1 are class requests to an interface, out to the device and in from it.
            // Standard requests such as descriptor reads have other types and drop out here, as do
            // lines without all four fields.
            if (fields.size() == 4 &&
                (fields[0] == QLatin1String("0x21") || fields[0] == QLatin1String("0xa1")))
                requests << fields.join(QLatin1Char(' '));
        }
        return requests;
    }

    // srec_cat's reading of an Intel HEX file from `base` on, as raw bytes.
    QByteArray srecBinary(const QString& hexFile, uint32_t base) {
        const QString bin = hexFile + QStringLiteral(".bin");
        // Raw binary output begins at address 0, so without the negative offset the file would
        // start with 128 MiB of filler. A base of 0x08000000 becomes "-0x8000000".
        const ToolRun run =
            runTool(QStringLiteral("srec_cat"), {hexFile, QStringLiteral("-intel"), QStringLiteral("-offset"),
                                                 QStringLiteral("-0x%1").arg(base, 0, 16),
                                                 QStringLiteral("-o"), bin, QStringLiteral("-binary")});
        // On failure the tool's message takes the place of the data, so the caller's comparison
        // fails and shows the reason.
        return run.exitCode == 0 ? readFile(bin) : "srec_cat failed: " + run.err;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        for (const char* tool : {"srec_cat", "srec_cmp"})
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(),
                     qPrintable(QStringLiteral("%1 is not installed (see scripts/packages.txt)").arg(tool)));
    }

    void commandLines_data() {
        // An empty chip means an empty bus. The setup column is the extra configuration text for
        // setUpBus.
        QTest::addColumn<QByteArray>("chip");
        QTest::addColumn<QByteArray>("setup");
        // Arguments of the form %NAME% are replaced by the path of a generated HEX file.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("result");
        // Each entry must equal a whole log line, trailing spaces included; other lines and their
        // order are not checked.
        QTest::addColumn<QStringList>("logs");
        // Space-separated checks, each matched by name in commandLines.
        QTest::addColumn<QString>("expect");

        const QByteArray e = "stm32f4_E";
        const QByteArray b = "stm32f4_B";
        // 0x5000 of 0x80000 bytes is 20480 / 524288, or 3.91%.
        QTest::newRow("flash after erase")
            << e << QByteArray() << QStringList{"stm32f4_E", "flash", "--erase-first", "%IMAGE%"} << 0
            << QStringList{"Erasing flash...  DONE", "Validating...  Success",
                           "0x5000 bytes written into 0x80000 bytes memory (3.91%)."}
            << "flash=image";
        // The old pattern is still in place, so the first 0x1000 bytes become the AND of old and
        // new, and validation must notice it.
        QTest::newRow("flash without erase")
            << e << QByteArray() << QStringList{"stm32f4_E", "flash", "%IMAGE%"} << 7
            << QStringList{"Memory did not validate. Did you erase?"} << "flash=old&image";
        QTest::newRow("read") << e << QByteArray() << QStringList{"stm32f4_E", "read"} << 0
                              << QStringList{"Dumping 0x1000 bytes from address offset 0x8000000."}
                              << "out=old flash=old";
        QTest::newRow("read-protected read")
            << e << QByteArray("read_protected = 1") << QStringList{"stm32f4_E", "read"} << 5
            << QStringList{"Memory access error, use debug for more info."} << "out=none flash=old";
        // Request 1 is the DFU download, which also carries commands. Two downloads precede the
        // data, so the fifth is the third data block. The two blocks before it hold 0x800 bytes
        // each, hence 0x1000 bytes of image in an otherwise erased flash.
        QTest::newRow("stalled third data block")
            << e << QByteArray("[fault]\nkind = stall\nrequest = 1\nnth = 5")
            << QStringList{"stm32f4_E", "flash", "--erase-first", "%IMAGE%"} << 6
            << QStringList{"Memory write error, use debug for more info."} << "flash=image-to:0x1000";
        // Request 2 is the DFU upload. A read that fails part way must leave standard output
        // empty, not give a partial dump.
        QTest::newRow("short upload")
            << e << QByteArray("[fault]\nkind = short\nrequest = 2\nnth = 3\nlength = 100")
            << QStringList{"stm32f4_E", "read"} << 5
            << QStringList{"Memory read error, use debug for more info."} << "out=none flash=old";
        QTest::newRow("launch") << e << QByteArray() << QStringList{"stm32f4_E", "launch"} << 0
                                << QStringList{"Launching program...  "} << "left flash=old";
        QTest::newRow("no device") << QByteArray() << QByteArray() << QStringList{"stm32f4_E", "read"} << 3
                                   << QStringList{"dfu-engine: no device present."} << "out=none";

        // Bad input: a message, and neither an erase nor a data block.
        const QString more = QStringLiteral("See --debug=51 or greater for more information.");
        QTest::newRow("file cut before its end record")
            << e << QByteArray() << QStringList{"stm32f4_E", "flash", "--erase-first", "%CUT%"} << 4
            << QStringList{"Error reading line 1282.", more} << "no-downloads flash=old";
        QTest::newRow("bad checksum")
            << e << QByteArray() << QStringList{"stm32f4_E", "flash", "--erase-first", "%BADSUM%"} << 4
            << QStringList{"Error: Line 2 does not validate.", more} << "no-downloads flash=old";
        QTest::newRow("image linked at 0")
            << e << QByteArray() << QStringList{"stm32f4_E", "flash", "--erase-first", "%AT0%"} << 4
            << QStringList{"There is no data to write into the flash at 0x08000000 to 0x0807FFFF."}
            << "no-downloads flash=old";
        // 0x21000 bytes from 0x08000000 end at 0x08020FFF, while this chip's 0x20000 bytes end at
        // 0x0801FFFF.
        QTest::newRow("stm32f4_G image on stm32f4_B")
            << b << QByteArray() << QStringList{"stm32f4_B", "flash", "--erase-first", "%BIG%"} << 4
            << QStringList{"The data to write reach 0x08020FFF, past the end of this chip's flash at "
                           "0x0801FFFF."}
            << "no-downloads flash=old";
        // 134348799 is 0x0801FFFF, the last flash address. The first serial byte, A1, still fits;
        // the second, B2, lands on 0x08020000.
        QTest::newRow("--serial bytes past the flash")
            << b << QByteArray()
            << QStringList{"stm32f4_B", "flash", "--erase-first", "--serial=A1B2:134348799", "%IMAGE%"} << 4
            << QStringList{"The data to write reach 0x08020000, past the end of this chip's flash at "
                           "0x0801FFFF."}
            << "no-downloads flash=old";
        // The offset counts as a bus address, so 16 lies far below the start of the flash.
        QTest::newRow("--serial bytes outside the memory")
            << b << QByteArray()
            << QStringList{"stm32f4_B", "flash", "--erase-first", "--serial=A1B2:16", "%IMAGE%"} << 4
            << QStringList{"The --serial bytes from offset 16 lie outside the memory."}
            << "no-downloads flash=old";
        QTest::newRow("read --eeprom")
            << e << QByteArray() << QStringList{"stm32f4_E", "read", "--eeprom"} << 2
            << QStringList{"Dump not currently supported for this memory."} << "no-downloads out=none";
        QTest::newRow("read --user") << e << QByteArray() << QStringList{"stm32f4_E", "read", "--user"} << 2
                                     << QStringList{"Dump not currently supported for this memory."}
                                     << "no-downloads out=none";
    }

    void commandLines() {
        QFETCH(QByteArray, chip);
        QFETCH(QByteArray, setup);
        QFETCH(QStringList, args);
        QFETCH(int, result);
        QFETCH(QStringList, logs);
        QFETCH(QString, expect);

        const qsizetype flashSize = chip == "stm32f4_B" ? 0x20000 : 0x80000;
        const QByteArray old = oldFlash(flashSize);
        QVERIFY(setUpBus(chip, old, setup));
        const QByteArray image = imagePattern(0x5000, 7);
        const QByteArray hex = intelHexOf(image, kFlashBase);
        QByteArray badSum = hex;
        badSum[badSum.indexOf('\n', 20) - 1] = badSum[badSum.indexOf('\n', 20) - 1] == '0' ? '1' : '0';
        const QMap<QString, QByteArray> files{
            {"%IMAGE%", hex},
            {"%CUT%", hex.left(hex.lastIndexOf(":00000001FF"))},
            {"%BADSUM%", badSum},
            {"%AT0%", intelHexOf(image, 0)},
            {"%BIG%", intelHexOf(imagePattern(0x21000, 9), kFlashBase)},
        };
        for (QString& arg : args) {
            if (files.contains(arg)) {
                const QString file = path(arg.mid(1, arg.size() - 2) + QStringLiteral(".hex"));
                QVERIFY(writeFile(file, files[arg]));
                arg = file;
            }
        }

        const EngineOutcome run = runEngineProgram(args, {busConfig()});
        const QStringList lines =
            QString::fromLocal8Bit(run.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(run.exitCode == result,
                 qPrintable(QStringLiteral("result %1, log:\n%2").arg(run.exitCode).arg(lines.join('\n'))));
        for (const QString& line : logs)
            QVERIFY2(lines.contains(line),
                     qPrintable(line + QStringLiteral(" not in:\n") + lines.join('\n')));

        const QByteArray flash = readFile(memoryFile());
        QByteArray imageFlash = old;
        // Replaces as many bytes as it inserts, so the size stays that of the flash and the bytes
        // behind the image remain the old ones.
        imageFlash.replace(0, image.size(), image);
        for (const QString& expectation : expect.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (expectation == QLatin1String("flash=image")) {
                QCOMPARE(flash, QByteArray(image + QByteArray(flashSize - image.size(), char(0xFF))));
            } else if (expectation == QLatin1String("flash=old&image")) {
                QCOMPARE(flash, andOf(old, imageFlash));
            } else if (expectation == QLatin1String("flash=old")) {
                QCOMPARE(flash, old);
            } else if (expectation.startsWith(QLatin1String("flash=image-to:"))) {
                // The prefix is 15 characters long, and base 16 accepts the 0x in front of the
                // number.
                const qsizetype written = expectation.mid(15).toInt(nullptr, 16);
                QCOMPARE(flash,
                         QByteArray(image.left(written) + QByteArray(flashSize - written, char(0xFF))));
            } else if (expectation == QLatin1String("out=none")) {
                QCOMPARE(run.out, QByteArray());
            } else if (expectation == QLatin1String("out=old")) {
                const QString file = path(QStringLiteral("read.hex"));
                QVERIFY(writeFile(file, run.out));
                QCOMPARE(srecBinary(file, kFlashBase), old.left(0x1000));
            } else if (expectation == QLatin1String("no-downloads")) {
                // DfuSe sends its erase command as a download too, so this one check rules out
                // both erasing and writing.
                for (const QString& request : loggedRequests())
                    QVERIFY2(!request.startsWith(QLatin1String("0x21 0x01")), qPrintable(request));
            } else if (expectation == QLatin1String("left")) {
                // The zero-length download at wValue 0 and the status read
                // after it are the device's last requests.
                QCOMPARE(loggedRequests().mid(loggedRequests().size() - 2),
                         (QStringList{"0x21 0x01 0x0000 0", "0xa1 0x03 0x0000 6"}));
            } else {
                // A misspelt expectation fails here rather than passing unchecked.
                QFAIL(qPrintable(QStringLiteral("unknown expectation ") + expectation));
            }
        }
    }

    // Both conversions place an STM32 image at its bus address, as the flash
    // and read commands do.
    void conversionsAtTheFlashAddress() {
        // 0x1234 is no multiple of 16, so a conversion that padded the last record would change
        // the length and fail.
        const QByteArray image = imagePattern(0x1234, 5);
        const QString hexFile = path(QStringLiteral("convert.hex"));
        QVERIFY(writeFile(hexFile, intelHexOf(image, kFlashBase)));
        // No bus configuration is passed: the conversion works on files alone.
        const EngineOutcome binary = runEngineProgram({"stm32f4_B", "hex2bin", hexFile});
        QCOMPARE(binary.exitCode, 0);
        QCOMPARE(binary.err, QByteArray("Dumping 0x1234 bytes from address offset 0x8000000.\n"));
        QCOMPARE(binary.out, image);

        const QString binFile = path(QStringLiteral("convert.bin"));
        QVERIFY(writeFile(binFile, image));
        const EngineOutcome hex = runEngineProgram({"stm32f4_B", "bin2hex", binFile});
        QCOMPARE(hex.exitCode, 0);
        const QString back = path(QStringLiteral("back.hex"));
        QVERIFY(writeFile(back, hex.out));
        // The offset applies to the binary file named before it, moving its bytes from 0 to the
        // flash address, so the comparison covers addresses as well as contents.
        const ToolRun compare = runTool(QStringLiteral("srec_cmp"),
                                        {back, QStringLiteral("-intel"), binFile, QStringLiteral("-binary"),
                                         QStringLiteral("-offset"), QStringLiteral("0x08000000")});
        QVERIFY2(compare.exitCode == 0, compare.err.constData());
    }
};

QTEST_GUILESS_MAIN(TestStm32Program)
#include "tst_stm32_program.moc"

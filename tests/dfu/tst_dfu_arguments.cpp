/*
 * Runs command lines through the engine's argument parser and compares the return code, the filled
 * record and the text printed on both streams. Most checks are table driven: a slot ending in
 * _data supplies rows, and the slot of the same name runs once per row. A parse happens between
 * the begin and end of an EngineCapture, which collects the engine's output and also bounds the
 * life of the debug level. The later tests skip the command line and call the target matching and
 * the segment layout directly, checking the address arithmetic they produce.
 */
#include <QFile>
#include <QMap>
#include <QRandomGenerator>
#include <QSet>
#include <QtTest>

#include "golden_file.h"

#include <memory>

#include "arguments.h"
#include "engine_capture.h"
#include "segment_layout.h"

namespace {

using Fields = QMap<QString, qint64>;

// The record's fields that the cases check, by name.
Fields fieldsOf(const engine_arguments& a) {
    // The debug level is not part of the record. It comes from engine_debug_level(), which is 0
    // again once a new capture begins, so this function has to be called while the capture around
    // the parse is still open.
    Fields f{
        {"target", a.target},
        {"chip_id", a.chip_id},
        {"vendor_id", a.vendor_id},
        {"bus_id", a.bus_id},
        {"device_address", a.device_address},
        {"device_type", a.device_type},
        {"command", a.command},
        {"quiet", a.quiet},
        {"flash_start", a.flash_start},
        {"flash_end", a.flash_end},
        {"bootloader_start", a.bootloader_start},
        {"bootloader_end", a.bootloader_end},
        {"memory_end", a.memory_end},
        {"initial_abort", a.initial_abort},
        {"debug", engine_debug_level()},
    };
    // Command-specific fields are added only for the command that owns them. A row that expects,
    // say, no_reset from a read therefore fails because the key is absent, instead of reading a
    // member that this command did not fill. The key "name" is shared by four commands, and its
    // number has to be read together with the command.
    switch (a.command) {
    case CMD_FLASH:
    case CMD_FLASH_USER:
    case CMD_FLASH_EEPROM:
        f["segment"] = a.com_args.flash_args.segment;
        f["force"] = a.com_args.flash_args.force;
        f["serial_offset"] = a.com_args.flash_args.serial_offset;
        f["serial_length"] = qint64(a.com_args.flash_args.serial_length);
        f["ignore_outside"] = a.com_args.flash_args.ignore_outside;
        break;
    case CMD_READ:
    case CMD_DUMP:
    case CMD_DUMP_USER:
        f["segment"] = a.com_args.read_args.segment;
        f["force"] = a.com_args.read_args.force;
        f["bin"] = a.com_args.read_args.bin;
        break;
    case CMD_SETFUSE:
        f["name"] = a.com_args.setfuse_args.name;
        f["value"] = a.com_args.setfuse_args.value;
        break;
    case CMD_GET:
    case CMD_GETFUSE:
        f["name"] = a.com_args.get_args.name;
        break;
    case CMD_CONFIGURE:
        f["name"] = a.com_args.configure_args.name;
        f["value"] = a.com_args.configure_args.value;
        break;
    case CMD_LAUNCH:
        f["no_reset"] = a.com_args.launch_args.no_reset;
        break;
    default:
        break;
    }
    return f;
}

// "name=value ..." with values in C notation.
Fields parseExpected(const QString& text) {
    Fields f;
    // Items are separated by spaces, so there can be none around the equals sign. An empty text
    // gives an empty map, which makes the row check no field.
    for (const QString& item : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList kv = item.split(QLatin1Char('='));
        bool ok = false;
        // Base 0 lets the prefix pick the base: 0x2FE4 is read as 12260, 010 as 8 and 16 as 16. A
        // decimal value must therefore not be padded with leading zeros.
        f[kv[0]] = kv[1].toLongLong(&ok, 0);
        Q_ASSERT(ok);
    }
    return f;
}

// The outcome of one parse together with what it needs to stay readable: the return code, the
// record, the captured text and the argument storage.
struct Parsed {
    int rc = 0;
    engine_arguments args{};
    EngineCapture capture;
    // The record points into the vector, so it lives as long as the record.
    std::unique_ptr<ArgumentVector> vector;
};

Parsed parse(const QStringList& arguments) {
    Parsed p;
    // The argument vector is held by pointer, so moving the result to the caller leaves the vector
    // and its strings where the record's pointers expect them.
    p.vector = std::make_unique<ArgumentVector>(arguments);
    p.capture.begin();
    p.rc = parse_engine_arguments(&p.args, p.vector->argc(), p.vector->argv.data());
    // The capture is closed before the result is returned, because begin() registered the address
    // of this very capture object and the caller's copy may live at another one.
    p.capture.end();
    return p;
}

// The usage text starts with the version line, so finding this line is enough to show that the
// usage was printed. The complete text is compared in goldenTexts.
const QString kUsageFirstLine = QStringLiteral(ENGINE_VERSION_TEXT);

} // namespace

class TestDfuArguments : public QObject {
    Q_OBJECT

private slots:
    void commandLine_data() {
        QTest::addColumn<QStringList>("args");
        // The codes seen in the rows: 0 for an accepted line, 1 when only a text was asked for, -1
        // for too few arguments, -3 for the target, -4 for the command, -5 for an option with a
        // bad value or of another command, -6 for wrong command data, -7 for an unknown or
        // repeated option and -8 for a missing file name.
        QTest::addColumn<int>("rc");
        // Only the fields named here are compared; a row stays silent about the others, so a
        // changed default goes unnoticed unless some row names it.
        QTest::addColumn<QString>("fields");
        // The first error-stream lines; "*" checks none, empty means none.
        QTest::addColumn<QStringList>("errors");
        // A refused target prints the list of supported targets on standard output, while its
        // message goes to the error stream. The other refusals leave the list out.
        QTest::addColumn<bool>("listOnStdout");

        const QStringList none;
        const QStringList any{"*"};
        const QString usage = kUsageFirstLine;

        // The application covers 0 to 0x7FFF and the bootloader the 0x1000 bytes from 0x8000 to
        // 0x8FFF, so memory_end lies beyond flash_end. Without a suffix on the target, bus and
        // address both stay 0.
        QTest::newRow("read on the small updater chip")
            << QStringList{"atxmega32a4u", "read"} << 0
            << "target=63 chip_id=0x2FE4 vendor_id=0x03EB command=16 segment=0 flash_end=0x7FFF "
               "bootloader_start=0x8000 memory_end=0x8FFF bus_id=0 device_address=0 initial_abort=1"
            << none << false;
        QTest::newRow("capitals with bus and address")
            << QStringList{"ATXMEGA32A4U:2,5", "READ"} << 0
            << "target=63 command=16 bus_id=2 device_address=5" << none << false;
        QTest::newRow("hexadecimal and octal bus numbers")
            << QStringList{"atxmega32a4u:0x10,010", "read"} << 0 << "bus_id=16 device_address=8" << none
            << false;
        // A record without a bus holds bus_id 0, as the first row shows, so an explicit bus 0
        // could not be told from none and is refused. Address 0 is accepted, which
        // targetTableInvariants relies on with its ":1,0" suffix.
        QTest::newRow("bus 0 is no bus") << QStringList{"atxmega32a4u:0,5", "read"} << -3 << ""
                                         << QStringList{"Unsupported target 'atxmega32a4u:0,5'."} << true;
        QTest::newRow("bus without address") << QStringList{"atxmega32a4u:2", "read"} << -3 << ""
                                             << QStringList{"Unsupported target 'atxmega32a4u:2'."} << true;
        // Cut to 16 bits, 65536 would become 0, which is an acceptable address. The range has to
        // be checked before the value is stored.
        QTest::newRow("address beyond 16 bits")
            << QStringList{"atxmega32a4u:2,65536", "read"} << -3 << "" << any << true;
        QTest::newRow("bus overflowing a long")
            << QStringList{"atxmega32a4u:99999999999999999999,1", "read"} << -3 << "" << any << true;
        QTest::newRow("trailing text after the address")
            << QStringList{"atxmega32a4u:2,5x", "read"} << -3 << "" << any << true;
        // The name must match up to its end or up to the colon. A 4 KiB bootloader at the top of
        // 128 KiB starts at 0x20000 - 0x1000 = 0x1F000, which proves that the longer entry was
        // chosen.
        QTest::newRow("a longer name is not a prefix match")
            << QStringList{"at90usb1287-4k", "read"} << 0 << "target=7 bootloader_start=0x1F000" << none
            << false;
        QTest::newRow("a name with more after it")
            << QStringList{"at90usb1287x", "read"} << -3 << ""
            << QStringList{"Unsupported target 'at90usb1287x'."} << true;
        QTest::newRow("unknown target") << QStringList{"nochip", "erase"} << -3 << ""
                                        << QStringList{"Unsupported target 'nochip'."} << true;
        QTest::newRow("unknown command has no message of its own")
            << QStringList{"atxmega32a4u", "program"} << -4 << "command=0" << QStringList{usage} << false;

        QTest::newRow("read eeprom") << QStringList{"atxmega32a4u", "read", "--eeprom"} << 0 << "segment=1"
                                     << none << false;
        QTest::newRow("eeprom wins over user")
            << QStringList{"atxmega32a4u", "read", "--eeprom", "--user"} << 0 << "segment=1" << none << false;
        // The options may come in any order after the command. This chip has its bootloader first,
        // so the application starts at 0x2000, right after bootloader_end, and flash_end equals
        // memory_end.
        QTest::newRow("read forced binary user page")
            << QStringList{"at32uc3a0512", "read", "--user", "--bin", "--force"} << 0
            << "segment=6 bin=1 force=1 bootloader_end=0x1FFF flash_start=0x2000 flash_end=0x7FFFF "
               "memory_end=0x7FFFF "
               "initial_abort=0"
            << none << false;
        // The file name follows an option here and is still found, because recognized options are
        // consumed before the remaining argument is taken as the file.
        QTest::newRow("flash eeprom forced")
            << QStringList{"atxmega32a4u", "flash", "--eeprom", "eeprom.hex", "--force"} << 0
            << "command=2 segment=1 force=1" << none << false;
        QTest::newRow("updater flash line")
            << QStringList{"atxmega256a3u", "flash", "fw.hex", "--ignore-outside",
                           "--suppress-bootloader-mem"}
            << 0 << "target=61 chip_id=0x2FEC segment=0 ignore_outside=1 memory_end=0x41FFF" << none << false;
        QTest::newRow("flash without a file") << QStringList{"atxmega32a4u", "flash"} << -8 << ""
                                              << QStringList{"flash filename is missing", usage} << false;
        QTest::newRow("flash with two files") << QStringList{"atxmega32a4u", "flash", "a.hex", "b.hex"} << -6
                                              << "" << QStringList{usage} << false;
        QTest::newRow("erase takes no data")
            << QStringList{"atxmega32a4u", "erase", "now"} << -6 << "" << QStringList{usage} << false;
        // The first --quiet is consumed and sets the field; the second is left over and counts as
        // unrecognized. The expected quiet=1 also shows that a refused line can leave the record
        // partly filled.
        QTest::newRow("repeated option")
            << QStringList{"atxmega32a4u", "read", "--quiet", "--quiet"} << -7 << "quiet=1"
            << QStringList{"unrecognized parameter", usage} << false;
        QTest::newRow("unknown option") << QStringList{"atxmega32a4u", "read", "--fast"} << -7 << ""
                                        << QStringList{"unrecognized parameter", usage} << false;
        // An option that exists but belongs to another command gives -5, unlike the unknown option
        // above, which gives -7.
        QTest::newRow("option of another command")
            << QStringList{"atxmega32a4u", "erase", "--bin"} << -5 << "" << QStringList{usage} << false;
        QTest::newRow("no-reset belongs to launch")
            << QStringList{"atxmega32a4u", "read", "--no-reset"} << -5 << "" << QStringList{usage} << false;
        QTest::newRow("launch without reset") << QStringList{"atxmega32a4u", "launch", "--no-reset"} << 0
                                              << "command=15 no_reset=1" << none << false;

        // The level must be consumed along with its option, or 300 would remain as stray data for
        // launch. The error lines are not compared because a debug level brings trace output; the
        // dump has its own golden file.
        QTest::newRow("debug as the next argument")
            << QStringList{"atxmega32a4u", "launch", "--debug", "300"} << 0 << "debug=300" << any << false;
        QTest::newRow("debug in the same argument")
            << QStringList{"atxmega32a4u", "launch", "--debug=0x10"} << 0 << "debug=16" << any << false;
        QTest::newRow("debug with letters") << QStringList{"atxmega32a4u", "launch", "--debug=abc"} << -5
                                            << "debug=0" << QStringList{usage} << false;
        // 4294967297 is 2 to the power of 32, plus 1, so cutting it to 32 bits would give a
        // plausible level of 1. Expecting 0 shows that the level stayed untouched.
        QTest::newRow("debug overflowing an int")
            << QStringList{"atxmega32a4u", "launch", "--debug=4294967297"} << -5 << "debug=0"
            << QStringList{usage} << false;
        QTest::newRow("debug without its level")
            << QStringList{"atxmega32a4u", "launch", "--debug"} << -5 << "" << QStringList{usage} << false;

        // Two hexadecimal digits make one byte, so 0A1b gives the two bytes 0x0A and 0x1B, and the
        // number after the colon is the offset, 16. Upper and lower case digits may be mixed.
        QTest::newRow("serial data") << QStringList{"atxmega32a4u", "flash", "fw.hex", "--serial=0A1b:16"}
                                     << 0 << "serial_offset=16 serial_length=2"
                                     << QStringList{"Success getting serial number"} << false;
        QTest::newRow("serial with odd digits")
            << QStringList{"atxmega32a4u", "flash", "fw.hex", "--serial=0A1:16"} << -5 << ""
            << QStringList{"There must be an even number of hexdigits in the serial data", usage} << false;
        QTest::newRow("serial with a bad digit")
            << QStringList{"atxmega32a4u", "flash", "fw.hex", "--serial=0G:16"} << -5 << ""
            << QStringList{"other character: 'G'", usage} << false;
        QTest::newRow("serial without an offset")
            << QStringList{"atxmega32a4u", "flash", "fw.hex", "--serial=0A"} << -5 << "" << QStringList{usage}
            << false;
        QTest::newRow("serial offset not a number")
            << QStringList{"atxmega32a4u", "flash", "fw.hex", "--serial=0A:x"} << -5 << ""
            << QStringList{"sscanf failed", usage} << false;
        QTest::newRow("serial offset overflowing a long")
            << QStringList{"atxmega32a4u", "flash", "fw.hex", "--serial=0A:99999999999999999999"} << -5 << ""
            << QStringList{"sscanf failed", usage} << false;
        // The numbers in the message are command values: 16 is read and 2 is flash, the same
        // values that the command field has in other rows.
        QTest::newRow("serial with a read")
            << QStringList{"atxmega32a4u", "read", "--serial=0A:1"} << -5 << ""
            << QStringList{"command did not match: 16    flash: 2", usage} << false;

        QTest::newRow("setfuse without data")
            << QStringList{"at32uc3a0512", "setfuse"} << -6 << "" << QStringList{usage} << false;
        QTest::newRow("setfuse by name") << QStringList{"at32uc3a0512", "setfuse", "bootprot", "3"} << 0
                                         << "command=11 name=2 value=3" << none << false;
        QTest::newRow("configure with a negative value")
            << QStringList{"at89c5131", "configure", "BSB", "-1"} << -6 << "" << QStringList{usage} << false;
        QTest::newRow("configure") << QStringList{"at89c5131", "configure", "hsb", "0x7f"} << 0
                                   << "command=5 name=4 value=127 bootloader_start=0xF400 memory_end=0xFFFF"
                                   << none << false;
        QTest::newRow("get by name") << QStringList{"atxmega32a4u", "get", "Product-Name"} << 0
                                     << "command=6 name=9" << none << false;
        QTest::newRow("get an unknown name")
            << QStringList{"atxmega32a4u", "get", "colour"} << -6 << "" << QStringList{usage} << false;
        // Both get and getfuse store their result in get_args.name, but each looks the text up
        // among its own names, so equal numbers from the two commands do not mean the same thing.
        QTest::newRow("getfuse uses the fuse names")
            << QStringList{"at32uc3a0512", "getfuse", "ISP_FORCE"} << 0 << "name=8" << none << false;
        QTest::newRow("stm32 regions") << QStringList{"stm32f4_B", "read"} << 0
                                       << "target=77 vendor_id=0x0483 chip_id=0xDF11 flash_end=0x1FFFF "
                                          "memory_end=0x1FFFF initial_abort=0"
                                       << none << false;

        QTest::newRow("version") << QStringList{"--VERSION"} << 1 << "" << QStringList{usage} << false;
        QTest::newRow("help") << QStringList{"-h"} << 1 << "" << QStringList{usage} << false;
        QTest::newRow("html list") << QStringList{"--targets-html"} << 1 << "" << none << true;
        QTest::newRow("other single argument")
            << QStringList{"atxmega32a4u"} << -1 << ""
            << QStringList{usage, "Type 'dfu-engine --help'    for a list of commands"} << false;
        // With no arguments the vector still holds the program name, so argc is 1 here.
        QTest::newRow("nothing at all") << QStringList{} << -1 << "" << QStringList{usage} << false;
    }

    void commandLine() {
        QFETCH(QStringList, args);
        QFETCH(int, rc);
        QFETCH(QString, fields);
        QFETCH(QStringList, errors);
        QFETCH(bool, listOnStdout);

        Parsed p;
        {
            ArgumentVector vector(args);
            p.capture.begin();
            p.rc = parse_engine_arguments(&p.args, vector.argc(), vector.argv.data());
            // The fields are copied out as plain numbers, so the comparisons below and after this
            // block do not depend on the argument vector, which ends with the block.
            const Fields actual = fieldsOf(p.args);
            // The capture ends before the first comparison, because a failing QCOMPARE returns
            // from the function at once and would otherwise leave the engine writing into an
            // object that is gone.
            p.capture.end();
            QCOMPARE(p.rc, rc);
            const Fields expected = parseExpected(fields);
            for (auto it = expected.begin(); it != expected.end(); ++it) {
                QVERIFY2(actual.contains(it.key()), qPrintable(it.key()));
                // Both sides are turned into text of the form name=hex, so that a failure names
                // the field and shows addresses in readable form.
                QCOMPARE(QString("%1=%2").arg(it.key()).arg(actual[it.key()], 0, 16),
                         QString("%1=%2").arg(it.key()).arg(it.value(), 0, 16));
            }
        }
        const QStringList lines = p.capture.errorLines();
        // Given lines are compared only with the start of the output, so one usage line stands for
        // the whole usage. The empty case needs its own branch: an empty prefix would match any
        // output, whereas here it has to mean silence.
        if (errors != QStringList{"*"}) {
            if (errors.isEmpty())
                QCOMPARE(lines, QStringList());
            else
                QCOMPARE(lines.mid(0, errors.size()), errors);
        }
        QCOMPARE(p.capture.output.contains("based controllers:"), listOnStdout);
    }

    // A file name keeps its text although its argument was consumed.
    void fileNameSurvivesConsumption() {
        // The file name is only a pointer into the argument storage, so this test uses parse(),
        // which keeps that storage alive inside the result.
        Parsed p = parse({"atxmega32a4u", "flash", "--eeprom", "eeprom.hex", "--force"});
        QCOMPARE(p.rc, 0);
        QCOMPARE(QByteArray(p.args.com_args.flash_args.file), QByteArray("eeprom.hex"));
    }

    void serialBytes() {
        ArgumentVector vector({"atxmega32a4u", "flash", "fw.hex", "--serial=0A1b:16"});
        engine_arguments args{};
        EngineCapture capture;
        capture.begin();
        QCOMPARE(parse_engine_arguments(&args, vector.argc(), vector.argv.data()), 0);
        capture.end();
        const flash_arguments& flash = args.com_args.flash_args;
        // The explicit lengths matter: serial data are raw bytes that may include a zero, which
        // would end a plain C string early.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(flash.serial_data), int(flash.serial_length)),
                 QByteArray("\x0A\x1B", 2));
        QCOMPARE(flash.serial_offset, 16L);
    }

    // A trace shows only above its level, prefixed with the unit's file
    // name (not its path) and the line.
    void traceLevels() {
        EngineCapture capture;
        capture.begin();
        // A trace is shown when its own level is strictly below the current one. Setting one more
        // than ENGINE_TRACE_COMMAND is thus the smallest setting that shows that trace while
        // hiding the next level.
        engine_set_debug_level(ENGINE_TRACE_COMMAND + 1);
        // The expected line number is that of the very next line, so nothing may be inserted
        // between this line and the trace.
        const int shownLine = __LINE__ + 1;
        ENGINE_TRACE(ENGINE_TRACE_COMMAND, "shown %d\n", 1);
        ENGINE_TRACE(ENGINE_TRACE_COMMAND + 1, "hidden\n");
        capture.end();
        QCOMPARE(capture.errorText, QString("tst_dfu_arguments.cpp:%1: shown 1\n").arg(shownLine).toLatin1());
        capture.begin();
        // The level set during the first capture must not reach the second, or a run with --debug
        // would make later runs talkative.
        QCOMPARE(engine_debug_level(), 0);
        ENGINE_TRACE(ENGINE_TRACE_COMMAND, "hidden\n");
        capture.end();
        QCOMPARE(capture.errorText, QByteArray());
    }

    // Any mix of known tokens parses to a defined answer; run under the
    // address sanitizer this also checks every read and in-place write.
    void arbitraryLines() {
        // The mix holds valid targets, commands and options next to broken forms such as an empty
        // level, an odd digit count, a lone colon and an empty argument. Their order in a line is
        // random, so valid tokens also land in the wrong places.
        const QStringList tokens{"atxmega32a4u",
                                 "AT32UC3A0512:1,2",
                                 "stm32f4_G",
                                 "at89c5131",
                                 "read",
                                 "flash",
                                 "flash-user",
                                 "erase",
                                 "get",
                                 "setfuse",
                                 "configure",
                                 "bin2hex",
                                 "hex2bin",
                                 "launch",
                                 "--quiet",
                                 "--force",
                                 "--user",
                                 "--eeprom",
                                 "--bin",
                                 "--debug",
                                 "--debug=",
                                 "--debug=-3",
                                 "--serial=",
                                 "--serial=0a:",
                                 "--serial=00ff:-1",
                                 "--serial=abc",
                                 "--no-reset",
                                 "--erase-first",
                                 "BSB",
                                 "ISP_FORCE",
                                 "0x100",
                                 "-1",
                                 "",
                                 ":",
                                 "--targets",
                                 "/nonexistent/file"};
        // The fixed seed produces the same 3000 lines on each run with the same list, so a failure
        // can be repeated. Adding or removing a token changes the whole sequence.
        QRandomGenerator random(12345);
        for (int round = 0; round < 3000; ++round) {
            QStringList args;
            // The upper bound is exclusive, giving 0 to 6 arguments, which includes the line with
            // nothing but the program name.
            const int count = int(random.bounded(7));
            for (int i = 0; i < count; ++i)
                args << tokens[int(random.bounded(qsizetype(tokens.size())))];
            Parsed p = parse(args);
            QVERIFY2(p.rc >= -8 && p.rc <= 1, qPrintable(args.join(' ')));
            // Acceptance is a promise to the caller: a return of 0 means that both a command and a
            // target were set. Refused lines carry no such promise.
            if (p.rc == 0)
                QVERIFY2(p.args.command != CMD_NONE && p.args.target < ENGINE_NO_TARGET,
                         qPrintable(args.join(' ')));
        }
    }

    void nullRecord() {
        // The same argument with a valid record would return 1, so the -1 can only come from the
        // missing record.
        ArgumentVector vector({"--version"});
        QCOMPARE(parse_engine_arguments(nullptr, vector.argc(), vector.argv.data()), -1);
    }

    void goldenTexts_data() {
        QTest::addColumn<QStringList>("args");
        // Requested lists go to standard output, where they can be piped, while help and dumps go
        // to the error stream.
        QTest::addColumn<bool>("onStdout");
        QTest::addColumn<QString>("file");
        QTest::newRow("usage") << QStringList{"--help"} << false << "usage.txt";
        QTest::newRow("short help") << QStringList{"--what"} << false << "short-help.txt";
        QTest::newRow("plain list") << QStringList{"--targets"} << true << "targets.txt";
        QTest::newRow("troff list") << QStringList{"--targets-tex"} << true << "targets-tex.txt";
        QTest::newRow("html list") << QStringList{"--Targets-HTML"} << true << "targets-html.txt";
        // The dump comes before the usage of a rejected line, so a line
        // that is accepted shows it alone.
        QTest::newRow("dump") << QStringList{"atxmega256a3u", "flash",     "--quiet",
                                             "--debug=2",     "image.hex", "--suppress-validation"}
                              << false << "dump-flash.txt";
    }

    void goldenTexts() {
        QFETCH(QStringList, args);
        QFETCH(bool, onStdout);
        QFETCH(QString, file);
        Parsed p = parse(args);
        // The comparison covers each byte, line ends included. A golden file that cannot be opened
        // yields a text naming it, so the mismatch tells which file is absent.
        QCOMPARE(onStdout ? p.capture.output : p.capture.errorText, golden(qPrintable(file)));
        if (onStdout)
            QCOMPARE(p.capture.errorText, QByteArray());
    }

    void dumpOfAnUnmatchedLine() {
        Parsed p = parse({"nochip", "read", "--debug=5"});
        QCOMPARE(p.rc, -3);
        // The debug option was never reached, so no dump is printed.
        QCOMPARE(p.capture.errorLines(), QStringList{"Unsupported target 'nochip'."});
        // A refused target prints exactly the list that --targets prints, so both are held to the
        // same golden file.
        QCOMPARE(p.capture.output, golden("targets.txt"));
    }

    void targetTableInvariants() {
        int rows = 0;
        QSet<int> ids;
        QSet<QString> names;
        // The table ends with a row whose name is null, and that row is not counted.
        for (const target_entry* row = target_table; row->name; ++row, ++rows) {
            const QString name = QString::fromLatin1(row->name);
            ids.insert(row->target);
            // Names are compared in lower case because matching ignores case: two entries that
            // differ only in capitals would hide one another.
            names.insert(name.toLower());
            // The page size is tested first, since a zero would make the remainder a division by
            // zero. Flash has to consist of whole pages. An EEPROM size of 0 means the chip has
            // none, and its page size is then not looked at.
            QVERIFY2(row->flash_page_size > 0 && row->flash_size % row->flash_page_size == 0, row->name);
            if (row->eeprom_size)
                QVERIFY2(row->eeprom_page_size > 0 && row->eeprom_size % row->eeprom_page_size == 0,
                         row->name);
            // This works in both directions: the vendor number belongs to the STM32 rows and to no
            // other family.
            QCOMPARE(row->vendor_id == 0x0483, row->device_type == ADC_STM32);

            // Each entry must find itself as written, in capitals and with a bus suffix. Getting
            // another row's target back would mean that an earlier entry catches the name.
            for (const QString& text : {name, name.toUpper(), name + QStringLiteral(":1,0")}) {
                engine_arguments args{};
                QVERIFY2(match_target(&args, text.toLatin1().constData(), target_table) == 0,
                         qPrintable(text));
                QCOMPARE(args.target, row->target);
                QCOMPARE(args.chip_id, row->chip_id);
                QCOMPARE(args.bus_id, uint16_t(text.contains(':') ? 1 : 0));
            }
            engine_arguments args{};
            match_target(&args, row->name, target_table);
            QVERIFY2(args.memory_end >= args.flash_end && args.flash_end > args.flash_start, row->name);
            // The end addresses are inclusive, hence the added 1: 0 to 0x7FFF is 0x8000 bytes, and
            // 0x8000 to 0x8FFF is 0x1000. A chip without a bootloader has its start one past its
            // end, which gives 0.
            const uint32_t application = args.flash_end - args.flash_start + 1;
            const uint32_t bootloader = args.bootloader_end + 1 - args.bootloader_start;
            QCOMPARE(bootloader, row->bootloader_size);
            // When the bootloader is cut out of the flash, the two parts must add up to the flash
            // size, as in 0x7000 + 0x1000 = 0x8000. A bootloader placed after the flash comes on
            // top of that size, so the sum does not apply.
            if (row->bootloader_placement != BOOTLOADER_AFTER_FLASH && row->bootloader_placement < 4)
                QCOMPARE(application + bootloader, row->flash_size);
        }
        QCOMPARE(rows, ENGINE_TARGET_COUNT);
        // As many different numbers as rows, with 0 the smallest and the count less 1 the largest,
        // leave no gap: the target numbers run exactly from 0 to ENGINE_TARGET_COUNT - 1.
        QCOMPARE(ids.size(), ENGINE_TARGET_COUNT);
        QCOMPARE(*std::min_element(ids.begin(), ids.end()), 0);
        QCOMPARE(*std::max_element(ids.begin(), ids.end()), ENGINE_TARGET_COUNT - 1);
        QCOMPARE(names.size(), ENGINE_TARGET_COUNT);
    }

    void bootloaderPlacements_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<uint>("flashStart");
        QTest::addColumn<uint>("flashEnd");
        QTest::addColumn<uint>("bootStart");
        QTest::addColumn<uint>("bootEnd");
        QTest::addColumn<uint>("memoryEnd");
        QTest::newRow("after the flash") << "atxmega32a4u" << 0u << 0x7FFFu << 0x8000u << 0x8FFFu << 0x8FFFu;
        QTest::newRow("after the flash, large")
            << "atxmega256a3u" << 0u << 0x3FFFFu << 0x40000u << 0x41FFFu << 0x41FFFu;
        QTest::newRow("at the start") << "at32uc3a0512" << 0x2000u << 0x7FFFFu << 0u << 0x1FFFu << 0x7FFFFu;
        QTest::newRow("at the top") << "atmega32u4" << 0u << 0x6FFFu << 0x7000u << 0x7FFFu << 0x7FFFu;
        // The bootloader has a fixed address apart from the application, with unused addresses
        // from 0x4000 to 0xF3FF between them. Here memory_end follows the bootloader, not the
        // application.
        QTest::newRow("absolute") << "at89c5130" << 0u << 0x3FFFu << 0xF400u << 0xFFFFu << 0xFFFFu;
        // No bootloader is expressed as an empty range: its start, 0x100000, is one past its end,
        // 0xFFFFF. Code that computes a length as end + 1 - start then gets 0.
        QTest::newRow("none after the flash")
            << "stm32f4_G" << 0u << 0xFFFFFu << 0x100000u << 0xFFFFFu << 0xFFFFFu;
    }

    void bootloaderPlacements() {
        QFETCH(QString, name);
        engine_arguments args{};
        QCOMPARE(match_target(&args, name.toLatin1().constData(), target_table), 0);
        QCOMPARE(args.memory_start, 0u);
        QTEST(args.flash_start, "flashStart");
        QTEST(args.flash_end, "flashEnd");
        QTEST(args.bootloader_start, "bootStart");
        QTEST(args.bootloader_end, "bootEnd");
        QTEST(args.memory_end, "memoryEnd");
    }

    // Size, page size and Intel HEX address of each memory, by family and
    // by what the image is for (program, read back, bin2hex).
    void segmentLayouts_data() {
        QTest::addColumn<int>("family");
        QTest::addColumn<int>("segment");
        QTest::addColumn<int>("use");
        QTest::addColumn<bool>("known");
        QTest::addColumn<uint>("size");
        QTest::addColumn<uint>("pageSize");
        QTest::addColumn<uint>("offset");
        const int flash = ENGINE_SEGMENT_FLASH;
        const int eeprom = ENGINE_SEGMENT_EEPROM;
        const int user = ENGINE_SEGMENT_USER;
        // The record below: flash to 0x8FFF in 0x100-byte pages, 0x400
        // bytes of EEPROM in 0x20-byte pages.
        const struct {
            const char* name;
            int family, segment, use;
            // The offset depends on family, memory and use together. AVR32 flash is programmed
            // from 0 but read back and converted at 0x80000000, and its EEPROM moves only for
            // conversion. STM32 flash keeps one address for the three uses, and the user page has
            // the same address in both families listed.
            uint offset;
        } rows[] = {
            {"XMEGA flash, programmed", ADC_XMEGA, flash, SEGMENT_PROGRAM, 0},
            {"XMEGA flash, read", ADC_XMEGA, flash, SEGMENT_READ, 0},
            {"XMEGA flash, converted", ADC_XMEGA, flash, SEGMENT_CONVERT, 0},
            {"XMEGA EEPROM, converted", ADC_XMEGA, eeprom, SEGMENT_CONVERT, 0},
            {"AVR32 flash, programmed", ADC_AVR32, flash, SEGMENT_PROGRAM, 0},
            {"AVR32 flash, read", ADC_AVR32, flash, SEGMENT_READ, 0x80000000u},
            {"AVR32 flash, converted", ADC_AVR32, flash, SEGMENT_CONVERT, 0x80000000u},
            {"AVR32 EEPROM, read", ADC_AVR32, eeprom, SEGMENT_READ, 0},
            {"AVR32 EEPROM, converted", ADC_AVR32, eeprom, SEGMENT_CONVERT, 0x80000000u},
            {"STM32 flash, programmed", ADC_STM32, flash, SEGMENT_PROGRAM, 0x08000000u},
            {"STM32 flash, read", ADC_STM32, flash, SEGMENT_READ, 0x08000000u},
            {"STM32 flash, converted", ADC_STM32, flash, SEGMENT_CONVERT, 0x08000000u},
            {"AVR32 user page, programmed", ADC_AVR32, user, SEGMENT_PROGRAM, 0x80800000u},
            {"XMEGA user page, converted", ADC_XMEGA, user, SEGMENT_CONVERT, 0x80800000u},
        };
        for (const auto& row : rows) {
            // The sizes follow from the record that segmentLayouts fills: flash ends at 0x8FFF
            // inclusive, so it has 0x9000 bytes, and the EEPROM size is taken over as it is. The
            // user page is a single flash page of 0x100 bytes. These numbers and that record have
            // to be changed together.
            const uint size = row.segment == flash ? 0x9000u : row.segment == eeprom ? 0x400u : 0x100u;
            const uint page = row.segment == eeprom ? 0x20u : 0x100u;
            QTest::newRow(row.name) << row.family << row.segment << row.use << true << size << page
                                    << row.offset;
        }
        QTest::newRow("no memory as segment 2")
            << int(ADC_XMEGA) << 2 << int(SEGMENT_PROGRAM) << false << 0u << 0u << 0u;
    }

    void segmentLayouts() {
        QFETCH(int, family);
        QFETCH(int, segment);
        QFETCH(int, use);
        engine_arguments args{};
        args.device_type = family;
        args.memory_end = 0x8FFF;
        args.flash_page_size = 0x100;
        args.eeprom_size = 0x400;
        args.eeprom_page_size = 0x20;
        segment_layout layout{};
        const bool known = segment_layout_for(&args, segment, segment_use(use), &layout);
        QTEST(known, "known");
        // For an unknown segment only the refusal is checked; the contents of the layout are not
        // compared then.
        if (!known)
            return;
        QTEST(uint(layout.size), "size");
        QTEST(uint(layout.page_size), "pageSize");
        QTEST(uint(layout.offset), "offset");
    }
};

// The generated main provides a QCoreApplication but no GUI. The moc output is included below it
// because the test class, with its Q_OBJECT macro, is defined in a source file and not in a
// header.
QTEST_GUILESS_MAIN(TestDfuArguments)
#include "tst_dfu_arguments.moc"

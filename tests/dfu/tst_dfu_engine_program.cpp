// The engine driven end to end through its command-line program.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "engine_process.h"
#include "golden_file.h"

namespace {

using Outcome = EngineOutcome;

// An empty `workDir` or `input` is handed on as it is. A run gets 30 seconds, given in
// milliseconds.
Outcome runEngine(const QStringList& args, const QString& workDir = QString(),
                  const QByteArray& input = QByteArray()) {
    EngineRun run;
    run.workDir = workDir;
    run.input = input;
    run.timeoutMs = 30000;
    return runEngineProgram(args, run);
}

// QFile buffers what it writes, so `write` can report the full size before the bytes are on disk.
// The flush makes a late failure count, and a short write gives false too.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

} // namespace

class TestDfuEngineProgram : public QObject {
    Q_OBJECT

private slots:
    void answersWithoutADevice_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<QByteArray>("out");
        QTest::newRow("version") << QStringList{"--version"} << 0 << QByteArray("dfu-engine 1.1.0\n")
                                 << QByteArray();
        QTest::newRow("targets") << QStringList{"--targets"} << 0 << QByteArray() << golden("targets.txt");
        // The complaint goes to the error stream and the target list to the output. That list is
        // the same golden text as for `--targets`, but the exit code is 2 instead of 0.
        QTest::newRow("unknown target")
            << QStringList{"nochip", "read"} << 2 << QByteArray("Unsupported target 'nochip'.\n")
            << golden("targets.txt");
        QTest::newRow("no boot loader on the bus")
            << QStringList{"atxmega32a4u", "read"} << 3 << QByteArray("dfu-engine: no device present.\n")
            << QByteArray();
    }

    void answersWithoutADevice() {
        QFETCH(QStringList, args);
        const Outcome o = runEngine(args);
        QTEST(o.exitCode, "exitCode");
        QTEST(o.err, "err");
        QTEST(o.out, "out");
    }

    // A conversion ends the run with success and never looks for a device.
    void bin2hexOfThreeBytes() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath("three.bin");
        QVERIFY(writeFile(file, "abc"));
        const Outcome o = runEngine({"atxmega32a4u", "bin2hex", file});
        QCOMPARE(o.exitCode, 0);
        QCOMPARE(o.err, QByteArray("Read 0x3 bytes, making hex with address offset 0x0.\n"));
        // The record holds count 03, address 0000, type 00 and the bytes 61 62 63. They add up to
        // 0x129, and the checksum D7 is the two's complement of the low byte 29.
        QCOMPARE(o.out, QByteArray(":03000000616263D7\n:00000001FF\n"));
    }

    void hex2binFillsGaps() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath("gap.hex");
        // One byte, 0x11, lies at address 0 and one, 0x22, at address 3. Addresses 1 and 2 are in
        // no record and must come out as 0xFF, so two data bytes make four.
        QVERIFY(writeFile(file, ":0100000011EE\n:0100030022DA\n:00000001FF\n"));
        const Outcome o = runEngine({"atxmega32a4u", "hex2bin", file, "--quiet"});
        QCOMPARE(o.exitCode, 0);
        QCOMPARE(o.out, QByteArray("\x11\xFF\xFF\x22", 4));
    }

    // The engine runs inside the program: it must never read the program's
    // standard input, so "STDIN" is just the name of a file.
    void stdinIsAnOrdinaryName() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(writeFile(dir.filePath("STDIN"), "xyz"));
        // The file holds "xyz" and the input "abc", so the output tells which was read: 78 79 7A
        // can only come from the file. The relative name is found through the working directory.
        const Outcome o = runEngine({"atxmega32a4u", "bin2hex", "STDIN", "--quiet"}, dir.path(), "abc");
        QCOMPARE(o.exitCode, 0);
        QCOMPARE(o.out, QByteArray(":0300000078797A92\n:00000001FF\n"));
    }

    void failedConversion() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const Outcome o = runEngine({"atxmega32a4u", "bin2hex", dir.filePath("absent.bin")});
        QCOMPARE(o.exitCode, 2);
        // Only the start of the message is compared, as the temporary directory has another name
        // in each run.
        QVERIFY(o.err.startsWith("Error opening "));
        QCOMPARE(o.out, QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestDfuEngineProgram)
#include "tst_dfu_engine_program.moc"

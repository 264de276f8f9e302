// The firmware updater's engine steps, as command lines of the engine's own
// program, on the drop-in libusb: one simulated boot loader whose memories
// live in a file, so the steps act on one chip as they would on the bench.
// The read-backs are checked with srec_cat.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "atmel_fixture.h"
#include "engine_process.h"

using namespace orvsim;

class TestAtmelProgram : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    QString path(const QString& name) const { return dir_.filePath(name); }

    EngineOutcome engine(const QByteArray& busConfig, const QStringList& args) {
        if (!writeFile(path(QStringLiteral("bus.cfg")), busConfig))
            return {};
        return runEngineProgram(args, {path(QStringLiteral("bus.cfg"))});
    }

private slots:
    void initTestCase() {
        // The oracle is part of the test: without it the test fails, it does
        // not pass unseen.
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("srec_cat")).isEmpty(),
                 "srec_cat (Debian package srecord) is not installed");
    }

    void updateSequence_data() {
        QTest::addColumn<QByteArray>("chip");
        QTest::newRow("atxmega32a4u") << QByteArray("atxmega32a4u");
        QTest::newRow("atxmega256a3u") << QByteArray("atxmega256a3u");
    }

    // Preserve the calibration: read the EEPROM back, erase, program the new
    // flash (whose file also holds a boot loader), program the read-back,
    // read the flash, start the application.
    void updateSequence() {
        QFETCH(QByteArray, chip);
        const XmegaLayout* layout = xmegaLayout(chip.toStdString());
        const QString memoryFile = path(QString::fromLatin1(chip) + QStringLiteral(".mem"));
        QFile::remove(memoryFile);
        const QByteArray bus = "[bootloader]\nchip = " + chip +
                               "\nerase_polls = 1\nmemory_file = " + memoryFile.toLocal8Bit() + "\n";
        const XmegaMemory fresh(*layout);

        // The new firmware, with a boot loader image above the flash.
        const QByteArray firmware = imagePattern(layout->flashSize + 0x200, 3);
        const QString firmwareFile = path(QStringLiteral("firmware.hex"));
        QVERIFY(writeFile(firmwareFile, intelHexOf(firmware)));

        const QString target = QString::fromLatin1(chip);
        EngineOutcome read = engine(bus, {target, QStringLiteral("read"), QStringLiteral("--eeprom")});
        QCOMPARE(read.exitCode, 0);
        const QString calibrationFile = path(QStringLiteral("calibration.eep"));
        QVERIFY(writeFile(calibrationFile, read.out));
        // The read-back equals the chip's EEPROM byte for byte.
        QCOMPARE(srecBinary(calibrationFile), toBytes(fresh.eeprom()));

        const QList<QStringList> steps{
            {target, QStringLiteral("erase")},
            {target, QStringLiteral("flash"), firmwareFile, QStringLiteral("--ignore-outside"),
             QStringLiteral("--suppress-bootloader-mem")},
            {target, QStringLiteral("flash"), QStringLiteral("--eeprom"), calibrationFile,
             QStringLiteral("--force")},
        };
        for (const QStringList& step : steps) {
            const EngineOutcome outcome = engine(bus, step);
            QVERIFY2(outcome.exitCode == 0, outcome.err.constData());
        }

        const EngineOutcome flash = engine(bus, {target, QStringLiteral("read")});
        QCOMPARE(flash.exitCode, 0);
        const QString flashFile = path(QStringLiteral("flash.hex"));
        QVERIFY(writeFile(flashFile, flash.out));
        QCOMPARE(srecBinary(flashFile), firmware.left(layout->flashSize));

        const EngineOutcome launch = engine(bus, {target, QStringLiteral("launch")});
        QVERIFY2(launch.exitCode == 0, launch.err.constData());
        // The boot loader has left: nothing answers any more.
        const EngineOutcome after = engine("", {target, QStringLiteral("launch")});
        QCOMPARE(after.exitCode, 3);
        QCOMPARE(after.err, QByteArray("dfu-engine: no device present.\n"));

        // The chip: the new application, its own boot loader, its calibration.
        const QByteArray memory = readFile(memoryFile);
        const qsizetype flashSize = qsizetype(fresh.flash().size());
        QCOMPARE(memory.size(), flashSize + qsizetype(fresh.eeprom().size()));
        QCOMPARE(memory.left(layout->flashSize), firmware.left(layout->flashSize));
        QCOMPARE(memory.mid(layout->flashSize, layout->bootSize), toBytes(fresh.flash(), layout->flashSize));
        QCOMPARE(memory.mid(flashSize), toBytes(fresh.eeprom()));
    }
};

QTEST_GUILESS_MAIN(TestAtmelProgram)
#include "tst_atmel_program.moc"

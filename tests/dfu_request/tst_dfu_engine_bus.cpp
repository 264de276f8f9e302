// The engine's command-line program on the drop-in libusb, with the
// simulated bus set up from a configuration file.
#include <QTemporaryDir>
#include <QtTest>

#include "engine_process.h"

class TestDfuEngineBus : public QObject {
    Q_OBJECT

    static EngineOutcome run(const QByteArray& busConfig, const QStringList& args) {
        QTemporaryDir dir;
        const QString config = dir.filePath(QStringLiteral("bus.cfg"));
        QFile file(config);
        if (!dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(busConfig) != busConfig.size() ||
            !file.flush())
            return {};
        file.close();
        return runEngineProgram(args, {config});
    }

private slots:
    // The system's own libusb, with no bus at all, also finds no device: the
    // row with the boot loader asked for shows that the program runs on the
    // drop-in and reads the bus file, so the rows that find nothing find
    // nothing for the reason they name.
    void bus_data() {
        QTest::addColumn<QByteArray>("busConfig");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("err");
        const QByteArray none("dfu-engine: no device present.\n");
        QTest::newRow("nothing on the bus")
            << QByteArray() << QStringList{"atxmega32a4u", "read"} << 3 << none;
        // A boot loader with other ids is not the one asked for.
        QTest::newRow("the other chip's boot loader") << QByteArray("[bootloader]\nchip = atxmega256a3u\n")
                                                      << QStringList{"atxmega32a4u", "launch"} << 3 << none;
        QTest::newRow("the chip's own boot loader")
            << QByteArray("[bootloader]\nchip = atxmega32a4u\n") << QStringList{"atxmega32a4u", "launch"} << 0
            << QByteArray();
    }

    void bus() {
        QFETCH(QByteArray, busConfig);
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, err);
        const EngineOutcome outcome = run(busConfig, args);
        QVERIFY2(outcome.exitCode == exitCode, outcome.err.constData());
        QCOMPARE(outcome.err, err);
    }
};

QTEST_GUILESS_MAIN(TestDfuEngineBus)
#include "tst_dfu_engine_bus.moc"

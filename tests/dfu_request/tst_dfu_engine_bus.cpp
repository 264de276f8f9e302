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
    void emptyBus_data() {
        QTest::addColumn<QByteArray>("busConfig");
        QTest::addColumn<QStringList>("args");
        QTest::newRow("nothing on the bus") << QByteArray() << QStringList{"atxmega32a4u", "read"};
        // A boot loader with other ids is not the one asked for.
        QTest::newRow("the other chip's boot loader")
            << QByteArray("[bootloader]\nchip = atxmega256a3u\n") << QStringList{"atxmega32a4u", "launch"};
    }

    void emptyBus() {
        QFETCH(QByteArray, busConfig);
        QFETCH(QStringList, args);
        const EngineOutcome outcome = run(busConfig, args);
        QCOMPARE(outcome.exitCode, 3);
        QCOMPARE(outcome.err, QByteArray("dfu-engine: no device present.\n"));
    }
};

QTEST_GUILESS_MAIN(TestDfuEngineBus)
#include "tst_dfu_engine_bus.moc"

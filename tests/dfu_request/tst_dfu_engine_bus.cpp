// The engine's command-line program on the drop-in libusb, with the
// simulated bus set up from a configuration file.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestDfuEngineBus : public QObject {
    Q_OBJECT

    struct Outcome {
        int exitCode = -1;
        QByteArray err;
    };

    static Outcome run(const QByteArray& busConfig, const QStringList& args)
    {
        QTemporaryDir dir;
        const QString config = dir.filePath(QStringLiteral("bus.cfg"));
        QFile file(config);
        if (!dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(busConfig) != busConfig.size()
            || !file.flush())
            return {};
        file.close();

        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ORV_SIM_CONFIG"), config);
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral(ORV_SIM_LIBUSB_DIR));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(ORV_DFU_ENGINE_PROGRAM), args);
        Outcome outcome;
        if (!process.waitForStarted(10000))
            return outcome;
        process.closeWriteChannel();
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished(5000);
            return outcome;
        }
        outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        outcome.err = process.readAllStandardError();
        return outcome;
    }

private slots:
    void emptyBus_data()
    {
        QTest::addColumn<QByteArray>("busConfig");
        QTest::addColumn<QStringList>("args");
        QTest::newRow("nothing on the bus") << QByteArray() << QStringList{"atxmega32a4u", "read"};
        // A boot loader with other ids is not the one asked for.
        QTest::newRow("the other chip's boot loader")
            << QByteArray("[bootloader]\nchip = atxmega256a3u\n") << QStringList{"atxmega32a4u", "launch"};
    }

    void emptyBus()
    {
        QFETCH(QByteArray, busConfig);
        QFETCH(QStringList, args);
        const Outcome outcome = run(busConfig, args);
        QCOMPARE(outcome.exitCode, 3);
        QCOMPARE(outcome.err, QByteArray("dfu-engine: no device present.\n"));
    }
};

QTEST_GUILESS_MAIN(TestDfuEngineBus)
#include "tst_dfu_engine_bus.moc"

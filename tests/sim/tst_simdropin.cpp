// The drop-in libusb-1.0.so.0 in another process: a libusb client built
// against the system's libusb runs on the simulated bus, set up by the file
// that ORV_SIM_CONFIG names.

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Runs a client program in a process of its own and judges the simulated bus by the text the
// client prints. Each test passes through run(), which puts the drop-in's directory on the library
// search path, writes the set-up file if there is one, waits for the client to end and returns its
// output. The tests then look for expected lines in that text. They share one temporary directory,
// whose sim.conf is written anew for each run that has a configuration.
class TestSimDropIn : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // Runs the client with the drop-in and `config` (none when null).
    QString run(const char* config, int* exitCode = nullptr, const QStringList& arguments = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LD_LIBRARY_PATH", DROPIN_DIR);
        // A value inherited from the caller's environment would otherwise give the null case a
        // set-up file.
        env.remove("ORV_SIM_CONFIG");
        if (config) {
            const QString path = dir.filePath("sim.conf");
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return {};
            f.write(config);
            f.close();
            env.insert("ORV_SIM_CONFIG", path);
        }
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(CLIENT, arguments);
        // After a time-out the second wait lets the killed process end; what it printed so far is
        // still returned.
        if (!p.waitForFinished(20000)) {
            p.kill();
            p.waitForFinished();
        }
        if (exitCode)
            *exitCode = p.exitCode();
        return QString::fromLatin1(p.readAllStandardOutput() + p.readAllStandardError());
    }

private slots:
    void runsOnTheSimulatedBus_data() {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QStringList>("expected");
        // A null QByteArray becomes a null pointer in run(), so the client starts with no set-up
        // file at all.
        QTest::newRow("default instrument")
            << QByteArray()
            << QStringList{"describe simulated bus", "devices 1", "device 16d0:06f9 bcd 0110",
                           "version 4 2.98", "registers 64 8"};
        QTest::newRow("chosen instrument")
            << QByteArray("[instrument]\nmodel = 0x21\nrevision = 2\nfirmware = 9.99\nregister.0 = 17\n")
            << QStringList{"device 16d0:06f9 bcd 0221", "version 4 9.99", "registers 64 17"};
        QTest::newRow("fault") << QByteArray("[instrument]\n[fault]\nkind = stall\nrequest = 'u'\n")
                               << QStringList{"version 4 2.98", "registers -9 -1"};
        // Not the same as no file: this one names no device, so the bus stays empty instead of
        // holding the default instrument.
        QTest::newRow("empty bus") << QByteArray("# no devices\n") << QStringList{"devices 0"};
    }

    void runsOnTheSimulatedBus() {
        QFETCH(QByteArray, config);
        QFETCH(QStringList, expected);
        const QString out = run(config.isNull() ? nullptr : config.constData());
        // The added newline ties the match to the end of a line: "devices 1" does not match
        // "devices 16".
        for (const QString& line : expected)
            QVERIFY2(out.contains(line + "\n"), qPrintable(out));
    }

    // The instrument's 0xBB brings up the boot loader of the same library.
    void bootloaderRequest() {
        QVERIFY2(HAS_BOOTLOADER, "no simulated boot loader in this build");
        const QString out = run("[instrument]\n", nullptr, {"bootloader"});
        QVERIFY2(out.contains("bootloader request 64\n"), qPrintable(out));
        QVERIFY2(out.contains("bootloader appeared\n"), qPrintable(out));
    }

    void badConfigurationStopsWithItsLine() {
        int code = 0;
        const QString out = run("[instrument]\nmodel = many\n", &code);
        QCOMPARE(code, 2);
        QVERIFY2(out.contains("line 1: [instrument] bad value for model: many"), qPrintable(out));
    }
};

QTEST_GUILESS_MAIN(TestSimDropIn)
#include "tst_simdropin.moc"

// orv-sim-serial as a person or another test starts it: the instrument and
// the line come from the drop-in's set-up file, named on the command line or
// by ORV_SIM_CONFIG, and a bad file stops it with the line at fault.

#include <QElapsedTimer>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Sends `command` and collects what comes back until `count` bytes are in or
// the port stays silent past the time-out.
QByteArray ask(QSerialPort& port, const QByteArray& command, int count, int timeoutMs = 2000) {
    if (!command.isEmpty()) {
        port.write(command);
        port.waitForBytesWritten(1000);
    }
    QByteArray reply;
    QElapsedTimer clock;
    clock.start();
    while (reply.size() < count && clock.elapsed() < timeoutMs) {
        if (port.bytesAvailable() > 0 || port.waitForReadyRead(10))
            reply += port.readAll();
    }
    return reply;
}

} // namespace

class TestSimSerialProgram : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(dir.isValid()); }
    void cleanup() {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            QVERIFY(process.waitForFinished(5000));
        }
    }

    void setUpFileChoosesTheInstrumentAndTheLine_data();
    void setUpFileChoosesTheInstrumentAndTheLine();
    void badFileStopsWithTheLine_data();
    void badFileStopsWithTheLine();

private:
    QString writeFile(const QByteArray& text) {
        const QString path = dir.filePath(QStringLiteral("setup.conf"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // Starts the program and returns the port it offers (empty on failure).
    QString start(const QStringList& arguments, const QString& environmentFile = QString()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("ORV_SIM_CONFIG"));
        if (!environmentFile.isEmpty())
            env.insert(QStringLiteral("ORV_SIM_CONFIG"), environmentFile);
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(SIM_SERIAL), arguments);
        if (!process.waitForStarted(5000))
            return {};
        while (!process.canReadLine() && process.waitForReadyRead(5000)) {
        }
        return QString::fromLocal8Bit(process.readLine()).trimmed();
    }

    QTemporaryDir dir;
    QProcess process;
};

void TestSimSerialProgram::setUpFileChoosesTheInstrumentAndTheLine_data() {
    QTest::addColumn<bool>("throughEnvironment");
    QTest::newRow("--config") << false;
    QTest::newRow("ORV_SIM_CONFIG") << true;
}

// The version and a register come from [instrument]; the meter reply leaves
// in two parts with the pause that [serial] asks for; a [fault] section,
// which only the USB bus knows, is passed over.
void TestSimSerialProgram::setUpFileChoosesTheInstrumentAndTheLine() {
    QFETCH(bool, throughEnvironment);
    const QString file = writeFile("[instrument]\nfirmware = 2.05\nregister.3 = 0x5A\nregister.11 = 0x81\n"
                                   "[fault]\nkind = stall\nrequest = 'u'\n"
                                   "[serial]\nstream_at_start = 0\nmeter_split_at = 10\n"
                                   "meter_split_pause_ms = 300\n");
    const QString portName = throughEnvironment ? start({}, file) : start({QStringLiteral("--config"), file});
    QVERIFY2(!portName.isEmpty(), process.readAllStandardError().constData());

    QSerialPort port(portName);
    QVERIFY(port.open(QIODevice::ReadWrite));
    QCOMPARE(ask(port, "a", 4), QByteArray("2.05"));
    const QByteArray registers = ask(port, "u", 44);
    QCOMPARE(registers.size(), 44);
    QCOMPARE(quint8(registers.at(3)), quint8(0x5A));

    // The first part, then silence well past what a reply's own bytes take.
    QCOMPARE(ask(port, "m", 19, 200).size(), 10);
    QCOMPARE(ask(port, QByteArray(), 9, 1000).size(), 9);
}

void TestSimSerialProgram::badFileStopsWithTheLine_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("bad instrument key")
        << QByteArray("[instrument]\n\nmodel = 300\n") << "line 1: [instrument]";
    QTest::newRow("unknown serial key")
        << QByteArray("[serial]\nbaud = 9600\n") << "line 1: [serial] unknown key";
    QTest::newRow("bad serial value") << QByteArray("# line speed\n[serial]\nbytes_per_ms = fast\n")
                                      << "line 2: [serial] bad value for bytes_per_ms";
    QTest::newRow("not a set-up file") << QByteArray("hello\n") << "line 1: expected [section]";
}

void TestSimSerialProgram::badFileStopsWithTheLine() {
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    const QString portName = start({QStringLiteral("--config"), writeFile(text)});
    QVERIFY(portName.isEmpty());
    QVERIFY(process.state() == QProcess::NotRunning || process.waitForFinished(5000));
    QCOMPARE(process.exitCode(), 2);
    const QString error = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(error.contains(message), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestSimSerialProgram)
#include "tst_simserialprogram.moc"

#pragma once

// The engine's command-line program run as a user would run it: arguments,
// optionally a working folder and bytes on standard input, and, for a test
// on the drop-in libusb, the simulated bus set up from a configuration file.
// A test using it defines ORV_DFU_ENGINE_PROGRAM (and, to use a bus,
// ORV_SIM_LIBUSB_DIR) from the build.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct EngineOutcome {
    int exitCode = -1; // -1 also when the program did not start or finish
    QByteArray out;
    QByteArray err;
};

struct EngineRun {
    QString busConfigFile; // empty: no simulated bus
    QString workDir;
    QByteArray input;
    int timeoutMs = 60000;
};

inline EngineOutcome runEngineProgram(const QStringList& args, const EngineRun& run = {}) {
    EngineOutcome outcome;
    QProcess process;
#ifdef ORV_SIM_LIBUSB_DIR
    if (!run.busConfigFile.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ORV_SIM_CONFIG"), run.busConfigFile);
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral(ORV_SIM_LIBUSB_DIR));
        process.setProcessEnvironment(environment);
    }
#endif
    if (!run.workDir.isEmpty())
        process.setWorkingDirectory(run.workDir);
    process.start(QStringLiteral(ORV_DFU_ENGINE_PROGRAM), args);
    if (!process.waitForStarted(10000))
        return outcome;
    process.write(run.input);
    process.closeWriteChannel();
    if (!process.waitForFinished(run.timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        return outcome;
    }
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.out = process.readAllStandardOutput();
    outcome.err = process.readAllStandardError();
    return outcome;
}

#pragma once

// The engine's command-line program run as a test would on the bench, but on
// the drop-in libusb, with the simulated bus set up from a configuration
// file. A test using it defines ORV_DFU_ENGINE_PROGRAM and
// ORV_SIM_LIBUSB_DIR from the build.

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

inline EngineOutcome runEngineProgram(const QString &busConfigFile, const QStringList &args)
{
    EngineOutcome outcome;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORV_SIM_CONFIG"), busConfigFile);
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral(ORV_SIM_LIBUSB_DIR));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(ORV_DFU_ENGINE_PROGRAM), args);
    if (!process.waitForStarted(10000))
        return outcome;
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        return outcome;
    }
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.out = process.readAllStandardOutput();
    outcome.err = process.readAllStandardError();
    return outcome;
}

// Runs the engine on this program's own arguments: its log lines go to
// standard error, its captured data to standard output, and the exit status
// is the engine's result.
#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

#include "dfurunner.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));

    DfuRunner runner;
    QObject::connect(&runner, &DfuRunner::log, &app, [](const QString& line) {
        const QByteArray text = line.toLocal8Bit();
        std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
        std::fputc('\n', stderr);
    });
    QObject::connect(&runner, &DfuRunner::finished, &app, [&runner](int result) {
        const QByteArray data = runner.data();
        std::fwrite(data.constData(), 1, size_t(data.size()), stdout);
        std::fflush(stdout);
        QCoreApplication::exit(result);
    });
    if (!runner.start(args))
        return 1;
    return app.exec();
}

// The time from main() to the end of the first paint of the plot, on the
// offscreen platform: for the program's main window, and for a bare main
// window holding one QCustomPlot, the least a window with a plot costs; both
// at one size, on one screen. Each start runs in a process of its own (this
// program again, with --case), so that neither inherits what the other
// loaded; the cases take turns, and the medians are compared.
//
//   bench_startup [--repetitions=N]

#include "mainroutine.h"
#include "tellurineinterface.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <qcustomplot.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Notes when the first paint of the plot has been handled all the way
// through, event filters included.
class Application : public QApplication {
public:
    using QApplication::QApplication;

    QWidget* plot = nullptr;
    qint64 paintedAt = -1;
    QElapsedTimer* clock = nullptr;

    bool notify(QObject* receiver, QEvent* event) override {
        const bool paint = event->type() == QEvent::Paint && receiver == plot && plot;
        const bool handled = QApplication::notify(receiver, event);
        if (paint && paintedAt < 0) {
            paintedAt = clock->nsecsElapsed();
            quit();
        }
        return handled;
    }
};

// Both windows come up at this size, on a screen that holds it: the
// platform's own screen is smaller than the program's form, which would
// leave the two windows at different sizes.
constexpr QSize windowSize(1280, 800);
const char screenConfig[] = R"({"screens": [{"name": "bench", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
                            R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";

// The program's settings store and working folder for one start, made by
// the parent before the start: a start reads a store that exists, as on a
// user's machine, and pays for no folder made or file synced to disk.
void useSession(const QString& folder) {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder + QStringLiteral("/store"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, folder + QStringLiteral("/system"));
    setApplicationIdentity();
}

bool makeSession(const QString& folder) {
    if (!QDir().mkpath(folder + QStringLiteral("/work")))
        return false;
    useSession(folder);
    QSettings settings;
    settings.setValue(QStringLiteral("size"), windowSize);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

int runCase(const char* which, const QString& session, int argc, char** argv, QElapsedTimer& clock) {
    Application app(argc, argv);
    app.clock = &clock;
    std::unique_ptr<QMainWindow> window;
    if (std::strcmp(which, "bare") == 0) {
        window = std::make_unique<QMainWindow>();
        auto* plot = new QCustomPlot(window.get());
        window->setCentralWidget(plot);
        window->resize(windowSize);
        app.plot = plot;
    } else {
        if (session.isEmpty() || !QDir::setCurrent(session + QStringLiteral("/work")))
            return 1;
        useSession(session);
        window = std::make_unique<TellurineInterface>();
        app.plot = window->findChild<QCustomPlot*>(QStringLiteral("customPlot"));
    }
    if (!app.plot)
        return 1;
    window->show();
    app.exec();
    if (window->size() != windowSize) {
        std::fprintf(stderr, "the %s window came up at %dx%d\n", which, window->width(), window->height());
        return 1;
    }
    std::printf("%.3f\n", double(app.paintedAt) / 1e6);
    window.reset();
    return 0;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    QElapsedTimer clock;
    clock.start();
    int repetitions = 9;
    const char* which = nullptr;
    QString session;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--case=", 7) == 0)
            which = argv[i] + 7;
        else if (std::strncmp(argv[i], "--session=", 10) == 0)
            session = QString::fromLocal8Bit(argv[i] + 10);
        else if (std::strncmp(argv[i], "--repetitions=", 14) == 0)
            repetitions = std::max(1, std::atoi(argv[i] + 14));
    }
    if (which)
        return runCase(which, session, argc, argv, clock);

    QCoreApplication app(argc, argv);
    QTemporaryDir scratch;
    QFile config(scratch.filePath(QStringLiteral("screen.json")));
    if (!scratch.isValid() || !config.open(QIODevice::WriteOnly) ||
        config.write(screenConfig) != qint64(sizeof screenConfig - 1) || !config.flush()) {
        std::fprintf(stderr, "cannot write the screen configuration\n");
        return 1;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                       QStringLiteral("offscreen:configfile=") + config.fileName());
    std::vector<double> times[2];
    const char* cases[2] = {"bare", "window"};
    for (int r = 0; r < repetitions; ++r) {
        for (int c = 0; c < 2; ++c) {
            QStringList arguments{QStringLiteral("--case=%1").arg(cases[c])};
            if (c == 1) {
                // A store of its own for every start: none sees what another wrote.
                const QString folder = scratch.filePath(QString::number(r));
                if (!makeSession(folder)) {
                    std::fprintf(stderr, "cannot make the settings store\n");
                    return 1;
                }
                arguments << QStringLiteral("--session=") + folder;
            }
            QProcess child;
            child.setProcessEnvironment(environment);
            child.start(QCoreApplication::applicationFilePath(), arguments);
            if (!child.waitForFinished(60000) || child.exitCode() != 0) {
                std::fprintf(stderr, "the %s start failed\n", cases[c]);
                return 1;
            }
            bool ok = false;
            const double ms = child.readAllStandardOutput().trimmed().split('\n').last().toDouble(&ok);
            if (!ok) {
                std::fprintf(stderr, "the %s start reported no time\n", cases[c]);
                return 1;
            }
            times[c].push_back(ms);
        }
    }
    const double bare = median(times[0]);
    const double window = median(times[1]);
    std::printf("From main() to the end of the plot's first paint, median of %d starts each:\n", repetitions);
    std::printf("  bare main window with one QCustomPlot  %8.1f ms\n", bare);
    std::printf("  the program's main window               %8.1f ms   ratio %.2fx\n", window, window / bare);
    return 0;
}

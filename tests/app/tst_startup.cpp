// The program as a user starts it: the main routine runs in a child process
// (this test binary started again with --main-routine) on the offscreen
// platform, shows its window, and quits when the window is closed, with an
// exit code of 0 and not one warning.

#include "mainroutine.h"
#include "tellurineinterface.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

const char* const childMode = "--main-routine";

// In the child: every message goes to stderr, warnings tagged, so the parent
// can tell them from the program's debug lines.
void tagMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
    const char* tag = (type == QtDebugMsg || type == QtInfoMsg) ? "debug" : "WARNING";
    std::fprintf(stderr, "%s: %s\n", tag, qPrintable(text));
}

// Runs in the child once the application object exists: when the event loop
// has shown the window, report what was shown and close it as a user would.
void closeWindowWhenShown() {
    QTimer::singleShot(100, [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* window = qobject_cast<TellurineInterface*>(widget);
            if (!window)
                continue;
            std::printf("shown=%d maximized=%d title=%s\n", int(window->isVisible()),
                        int(window->isMaximized()), qPrintable(window->windowTitle()));
            std::fflush(stdout);
            window->close();
        }
    });
}

} // namespace

class TestStartup : public QObject {
    Q_OBJECT

private slots:
    void startsShowsAndQuitsCleanly_data() {
        QTest::addColumn<QVariant>("stored"); // "wasMaximized"; none on a first start
        QTest::addColumn<bool>("wasMaximized");
        QTest::newRow("first start") << QVariant() << false;
        QTest::newRow("last closed maximized") << QVariant(true) << true;
        QTest::newRow("wasMaximized=banana") << QVariant("banana") << false;
    }

    void startsShowsAndQuitsCleanly() {
        QFETCH(QVariant, stored);
        QFETCH(bool, wasMaximized);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString config = home.path() + "/config";
        QDir().mkpath(home.path() + "/runtime");
        QFile::setPermissions(home.path() + "/runtime",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString store = config + "/Quenlix/Orvantis Interface.conf";
        if (stored.isValid()) {
            QSettings settings(store, QSettings::IniFormat);
            settings.setValue("wasMaximized", stored);
            settings.setValue("size", QSize(700, 500));
        }

        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("HOME", home.path());
        environment.insert("XDG_CONFIG_HOME", config);
        environment.insert("XDG_RUNTIME_DIR", home.path() + "/runtime");
        environment.remove("QT_LOGGING_RULES");
        program.setProcessEnvironment(environment);
        program.setWorkingDirectory(home.path());
        program.start(QCoreApplication::applicationFilePath(), {childMode});
        QVERIFY(program.waitForStarted(10000));
        if (!program.waitForFinished(60000)) {
            program.kill();
            program.waitForFinished(5000);
            QFAIL("the program did not quit after its window was closed");
        }
        const QString output = QString::fromLocal8Bit(program.readAllStandardOutput());
        const QString errors = QString::fromLocal8Bit(program.readAllStandardError());

        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(output.trimmed(),
                 QStringLiteral("shown=1 maximized=%1 title=Quenlix Orvantis Interface - Not Connected")
                     .arg(int(wasMaximized)));
        QStringList warnings;
        for (const QString& line : errors.split('\n')) {
            // The offscreen platform cannot pass size limits to a window
            // system it does not have; it says so for every window.
            if (line.startsWith("WARNING:") && !line.contains("does not support propagateSizeHints()"))
                warnings << line;
        }
        QCOMPARE(warnings, QStringList());

        // It wrote only into its settings store and its working folder.
        QCOMPARE(QFileInfo(home.path() + "/log.txt").size(), 0);
        QSettings settings(store, QSettings::IniFormat);
        QCOMPARE(settings.value("migratedOldSettings").toBool(), true);
        QCOMPARE(settings.value("wasMaximized").toBool(), wasMaximized);
        QVERIFY(settings.value("size").toSize().isValid());
        QCOMPARE(settings.value("theme").toInt(), 0);
        QCOMPARE(settings.value("defaultDir").toString(), home.path());
        QDir folder(home.path());
        QCOMPARE(folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{"config", "log.txt", "runtime"}));
        QCOMPARE(QDir(config).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"Quenlix"});
    }
};

int main(int argc, char* argv[]) {
    if (argc > 1 && std::strcmp(argv[1], childMode) == 0) {
        qInstallMessageHandler(tagMessages);
        qAddPreRoutine(closeWindowWhenShown);
        return orvantisMain(1, argv);
    }
    QApplication app(argc, argv);
    TestStartup test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startup.moc"

#pragma once

#include "mainroutine.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

// A test's own settings store and working folder: every QSettings of the
// program (the system-wide fallback included) and log.txt land in temporary
// folders, under the program's own identity. Make one in initTestCase().
class IsolatedSession {
public:
    IsolatedSession() {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, storeDir.path());
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope,
                           storeDir.path() + QStringLiteral("/system"));
        setApplicationIdentity();
        QDir::setCurrent(workDir.path());
    }

    bool isValid() const {
        return storeDir.isValid() && workDir.isValid() && QDir::currentPath() == workDir.path();
    }

    QString workingFolder() const { return workDir.path(); }

private:
    QTemporaryDir storeDir;
    QTemporaryDir workDir;
};

// How many lines of the session's log.txt read exactly `line` (-1: no log).
inline qsizetype logLineCount(const QString& line) {
    QFile file(QStringLiteral("log.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')).count(line);
}

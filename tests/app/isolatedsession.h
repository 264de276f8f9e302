#pragma once

#include "mainroutine.h"

#include <QDir>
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

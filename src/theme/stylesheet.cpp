/*
 * Reads a whole text file, logging the path and the reason when it cannot be opened.
 */
#include "stylesheet.h"

#include <QDebug>
#include <QFile>

QString loadStyleSheet(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Cannot open stylesheet" << path << file.errorString();
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}

#pragma once
// Building a system tree (sysfs and procfs as a test needs them) in a
// folder of its own: files with their text, and symbolic links.

#include <QDir>
#include <QFile>
#include <QFileInfo>

inline bool writeTreeFile(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

inline bool makeTreeLink(const QString& target, const QString& link) {
    QDir().mkpath(QFileInfo(link).absolutePath());
    return QFile::link(target, link);
}

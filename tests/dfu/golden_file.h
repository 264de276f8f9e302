#pragma once
// The expected texts kept beside the tests.

#include <QByteArray>
#include <QFile>
#include <QString>

inline QByteArray golden(const char* name) {
    QFile file(QStringLiteral(ORV_DFU_GOLDEN_DIR "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("missing golden file ") + name;
}

#include "firmwareversion.h"

#include <cmath>

QString firmwareVersionText(QString reply) {
    const qsizetype end = reply.indexOf(QChar(u'\0'));
    if (end >= 0)
        reply.truncate(end);
    return reply.trimmed();
}

// QString::toDouble takes "nan" and "inf"; either would compare as no older
// than any release and so never ask for an upgrade.
double firmwareVersionNumber(const QString& text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0.0;
}

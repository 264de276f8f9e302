/*
 * Checks the download origin and builds image addresses on it, keeping its scheme, host and port.
 */
#include "downloadsource.h"

bool DownloadSource::isUsable() const {
    return origin.isValid() && origin.scheme() == QLatin1String("https") && !origin.host().isEmpty() &&
           origin.userInfo().isEmpty() && (origin.path().isEmpty() || origin.path() == QLatin1String("/")) &&
           !origin.hasQuery() && !origin.hasFragment();
}

QUrl DownloadSource::imageUrl(const QString& base, const QString& extension) const {
    if (!isUsable())
        return {};
    QUrl url = origin;
    // The two-argument arg fills both places in one pass, so a %2 inside base is not filled in.
    url.setPath(QStringLiteral("/download/firmware/%1.%2").arg(base, extension), QUrl::TolerantMode);
    return url;
}

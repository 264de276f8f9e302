#pragma once
// Where the updater downloads firmware images from: an https origin and the
// certificate authorities its server may be signed by beyond the system's.

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

// The maker's host, also the application's organisation domain.
inline constexpr char makerHost[] = "quenlix.example";

struct DownloadSource {
    QUrl origin = QUrl(QStringLiteral("https://") + QLatin1String(makerHost));
    // Trusted for the updater's own requests only, in addition to the
    // system's store.
    QList<QSslCertificate> extraCaCertificates;

    // An https address with a host and nothing after it but "/": the
    // updater refuses to download from anything else.
    bool isUsable() const;
    // The address of an image on the origin ("/download/firmware/<base>.<extension>"),
    // or an empty one when the origin is not usable.
    QUrl imageUrl(const QString& base, const QString& extension) const;
};

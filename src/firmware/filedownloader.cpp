/*
 * Fetches one file at a time and reports the outcome through one signal. openReply marks the reply
 * that counts: download replaces it, abort clears it, and fileDownloaded reports only the reply it
 * still names. watchSize stops a body that grows past the limit but leaves openReply set, so that
 * this stop is reported as an error.
 */
#include "filedownloader.h"

#include <QLoggingCategory>
#include <QNetworkRequest>

Q_LOGGING_CATEGORY(lcDownload, "orv.firmware.download")

FileDownloader::FileDownloader(int tag, QUrl url, QObject* parent)
    : QObject(parent), requestUrl(std::move(url)), tag(tag) {
    connect(&networkManager, &QNetworkAccessManager::finished, this, &FileDownloader::fileDownloaded);
}

FileDownloader::~FileDownloader() {
    // Done in the body, while networkManager and the other members that the finished signal
    // reaches still exist.
    abort();
}

void FileDownloader::setTlsConfiguration(const QSslConfiguration& configuration) {
    tls = configuration;
}

void FileDownloader::download(const QUrl& url) {
    abort();
    requestUrl = url;
    QNetworkRequest request(url);
    if (!tls)
        tls = QSslConfiguration::defaultConfiguration();
    request.setSslConfiguration(*tls);
    openReplyTooLarge = false;
    openReply = networkManager.get(request);
    // readyRead comes with every piece of the body (downloadProgress is
    // throttled and may come only at the end).
    connect(openReply.data(), &QNetworkReply::readyRead, this, &FileDownloader::watchSize);
    // Headers may announce the size before any body arrives, so an oversized file can be refused
    // early.
    connect(openReply.data(), &QNetworkReply::metaDataChanged, this, &FileDownloader::watchSize);
}

void FileDownloader::abort() {
    if (QNetworkReply* reply = openReply.data()) {
        openReply = nullptr; // first: its finished signal must find it unreported
        reply->abort();
    }
}

bool FileDownloader::tooLarge(QNetworkReply* reply) {
    // Nothing reads the reply before its end, so bytesAvailable is the whole body so far. Exactly
    // 4194304 bytes still pass.
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    return reply->bytesAvailable() > maxBodySize || (length.isValid() && length.toLongLong() > maxBodySize);
}

void FileDownloader::watchSize() {
    QNetworkReply* reply = openReply.data();
    if (!reply || sender() != reply || !tooLarge(reply))
        return;
    openReplyTooLarge = true;
    reply->abort();
}

QUrl FileDownloader::url() const {
    return requestUrl;
}

QByteArray FileDownloader::downloadedData() const {
    return replyData;
}

void FileDownloader::fileDownloaded(QNetworkReply* pReply) {
    // Comes before the test below because superseded and aborted replies end here too and must
    // also be freed.
    pReply->deleteLater();
    if (pReply != openReply.data())
        return; // superseded or aborted: its answer is no longer wanted
    openReply = nullptr;
    QNetworkReply::NetworkError error = pReply->error();
    QString errorString = pReply->errorString();
    if (openReplyTooLarge || tooLarge(pReply)) {
        // The last piece may come with the end of the reply, too late to abort.
        error = QNetworkReply::OperationCanceledError;
        errorString = tr("the file is larger than %1 MiB, no firmware image is; the download was stopped")
                          .arg(maxBodySize / (1024 * 1024));
    }
    if (error != QNetworkReply::NoError) {
        // After a failure downloadedData is empty rather than the previous file's body.
        replyData.clear();
        qCDebug(lcDownload) << "FileDownloader: Get Request Error:" << errorString;
    } else {
        replyData = pReply->readAll();
    }
    emit downloaded(error, errorString);
}

#pragma once
// Downloads one file at a time over the network and keeps its body.

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <optional>

class FileDownloader : public QObject {
    Q_OBJECT
public:
    // Larger bodies are no firmware image of these instruments: the
    // download stops there.
    static constexpr qint64 maxBodySize = 4 * 1024 * 1024;

    FileDownloader(int tag, QUrl url, QObject* parent);
    ~FileDownloader() override;

    // The TLS configuration of every later request (peer verification
    // stays on); the process's default configuration is left alone.
    void setTlsConfiguration(const QSslConfiguration& configuration);

    // Sends a GET for `url`; the answer comes as `downloaded`. A download
    // still open is aborted and never reported.
    void download(const QUrl& url);
    // Aborts the open download, which is then never reported.
    void abort();

    QUrl url() const;
    QByteArray downloadedData() const;

signals:
    void downloaded(QNetworkReply::NetworkError error, QString errorString);

private slots:
    void fileDownloaded(QNetworkReply* pReply);

private:
    void watchSize();
    static bool tooLarge(QNetworkReply* reply);

    QNetworkAccessManager networkManager;
    QByteArray replyData;
    QUrl requestUrl;
    int tag;
    // Taken at the first download unless set: the process's default loads
    // the TLS library and the system's certificates, which would cost the
    // main window's start more than its first paint.
    std::optional<QSslConfiguration> tls;
    QPointer<QNetworkReply> openReply; // the one download whose answer is reported
    bool openReplyTooLarge = false;
};

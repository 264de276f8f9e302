// Downloads of the firmware images from a local HTTPS server, whose
// certificates a test CA made here by openssl signs: what each server
// answer leaves in the log, the fields, the settings and the download
// folder. Nothing leaves 127.0.0.1.

#include "updaterfixture.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSslConfiguration>
#include <QtTest>

#include <memory>

namespace {

// These paths serve three uses: keys in the server's plan, parts of the request lines it prints,
// and, by their last segment, the names of the files expected in the download folder.
const QString hexPath = QStringLiteral("/download/firmware/lunavex.hex");
const QString eepPath = QStringLiteral("/download/firmware/lunavex.eep");

// Images of round one and of round two, so a replaced file shows.
const QByteArray firstHex = ":020000000102FB\n:00000001FF\n";
const QByteArray firstEep = ":0100000011EE\n:00000001FF\n";
// The records carry valid checksums, so an image is never refused for its form: 02 + 03 + 04 is
// 09, and its two's complement is F7. Anyone changing a data byte must change the last byte too.
const QByteArray secondHex = ":020000000304F7\n:00000001FF\n";
const QByteArray secondEep = ":0100000022DD\n:00000001FF\n";

// Builds one path's entry for the plan. The reason is left out when empty, so only a row that
// gives one sets the server's reason phrase.
QJsonObject answer(const QByteArray& body, const QString& mode = QStringLiteral("normal"), int status = 200,
                   const QString& reason = QString()) {
    QJsonObject object{{"body", QString::fromUtf8(body)}, {"mode", mode}, {"status", status}};
    if (!reason.isEmpty())
        object.insert("reason", reason);
    return object;
}

// Runs a program to its end with file names relative to folder. A timeout after 30 seconds, a
// failed start, a crash and a nonzero exit code all count as failure; the text in error joins the
// command, its error output and Qt's own message, since a program that never started prints
// nothing.
bool run(const QString& program, const QStringList& arguments, const QString& folder, QString* error) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        *error = program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QLatin1String(": ") +
                 QString::fromLocal8Bit(process.readAllStandardError()) + process.errorString();
        return false;
    }
    return true;
}

// Test CAs and server certificates made by openssl in a temporary folder;
// no key outlives the test.
class Certificates {
public:
    // The order is fixed: the CAs first, since their keys sign the server certificates, and the
    // loading of the authority last. It stops at the first failure with the reason in error.
    bool make(QString* error) {
        const QString openssl = QStringLiteral(ORV_OPENSSL);
        if (!QFileInfo(openssl).isExecutable()) {
            *error = QStringLiteral("openssl not found (install the openssl package)");
            return false;
        }
        const QString dir = folder.path();
        // Shared by the CA and server requests. The -nodes option leaves the keys without a
        // passphrase, so openssl does not stop to ask for one and the server can load them
        // unattended.
        const QStringList key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        // The dialog is given only "authority" as an extra CA. "stranger" exists to sign a
        // certificate that is correct in everything but its issuer.
        for (const char* ca : {"authority", "stranger"}) {
            if (!run(openssl,
                     QStringList{"req", "-x509"} + key +
                         QStringList{"-keyout", QString::fromLatin1(ca) + ".key", "-out",
                                     QString::fromLatin1(ca) + ".pem", "-days", "2", "-subj",
                                     QStringLiteral("/CN=Updater test %1").arg(QLatin1String(ca)), "-addext",
                                     "basicConstraints=critical,CA:TRUE", "-addext",
                                     "keyUsage=critical,keyCertSign,cRLSign"},
                     dir, error))
                return false;
        }
        struct Server {
            const char* name;
            const char* ca;
            const char* altNames;
        };
        for (const Server& server : {Server{"good", "authority", "IP:127.0.0.1,DNS:localhost"},
                                     Server{"otherca", "stranger", "IP:127.0.0.1,DNS:localhost"},
                                     Server{"othername", "authority", "DNS:other.example"}}) {
            const QString name = QString::fromLatin1(server.name);
            QFile extensions(folder.filePath(name + ".ext"));
            // The flush is needed because the file is still open, with its text possibly in Qt's
            // buffer, when openssl reads it below.
            if (!extensions.open(QIODevice::WriteOnly) ||
                extensions.write(QByteArray("subjectAltName=") + server.altNames +
                                 "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n") < 0 ||
                !extensions.flush()) {
                *error = extensions.errorString();
                return false;
            }
            const QString ca = QString::fromLatin1(server.ca);
            // Two steps for each server: a key with a signing request, then the certificate signed
            // by the chosen CA. The names come from the extension file, as openssl x509 does not
            // copy them from the request by default.
            if (!run(openssl,
                     QStringList{"req"} + key +
                         QStringList{"-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name},
                     dir, error) ||
                !run(openssl,
                     {"x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
                      "-CAcreateserial", "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext"},
                     dir, error))
                return false;
        }
        // fromPath gives an empty list when nothing loads. The check for exactly one certificate
        // is also what lets the test read authority[0].
        authority = QSslCertificate::fromPath(folder.filePath("authority.pem"));
        if (authority.size() != 1) {
            *error = QStringLiteral("the test CA does not load");
            return false;
        }
        return true;
    }

    QStringList serverArguments() const {
        QStringList arguments;
        for (const char* name : {"good", "otherca", "othername"}) {
            const QString base = folder.filePath(QString::fromLatin1(name));
            // Gives for example good=/tmp/x/good.pem,/tmp/x/good.key. Both values go in by one arg
            // call, so a percent sign in the folder's path is not taken for a place marker.
            arguments << QStringLiteral("%1=%2.pem,%2.key").arg(QLatin1String(name), base);
        }
        return arguments;
    }

    QTemporaryDir folder;
    QList<QSslCertificate> authority;
};

// The server script on a free port of 127.0.0.1, with the plan it reads.
class HttpsServer {
public:
    HttpsServer(const Certificates& certificates, const QString& planPath) : plan(planPath) {
        // The script's error output goes straight to the test's own, which leaves standard output
        // to the lines that readLines takes in.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(ORV_PYTHON3), QStringList{QStringLiteral(ORV_HTTPS_SERVER), planPath} +
                                                       certificates.serverArguments());
    }
    ~HttpsServer() {
        // Waiting after the kill makes sure the process has ended before its QProcess is
        // destroyed.
        process.kill();
        process.waitForFinished();
    }

    // Waits for the "PORT" line.
    bool started() {
        // The buffer is read before waiting, as the line may already be there. The ten seconds
        // hold for each wait, not for the whole loop, and a server that exits early ends it with
        // false.
        while (port == 0) {
            readLines();
            if (port == 0 && !process.waitForReadyRead(10000))
                return false;
        }
        return true;
    }

    // Waits, with the event loop running, until the server has printed
    // `line` `times` times in all.
    bool said(const QString& line, int times = 1) {
        // The count runs over everything since the server started, not since the call. A path
        // requested once in round one therefore needs times = 2 to catch the request of round two.
        return QTest::qWaitFor(
            [&] {
                readLines();
                return lines.count(line) >= times;
            },
            10000);
    }

    // An empty object leaves its path out of the plan, which is how the 404 row is made. The
    // running server gets new answers this way without a restart.
    bool setPlan(const QString& cert, const QJsonObject& hex, const QJsonObject& eep) {
        QJsonObject paths;
        if (!hex.isEmpty())
            paths.insert(hexPath, hex);
        if (!eep.isEmpty())
            paths.insert(eepPath, eep);
        // QSaveFile writes to a temporary file and puts it in place at commit, so the server can't
        // read a half-written plan. If a step fails, the former plan stays.
        QSaveFile file(plan);
        return file.open(QIODevice::WriteOnly) &&
               file.write(QJsonDocument(QJsonObject{{"cert", cert}, {"paths", paths}}).toJson()) > 0 &&
               file.commit();
    }

    // 0 until the server's "PORT" line has been read; started() loops on that, and the test builds
    // its address from it.
    quint16 port = 0;
    // Lines are kept for the server's whole life and not removed when matched, so a check can
    // still find one that was printed earlier.
    QStringList lines;

    // Takes in what the server has printed so far.
    void poll() { readLines(); }

private:
    void readLines() {
        // Only whole lines are taken; a partial one waits for its rest. Trimming drops the line
        // end, so said() can compare exactly. "PORT 43817" sets port to 43817 and is kept in lines
        // as well.
        while (process.canReadLine()) {
            const QString line = QString::fromUtf8(process.readLine()).trimmed();
            if (line.startsWith(QLatin1String("PORT ")))
                port = quint16(line.mid(5).toUInt());
            lines << line;
        }
    }

    QString plan;
    QProcess process;
};

// Hidden entries are listed too, so a leftover temporary file shows up. Sorting by name puts
// lunavex.eep before lunavex.hex, the order the comparisons expect.
QStringList folderContents(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// A file that is missing or can't be read gives an empty array, which equals none of the images,
// so the comparison fails as it should.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A log line is either exact or, ending in "*", a prefix.
bool matches(const QStringList& lines, QStringList expected) {
    // The order of the lines is free, because the two downloads may finish either way round. With
    // equal sizes and one line used up per pattern, no line can be left over.
    if (lines.size() != expected.size())
        return false;
    QStringList rest = lines;
    for (const QString& pattern : expected) {
        const bool prefix = pattern.endsWith(QLatin1Char('*'));
        const QString text = prefix ? pattern.chopped(1) : pattern;
        const auto found = std::find_if(rest.begin(), rest.end(), [&](const QString& line) {
            return prefix ? line.startsWith(text) : line == text;
        });
        if (found == rest.end())
            return false;
        // A matched line is used up, so a text expected twice must be logged twice, as "Error 6"
        // is in the certificate rows.
        rest.erase(found);
    }
    return true;
}

// Plain waits for round two's log and compares. HoldThenChangeModel switches the model while the
// HEX answer is still outstanding, then downloads again.
enum class Round { Plain, HoldThenChangeModel };

} // namespace

Q_DECLARE_METATYPE(Round)

class TestDownloads : public QObject {
    Q_OBJECT

private slots:
    // A failure here keeps the cases from running. The interpreter is checked so that its absence
    // is reported as such and not as a server that did not start.
    void initTestCase() {
        QVERIFY(session.isValid());
        QVERIFY(temporary.isValid());
        QString error;
        QVERIFY2(certificates.make(&error), qPrintable(error));
        QVERIFY2(QFileInfo(QStringLiteral(ORV_PYTHON3)).isExecutable(), "python3 not found");
        // Every temporary folder of the process, the dialog's among them.
        qputenv("TMPDIR", temporary.path().toLocal8Bit());
    }
    // A server of its own for each case, so what it prints is the case's.
    void init() {
        UpdaterSession::clear();
        server = std::make_unique<HttpsServer>(certificates, temporary.filePath("plan.json"));
        // Replaces the plan the last case left in the same file. This happens before the port is
        // known, so no request can meet the old answers.
        QVERIFY(server->setPlan("good", {}, {}));
        QVERIFY2(server->started(), "the HTTPS server did not start");
    }
    // Ends the server process after a failed case too, before the next case starts its own.
    void cleanup() { server.reset(); }

    // Round one downloads good images; round two meets the row's answers.
    // The log, the fields, the settings and the folder after round two.
    void answers_data() {
        // In the log column "%1" stands for the server's port, which is known only when the case
        // runs, and a final "*" marks a prefix. The last two columns say which image round two
        // replaces.
        QTest::addColumn<QString>("cert");
        QTest::addColumn<QJsonObject>("hex");
        QTest::addColumn<QJsonObject>("eep");
        QTest::addColumn<Round>("round");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<bool>("hexReplaced");
        QTest::addColumn<bool>("eepReplaced");

        const QJsonObject hex = answer(secondHex);
        const QJsonObject eep = answer(secondEep);
        const QString hexDone = QStringLiteral("HEX File downloaded successfully");
        const QString eepDone = QStringLiteral("EEP File downloaded successfully");
        const QString hexFailed = QStringLiteral("Could not download HEX File: *");
        const QString eepFailed = QStringLiteral("Could not download EEP File: *");

        QTest::newRow("both good") << "good" << hex << eep << Round::Plain << QStringList{hexDone, eepDone}
                                   << true << true;
        // The HEX file fails and the EEP file still arrives: a failure of one download must not
        // stop the other.
        QTest::newRow("404")
            << "good" << QJsonObject() << eep << Round::Plain
            << QStringList{hexFailed,
                           "Error 203: The remote content was not found (similar to HTTP error 404)", eepDone}
            << false << true;
        // The server's reason phrase is shown as it is, never as markup.
        QTest::newRow("500")
            << "good" << hex << answer("oops", "normal", 500, "<b>Broken</b>") << Round::Plain
            << QStringList{hexDone,
                           "Could not download EEP File: Error transferring "
                           "https://127.0.0.1:%1/download/firmware/lunavex.eep - server replied: "
                           "<b>Broken</b>",
                           "Error 401: Network error"}
            << true << false;
        // The records come before 200 line ends of padding, so a cut within the padding would
        // leave a body that still reads as a complete image. The row expects the broken transfer
        // to be reported all the same.
        QTest::newRow("body cut short")
            << "good" << answer(secondHex + QByteArray(200, '\n'), "cut") << eep << Round::Plain
            << QStringList{hexFailed, "Error 2: The remote server closed the connection prematurely", eepDone}
            << false << true;
        // The transfer itself succeeds, so only the contents can give the answer away. No "Error"
        // line follows the message, unlike in the rows where the network fails.
        QTest::newRow("not Intel HEX")
            << "good" << answer("<html>moved</html>\n") << eep << Round::Plain
            << QStringList{"Invalid HEX file: https://127.0.0.1:%1/download/firmware/lunavex.hex: line 1 is "
                           "not an "
                           "Intel HEX record",
                           eepDone}
            << false << true;
        // The size is 4194304 + 1, one byte more than the 4 MiB named in the log, so the row sits
        // right at the limit.
        QJsonObject huge{{"fill", QJsonArray{0x3A, 4 * 1024 * 1024 + 1}}, {"mode", "unsized"}};
        QTest::newRow("past the size limit") << "good" << hex << huge << Round::Plain
                                             << QStringList{hexDone,
                                                            "Could not download EEP File: the file is larger "
                                                            "than 4 MiB, no firmware image is; the "
                                                            "download was stopped",
                                                            "Error 5: The operation was canceled"}
                                             << true << false;
        // The log lists only the EEP line because it is first compared while the HEX answer is
        // held; answers() adds the lines of the last download. Both images count as replaced,
        // since that download brings them.
        QTest::newRow("held until the model changed")
            << "good" << answer(secondHex, "hold") << eep << Round::HoldThenChangeModel
            << QStringList{eepDone} << true << true;
        QTest::newRow("certificate of another CA")
            << "otherca" << hex << eep << Round::Plain
            << QStringList{hexFailed, "Error 6: The SSL/TLS handshake failed", eepFailed,
                           "Error 6: The SSL/TLS handshake failed"}
            << false << false;
        QTest::newRow("certificate for another name")
            << "othername" << hex << eep << Round::Plain
            << QStringList{hexFailed, "Error 6: The SSL/TLS handshake failed", eepFailed,
                           "Error 6: The SSL/TLS handshake failed"}
            << false << false;
    }

    void answers() {
        QFETCH(QString, cert);
        QFETCH(QJsonObject, hex);
        QFETCH(QJsonObject, eep);
        QFETCH(Round, round);
        QFETCH(QStringList, log);
        QFETCH(bool, hexReplaced);
        QFETCH(bool, eepReplaced);

        DownloadSource source;
        source.origin = QUrl(QStringLiteral("https://127.0.0.1:%1").arg(server->port));
        source.extraCaCertificates = certificates.authority;
        Bootloader dialog(nullptr, source);
        // The test CA is the dialog's alone.
        QVERIFY(
            !QSslConfiguration::defaultConfiguration().caCertificates().contains(certificates.authority[0]));
        auto* flash = widget<QLineEdit>(dialog, "lineFlash");
        auto* eeprom = widget<QLineEdit>(dialog, "lineEEPROM");
        auto* download = widget<QPushButton>(dialog, "pushAutoLoad");

        QVERIFY(server->setPlan("good", answer(firstHex), answer(firstEep)));
        download->click();
        // One line for each image means both downloads are over, so the fields and files can be
        // read.
        QTRY_COMPARE(logLines(dialog).size(), 2);
        QVERIFY(!flash->text().isEmpty());
        QVERIFY(!eeprom->text().isEmpty());
        // The dialog picks its own download folder, so the test learns it from the field. It must
        // lie below the TMPDIR set in initTestCase.
        const QString folder = QFileInfo(flash->text()).absolutePath();
        QVERIFY(folder.startsWith(temporary.path()));
        QCOMPARE(folderContents(folder), (QStringList{"lunavex.eep", "lunavex.hex"}));
        QCOMPARE(contentOf(folder + "/lunavex.hex"), firstHex);
        QCOMPARE(contentOf(folder + "/lunavex.eep"), firstEep);
        // From here the log holds round two alone. The settings are recorded after round one, so
        // only what round two changes counts.
        widget<QTextEdit>(dialog, "textEdit")->clear();
        const QVariantMap settingsBefore = UpdaterSession::contents();

        QVERIFY(server->setPlan(cert, hex, eep));
        download->click();
        // Checked straight after the click, without waiting: the old paths must be gone as soon as
        // a download starts. A path seen later therefore comes from round two.
        QCOMPARE(flash->text(), QString());
        QCOMPARE(eeprom->text(), QString());
        for (QString& line : log)
            line.replace(QLatin1String("%1"), QString::number(server->port));
        // A plain round must leave the settings as they were, even where a failed download leaves
        // its field empty.
        QVariantMap settingsAfter = settingsBefore;
        if (round == Round::HoldThenChangeModel) {
            // The second request for the image, which the server holds.
            QVERIFY(server->said("GET " + hexPath, 2));
            // The EEP file has to be finished before the model changes, as its path is expected to
            // come back with the model.
            QVERIFY(QTest::qWaitFor([&] { return matches(logLines(dialog), log); }, 10000));
            // Away and back: only aborting the reply keeps its late answer
            // out, as its address is the shown model's again.
            widget<QRadioButton>(dialog, "radioTellurine")->click();
            widget<QRadioButton>(dialog, "radioLX")->click();
            QCOMPARE(flash->text(), QString());
            QCOMPARE(eeprom->text(), folder + "/lunavex.eep");
            // The held answer gives way to a normal one for the same path. The server then prints
            // what became of the held request, and either outcome ends the wait, which is why
            // said() does not fit here.
            QVERIFY(server->setPlan(cert, answer(secondHex), eep));
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             server->poll();
                             return server->lines.contains("RELEASED " + hexPath) ||
                                    server->lines.contains("GONE " + hexPath);
                         },
                         10000),
                     qPrintable(server->lines.join(' ')));
            // A new pair of downloads; whatever the released answer did has
            // reached the dialog before both of these have.
            download->click();
            // Three lines are expected now: the earlier EEP line and one for each new download. A
            // late line from the held answer would be a fourth, and the comparison of the whole
            // log below would fail.
            log << QStringLiteral("HEX File downloaded successfully")
                << QStringLiteral("EEP File downloaded successfully");
            QVERIFY(QTest::qWaitFor([&] { return logLines(dialog).size() >= log.size(); }, 10000));
            // Firmware/20 holds the fields as they were when the model was left: no HEX file yet,
            // but the EEP file of round two. The last download fills the flash field without
            // changing this entry, so field and setting differ here.
            settingsAfter.insert("Firmware/20/flash", "");
            settingsAfter.insert("Firmware/20/eeprom", folder + "/lunavex.eep");
            settingsAfter.insert("Firmware/10/flash", "");
            settingsAfter.insert("Firmware/10/eeprom", "");
            QCOMPARE(flash->text(), folder + "/lunavex.hex");
            QCOMPARE(eeprom->text(), folder + "/lunavex.eep");
        } else {
            (void)QTest::qWaitFor([&] { return matches(logLines(dialog), log); }, 10000);
            // The wait's result is dropped because the log is compared again below, where a
            // mismatch prints it. A field is filled only if its own download succeeded.
            QCOMPARE(flash->text(), hexReplaced ? folder + "/lunavex.hex" : QString());
            QCOMPARE(eeprom->text(), eepReplaced ? folder + "/lunavex.eep" : QString());
        }
        QVERIFY2(matches(logLines(dialog), log), qPrintable(logLines(dialog).join('\n')));
        QCOMPARE(UpdaterSession::contents(), settingsAfter);
        // A failed download must leave no partial file and keep the former image. In the 404 row
        // lunavex.hex still has round one's bytes, while lunavex.eep has those of round two.
        QCOMPARE(folderContents(folder), (QStringList{"lunavex.eep", "lunavex.hex"}));
        QCOMPARE(contentOf(folder + "/lunavex.hex"), hexReplaced ? secondHex : firstHex);
        QCOMPARE(contentOf(folder + "/lunavex.eep"), eepReplaced ? secondEep : firstEep);
    }

private:
    UpdaterSession session;
    QTemporaryDir temporary;
    Certificates certificates;
    // Declared last and so destroyed first: the process ends while the folders with its
    // certificates and plan still exist.
    std::unique_ptr<HttpsServer> server;
};

QTEST_MAIN(TestDownloads)
#include "tst_downloads.moc"

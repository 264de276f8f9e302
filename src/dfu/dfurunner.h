#pragma once
// Runs one engine command line at a time on a worker thread, turning the
// engine's error stream into log lines and keeping its standard output.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>
#include <thread>

class DfuRunner : public QObject {
    Q_OBJECT
public:
    enum ProbeResult {
        ProbeAbsent = 0,
        ProbeOpens = 1,
        ProbeNoDriver = 2,
        ProbeBusy = 3,
        ProbeOpenFailed = 4
    };

    explicit DfuRunner(QObject* parent = nullptr);
    // Waits for a run still in progress; runs are bounded by the engine's
    // request time-outs. No signal of that run reaches the destroyed object.
    ~DfuRunner() override;

    // Starts a run with the arguments after the program name. False, with
    // nothing changed, while any runner of the process is running.
    bool start(const QStringList& args);
    bool isRunning() const;
    // The standard output of the last finished run.
    QByteArray data() const;

    static QString resultText(int code);
    static int probeBootloader(quint16 vid, quint16 pid, QString* detail);
    // On Linux, who holds the boot loaders of those ids (UsbHolder, read
    // under `systemRoot`); elsewhere nothing.
    static QStringList bootloaderHolders(quint16 vid, quint16 pid, const QString& systemRoot);
    static bool findUsbDriver(quint16 vid, quint16 pid, QString* service);
    static quint16 productIdForChip(const QString& chip);

signals:
    // One per error-stream line of the run, in order, on this object's
    // thread.
    void log(const QString& line);
    // Emitted on this object's thread after every log line of the run; by
    // then the run's data is in place and a new run may start.
    void finished(int result);

private slots:
    void run(const QStringList& args);
    // Emits the log lines the worker has handed over so far.
    void deliverLines();
    // The end of a run: the last lines, the data, the flags, `finished`.
    void complete();

private:
    struct Handover {
        int result = 0;
        QByteArray captured;
    };
    void handOverLine(QString line);

    std::atomic<bool> running{false};
    std::atomic<bool> closing{false}; // set by the destructor: nothing more is handed over
    QByteArray capturedOutput;        // this object's thread only
    // Runs get a thread of their own, never one of the global pool: Qt's
    // own drawing queues work there, a process held to one CPU has a pool
    // of one thread, and a run must always be able to start.
    std::thread worker;
    // Everything the worker gives this object's thread passes under this
    // lock, in the order of the queued calls that announce it.
    std::mutex handoverLock;
    QStringList pendingLines;    // guarded by handoverLock
    bool deliveryPosted = false; // guarded by handoverLock
    Handover handover;           // guarded by handoverLock; the worker's last act
};

/*
 * Drives DfuRunner through whole runs inside this process and checks what comes out: log lines,
 * collected data, and one final result code. Scripted commands stand in for device work, and two
 * semaphores let a test hold a run at a known point and let it go again. Events records both
 * signals in one list, so the order between log lines and the finish can be compared as well. The
 * later tests call the static helpers directly: result texts, product ids, the probe, and the
 * matching of driver nodes that can change a probe's result.
 */
#include <QSignalSpy>
#include <QtTest>

#include <QThreadPool>

#include <semaphore>
#include <thread>

#include "dfurunner.h"
#include "scripted_engine_command.h"
#include "usb_driver_match.h"

namespace {

// An upper limit in milliseconds, not a delay: a wait ends as soon as its condition holds.
constexpr int kWaitMs = 20000;

// Everything a runner reported, in the order it arrived.
struct Events : QObject {
    QStringList seen;
    // Copied while `finished` is being handled, so a test can check that the data is complete by
    // then and unchanged afterwards.
    QByteArray dataAtFinish;
    explicit Events(DfuRunner* runner) {
        connect(runner, &DfuRunner::log, this, [this](const QString& line) { seen << "log:" + line; });
        connect(runner, &DfuRunner::finished, this, [this, runner](int result) {
            seen << QString("finished:%1").arg(result);
            dataAtFinish = runner->data();
        });
    }
    // Runs the event loop until the newest entry is a finish. It returns at once if that is
    // already so, and false after the time limit.
    bool waitFinished() {
        return QTest::qWaitFor([this] { return !seen.isEmpty() && seen.last().startsWith("finished:"); },
                               kWaitMs);
    }
};

} // namespace

class TestDfuRunner : public QObject {
    Q_OBJECT

private slots:
    void oneRunInTheProcess() {
        DfuRunner first;
        DfuRunner second;
        Events firstEvents(&first);
        QVERIFY(first.start({"atxmega32a4u", "launch"}));
        // Once the scripted command has signalled that it was entered, the run is surely in
        // progress, so the refusals below do not depend on timing.
        QVERIFY(scriptedRunEntered.try_acquire_for(std::chrono::seconds(20)));
        QVERIFY(first.isRunning());
        QVERIFY(!second.start({"--version"}));
        QVERIFY(!first.start({"--version"}));
        QVERIFY(!second.isRunning());

        // A run started from a receiver of `finished` is already allowed,
        // and it leaves the data of the run that finished alone.
        bool startedFromFinished = false;
        // Connected after `firstEvents`, so the finish is recorded before this receiver starts the
        // second run.
        connect(&first, &DfuRunner::finished, this,
                [&] { startedFromFinished = second.start({"--targets"}); });
        // The run may end only now that the receiver is connected; released earlier, its finish
        // could be missed.
        scriptedRunRelease.release();
        QVERIFY(firstEvents.waitFinished());
        QCOMPARE(firstEvents.seen, (QStringList{"log:holding", "log:after hold", "finished:0"}));
        QVERIFY(!first.isRunning());
        QVERIFY(startedFromFinished);
        // The second runner has no Events, so its end is seen by polling `isRunning`.
        QVERIFY(QTest::qWaitFor([&] { return !second.isRunning(); }, kWaitMs));
        QVERIFY(second.data().contains("XMEGA based controllers:"));
        QCOMPARE(first.data(), QByteArray());
    }

    void streamsBecomeLinesAndData() {
        DfuRunner runner;
        Events events(&runner);
        QVERIFY(runner.start({"atxmega32a4u", "read"}));
        QVERIFY(events.waitFinished());
        QCOMPARE(events.seen, (QStringList{"log:first line", "log:last text without end", "finished:0"}));
        // The length is given because the second byte is zero, which would end a plain C string
        // after "A". Neither the zero nor 0xFF may be changed or dropped on the way.
        QCOMPARE(events.dataAtFinish, QByteArray("A\0B\xFF\n", 5));
        QCOMPARE(runner.data(), events.dataAtFinish);
    }

    void longMessageIsCut() {
        DfuRunner runner;
        Events events(&runner);
        QVERIFY(runner.start({"atxmega32a4u", "erase"}));
        QVERIFY(events.waitFinished());
        // Of the 2001 characters, the first 1023 reach the log and the other 978 are lost, the
        // line end among them.
        QCOMPARE(scriptedLongMessageLength.load(), 2001);
        // Cut before its line end, the text is the run's last line.
        QCOMPARE(events.seen, (QStringList{"log:" + QString(1023, 'x'), "finished:5"}));
        QCOMPARE(runner.data(), QByteArray());
    }

    // `lines` is the start of the expected log, so a run may log more after it. An empty `lines`
    // or `dataContains` is stricter: then nothing may be logged, or no data may be there.
    void resultsOfWholeRuns_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("dataContains");
        QTest::newRow("version") << QStringList{"--version"} << QStringList{"dfu-engine 1.1.0"} << 0
                                 << QByteArray();
        QTest::newRow("targets") << QStringList{"--targets"} << QStringList{} << 0
                                 << QByteArray("STM32F4 based controllers:\n");
        QTest::newRow("rejected line")
            << QStringList{"atxmega32a4u", "flash"}
            << QStringList{"flash filename is missing", "dfu-engine 1.1.0"} << 2 << QByteArray();
        QTest::newRow("unknown target")
            << QStringList{"nochip", "read"} << QStringList{"Unsupported target 'nochip'."} << 2
            << QByteArray("AVR based controllers:\n");
        // A negative code has to arrive in `finished` as it is, not turned into some general
        // failure.
        QTest::newRow("unmapped code passes through")
            << QStringList{"atxmega32a4u", "get", "ID1"} << QStringList{} << -2 << QByteArray();
    }

    void resultsOfWholeRuns() {
        QFETCH(QStringList, args);
        QFETCH(QStringList, lines);
        QFETCH(int, result);
        QFETCH(QByteArray, dataContains);
        DfuRunner runner;
        Events events(&runner);
        QVERIFY(runner.start(args));
        QVERIFY(events.waitFinished());
        QCOMPARE(events.seen.last(), QString("finished:%1").arg(result));
        QStringList logged = events.seen.mid(0, events.seen.size() - 1);
        // Takes off the four characters of "log:" that Events put in front.
        for (QString& line : logged)
            line.remove(0, 4);
        QCOMPARE(logged.mid(0, lines.size()), lines);
        if (lines.isEmpty())
            QCOMPARE(logged, QStringList());
        if (dataContains.isEmpty())
            QCOMPARE(runner.data(), QByteArray());
        else
            QVERIFY(runner.data().contains(dataContains));
    }

    // The destructor waits for its run; the run then emits nothing on it,
    // and the next runner can start.
    void destroyedDuringARun() {
        auto* runner = new DfuRunner;
        QSignalSpy logs(runner, &DfuRunner::log);
        QVERIFY(runner->start({"atxmega32a4u", "launch"}));
        // The delete below blocks this thread until the run ends, so another thread has to release
        // the run. It waits for the run to be entered first.
        std::thread releaser([] {
            if (scriptedRunEntered.try_acquire_for(std::chrono::seconds(20)))
                scriptedRunRelease.release();
        });
        delete runner;
        releaser.join();
        // Handles whatever is still queued for this thread, so a late delivery from the destroyed
        // runner's run would show here.
        QCoreApplication::processEvents();
        DfuRunner next;
        Events events(&next);
        QVERIFY(next.start({"--version"}));
        QVERIFY(events.waitFinished());
        QCOMPARE(events.seen.last(), QString("finished:0"));
    }

    // Anything may hold the global pool's threads (on one CPU it has one);
    // a run must start all the same.
    void runsWhileTheGlobalPoolIsBusy() {
        QThreadPool* pool = QThreadPool::globalInstance();
        const int threads = pool->maxThreadCount();
        // With a single thread allowed, one blocked task is enough to fill the pool.
        pool->setMaxThreadCount(1);
        std::binary_semaphore holding{0};
        std::binary_semaphore release{0};
        pool->start([&] {
            holding.release();
            release.try_acquire_for(std::chrono::seconds(20));
        });
        // The pool's thread must be taken before the runner starts, or the run could slip in ahead
        // of the blocking task.
        QVERIFY(holding.try_acquire_for(std::chrono::seconds(20)));
        DfuRunner runner;
        Events events(&runner);
        QVERIFY(runner.start({"--version"}));
        // Kept for later instead of verified here: a failing QVERIFY returns at once, which would
        // leave the pool limited to one thread and its task using semaphores that are gone.
        const bool finished = events.waitFinished();
        release.release();
        pool->waitForDone(20000);
        pool->setMaxThreadCount(threads);
        QVERIFY(finished);
        QCOMPARE(events.seen, (QStringList{"log:dfu-engine 1.1.0", "finished:0"}));
    }

    void resultTexts_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "Success";
        QTest::newRow("2") << 2 << "Invalid command or target";
        QTest::newRow("3") << 3 << "Cannot access the device";
        QTest::newRow("8")
            << 8
            << "Validation failed outside the programmed area (use --ignore-outside for files that "
               "cover the bootloader)";
        // Codes without a text of their own, negative ones included, still give a text with the
        // number in it.
        QTest::newRow("9") << 9 << "Unknown error 9";
        QTest::newRow("-2") << -2 << "Unknown error -2";
    }

    void resultTexts() {
        QFETCH(int, code);
        QTEST(DfuRunner::resultText(code), "text");
    }

    // The chip name must match in case too. A name that is not known gives 0, so callers have to
    // take 0 as "no id".
    void productIds() {
        QCOMPARE(DfuRunner::productIdForChip("atxmega32a4u"), quint16(0x2FE4));
        QCOMPARE(DfuRunner::productIdForChip("atxmega256a3u"), quint16(0x2FEC));
        QCOMPARE(DfuRunner::productIdForChip("ATXMEGA32A4U"), quint16(0));
        QCOMPARE(DfuRunner::productIdForChip("atxmega128a4u"), quint16(0));
    }

    // An absent device leaves `detail` as the caller set it, and a null pointer is accepted for
    // callers that want the result alone.
    void probeWithoutTheDevice() {
        QString detail = "untouched";
        QCOMPARE(DfuRunner::probeBootloader(0x1234, 0x5678, &detail), int(DfuRunner::ProbeAbsent));
        QCOMPARE(detail, QString("untouched"));
        QCOMPARE(DfuRunner::probeBootloader(0x1234, 0x5678, nullptr), int(DfuRunner::ProbeAbsent));
    }

    // A node is its list of hardware ids, whether its service could be read, and the service name.
    // One matching id, at any place in the list, is enough.
    void driverNodes_data() {
        using Node = UsbDriverMatch::DeviceNode;
        QTest::addColumn<QList<Node>>("nodes");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("service");
        const QString id = "USB\\VID_03EB&PID_2FE4";
        QTest::newRow("no nodes") << QList<Node>{} << false << "";
        QTest::newRow("other device")
            << QList<Node>{{{"USB\\VID_03EB&PID_2FEC"}, true, "WinUSB"}} << false << "";
        // The whole id is compared, not its beginning, so the added revision makes it a different
        // id.
        QTest::newRow("id with a revision is not the id")
            << QList<Node>{{{id + "&REV_0100"}, true, "usbser"}} << false << "";
        QTest::newRow("case ignored, second id")
            << QList<Node>{{{"USB\\VID_03EB&PID_2FE4&REV_0100", "usb\\vid_03eb&pid_2fe4"}, true, "libusbK"}}
            << true << "libusbK";
        // The device still counts as found, but the name that came with the unreadable service is
        // dropped.
        QTest::newRow("service not readable") << QList<Node>{{{id}, false, "ignored"}} << true << "";
        // WinUSB wins over matches both before and after it, whatever its case, and the name is
        // returned as the node spells it.
        QTest::newRow("a later WinUSB node wins")
            << QList<Node>{{{id}, true, "usbser"}, {{id}, true, "winusb"}, {{id}, true, "libusb0"}} << true
            << "winusb";
        QTest::newRow("otherwise the last match") << QList<Node>{{{id}, true, "usbser"},
                                                                 {{"USB\\VID_1111&PID_2222"}, true, "x"},
                                                                 {{id}, true, "libusb0"}}
                                                  << true << "libusb0";
    }

    void driverNodes() {
        QFETCH(QList<UsbDriverMatch::DeviceNode>, nodes);
        // Filled beforehand so that the rows expecting an empty name prove that the search clears
        // it, even when no node matches.
        QString service = "stale";
        QTEST(UsbDriverMatch::findDriver(nodes, UsbDriverMatch::hardwareIdPattern(0x03EB, 0x2FE4), &service),
              "found");
        QTEST(service, "service");
    }

    // Only a busy or failed probe (3 or 4) of a device that the platform found can turn into 2,
    // with the service name as the new detail. A device bound to WinUSB keeps its result, as do 0
    // and 1.
    void driverDecidesProbe_data() {
        QTest::addColumn<int>("libusbResult");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("service");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("detail");
        QTest::newRow("busy, bound elsewhere") << 3 << true << "usbser" << 2 << "usbser";
        QTest::newRow("failed, no service named") << 4 << true << "" << 2 << "";
        QTest::newRow("busy, winusb in lower case") << 3 << true << "winusb" << 3 << "LIBUSB_ERROR_BUSY";
        QTest::newRow("not found by the platform") << 4 << false << "" << 4 << "LIBUSB_ERROR_BUSY";
        QTest::newRow("opens") << 1 << true << "usbser" << 1 << "LIBUSB_ERROR_BUSY";
        QTest::newRow("absent") << 0 << true << "usbser" << 0 << "LIBUSB_ERROR_BUSY";
    }

    void driverDecidesProbe() {
        QFETCH(int, libusbResult);
        QFETCH(bool, found);
        QFETCH(QString, service);
        QString detail = "LIBUSB_ERROR_BUSY";
        QTEST(UsbDriverMatch::applyDriverService(libusbResult, found, service, &detail), "result");
        QTEST(detail, "detail");
    }

    void hardwareIdsFromTheRegistry() {
        // The digits come out in lower case, while the registry list below has them in upper case,
        // so the search has to ignore case.
        QCOMPARE(UsbDriverMatch::hardwareIdPattern(0x03EB, 0x2FE4), QString("USB\\VID_03eb&PID_2fe4"));
        // Each string ends with a zero and an empty string ends the list. The size passed covers
        // the text after that end too, which must not become a third entry.
        const char16_t list[] = u"USB\\VID_03EB&PID_2FE4&REV_0100\0USB\\VID_03EB&PID_2FE4\0\0garbage";
        QCOMPARE(UsbDriverMatch::splitMultiString(list, qsizetype(std::size(list))),
                 (QStringList{"USB\\VID_03EB&PID_2FE4&REV_0100", "USB\\VID_03EB&PID_2FE4"}));
        const char16_t empty[] = u"\0\0";
        // Three units: the two zeros written and the one the literal adds. An empty list gives no
        // strings, not one empty string.
        QCOMPARE(UsbDriverMatch::splitMultiString(empty, 3), QStringList());
    }
};

// Creates a QCoreApplication without a GUI, which supplies the event loop that the waits above
// depend on.
QTEST_GUILESS_MAIN(TestDfuRunner)
#include "tst_dfu_runner.moc"

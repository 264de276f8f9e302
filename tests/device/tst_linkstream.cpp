// The USB sample stream: one reused bulk read, staged for the plot tick,
// paused for the meter, and a lost instrument reported once. Frames come only
// when a test releases them, so each completion is the test's own.

#include "linkfixture.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <libusb.h>

#include <thread>

namespace {

constexpr int WaitMs = 5000;

bool transferSubmitted(LibUsbDevice& link) {
    QMutexLocker lock(&link.stagingMutex);
    return link.bulkSubmitted;
}

std::size_t pendingReads() {
    std::size_t n = 0;
    for (const orvsim::Request& r : bulkReads())
        n += r.status == orvsim::RequestPending ? 1 : 0;
    return n;
}

bool leaveSent() {
    for (const orvsim::Request& r : controlRequests()) {
        if (r.request == CommandDisconnect)
            return true;
    }
    return false;
}

// What the main window does with the report: a late one finds the link
// closed; otherwise close without the leave command and forget the link.
void closeOnReport(LibUsbDevice& link) {
    QObject::connect(&link, &LibUsbDevice::deviceDisconnected, &link, [&link] {
        if (!link.connected)
            return;
        link.closeDevice();
        link.resetLinkState();
    });
}

// Keeps every thread of `pool` busy: given the link's own pool, the link's
// event worker is queued and never runs, so nothing handles libusb events
// but the GUI thread.
class PoolBlocker {
public:
    explicit PoolBlocker(QThreadPool* pool) : pool_(pool), oldMax_(pool_->maxThreadCount()) {
        pool_->setMaxThreadCount(1);
        QSemaphore started;
        blocker_ = QtConcurrent::run(pool_, [this, &started] {
            started.release();
            hold_.acquire();
        });
        started.acquire();
    }
    ~PoolBlocker() {
        hold_.release();
        blocker_.waitForFinished();
        pool_->setMaxThreadCount(oldMax_);
    }

private:
    QThreadPool* pool_;
    int oldMax_;
    QSemaphore hold_;
    QFuture<void> blocker_;
};

// The global pool as a process held to one CPU has it: one thread.
class OneThreadGlobalPool {
public:
    OneThreadGlobalPool() : oldMax_(QThreadPool::globalInstance()->maxThreadCount()) {
        QThreadPool::globalInstance()->setMaxThreadCount(1);
    }
    ~OneThreadGlobalPool() { QThreadPool::globalInstance()->setMaxThreadCount(oldMax_); }

private:
    int oldMax_;
};

} // namespace

class TestLinkStream : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<orvsim::Instrument> instrument;
    std::unique_ptr<LibUsbDevice> link;

    // An open link, not yet streaming.
    void openInstrument() {
        instrument = plugInstrument();
        link = std::make_unique<LibUsbDevice>();
        QVERIFY(openLink(*link));
    }

    // An open link with its first bulk read armed.
    void startStream() {
        openInstrument();
        armStream();
    }

    void armStream() {
        link->startStreaming();
        QVERIFY(waitForBulkReads(1));
    }

private slots:
    void cleanup() {
        link.reset();
        instrument.reset();
        bus().reset();
        emptyThreadPool();
    }

    void onlyNewestCompletionReachesFrameBuffer();
    void emptyCompletionIsStagedWithLengthZero();
    void completionAfterCloseIsIgnored();
    void closeWithoutWorkerWaitsForCancelledRead();
    void stallReportsOnce();
    void unplugReportsOnceAndSendsNoLeave();
    void pauseDropsTransferInFlight();
    void resumeBeforeCompletionKeepsOneTransfer();
    void completionOnGuiThreadDuringControlRequest();
    void reportQueuedBeforeAReopenIsDropped();
    void streamLeavesTheGlobalPoolFree();
};

void TestLinkStream::onlyNewestCompletionReachesFrameBuffer() {
    startStream();

    instrument->releaseFrames(2);
    QVERIFY(waitForBulkReads(3)); // both completed and re-armed the one transfer

    QVERIFY(link->takeFrame());
    const auto reads = bulkReads();
    QCOMPARE(reads[1].data.size(), std::size_t(orvsim::ScopeFrameLength));
    QVERIFY(reads[0].data != reads[1].data);
    QCOMPARE(link->dataLength, orvsim::ScopeFrameLength);
    QVERIFY(link->newFrame);
    QVERIFY(std::equal(reads[1].data.begin(), reads[1].data.end(), link->frameBuffer));
    QVERIFY(!link->takeFrame());
    QCOMPARE(pendingReads(), std::size_t(1));
}

void TestLinkStream::emptyCompletionIsStagedWithLengthZero() {
    openInstrument();
    addBulkFault(orvsim::FaultKind::EmptyReply);
    link->startStreaming();

    QVERIFY(waitForBulkReads(2));
    QVERIFY(link->takeFrame());
    QCOMPARE(link->dataLength, 0);
}

// Closing clears `running` before it cancels the armed read; a completion
// already on its way in then arrives with a whole frame and must change
// nothing: no frame staged, no read re-armed, the transfer left idle to be
// freed. With every pool thread busy only this thread handles events, so the
// completion comes inside the control request below, after the flag fell.
void TestLinkStream::completionAfterCloseIsIgnored() {
    openInstrument();
    PoolBlocker blocker(&link->eventWorkerPool);
    armStream();
    QSignalSpy reports(link.get(), &LibUsbDevice::deviceDisconnected);
    instrument->releaseFrames(1);

    link->running = false; // the first thing closing does
    for (int i = 0; i < 10 && pendingReads() > 0; ++i)
        QVERIFY(link->sendRequest(CommandReadRegisters, 0, RegisterReadSettingsIndex));
    QCOMPARE(bulkReads().size(), std::size_t(1));
    QCOMPARE(int(bulkReads().back().status), int(LIBUSB_TRANSFER_COMPLETED));
    QVERIFY(!link->takeFrame());

    link->closeDevice();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(reports.size(), 0);
    QVERIFY(!link->disconnectReported);
    QVERIFY(link->eventWorker.isFinished());
    QVERIFY(link->readTransfer == nullptr);
    QCOMPARE(instrument->leaveCount(), 1);
    QCOMPARE(bulkReads().size(), std::size_t(1));
    QCOMPARE(pendingReads(), std::size_t(0));
}

// Sent into its boot loader, the instrument gets no leave command, so no
// synchronous request runs the cancelled completion either: closing itself
// must handle events until the read is back before freeing it.
void TestLinkStream::closeWithoutWorkerWaitsForCancelledRead() {
    openInstrument();
    PoolBlocker blocker(&link->eventWorkerPool);
    armStream();
    link->disconnectReported = true;

    link->closeDevice();

    QVERIFY(link->readTransfer == nullptr);
    QCOMPARE(pendingReads(), std::size_t(0));
    QCOMPARE(int(bulkReads().back().status), int(LIBUSB_TRANSFER_CANCELLED));
    QVERIFY(controlRequests().empty());
}

void TestLinkStream::stallReportsOnce() {
    openInstrument();
    addBulkFault(orvsim::FaultKind::Stall);
    QSignalSpy reports(link.get(), &LibUsbDevice::deviceDisconnected);
    MessageCapture capture;

    link->startStreaming();

    QVERIFY(reports.wait(WaitMs));
    QVERIFY(capture.lines().contains(
        QStringLiteral("Bulk read transfer stopped, status %1").arg(LIBUSB_TRANSFER_STALL)));
    QVERIFY(link->disconnectReported);
    QVERIFY(!link->running);
    QTRY_VERIFY_WITH_TIMEOUT(link->eventWorker.isFinished(), WaitMs);
    // A second failure in the same connection (the meter poll giving up)
    // reports nothing more.
    link->reportDisconnect();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(reports.size(), 1);
    link->closeDevice();
    QCOMPARE(instrument->leaveCount(), 0);
}

void TestLinkStream::unplugReportsOnceAndSendsNoLeave() {
    startStream();
    closeOnReport(*link);
    QSignalSpy reports(link.get(), &LibUsbDevice::deviceDisconnected);

    bus().unplug(instrument->busId());

    QVERIFY(reports.wait(WaitMs));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(reports.size(), 1);
    QVERIFY(!link->connected);
    QVERIFY(link->handle == nullptr);
    QVERIFY(!leaveSent());
    QCOMPARE(instrument->leaveCount(), 0);
}

void TestLinkStream::pauseDropsTransferInFlight() {
    startStream();
    instrument->releaseFrames(1);
    QVERIFY(waitForBulkReads(2));

    // Entering meter mode drops the frame already staged and the one in flight.
    link->pauseStreaming();
    QVERIFY(!link->takeFrame());
    instrument->releaseFrames(1);
    QTRY_VERIFY_WITH_TIMEOUT(!transferSubmitted(*link), WaitMs);
    QCOMPARE(bulkReads().size(), std::size_t(2));
    QCOMPARE(pendingReads(), std::size_t(0));
    QVERIFY(!link->takeFrame());

    link->resumeStreaming();
    QCOMPARE(bulkReads().size(), std::size_t(3));
    instrument->releaseFrames(1);
    QVERIFY(waitForBulkReads(4));
    QVERIFY(link->takeFrame());
    QCOMPARE(link->dataLength, orvsim::ScopeFrameLength);
}

void TestLinkStream::resumeBeforeCompletionKeepsOneTransfer() {
    startStream();

    link->pauseStreaming();
    link->resumeStreaming();
    QCOMPARE(bulkReads().size(), std::size_t(1));
    QCOMPARE(pendingReads(), std::size_t(1));

    // The paused transfer completes after the resume: it stages and re-arms.
    instrument->releaseFrames(1);
    QVERIFY(waitForBulkReads(2));
    QVERIFY(link->takeFrame());
    QCOMPARE(pendingReads(), std::size_t(1));
}

// With every pool thread busy the worker cannot start, so nothing handles
// events but the GUI thread's own control requests: libusb then runs the bulk
// completions inside them. The report of the stall that follows must come
// back through the event loop, where the window's handler may close the link.
void TestLinkStream::completionOnGuiThreadDuringControlRequest() {
    openInstrument();
    PoolBlocker blocker(&link->eventWorkerPool);
    addBulkFault(orvsim::FaultKind::Stall, 2);
    closeOnReport(*link);
    QSignalSpy reports(link.get(), &LibUsbDevice::deviceDisconnected);
    link->startStreaming();
    instrument->releaseFrames(1);

    for (int i = 0; i < 10 && !link->disconnectReported; ++i)
        QVERIFY(link->sendRequest(CommandReadRegisters, 0, RegisterReadSettingsIndex));

    const auto reads = bulkReads();
    QVERIFY(reads.size() >= 2);
    QVERIFY2(reads[1].thread == std::this_thread::get_id(), "the completion did not run on this thread");
    QVERIFY(link->disconnectReported);
    QVERIFY(link->connected); // nothing ran the window's handler from inside libusb
    QVERIFY(link->takeFrame());

    QCoreApplication::sendPostedEvents();
    QCOMPARE(reports.size(), 1);
    QVERIFY(!link->connected);
    QVERIFY(!leaveSent());
}

// A report still on its way when the window closes the link and connects
// again belongs to the connection that is gone: delivered, it would close
// the new one.
void TestLinkStream::reportQueuedBeforeAReopenIsDropped() {
    openInstrument();
    PoolBlocker blocker(&link->eventWorkerPool);
    addBulkFault(orvsim::FaultKind::Stall);
    closeOnReport(*link);
    QSignalSpy reports(link.get(), &LibUsbDevice::deviceDisconnected);
    link->startStreaming();
    for (int i = 0; i < 10 && !link->disconnectReported; ++i)
        QVERIFY(link->sendRequest(CommandReadRegisters, 0, RegisterReadSettingsIndex));
    QVERIFY(link->disconnectReported); // and queued: no event has been handled

    link->closeDevice();
    QVERIFY(openLink(*link));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(reports.size(), 0);
    QVERIFY(link->connected);
    QVERIFY(!link->disconnectReported);
}

// Qt's raster engine splits big fills over the global pool and waits for
// them on the GUI thread. Held to one CPU that pool has one thread: a stream
// whose worker sat on it froze the window at its first paint.
void TestLinkStream::streamLeavesTheGlobalPoolFree() {
    OneThreadGlobalPool onePool;
    startStream();
    instrument->releaseFrames(1);
    QVERIFY(waitForBulkReads(2)); // the worker is serving the stream

    auto ran = std::make_shared<std::atomic<bool>>(false);
    QThreadPool::globalInstance()->start([ran] { *ran = true; });
    QTRY_VERIFY_WITH_TIMEOUT(*ran, WaitMs);

    instrument->releaseFrames(1);
    QVERIFY(waitForBulkReads(3)); // and still is
    QVERIFY(link->takeFrame());
}

QTEST_GUILESS_MAIN(TestLinkStream)
#include "tst_linkstream.moc"

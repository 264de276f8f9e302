// The libusb contract of the simulated bus that the instrument link relies
// on: where and when completions run, BUSY, cancellation, unplugging,
// time-outs, faults, the recorder, and the misuse that must stop a test.

#include "simbus.h"
#include "simconfig.h"
#include "siminstrument.h"

#include <QTest>

#include <libusb.h>

#include <atomic>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr auto WaitBound = 5000ms;

orvsim::Bus& bus() {
    return orvsim::Bus::instance();
}

// One per transfer. The counts are atomic because a callback may run on a worker while the test
// thread looks on. Status and length start at -1, as 0 is a real value for both; the plain thread
// id is read after calls has gone up or the worker has been joined.
struct Completion {
    std::atomic<int> calls{0};
    std::atomic<int> status{-1};
    std::atomic<int> length{-1};
    std::thread::id thread;
};

void LIBUSB_CALL record(libusb_transfer* t) {
    auto* c = static_cast<Completion*>(t->user_data);
    c->thread = std::this_thread::get_id();
    c->status = t->status;
    c->length = t->actual_length;
    // Goes up last: whoever sees the new count also sees the status, length and thread written
    // before it.
    c->calls++;
}

// Handles events on this thread until `c` has completed (bounded).
bool handleUntil(libusb_context* ctx, const Completion& c, int calls = 1) {
    const auto deadline = orvsim::Clock::now() + WaitBound;
    // The count is not set back between uses, so a second completion on the same record is awaited
    // with calls = 2. Handling in slices of 100 ms lets the deadline be checked between them.
    while (c.calls < calls) {
        if (orvsim::Clock::now() > deadline)
            return false;
        timeval tv{0, 100000};
        libusb_handle_events_timeout(ctx, &tv);
    }
    return true;
}

// Runs `body` in a child process; true when the child was aborted and wrote
// `message` on its standard error.
bool abortsWith(const std::function<void()>& body, const char* message) {
    int pipeFd[2];
    if (pipe(pipeFd) != 0)
        return false;
    const pid_t pid = fork();
    if (pid == 0) {
        std::signal(SIGABRT, SIG_DFL); // not the test framework's crash report
        dup2(pipeFd[1], 2);
        close(pipeFd[0]);
        body();
        // Reaching this means the misuse went unnoticed. _exit skips exit handlers and static
        // destructors, which belong to the parent's test run, and its status 0 makes abortsWith
        // return false.
        _exit(0);
    }
    // The parent must give up its own write end, or the read loop below would wait for an end of
    // file that cannot come. Reading comes before waitpid so that a child with much to say does
    // not block on a full pipe.
    close(pipeFd[1]);
    std::string err;
    char buffer[256];
    for (ssize_t n; (n = read(pipeFd[0], buffer, sizeof buffer)) > 0;)
        err.append(buffer, static_cast<std::size_t>(n));
    close(pipeFd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT))
        qWarning("child ended with status %d: %s", status, err.c_str());
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT && err.find(message) != std::string::npos;
}

} // namespace

class TestSimBus : public QObject {
    Q_OBJECT

    libusb_context* ctx = nullptr;
    libusb_device_handle* handle = nullptr;
    std::shared_ptr<orvsim::Instrument> instrument;
    unsigned char frame[2570] = {};

    // One instrument, open and claimed; frames only when released.
    void open(std::chrono::microseconds period = -1us) {
        // A period of -1us holds frames back until releaseFrames, so a test decides when a read
        // can complete; 0us gives each read a frame at once.
        orvsim::InstrumentConfig config;
        config.framePeriod = period;
        instrument = std::make_shared<orvsim::Instrument>(config);
        bus().plug(instrument);
        QCOMPARE(libusb_init(&ctx), 0);
        handle =
            libusb_open_device_with_vid_pid(ctx, orvsim::InstrumentVendorId, orvsim::InstrumentProductId);
        QVERIFY(handle);
        QCOMPARE(libusb_claim_interface(handle, 0), 0);
    }

    // Prepares a read without submitting it. The caller submits it, keeps `c` alive until it
    // completes and frees it once idle. A time-out of 0 means no limit, and the 0x80 bit in 0x81
    // makes it an IN endpoint.
    libusb_transfer* bulkRead(Completion& c, unsigned int timeout = 0) {
        libusb_transfer* t = libusb_alloc_transfer(0);
        libusb_fill_bulk_transfer(t, handle, 0x81, frame, sizeof frame, record, &c, timeout);
        return t;
    }

    int request(uint8_t code, uint16_t value = 0, uint16_t index = 0, unsigned char* data = nullptr,
                uint16_t length = 0, unsigned int timeout = 1000) {
        // Takes the reply when the caller does not want it. It is 64 bytes long, so a length above
        // 64 needs a buffer of the caller's own. The result is the number of bytes or a negative
        // libusb error.
        unsigned char scratch[64];
        return libusb_control_transfer(handle, 0xC0, code, value, index, data ? data : scratch, length,
                                       timeout);
    }

private slots:
    // The order follows from ownership: handle before context, and both before the bus is reset
    // under them. The pointers are cleared because the same object runs the next test, and the
    // next row may not open anything.
    void cleanup() {
        if (handle)
            libusb_close(handle);
        handle = nullptr;
        if (ctx)
            libusb_exit(ctx);
        ctx = nullptr;
        instrument.reset();
        bus().reset();
    }

    void completionsRunOnlyInsideEventHandlingOnTheCallingThread() {
        open();
        Completion c;
        libusb_transfer* t = bulkRead(c);
        // Released before the read is submitted, so data is waiting and nothing but the missing
        // event handling can hold the completion back.
        instrument->releaseFrames(1);
        QCOMPARE(libusb_submit_transfer(t), 0);
        QTest::qWait(20); // no event handling: nothing may complete
        QCOMPARE(c.calls.load(), 0);

        std::thread::id handler;
        std::thread worker([&] {
            handler = std::this_thread::get_id();
            handleUntil(ctx, c);
        });
        worker.join();
        QCOMPARE(c.calls.load(), 1);
        QCOMPARE(c.thread, handler);
        QCOMPARE(c.status.load(), int(LIBUSB_TRANSFER_COMPLETED));
        QCOMPARE(c.length.load(), orvsim::ScopeFrameLength);
        libusb_free_transfer(t);
    }

    // A synchronous call on a thread while no other thread handles events
    // runs every due completion on that thread, as libusb does.
    void synchronousCallRunsOtherCompletions() {
        open();
        Completion c;
        libusb_transfer* t = bulkRead(c);
        instrument->releaseFrames(1);
        QCOMPARE(libusb_submit_transfer(t), 0);
        unsigned char version[4];
        // This call handles events while it waits for its own reply, and the bulk read, already
        // due, completes inside it. No other event handling runs in this test.
        QCOMPARE(request('a', 0, 0, version, 4), 4);
        QCOMPARE(c.calls.load(), 1);
        QCOMPARE(c.thread, std::this_thread::get_id());
        libusb_free_transfer(t);
    }

    // While a worker handles events, a synchronous call waits for it: its
    // request completes on the worker and the bulk completion stays there.
    void synchronousCallWhileAnotherThreadHandlesEvents() {
        open();
        Completion c;
        libusb_transfer* t = bulkRead(c);
        QCOMPARE(libusb_submit_transfer(t), 0);
        std::atomic<bool> run{true};
        std::thread::id workerId;
        std::thread worker([&] {
            workerId = std::this_thread::get_id();
            while (run) {
                timeval tv{0, 100000};
                libusb_handle_events_timeout(ctx, &tv);
            }
        });
        // The requests may start only once the worker holds the event handling. Earlier, the first
        // of them could handle events on this thread, which is the case of the test above.
        QVERIFY(bus().waitUntil([&] { return libusb_event_handler_active(ctx) != 0; }, WaitBound));
        for (int i = 0; i < 20; ++i)
            QCOMPARE(request('b', 0x20, 8), 0);
        // Held back until the twenty requests are through, so the read was pending during all of
        // them and its completion falls to the worker.
        instrument->releaseFrames(1);
        QVERIFY(bus().waitUntil([&] { return c.calls == 1; }, WaitBound));
        run = false;
        worker.join();
        QCOMPARE(c.thread, workerId);
        const auto requests = bus().requests();
        QCOMPARE(requests.back().thread, std::this_thread::get_id());
        libusb_free_transfer(t);
    }

    void handleEventsReturnsWhenACompletionIsDue() {
        open(0us); // a frame for every read at once
        Completion c;
        libusb_transfer* t = bulkRead(c);
        QCOMPARE(libusb_submit_transfer(t), 0);
        const auto start = orvsim::Clock::now();
        // Thirty seconds is far beyond the 10 s allowed below, so returning in time shows that the
        // completion ended the wait and not the time-out.
        timeval tv{30, 0};
        QCOMPARE(libusb_handle_events_timeout(ctx, &tv), 0);
        QVERIFY(orvsim::Clock::now() - start < 10s);
        QCOMPARE(c.calls.load(), 1);
        libusb_free_transfer(t);
    }

    void busyAndCancel() {
        open();
        Completion c;
        libusb_transfer* t = bulkRead(c);
        QCOMPARE(libusb_cancel_transfer(t), int(LIBUSB_ERROR_NOT_FOUND)); // idle
        QCOMPARE(libusb_submit_transfer(t), 0);
        QCOMPARE(libusb_submit_transfer(t), int(LIBUSB_ERROR_BUSY));
        QCOMPARE(libusb_cancel_transfer(t), 0);
        QCOMPARE(libusb_cancel_transfer(t), int(LIBUSB_ERROR_NOT_FOUND)); // already cancelling
        instrument->releaseFrames(1); // data after the cancel does not win
        QCOMPARE(c.calls.load(), 0);  // only at the next event handling
        QVERIFY(handleUntil(ctx, c));
        QCOMPARE(c.status.load(), int(LIBUSB_TRANSFER_CANCELLED));
        // Idle again: resubmitting from scratch works.
        QCOMPARE(libusb_submit_transfer(t), 0);
        // The cancelled read did not use up the frame released above, so that one frame completes
        // this second submission. The count stands at 1 already, hence the 2.
        QVERIFY(handleUntil(ctx, c, 2));
        QCOMPARE(c.status.load(), int(LIBUSB_TRANSFER_COMPLETED));
        libusb_free_transfer(t);
    }

    void resubmitFromCallbackKeepsOneTransferInFlight() {
        open(0us);
        struct Loop {
            int completions = 0;
            int resubmitted = 0;
        } loop;
        libusb_transfer* t = libusb_alloc_transfer(0);
        libusb_fill_bulk_transfer(
            t, handle, 0x81, frame, sizeof frame,
            [](libusb_transfer* x) {
                auto* l = static_cast<Loop*>(x->user_data);
                l->completions++;
                // The transfer counts as idle by the time its callback runs, so submitting it here
                // is not BUSY. The fifth completion does not resubmit: one submit outside and four
                // inside make five, and the transfer is idle when freed.
                if (l->completions < 5 && libusb_submit_transfer(x) == 0)
                    l->resubmitted++;
            },
            &loop, 0);
        QCOMPARE(libusb_submit_transfer(t), 0);
        for (int i = 0; i < 50 && loop.completions < 5; ++i) {
            timeval tv{0, 100000};
            libusb_handle_events_timeout(ctx, &tv);
        }
        QCOMPARE(loop.completions, 5);
        QCOMPARE(loop.resubmitted, 4);
        libusb_free_transfer(t);
    }

    void unplugEndsPendingTransfersAndRequests() {
        open();
        Completion c;
        libusb_transfer* t = bulkRead(c);
        QCOMPARE(libusb_submit_transfer(t), 0);
        bus().unplug(instrument->busId());
        QVERIFY(handleUntil(ctx, c));
        QCOMPARE(c.status.load(), int(LIBUSB_TRANSFER_NO_DEVICE));
        // The handle outlives the device: calls on it fail with NO_DEVICE, but it still has to be
        // closed, which cleanup does.
        QCOMPARE(request('u', 0, 14, nullptr, 64), int(LIBUSB_ERROR_NO_DEVICE));
        QCOMPARE(libusb_submit_transfer(t), int(LIBUSB_ERROR_NO_DEVICE));
        QCOMPARE(libusb_claim_interface(handle, 0), int(LIBUSB_ERROR_NO_DEVICE));
        libusb_device** list = nullptr;
        QCOMPARE(libusb_get_device_list(ctx, &list), ssize_t(0));
        libusb_free_device_list(list, 1);
        libusb_free_transfer(t);
    }

    void timeouts() {
        open();
        orvsim::Fault silent;
        silent.kind = orvsim::FaultKind::Timeout;
        silent.request = 'u';
        bus().addFault(silent);
        QCOMPARE(request('u', 0, 14, nullptr, 64, 30), int(LIBUSB_ERROR_TIMEOUT));

        instrument->setRegister(8, 0x00); // meter mode: no frames
        // The frame is released and yet must not arrive, so the mode in register 8 is what keeps
        // the read waiting. Below, got starts at -1 to show that the call sets it to 0.
        instrument->releaseFrames(1);
        int got = -1;
        QCOMPARE(libusb_bulk_transfer(handle, 0x81, frame, sizeof frame, &got, 30),
                 int(LIBUSB_ERROR_TIMEOUT));
        QCOMPARE(got, 0);
    }

    void faults_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("expected");
        QTest::newRow("stall") << int(orvsim::FaultKind::Stall) << 0 << int(LIBUSB_ERROR_PIPE);
        QTest::newRow("error") << int(orvsim::FaultKind::Error) << 0 << int(LIBUSB_ERROR_IO);
        // Short and empty replies are no errors: libusb returns the count that came, 10 or 0, and
        // the caller has to compare it with what it asked for.
        QTest::newRow("short") << int(orvsim::FaultKind::ShortReply) << 10 << 10;
        QTest::newRow("empty") << int(orvsim::FaultKind::EmptyReply) << 0 << 0;
        QTest::newRow("unplug") << int(orvsim::FaultKind::Unplug) << 0 << int(LIBUSB_ERROR_NO_DEVICE);
    }

    // The second 'u' only is hit; the requests around it are untouched.
    void faults() {
        QFETCH(int, kind);
        QFETCH(int, length);
        QFETCH(int, expected);
        open();
        orvsim::Fault f;
        f.kind = orvsim::FaultKind(kind);
        f.request = 'u';
        // The count runs over matching requests: the first 'u' passes, 'a' is not counted, and the
        // second 'u' is hit. The fault is then used up, so the third 'u' gets its 64 bytes, unless
        // the device is gone.
        f.nth = 2;
        f.length = length;
        bus().addFault(f);
        QCOMPARE(request('u', 0, 14, nullptr, 64), 64);
        QCOMPARE(request('a', 0, 0, nullptr, 4), 4); // another request does not count
        QCOMPARE(request('u', 0, 14, nullptr, 64), expected);
        if (f.kind != orvsim::FaultKind::Unplug)
            QCOMPARE(request('u', 0, 14, nullptr, 64), 64);
    }

    void faultOnTheNthBulkRead() {
        open(0us);
        orvsim::Fault f;
        f.kind = orvsim::FaultKind::Stall;
        f.transfer = orvsim::TransferKind::Bulk;
        // Reads one and two pass, the third stalls, and the fourth gets a whole frame again: on
        // this bus the stall hits a single transfer and leaves the endpoint usable.
        f.nth = 3;
        bus().addFault(f);
        int got = 0;
        QCOMPARE(libusb_bulk_transfer(handle, 0x81, frame, sizeof frame, &got, 1000), 0);
        QCOMPARE(libusb_bulk_transfer(handle, 0x81, frame, sizeof frame, &got, 1000), 0);
        QCOMPARE(libusb_bulk_transfer(handle, 0x81, frame, sizeof frame, &got, 1000), int(LIBUSB_ERROR_PIPE));
        QCOMPARE(libusb_bulk_transfer(handle, 0x81, frame, sizeof frame, &got, 1000), 0);
        QCOMPARE(got, orvsim::ScopeFrameLength);
    }

    void recorderKeepsEveryField() {
        open();
        bus().clearRequests();
        unsigned char wave[256];
        for (int i = 0; i < 256; ++i)
            wave[i] = static_cast<unsigned char>(i);
        QCOMPARE(request('b', 0x25, 7), 0);
        int sent = 0;
        QCOMPARE(libusb_bulk_transfer(handle, 0x01, wave, 256, &sent, 700), 0);
        QCOMPARE(request('a', 0, 0, nullptr, 4, 900), 4);
        const auto r = bus().requests();
        QCOMPARE(r.size(), std::size_t(3));
        QCOMPARE(r[0].kind, orvsim::TransferKind::Control);
        QCOMPARE(int(r[0].requestType), 0xC0);
        QCOMPARE(int(r[0].request), int('b'));
        QCOMPARE(int(r[0].value), 0x25);
        QCOMPARE(int(r[0].index), 7);
        QCOMPARE(int(r[0].length), 0);
        QCOMPARE(r[0].timeout, 1000u);
        QCOMPARE(r[0].thread, std::this_thread::get_id());
        QCOMPARE(r[0].status, int(LIBUSB_TRANSFER_COMPLETED));
        QCOMPARE(r[1].kind, orvsim::TransferKind::Bulk);
        QCOMPARE(int(r[1].endpoint), 0x01);
        QCOMPARE(r[1].timeout, 700u);
        // For a write the record holds the bytes sent, for a read the reply, so record 2 carries
        // the version text although the call passed no buffer of its own.
        QCOMPARE(r[1].data, std::vector<std::uint8_t>(wave, wave + 256));
        QCOMPARE(r[2].data, (std::vector<std::uint8_t>{'2', '.', '9', '8'}));
        QVERIFY(r[0].sequence < r[1].sequence && r[1].sequence < r[2].sequence);
        QVERIFY(r[0].time <= r[2].time);
        QCOMPARE(instrument->uploadedWaveform(), r[1].data);

        orvsim::Fault half;
        half.kind = orvsim::FaultKind::ShortReply;
        half.transfer = orvsim::TransferKind::Bulk;
        // A short write still returns 0; it is `sent` that tells that 100 of the 256 bytes went
        // out, and the instrument must hold those 100 and not the rest of the earlier upload.
        half.length = 100;
        bus().addFault(half);
        QCOMPARE(libusb_bulk_transfer(handle, 0x01, wave, 256, &sent, 700), 0);
        QCOMPARE(sent, 100);
        QCOMPARE(instrument->uploadedWaveform().size(), std::size_t(100));
    }

    void misuseStopsTheProcess_data() {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("message");
        QTest::newRow("free in flight") << 0 << "libusb_free_transfer on a transfer still in flight";
        QTest::newRow("close in flight") << 1 << "libusb_close while transfers";
        QTest::newRow("exit in flight") << 2 << "libusb_exit while transfers";
        QTest::newRow("sync in callback") << 3 << "synchronous libusb call from inside a transfer callback";
        QTest::newRow("null context") << 4 << "null context";
    }

    void misuseStopsTheProcess() {
        QFETCH(int, which);
        QFETCH(QString, message);
        // Opened in the parent, and the forked child works on its copies. Submitting happens in
        // the child alone, so the parent's transfer is idle and may be freed at the end.
        open(0us);
        Completion c;
        libusb_transfer* t = bulkRead(c);
        libusb_context* context = ctx;
        libusb_device_handle* h = handle;
        const bool aborted = abortsWith(
            [&] {
                if (which == 4) {
                    libusb_device** list;
                    libusb_get_device_list(nullptr, &list);
                    return;
                }
                if (which == 3) {
                    t->callback = [](libusb_transfer* x) {
                        unsigned char v[4];
                        libusb_control_transfer(x->dev_handle, 0xC0, 'a', 0, 0, v, 4, 1000);
                    };
                }
                // A frame is ready at once, but completions run only inside event handling, so the
                // transfer is still in flight when cases 0, 1 and 2 misuse it.
                libusb_submit_transfer(t);
                if (which == 0)
                    libusb_free_transfer(t);
                if (which == 1)
                    libusb_close(h);
                if (which == 2)
                    libusb_exit(context);
                timeval tv{1, 0};
                libusb_handle_events_timeout(context, &tv);
            },
            message.toLatin1().constData());
        QVERIFY(aborted);
        libusb_free_transfer(t);
    }

    void errorNames_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("name");
        QTest::newRow("success") << 0 << "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED";
        QTest::newRow("no device") << int(LIBUSB_ERROR_NO_DEVICE) << "LIBUSB_ERROR_NO_DEVICE";
        QTest::newRow("pipe") << int(LIBUSB_ERROR_PIPE) << "LIBUSB_ERROR_PIPE";
        QTest::newRow("timeout") << int(LIBUSB_ERROR_TIMEOUT) << "LIBUSB_ERROR_TIMEOUT";
        QTest::newRow("other") << int(LIBUSB_ERROR_OTHER) << "LIBUSB_ERROR_OTHER";
        // Transfer statuses are positive and errors negative, so one function can name both; they
        // meet at 0, which is why the first row's name holds two.
        QTest::newRow("stall status") << int(LIBUSB_TRANSFER_STALL) << "LIBUSB_TRANSFER_STALL";
        QTest::newRow("unknown") << -42 << "**UNKNOWN**";
    }

    void errorNames() {
        QFETCH(int, code);
        QFETCH(QString, name);
        QCOMPARE(QString::fromLatin1(libusb_error_name(code)), name);
    }

    void initErrorAndDescriptors() {
        bus().setInitError(LIBUSB_ERROR_OTHER);
        libusb_context* failed = nullptr;
        QCOMPARE(libusb_init(&failed), int(LIBUSB_ERROR_OTHER));
        bus().setInitError(0);

        orvsim::InstrumentConfig config;
        config.modelCode = 0x20;
        config.revision = 0x01;
        instrument = std::make_shared<orvsim::Instrument>(config);
        orvsim::PlugOptions where;
        where.busNumber = 3;
        where.portNumbers = {2, 4};
        bus().plug(instrument, where);
        QCOMPARE(libusb_init(&ctx), 0);
        libusb_device** list = nullptr;
        QCOMPARE(libusb_get_device_list(ctx, &list), ssize_t(1));
        libusb_device_descriptor d;
        QCOMPARE(libusb_get_device_descriptor(list[0], &d), 0);
        // The revision is the high byte and the model code the low one: 0x01 and 0x20 give 0x0120.
        QCOMPARE(int(d.bcdDevice), 0x0120);
        QCOMPARE(int(libusb_get_bus_number(list[0])), 3);
        uint8_t ports[7];
        QCOMPARE(libusb_get_port_numbers(list[0], ports, 7), 2);
        QCOMPARE(int(ports[1]), 4);
        libusb_config_descriptor* cfg = nullptr;
        QCOMPARE(libusb_get_config_descriptor(list[0], 0, &cfg), 0);
        QCOMPARE(int(cfg->interface[0].altsetting[0].bNumEndpoints), 2);
        QCOMPARE(int(cfg->interface[0].altsetting[0].endpoint[0].bEndpointAddress), 0x81);
        libusb_free_config_descriptor(cfg);
        // Opened before the list is freed, since freeing with 1 drops the list's references to its
        // devices; the open handle holds one of its own.
        QCOMPARE(libusb_open(list[0], &handle), 0);
        libusb_free_device_list(list, 1);
        unsigned char raw[64];
        // The wire bytes agree with the parsed descriptor.
        QCOMPARE(libusb_get_descriptor(handle, LIBUSB_DT_CONFIG, 0, raw, sizeof raw), 32);
        // A configuration descriptor of 9 bytes, an interface of 9 and two endpoints of 7 make 32.
        // Byte 2 is the low byte of the total length the descriptor itself reports.
        QCOMPARE(int(raw[2]), 32);
    }

    void claimsAreExclusive() {
        open();
        libusb_device_handle* second =
            libusb_open_device_with_vid_pid(ctx, orvsim::InstrumentVendorId, orvsim::InstrumentProductId);
        QVERIFY(second);
        QCOMPARE(libusb_claim_interface(second, 0), int(LIBUSB_ERROR_BUSY));
        QCOMPARE(libusb_set_configuration(handle, 1), int(LIBUSB_ERROR_BUSY)); // claimed
        QCOMPARE(libusb_release_interface(handle, 0), 0);
        // A claim can be given back once; the second release finds none. After that the other
        // handle may claim.
        QCOMPARE(libusb_release_interface(handle, 0), int(LIBUSB_ERROR_NOT_FOUND));
        QCOMPARE(libusb_claim_interface(second, 0), 0);
        libusb_close(second); // closing releases its claim
        QCOMPARE(libusb_claim_interface(handle, 0), 0);
    }

    // 0xBB: the reply comes, then the instrument leaves and its successor
    // (a boot loader, in the updater's tests) appears.
    void bootloaderRequestReplacesTheDevice() {
        open();
        struct Stub : orvsim::Device {
            orvsim::DeviceDescriptor descriptor() const override {
                orvsim::DeviceDescriptor d;
                d.idVendor = 0x03EB;
                d.idProduct = 0x2FE4;
                return d;
            }
        };
        instrument->setBootloader([] { return std::make_shared<Stub>(); });
        QCOMPARE(request(0xBB, 0, 0, nullptr, 64), 64);
        // Bus ids tell the successor from the instrument. The wait below asks for exactly one
        // device with another id, so neither the old device nor an empty bus in between ends it.
        const orvsim::DeviceId old = instrument->busId();
        QVERIFY(bus().waitUntil(
            [&] {
                const auto ids = bus().devices();
                return ids.size() == 1 && ids[0] != old;
            },
            WaitBound));
        QCOMPARE(request('a', 0, 0, nullptr, 4), int(LIBUSB_ERROR_NO_DEVICE));
        QVERIFY(
            !libusb_open_device_with_vid_pid(ctx, orvsim::InstrumentVendorId, orvsim::InstrumentProductId));
        libusb_device_handle* loader = libusb_open_device_with_vid_pid(ctx, 0x03EB, 0x2FE4);
        QVERIFY(loader);
        libusb_close(loader);
    }

    void configurationText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("devices");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << "# nothing\n" << 0 << "";
        QTest::newRow("two instruments") << "[instrument]\nmodel = 0x21\n[instrument]\n" << 2 << "";
        QTest::newRow("fault") << "[instrument]\n[fault]\nkind = stall\nrequest = 'u'\n" << 1 << "";
        QTest::newRow("unknown device") << "[scanner]\n" << 0 << "line 1: unknown device: scanner";
        QTest::newRow("bad value") << "[instrument]\nmodel = 300\n" << 0 << "bad value for model";
        QTest::newRow("bad key") << "[instrument]\ncolour = red\n" << 0 << "unknown key: colour";
        QTest::newRow("bad fault") << "[instrument]\n[fault]\nkind = melt\n"
                                   << 0 << "line 2: bad value for kind";
        QTest::newRow("no section") << "model = 1\n" << 0 << "line 1: expected [section]";
    }

    // A bad file is reported with its line and changes nothing.
    void configurationText() {
        QFETCH(QString, text);
        QFETCH(int, devices);
        QFETCH(QString, error);
        orvsim::registerInstrumentFactory();
        std::string why;
        // An error in the row means configureBus must return false; the row's text need only be
        // part of the message, so some rows leave out the line number.
        QCOMPARE(orvsim::configureBus(text.toStdString(), why), error.isEmpty());
        QVERIFY2(QString::fromStdString(why).contains(error), why.c_str());
        QCOMPARE(int(bus().devices().size()), devices);
    }
};

QTEST_GUILESS_MAIN(TestSimBus)
#include "tst_simbus.moc"

// The DFU request layer against the simulated boot loader: what goes on the
// wire, how it counts transactions, and how it finds a device and brings it
// to dfuIDLE. Lenient boot loaders unless a row says strict.
#include <QtTest>

#include "dfu.h"
#include "engine_output.h"
#include "simbootloader.h"
#include "simconfig.h"
#include "siminstrument.h"

#include <libusb.h>

#include <string_view>

using namespace orvsim;

namespace {

constexpr uint16_t kVendor = AtmelVendorId;
// What open_bootloader() searches for, so it has to match the ids that a default BootloaderConfig
// shows on the bus. configuredBootloader() uses another chip with another product id.
constexpr uint16_t kProduct = 0x2FE4;

const char* request_name(uint8_t request) {
    // Indexed by the request number, so the order matters; the check below keeps numbers from 7 up
    // out of the array.
    static const char* const names[] = {"DETACH",    "DNLOAD",   "UPLOAD", "GETSTATUS",
                                        "CLRSTATUS", "GETSTATE", "ABORT"};
    return request < 7 ? names[request] : "?";
}

// The DFU class requests the bus saw, as "GETSTATUS CLRSTATUS DETACH(1000)".
QString class_sequence() {
    QStringList names;
    for (const Request& r : Bus::instance().requests()) {
        // Bits 5 and 6 of the request type hold the kind of request, and 0x20 is class. 0xA1 and
        // 0x21 pass, while standard requests such as 0x80 and vendor requests such as 0xC0 are
        // left out.
        if (r.kind != TransferKind::Control || (r.requestType & 0x60) != 0x20)
            continue;
        QString name = QString::fromLatin1(request_name(r.request));
        // A detach carries its timeout in the value field, so it goes into the text and the
        // expected sequences can check it.
        if (r.request == DFU_DETACH)
            name += QStringLiteral("(%1)").arg(r.value);
        names << name;
    }
    return names.join(QLatin1Char(' '));
}

QList<Request> class_requests() {
    QList<Request> out;
    for (const Request& r : Bus::instance().requests()) {
        if (r.kind == TransferKind::Control && (r.requestType & 0x60) == 0x20)
            out << r;
    }
    return out;
}

// Counts how often the host opened and closed it.
class CountingBootloader : public Bootloader {
public:
    using Bootloader::Bootloader;
    // A refused open is not counted, because the host gets no handle it could close. That lets
    // opens == closes hold for a device that was tried and given up.
    int open() override {
        const int result = Bootloader::open();
        if (result == 0)
            ++opens;
        return result;
    }
    void close() override {
        ++closes;
        Bootloader::close();
    }
    int opens = 0;
    int closes = 0;
};

class BusyHandler : public NullCommandHandler {
public:
    // One busy poll, then OK, so the first status read after a download finds the boot loader
    // still at work.
    DownloadOutcome download(uint16_t, const uint8_t*, size_t) override { return {StatusOk, 1, true}; }
};

class StartApplicationHandler : public NullCommandHandler {
public:
    // Takes the boot loader back to the application once a zero-length download ends the transfer;
    // the two round-trip tests use it.
    ManifestAction manifest() override { return ManifestAction::StartApplication; }
};

} // namespace

// The tests share context_, device_ and errors_. Qt Test calls init() and cleanup() around every
// test row, so each one starts with an empty bus, a closed device and no trace text.
class TestDfuRequest : public QObject {
    Q_OBJECT

    libusb_context* context_ = nullptr;
    QByteArray errors_; // the engine's error stream, where traces go
    dfu_device device_{};

    // Static, because the engine takes a plain function and a separate pointer, here the test
    // object that init() registers. The text need not end in a zero byte, so its size goes along.
    static void collect(void* self, std::string_view bytes) {
        static_cast<TestDfuRequest*>(self)->errors_.append(bytes.data(), qsizetype(bytes.size()));
    }

    // Searches everything since errors_ was last cleared. Clear it first when an earlier call in
    // the same test could have written the same text.
    bool traced(const QString& text) const { return QString::fromLocal8Bit(errors_).contains(text); }

    // Returns the same object that sits on the bus, so a test can force states, set handlers and
    // read the counters while the engine talks to it. Different bus numbers tell apart boot
    // loaders with equal ids.
    std::shared_ptr<CountingBootloader> plug(BootloaderConfig config = {}, uint8_t busNumber = 1) {
        auto bootloader = std::make_shared<CountingBootloader>(std::move(config));
        PlugOptions where;
        where.busNumber = busNumber;
        Bus::instance().plug(bootloader, where);
        return bootloader;
    }

    // With bus and address left at 0 the ids alone select the device. The result is null on
    // failure, and device_ then has no handle.
    libusb_device* open_bootloader(bool initialAbort = false, uint16_t bus = 0, uint16_t address = 0) {
        return dfu_device_init(kVendor, kProduct, bus, address, &device_, initialAbort, false, context_);
    }

    // An opened boot loader with a clean recorder.
    void open_default() {
        plug();
        QVERIFY(open_bootloader());
        // Opening has already sent at least one status read, so the recorder is emptied for tests
        // that count requests from here on.
        Bus::instance().clearRequests();
        errors_.clear();
    }

private slots:
    void init() {
        Bus::instance().reset();
        QCOMPARE(libusb_init(&context_), 0);
        errors_.clear();
        device_ = {};
        engine_output_begin(&TestDfuRequest::collect, this);
        // One above 300, the level at which the downloaded bytes are not yet traced, as
        // downloadBytesTraced() shows.
        engine_set_debug_level(301);
    }

    void cleanup() {
        // Closes what a test left open. A test that closes the handle itself has to set it to
        // null, or it would be closed twice here. The handle must go before libusb_exit().
        if (device_.handle) {
            libusb_release_interface(device_.handle, device_.interface_number);
            libusb_close(device_.handle);
        }
        engine_output_end();
        libusb_exit(context_);
        context_ = nullptr;
        Bus::instance().reset();
    }

    void wireFields_data() {
        QTest::addColumn<int>("operation");
        QTest::addColumn<int>("requestType");
        QTest::addColumn<int>("request");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("length");
        QTest::addColumn<QByteArray>("data");

        // The operation numbers equal the DFU request numbers. For a detach the value is the
        // timeout, and for the two data requests it is the transaction number set to 7 in
        // wireFields().
        QTest::newRow("detach") << 0 << 0x21 << 0 << 1000 << 0 << QByteArray();
        QTest::newRow("download") << 1 << 0x21 << 1 << 7 << 3 << QByteArray("\x06\x03\x00", 3);
        QTest::newRow("upload") << 2 << 0xA1 << 2 << 7 << 4 << QByteArray();
        QTest::newRow("get_status") << 3 << 0xA1 << 3 << 0 << 6 << QByteArray();
        QTest::newRow("clear_status") << 4 << 0x21 << 4 << 0 << 0 << QByteArray();
        QTest::newRow("abort") << 6 << 0x21 << 6 << 0 << 0 << QByteArray();
    }

    void wireFields() {
        QFETCH(int, operation);
        QFETCH(int, requestType);
        QFETCH(int, request);
        QFETCH(int, value);
        QFETCH(int, length);
        QFETCH(QByteArray, data);

        open_default();
        // A number other than 0, so that a request which must send 0 as its value, such as a
        // status read, would show if it sent the transaction number.
        device_.transaction_num = 7;
        uint8_t buffer[6] = {};
        dfu_status status;
        switch (operation) {
        case 0:
            // The result is not checked: the recorder keeps a stalled request too, and its fields
            // are what this row compares.
            dfu_detach(&device_, 1000);
            break; // stalls in dfuIDLE
        case 1:
            QCOMPARE(dfu_download(&device_, 3, reinterpret_cast<const uint8_t*>(data.constData())), 3);
            break;
        case 2:
            QCOMPARE(dfu_upload(&device_, 4, buffer), 4);
            break;
        case 3:
            QCOMPARE(dfu_get_status(&device_, &status), 0);
            break;
        case 4:
            QCOMPARE(dfu_clear_status(&device_), 0);
            break;
        case 6:
            QCOMPARE(dfu_abort(&device_), 0);
            break;
        }

        const QList<Request> sent = class_requests();
        // Exactly one request per call, so a hidden retry or an extra status read would fail here.
        QCOMPARE(sent.size(), 1);
        const Request& r = sent.first();
        QCOMPARE(int(r.requestType), requestType);
        QCOMPARE(int(r.request), request);
        QCOMPARE(int(r.value), value);
        QCOMPARE(int(r.index), device_.interface_number);
        QCOMPARE(int(r.length), length);
        // The libusb timeout is in milliseconds, so this is 20 seconds.
        QCOMPARE(r.timeout, 20000u);
        if (!data.isEmpty())
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(r.data.data()), int(r.data.size())), data);
        // Only the data requests count transactions.
        QCOMPARE(int(device_.transaction_num), operation == 1 || operation == 2 ? 8 : 7);
    }

    void interfaceNumberIsTheIndex() {
        open_default();
        // Not the interface that was claimed, so the index can come from nowhere but this field.
        device_.interface_number = 3;
        dfu_abort(&device_);
        QCOMPARE(int(class_requests().value(0).index), 3);
    }

    void transactionNumber() {
        open_default();
        uint8_t buffer[4] = {};
        const uint8_t byte = 0x42;

        // Refused parameters send nothing and count nothing.
        QCOMPARE(dfu_download(&device_, 5, nullptr), -2);
        // The codes tell the refusals apart: -1 for a device without a handle, -2 for missing data
        // or an unusable length, -3 for data given with length 0.
        QCOMPARE(dfu_download(&device_, 0, &byte), -3);
        QCOMPARE(dfu_upload(&device_, 0, buffer), -2);
        QCOMPARE(dfu_upload(&device_, 4, nullptr), -2);
        // The length field of a control request has 16 bits. 70000 would wrap to 4464, so it is
        // refused before anything is sent.
        QCOMPARE(dfu_download(&device_, 70000, &byte), -2);
        // Zeroed, so its handle is null, the case that gives -1.
        dfu_device closed = {};
        QCOMPARE(dfu_download(&closed, 1, &byte), -1);
        QCOMPARE(dfu_upload(&closed, 1, buffer), -1);
        QCOMPARE(int(device_.transaction_num), 0);
        QCOMPARE(class_requests().size(), 0);
        QVERIFY(traced("data was NULL, but length != 0"));
        QVERIFY(traced("data was not NULL, but length == 0"));
        QVERIFY(traced("data was NULL, or length is 0"));
        QVERIFY(traced("Invalid parameter"));

        // A transfer that fails still used its number.
        Fault fault;
        // The fault hits one transfer, and the next download goes through. LIBUSB_ERROR_IO is also
        // -1, the code for a missing handle, so the count and the trace below are what show that a
        // transfer took place.
        fault.kind = FaultKind::Error;
        fault.request = DFU_DNLOAD;
        Bus::instance().addFault(fault);
        QCOMPARE(dfu_download(&device_, 1, &byte), LIBUSB_ERROR_IO);
        QCOMPARE(int(device_.transaction_num), 1);
        QVERIFY(traced("dfu_download ERR: LIBUSB_ERROR_IO: Input/output error. 0xffffffff (-1)"));

        // 65535 goes out as it is; the next request uses 0. A zero-length
        // download is a valid request.
        dfu_set_transaction_num(&device_, 65535);
        QVERIFY(traced("wValue set to 65535"));
        QCOMPARE(dfu_download(&device_, 0, nullptr), 0);
        QCOMPARE(dfu_upload(&device_, 4, buffer), 4);
        // The download used 65535 and the 16-bit counter wrapped to 0; the upload used 0 and left
        // 1.
        QCOMPARE(dfu_get_transaction_num(&device_), uint16_t(1));
        const QList<Request> sent = class_requests();
        // The failed download is in the list as sent[0], so the two requests after the wrap are
        // sent[1] and sent[2].
        QCOMPARE(sent.size(), 3);
        QCOMPARE(int(sent[1].value), 65535);
        QCOMPARE(int(sent[1].length), 0);
        QCOMPARE(int(sent[2].value), 0);

        errors_.clear();
        // A negative result writes a line and a positive one writes nothing, hence one newline for
        // two calls. -13 shown as 32 bits is 0xfffffff3.
        dfu_msg_response_output("probe", -13);
        dfu_msg_response_output("probe", 5);
        QCOMPARE(errors_.count('\n'), 1);
        QVERIFY2(errors_.endsWith("probe ERR: Unknown error 0xfffffff3 (-13)\n"), errors_.constData());
    }

    void downloadBytesTraced() {
        open_default();
        const uint8_t bytes[2] = {0x0A, 0xFF};
        engine_set_debug_level(300);
        dfu_download(&device_, 2, bytes);
        // Has to come before the second download, since errors_ keeps growing. That download needs
        // no status read in between because the boot loader is lenient.
        QVERIFY(!traced("Message: m[0]"));
        engine_set_debug_level(301);
        dfu_download(&device_, 2, bytes);
        QVERIFY(traced("Message: m[0] = 0x0a"));
        QVERIFY(traced("Message: m[1] = 0xff"));
    }

    void getStatus_data() {
        QTest::addColumn<int>("faultKind"); // -1: none
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("bStatus");
        QTest::addColumn<int>("bState");
        QTest::addColumn<uint>("pollTimeout");

        // A busy download answers errNOTDONE in dfuDNBUSY with its poll time.
        QTest::newRow("answer") << -1 << 0 << int(DFU_STATUS_ERROR_NOTDONE) << int(STATE_DFU_DOWNLOAD_BUSY)
                                << 0x030201u;
        // The result alone does not tell success from failure: a short reply gives -2, but an
        // empty one, a libusb error and a stall all give 0. What marks them is the pair 14 and 10,
        // errUNKNOWN in dfuERROR, so a caller has to look at the status itself.
        QTest::newRow("short") << int(FaultKind::ShortReply) << -2 << 14 << 10 << 0u;
        QTest::newRow("empty") << int(FaultKind::EmptyReply) << 0 << 14 << 10 << 0u;
        QTest::newRow("libusb error") << int(FaultKind::Error) << 0 << 14 << 10 << 0u;
        QTest::newRow("stall") << int(FaultKind::Stall) << 0 << 14 << 10 << 0u;
    }

    void getStatus() {
        QFETCH(int, faultKind);
        QFETCH(int, result);
        QFETCH(int, bStatus);
        QFETCH(int, bState);
        QFETCH(uint, pollTimeout);

        BusyHandler busy;
        auto bootloader = plug();
        QVERIFY(open_bootloader());
        bootloader->setCommandHandler(&busy);
        {
            // The machine belongs to a device already on the bus, so it is changed under the bus
            // lock. The inner block releases the lock before the next transfer.
            auto lock = Bus::instance().lock();
            bootloader->machine().setPollTimeout(0x030201);
        }
        const uint8_t byte = 1;
        QCOMPARE(dfu_download(&device_, 1, &byte), 1);
        if (faultKind >= 0) {
            Fault fault;
            fault.kind = FaultKind(faultKind);
            fault.request = DFU_GETSTATUS;
            // Used by the short reply: three of the six bytes arrive, which is the "result: 3"
            // looked for in the trace.
            fault.length = 3;
            Bus::instance().addFault(fault);
        }
        // Filled with a value that no row expects, so a field that dfu_get_status() left unset
        // would show.
        dfu_status status = {0xAA, 0xAA, 0xAA, 0xAA};
        QCOMPARE(dfu_get_status(&device_, &status), result);
        QCOMPARE(int(status.bStatus), bStatus);
        QCOMPARE(int(status.bState), bState);
        QCOMPARE(status.bwPollTimeout, pollTimeout);
        QCOMPARE(int(status.iString), 0);
        if (result == -2)
            QVERIFY(traced("result: 3"));
        // The handler lives on this function's stack, while the bus keeps the boot loader until
        // cleanup(), so the pointer is taken back first.
        bootloader->setCommandHandler(nullptr);
    }

    void getStatusWithoutDevice() {
        // Without a handle the status is left as the caller had it, 1 and 3 here, unlike a failed
        // transfer, which writes 14 and 10.
        dfu_device closed = {};
        dfu_status status = {1, 2, 3, 4};
        QCOMPARE(dfu_get_status(&closed, &status), -1);
        QCOMPARE(int(status.bStatus), 1);
        QCOMPARE(int(status.bState), 3);
        QCOMPARE(dfu_clear_status(&closed), -1);
        QCOMPARE(dfu_abort(&closed), -1);
        QCOMPARE(dfu_detach(&closed, 1000), -1);
        QCOMPARE(dfu_make_idle(&closed, false), -2);
    }

    // One boot loader in a given condition: what dfu_device_init sends to
    // bring it to dfuIDLE, and whether it gets there.
    void deviceInit_data() {
        QTest::addColumn<QString>("arrangement");
        QTest::addColumn<bool>("initialAbort");
        QTest::addColumn<QString>("sequence");
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("resets");
        QTest::addColumn<QString>("trace");

        // A boot loader that does not become idle gets four rounds of status read and clear status
        // before the engine gives up.
        const QString four =
            QStringLiteral("GETSTATUS CLRSTATUS GETSTATUS CLRSTATUS GETSTATUS CLRSTATUS GETSTATUS CLRSTATUS");
        QTest::newRow("idle") << "idle" << false << "GETSTATUS" << true << 0 << "State: dfuIDLE (2)";
        QTest::newRow("idle, initial abort") << "idle" << true << "ABORT GETSTATUS" << true << 0 << "";
        // Being in dfuIDLE is not enough: a status other than OK is cleared and read again before
        // the device is accepted.
        QTest::newRow("idle with errTARGET") << "idle-errTARGET" << false << "GETSTATUS CLRSTATUS GETSTATUS"
                                             << true << 0 << "status->bStatus: errTARGET (0x01)";
        QTest::newRow("dfuERROR") << "error" << false << "GETSTATUS CLRSTATUS GETSTATUS" << true << 0 << "";
        QTest::newRow("download idle")
            << "download-idle" << false << "GETSTATUS ABORT GETSTATUS" << true << 0 << "";
        QTest::newRow("upload idle") << "upload-idle" << false << "GETSTATUS ABORT GETSTATUS" << true << 0
                                     << "";
        QTest::newRow("strict dfuERROR, initial abort stalls")
            << "strict-error" << true << "ABORT GETSTATUS CLRSTATUS GETSTATUS" << true << 0 << "";
        // The first status read itself moves the machine from dfuDNLOAD-SYNC to dfuDNLOAD-IDLE,
        // and from there an abort leads to dfuIDLE.
        QTest::newRow("strict download sync")
            << "strict-download-sync" << false << "GETSTATUS ABORT GETSTATUS" << true << 0
            << "State: dfuDNLOAD-IDLE (5)";
        // The status read after the detach finds the device waiting for a reset. The engine resets
        // it, searches for it again, and the last status read finds it in dfuIDLE.
        QTest::newRow("application: detach, reset, found again")
            << "application" << false << "GETSTATUS DETACH(1000) GETSTATUS GETSTATUS" << true << 1
            << "Resetting the device";
        QTest::newRow("waiting for reset")
            << "wait-reset" << false << "GETSTATUS GETSTATUS" << true << 1 << "";
        QTest::newRow("one failed status read")
            << "status-error-once" << false << "GETSTATUS CLRSTATUS GETSTATUS" << true << 0 << "";
        QTest::newRow("one empty status")
            << "status-empty-once" << false << "GETSTATUS CLRSTATUS GETSTATUS" << true << 0 << "";
        QTest::newRow("short status every time")
            << "status-short" << false << four << false << 0 << "Failed to put the device in dfuIDLE mode.";
        QTest::newRow("clear status always stalls")
            << "clear-stalls" << false << four << false << 0
            << "Not able to transition the device into the dfuIDLE state.";
        // The sequence is written out by hand, so a change to DFU_MAX_RESET_SEARCHES also changes
        // the number of status reads expected here.
        QTest::newRow("reset for ever")
            << "reset-forever" << false << "GETSTATUS GETSTATUS GETSTATUS GETSTATUS GETSTATUS" << false
            << DFU_MAX_RESET_SEARCHES + 1 << "";
        // In this row and the next two the engine gives up before the first class request, so the
        // sequence is empty.
        QTest::newRow("refuses open") << "open-fails" << false << "" << false << 0 << "failed to open device";
        QTest::newRow("refuses configuration")
            << "config-fails" << false << "" << false << 0 << "Failed to set configuration.";
        QTest::newRow("refuses claim")
            << "claim-fails" << false << "" << false << 0 << "Failed to claim the DFU interface.";
    }

    void deviceInit() {
        QFETCH(QString, arrangement);
        QFETCH(bool, initialAbort);
        QFETCH(QString, sequence);
        QFETCH(bool, found);
        QFETCH(int, resets);
        QFETCH(QString, trace);

        BootloaderConfig config;
        Fault fault;
        fault.kind = FaultKind::Stall;
        bool addFault = false;
        if (arrangement == "application")
            config.startInApplication = true;
        if (arrangement.startsWith("strict"))
            config.mode = DfuMode::Strict;
        if (arrangement == "reset-forever")
            config.dfuFaults.resetForever = true;
        if (arrangement == "open-fails")
            config.openResult = LIBUSB_ERROR_ACCESS;
        if (arrangement == "config-fails")
            config.setConfigurationResult = LIBUSB_ERROR_BUSY;
        if (arrangement == "claim-fails")
            config.claimResult = LIBUSB_ERROR_BUSY;
        if (arrangement.startsWith("status-")) {
            addFault = true;
            fault.request = DFU_GETSTATUS;
            fault.kind = arrangement == "status-error-once"   ? FaultKind::Error
                         : arrangement == "status-empty-once" ? FaultKind::EmptyReply
                                                              : FaultKind::ShortReply;
            fault.length = 3;
            // 0 means that the fault hits every matching request, 1 that it is used up after one.
            fault.times = arrangement == "status-short" ? 0 : 1;
        }
        if (arrangement == "clear-stalls") {
            addFault = true;
            fault.request = DFU_CLRSTATUS;
            fault.times = 0;
        }

        // The configuration has to be complete before this point, because plug() builds the boot
        // loader from it. The forced states below need the finished object.
        auto bootloader = plug(config);
        if (arrangement == "idle-errTARGET")
            bootloader->force(DfuState::Idle, StatusErrTarget);
        // "clear-stalls" has to start in dfuERROR, since an idle boot loader would be accepted
        // after one status read and no clear status would be sent.
        if (arrangement == "error" || arrangement == "strict-error" || arrangement == "clear-stalls")
            bootloader->force(DfuState::Error, StatusErrStalledPacket);
        if (arrangement == "download-idle")
            bootloader->force(DfuState::DownloadIdle);
        if (arrangement == "upload-idle")
            bootloader->force(DfuState::UploadIdle);
        if (arrangement == "strict-download-sync")
            bootloader->force(DfuState::DownloadSync);
        if (arrangement == "wait-reset")
            bootloader->force(DfuState::ManifestWaitReset);
        if (addFault)
            Bus::instance().addFault(fault);

        libusb_device* opened = open_bootloader(initialAbort);
        QCOMPARE(opened != nullptr, found);
        QCOMPARE(device_.handle != nullptr, found);
        QCOMPARE(class_sequence(), sequence);
        QCOMPARE(bootloader->resetCount(), resets);
        if (!trace.isEmpty())
            QVERIFY2(traced(trace), errors_.constData());
        if (found) {
            QCOMPARE(bootloader->state(), DfuState::Idle);
        } else {
            // After a failure the interface number is back at 0 and the handle is null, so device_
            // holds nothing of the device that was tried.
            QCOMPARE(device_.interface_number, 0);
            // Every handle it opened it closed again (a reset device leaves
            // the bus, and its handle with it).
            if (resets == 0)
                QCOMPARE(bootloader->opens, bootloader->closes);
        }
    }

    // Several boot loaders with the same ids: the first in list order that
    // opens, is configured, is claimed and becomes idle is taken.
    void deviceInitTakesFirstWorking_data() {
        QTest::addColumn<QString>("firstFails");
        QTest::newRow("open") << "open";
        QTest::newRow("configuration") << "configuration";
        QTest::newRow("claim") << "claim";
        QTest::newRow("idle") << "idle";
    }

    void deviceInitTakesFirstWorking() {
        QFETCH(QString, firstFails);
        // Bus 1 comes before bus 2 in the device list, so the engine tries the faulty one first.
        auto first = plug({}, 1);
        auto second = plug({}, 2);
        first->setDeviceResults(firstFails == "open" ? LIBUSB_ERROR_ACCESS : 0,
                                firstFails == "configuration" ? LIBUSB_ERROR_BUSY : 0,
                                firstFails == "claim" ? LIBUSB_ERROR_BUSY : 0);
        if (firstFails == "idle") {
            Fault fault;
            fault.kind = FaultKind::ShortReply;
            fault.request = DFU_GETSTATUS;
            fault.length = 3;
            fault.times = 0;
            // Ties the fault to the first boot loader. Without it the second would send short
            // replies as well and no device would be found.
            fault.device = first->busId();
            Bus::instance().addFault(fault);
        }

        libusb_device* opened = open_bootloader();
        QVERIFY(opened);
        // Bus 2 is the second boot loader. The counters then show that the first was closed again,
        // if it was opened at all, and that the second is still open.
        QCOMPARE(int(libusb_get_bus_number(opened)), 2);
        QCOMPARE(first->opens, first->closes);
        QCOMPARE(second->opens, 1);
        QCOMPARE(second->closes, 0);
    }

    void deviceInitByBusAndAddress() {
        plug({}, 1);
        plug({}, 2);
        plug({}, 3);
        // The address is compared only with a bus; address 0 matches nothing.
        QVERIFY(!open_bootloader(false, 2, 0));
        // An empty sequence shows that no boot loader was spoken to, not just that none was
        // returned.
        QCOMPARE(class_sequence(), QString());

        // The bus assigns the addresses, so the test looks up the one on bus 2 instead of assuming
        // a number.
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context_, &list);
        uint8_t address = 0;
        for (ssize_t i = 0; i < count; ++i) {
            if (libusb_get_bus_number(list[i]) == 2)
                address = libusb_get_device_address(list[i]);
        }
        // The 1 also drops the references to the devices, so the list entries must not be used
        // afterwards; the test keeps just the address.
        libusb_free_device_list(list, 1);
        QVERIFY(address != 0);

        libusb_device* opened = open_bootloader(false, 2, address);
        QVERIFY(opened);
        QCOMPARE(int(libusb_get_bus_number(opened)), 2);
        QVERIFY(traced(QStringLiteral("found device at USB:2,%1").arg(address)));
    }

    void deviceInitWithEmptyBus() {
        // A leftover number that a failed search has to set back to 0.
        device_.interface_number = 5;
        engine_set_debug_level(200);
        QVERIFY(!open_bootloader());
        QCOMPARE(device_.interface_number, 0);
        QVERIFY(traced("dfu_device_init(000003eb, 00002fe4)"));
        // The longer message has a space after the bracket, which tells it from the one above. It
        // must be missing at level 200 and appear at 201, so this check comes before the level is
        // raised.
        QVERIFY(!traced("dfu_device_init( "));
        engine_set_debug_level(201);
        QVERIFY(!open_bootloader(true));
        // The same ids in decimal: 0x03EB is 1003 and 0x2FE4 is 12260.
        QVERIFY(traced("dfu_device_init( 1003, 12260, "));
        QVERIFY(traced(", true, false )"));
    }

    void findInterface_data() {
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("honorClass");
        // The number of configurations to search, counted from index 0. The result is the number
        // of the interface found, or -1.
        QTest::addColumn<int>("configurations");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("trace");

        QTest::newRow("boot loader") << "bootloader" << false << 1 << 0
                                     << "setting 0: class:254, subclass 1, protocol:2";
        // Without the class check the first interface is taken, although it is not a DFU one; with
        // the check, the next row skips it and gets interface 1.
        QTest::newRow("first interface taken")
            << "vendor-then-dfu" << false << 1 << 0 << "Found DFU Interface: 0";
        QTest::newRow("DFU class honoured")
            << "vendor-then-dfu" << true << 1 << 1 << "Found DFU Interface: 1";
        QTest::newRow("no DFU interface") << "instrument" << true << 1 << -1 << "config 0: MaxPower=";
        // The instrument has one configuration, so index 1 cannot be read. That is traced, and the
        // search ends with -1.
        QTest::newRow("configuration it lacks")
            << "instrument" << true << 2 << -1 << "can't get_config_descriptor: 1";
        // With a count of 0 nothing is searched, so even a real boot loader gives -1.
        QTest::newRow("no configuration") << "bootloader" << false << 0 << -1 << "";
    }

    void findInterface() {
        QFETCH(QString, device);
        QFETCH(bool, honorClass);
        QFETCH(int, configurations);
        QFETCH(int, result);
        QFETCH(QString, trace);

        // A vendor interface, then a DFU interface.
        class Composite : public Device {
        public:
            DeviceDescriptor descriptor() const override {
                // Left at its defaults, so it is interface 0 and not of the DFU class 0xFE.
                AltSetting vendor;
                AltSetting dfu;
                dfu.interfaceNumber = 1;
                dfu.interfaceClass = 0xFE;
                dfu.interfaceSubClass = 1;
                ConfigDescriptor configuration;
                configuration.interfaces = {Interface{{vendor}}, Interface{{dfu}}};
                DeviceDescriptor d;
                d.idVendor = kVendor;
                d.idProduct = kProduct;
                d.configurations = {configuration};
                return d;
            }
        };
        if (device == "bootloader")
            plug();
        else if (device == "instrument")
            Bus::instance().plug(std::make_shared<Instrument>());
        else
            Bus::instance().plug(std::make_shared<Composite>());

        libusb_device** list = nullptr;
        QCOMPARE(libusb_get_device_list(context_, &list), ssize_t(1));
        QCOMPARE(dfu_find_interface(list[0], honorClass, uint8_t(configurations)), result);
        libusb_free_device_list(list, 1);
        if (!trace.isEmpty())
            QVERIFY2(traced(trace), errors_.constData());
    }

    // 0xBB sends the instrument into its boot loader; starting the
    // application brings the instrument back.
    void bootloaderRoundTrip() {
        StartApplicationHandler starter;
        InstrumentConfig instrumentConfig;
        // No delays, so the device changes happen without a pause; present() still waits for them,
        // for up to five seconds.
        instrumentConfig.bootloaderLeaveDelay = std::chrono::milliseconds(0);
        instrumentConfig.bootloaderAppearDelay = std::chrono::milliseconds(0);
        std::shared_ptr<Bootloader> bootloader;
        // Called when the instrument changes over, not here. The reference captures hand the new
        // boot loader to the test, so both variables have to outlive the instrument on the bus.
        instrumentConfig.bootloader = [&bootloader, &starter]() {
            BootloaderConfig config;
            config.application = [](const std::string&) { return std::make_shared<Instrument>(); };
            bootloader = std::make_shared<Bootloader>(config);
            bootloader->setCommandHandler(&starter);
            return bootloader;
        };
        Bus::instance().plug(std::make_shared<Instrument>(instrumentConfig));

        libusb_device_handle* instrument =
            libusb_open_device_with_vid_pid(context_, InstrumentVendorId, InstrumentProductId);
        QVERIFY(instrument);
        uint8_t reply[1];
        // Asks for no data and ignores the result: what counts is that the boot loader appears,
        // which present() checks below.
        libusb_control_transfer(instrument, 0xC0, 0xBB, 0, 0, reply, 0, 1000);
        libusb_close(instrument);

        // Evaluated under the bus lock: ask the bus, not libusb.
        auto present = [](uint16_t vendor, uint16_t product) {
            // Checks the condition again as the bus changes and returns false if it does not hold
            // within the time limit.
            return Bus::instance().waitUntil(
                [vendor, product] {
                    for (DeviceId id : Bus::instance().devices()) {
                        const DeviceDescriptor d = Bus::instance().device(id)->descriptor();
                        if (d.idVendor == vendor && d.idProduct == product)
                            return true;
                    }
                    return false;
                },
                std::chrono::milliseconds(5000));
        };
        QVERIFY(present(kVendor, kProduct));
        QVERIFY(open_bootloader(true));
        // Accepted from dfuIDLE because the boot loader is lenient. The handler answers the end of
        // the transfer by starting the application, with no status read needed.
        QVERIFY2(dfu_download(&device_, 0, nullptr) == 0, errors_.constData());
        libusb_release_interface(device_.handle, device_.interface_number);
        libusb_close(device_.handle);
        // Tells cleanup() that the handle is already closed.
        device_.handle = nullptr;
        QVERIFY(present(InstrumentVendorId, InstrumentProductId));
        QVERIFY(bootloader->applicationStarted());
    }

    // The configuration file's boot loader, as the drop-in library builds
    // it: the model picks the chip, and the instrument comes back with it.
    void configuredBootloader() {
        registerInstrumentFactory();
        std::string error;
        // An unknown mode has to be refused, not replaced by a default.
        QVERIFY(!configureBus("[bootloader]\nmodel = 0x20\nmode = fast\n", error));
        QVERIFY(configureBus("[bootloader]\nmodel = 0x20\nmode = strict\n", error));
        const std::vector<DeviceId> ids = Bus::instance().devices();
        QCOMPARE(ids.size(), size_t(1));
        auto bootloader = std::dynamic_pointer_cast<Bootloader>(Bus::instance().device(ids[0]));
        QVERIFY(bootloader && bootloader->hasMemory());
        // Model 0x20 has the boot loader with product id 0x2FEC, so the search with the usual id
        // must fail before the right one succeeds.
        QVERIFY(!dfu_device_init(kVendor, 0x2FE4, 0, 0, &device_, false, false, context_));
        QVERIFY(dfu_device_init(kVendor, 0x2FEC, 0, 0, &device_, false, false, context_));

        StartApplicationHandler starter;
        bootloader->setCommandHandler(&starter);
        // Strict mode stalls a zero-length download in dfuIDLE, and the next line depends on it
        // being accepted.
        bootloader->setMode(DfuMode::Lenient);
        QCOMPARE(dfu_download(&device_, 0, nullptr), 0);
        const bool back = Bus::instance().waitUntil(
            [] {
                for (DeviceId id : Bus::instance().devices()) {
                    const DeviceDescriptor d = Bus::instance().device(id)->descriptor();
                    // The low byte of the device version holds the model, so this shows that the
                    // instrument came back as the configured 0x20.
                    if (d.idVendor == InstrumentVendorId && (d.bcdDevice & 0xFF) == 0x20)
                        return true;
                }
                return false;
            },
            std::chrono::milliseconds(5000));
        // The handler is a local variable, so it is detached before the check: a failing QVERIFY
        // returns at once, and the boot loader would keep a pointer to it.
        bootloader->setCommandHandler(nullptr);
        QVERIFY(back);
    }
};

QTEST_GUILESS_MAIN(TestDfuRequest)
#include "tst_dfu_request.moc"

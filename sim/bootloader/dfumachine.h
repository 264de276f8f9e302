#pragma once
// The DFU 1.0 state machine of the simulated boot loader. It answers the
// class requests on the DFU interface and hands the payload of DFU_DNLOAD and
// DFU_UPLOAD to a command handler, where a vendor's command set lives.
//
// Two modes: Strict follows the standard's state table and stalls every
// request it does not allow in the current state; Lenient accepts what a
// vendor boot loader accepts (a download or upload after any other, status
// polls while busy, clearing and aborting from any state of the DFU mode).

#include <cstddef>
#include <cstdint>
#include <functional>

namespace orvsim {

enum class DfuState : uint8_t {
    AppIdle = 0,
    AppDetach = 1,
    Idle = 2,
    DownloadSync = 3,
    DownloadBusy = 4,
    DownloadIdle = 5,
    ManifestSync = 6,
    Manifest = 7,
    ManifestWaitReset = 8,
    UploadIdle = 9,
    Error = 10,
};

enum DfuStatusCode : uint8_t {
    StatusOk = 0,
    StatusErrTarget = 1,
    StatusErrFile = 2,
    StatusErrWrite = 3,
    StatusErrErase = 4,
    StatusErrCheckErased = 5,
    StatusErrProg = 6,
    StatusErrVerify = 7,
    StatusErrAddress = 8,
    StatusErrNotDone = 9,
    StatusErrFirmware = 10,
    StatusErrVendor = 11,
    StatusErrUsbReset = 12,
    StatusErrPowerOnReset = 13,
    StatusErrUnknown = 14,
    StatusErrStalledPacket = 15,
};

enum class DfuMode { Strict, Lenient };

// What the boot loader does once a manifestation (a zero-length download
// after the data) is complete.
enum class ManifestAction {
    StayInBootloader, // back to dfuIDLE
    StartApplication, // leave the bus; the application takes over
    // Answer the status read that starts the manifestation, then leave the
    // bus (a device that is not manifestation tolerant and resets itself).
    LeaveAfterStatus,
};

// The vendor's command set, called with the payload of the data requests.
class DfuCommandHandler {
public:
    struct DownloadOutcome {
        uint8_t status = StatusOk;
        int busyPolls = 0;      // status polls answered "busy" before `status`
        bool errorState = true; // a status other than OK puts the machine in dfuERROR
        // The payload is only taken now; it is acted on at the first status
        // read after it, with execute(), whose outcome then stands.
        bool deferred = false;
        int64_t pollMs = -1; // poll time-out while busy; -1: the machine's
        // The chip works this long on the payload: the next request waits
        // until it is done, as a chip holds it off meanwhile.
        int64_t holdMs = 0;
    };
    struct UploadOutcome {
        int length = 0;            // bytes filled; fewer than asked ends the upload
        uint8_t status = StatusOk; // not OK: the request stalls with this status
    };

    virtual ~DfuCommandHandler() = default;
    virtual DownloadOutcome download(uint16_t block, const uint8_t* data, size_t length) = 0;
    virtual UploadOutcome upload(uint16_t block, uint8_t* data, size_t length) = 0;
    // Acts on a deferred download's payload.
    virtual DownloadOutcome execute() { return {}; }
    // A zero-length download: the host asks for manifestation.
    virtual ManifestAction manifest() = 0;
    // A bus reset or an abort forgets any half-done command.
    virtual void reset() {}
};

// Accepts every download and answers uploads with zeros; stands in until a
// command set is plugged in.
class NullCommandHandler : public DfuCommandHandler {
public:
    DownloadOutcome download(uint16_t block, const uint8_t* data, size_t length) override;
    UploadOutcome upload(uint16_t block, uint8_t* data, size_t length) override;
    ManifestAction manifest() override { return ManifestAction::StayInBootloader; }
};

struct DfuSetup {
    uint8_t request_type;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
};

// Faults of the DFU layer itself; the bus injects the generic ones (failed,
// stalled, short or empty requests).
struct DfuFaults {
    bool resetForever = false; // report appDETACH on every status, even after a reset
};

class DfuMachine {
public:
    using Clock = std::function<int64_t()>; // milliseconds
    using Sleep = std::function<void(int64_t milliseconds)>;

    explicit DfuMachine(DfuCommandHandler* handler, DfuMode mode = DfuMode::Lenient);

    // Result: bytes transferred, or a negative libusb error (a stall is
    // LIBUSB_ERROR_PIPE).
    int control(const DfuSetup& setup, uint8_t* data);

    // A USB bus reset. Returns true when the device leaves the boot loader
    // for its application.
    bool busReset();

    void setMode(DfuMode mode) { mode_ = mode; }
    DfuMode mode() const { return mode_; }
    void setHandler(DfuCommandHandler* handler) { handler_ = handler; }
    void setClock(Clock clock) { clock_ = std::move(clock); }
    // A request that comes while the device is busy (dfuDNBUSY, dfuMANIFEST)
    // before the poll time-out has passed is held until it has, as a chip
    // holds it, instead of stalling. `sleep` waits on the machine's clock.
    void setHoldWhileBusy(bool hold, Sleep sleep = {});
    // How the machine waits on its clock (a thread sleep unless set).
    void setSleep(Sleep sleep);
    // The time the chip has spent working on payloads (DownloadOutcome::holdMs).
    int64_t workedMs() const { return workedMs_; }
    void setPollTimeout(uint32_t ms) { pollTimeout_ = ms; }
    void setManifestationTolerant(bool tolerant) { manifestationTolerant_ = tolerant; }
    DfuFaults& faults() { return faults_; }

    // Puts the machine in a state, as a test's starting point.
    void force(DfuState state, uint8_t status = StatusOk);
    DfuState state() const { return state_; }
    uint8_t status() const { return status_; }
    // True once a manifestation asked for the application to start; the
    // device leaves the bus after the request that completed it.
    bool applicationRequested() const { return startApplication_; }
    void clearApplicationRequest() { startApplication_ = false; }

private:
    int stall(bool toError);
    int getStatus(uint8_t* data, uint16_t length);
    int getState(uint8_t* data, uint16_t length);
    int download(const DfuSetup& setup, const uint8_t* data);
    int upload(const DfuSetup& setup, uint8_t* data);
    int manifestRequest();
    void enterError(uint8_t status);
    void settleBusy();
    bool allows(uint8_t request) const;

    DfuCommandHandler* handler_;
    DfuMode mode_;
    Clock clock_;
    DfuFaults faults_;
    DfuState state_ = DfuState::Idle;
    uint8_t status_ = StatusOk;
    uint32_t pollTimeout_ = 0;
    int64_t currentPoll_ = 0; // the poll time-out of the busy step under way
    bool manifestationTolerant_ = false;
    bool holdWhileBusy_ = false;
    Sleep sleep_;

    DfuCommandHandler::DownloadOutcome pending_; // the download being synchronised
    int busyLeft_ = 0;
    int64_t busySince_ = 0;
    int64_t holdUntil_ = 0; // on the clock: no request is answered before
    int64_t workedMs_ = 0;
    ManifestAction manifestAction_ = ManifestAction::StayInBootloader;
    bool startApplication_ = false;
};

} // namespace orvsim

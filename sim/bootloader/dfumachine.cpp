/*
 * Answers DFU control requests as a device would, moving through the DFU states and leaving the
 * meaning of the data to a command handler. control() first lets time catch up with the state,
 * then checks the request against the state and mode, then dispatches it. A download's outcome
 * waits in pending_ until getStatus() reports it, so the status poll drives most of the progress.
 * Leaving the boot loader is recorded in startApplication_, which busReset() reports to its
 * caller. Time comes from clock_ and sleep_, which must agree: a sleep has to move the clock on.
 */
#include "dfumachine.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <libusb.h>

namespace orvsim {

namespace {

// Request codes as the DFU standard numbers them. Abort must stay the highest, since control()
// refuses anything above it.
enum Request : uint8_t {
    Detach = 0,
    Download = 1,
    Upload = 2,
    GetStatus = 3,
    ClearStatus = 4,
    GetState = 5,
    Abort = 6,
};

// Class requests to an interface, host to device and device to host.
constexpr uint8_t kClassOut = 0x21;
constexpr uint8_t kClassIn = 0xA1;

bool isInRequest(uint8_t request) {
    return request == Upload || request == GetStatus || request == GetState;
}

bool appMode(DfuState state) {
    return state == DfuState::AppIdle || state == DfuState::AppDetach;
}

// A steady clock, so that setting the system time cannot stretch or cut short a busy period.
int64_t steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void threadSleep(int64_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

DfuCommandHandler::DownloadOutcome NullCommandHandler::download(uint16_t, const uint8_t*, size_t) {
    return {};
}

// Fills the whole length asked for, so the machine sees a full frame and the upload goes on until
// the host aborts it.
DfuCommandHandler::UploadOutcome NullCommandHandler::upload(uint16_t, uint8_t* data, size_t length) {
    std::memset(data, 0, length);
    return {static_cast<int>(length), StatusOk};
}

// The handler may be null; the calls to it are guarded.
DfuMachine::DfuMachine(DfuCommandHandler* handler, DfuMode mode)
    : handler_(handler), mode_(mode), clock_(steadyMs), sleep_(threadSleep) {}

void DfuMachine::setHoldWhileBusy(bool hold, Sleep sleep) {
    holdWhileBusy_ = hold;
    setSleep(std::move(sleep));
}

// An empty function restores the real sleep, so sleep_ can be called without a check.
void DfuMachine::setSleep(Sleep sleep) {
    sleep_ = sleep ? std::move(sleep) : Sleep(threadSleep);
}

// Drops a waiting outcome and a planned start, so nothing from before leaks into the forced state.
// holdUntil_ stays, so work already begun still delays the next request.
void DfuMachine::force(DfuState state, uint8_t status) {
    state_ = state;
    status_ = status;
    busyLeft_ = 0;
    pending_ = {};
    startApplication_ = false;
}

void DfuMachine::enterError(uint8_t status) {
    state_ = DfuState::Error;
    status_ = status;
}

// libusb reports a stalled control transfer as a pipe error. Without toError the state and status
// stay as they are.
int DfuMachine::stall(bool toError) {
    if (toError)
        enterError(StatusErrStalledPacket);
    return LIBUSB_ERROR_PIPE;
}

// A strict host waits out the poll time-out before its next request; once
// it has, the busy step is over and the device synchronises again.
void DfuMachine::settleBusy() {
    // With busySince_ 1000 and a poll time-out of 50, a request at 1049 still finds the device
    // busy and one at 1050 finds it ready to synchronise.
    if (state_ == DfuState::DownloadBusy && clock_() - busySince_ >= currentPoll_)
        state_ = DfuState::DownloadSync;
    if (state_ == DfuState::Manifest && clock_() - busySince_ >= currentPoll_) {
        // A tolerant device goes on without a reset; the other kind needs busReset() to get any
        // further.
        if (manifestationTolerant_) {
            state_ = DfuState::Idle;
            if (manifestAction_ != ManifestAction::StayInBootloader)
                startApplication_ = true;
        } else {
            state_ = DfuState::ManifestWaitReset;
        }
    }
}

// The lenient mode adds requests to the strict table and removes none. control() calls
// settleBusy() first, so a busy state seen here means the host came too early.
bool DfuMachine::allows(uint8_t request) const {
    const bool lenient = mode_ == DfuMode::Lenient;
    switch (state_) {
    case DfuState::AppIdle:
        return request == Detach || request == GetStatus || request == GetState;
    case DfuState::AppDetach:
    case DfuState::ManifestWaitReset:
        return request == GetStatus || request == GetState;
    case DfuState::Idle:
        return request == Download || request == Upload || request == Abort || request == GetStatus ||
               request == GetState || (lenient && request == ClearStatus);
    case DfuState::DownloadSync:
        // Lets a lenient host upload straight after a command, without reading the status in
        // between.
        return request == GetStatus || request == GetState || (lenient && request != Detach);
    case DfuState::DownloadBusy:
        return lenient && (request == GetStatus || request == GetState);
    case DfuState::DownloadIdle:
        return request == Download || request == Abort || request == GetStatus || request == GetState ||
               (lenient && (request == Upload || request == ClearStatus));
    case DfuState::ManifestSync:
        return request == GetStatus || request == GetState ||
               (lenient && (request == Abort || request == ClearStatus));
    case DfuState::Manifest:
        return false;
    case DfuState::UploadIdle:
        return request == Upload || request == Abort || request == GetStatus || request == GetState ||
               (lenient && (request == Download || request == ClearStatus));
    case DfuState::Error:
        return request == GetStatus || request == GetState || request == ClearStatus ||
               (lenient && request == Abort);
    }
    return false;
}

// Returns the number of bytes moved or a negative libusb error. An unknown code or a wrong
// direction stalls before any waiting.
int DfuMachine::control(const DfuSetup& setup, uint8_t* data) {
    const uint8_t expectedType = isInRequest(setup.request) ? kClassIn : kClassOut;
    if (setup.request > Abort || setup.request_type != expectedType)
        return stall(!appMode(state_));

    // Command work delays the next request in either mode, whatever holdWhileBusy_ says.
    if (const int64_t working = holdUntil_ - clock_(); working > 0)
        sleep_(working);
    settleBusy();
    // Makes an early request wait instead of failing: with busySince_ 1000, a time-out of 50 and
    // the clock at 1020, it sleeps 30. The second settleBusy() is what then leaves the busy state.
    if (holdWhileBusy_ && (state_ == DfuState::DownloadBusy || state_ == DfuState::Manifest)) {
        const int64_t left = busySince_ + currentPoll_ - clock_();
        if (left > 0)
            sleep_(left);
        settleBusy();
    }
    if (!allows(setup.request)) {
        // The application and a device waiting for its reset ignore what
        // they do not understand; the DFU mode goes to dfuERROR.
        const bool toError = !appMode(state_) && state_ != DfuState::ManifestWaitReset;
        // A request that does not fit cancels the detach, so a later bus reset leaves the
        // application running.
        if (state_ == DfuState::AppDetach)
            state_ = DfuState::AppIdle;
        return stall(toError);
    }

    switch (setup.request) {
    case Detach:
        state_ = DfuState::AppDetach;
        return 0;
    case Download:
        return download(setup, data);
    case Upload:
        return upload(setup, data);
    case GetStatus:
        return getStatus(data, setup.length);
    case GetState:
        return getState(data, setup.length);
    case ClearStatus:
    case Abort:
        // The handler must forget its reply and any start request too, or they would surface after
        // the host has started over.
        if (handler_)
            handler_->reset();
        state_ = DfuState::Idle;
        status_ = StatusOk;
        busyLeft_ = 0;
        pending_ = {};
        return 0;
    }
    return stall(true);
}

int DfuMachine::download(const DfuSetup& setup, const uint8_t* data) {
    if (setup.length == 0)
        return manifestRequest();
    if (mode_ == DfuMode::Strict && state_ != DfuState::Idle && state_ != DfuState::DownloadIdle)
        return stall(true);
    // The host gets its full length back even if the handler refused the data; the refusal comes
    // out at a status poll.
    pending_ =
        handler_ ? handler_->download(setup.value, data, setup.length) : DfuCommandHandler::DownloadOutcome{};
    busyLeft_ = pending_.busyPolls;
    if (pending_.holdMs > 0) {
        // For holdMs 400 at clock 1000, a request at 1100 sleeps the remaining 300.
        holdUntil_ = clock_() + pending_.holdMs;
        workedMs_ += pending_.holdMs;
    }
    state_ = DfuState::DownloadSync;
    return setup.length;
}

// A zero-length download ends the data phase.
int DfuMachine::manifestRequest() {
    if (mode_ == DfuMode::Strict) {
        // allows() lets a download through in dfuIDLE, so a zero-length one with no data before it
        // is caught here. The handler's manifest() waits for the next status poll.
        if (state_ != DfuState::DownloadIdle)
            return stall(true);
        state_ = DfuState::ManifestSync;
        manifestAction_ = ManifestAction::StayInBootloader;
        return 0;
    }
    // A vendor boot loader acts on it at once: the host reads no status
    // after asking it to start the application.
    manifestAction_ = handler_ ? handler_->manifest() : ManifestAction::StayInBootloader;
    state_ = DfuState::Idle;
    status_ = StatusOk;
    if (manifestAction_ != ManifestAction::StayInBootloader)
        startApplication_ = true;
    return 0;
}

int DfuMachine::upload(const DfuSetup& setup, uint8_t* data) {
    if (setup.length == 0)
        return stall(true);
    const DfuCommandHandler::UploadOutcome outcome =
        handler_ ? handler_->upload(setup.value, data, setup.length) : DfuCommandHandler::UploadOutcome{};
    if (outcome.status != StatusOk) {
        enterError(outcome.status);
        return LIBUSB_ERROR_PIPE;
    }
    // Keeps a handler's answer within the host's request. Of 64 bytes asked for, 10 end the upload
    // and 64 keep it open.
    const int length = std::clamp(outcome.length, 0, static_cast<int>(setup.length));
    // A short frame ends the upload.
    state_ = length < setup.length ? DfuState::Idle : DfuState::UploadIdle;
    return length;
}

// Reading the status moves the machine on: it counts down busy polls, delivers a command's outcome
// or starts manifestation. The reply carries the state after that step.
int DfuMachine::getStatus(uint8_t* data, uint16_t length) {
    DfuState reported = state_;
    uint8_t status = status_;
    uint32_t poll = 0;

    if (state_ == DfuState::DownloadSync && pending_.deferred) {
        // The command runs now; this read already finds the device busy.
        pending_ = handler_ ? handler_->execute() : DfuCommandHandler::DownloadOutcome{};
        // At least 1, so that this poll takes the busy branch below even if the command reports no
        // busy polls.
        busyLeft_ = std::max(pending_.busyPolls, 1);
    }
    if (state_ == DfuState::DownloadSync || state_ == DfuState::DownloadBusy) {
        // With busyPolls 3, three polls answer busy and the fourth delivers the outcome.
        if (busyLeft_ > 0) {
            --busyLeft_;
            state_ = reported = DfuState::DownloadBusy;
            busySince_ = clock_();
            // A negative pollMs means the handler leaves the time-out to the machine.
            currentPoll_ = pending_.pollMs >= 0 ? pending_.pollMs : pollTimeout_;
            poll = static_cast<uint32_t>(currentPoll_);
            // A vendor boot loader says plainly that the command is still
            // running; the standard's answer is OK in dfuDNBUSY.
            if (mode_ == DfuMode::Lenient && !holdWhileBusy_)
                status = StatusErrNotDone;
        } else if (pending_.status != StatusOk) {
            // Without dfuERROR the status is the answer to this poll only;
            // outside dfuERROR the device is otherwise OK.
            status = pending_.status;
            if (pending_.errorState)
                status_ = status;
            state_ = reported = pending_.errorState ? DfuState::Error : DfuState::DownloadIdle;
            pending_ = {};
        } else {
            status_ = status = StatusOk;
            state_ = reported = DfuState::DownloadIdle;
        }
    } else if (state_ == DfuState::ManifestSync) {
        manifestAction_ = handler_ ? handler_->manifest() : ManifestAction::StayInBootloader;
        state_ = reported = DfuState::Manifest;
        busySince_ = clock_();
        currentPoll_ = pollTimeout_;
        poll = pollTimeout_;
        // This action needs no further request; the others wait for settleBusy() or busReset() to
        // set the flag.
        if (manifestAction_ == ManifestAction::LeaveAfterStatus)
            startApplication_ = true;
    }
    // Changes the answer alone; state_ goes on underneath.
    if (faults_.resetForever)
        reported = DfuState::AppDetach;

    // The time-out takes three bytes, lowest first: 1000 ms is 0xE8 0x03 0x00. The last byte is
    // the string index, 0 for none.
    const uint8_t reply[6] = {status,
                              static_cast<uint8_t>(poll & 0xFF),
                              static_cast<uint8_t>((poll >> 8) & 0xFF),
                              static_cast<uint8_t>((poll >> 16) & 0xFF),
                              static_cast<uint8_t>(reported),
                              0};
    // A host that asks for fewer than six bytes gets the front of the reply, though the state has
    // moved on all the same.
    const int count = std::min<int>(length, 6);
    std::memcpy(data, reply, static_cast<size_t>(count));
    return count;
}

int DfuMachine::getState(uint8_t* data, uint16_t length) {
    if (length == 0)
        return 0;
    data[0] = static_cast<uint8_t>(faults_.resetForever ? DfuState::AppDetach : state_);
    return 1;
}

// True tells the caller that the application is to start. The handler is reset even when the
// application is running and the state stays as it is.
bool DfuMachine::busReset() {
    if (faults_.resetForever)
        return false;
    if (handler_)
        handler_->reset();
    busyLeft_ = 0;
    pending_ = {};
    if (startApplication_)
        return true;
    switch (state_) {
    case DfuState::AppIdle:
        return false;
    case DfuState::ManifestWaitReset:
        // A device that cannot manifest without a reset acts on the handler's answer here; told to
        // stay, it falls through to idle.
        if (manifestAction_ != ManifestAction::StayInBootloader) {
            startApplication_ = true;
            return true;
        }
        break;
    default:
        break;
    }
    // A detached application comes back as the boot loader; the boot loader
    // itself starts over idle.
    state_ = DfuState::Idle;
    status_ = StatusOk;
    return false;
}

} // namespace orvsim

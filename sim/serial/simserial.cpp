/*
 * Plays the instrument's side of a serial line over a pseudo-terminal. One worker thread loops in
 * run(): it reads command bytes, collects their arguments, passes the commands to the instrument
 * model and queues the answers. The same loop fills unit_ with the next thing to send and writes
 * it out no faster than the configured line speed, so output reaches the line only through unit_.
 * Other threads steer it through atomics and fields guarded by mutex_, and wait on changed_ for
 * received bytes or a quiet line.
 */
#include "simserial.h"

#include <algorithm>
#include <cmath>
#include <poll.h>
#include <unistd.h>

namespace orvsim {

namespace {

constexpr std::uint8_t FrameStart[3] = {13, 10, 'F'};
constexpr std::uint8_t FrameEnd[3] = {10, 13, '7'};
constexpr std::uint8_t RollStart[3] = {13, 10, 'S'};
constexpr int Samples = 256;
constexpr int WaveformBytes = 256;
constexpr std::uint8_t WaveformEndpoint = 0x01;
// The line never bursts more than this after an idle spell.
constexpr double PaceBurstBytes = 64;
// While the instrument has nothing to stream (meter mode), look again this often.
constexpr auto IdleRetry = std::chrono::milliseconds(20);

// Samples a second by time-base index; roll mode uses 11 and above.
constexpr double SampleRates[22] = {2000000, 1000000, 500000, 250000, 125000, 62500, 32000, 16000,
                                    8000,    3200,    1600,   1600,   640,    320,   160,   64,
                                    32,      16,      6.4,    3.2,    1.6,    0.64};

// 'x' is left to takeCommandByte, which expects its 256 sample bytes only when the ready reply is
// 'G'.
std::size_t argumentCount(std::uint8_t code) {
    switch (code) {
    case 'b':
        return 2;
    case 'c':
        return 4;
    case 'j':
        return 2;
    default:
        return 0;
    }
}

} // namespace

SerialInstrument::SerialInstrument(std::shared_ptr<Instrument> instrument, SerialConfig config)
    : instrument_(std::move(instrument)), config_(std::move(config)), faults_(config_.faults) {}

SerialInstrument::~SerialInstrument() {
    stop();
}

bool SerialInstrument::start(std::string& error) {
    // A second start joins the earlier worker first; assigning to a std::thread that is still
    // joinable would end the program.
    stop();
    if (!pty_.open(error))
        return false;
    stopping_ = false;
    streaming_ = config_.streamAtStart;
    {
        std::lock_guard<std::mutex> l(mutex_);
        lineQuiet_ = false;
    }
    worker_ = std::thread([this] { run(); });
    return true;
}

void SerialInstrument::stop() {
    stopping_ = true;
    if (worker_.joinable())
        worker_.join();
    // Closed only after the join, because the worker uses the descriptor until its loop ends.
    pty_.close();
}

void SerialInstrument::setFaults(const SerialFaults& faults) {
    std::lock_guard<std::mutex> l(mutex_);
    faults_ = faults;
}

void SerialInstrument::inject(const std::vector<std::uint8_t>& bytes) {
    std::lock_guard<std::mutex> l(mutex_);
    injected_.insert(injected_.end(), bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> SerialInstrument::received() const {
    std::lock_guard<std::mutex> l(mutex_);
    return received_;
}

void SerialInstrument::clearReceived() {
    std::lock_guard<std::mutex> l(mutex_);
    received_.clear();
}

bool SerialInstrument::waitForReceived(const std::function<bool(const std::vector<std::uint8_t>&)>& condition,
                                       std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> l(mutex_);
    // The condition runs with mutex_ held, and mutex_ is not recursive, so it must look only at
    // the vector it is given and not call received() or setFaults().
    return changed_.wait_for(l, timeout, [&] { return condition(received_); });
}

bool SerialInstrument::waitForQuietLine(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> l(mutex_);
    return changed_.wait_for(l, timeout, [&] { return lineQuiet_; });
}

void SerialInstrument::run() {
    paceStart_ = Clock::now();
    paceSent_ = 0;
    while (!stopping_) {
        if (!pty_.isOpen()) {
            // Hung up: gone until started again.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // The 1 ms limit keeps the loop turning when no input comes, since paced output, due
        // replies and the stop flag are looked at from here.
        pollfd p{pty_.masterFd(), POLLIN, 0};
        ::poll(&p, 1, 1);
        if (p.revents & POLLIN) {
            std::uint8_t chunk[512];
            const ssize_t n = ::read(pty_.masterFd(), chunk, sizeof chunk);
            if (n > 0) {
                // Acted on before they are recorded, so a test that sees the
                // bytes also sees what they did.
                ssize_t taken = 0;
                bool hangUp = false;
                // A hang-up ends the batch: bytes read after the fatal one are neither acted on
                // nor recorded.
                while (taken < n && !hangUp)
                    hangUp = takeCommandByte(chunk[taken++]);
                {
                    std::lock_guard<std::mutex> l(mutex_);
                    received_.insert(received_.end(), chunk, chunk + taken);
                }
                if (hangUp) {
                    pty_.hangUp();
                    unit_.clear();
                    replies_.clear();
                }
                changed_.notify_all();
                if (hangUp)
                    continue;
            }
        }
        const Clock::time_point now = Clock::now();
        fillStream(now);
        sendPaced(now);
        noteLineQuiet();
    }
}

void SerialInstrument::noteLineQuiet() {
    bool changed = false;
    {
        std::lock_guard<std::mutex> l(mutex_);
        // Runs after sendPaced, so a unit whose last byte has just been written already counts as
        // gone. A reply that is queued but not yet due keeps the line from being quiet.
        const bool quiet = !streaming_ && unit_.empty() && replies_.empty() && injected_.empty();
        changed = quiet != lineQuiet_;
        lineQuiet_ = quiet;
    }
    if (changed)
        changed_.notify_all();
}

bool SerialInstrument::takeCommandByte(std::uint8_t byte) {
    // Arguments come before the other tests: a sample byte equal to 'p' or to a letter in hangUpOn
    // is data while a command is still short of its count.
    if (pendingArgs_ > 0) {
        args_.push_back(byte);
        if (args_.size() == pendingArgs_) {
            const std::uint8_t code = pendingCode_;
            pendingArgs_ = 0;
            execute(code, args_);
            args_.clear();
        }
        return false;
    }
    {
        std::lock_guard<std::mutex> l(mutex_);
        if (faults_.hangUpOn.count(byte) != 0)
            return true;
    }
    if (byte == 'x') {
        bool silent = false;
        int ready = 'G';
        {
            std::lock_guard<std::mutex> l(mutex_);
            silent = faults_.silentCommands.count(byte) != 0;
            ready = faults_.uploadReadyReply;
        }
        // A silent 'x' does not enter the upload either, so the bytes that follow are parsed as
        // commands.
        if (silent)
            return false;
        if (ready != NoReply)
            queueReply(byte, {static_cast<std::uint8_t>(ready)});
        if (ready == 'G') {
            pendingCode_ = byte;
            pendingArgs_ = WaveformBytes;
        }
        return false;
    }
    if (const std::size_t n = argumentCount(byte); n > 0) {
        pendingCode_ = byte;
        pendingArgs_ = n;
        return false;
    }
    execute(byte, {});
    return false;
}

void SerialInstrument::execute(std::uint8_t code, const std::vector<std::uint8_t>& args) {
    std::vector<std::uint8_t> answer;
    switch (code) {
    // Only stops new stream units. The one in unit_ still goes out in full unless the fault cuts
    // it, so the program can receive the rest of a frame after its 'p'.
    case 'p': {
        streaming_ = false;
        std::lock_guard<std::mutex> l(mutex_);
        if (faults_.pauseMidFrame)
            unit_.clear();
        return;
    }
    case 'q':
        streaming_ = true;
        // Forgets a sweep that 'p' interrupted, so that roll mode resumes with a start marker and
        // not with triplets from the middle.
        sweepPosition_ = -1;
        return;
    // The second byte on the line is passed first: 'b' 5 2 calls command with 2, then 5.
    case 'b':
        instrument_->command(code, args[1], args[0], answer);
        return;
    case 'c': {
        // Four bytes, lowest first, are joined and handed on as high and low half: 0x40 0x42 0x0F
        // 0x00 makes 0x000F4240, passed as 0x000F and 0x4240.
        const std::uint32_t hz100 =
            static_cast<std::uint32_t>(args[0]) | (static_cast<std::uint32_t>(args[1]) << 8) |
            (static_cast<std::uint32_t>(args[2]) << 16) | (static_cast<std::uint32_t>(args[3]) << 24);
        instrument_->command(code, static_cast<std::uint16_t>(hz100 >> 16),
                             static_cast<std::uint16_t>(hz100 & 0xFFFF), answer);
        return;
    }
    case 'j':
        instrument_->command(code, static_cast<std::uint16_t>(args[0] | (args[1] << 8)), 0, answer);
        return;
    case 'x': {
        {
            // bulkOut needs the bus lock held by its caller. The block releases it before mutex_
            // is taken below, since the two must not nest in that order.
            auto l = Bus::instance().lock();
            instrument_->bulkOut(WaveformEndpoint, args);
        }
        int done = 'T';
        std::chrono::milliseconds late{0};
        {
            std::lock_guard<std::mutex> l(mutex_);
            done = faults_.uploadDoneReply;
            late = faults_.uploadDoneDelay;
        }
        if (done != NoReply)
            queueReply(code, {static_cast<std::uint8_t>(done)}, late);
        return;
    }
    case 'a':
    case 'm':
        if (instrument_->command(code, 0, 0, answer) == 0)
            queueReply(code, answer);
        return;
    case 'u':
        if (instrument_->command(code, 0, 0, answer) == 0) {
            std::size_t length = 0;
            {
                std::lock_guard<std::mutex> l(mutex_);
                length = static_cast<std::size_t>(std::max(faults_.registerReplyLength, 0));
            }
            // Shortens the answer or fills it up with zeros: 43 keeps the first 43 bytes, a
            // negative setting gives an empty reply, and the length stops at
            // InstrumentRegisterCount.
            answer.resize(std::min<std::size_t>(length, InstrumentRegisterCount));
            queueReply(code, answer);
        }
        return;
    case 'd':
    case 'e':
    case 'f':
    case 'g':
    case 'h':
    case 'i':
    case 'k':
        instrument_->command(code, 0, 0, answer);
        return;
    default:
        return; // USB-only requests and noise: the serial firmware ignores them
    }
}

void SerialInstrument::queueReply(std::uint8_t code, std::vector<std::uint8_t> bytes,
                                  std::chrono::milliseconds extraDelay) {
    std::lock_guard<std::mutex> l(mutex_);
    if (faults_.silentCommands.count(code) != 0)
        return;
    const Clock::time_point at = Clock::now() + faults_.replyDelay + extraDelay;
    const auto split = static_cast<std::size_t>(std::max(faults_.meterSplitAt, 0));
    if (code == 'm' && split > 0 && split < bytes.size()) {
        // The rest is due once the first part has crossed the line and the
        // pause has passed.
        const auto onTheLine =
            std::chrono::microseconds(std::llround(1000.0 * static_cast<double>(split) / config_.bytesPerMs));
        std::vector<std::uint8_t> rest(bytes.begin() + static_cast<std::ptrdiff_t>(split), bytes.end());
        bytes.resize(split);
        replies_.push_back({at, std::move(bytes)});
        // With a split at 8 and 11.52 bytes per ms, onTheLine is 694 microseconds, so the rest is
        // due that long plus the pause after the first part.
        replies_.push_back({at + onTheLine + faults_.meterSplitPause, std::move(rest)});
        return;
    }
    replies_.push_back({at, std::move(bytes)});
}

// Puts the next unit on the wire once the one before has gone: injected
// bytes, then a reply that is due, then the stream (while it runs).
void SerialInstrument::fillStream(Clock::time_point now) {
    if (!unit_.empty())
        return;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    {
        std::lock_guard<std::mutex> l(mutex_);
        if (!injected_.empty()) {
            unit_.swap(injected_);
            return;
        }
        // Only the front is looked at, so replies keep the order of their commands: a late one
        // holds back those behind it even when they are due.
        if (!replies_.empty() && replies_.front().at <= now) {
            unit_.assign(replies_.front().bytes.begin(), replies_.front().bytes.end());
            replies_.pop_front();
            return;
        }
        // Copied here and called after the lock is released, so the function may itself call
        // setFaults or inject without locking mutex_ twice.
        damage = faults_.damage;
    }
    if (!streaming_ || now < nextUnitAt_)
        return;
    fillStreamUnit(now);
    if (damage && !unit_.empty()) {
        std::vector<std::uint8_t> bytes(unit_.begin(), unit_.end());
        damage(bytes);
        unit_.assign(bytes.begin(), bytes.end());
    }
}

void SerialInstrument::fillStreamUnit(Clock::time_point now) {
    if (!instrument_->slowTimeBase()) {
        sweepPosition_ = -1;
        const std::vector<std::uint8_t> frame = instrument_->serialFrame();
        if (frame.empty()) {
            nextUnitAt_ = now + IdleRetry;
            return;
        }
        unit_.assign(std::begin(FrameStart), std::end(FrameStart));
        unit_.insert(unit_.end(), frame.begin(), frame.end());
        unit_.insert(unit_.end(), std::begin(FrameEnd), std::end(FrameEnd));
        nextUnitAt_ = now + config_.frameGap;
        ++unitsSent_;
        return;
    }

    // Roll mode builds one unit a call: at -1 the start marker, at 0 to 255 a triplet, at 256 the
    // end marker, then -1 again. The acquisition is read once at the start, so the whole sweep
    // shows one set of samples.
    if (sweepPosition_ < 0) {
        sweep_ = instrument_->serialFrame();
        if (sweep_.empty()) {
            nextUnitAt_ = now + IdleRetry;
            return;
        }
        unit_.assign(std::begin(RollStart), std::end(RollStart));
        sweepPosition_ = 0;
        return;
    }
    if (sweepPosition_ < Samples) {
        const auto k = static_cast<std::size_t>(sweepPosition_);
        // sweep_ holds three runs of 256 bytes one after another, and a triplet takes the same
        // position from each: k = 5 reads bytes 5, 261 and 517. serialFrame must therefore give at
        // least 768 bytes here.
        unit_ = {sweep_[k], sweep_[Samples + k], sweep_[2 * Samples + k]};
        ++sweepPosition_;
        nextUnitAt_ = now + tripletPeriod();
        ++unitsSent_;
        return;
    }
    unit_.assign(std::begin(FrameEnd), std::end(FrameEnd));
    sweepPosition_ = -1;
}

std::chrono::microseconds SerialInstrument::tripletPeriod() const {
    if (config_.rollTripletPeriod.count() >= 0)
        return config_.rollTripletPeriod;
    // The clamp keeps the register value inside the 22-entry table. Index 11 means 1600 samples a
    // second, so a period of 625 microseconds.
    const int index = std::clamp<int>(instrument_->registerValue(0), 0, 21);
    return std::chrono::microseconds(std::llround(1e6 / SampleRates[index]));
}

void SerialInstrument::sendPaced(Clock::time_point now) {
    if (unit_.empty())
        return;
    const double elapsedMs = std::chrono::duration<double, std::milli>(now - paceStart_).count();
    const double budget = elapsedMs * config_.bytesPerMs;
    // Raising paceSent_ to 64 below the budget forfeits unused line time: after one idle second at
    // 11.52 bytes per ms the budget is 11520, paceSent_ becomes 11456 and 64 bytes may go at once.
    paceSent_ = std::max(paceSent_, budget - PaceBurstBytes);
    const auto allowed = static_cast<std::size_t>(std::max(0.0, std::floor(budget - paceSent_)));
    const std::size_t n = std::min(allowed, unit_.size());
    if (n == 0)
        return;
    std::vector<std::uint8_t> bytes(unit_.begin(), unit_.begin() + static_cast<std::ptrdiff_t>(n));
    const long written = pty_.writeSome(bytes.data(), bytes.size());
    if (written <= 0)
        return;
    // A write may take fewer bytes than offered; only those taken leave unit_ and are charged to
    // the budget, and the rest is offered again on a later pass.
    unit_.erase(unit_.begin(), unit_.begin() + written);
    paceSent_ += static_cast<double>(written);
}

} // namespace orvsim

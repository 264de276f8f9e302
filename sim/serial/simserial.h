// The simulated instrument's serial front end: the same instrument model as
// on the simulated USB bus, behind a pseudo-terminal that the program opens
// as its serial port. It parses the command bytes with their arguments,
// answers them, and streams the framed samples (frame mode or roll mode, by
// the time-base register) at the pace of a 115200-baud line.
//
// Threads and locks: one worker thread owns the pseudo-terminal and the
// stream. `mutex_` guards the faults, the record of received bytes and the
// injected output; the worker calls into the instrument (which takes the bus
// lock) while holding `mutex_` at most, never the other way round.
#pragma once

#include "ptypair.h"
#include "siminstrument.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace orvsim {

// Real line speed: 115200 baud, 10 bits a byte.
inline constexpr double SerialBytesPerMs = 11.52;

// The replies of the waveform upload, each on its own: the byte that says
// the instrument is ready for the samples and the one that says it took
// them; NoReply withholds one. A ready byte other than 'G' means the
// instrument did not enter the upload, so the bytes after it are commands.
inline constexpr int NoReply = -1;

struct SerialFaults {
    std::set<std::uint8_t> silentCommands;   // commands that get no reply ('x': neither upload reply)
    int registerReplyLength = 44;            // bytes of the 'u' reply (43: one short)
    std::chrono::milliseconds replyDelay{0}; // every reply leaves this late
    bool pauseMidFrame = false;              // 'p' cuts the frame on the wire
    // Commands on which the instrument vanishes, as if pulled: its end of
    // the line closes once the command is received, and nothing answers.
    std::set<std::uint8_t> hangUpOn;
    // A meter reply leaves in two parts: the first meterSplitAt bytes, then,
    // meterSplitPause after they have gone, the rest (0: in one piece).
    int meterSplitAt = 0;
    std::chrono::milliseconds meterSplitPause{0};
    int uploadReadyReply = 'G';
    int uploadDoneReply = 'T';
    std::chrono::milliseconds uploadDoneDelay{0}; // the done byte leaves this much later still
    // Damage done to each stream unit (a frame with its markers, a roll
    // marker or triplet) before it goes on the wire: bytes dropped or
    // doubled, a frame cut short. Called on the worker, under no lock.
    std::function<void(std::vector<std::uint8_t>& unit)> damage;
};

struct SerialConfig {
    double bytesPerMs = SerialBytesPerMs;
    // Roll mode: time between two triplets; negative: one sample period of
    // the time base the instrument is set to; zero: as fast as the line goes.
    std::chrono::microseconds rollTripletPeriod{-1};
    std::chrono::milliseconds frameGap{0}; // pause between frames
    bool streamAtStart = true;             // streams until the first 'p'
    SerialFaults faults;
};

class SerialInstrument {
public:
    explicit SerialInstrument(std::shared_ptr<Instrument> instrument, SerialConfig config = {});
    ~SerialInstrument();
    SerialInstrument(const SerialInstrument&) = delete;
    SerialInstrument& operator=(const SerialInstrument&) = delete;

    // Makes the pseudo-terminal and starts the worker.
    bool start(std::string& error);
    void stop();

    std::string portName() const { return pty_.slavePath(); }
    std::string devicePath() const { return pty_.devicePath(); }
    Instrument& instrument() { return *instrument_; }

    void setFaults(const SerialFaults& faults);
    // Raw bytes put on the wire between two stream units (tests: garbage, a
    // misaligned residue).
    void inject(const std::vector<std::uint8_t>& bytes);

    // Every byte the program sent, in order, each recorded once acted on.
    std::vector<std::uint8_t> received() const;
    void clearReceived();
    // Waits, bounded, until `condition` holds over the received bytes.
    bool waitForReceived(const std::function<bool(const std::vector<std::uint8_t>&)>& condition,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // Waits, bounded, until the stream is paused and nothing is on the wire
    // or due: the frame that was going out at "p" has gone in full. The
    // worker can be held up mid-frame on a loaded machine, so a silence seen
    // at the far end is no sign of that.
    bool waitForQuietLine(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    bool streaming() const { return streaming_; }
    std::uint32_t unitsSent() const { return unitsSent_; } // frames, or roll triplets

private:
    using Clock = std::chrono::steady_clock;
    struct Reply {
        Clock::time_point at;
        std::vector<std::uint8_t> bytes;
    };

    void run();
    // True when the byte is a command the instrument hangs up on.
    bool takeCommandByte(std::uint8_t byte);
    void execute(std::uint8_t code, const std::vector<std::uint8_t>& args);
    void queueReply(std::uint8_t code, std::vector<std::uint8_t> bytes,
                    std::chrono::milliseconds extraDelay = std::chrono::milliseconds(0));
    void fillStream(Clock::time_point now);
    void fillStreamUnit(Clock::time_point now);
    void sendPaced(Clock::time_point now);
    void noteLineQuiet();
    std::chrono::microseconds tripletPeriod() const;

    std::shared_ptr<Instrument> instrument_;
    SerialConfig config_;
    PtyPair pty_;
    std::thread worker_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> streaming_{false};
    std::atomic<std::uint32_t> unitsSent_{0};

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    SerialFaults faults_;                // guarded by mutex_
    std::vector<std::uint8_t> received_; // guarded by mutex_
    std::deque<std::uint8_t> injected_;  // guarded by mutex_
    bool lineQuiet_ = false;             // guarded by mutex_; set by the worker

    // Worker only.
    std::uint8_t pendingCode_ = 0;
    std::size_t pendingArgs_ = 0;
    std::vector<std::uint8_t> args_;
    std::deque<std::uint8_t> unit_; // the stream unit on the wire; finishes before anything else
    std::deque<Reply> replies_;
    std::vector<std::uint8_t> sweep_; // roll mode: the acquisition being swept
    int sweepPosition_ = -1;          // -1: the next unit starts a sweep
    Clock::time_point nextUnitAt_{};
    Clock::time_point paceStart_{};
    double paceSent_ = 0;
};

} // namespace orvsim

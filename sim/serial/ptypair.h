// A pseudo-terminal pair: the simulator holds the master side, the program
// under test opens the slave side by its path as it would a serial port.
//
// The path handed out is a symbolic link of the pair's own in a fresh
// temporary folder, not /dev/pts/N. The serial port locks a device by the
// name it was opened with, and pseudo-terminal numbers come back at once: a
// test process whose instrument has vanished still holds the lock on
// "pts/N" for a moment after it lets go of the number, and another test
// process running beside it that was just given N would be refused its own
// port. The link also goes with a hang-up, so a path kept after one never
// leads to another process's pair that got the number.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace orvsim {

class PtyPair {
public:
    PtyPair() = default;
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // Makes the pair with the slave in raw mode (a terminal line discipline
    // would echo and turn CR into LF). False with `error` set on failure.
    bool open(std::string& error);
    void close();
    // Closes both ends as a vanished device would; the path is kept but
    // leads nowhere until the next pair is made (under a new path).
    void hangUp();

    bool isOpen() const { return master_ >= 0; }
    // The path to open, the link (empty when closed).
    const std::string& slavePath() const { return slavePath_; }
    // The pseudo-terminal itself, /dev/pts/N (empty when closed).
    const std::string& devicePath() const { return devicePath_; }
    int masterFd() const { return master_; }

    // Writes what the master side can take now (non-blocking); the count
    // written, or -1 on an error.
    long writeSome(const std::uint8_t* data, std::size_t length);
    // Writes all of `data`, waiting for room up to `timeout`.
    bool writeAll(const std::vector<std::uint8_t>& data,
                  std::chrono::milliseconds timeout = std::chrono::seconds(2));
    // Reads what has arrived, waiting up to `wait` for the first byte.
    std::vector<std::uint8_t> read(std::chrono::milliseconds wait);

private:
    int master_ = -1;
    // Held open so the master never reads a hang-up while the program has
    // the port closed, and so the raw settings stay.
    int slave_ = -1;
    std::string slavePath_;
    std::string devicePath_;
    std::string linkFolder_;
};

} // namespace orvsim

// A pseudo-terminal pair: the simulator holds the master side, the program
// under test opens the slave side by its path as it would a serial port.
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
    // Closes both ends as a vanished device would; the path is kept (and
    // may be given to the next pair made).
    void hangUp();

    bool isOpen() const { return master_ >= 0; }
    const std::string& slavePath() const { return slavePath_; }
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
};

} // namespace orvsim

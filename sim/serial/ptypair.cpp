/*
 * Creates a pseudo-terminal, publishes it through a private link and moves bytes through the
 * non-blocking master end. open() starts with close(), and its failures also end there, which
 * releases whatever was already made. close() builds on hangUp(), which drops the link and both
 * descriptors but leaves the folder and the path string for close() to clear.
 */
#include "ptypair.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace orvsim {

PtyPair::~PtyPair() {
    close();
}

bool PtyPair::open(std::string& error) {
    close();
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        // The message is built before close(), whose own system calls could change errno.
        error = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
        close();
        return false;
    }
    const char* name = ptsname(master_);
    if (name == nullptr) {
        error = std::string("no slave name: ") + std::strerror(errno);
        close();
        return false;
    }
    devicePath_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios raw{};
    if (slave_ < 0 || tcgetattr(slave_, &raw) != 0) {
        error = std::string("cannot open ") + name + ": " + std::strerror(errno);
        close();
        return false;
    }
    cfmakeraw(&raw);
    cfsetispeed(&raw, B115200);
    cfsetospeed(&raw, B115200);
    if (tcsetattr(slave_, TCSANOW, &raw) != 0) {
        error = std::string("cannot set raw mode: ") + std::strerror(errno);
        close();
        return false;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/orv-pty-XXXXXX";
    // mkdtemp() replaces the six X's in place, so the string must be writable and end with them.
    if (::mkdtemp(folder.data()) == nullptr) {
        error = "cannot make a folder for the port's link: " + std::string(std::strerror(errno));
        close();
        return false;
    }
    // Recorded before the link is made, so that close() removes the folder if symlink() fails.
    linkFolder_ = folder;
    const std::string link = folder + "/tty";
    if (::symlink(devicePath_.c_str(), link.c_str()) != 0) {
        error = "cannot make " + link + ": " + std::strerror(errno);
        close();
        return false;
    }
    slavePath_ = link;
    return true;
}

void PtyPair::close() {
    hangUp();
    // rmdir() removes only an empty folder, so the link has to go first, which hangUp() sees to.
    if (!linkFolder_.empty())
        ::rmdir(linkFolder_.c_str());
    linkFolder_.clear();
    slavePath_.clear();
}

void PtyPair::hangUp() {
    if (!slavePath_.empty())
        ::unlink(slavePath_.c_str());
    if (slave_ >= 0)
        ::close(slave_);
    if (master_ >= 0)
        ::close(master_);
    // Reset so that a second call cannot close a descriptor number that has been given out again
    // since.
    slave_ = -1;
    master_ = -1;
    devicePath_.clear();
}

long PtyPair::writeSome(const std::uint8_t* data, std::size_t length) {
    if (master_ < 0)
        return -1;
    if (length == 0)
        return 0;
    const ssize_t n = ::write(master_, data, length);
    // A full buffer or an interrupted call counts as zero bytes written, which lets writeAll()
    // wait and try again.
    if (n < 0)
        return errno == EAGAIN || errno == EINTR ? 0 : -1;
    return static_cast<long>(n);
}

bool PtyPair::writeAll(const std::vector<std::uint8_t>& data, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t done = 0;
    while (done < data.size()) {
        const long n = writeSome(data.data() + done, data.size() - done);
        if (n < 0)
            return false;
        done += static_cast<std::size_t>(n);
        if (done == data.size())
            break;
        // Checked after an attempt, so even a zero timeout tries one write.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        pollfd p{master_, POLLOUT, 0};
        ::poll(&p, 1, 1);
    }
    return true;
}

std::vector<std::uint8_t> PtyPair::read(std::chrono::milliseconds wait) {
    std::vector<std::uint8_t> out;
    if (master_ < 0)
        return out;
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0 || !(p.revents & POLLIN))
        return out;
    std::uint8_t chunk[4096];
    // Drains until the non-blocking master has no more; an error ends the loop too and looks the
    // same to the caller.
    for (;;) {
        const ssize_t n = ::read(master_, chunk, sizeof chunk);
        if (n <= 0)
            break;
        out.insert(out.end(), chunk, chunk + n);
    }
    return out;
}

} // namespace orvsim

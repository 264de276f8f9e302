// Offers the simulated instrument as a serial port: prints the path to type
// into the program's port field (a link to the pseudo-terminal), optionally
// under a fixed name (a symbolic link), and serves it until interrupted.
//
//   orv-sim-serial [--config FILE] [--link PATH] [--firmware TEXT]
//
// The instrument and the line are set up from FILE, or else from the file
// that ORV_SIM_CONFIG names, the drop-in libusb's own set-up file (see
// serialsetup.h); --firmware overrides the file's version.

#include "serialsetup.h"
#include "simconfig.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t quit = 0;

void onSignal(int) {
    quit = 1;
}

} // namespace

int main(int argc, char** argv) {
    std::string link;
    std::string configPath;
    const char* firmware = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--link" && i + 1 < argc) {
            link = argv[++i];
        } else if (arg == "--firmware" && i + 1 < argc) {
            firmware = argv[++i];
        } else if (arg == "--config" && i + 1 < argc) {
            configPath = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--config FILE] [--link PATH] [--firmware TEXT]\n", argv[0]);
            return 2;
        }
    }
    if (configPath.empty()) {
        const char* fromEnvironment = std::getenv(orvsim::ConfigEnvironmentVariable);
        if (fromEnvironment && *fromEnvironment)
            configPath = fromEnvironment;
    }

    orvsim::registerInstrumentFactory();
    orvsim::SerialSetup setup;
    std::string error;
    std::string text;
    if (!configPath.empty() && !orvsim::readConfigFile(configPath, text, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    if (!orvsim::serialSetupFromText(text, setup, error)) {
        std::fprintf(stderr, "%s: %s\n", configPath.c_str(), error.c_str());
        return 2;
    }
    if (firmware)
        setup.instrument->setFirmwareVersion(firmware);

    orvsim::SerialInstrument serial(setup.instrument, setup.config);
    if (!serial.start(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::string shown = serial.portName();
    if (!link.empty()) {
        // Only a link of our own is replaced; any other file stays.
        char target[256] = {};
        if (::readlink(link.c_str(), target, sizeof target - 1) >= 0 &&
            std::strncmp(target, "/dev/pts/", 9) == 0)
            ::unlink(link.c_str());
        if (::symlink(serial.devicePath().c_str(), link.c_str()) != 0) {
            std::fprintf(stderr, "cannot make %s: %s\n", link.c_str(), std::strerror(errno));
            return 1;
        }
        shown = link;
    }
    std::printf("%s\n", shown.c_str());
    std::fflush(stdout);

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    while (!quit)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!link.empty())
        ::unlink(link.c_str());
    return 0;
}

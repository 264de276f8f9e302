#pragma once

// The libusb-1.0 stand-in's own records, and the helpers its parts share:
// simlibusb_support.cpp (the records' upkeep, the standard requests, event
// handling), simlibusb.cpp (library, contexts, devices) and
// simlibusb_handles.cpp (handles, transfers, events).

#include "simbus_state.h"

#include <libusb.h>

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <list>

struct libusb_context {
    int logLevel = 0;
    std::thread::id handler; // the thread handling events (or holding the events lock)
    bool interrupted = false;
    std::list<struct TransferBlock*> inflight; // in submission order
    std::map<orvsim::DeviceId, libusb_device*> deviceObjects;
    int openHandles = 0;
    int refs = 1; // the default context counts its libusb_init(NULL) calls
};

struct libusb_device {
    libusb_context* ctx = nullptr;
    int refs = 1;
    orvsim::DeviceId id = 0;
    std::shared_ptr<orvsim::Device> device;
    orvsim::DeviceDescriptor descriptor; // cached: readable after the device left
    orvsim::PlugOptions where;
    std::uint8_t address = 0;
    int activeConfiguration = 1;
};

struct libusb_device_handle {
    libusb_device* dev = nullptr;
    std::uint32_t claimed = 0;
    int inflight = 0;
    bool dead = false; // the device re-enumerated under a reset
};

struct TransferBlock {
    static constexpr std::uint32_t Magic = 0x5eb7a9f1;
    std::uint32_t magic = Magic;
    bool inFlight = false;
    bool cancelling = false;
    bool resultReady = false; // the device has answered (or a fault decided)
    bool pollIn = false;      // IN transfer waiting for the device's data
    libusb_transfer_status result = LIBUSB_TRANSFER_COMPLETED;
    int resultLength = 0;
    std::optional<orvsim::Fault> fault; // a short or empty reply still to apply
    std::uint64_t sequence = 0;
    orvsim::Clock::time_point deadline = orvsim::Clock::time_point::max();
    libusb_context* ctx = nullptr;
    std::uint32_t streamId = 0;
};

namespace standin {

extern libusb_context* defaultContext;

// A transfer's block stands right before the libusb_transfer that
// libusb_alloc_transfer hands out, padded to keep the transfer aligned.
inline constexpr std::size_t headerSize = (sizeof(TransferBlock) + alignof(std::max_align_t) - 1) /
                                          alignof(std::max_align_t) * alignof(std::max_align_t);

// The bus state, under the bus lock.
orvsim::Bus::State& bus();
// Ends the process with a message: misuse that real libusb would turn into
// memory corruption or a hang.
[[noreturn]] void misuse(const char* what);
TransferBlock* blockOf(libusb_transfer* t);
libusb_transfer* transferOf(TransferBlock* b);
// The context a call means: its own, or the initialised default one.
libusb_context* resolve(libusb_context* ctx);
bool gone(const libusb_device_handle* h);
libusb_transfer_status statusOfError(int error);
std::vector<std::uint8_t> deviceDescriptorBytes(const orvsim::DeviceDescriptor& d);
bool standardRequest(libusb_device_handle* h, const orvsim::ControlSetup& s, std::vector<std::uint8_t>& reply,
                     int& result);
int immediateRequest(libusb_device_handle* h, std::uint8_t type, std::uint8_t request, std::uint16_t value,
                     std::uint16_t index);
int handleEvents(libusb_context* ctx, const timeval* tv, int* completed);
int syncTransfer(libusb_device_handle* h, unsigned char endpoint, unsigned char type, unsigned char* buffer,
                 int length, unsigned int timeout, int& actualLength);
libusb_device* deviceObject(libusb_context* ctx, orvsim::DeviceId id, const orvsim::Bus::State::Entry& e);
const orvsim::ConfigDescriptor* configByValue(const libusb_device* dev, int value);
libusb_config_descriptor* makeConfig(const orvsim::ConfigDescriptor& c);

} // namespace standin

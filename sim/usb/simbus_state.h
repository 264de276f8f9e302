// Inner state of the simulated bus, shared by the bus and the libusb stand-in.
// Every field is guarded by `mutex`; `cv` is signalled on every change.
#pragma once

#include "simbus.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <optional>

namespace orvsim {

struct Bus::State {
    mutable std::recursive_mutex mutex;
    std::condition_variable_any cv;

    struct Entry {
        std::shared_ptr<Device> device;
        PlugOptions where;
        std::uint8_t address = 0;
    };
    std::map<DeviceId, Entry> devices;
    std::vector<DeviceId> order;
    DeviceId nextId = 1;
    std::map<std::uint8_t, std::uint8_t> lastAddress; // per bus number

    struct Scheduled {
        Clock::time_point at;
        DeviceId unplug = 0;            // leaves at `at`, or
        std::shared_ptr<Device> appear; // appears at `at`
        PlugOptions where;
    };
    std::vector<Scheduled> schedule;

    int initError = 0;

    // Interfaces claimed on each device, by any handle: a second claim of
    // the same interface is refused, as the kernel does.
    std::map<DeviceId, std::uint32_t> claims;

    struct ActiveFault {
        Fault fault;
        int seen = 0;
    };
    std::vector<ActiveFault> faults;

    bool recording = true;
    std::size_t recordLimit = 100000;
    std::deque<Request> log;
    std::uint64_t lastSequence = 0;
    std::FILE* logFile = nullptr;

    DeviceId plugLocked(std::shared_ptr<Device> device, const PlugOptions& where);
    void unplugLocked(DeviceId id);
    // Carries out the scheduled leaves and appearances that are due.
    void applySchedule(Clock::time_point now);
    Clock::time_point nextScheduled() const;
    const Entry* entry(DeviceId id) const;

    // The fault that hits this request, if any (counts it for every fault
    // it matches).
    std::optional<Fault> takeFault(const Request& request);
    // Records a new request and returns its sequence number.
    std::uint64_t record(Request request);
    // Completes the record `sequence` with the status and the IN data.
    void complete(std::uint64_t sequence, int status, const std::uint8_t* data, std::size_t length);

    void changed() { cv.notify_all(); }
};

} // namespace orvsim

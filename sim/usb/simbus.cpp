/*
 * Keeps the simulated bus: which devices are plugged, what is due to leave or appear, which faults
 * wait, and the log of requests. Public Bus methods take the one recursive lock and then work on
 * State, whose functions expect it to be held. Scheduled changes take effect only when a caller
 * such as isPlugged or waitUntil runs applySchedule. A request gets its number from record and is
 * finished under that number by complete.
 */
#include "simbus_state.h"

#include <libusb.h>

#include <algorithm>

namespace orvsim {

// ---- Device defaults: accept what the descriptor offers.

namespace {

// A negative alternate matches any. The result points into d, and the callers pass a temporary
// descriptor, so it may only be tested within the same expression.
const AltSetting* findAltSetting(const DeviceDescriptor& d, int interfaceNumber, int alternate) {
    for (const ConfigDescriptor& c : d.configurations)
        for (const Interface& i : c.interfaces)
            for (const AltSetting& a : i.altSettings)
                if (a.interfaceNumber == interfaceNumber &&
                    (alternate < 0 || a.alternateSetting == alternate))
                    return &a;
    return nullptr;
}

} // namespace

std::string Device::stringDescriptor(std::uint8_t) const {
    return {};
}

int Device::open() {
    return LIBUSB_SUCCESS;
}

int Device::setConfiguration(int configurationValue) {
    if (configurationValue == -1 || configurationValue == 0)
        return LIBUSB_SUCCESS;
    for (const ConfigDescriptor& c : descriptor().configurations)
        if (c.configurationValue == configurationValue)
            return LIBUSB_SUCCESS;
    return LIBUSB_ERROR_NOT_FOUND;
}

int Device::claimInterface(int interfaceNumber) {
    return findAltSetting(descriptor(), interfaceNumber, -1) ? LIBUSB_SUCCESS : LIBUSB_ERROR_NOT_FOUND;
}

int Device::setAltSetting(int interfaceNumber, int alternateSetting) {
    return findAltSetting(descriptor(), interfaceNumber, alternateSetting) ? LIBUSB_SUCCESS
                                                                           : LIBUSB_ERROR_NOT_FOUND;
}

int Device::control(const ControlSetup&, std::vector<std::uint8_t>&) {
    return LIBUSB_ERROR_PIPE;
}

int Device::bulkOut(std::uint8_t, const std::vector<std::uint8_t>&) {
    return LIBUSB_ERROR_PIPE;
}

int Device::bulkIn(std::uint8_t, std::size_t, std::vector<std::uint8_t>&, Clock::time_point,
                   Clock::time_point&) {
    return LIBUSB_ERROR_PIPE;
}

// ---- Bus state.

DeviceId Bus::State::plugLocked(std::shared_ptr<Device> device, const PlugOptions& where) {
    const DeviceId id = nextId++;
    std::uint8_t& last = lastAddress[where.busNumber];
    // Addresses run from 1 to 127 for each bus number: after 127 comes 1, because 0 is the USB
    // default address.
    last = static_cast<std::uint8_t>(last >= 127 ? 1 : last + 1);
    device->id_ = id;
    devices[id] = Entry{std::move(device), where, last};
    order.push_back(id);
    changed();
    return id;
}

void Bus::State::unplugLocked(DeviceId id) {
    auto it = devices.find(id);
    if (it == devices.end())
        return;
    // Zeroed while the entry still holds the device, since erasing it may drop the last reference.
    // An unknown id has already returned, so unplugging twice does nothing.
    it->second.device->id_ = 0;
    devices.erase(it);
    claims.erase(id);
    order.erase(std::remove(order.begin(), order.end(), id), order.end());
    changed();
}

void Bus::State::applySchedule(Clock::time_point now) {
    // An unplug first schedules its successor, so loop until nothing is due.
    for (bool again = true; again;) {
        again = false;
        // Due entries run in list order, not by time. scheduleUnplug adds the departure before the
        // successor, so even when both are overdue the old device leaves first.
        for (std::size_t i = 0; i < schedule.size(); ++i) {
            if (schedule[i].at > now)
                continue;
            Scheduled s = std::move(schedule[i]);
            schedule.erase(schedule.begin() + static_cast<std::ptrdiff_t>(i));
            if (s.unplug)
                unplugLocked(s.unplug);
            if (s.appear)
                plugLocked(std::move(s.appear), s.where);
            again = true;
            break;
        }
    }
}

Clock::time_point Bus::State::nextScheduled() const {
    Clock::time_point next = Clock::time_point::max();
    for (const Scheduled& s : schedule)
        next = std::min(next, s.at);
    return next;
}

const Bus::State::Entry* Bus::State::entry(DeviceId id) const {
    auto it = devices.find(id);
    return it == devices.end() ? nullptr : &it->second;
}

// Counts the request against every fault it matches, even after one has hit, so each keeps its own
// count; the earliest added that applies wins.
std::optional<Fault> Bus::State::takeFault(const Request& r) {
    std::optional<Fault> hit;
    for (ActiveFault& a : faults) {
        const Fault& f = a.fault;
        if (f.transfer != r.kind || (f.device && f.device != r.device))
            continue;
        if (r.kind == TransferKind::Control ? (f.request >= 0 && f.request != r.request)
                                            : (f.endpoint >= 0 && f.endpoint != r.endpoint))
            continue;
        if (!f.dataPrefix.empty() && (r.data.size() < f.dataPrefix.size() ||
                                      !std::equal(f.dataPrefix.begin(), f.dataPrefix.end(), r.data.begin())))
            continue;
        ++a.seen;
        // With nth 2 and times 3 the matches numbered 2, 3 and 4 are hit, as seen must stay below
        // 5; times 0 has no upper end.
        if (!hit && a.seen >= f.nth && (f.times == 0 || a.seen < f.nth + f.times))
            hit = f;
    }
    return hit;
}

std::uint64_t Bus::State::record(Request r) {
    // The number advances even while recording is off, so complete called with it finds no entry
    // instead of another request's.
    r.sequence = ++lastSequence;
    if (!recording)
        return r.sequence;
    log.push_back(std::move(r));
    while (log.size() > recordLimit)
        log.pop_front();
    changed();
    return lastSequence;
}

namespace {

const char* kindName(TransferKind k) {
    switch (k) {
    case TransferKind::Control:
        return "control";
    case TransferKind::Bulk:
        return "bulk";
    case TransferKind::Interrupt:
        return "interrupt";
    }
    return "?";
}

} // namespace

// Does nothing if the entry was not recorded, was pushed out by the limit or was cleared; then no
// line reaches the log file either.
void Bus::State::complete(std::uint64_t sequence, int status, const std::uint8_t* data, std::size_t length) {
    // Sequences are increasing but not contiguous (recording may pause).
    auto it = std::lower_bound(log.begin(), log.end(), sequence,
                               [](const Request& r, std::uint64_t s) { return r.sequence < s; });
    if (it == log.end() || it->sequence != sequence)
        return;
    Request& r = *it;
    r.status = status;
    if (data)
        r.data.assign(data, data + length);
    if (logFile) {
        std::fprintf(logFile,
                     "%llu device=%u %s ep=0x%02x type=0x%02x request=0x%02x value=0x%04x index=0x%04x "
                     "length=%u timeout=%u status=%d bytes=%zu\n",
                     static_cast<unsigned long long>(r.sequence), r.device, kindName(r.kind), r.endpoint,
                     r.requestType, r.request, r.value, r.index, r.length, r.timeout, status, r.data.size());
        std::fflush(logFile);
    }
    changed();
}

// ---- Bus.

Bus::Bus() : state_(new State) {}

Bus& Bus::instance() {
    // Never destroyed: transfers and handles may outlive static destruction.
    static Bus* bus = new Bus;
    return *bus;
}

Bus::State& Bus::state() const {
    return *state_;
}

// The caller must keep the returned object in a named variable; a discarded one unlocks at once.
std::unique_lock<std::recursive_mutex> Bus::lock() const {
    return std::unique_lock<std::recursive_mutex>(state_->mutex);
}

void Bus::reset() {
    auto l = lock();
    // Walks a copy, because unplugLocked erases from order. The id and sequence counters carry on,
    // so ids from before the reset do not come up again for new devices.
    for (DeviceId id : std::vector<DeviceId>(state_->order))
        state_->unplugLocked(id);
    state_->schedule.clear();
    state_->faults.clear();
    state_->log.clear();
    state_->initError = 0;
    state_->recording = true;
    state_->changed();
}

DeviceId Bus::plug(std::shared_ptr<Device> device, const PlugOptions& where) {
    auto l = lock();
    return state_->plugLocked(std::move(device), where);
}

void Bus::unplug(DeviceId id) {
    auto l = lock();
    state_->unplugLocked(id);
}

void Bus::scheduleUnplug(DeviceId id, Clock::duration delay, std::shared_ptr<Device> successor,
                         Clock::duration successorDelay) {
    auto l = lock();
    const State::Entry* e = state_->entry(id);
    if (!e)
        return;
    const Clock::time_point at = Clock::now() + delay;
    // The place is copied now, as the entry is gone by the time the successor appears. With a
    // delay of 100 ms and a successorDelay of 300 ms, the device leaves at 100 and the successor
    // comes at 400.
    state_->schedule.push_back({at, id, nullptr, e->where});
    if (successor)
        state_->schedule.push_back({at + successorDelay, 0, std::move(successor), e->where});
    state_->changed();
}

bool Bus::isPlugged(DeviceId id) const {
    auto l = lock();
    state_->applySchedule(Clock::now());
    return state_->entry(id) != nullptr;
}

std::vector<DeviceId> Bus::devices() const {
    auto l = lock();
    state_->applySchedule(Clock::now());
    return state_->order;
}

std::shared_ptr<Device> Bus::device(DeviceId id) const {
    auto l = lock();
    const State::Entry* e = state_->entry(id);
    return e ? e->device : nullptr;
}

void Bus::setInitError(int code) {
    auto l = lock();
    state_->initError = code;
}

void Bus::addFault(const Fault& fault) {
    auto l = lock();
    state_->faults.push_back({fault, 0});
}

void Bus::clearFaults() {
    auto l = lock();
    state_->faults.clear();
}

void Bus::setRecording(bool on) {
    auto l = lock();
    state_->recording = on;
}

void Bus::setRecordLimit(std::size_t limit) {
    auto l = lock();
    // At least 1, so that a request just recorded is still there for complete to fill in.
    state_->recordLimit = std::max<std::size_t>(limit, 1);
    while (state_->log.size() > state_->recordLimit)
        state_->log.pop_front();
}

std::vector<Request> Bus::requests() const {
    auto l = lock();
    return {state_->log.begin(), state_->log.end()};
}

void Bus::clearRequests() {
    auto l = lock();
    state_->log.clear();
}

// Must be called without the lock held: the wait releases a recursive mutex by one level, and an
// outer level would keep other threads from changing the bus.
bool Bus::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    auto l = lock();
    for (;;) {
        // The clock is read before the condition is tested, so the condition gets a last look
        // after the deadline, and one look even with a time-out of 0.
        const Clock::time_point now = Clock::now();
        state_->applySchedule(now);
        if (condition())
            return true;
        if (now >= deadline)
            return false;
        // Also wakes for the next scheduled change, which this loop then applies itself: with 5 s
        // left and an unplug due in 200 ms it sleeps at most 200 ms.
        state_->cv.wait_until(l, std::min(deadline, state_->nextScheduled()));
    }
}

void Bus::notify() {
    auto l = lock();
    state_->changed();
}

// ---- Factories.

namespace {

std::map<std::string, DeviceFactory>& factories() {
    // Built on first use, so a static object in another source file can register a factory before
    // main.
    static std::map<std::string, DeviceFactory> map;
    return map;
}

} // namespace

void registerDeviceFactory(const std::string& name, DeviceFactory factory) {
    auto l = Bus::instance().lock();
    factories()[name] = std::move(factory);
}

DeviceFactory deviceFactory(const std::string& name) {
    auto l = Bus::instance().lock();
    auto it = factories().find(name);
    // An unknown name gives an empty function; callers must test for it, as calling it throws
    // std::bad_function_call.
    return it == factories().end() ? DeviceFactory() : it->second;
}

} // namespace orvsim

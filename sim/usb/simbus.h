// The simulated USB bus behind the libusb stand-in.
//
// Test code and simulated devices use this header; product code never does:
// it talks libusb, and the stand-in (simlibusb.cpp) routes every call here.
//
// Threads and locks: the whole simulator (bus, devices, libusb contexts and
// transfers) is guarded by one recursive mutex, Bus::lock(). Every virtual
// call into a Device is made with that lock held, so a device needs no lock
// of its own; its public set-up functions take Bus::lock() themselves and
// call Bus::notify() after a change that could make data ready. A device
// must never call a libusb function, and no code may call one while it holds
// Bus::lock() (event handling waits on that lock). Transfer callbacks run
// without the lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvsim {

using Clock = std::chrono::steady_clock;

// Identifies one appearance of a device on the bus; a device that leaves and
// comes back (re-enumeration) gets a new id. 0 is never used.
using DeviceId = std::uint32_t;

// ---- Descriptors, as a device describes itself. The stand-in turns them
// into libusb's structs and into the wire bytes of GET_DESCRIPTOR.

struct EndpointDescriptor {
    std::uint8_t address = 0;    // with the direction bit, e.g. 0x81
    std::uint8_t attributes = 2; // 2 bulk, 3 interrupt
    std::uint16_t maxPacketSize = 64;
    std::uint8_t interval = 0;
    std::vector<std::uint8_t> extra;
};

struct AltSetting {
    std::uint8_t interfaceNumber = 0;
    std::uint8_t alternateSetting = 0;
    std::uint8_t interfaceClass = 0xFF;
    std::uint8_t interfaceSubClass = 0;
    std::uint8_t interfaceProtocol = 0;
    std::uint8_t iInterface = 0;
    std::vector<EndpointDescriptor> endpoints;
    std::vector<std::uint8_t> extra; // class descriptors, e.g. a DFU functional descriptor
};

struct Interface {
    std::vector<AltSetting> altSettings;
};

struct ConfigDescriptor {
    std::uint8_t configurationValue = 1;
    std::uint8_t iConfiguration = 0;
    std::uint8_t attributes = 0x80;
    std::uint8_t maxPower = 50; // in units of 2 mA
    std::vector<Interface> interfaces;
    std::vector<std::uint8_t> extra;
};

struct DeviceDescriptor {
    std::uint16_t bcdUSB = 0x0200;
    std::uint8_t deviceClass = 0;
    std::uint8_t deviceSubClass = 0;
    std::uint8_t deviceProtocol = 0;
    std::uint8_t maxPacketSize0 = 64;
    std::uint16_t idVendor = 0;
    std::uint16_t idProduct = 0;
    std::uint16_t bcdDevice = 0;
    std::uint8_t iManufacturer = 0;
    std::uint8_t iProduct = 0;
    std::uint8_t iSerialNumber = 0;
    std::vector<ConfigDescriptor> configurations;
};

struct ControlSetup {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
    bool isIn() const { return (requestType & 0x80) != 0; }
};

// What a device does when the host resets it.
struct ResetResult {
    // false: the device stays (libusb_reset_device returns 0). true: it
    // leaves the bus and appears again with a new address (the handle is
    // then dead and libusb_reset_device returns LIBUSB_ERROR_NOT_FOUND).
    bool reenumerate = false;
    // With reenumerate: the device that appears instead (another identity,
    // e.g. a boot loader after DFU_DETACH); null: this same device again.
    std::shared_ptr<class Device> replacement;
};

// Result codes of Device::bulkIn besides negative libusb errors.
enum InResult : int {
    InReady = 0,   // `data` holds what the device sends now
    InPending = 1, // nothing yet; asked again at `retryAt` or after Bus::notify()
};

// A device on the simulated bus. Every function is called with Bus::lock()
// held. Results are libusb error codes (LIBUSB_SUCCESS = 0 or a negative
// LIBUSB_ERROR_*); LIBUSB_ERROR_PIPE is a stall.
class Device {
public:
    virtual ~Device() = default;

    virtual DeviceDescriptor descriptor() const = 0;
    // String descriptor `index` (1-based) as text; empty: no such string.
    virtual std::string stringDescriptor(std::uint8_t index) const;

    // Host side of libusb_open, libusb_set_configuration,
    // libusb_claim_interface and libusb_set_interface_alt_setting: a device
    // may refuse them (a busy device, a wrong driver). The defaults accept
    // what the descriptor offers and give NOT_FOUND otherwise.
    virtual int open();
    virtual void close() {}
    virtual int setConfiguration(int configurationValue);
    virtual int claimInterface(int interfaceNumber);
    virtual void releaseInterface(int /*interfaceNumber*/) {}
    virtual int setAltSetting(int interfaceNumber, int alternateSetting);

    // A control request that the bus does not answer itself (it answers the
    // standard GET_DESCRIPTOR, GET_STATUS and GET_CONFIGURATION). IN: put at
    // most setup.length bytes into `data` and return their count. OUT: `data`
    // holds the data stage; return its count. Negative: the libusb error,
    // PIPE for a stall. The default stalls.
    virtual int control(const ControlSetup& setup, std::vector<std::uint8_t>& data);

    // Bulk or interrupt OUT on `endpoint`: bytes taken, or a negative error.
    // The default stalls.
    virtual int bulkOut(std::uint8_t endpoint, const std::vector<std::uint8_t>& data);

    // Bulk or interrupt IN on `endpoint`, asked while an IN transfer of at
    // most `maxLength` bytes is pending. Return InReady with `data` filled
    // (more than maxLength gives the host an overflow), InPending with
    // `retryAt` set (left at Clock::time_point::max(): only after notify()),
    // or a negative error. The default stalls.
    virtual int bulkIn(std::uint8_t endpoint, std::size_t maxLength, std::vector<std::uint8_t>& data,
                       Clock::time_point now, Clock::time_point& retryAt);

    // libusb_reset_device.
    virtual ResetResult reset() { return {}; }

    // This device's id while it is on the bus, else 0 (any thread).
    DeviceId busId() const { return id_.load(); }

private:
    friend class Bus;
    std::atomic<DeviceId> id_{0}; // written under the bus lock, read anywhere
};

// ---- Faults injected into requests.

enum class TransferKind { Control, Bulk, Interrupt };

enum class FaultKind {
    Stall,      // the request stalls: LIBUSB_ERROR_PIPE, transfer status STALL
    Error,      // transfer status ERROR: LIBUSB_ERROR_IO from a synchronous call
    Timeout,    // no answer: the transfer ends TIMED_OUT when its time-out expires
    ShortReply, // only `length` bytes of the reply (IN) are delivered, when the device
                // answers; OUT: only `length` bytes are taken
    EmptyReply, // a reply of 0 bytes (on bulk/interrupt IN: a zero-length packet at
                // once); OUT: nothing is taken
    Unplug,     // the device leaves the bus; this request fails with NO_DEVICE
};

struct Fault {
    FaultKind kind = FaultKind::Stall;
    TransferKind transfer = TransferKind::Control;
    int request = -1;    // control: bRequest to match, -1 any
    int endpoint = -1;   // bulk/interrupt: endpoint address to match, -1 any
    int nth = 1;         // hits the nth matching request (1-based), counted from addFault
    int times = 1;       // consecutive matching requests hit from the nth on; 0: all of them
    int length = 0;      // ShortReply: bytes delivered
    DeviceId device = 0; // 0: any device
    // Only OUT requests whose data begins with these bytes match (empty:
    // any request), so a fault can aim at one command of a device.
    std::vector<std::uint8_t> dataPrefix;
};

// ---- The request recorder.

constexpr int RequestPending = -1;

struct Request {
    std::uint64_t sequence = 0; // increasing over the whole process
    DeviceId device = 0;
    TransferKind kind = TransferKind::Control;
    std::uint8_t endpoint = 0; // 0 for control requests
    // Control requests: the setup packet. Bulk/interrupt: length is the
    // transfer's length, the other fields are 0.
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
    unsigned int timeout = 0; // ms, as submitted (0: none)
    // OUT: the bytes sent. IN: the bytes received, filled at completion.
    std::vector<std::uint8_t> data;
    int status = RequestPending; // libusb_transfer_status at completion
    Clock::time_point time;      // when it was submitted
    std::thread::id thread;      // the thread that submitted it
};

// Where a device is plugged.
struct PlugOptions {
    std::uint8_t busNumber = 1;
    std::vector<std::uint8_t> portNumbers = {1};
    int speed = 2; // libusb_speed: 2 full speed, 3 high speed
};

// ---- The bus: one per process.
class Bus {
public:
    static Bus& instance();

    // Everything gone: devices, schedules, faults, recorder, init error.
    // Transfers still in flight on removed devices end with NO_DEVICE.
    void reset();

    // Puts a device on the bus; it is listed by libusb_get_device_list from
    // now on. Returns its id (also device->busId()).
    DeviceId plug(std::shared_ptr<Device> device, const PlugOptions& where = {});
    // Takes it off: requests give NO_DEVICE, pending transfers complete with
    // NO_DEVICE at the next event handling, handles stay valid until closed.
    void unplug(DeviceId id);
    // The same after `delay`, then `successor` (if any) appears after a
    // further `successorDelay` at the same place. Used by devices that leave
    // on a request (the instrument entering its boot loader).
    void scheduleUnplug(DeviceId id, Clock::duration delay, std::shared_ptr<Device> successor = nullptr,
                        Clock::duration successorDelay = std::chrono::milliseconds(0));
    bool isPlugged(DeviceId id) const;
    std::vector<DeviceId> devices() const; // in plug order
    std::shared_ptr<Device> device(DeviceId id) const;

    // libusb_init fails with `code` (a negative libusb error) while set; 0 clears.
    void setInitError(int code);

    void addFault(const Fault& fault);
    void clearFaults();

    // The recorder keeps the newest `limit` requests (default 100000).
    void setRecording(bool on);
    void setRecordLimit(std::size_t limit);
    std::vector<Request> requests() const;
    void clearRequests();

    // Waits (bounded) until `condition` holds; it is evaluated with lock()
    // held, at once and after every change on the bus. False on time-out.
    bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

    // Devices call this after a change that may let pending IN transfers
    // complete; wakes whoever handles libusb events.
    void notify();

    // The simulator-wide lock (recursive).
    std::unique_lock<std::recursive_mutex> lock() const;

    struct State;
    State& state() const; // for the stand-in

private:
    Bus();
    State* state_;
};

// ---- Devices by name, for the configuration file of the drop-in library.
//
// A section "[name]" in the file creates a device with the factory
// registered under that name from the section's keys. A factory returns
// null and sets `error` when a key is bad.
using Settings = std::map<std::string, std::string>;
using DeviceFactory = std::function<std::shared_ptr<Device>(const Settings& settings, std::string& error)>;
void registerDeviceFactory(const std::string& name, DeviceFactory factory);
DeviceFactory deviceFactory(const std::string& name); // empty when unknown

} // namespace orvsim

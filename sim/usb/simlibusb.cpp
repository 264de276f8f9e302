// The libusb-1.0 stand-in: every libusb call, routed to the simulated bus.
//
// Compiled against the system's libusb.h, so struct layouts and the inline
// helpers (libusb_fill_*, libusb_get_string_descriptor, ...) are libusb's
// own. The semantics follow libusb's documentation: completions run only
// inside libusb_handle_events*, on the calling thread, and inside a
// synchronous call when no other thread is handling events. Misuse that
// real libusb turns into memory corruption or a hang (freeing a transfer in
// flight, closing a handle or ending a context with transfers in flight, a
// synchronous call from inside a callback) ends the process with a message.

#include "simbus_state.h"

#include <libusb.h>

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <list>

using orvsim::Bus;
using orvsim::Clock;
using orvsim::DeviceId;
using orvsim::TransferKind;

struct libusb_context {
    int logLevel = 0;
    std::thread::id handler; // the thread handling events (or holding the events lock)
    bool interrupted = false;
    std::list<struct TransferBlock*> inflight; // in submission order
    std::map<DeviceId, libusb_device*> deviceObjects;
    int openHandles = 0;
    int refs = 1; // the default context counts its libusb_init(NULL) calls
};

struct libusb_device {
    libusb_context* ctx = nullptr;
    int refs = 1;
    DeviceId id = 0;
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
    Clock::time_point deadline = Clock::time_point::max();
    libusb_context* ctx = nullptr;
    std::uint32_t streamId = 0;
};

namespace {

thread_local libusb_context* handlingContext = nullptr;
thread_local int inCallback = 0;
libusb_context* defaultContext = nullptr;

constexpr std::size_t headerSize = (sizeof(TransferBlock) + alignof(std::max_align_t) - 1) /
                                   alignof(std::max_align_t) * alignof(std::max_align_t);

Bus::State& bus() {
    return Bus::instance().state();
}

[[noreturn]] void misuse(const char* what) {
    std::fprintf(stderr, "simulated libusb: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

TransferBlock* blockOf(libusb_transfer* t) {
    auto* b = reinterpret_cast<TransferBlock*>(reinterpret_cast<unsigned char*>(t) - headerSize);
    if (b->magic != TransferBlock::Magic)
        misuse("transfer was not allocated with libusb_alloc_transfer");
    return b;
}

libusb_transfer* transferOf(TransferBlock* b) {
    return reinterpret_cast<libusb_transfer*>(reinterpret_cast<unsigned char*>(b) + headerSize);
}

libusb_context* resolve(libusb_context* ctx) {
    if (ctx)
        return ctx;
    if (!defaultContext)
        misuse("a libusb call with a null context while the default context is not initialised "
               "(libusb_init(NULL) was not called or failed)");
    return defaultContext;
}

bool gone(const libusb_device_handle* h) {
    return h->dead || !bus().entry(h->dev->id);
}

libusb_transfer_status statusOfError(int error) {
    switch (error) {
    case LIBUSB_ERROR_PIPE:
        return LIBUSB_TRANSFER_STALL;
    case LIBUSB_ERROR_NO_DEVICE:
        return LIBUSB_TRANSFER_NO_DEVICE;
    case LIBUSB_ERROR_TIMEOUT:
        return LIBUSB_TRANSFER_TIMED_OUT;
    case LIBUSB_ERROR_OVERFLOW:
        return LIBUSB_TRANSFER_OVERFLOW;
    default:
        return LIBUSB_TRANSFER_ERROR;
    }
}

// What a synchronous call returns for a transfer that ended with `status`.
int errorOfStatus(libusb_transfer_status status, int actualLength) {
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
        return actualLength;
    case LIBUSB_TRANSFER_TIMED_OUT:
        return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_STALL:
        return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_OVERFLOW:
        return LIBUSB_ERROR_OVERFLOW;
    default:
        return LIBUSB_ERROR_IO;
    }
}

// ---- Wire bytes of the descriptors, for GET_DESCRIPTOR.

void put16(std::vector<std::uint8_t>& v, std::uint16_t x) {
    v.push_back(static_cast<std::uint8_t>(x & 0xFF));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
}

std::vector<std::uint8_t> deviceDescriptorBytes(const orvsim::DeviceDescriptor& d) {
    std::vector<std::uint8_t> v{18, LIBUSB_DT_DEVICE};
    put16(v, d.bcdUSB);
    v.insert(v.end(), {d.deviceClass, d.deviceSubClass, d.deviceProtocol, d.maxPacketSize0});
    put16(v, d.idVendor);
    put16(v, d.idProduct);
    put16(v, d.bcdDevice);
    v.insert(v.end(), {d.iManufacturer, d.iProduct, d.iSerialNumber,
                       static_cast<std::uint8_t>(d.configurations.size())});
    return v;
}

std::vector<std::uint8_t> configDescriptorBytes(const orvsim::ConfigDescriptor& c) {
    std::vector<std::uint8_t> v{9,
                                LIBUSB_DT_CONFIG,
                                0,
                                0,
                                static_cast<std::uint8_t>(c.interfaces.size()),
                                c.configurationValue,
                                c.iConfiguration,
                                c.attributes,
                                c.maxPower};
    v.insert(v.end(), c.extra.begin(), c.extra.end());
    for (const orvsim::Interface& i : c.interfaces)
        for (const orvsim::AltSetting& a : i.altSettings) {
            v.insert(v.end(), {9, LIBUSB_DT_INTERFACE, a.interfaceNumber, a.alternateSetting,
                               static_cast<std::uint8_t>(a.endpoints.size()), a.interfaceClass,
                               a.interfaceSubClass, a.interfaceProtocol, a.iInterface});
            v.insert(v.end(), a.extra.begin(), a.extra.end());
            for (const orvsim::EndpointDescriptor& e : a.endpoints) {
                v.insert(v.end(), {7, LIBUSB_DT_ENDPOINT, e.address, e.attributes});
                put16(v, e.maxPacketSize);
                v.push_back(e.interval);
                v.insert(v.end(), e.extra.begin(), e.extra.end());
            }
        }
    v[2] = static_cast<std::uint8_t>(v.size() & 0xFF);
    v[3] = static_cast<std::uint8_t>(v.size() >> 8);
    return v;
}

// The standard requests the bus answers for every device; false: not one.
bool standardRequest(libusb_device_handle* h, const orvsim::ControlSetup& s, std::vector<std::uint8_t>& reply,
                     int& result) {
    if (s.requestType != 0x80)
        return false;
    const orvsim::DeviceDescriptor& d = h->dev->descriptor;
    result = LIBUSB_ERROR_PIPE;
    if (s.request == LIBUSB_REQUEST_GET_STATUS) {
        reply = {0, 0};
    } else if (s.request == LIBUSB_REQUEST_GET_CONFIGURATION) {
        reply = {static_cast<std::uint8_t>(h->dev->activeConfiguration)};
    } else if (s.request == LIBUSB_REQUEST_GET_DESCRIPTOR) {
        const int type = s.value >> 8;
        const int index = s.value & 0xFF;
        if (type == LIBUSB_DT_DEVICE) {
            reply = deviceDescriptorBytes(d);
        } else if (type == LIBUSB_DT_CONFIG) {
            if (index >= static_cast<int>(d.configurations.size()))
                return true;
            reply = configDescriptorBytes(d.configurations[static_cast<std::size_t>(index)]);
        } else if (type == LIBUSB_DT_STRING) {
            if (index == 0) {
                reply = {4, LIBUSB_DT_STRING, 0x09, 0x04};
            } else {
                const std::string text = h->dev->device->stringDescriptor(static_cast<std::uint8_t>(index));
                if (text.empty())
                    return true;
                reply = {static_cast<std::uint8_t>(2 + 2 * std::min<std::size_t>(text.size(), 126)),
                         LIBUSB_DT_STRING};
                for (std::size_t i = 0; i < text.size() && i < 126; ++i)
                    put16(reply, static_cast<unsigned char>(text[i]));
            }
        } else {
            return true;
        }
    } else {
        return false;
    }
    if (reply.size() > s.length)
        reply.resize(s.length);
    result = static_cast<int>(reply.size());
    return true;
}

// Records a request that the host side performs at once (SET_CONFIGURATION,
// SET_INTERFACE, CLEAR_FEATURE), applies its faults and returns the error a
// fault gives, or 0.
int immediateRequest(libusb_device_handle* h, std::uint8_t type, std::uint8_t request, std::uint16_t value,
                     std::uint16_t index) {
    orvsim::Request r;
    r.device = h->dev->id;
    r.requestType = type;
    r.request = request;
    r.value = value;
    r.index = index;
    r.timeout = 1000;
    r.time = Clock::now();
    r.thread = std::this_thread::get_id();
    const std::optional<orvsim::Fault> f = bus().takeFault(r);
    const std::uint64_t seq = bus().record(r);
    int error = 0;
    if (f) {
        switch (f->kind) {
        case orvsim::FaultKind::Stall:
            error = LIBUSB_ERROR_PIPE;
            break;
        case orvsim::FaultKind::Error:
            error = LIBUSB_ERROR_IO;
            break;
        case orvsim::FaultKind::Timeout:
            error = LIBUSB_ERROR_TIMEOUT;
            break;
        case orvsim::FaultKind::Unplug:
            bus().unplugLocked(h->dev->id);
            error = LIBUSB_ERROR_NO_DEVICE;
            break;
        default:
            break;
        }
    }
    bus().complete(seq, error ? statusOfError(error) : LIBUSB_TRANSFER_COMPLETED, nullptr, 0);
    return error;
}

// ---- Event handling.

// Decides which in-flight transfers of `ctx` end now; `wake` is lowered to
// the next moment something may change.
void collectDue(libusb_context* ctx, Clock::time_point now, std::vector<TransferBlock*>& due,
                Clock::time_point& wake) {
    for (TransferBlock* b : ctx->inflight) {
        libusb_transfer* t = transferOf(b);
        if (b->cancelling) {
            b->result = LIBUSB_TRANSFER_CANCELLED;
            b->resultLength = 0;
        } else if (gone(t->dev_handle)) {
            b->result = LIBUSB_TRANSFER_NO_DEVICE;
            b->resultLength = 0;
        } else if (b->resultReady) {
        } else if (b->pollIn) {
            std::vector<std::uint8_t> data;
            Clock::time_point retry = Clock::time_point::max();
            const int r = t->dev_handle->dev->device->bulkIn(t->endpoint, static_cast<std::size_t>(t->length),
                                                             data, now, retry);
            if (r == orvsim::InPending) {
                wake = std::min(wake, retry);
                if (now < b->deadline) {
                    wake = std::min(wake, b->deadline);
                    continue;
                }
                b->result = LIBUSB_TRANSFER_TIMED_OUT;
                b->resultLength = 0;
            } else if (r < 0) {
                b->result = statusOfError(r);
                b->resultLength = 0;
            } else {
                if (b->fault && b->fault->kind == orvsim::FaultKind::ShortReply)
                    data.resize(std::min<std::size_t>(
                        data.size(), static_cast<std::size_t>(std::max(0, b->fault->length))));
                const std::size_t n = std::min<std::size_t>(data.size(), static_cast<std::size_t>(t->length));
                if (n)
                    std::memcpy(t->buffer, data.data(), n);
                b->resultLength = static_cast<int>(n);
                b->result = data.size() > n ? LIBUSB_TRANSFER_OVERFLOW : LIBUSB_TRANSFER_COMPLETED;
            }
            b->pollIn = false; // answered: never asked again for the same transfer
            b->resultReady = true;
        } else if (now < b->deadline) {
            wake = std::min(wake, b->deadline); // a fault made it wait for its time-out
            continue;
        } else {
            b->result = LIBUSB_TRANSFER_TIMED_OUT;
            b->resultLength = 0;
        }
        due.push_back(b);
    }
}

void finish(TransferBlock* b) {
    libusb_transfer* t = transferOf(b);
    b->ctx->inflight.remove(b);
    b->inFlight = false;
    b->cancelling = false;
    t->dev_handle->inflight--;
    t->status = b->result;
    t->actual_length = b->resultLength;
    if (t->status == LIBUSB_TRANSFER_COMPLETED && (t->flags & LIBUSB_TRANSFER_SHORT_NOT_OK)) {
        const int wanted = t->type == LIBUSB_TRANSFER_TYPE_CONTROL
                               ? libusb_control_transfer_get_setup(t)->wLength
                               : t->length;
        if (t->actual_length < wanted)
            t->status = LIBUSB_TRANSFER_ERROR;
    }
    const bool in = t->type == LIBUSB_TRANSFER_TYPE_CONTROL
                        ? (libusb_control_transfer_get_setup(t)->bmRequestType & LIBUSB_ENDPOINT_IN) != 0
                        : (t->endpoint & LIBUSB_ENDPOINT_IN) != 0;
    const unsigned char* data =
        t->type == LIBUSB_TRANSFER_TYPE_CONTROL ? t->buffer + LIBUSB_CONTROL_SETUP_SIZE : t->buffer;
    bus().complete(b->sequence, t->status, in ? data : nullptr,
                   in ? static_cast<std::size_t>(t->actual_length) : 0);
}

int handleEvents(libusb_context* ctx, const timeval* tv, int* completed) {
    if (!tv || tv->tv_sec < 0 || tv->tv_usec < 0 || tv->tv_usec >= 1000000)
        return LIBUSB_ERROR_INVALID_PARAM;
    Bus::State& s = bus();
    const Clock::time_point deadline =
        Clock::now() + std::chrono::seconds(tv->tv_sec) + std::chrono::microseconds(tv->tv_usec);
    std::unique_lock<std::recursive_mutex> l(s.mutex);
    if (handlingContext == ctx)
        return LIBUSB_ERROR_BUSY;
    // Another thread handles events: wait for it, as libusb's event waiters do.
    while (ctx->handler != std::thread::id()) {
        if ((completed && *completed) || Clock::now() >= deadline)
            return 0;
        s.cv.wait_until(l, deadline);
    }
    if (completed && *completed)
        return 0;
    ctx->handler = std::this_thread::get_id();
    handlingContext = ctx;
    std::vector<TransferBlock*> due;
    for (;;) {
        const Clock::time_point now = Clock::now();
        s.applySchedule(now);
        Clock::time_point wake = std::min(deadline, s.nextScheduled());
        collectDue(ctx, now, due, wake);
        if (!due.empty() || ctx->interrupted || now >= deadline)
            break;
        s.cv.wait_until(l, wake);
    }
    ctx->interrupted = false;
    // One at a time: each transfer stays in flight until its own callback is
    // due, so a callback that frees or closes what a later one uses is caught.
    for (TransferBlock* b : due) {
        if (b->cancelling) { // by an earlier callback of this pass
            b->result = LIBUSB_TRANSFER_CANCELLED;
            b->resultLength = 0;
        }
        finish(b);
        libusb_transfer* t = transferOf(b);
        const bool freeIt = (t->flags & LIBUSB_TRANSFER_FREE_TRANSFER) != 0;
        l.unlock();
        ++inCallback;
        if (t->callback)
            t->callback(t);
        --inCallback;
        if (freeIt)
            libusb_free_transfer(t);
        l.lock();
    }
    ctx->handler = std::thread::id();
    handlingContext = nullptr;
    s.changed();
    return 0;
}

void LIBUSB_CALL syncCallback(libusb_transfer* t) {
    auto l = Bus::instance().lock();
    *static_cast<int*>(t->user_data) = 1;
    bus().changed();
}

// libusb's synchronous calls: an asynchronous transfer plus event handling.
int syncTransfer(libusb_device_handle* h, unsigned char endpoint, unsigned char type, unsigned char* buffer,
                 int length, unsigned int timeout, int& actualLength) {
    if (inCallback)
        misuse("a synchronous libusb call from inside a transfer callback (it would never return)");
    libusb_transfer* t = libusb_alloc_transfer(0);
    int completed = 0;
    libusb_fill_bulk_transfer(t, h, endpoint, buffer, length, syncCallback, &completed, timeout);
    t->type = type;
    int r = libusb_submit_transfer(t);
    if (r < 0) {
        libusb_free_transfer(t);
        return r;
    }
    libusb_context* ctx = h->dev->ctx;
    // `completed` is written by whichever thread runs the callback, under the
    // bus lock; read it under the lock too.
    auto done = [&] {
        auto l = Bus::instance().lock();
        return completed != 0;
    };
    while (!done()) {
        const timeval tv{60, 0};
        if (libusb_handle_events_timeout_completed(ctx, const_cast<timeval*>(&tv), &completed) < 0)
            libusb_cancel_transfer(t);
    }
    actualLength = t->actual_length;
    r = errorOfStatus(t->status, t->actual_length);
    libusb_free_transfer(t);
    return r;
}

libusb_device* deviceObject(libusb_context* ctx, DeviceId id, const Bus::State::Entry& e) {
    auto it = ctx->deviceObjects.find(id);
    if (it != ctx->deviceObjects.end()) {
        it->second->refs++;
        return it->second;
    }
    auto* d = new libusb_device;
    d->ctx = ctx;
    d->id = id;
    d->device = e.device;
    d->descriptor = e.device->descriptor();
    d->where = e.where;
    d->address = e.address;
    if (!d->descriptor.configurations.empty())
        d->activeConfiguration = d->descriptor.configurations.front().configurationValue;
    ctx->deviceObjects[id] = d;
    return d;
}

const orvsim::ConfigDescriptor* configByValue(const libusb_device* dev, int value) {
    for (const orvsim::ConfigDescriptor& c : dev->descriptor.configurations)
        if (c.configurationValue == value)
            return &c;
    return nullptr;
}

unsigned char* copyExtra(const std::vector<std::uint8_t>& extra, int& length) {
    length = static_cast<int>(extra.size());
    if (extra.empty())
        return nullptr;
    auto* p = static_cast<unsigned char*>(std::malloc(extra.size()));
    std::memcpy(p, extra.data(), extra.size());
    return p;
}

libusb_config_descriptor* makeConfig(const orvsim::ConfigDescriptor& c) {
    auto* cfg = static_cast<libusb_config_descriptor*>(std::calloc(1, sizeof(libusb_config_descriptor)));
    const std::vector<std::uint8_t> bytes = configDescriptorBytes(c);
    cfg->bLength = LIBUSB_DT_CONFIG_SIZE;
    cfg->bDescriptorType = LIBUSB_DT_CONFIG;
    cfg->wTotalLength = static_cast<std::uint16_t>(bytes.size());
    cfg->bNumInterfaces = static_cast<std::uint8_t>(c.interfaces.size());
    cfg->bConfigurationValue = c.configurationValue;
    cfg->iConfiguration = c.iConfiguration;
    cfg->bmAttributes = c.attributes;
    cfg->MaxPower = c.maxPower;
    cfg->extra = copyExtra(c.extra, cfg->extra_length);
    auto* ifaces =
        static_cast<libusb_interface*>(std::calloc(c.interfaces.size() + 1, sizeof(libusb_interface)));
    for (std::size_t i = 0; i < c.interfaces.size(); ++i) {
        const orvsim::Interface& src = c.interfaces[i];
        auto* alts = static_cast<libusb_interface_descriptor*>(
            std::calloc(src.altSettings.size() + 1, sizeof(libusb_interface_descriptor)));
        for (std::size_t a = 0; a < src.altSettings.size(); ++a) {
            const orvsim::AltSetting& s = src.altSettings[a];
            libusb_interface_descriptor& d = alts[a];
            d.bLength = LIBUSB_DT_INTERFACE_SIZE;
            d.bDescriptorType = LIBUSB_DT_INTERFACE;
            d.bInterfaceNumber = s.interfaceNumber;
            d.bAlternateSetting = s.alternateSetting;
            d.bNumEndpoints = static_cast<std::uint8_t>(s.endpoints.size());
            d.bInterfaceClass = s.interfaceClass;
            d.bInterfaceSubClass = s.interfaceSubClass;
            d.bInterfaceProtocol = s.interfaceProtocol;
            d.iInterface = s.iInterface;
            d.extra = copyExtra(s.extra, d.extra_length);
            auto* eps = static_cast<libusb_endpoint_descriptor*>(
                std::calloc(s.endpoints.size() + 1, sizeof(libusb_endpoint_descriptor)));
            for (std::size_t e = 0; e < s.endpoints.size(); ++e) {
                eps[e].bLength = LIBUSB_DT_ENDPOINT_SIZE;
                eps[e].bDescriptorType = LIBUSB_DT_ENDPOINT;
                eps[e].bEndpointAddress = s.endpoints[e].address;
                eps[e].bmAttributes = s.endpoints[e].attributes;
                eps[e].wMaxPacketSize = s.endpoints[e].maxPacketSize;
                eps[e].bInterval = s.endpoints[e].interval;
                eps[e].extra = copyExtra(s.endpoints[e].extra, eps[e].extra_length);
            }
            d.endpoint = eps;
        }
        ifaces[i].altsetting = alts;
        ifaces[i].num_altsetting = static_cast<int>(src.altSettings.size());
    }
    cfg->interface = ifaces;
    return cfg;
}

} // namespace

extern "C" {

// ---- Library and contexts.

int LIBUSB_CALL libusb_init(libusb_context** ctx) {
    auto l = Bus::instance().lock();
    if (bus().initError)
        return bus().initError;
    if (!ctx) {
        if (defaultContext)
            defaultContext->refs++;
        else
            defaultContext = new libusb_context;
        return LIBUSB_SUCCESS;
    }
    *ctx = new libusb_context;
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_exit(libusb_context* ctx) {
    auto l = Bus::instance().lock();
    if (!ctx) {
        if (!defaultContext)
            return;
        if (--defaultContext->refs > 0)
            return;
        ctx = defaultContext;
        defaultContext = nullptr;
    }
    if (!ctx->inflight.empty())
        misuse("libusb_exit while transfers are still in flight");
    if (ctx->openHandles)
        std::fprintf(stderr, "simulated libusb: libusb_exit with %d device handle(s) still open\n",
                     ctx->openHandles);
    for (auto& [id, d] : ctx->deviceObjects)
        d->ctx = nullptr; // leaked device objects stay readable
    delete ctx;
}

int LIBUSB_CALL libusb_set_option(libusb_context* ctx, enum libusb_option option, ...) {
    auto l = Bus::instance().lock();
    if (option == LIBUSB_OPTION_LOG_LEVEL) {
        va_list ap;
        va_start(ap, option);
        const int level = va_arg(ap, int);
        va_end(ap);
        if (level < LIBUSB_LOG_LEVEL_NONE || level > LIBUSB_LOG_LEVEL_DEBUG)
            return LIBUSB_ERROR_INVALID_PARAM;
        if (ctx || defaultContext)
            resolve(ctx)->logLevel = level;
        return LIBUSB_SUCCESS;
    }
    if (option == LIBUSB_OPTION_USE_USBDK)
        return LIBUSB_ERROR_NOT_SUPPORTED;
    if (option == LIBUSB_OPTION_NO_DEVICE_DISCOVERY)
        return LIBUSB_SUCCESS;
    return LIBUSB_ERROR_INVALID_PARAM;
}

void LIBUSB_CALL libusb_set_debug(libusb_context* ctx, int level) {
    auto l = Bus::instance().lock();
    resolve(ctx)->logLevel = level;
}

void LIBUSB_CALL libusb_set_log_cb(libusb_context*, libusb_log_cb, int) {}

const struct libusb_version* LIBUSB_CALL libusb_get_version(void) {
    static const libusb_version version = {1, 0, 26, 0, "", "simulated bus"};
    return &version;
}

int LIBUSB_CALL libusb_has_capability(uint32_t capability) {
    return capability == LIBUSB_CAP_HAS_CAPABILITY || capability == LIBUSB_CAP_SUPPORTS_DETACH_KERNEL_DRIVER;
}

const char* LIBUSB_CALL libusb_error_name(int code) {
    switch (code) {
    case LIBUSB_ERROR_IO:
        return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM:
        return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_ACCESS:
        return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE:
        return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND:
        return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY:
        return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT:
        return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_OVERFLOW:
        return "LIBUSB_ERROR_OVERFLOW";
    case LIBUSB_ERROR_PIPE:
        return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_INTERRUPTED:
        return "LIBUSB_ERROR_INTERRUPTED";
    case LIBUSB_ERROR_NO_MEM:
        return "LIBUSB_ERROR_NO_MEM";
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return "LIBUSB_ERROR_NOT_SUPPORTED";
    case LIBUSB_ERROR_OTHER:
        return "LIBUSB_ERROR_OTHER";
    case LIBUSB_TRANSFER_ERROR:
        return "LIBUSB_TRANSFER_ERROR";
    case LIBUSB_TRANSFER_TIMED_OUT:
        return "LIBUSB_TRANSFER_TIMED_OUT";
    case LIBUSB_TRANSFER_CANCELLED:
        return "LIBUSB_TRANSFER_CANCELLED";
    case LIBUSB_TRANSFER_STALL:
        return "LIBUSB_TRANSFER_STALL";
    case LIBUSB_TRANSFER_NO_DEVICE:
        return "LIBUSB_TRANSFER_NO_DEVICE";
    case LIBUSB_TRANSFER_OVERFLOW:
        return "LIBUSB_TRANSFER_OVERFLOW";
    case 0:
        return "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED";
    default:
        return "**UNKNOWN**";
    }
}

int LIBUSB_CALL libusb_setlocale(const char* locale) {
    if (!locale || std::strlen(locale) < 2 ||
        (locale[2] != '\0' && locale[2] != '-' && locale[2] != '_' && locale[2] != '.'))
        return LIBUSB_ERROR_INVALID_PARAM;
    return (locale[0] == 'e' || locale[0] == 'E') && (locale[1] == 'n' || locale[1] == 'N')
               ? LIBUSB_SUCCESS
               : LIBUSB_ERROR_NOT_FOUND;
}

const char* LIBUSB_CALL libusb_strerror(int code) {
    switch (code) {
    case LIBUSB_SUCCESS:
        return "Success";
    case LIBUSB_ERROR_IO:
        return "Input/Output Error";
    case LIBUSB_ERROR_INVALID_PARAM:
        return "Invalid parameter";
    case LIBUSB_ERROR_ACCESS:
        return "Access denied (insufficient permissions)";
    case LIBUSB_ERROR_NO_DEVICE:
        return "No such device (it may have been disconnected)";
    case LIBUSB_ERROR_NOT_FOUND:
        return "Entity not found";
    case LIBUSB_ERROR_BUSY:
        return "Resource busy";
    case LIBUSB_ERROR_TIMEOUT:
        return "Operation timed out";
    case LIBUSB_ERROR_OVERFLOW:
        return "Overflow";
    case LIBUSB_ERROR_PIPE:
        return "Pipe error";
    case LIBUSB_ERROR_INTERRUPTED:
        return "System call interrupted (perhaps due to signal)";
    case LIBUSB_ERROR_NO_MEM:
        return "Insufficient memory";
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return "Operation not supported or unimplemented on this platform";
    case LIBUSB_ERROR_OTHER:
        return "Other error";
    default:
        return "Unknown error";
    }
}

// ---- Devices.

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context* ctx, libusb_device*** list) {
    auto l = Bus::instance().lock();
    ctx = resolve(ctx);
    Bus::State& s = bus();
    s.applySchedule(Clock::now());
    auto** out = static_cast<libusb_device**>(std::calloc(s.order.size() + 1, sizeof(libusb_device*)));
    std::size_t n = 0;
    for (DeviceId id : s.order)
        out[n++] = deviceObject(ctx, id, s.devices.at(id));
    *list = out;
    return static_cast<ssize_t>(n);
}

void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int unrefDevices) {
    if (!list)
        return;
    if (unrefDevices)
        for (libusb_device** d = list; *d; ++d)
            libusb_unref_device(*d);
    std::free(list);
}

libusb_device* LIBUSB_CALL libusb_ref_device(libusb_device* dev) {
    auto l = Bus::instance().lock();
    dev->refs++;
    return dev;
}

void LIBUSB_CALL libusb_unref_device(libusb_device* dev) {
    if (!dev)
        return;
    auto l = Bus::instance().lock();
    if (--dev->refs > 0)
        return;
    if (dev->ctx)
        dev->ctx->deviceObjects.erase(dev->id);
    delete dev;
}

libusb_device* LIBUSB_CALL libusb_get_parent(libusb_device*) {
    return nullptr;
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device* dev) {
    return dev->where.busNumber;
}

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device* dev) {
    return dev->address;
}

uint8_t LIBUSB_CALL libusb_get_port_number(libusb_device* dev) {
    return dev->where.portNumbers.empty() ? 0 : dev->where.portNumbers.back();
}

int LIBUSB_CALL libusb_get_port_numbers(libusb_device* dev, uint8_t* ports, int length) {
    const std::vector<std::uint8_t>& p = dev->where.portNumbers;
    if (length <= 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (static_cast<int>(p.size()) > length)
        return LIBUSB_ERROR_OVERFLOW;
    std::copy(p.begin(), p.end(), ports);
    return static_cast<int>(p.size());
}

int LIBUSB_CALL libusb_get_port_path(libusb_context*, libusb_device* dev, uint8_t* path, uint8_t length) {
    return libusb_get_port_numbers(dev, path, length);
}

int LIBUSB_CALL libusb_get_device_speed(libusb_device* dev) {
    return dev->where.speed;
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* dev, struct libusb_device_descriptor* desc) {
    const std::vector<std::uint8_t> b = deviceDescriptorBytes(dev->descriptor);
    const orvsim::DeviceDescriptor& d = dev->descriptor;
    desc->bLength = b[0];
    desc->bDescriptorType = b[1];
    desc->bcdUSB = d.bcdUSB;
    desc->bDeviceClass = d.deviceClass;
    desc->bDeviceSubClass = d.deviceSubClass;
    desc->bDeviceProtocol = d.deviceProtocol;
    desc->bMaxPacketSize0 = d.maxPacketSize0;
    desc->idVendor = d.idVendor;
    desc->idProduct = d.idProduct;
    desc->bcdDevice = d.bcdDevice;
    desc->iManufacturer = d.iManufacturer;
    desc->iProduct = d.iProduct;
    desc->iSerialNumber = d.iSerialNumber;
    desc->bNumConfigurations = static_cast<std::uint8_t>(d.configurations.size());
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_get_config_descriptor(libusb_device* dev, uint8_t index,
                                             struct libusb_config_descriptor** config) {
    if (index >= dev->descriptor.configurations.size())
        return LIBUSB_ERROR_NOT_FOUND;
    *config = makeConfig(dev->descriptor.configurations[index]);
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_get_config_descriptor_by_value(libusb_device* dev, uint8_t value,
                                                      struct libusb_config_descriptor** config) {
    const orvsim::ConfigDescriptor* c = configByValue(dev, value);
    if (!c)
        return LIBUSB_ERROR_NOT_FOUND;
    *config = makeConfig(*c);
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_get_active_config_descriptor(libusb_device* dev,
                                                    struct libusb_config_descriptor** config) {
    auto l = Bus::instance().lock();
    return libusb_get_config_descriptor_by_value(dev, static_cast<uint8_t>(dev->activeConfiguration), config);
}

void LIBUSB_CALL libusb_free_config_descriptor(struct libusb_config_descriptor* config) {
    if (!config)
        return;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& iface = config->interface[i];
        for (int a = 0; a < iface.num_altsetting; ++a) {
            const libusb_interface_descriptor& d = iface.altsetting[a];
            for (int e = 0; e < d.bNumEndpoints; ++e)
                std::free(const_cast<unsigned char*>(d.endpoint[e].extra));
            std::free(const_cast<libusb_endpoint_descriptor*>(d.endpoint));
            std::free(const_cast<unsigned char*>(d.extra));
        }
        std::free(const_cast<libusb_interface_descriptor*>(iface.altsetting));
    }
    std::free(const_cast<libusb_interface*>(config->interface));
    std::free(const_cast<unsigned char*>(config->extra));
    std::free(config);
}

int LIBUSB_CALL libusb_get_max_packet_size(libusb_device* dev, unsigned char endpoint) {
    auto l = Bus::instance().lock();
    const orvsim::ConfigDescriptor* c = configByValue(dev, dev->activeConfiguration);
    if (!c)
        return LIBUSB_ERROR_NOT_FOUND;
    for (const orvsim::Interface& i : c->interfaces)
        for (const orvsim::AltSetting& a : i.altSettings)
            for (const orvsim::EndpointDescriptor& e : a.endpoints)
                if (e.address == endpoint)
                    return e.maxPacketSize & 0x7FF;
    return LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_get_max_iso_packet_size(libusb_device* dev, unsigned char endpoint) {
    return libusb_get_max_packet_size(dev, endpoint);
}

int LIBUSB_CALL libusb_get_bos_descriptor(libusb_device_handle*, struct libusb_bos_descriptor**) {
    return LIBUSB_ERROR_PIPE; // a USB 2.0 device has none
}

void LIBUSB_CALL libusb_free_bos_descriptor(struct libusb_bos_descriptor* bos) {
    std::free(bos);
}

int LIBUSB_CALL libusb_get_usb_2_0_extension_descriptor(libusb_context*,
                                                        struct libusb_bos_dev_capability_descriptor*,
                                                        struct libusb_usb_2_0_extension_descriptor**) {
    return LIBUSB_ERROR_INVALID_PARAM;
}

void LIBUSB_CALL libusb_free_usb_2_0_extension_descriptor(struct libusb_usb_2_0_extension_descriptor* d) {
    std::free(d);
}

int LIBUSB_CALL
libusb_get_ss_usb_device_capability_descriptor(libusb_context*, struct libusb_bos_dev_capability_descriptor*,
                                               struct libusb_ss_usb_device_capability_descriptor**) {
    return LIBUSB_ERROR_INVALID_PARAM;
}

void LIBUSB_CALL
libusb_free_ss_usb_device_capability_descriptor(struct libusb_ss_usb_device_capability_descriptor* d) {
    std::free(d);
}

int LIBUSB_CALL libusb_get_container_id_descriptor(libusb_context*,
                                                   struct libusb_bos_dev_capability_descriptor*,
                                                   struct libusb_container_id_descriptor**) {
    return LIBUSB_ERROR_INVALID_PARAM;
}

void LIBUSB_CALL libusb_free_container_id_descriptor(struct libusb_container_id_descriptor* d) {
    std::free(d);
}

int LIBUSB_CALL
libusb_get_ss_endpoint_companion_descriptor(libusb_context*, const struct libusb_endpoint_descriptor*,
                                            struct libusb_ss_endpoint_companion_descriptor**) {
    return LIBUSB_ERROR_NOT_FOUND;
}

void LIBUSB_CALL
libusb_free_ss_endpoint_companion_descriptor(struct libusb_ss_endpoint_companion_descriptor* d) {
    std::free(d);
}

int LIBUSB_CALL libusb_wrap_sys_device(libusb_context*, intptr_t, libusb_device_handle**) {
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

// ---- Handles.

int LIBUSB_CALL libusb_open(libusb_device* dev, libusb_device_handle** handle) {
    auto l = Bus::instance().lock();
    if (!dev->ctx || !bus().entry(dev->id))
        return LIBUSB_ERROR_NO_DEVICE;
    const int r = dev->device->open();
    if (r < 0)
        return r;
    auto* h = new libusb_device_handle;
    h->dev = libusb_ref_device(dev);
    dev->ctx->openHandles++;
    *handle = h;
    return LIBUSB_SUCCESS;
}

libusb_device_handle* LIBUSB_CALL libusb_open_device_with_vid_pid(libusb_context* ctx, uint16_t vendor,
                                                                  uint16_t product) {
    libusb_device** list = nullptr;
    if (libusb_get_device_list(ctx, &list) < 0)
        return nullptr;
    libusb_device_handle* h = nullptr;
    for (libusb_device** d = list; *d; ++d) {
        const orvsim::DeviceDescriptor& desc = (*d)->descriptor;
        if (desc.idVendor == vendor && desc.idProduct == product) {
            if (libusb_open(*d, &h) < 0)
                h = nullptr;
            break;
        }
    }
    libusb_free_device_list(list, 1);
    return h;
}

void LIBUSB_CALL libusb_close(libusb_device_handle* h) {
    if (!h)
        return;
    auto l = Bus::instance().lock();
    if (h->inflight)
        misuse("libusb_close while transfers on the handle are still in flight");
    const bool present = !gone(h);
    if (present) {
        bus().claims[h->dev->id] &= ~h->claimed;
        for (int i = 0; i < 32; ++i)
            if (h->claimed & (1u << i))
                h->dev->device->releaseInterface(i);
    }
    if (present)
        h->dev->device->close();
    if (h->dev->ctx)
        h->dev->ctx->openHandles--;
    libusb_unref_device(h->dev);
    delete h;
}

libusb_device* LIBUSB_CALL libusb_get_device(libusb_device_handle* h) {
    return h->dev;
}

int LIBUSB_CALL libusb_get_configuration(libusb_device_handle* h, int* config) {
    auto l = Bus::instance().lock();
    if (gone(h))
        return LIBUSB_ERROR_NO_DEVICE;
    *config = h->dev->activeConfiguration;
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_set_configuration(libusb_device_handle* h, int configuration) {
    auto l = Bus::instance().lock();
    if (gone(h))
        return LIBUSB_ERROR_NO_DEVICE;
    if (h->claimed)
        return LIBUSB_ERROR_BUSY;
    if (const int f = immediateRequest(h, 0x00, LIBUSB_REQUEST_SET_CONFIGURATION,
                                       static_cast<std::uint16_t>(configuration < 0 ? 0 : configuration), 0))
        return f;
    const int r = h->dev->device->setConfiguration(configuration);
    if (r < 0)
        return r;
    h->dev->activeConfiguration = configuration < 0 ? 0 : configuration;
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* h, int number) {
    auto l = Bus::instance().lock();
    if (number < 0 || number >= 32)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (gone(h))
        return LIBUSB_ERROR_NO_DEVICE;
    if (h->claimed & (1u << number))
        return LIBUSB_SUCCESS;
    std::uint32_t& claims = bus().claims[h->dev->id];
    if (claims & (1u << number))
        return LIBUSB_ERROR_BUSY;
    const int r = h->dev->device->claimInterface(number);
    if (r < 0)
        return r;
    h->claimed |= 1u << number;
    claims |= 1u << number;
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle* h, int number) {
    auto l = Bus::instance().lock();
    if (number < 0 || number >= 32)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (!(h->claimed & (1u << number)))
        return LIBUSB_ERROR_NOT_FOUND;
    h->claimed &= ~(1u << number);
    if (gone(h))
        return LIBUSB_ERROR_NO_DEVICE;
    bus().claims[h->dev->id] &= ~(1u << number);
    h->dev->device->releaseInterface(number);
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_set_interface_alt_setting(libusb_device_handle* h, int number, int alternate) {
    auto l = Bus::instance().lock();
    if (number < 0 || number >= 32)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (!(h->claimed & (1u << number)))
        return LIBUSB_ERROR_NOT_FOUND;
    if (gone(h))
        return LIBUSB_ERROR_NO_DEVICE;
    if (const int f =
            immediateRequest(h, 0x01, LIBUSB_REQUEST_SET_INTERFACE, static_cast<std::uint16_t>(alternate),
                             static_cast<std::uint16_t>(number)))
        return f;
    return h->dev->device->setAltSetting(number, alternate);
}

int LIBUSB_CALL libusb_clear_halt(libusb_device_handle* h, unsigned char endpoint) {
    auto l = Bus::instance().lock();
    if (gone(h))
        return LIBUSB_ERROR_NO_DEVICE;
    return immediateRequest(h, 0x02, LIBUSB_REQUEST_CLEAR_FEATURE, 0, endpoint);
}

int LIBUSB_CALL libusb_reset_device(libusb_device_handle* h) {
    auto l = Bus::instance().lock();
    if (gone(h))
        return LIBUSB_ERROR_NO_DEVICE;
    const orvsim::ResetResult r = h->dev->device->reset();
    if (!r.reenumerate)
        return LIBUSB_SUCCESS;
    Bus::State& s = bus();
    const Bus::State::Entry* e = s.entry(h->dev->id);
    const orvsim::PlugOptions where = e->where;
    std::shared_ptr<orvsim::Device> next = r.replacement ? r.replacement : e->device;
    s.unplugLocked(h->dev->id);
    s.plugLocked(std::move(next), where);
    h->dead = true;
    return LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_kernel_driver_active(libusb_device_handle* h, int) {
    auto l = Bus::instance().lock();
    return gone(h) ? LIBUSB_ERROR_NO_DEVICE : 0;
}

int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle* h, int) {
    auto l = Bus::instance().lock();
    return gone(h) ? LIBUSB_ERROR_NO_DEVICE : LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_attach_kernel_driver(libusb_device_handle* h, int) {
    auto l = Bus::instance().lock();
    return gone(h) ? LIBUSB_ERROR_NO_DEVICE : LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle*, int) {
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_alloc_streams(libusb_device_handle*, uint32_t, unsigned char*, int) {
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

int LIBUSB_CALL libusb_free_streams(libusb_device_handle*, unsigned char*, int) {
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

unsigned char* LIBUSB_CALL libusb_dev_mem_alloc(libusb_device_handle*, size_t) {
    return nullptr;
}

int LIBUSB_CALL libusb_dev_mem_free(libusb_device_handle*, unsigned char*, size_t) {
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

int LIBUSB_CALL libusb_get_string_descriptor_ascii(libusb_device_handle* h, uint8_t index,
                                                   unsigned char* data, int length) {
    if (index == 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    unsigned char buffer[255];
    int r = libusb_get_string_descriptor(h, 0, 0, buffer, sizeof buffer);
    if (r < 0)
        return r;
    if (r < 4)
        return LIBUSB_ERROR_IO;
    const uint16_t language = static_cast<uint16_t>(buffer[2] | (buffer[3] << 8));
    r = libusb_get_string_descriptor(h, index, language, buffer, sizeof buffer);
    if (r < 0)
        return r;
    if (buffer[1] != LIBUSB_DT_STRING)
        return LIBUSB_ERROR_IO;
    if (buffer[0] > r)
        return LIBUSB_ERROR_IO;
    int di = 0;
    for (int si = 2; si + 1 < buffer[0] && di < length - 1; si += 2)
        data[di++] = (buffer[si] & 0x80) || buffer[si + 1] ? '?' : buffer[si];
    if (length > 0)
        data[di] = 0;
    return di;
}

// ---- Transfers.

struct libusb_transfer* LIBUSB_CALL libusb_alloc_transfer(int isoPackets) {
    if (isoPackets < 0)
        return nullptr;
    void* mem =
        std::calloc(1, headerSize + sizeof(libusb_transfer) +
                           static_cast<std::size_t>(isoPackets) * sizeof(libusb_iso_packet_descriptor));
    if (!mem)
        return nullptr;
    auto* b = new (mem) TransferBlock;
    libusb_transfer* t = transferOf(b);
    t->num_iso_packets = isoPackets;
    return t;
}

void LIBUSB_CALL libusb_free_transfer(struct libusb_transfer* t) {
    if (!t)
        return;
    auto l = Bus::instance().lock();
    TransferBlock* b = blockOf(t);
    if (b->inFlight)
        misuse("libusb_free_transfer on a transfer still in flight (wait for its callback first)");
    if ((t->flags & LIBUSB_TRANSFER_FREE_BUFFER) && t->buffer)
        std::free(t->buffer);
    b->~TransferBlock();
    b->magic = 0;
    std::free(b);
}

int LIBUSB_CALL libusb_submit_transfer(struct libusb_transfer* t) {
    auto l = Bus::instance().lock();
    TransferBlock* b = blockOf(t);
    if (b->inFlight)
        return LIBUSB_ERROR_BUSY;
    libusb_device_handle* h = t->dev_handle;
    if (!h)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (gone(h))
        return LIBUSB_ERROR_NO_DEVICE;
    if (!h->dev->ctx)
        misuse("libusb_submit_transfer on a device whose context has ended");
    if (t->length < 0 || (t->length > 0 && !t->buffer))
        return LIBUSB_ERROR_INVALID_PARAM;

    Bus::State& s = bus();
    orvsim::Request r;
    r.device = h->dev->id;
    r.timeout = t->timeout;
    r.time = Clock::now();
    r.thread = std::this_thread::get_id();
    orvsim::ControlSetup setup;
    const bool control = t->type == LIBUSB_TRANSFER_TYPE_CONTROL;
    if (control) {
        if (t->length < static_cast<int>(LIBUSB_CONTROL_SETUP_SIZE))
            return LIBUSB_ERROR_INVALID_PARAM;
        const libusb_control_setup* cs = libusb_control_transfer_get_setup(t);
        setup = {cs->bmRequestType, cs->bRequest, libusb_le16_to_cpu(cs->wValue),
                 libusb_le16_to_cpu(cs->wIndex), libusb_le16_to_cpu(cs->wLength)};
        if (t->length < static_cast<int>(LIBUSB_CONTROL_SETUP_SIZE + setup.length))
            return LIBUSB_ERROR_INVALID_PARAM;
        r.kind = TransferKind::Control;
        r.requestType = setup.requestType;
        r.request = setup.request;
        r.value = setup.value;
        r.index = setup.index;
        r.length = setup.length;
        if (!setup.isIn())
            r.data.assign(t->buffer + LIBUSB_CONTROL_SETUP_SIZE,
                          t->buffer + LIBUSB_CONTROL_SETUP_SIZE + setup.length);
    } else if (t->type == LIBUSB_TRANSFER_TYPE_BULK || t->type == LIBUSB_TRANSFER_TYPE_INTERRUPT) {
        r.kind = t->type == LIBUSB_TRANSFER_TYPE_BULK ? TransferKind::Bulk : TransferKind::Interrupt;
        r.endpoint = t->endpoint;
        r.length = static_cast<std::uint16_t>(std::min(t->length, 0xFFFF));
        if (!(t->endpoint & LIBUSB_ENDPOINT_IN))
            r.data.assign(t->buffer, t->buffer + t->length);
    } else {
        return LIBUSB_ERROR_NOT_SUPPORTED;
    }
    const std::optional<orvsim::Fault> fault = s.takeFault(r);
    const std::uint64_t seq = s.record(r);
    if (fault && fault->kind == orvsim::FaultKind::Unplug) {
        s.unplugLocked(h->dev->id);
        s.complete(seq, LIBUSB_TRANSFER_NO_DEVICE, nullptr, 0);
        return LIBUSB_ERROR_NO_DEVICE;
    }

    b->sequence = seq;
    b->ctx = h->dev->ctx;
    b->cancelling = false;
    b->resultReady = false;
    b->pollIn = false;
    b->fault.reset();
    b->resultLength = 0;
    b->deadline = t->timeout ? r.time + std::chrono::milliseconds(t->timeout) : Clock::time_point::max();
    auto decided = [&](libusb_transfer_status status, int length) {
        b->resultReady = true;
        b->result = status;
        b->resultLength = length;
    };
    const bool in = control ? setup.isIn() : (t->endpoint & LIBUSB_ENDPOINT_IN) != 0;
    if (fault && fault->kind == orvsim::FaultKind::Stall) {
        decided(LIBUSB_TRANSFER_STALL, 0);
    } else if (fault && fault->kind == orvsim::FaultKind::Error) {
        decided(LIBUSB_TRANSFER_ERROR, 0);
    } else if (fault && fault->kind == orvsim::FaultKind::Timeout) {
        // Nothing comes: it ends when its time-out expires, or never.
    } else if (control) {
        std::vector<std::uint8_t> data = r.data;
        int rc = 0;
        if (!standardRequest(h, setup, data, rc))
            rc = h->dev->device->control(setup, data);
        if (rc == LIBUSB_ERROR_TIMEOUT) {
        } else if (rc < 0) {
            decided(statusOfError(rc), 0);
        } else if (in) {
            std::size_t n = std::min<std::size_t>({static_cast<std::size_t>(rc), data.size(), setup.length});
            if (fault && fault->kind == orvsim::FaultKind::EmptyReply)
                n = 0;
            if (fault && fault->kind == orvsim::FaultKind::ShortReply)
                n = std::min<std::size_t>(n, static_cast<std::size_t>(std::max(0, fault->length)));
            if (n)
                std::memcpy(t->buffer + LIBUSB_CONTROL_SETUP_SIZE, data.data(), n);
            decided(LIBUSB_TRANSFER_COMPLETED, static_cast<int>(n));
        } else {
            decided(LIBUSB_TRANSFER_COMPLETED, setup.length);
        }
    } else if (!in) {
        std::vector<std::uint8_t> taken = r.data; // a short or empty fault: the device takes less
        if (fault && fault->kind == orvsim::FaultKind::ShortReply)
            taken.resize(
                std::min<std::size_t>(taken.size(), static_cast<std::size_t>(std::max(0, fault->length))));
        if (fault && fault->kind == orvsim::FaultKind::EmptyReply)
            taken.clear();
        const int rc = h->dev->device->bulkOut(t->endpoint, taken);
        if (rc == LIBUSB_ERROR_TIMEOUT) {
        } else if (rc < 0)
            decided(statusOfError(rc), 0);
        else
            decided(LIBUSB_TRANSFER_COMPLETED, std::min(rc, t->length));
    } else if (fault && fault->kind == orvsim::FaultKind::EmptyReply) {
        decided(LIBUSB_TRANSFER_COMPLETED, 0); // a zero-length packet, sent at once
    } else {
        b->pollIn = true;
        b->fault = fault;
    }
    b->inFlight = true;
    b->ctx->inflight.push_back(b);
    h->inflight++;
    s.changed();
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_cancel_transfer(struct libusb_transfer* t) {
    auto l = Bus::instance().lock();
    TransferBlock* b = blockOf(t);
    if (!b->inFlight || b->cancelling)
        return LIBUSB_ERROR_NOT_FOUND;
    b->cancelling = true;
    bus().changed();
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_transfer_set_stream_id(struct libusb_transfer* t, uint32_t id) {
    blockOf(t)->streamId = id;
}

uint32_t LIBUSB_CALL libusb_transfer_get_stream_id(struct libusb_transfer* t) {
    return blockOf(t)->streamId;
}

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle* h, uint8_t requestType, uint8_t request,
                                        uint16_t value, uint16_t index, unsigned char* data, uint16_t length,
                                        unsigned int timeout) {
    std::vector<unsigned char> buffer(LIBUSB_CONTROL_SETUP_SIZE + length);
    libusb_fill_control_setup(buffer.data(), requestType, request, value, index, length);
    if (!(requestType & LIBUSB_ENDPOINT_IN) && length)
        std::memcpy(buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, data, length);
    int actual = 0;
    const int r = syncTransfer(h, 0, LIBUSB_TRANSFER_TYPE_CONTROL, buffer.data(),
                               static_cast<int>(buffer.size()), timeout, actual);
    if (r >= 0 && (requestType & LIBUSB_ENDPOINT_IN) && actual)
        std::memcpy(data, buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, static_cast<std::size_t>(actual));
    return r;
}

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle* h, unsigned char endpoint, unsigned char* data,
                                     int length, int* transferred, unsigned int timeout) {
    int actual = 0;
    const int r = syncTransfer(h, endpoint, LIBUSB_TRANSFER_TYPE_BULK, data, length, timeout, actual);
    if (transferred)
        *transferred = actual;
    return r < 0 ? r : 0;
}

int LIBUSB_CALL libusb_interrupt_transfer(libusb_device_handle* h, unsigned char endpoint,
                                          unsigned char* data, int length, int* transferred,
                                          unsigned int timeout) {
    int actual = 0;
    const int r = syncTransfer(h, endpoint, LIBUSB_TRANSFER_TYPE_INTERRUPT, data, length, timeout, actual);
    if (transferred)
        *transferred = actual;
    return r < 0 ? r : 0;
}

// ---- Events.

int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context* ctx, struct timeval* tv,
                                                       int* completed) {
    libusb_context* c;
    {
        auto l = Bus::instance().lock();
        c = resolve(ctx);
    }
    return handleEvents(c, tv, completed);
}

int LIBUSB_CALL libusb_handle_events_timeout(libusb_context* ctx, struct timeval* tv) {
    return libusb_handle_events_timeout_completed(ctx, tv, nullptr);
}

int LIBUSB_CALL libusb_handle_events_completed(libusb_context* ctx, int* completed) {
    timeval tv{60, 0};
    return libusb_handle_events_timeout_completed(ctx, &tv, completed);
}

int LIBUSB_CALL libusb_handle_events(libusb_context* ctx) {
    timeval tv{60, 0};
    return libusb_handle_events_timeout_completed(ctx, &tv, nullptr);
}

int LIBUSB_CALL libusb_handle_events_locked(libusb_context* ctx, struct timeval* tv) {
    // The caller holds the events lock: hand it to the handler for one pass.
    libusb_context* c;
    {
        auto l = Bus::instance().lock();
        c = resolve(ctx);
        if (c->handler != std::this_thread::get_id())
            misuse("libusb_handle_events_locked without holding the events lock");
        c->handler = std::thread::id();
    }
    const int r = handleEvents(c, tv, nullptr);
    auto l = Bus::instance().lock();
    c->handler = std::this_thread::get_id();
    return r;
}

int LIBUSB_CALL libusb_try_lock_events(libusb_context* ctx) {
    auto l = Bus::instance().lock();
    ctx = resolve(ctx);
    if (ctx->handler != std::thread::id())
        return 1;
    ctx->handler = std::this_thread::get_id();
    return 0;
}

void LIBUSB_CALL libusb_lock_events(libusb_context* ctx) {
    auto l = Bus::instance().lock();
    ctx = resolve(ctx);
    while (ctx->handler != std::thread::id())
        bus().cv.wait(l);
    ctx->handler = std::this_thread::get_id();
}

void LIBUSB_CALL libusb_unlock_events(libusb_context* ctx) {
    auto l = Bus::instance().lock();
    ctx = resolve(ctx);
    ctx->handler = std::thread::id();
    bus().changed();
}

int LIBUSB_CALL libusb_event_handling_ok(libusb_context*) {
    return 1;
}

int LIBUSB_CALL libusb_event_handler_active(libusb_context* ctx) {
    auto l = Bus::instance().lock();
    return resolve(ctx)->handler != std::thread::id();
}

void LIBUSB_CALL libusb_interrupt_event_handler(libusb_context* ctx) {
    auto l = Bus::instance().lock();
    resolve(ctx)->interrupted = true;
    bus().changed();
}

void LIBUSB_CALL libusb_lock_event_waiters(libusb_context*) {}

void LIBUSB_CALL libusb_unlock_event_waiters(libusb_context*) {}

int LIBUSB_CALL libusb_wait_for_event(libusb_context* ctx, struct timeval* tv) {
    auto l = Bus::instance().lock();
    resolve(ctx);
    if (!tv) {
        bus().cv.wait(l);
        return 0;
    }
    const auto until =
        Clock::now() + std::chrono::seconds(tv->tv_sec) + std::chrono::microseconds(tv->tv_usec);
    return bus().cv.wait_until(l, until) == std::cv_status::timeout ? 1 : 0;
}

int LIBUSB_CALL libusb_get_next_timeout(libusb_context* ctx, struct timeval* tv) {
    auto l = Bus::instance().lock();
    ctx = resolve(ctx);
    Clock::time_point next = Clock::time_point::max();
    for (TransferBlock* b : ctx->inflight)
        next = std::min(next, b->deadline);
    if (next == Clock::time_point::max())
        return 0;
    const auto left = std::max(Clock::duration::zero(), next - Clock::now());
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
    tv->tv_sec = static_cast<time_t>(us / 1000000);
    tv->tv_usec = static_cast<suseconds_t>(us % 1000000);
    return 1;
}

int LIBUSB_CALL libusb_pollfds_handle_timeouts(libusb_context*) {
    return 1;
}

const struct libusb_pollfd** LIBUSB_CALL libusb_get_pollfds(libusb_context*) {
    // No file descriptors: a poll()-based event loop sees nothing to wait for.
    return static_cast<const libusb_pollfd**>(std::calloc(1, sizeof(libusb_pollfd*)));
}

void LIBUSB_CALL libusb_free_pollfds(const struct libusb_pollfd** pollfds) {
    std::free(const_cast<libusb_pollfd**>(pollfds));
}

void LIBUSB_CALL libusb_set_pollfd_notifiers(libusb_context*, libusb_pollfd_added_cb,
                                             libusb_pollfd_removed_cb, void*) {}

// ---- Hot-plug: not offered (libusb_has_capability says so).

int LIBUSB_CALL libusb_hotplug_register_callback(libusb_context*, int, int, int, int, int,
                                                 libusb_hotplug_callback_fn, void*,
                                                 libusb_hotplug_callback_handle*) {
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

void LIBUSB_CALL libusb_hotplug_deregister_callback(libusb_context*, libusb_hotplug_callback_handle) {}

void* LIBUSB_CALL libusb_hotplug_get_user_data(libusb_context*, libusb_hotplug_callback_handle) {
    return nullptr;
}

} // extern "C"

// The libusb-1.0 stand-in's shared helpers: the transfers' records, the
// descriptors as wire bytes, the standard requests every device answers,
// event handling and the synchronous calls built on it.

#include "simlibusb_standin.h"

using orvsim::Bus;
using orvsim::Clock;
using orvsim::DeviceId;
using orvsim::TransferKind;

namespace standin {

// The context whose events this thread is handling, callbacks included. It lets handleEvents()
// refuse a nested call.
thread_local libusb_context* handlingContext = nullptr;
// A depth, not a flag: a callback may handle another context's events and so run further callbacks
// inside its own.
thread_local int inCallback = 0;
libusb_context* defaultContext = nullptr;

Bus::State& bus() {
    // Takes no lock itself; the caller must hold the bus lock for as long as it uses the
    // reference.
    return Bus::instance().state();
}

[[noreturn]] void misuse(const char* what) {
    std::fprintf(stderr, "simulated libusb: %s\n", what);
    // abort() need not flush streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

TransferBlock* blockOf(libusb_transfer* t) {
    // Steps back over the header that libusb_alloc_transfer put in front of the transfer. The
    // magic number tells such transfers from ones made elsewhere, for which these bytes mean
    // nothing.
    auto* b = reinterpret_cast<TransferBlock*>(reinterpret_cast<unsigned char*>(t) - headerSize);
    if (b->magic != TransferBlock::Magic)
        misuse("transfer was not allocated with libusb_alloc_transfer");
    return b;
}

libusb_transfer* transferOf(TransferBlock* b) {
    // The inverse of blockOf(). The distance is the block's size rounded up: a block of 100 bytes
    // with an alignment of 16 would give 112.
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
    // The two tests cover different cases: an unplugged device has no bus entry, while a reset
    // that re-enumerates marks the handle itself. The bus lock must be held.
    return h->dead || !bus().entry(h->dev->id);
}

libusb_transfer_status statusOfError(int error) {
    // Codes without a status of their own become a plain transfer error, so a synchronous caller
    // sees them as LIBUSB_ERROR_IO after errorOfStatus().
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
        // A completed transfer without data gives 0, which is still success.
        return actualLength;
    case LIBUSB_TRANSFER_TIMED_OUT:
        return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_STALL:
        return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_OVERFLOW:
        return LIBUSB_ERROR_OVERFLOW;
    // A cancelled transfer ends up here as well.
    default:
        return LIBUSB_ERROR_IO;
    }
}

// ---- Wire bytes of the descriptors, for GET_DESCRIPTOR.

void put16(std::vector<std::uint8_t>& v, std::uint16_t x) {
    // USB sends the low byte first: 0x1234 becomes 34 12.
    v.push_back(static_cast<std::uint8_t>(x & 0xFF));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
}

std::vector<std::uint8_t> deviceDescriptorBytes(const orvsim::DeviceDescriptor& d) {
    // The fixed length 18 must match what follows: 2 bytes here, 2 for the USB version, 4 for
    // class and packet size, 6 for ids and release, 4 for string indexes and the configuration
    // count.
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
    // The two zeros hold the place of the total length, which is known once everything has been
    // appended.
    std::vector<std::uint8_t> v{9,
                                LIBUSB_DT_CONFIG,
                                0,
                                0,
                                static_cast<std::uint8_t>(c.interfaces.size()),
                                c.configurationValue,
                                c.iConfiguration,
                                c.attributes,
                                c.maxPower};
    // Extra descriptors follow directly after the one they belong to, since their position is all
    // that ties them to it. The same holds for interfaces and endpoints below.
    v.insert(v.end(), c.extra.begin(), c.extra.end());
    for (const orvsim::Interface& i : c.interfaces)
        for (const orvsim::AltSetting& a : i.altSettings) {
            // Each alternate setting gets an interface descriptor of its own, while the header
            // counts interfaces: one interface with two settings counts as 1 but yields two
            // descriptors.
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
    // One setting with two endpoints and no extras gives 9 + 9 + 7 + 7 = 32, stored as 32, 0. A
    // total of 300 is stored as 44, 1.
    v[2] = static_cast<std::uint8_t>(v.size() & 0xFF);
    v[3] = static_cast<std::uint8_t>(v.size() >> 8);
    return v;
}

// The standard requests the bus answers for every device; false: not one.
bool standardRequest(libusb_device_handle* h, const orvsim::ControlSetup& s, std::vector<std::uint8_t>& reply,
                     int& result) {
    // 0x80 is a standard request to the device itself, with data coming in. Other types are left
    // to the simulated device.
    if (s.requestType != 0x80)
        return false;
    const orvsim::DeviceDescriptor& d = h->dev->descriptor;
    // A stall is the answer unless a branch below builds a reply; the early "return true" paths
    // rely on it.
    result = LIBUSB_ERROR_PIPE;
    if (s.request == LIBUSB_REQUEST_GET_STATUS) {
        // Two zero bytes: neither self-powered nor able to wake the host.
        reply = {0, 0};
    } else if (s.request == LIBUSB_REQUEST_GET_CONFIGURATION) {
        reply = {static_cast<std::uint8_t>(h->dev->activeConfiguration)};
    } else if (s.request == LIBUSB_REQUEST_GET_DESCRIPTOR) {
        // The high byte is the descriptor type and the low byte its index: 0x0302 asks for string
        // 2.
        const int type = s.value >> 8;
        const int index = s.value & 0xFF;
        if (type == LIBUSB_DT_DEVICE) {
            reply = deviceDescriptorBytes(d);
        } else if (type == LIBUSB_DT_CONFIG) {
            // The index is a position in the list, not a configurationValue.
            if (index >= static_cast<int>(d.configurations.size()))
                return true;
            reply = configDescriptorBytes(d.configurations[static_cast<std::size_t>(index)]);
        } else if (type == LIBUSB_DT_STRING) {
            if (index == 0) {
                // The language table has a single entry, 0x0409, US English.
                reply = {4, LIBUSB_DT_STRING, 0x09, 0x04};
            } else {
                const std::string text = h->dev->device->stringDescriptor(static_cast<std::uint8_t>(index));
                // An empty text counts as a missing string and stalls.
                if (text.empty())
                    return true;
                // The length has to fit in one byte, so 126 characters are the limit: 2 + 2 * 126
                // = 254. "abc" gives 8.
                reply = {static_cast<std::uint8_t>(2 + 2 * std::min<std::size_t>(text.size(), 126)),
                         LIBUSB_DT_STRING};
                // Each byte of the text becomes one 16-bit unit. The cast keeps bytes from 0x80 up
                // from being sign-extended.
                for (std::size_t i = 0; i < text.size() && i < 126; ++i)
                    put16(reply, static_cast<unsigned char>(text[i]));
            }
        } else {
            return true;
        }
    } else {
        // The stall in result does not count here, as the caller asks the device and uses its
        // answer.
        return false;
    }
    // The host may ask for less than there is. Reading 9 bytes of a 32-byte configuration is how
    // it learns the total length, which still says 32.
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
    // The calls that come here have no time-out argument, so a fixed value is recorded; nothing
    // waits for it.
    r.timeout = 1000;
    r.time = Clock::now();
    r.thread = std::this_thread::get_id();
    // As with submitted transfers, the fault is taken first and the request recorded next, so a
    // faulted request is in the record too.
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
        // The error comes back at once, without waiting for the time to pass.
        case orvsim::FaultKind::Timeout:
            error = LIBUSB_ERROR_TIMEOUT;
            break;
        case orvsim::FaultKind::Unplug:
            // The device is off the bus when this returns, so callers have to pass the error on
            // without touching it.
            bus().unplugLocked(h->dev->id);
            error = LIBUSB_ERROR_NO_DEVICE;
            break;
        // A short or empty reply has no meaning for a request without data: the fault is used up
        // and the request succeeds.
        default:
            break;
        }
    }
    // No transfer stands behind this request, so finish() will not see it and the record is closed
    // here.
    bus().complete(seq, error ? statusOfError(error) : LIBUSB_TRANSFER_COMPLETED, nullptr, 0);
    return error;
}

// ---- Event handling.

// Decides which in-flight transfers of `ctx` end now; `wake` is lowered to
// the next moment something may change.
void collectDue(libusb_context* ctx, Clock::time_point now, std::vector<TransferBlock*>& due,
                Clock::time_point& wake) {
    // The order of the tests sets the priority: cancelling, a lost device, a ready result, data
    // from the device, then the deadline. Whatever does not "continue" is due. The transfers stay
    // in the inflight list, because finish() removes them one by one.
    for (TransferBlock* b : ctx->inflight) {
        libusb_transfer* t = transferOf(b);
        if (b->cancelling) {
            b->result = LIBUSB_TRANSFER_CANCELLED;
            b->resultLength = 0;
        } else if (gone(t->dev_handle)) {
            // This replaces even a result that was ready but not yet delivered when the device
            // left.
            b->result = LIBUSB_TRANSFER_NO_DEVICE;
            b->resultLength = 0;
        } else if (b->resultReady) {
        } else if (b->pollIn) {
            std::vector<std::uint8_t> data;
            Clock::time_point retry = Clock::time_point::max();
            // Asked again on each pass while it answers InPending. It may set retry to the moment
            // when asking again makes sense.
            const int r = t->dev_handle->dev->device->bulkIn(t->endpoint, static_cast<std::size_t>(t->length),
                                                             data, now, retry);
            if (r == orvsim::InPending) {
                wake = std::min(wake, retry);
                // Tested after the device was asked, so data that is ready at the deadline still
                // wins over the time-out.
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
                // Applied before the size check, so a reply cut down to fit is not reported as an
                // overflow.
                if (b->fault && b->fault->kind == orvsim::FaultKind::ShortReply)
                    data.resize(std::min<std::size_t>(
                        data.size(), static_cast<std::size_t>(std::max(0, b->fault->length))));
                // The copy is limited by the caller's buffer: 600 bytes for a length of 512 fill
                // the buffer, and the transfer ends as an overflow with a length of 512.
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
            // Reached by transfers that a time-out fault, or a device answering "time-out", left
            // without a result.
            b->result = LIBUSB_TRANSFER_TIMED_OUT;
            b->resultLength = 0;
        }
        due.push_back(b);
    }
}

void finish(TransferBlock* b) {
    libusb_transfer* t = transferOf(b);
    // All of this comes before the callback, so that the callback may submit or free the transfer,
    // or close the handle once nothing else is in flight on it. The bus lock must be held.
    b->ctx->inflight.remove(b);
    b->inFlight = false;
    b->cancelling = false;
    t->dev_handle->inflight--;
    t->status = b->result;
    t->actual_length = b->resultLength;
    if (t->status == LIBUSB_TRANSFER_COMPLETED && (t->flags & LIBUSB_TRANSFER_SHORT_NOT_OK)) {
        // A control transfer's length includes the 8 setup bytes, so the data is compared with
        // wLength. With 18 wanted and 4 received the status becomes an error, while actual_length
        // keeps the 4.
        const int wanted = t->type == LIBUSB_TRANSFER_TYPE_CONTROL
                               ? libusb_control_transfer_get_setup(t)->wLength
                               : t->length;
        if (t->actual_length < wanted)
            t->status = LIBUSB_TRANSFER_ERROR;
    }
    // For control transfers the direction is in the setup's request type, not in the endpoint.
    const bool in = t->type == LIBUSB_TRANSFER_TYPE_CONTROL
                        ? (libusb_control_transfer_get_setup(t)->bmRequestType & LIBUSB_ENDPOINT_IN) != 0
                        : (t->endpoint & LIBUSB_ENDPOINT_IN) != 0;
    const unsigned char* data =
        t->type == LIBUSB_TRANSFER_TYPE_CONTROL ? t->buffer + LIBUSB_CONTROL_SETUP_SIZE : t->buffer;
    // Received bytes go into the record now. For OUT transfers the data was recorded at
    // submission, so none is given here.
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
    // A callback that handles events of its own context would otherwise wait below for this same
    // thread to finish.
    if (handlingContext == ctx)
        return LIBUSB_ERROR_BUSY;
    // Another thread handles events: wait for it, as libusb's event waiters do.
    while (ctx->handler != std::thread::id()) {
        // Both cases return 0: the caller's transfer has ended on the other thread, or its time is
        // up.
        if ((completed && *completed) || Clock::now() >= deadline)
            return 0;
        s.cv.wait_until(l, deadline);
    }
    // The other thread may have run the awaited callback just before leaving, and then there is no
    // reason to wait for more events.
    if (completed && *completed)
        return 0;
    ctx->handler = std::this_thread::get_id();
    handlingContext = ctx;
    std::vector<TransferBlock*> due;
    for (;;) {
        // Read once per pass, so the schedule, the device and the deadlines are all judged at the
        // same moment.
        const Clock::time_point now = Clock::now();
        // Applied before collecting, so a device that leaves by schedule ends its transfers in
        // this same pass.
        s.applySchedule(now);
        Clock::time_point wake = std::min(deadline, s.nextScheduled());
        collectDue(ctx, now, due, wake);
        // The deadline is tested after collecting, so a zero time-out still makes one full pass
        // and delivers what is ready.
        if (!due.empty() || ctx->interrupted || now >= deadline)
            break;
        // The lock is free during the wait, so other threads can submit or cancel. Everything is
        // then looked at afresh, as the inflight list may have changed.
        s.cv.wait_until(l, wake);
    }
    // One interrupt ends one call.
    ctx->interrupted = false;
    // One at a time: each transfer stays in flight until its own callback is
    // due, so a callback that frees or closes what a later one uses is caught.
    for (TransferBlock* b : due) {
        // libusb_cancel_transfer reported success for it, so its earlier result must not be
        // delivered.
        if (b->cancelling) { // by an earlier callback of this pass
            b->result = LIBUSB_TRANSFER_CANCELLED;
            b->resultLength = 0;
        }
        finish(b);
        libusb_transfer* t = transferOf(b);
        // Read before the callback, which may free the transfer when this flag is not set.
        const bool freeIt = (t->flags & LIBUSB_TRANSFER_FREE_TRANSFER) != 0;
        // The callback runs without the bus lock, so other threads can go on using the library
        // meanwhile.
        l.unlock();
        // While this is above zero, syncTransfer() refuses to start on this thread.
        ++inCallback;
        if (t->callback)
            t->callback(t);
        --inCallback;
        if (freeIt)
            libusb_free_transfer(t);
        l.lock();
    }
    // Given up after the last callback, so waiting threads do not take over while results are
    // still being delivered.
    ctx->handler = std::thread::id();
    handlingContext = nullptr;
    s.changed();
    return 0;
}

void LIBUSB_CALL syncCallback(libusb_transfer* t) {
    // user_data points at a local variable of syncTransfer(), which therefore must not return
    // before this has run.
    auto l = Bus::instance().lock();
    *static_cast<int*>(t->user_data) = 1;
    bus().changed();
}

// libusb's synchronous calls: an asynchronous transfer plus event handling.
int syncTransfer(libusb_device_handle* h, unsigned char endpoint, unsigned char type, unsigned char* buffer,
                 int length, unsigned int timeout, int& actualLength) {
    // The outer handleEvents() call cannot go on until the callback returns, so the transfer would
    // not be finished.
    if (inCallback)
        misuse("a synchronous libusb call from inside a transfer callback (it would never return)");
    libusb_transfer* t = libusb_alloc_transfer(0);
    int completed = 0;
    // The bulk form fills the fields common to the three types used here, and the real type is set
    // next. The flags stay 0 from the allocation, so the transfer is not freed behind the loop
    // below.
    libusb_fill_bulk_transfer(t, h, endpoint, buffer, length, syncCallback, &completed, timeout);
    t->type = type;
    int r = libusb_submit_transfer(t);
    // No callback will come, so the transfer is freed here. actualLength is not written; the
    // callers start it at 0.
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
    // Ends only when the callback has run, on this thread or another. A return after 60 quiet
    // seconds just starts another round.
    while (!done()) {
        const timeval tv{60, 0};
        // When events cannot be handled the transfer is cancelled, but the loop goes on: the
        // transfer still refers to completed and to the caller's buffer.
        if (libusb_handle_events_timeout_completed(ctx, const_cast<timeval*>(&tv), &completed) < 0)
            libusb_cancel_transfer(t);
    }
    // Both results are read before the transfer is freed.
    actualLength = t->actual_length;
    r = errorOfStatus(t->status, t->actual_length);
    libusb_free_transfer(t);
    return r;
}

libusb_device* deviceObject(libusb_context* ctx, DeviceId id, const Bus::State::Entry& e) {
    // Each context keeps one object per device id, so listing twice gives equal pointers. A
    // repeated request adds a reference for its caller.
    auto it = ctx->deviceObjects.find(id);
    if (it != ctx->deviceObjects.end()) {
        it->second->refs++;
        return it->second;
    }
    // A new object starts with one reference, the caller's; the map entry does not add one.
    auto* d = new libusb_device;
    d->ctx = ctx;
    d->id = id;
    d->device = e.device;
    d->descriptor = e.device->descriptor();
    d->where = e.where;
    d->address = e.address;
    // The first configuration listed counts as active. A device without any keeps the default of
    // 1.
    if (!d->descriptor.configurations.empty())
        d->activeConfiguration = d->descriptor.configurations.front().configurationValue;
    ctx->deviceObjects[id] = d;
    return d;
}

const orvsim::ConfigDescriptor* configByValue(const libusb_device* dev, int value) {
    // Searches by configurationValue, not by position. The result points into the device object's
    // cached descriptor and must not be used after that object is gone.
    for (const orvsim::ConfigDescriptor& c : dev->descriptor.configurations)
        if (c.configurationValue == value)
            return &c;
    return nullptr;
}

unsigned char* copyExtra(const std::vector<std::uint8_t>& extra, int& length) {
    // Gives the caller a malloc copy of its own, or null with length 0 when there are no extra
    // bytes.
    length = static_cast<int>(extra.size());
    if (extra.empty())
        return nullptr;
    auto* p = static_cast<unsigned char*>(std::malloc(extra.size()));
    std::memcpy(p, extra.data(), extra.size());
    return p;
}

libusb_config_descriptor* makeConfig(const orvsim::ConfigDescriptor& c) {
    auto* cfg = static_cast<libusb_config_descriptor*>(std::calloc(1, sizeof(libusb_config_descriptor)));
    // Built just for its size, so that wTotalLength agrees with what a GET_DESCRIPTOR request
    // reports.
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
    // The spare element keeps the size above zero, since calloc may return null for zero elements.
    // The settings and endpoints below get one too.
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
            // Attached after it is filled, because libusb declares this pointer as const; the
            // arrays of settings and interfaces are handled the same way.
            d.endpoint = eps;
        }
        ifaces[i].altsetting = alts;
        // The count leaves out the spare element.
        ifaces[i].num_altsetting = static_cast<int>(src.altSettings.size());
    }
    cfg->interface = ifaces;
    return cfg;
}

} // namespace standin

// The libusb-1.0 stand-in, continued: device handles, transfers, event
// handling and hot-plug (simlibusb.cpp holds the library and devices).

#include "simlibusb_standin.h"

using orvsim::Bus;
using orvsim::Clock;
using orvsim::DeviceId;
using orvsim::TransferKind;
using namespace standin;

extern "C" {

// ---- Handles.

int LIBUSB_CALL libusb_open(libusb_device* dev, libusb_device_handle** handle) {
    // A device object can outlive its context (ctx is then null) and its place on the bus. Both
    // are tested before the device is touched.
    auto l = Bus::instance().lock();
    if (!dev->ctx || !bus().entry(dev->id))
        return LIBUSB_ERROR_NO_DEVICE;
    // The simulated device may refuse. Its negative code goes to the caller, no handle is created
    // and *handle stays unwritten.
    const int r = dev->device->open();
    if (r < 0)
        return r;
    auto* h = new libusb_device_handle;
    // The handle takes its own reference, so the device object survives the caller freeing its
    // device list. libusb_close gives back this reference and the openHandles count.
    h->dev = libusb_ref_device(dev);
    dev->ctx->openHandles++;
    *handle = h;
    return LIBUSB_SUCCESS;
}

// Opens the first device with matching ids. Null covers three cases: no list, no match, or a match
// that could not be opened.
libusb_device_handle* LIBUSB_CALL libusb_open_device_with_vid_pid(libusb_context* ctx, uint16_t vendor,
                                                                  uint16_t product) {
    libusb_device** list = nullptr;
    if (libusb_get_device_list(ctx, &list) < 0)
        return nullptr;
    libusb_device_handle* h = nullptr;
    for (libusb_device** d = list; *d; ++d) {
        const orvsim::DeviceDescriptor& desc = (*d)->descriptor;
        if (desc.idVendor == vendor && desc.idProduct == product) {
            // A failed open ends the search too; a second device with the same ids is not tried.
            if (libusb_open(*d, &h) < 0)
                h = nullptr;
            break;
        }
    }
    // The 1 also drops the list's references. The opened device stays alive through the one
    // libusb_open took.
    libusb_free_device_list(list, 1);
    return h;
}

void LIBUSB_CALL libusb_close(libusb_device_handle* h) {
    if (!h)
        return;
    auto l = Bus::instance().lock();
    // Each transfer in flight still points at this handle, and finish() lowers h->inflight through
    // it, so deleting the handle now would leave those pointers dangling.
    if (h->inflight)
        misuse("libusb_close while transfers on the handle are still in flight");
    // Once the device has left or re-enumerated there is nothing to release or close on it; what
    // remains is the host's own bookkeeping.
    const bool present = !gone(h);
    if (present) {
        // The claims mask belongs to the device and is shared by its handles, so just this
        // handle's bits are cleared: with 0b0111 on the bus and 0b0101 here, 0b0010 stays.
        bus().claims[h->dev->id] &= ~h->claimed;
        for (int i = 0; i < 32; ++i)
            if (h->claimed & (1u << i))
                h->dev->device->releaseInterface(i);
    }
    if (present)
        h->dev->device->close();
    // The context may have ended before the handle was closed.
    if (h->dev->ctx)
        h->dev->ctx->openHandles--;
    // This may drop the last reference, so it comes after the last use of h->dev.
    libusb_unref_device(h->dev);
    delete h;
}

// The pointer is borrowed: no reference is added. A caller that keeps it beyond libusb_close has
// to take one with libusb_ref_device.
libusb_device* LIBUSB_CALL libusb_get_device(libusb_device_handle* h) {
    return h->dev;
}

// Answers from the cached value, so no request appears in the bus record.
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
    // Interfaces claimed through this handle have to be released before the configuration can
    // change.
    if (h->claimed)
        return LIBUSB_ERROR_BUSY;
    // A fault is applied before the device hears of the change, so on an error the old
    // configuration stays. A negative value (libusb's -1 for "unconfigured") is recorded as 0.
    if (const int f = immediateRequest(h, 0x00, LIBUSB_REQUEST_SET_CONFIGURATION,
                                       static_cast<std::uint16_t>(configuration < 0 ? 0 : configuration), 0))
        return f;
    // The device gets the caller's value unchanged, -1 included. The cached value below follows
    // only when the device accepts.
    const int r = h->dev->device->setConfiguration(configuration);
    if (r < 0)
        return r;
    h->dev->activeConfiguration = configuration < 0 ? 0 : configuration;
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* h, int number) {
    auto l = Bus::instance().lock();
    // Interface numbers are bit positions in 32-bit masks. A shift by 32 or more, or by a negative
    // count, would be undefined.
    if (number < 0 || number >= 32)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (gone(h))
        return LIBUSB_ERROR_NO_DEVICE;
    // Claiming twice through one handle succeeds without asking the device again. No count is
    // kept, so a single release undoes both claims.
    if (h->claimed & (1u << number))
        return LIBUSB_SUCCESS;
    // This handle does not hold the interface, so a set bit here means that another one does.
    std::uint32_t& claims = bus().claims[h->dev->id];
    if (claims & (1u << number))
        return LIBUSB_ERROR_BUSY;
    // The device decides first. Both masks are set after it agrees, which keeps the handle's view
    // and the bus's view equal.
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
    // The test is on this handle's mask: an interface claimed through another handle is also "not
    // found" here.
    if (!(h->claimed & (1u << number)))
        return LIBUSB_ERROR_NOT_FOUND;
    // Cleared before the test for a lost device, so the handle no longer counts the claim even
    // when the call returns NO_DEVICE.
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
    // An alternate setting can be chosen only on an interface claimed through this handle.
    if (!(h->claimed & (1u << number)))
        return LIBUSB_ERROR_NOT_FOUND;
    if (gone(h))
        return LIBUSB_ERROR_NO_DEVICE;
    // The request carries the alternate setting as its value and the interface number as its
    // index. On a fault the device keeps its current setting.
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
    // Value 0 is the ENDPOINT_HALT feature and the index is the endpoint address. The request is
    // recorded and can meet a fault, but no method of the simulated device is called.
    return immediateRequest(h, 0x02, LIBUSB_REQUEST_CLEAR_FEATURE, 0, endpoint);
}

int LIBUSB_CALL libusb_reset_device(libusb_device_handle* h) {
    auto l = Bus::instance().lock();
    if (gone(h))
        return LIBUSB_ERROR_NO_DEVICE;
    // A reset without re-enumeration leaves the handle and its claims usable.
    const orvsim::ResetResult r = h->dev->device->reset();
    if (!r.reenumerate)
        return LIBUSB_SUCCESS;
    Bus::State& s = bus();
    // The entry exists because gone() was false. Its plug options and device are copied out before
    // unplugLocked, as the pointer cannot be relied on after that.
    const Bus::State::Entry* e = s.entry(h->dev->id);
    const orvsim::PlugOptions where = e->where;
    // The device comes back either as a replacement it supplied itself, or as the same object
    // plugged in again.
    std::shared_ptr<orvsim::Device> next = r.replacement ? r.replacement : e->device;
    s.unplugLocked(h->dev->id);
    s.plugLocked(std::move(next), where);
    // The handle stays dead although the device is back on the bus: later calls give NO_DEVICE and
    // libusb_close skips the device. NOT_FOUND is libusb's sign that the caller must close the
    // handle and find the device again.
    h->dead = true;
    return LIBUSB_ERROR_NOT_FOUND;
}

// The simulated bus has no kernel drivers, so a present device reports 0, "not active", for
// whatever interface is asked.
int LIBUSB_CALL libusb_kernel_driver_active(libusb_device_handle* h, int) {
    auto l = Bus::instance().lock();
    return gone(h) ? LIBUSB_ERROR_NO_DEVICE : 0;
}

// NOT_FOUND is libusb's answer when no driver was attached, which agrees with
// libusb_kernel_driver_active.
int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle* h, int) {
    auto l = Bus::instance().lock();
    return gone(h) ? LIBUSB_ERROR_NO_DEVICE : LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_attach_kernel_driver(libusb_device_handle* h, int) {
    auto l = Bus::instance().lock();
    return gone(h) ? LIBUSB_ERROR_NO_DEVICE : LIBUSB_ERROR_NOT_FOUND;
}

// With no driver to detach, the setting has no effect and is not stored.
int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle*, int) {
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_alloc_streams(libusb_device_handle*, uint32_t, unsigned char*, int) {
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

int LIBUSB_CALL libusb_free_streams(libusb_device_handle*, unsigned char*, int) {
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

// Null tells the caller to fall back on ordinary memory for its transfer buffers.
unsigned char* LIBUSB_CALL libusb_dev_mem_alloc(libusb_device_handle*, size_t) {
    return nullptr;
}

int LIBUSB_CALL libusb_dev_mem_free(libusb_device_handle*, unsigned char*, size_t) {
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

int LIBUSB_CALL libusb_get_string_descriptor_ascii(libusb_device_handle* h, uint8_t index,
                                                   unsigned char* data, int length) {
    // Index 0 is the table of languages, not a text.
    if (index == 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    unsigned char buffer[255];
    // Both reads are synchronous control transfers: they are recorded, can meet faults and must
    // not be made from a transfer callback.
    int r = libusb_get_string_descriptor(h, 0, 0, buffer, sizeof buffer);
    if (r < 0)
        return r;
    // The shortest useful table has 4 bytes: length, type and one language code.
    if (r < 4)
        return LIBUSB_ERROR_IO;
    // The first language listed is used. Bytes 0x09, 0x04 give 0x0409.
    const uint16_t language = static_cast<uint16_t>(buffer[2] | (buffer[3] << 8));
    r = libusb_get_string_descriptor(h, index, language, buffer, sizeof buffer);
    if (r < 0)
        return r;
    if (buffer[1] != LIBUSB_DT_STRING)
        return LIBUSB_ERROR_IO;
    // The descriptor claims more bytes than arrived, as after a short reply. An empty reply ends
    // here too: the buffer still holds the language table, whose length byte 4 is above 0.
    if (buffer[0] > r)
        return LIBUSB_ERROR_IO;
    // Two bytes make one character. For "Hi" the buffer is 06 03 48 00 69 00, so si = 2 and 4 give
    // 'H' and 'i' and the result is 2. With length 2 just 'H' fits, because one place is kept for
    // the closing zero.
    int di = 0;
    for (int si = 2; si + 1 < buffer[0] && di < length - 1; si += 2)
        data[di++] = (buffer[si] & 0x80) || buffer[si + 1] ? '?' : buffer[si];
    // With a length of 0 the loop stores nothing either, so data is not touched at all.
    if (length > 0)
        data[di] = 0;
    return di;
}

// ---- Transfers.

struct libusb_transfer* LIBUSB_CALL libusb_alloc_transfer(int isoPackets) {
    if (isoPackets < 0)
        return nullptr;
    // One allocation holds the block, the transfer and its packet descriptors, in that order.
    // calloc leaves the transfer's flags, buffer and callback at zero.
    void* mem =
        std::calloc(1, headerSize + sizeof(libusb_transfer) +
                           static_cast<std::size_t>(isoPackets) * sizeof(libusb_iso_packet_descriptor));
    if (!mem)
        return nullptr;
    // Placement new runs the block's initialisers, which set the magic number that blockOf() looks
    // for.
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
    // The context's inflight list still points at the block, and a later event pass would use
    // freed memory.
    if (b->inFlight)
        misuse("libusb_free_transfer on a transfer still in flight (wait for its callback first)");
    // The buffer goes to std::free, so with this flag it must come from malloc or a relative.
    if ((t->flags & LIBUSB_TRANSFER_FREE_BUFFER) && t->buffer)
        std::free(t->buffer);
    // The block was built by placement new in calloc memory, so it is destroyed by hand and then
    // freed. The address to free is the block's, not the transfer's.
    b->~TransferBlock();
    b->magic = 0;
    std::free(b);
}

int LIBUSB_CALL libusb_submit_transfer(struct libusb_transfer* t) {
    auto l = Bus::instance().lock();
    TransferBlock* b = blockOf(t);
    // finish() lowers inFlight before the callback runs, so a callback may submit its own transfer
    // again.
    if (b->inFlight)
        return LIBUSB_ERROR_BUSY;
    libusb_device_handle* h = t->dev_handle;
    if (!h)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (gone(h))
        return LIBUSB_ERROR_NO_DEVICE;
    if (!h->dev->ctx)
        misuse("libusb_submit_transfer on a device whose context has ended");
    // A zero-length transfer needs no buffer.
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
        // A control buffer begins with the 8 setup bytes. They must be there before the setup is
        // read from it.
        if (t->length < static_cast<int>(LIBUSB_CONTROL_SETUP_SIZE))
            return LIBUSB_ERROR_INVALID_PARAM;
        const libusb_control_setup* cs = libusb_control_transfer_get_setup(t);
        setup = {cs->bmRequestType, cs->bRequest, libusb_le16_to_cpu(cs->wValue),
                 libusb_le16_to_cpu(cs->wIndex), libusb_le16_to_cpu(cs->wLength)};
        // The data stage has to fit behind the setup: a wLength of 18 needs a transfer length of
        // at least 26.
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
        // The recorded length has 16 bits, so 100000 is recorded as 65535. For OUT transfers
        // r.data still holds all the bytes.
        r.length = static_cast<std::uint16_t>(std::min(t->length, 0xFFFF));
        if (!(t->endpoint & LIBUSB_ENDPOINT_IN))
            r.data.assign(t->buffer, t->buffer + t->length);
    } else {
        return LIBUSB_ERROR_NOT_SUPPORTED;
    }
    // The fault is taken before the device is asked, so a stalled, failed or timed-out request
    // does not reach it. seq links this record to the complete() call that ends it.
    const std::optional<orvsim::Fault> fault = s.takeFault(r);
    const std::uint64_t seq = s.record(r);
    // The submission itself fails and no callback will follow, so the record is completed here
    // instead of in finish().
    if (fault && fault->kind == orvsim::FaultKind::Unplug) {
        s.unplugLocked(h->dev->id);
        s.complete(seq, LIBUSB_TRANSFER_NO_DEVICE, nullptr, 0);
        return LIBUSB_ERROR_NO_DEVICE;
    }

    // A transfer can be submitted many times, so everything the last round left in the block is
    // reset.
    b->sequence = seq;
    b->ctx = h->dev->ctx;
    b->cancelling = false;
    b->resultReady = false;
    b->pollIn = false;
    b->fault.reset();
    b->resultLength = 0;
    // A time-out of 0 means no limit, expressed as the latest possible time point.
    b->deadline = t->timeout ? r.time + std::chrono::milliseconds(t->timeout) : Clock::time_point::max();
    // Stores the outcome without calling back. The callback runs later, when handleEvents()
    // collects the transfer.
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
        // The same vector carries the OUT data to the device and brings the IN reply back.
        std::vector<std::uint8_t> data = r.data;
        int rc = 0;
        if (!standardRequest(h, setup, data, rc))
            rc = h->dev->device->control(setup, data);
        // A device that answers "time-out" leaves the transfer undecided, so it ends at its
        // deadline in collectDue().
        if (rc == LIBUSB_ERROR_TIMEOUT) {
        } else if (rc < 0) {
            decided(statusOfError(rc), 0);
        } else if (in) {
            // The reply is cut to what the device reported, what it delivered and what the host
            // asked for. With 64 bytes offered and a wLength of 18, 18 are kept.
            std::size_t n = std::min<std::size_t>({static_cast<std::size_t>(rc), data.size(), setup.length});
            if (fault && fault->kind == orvsim::FaultKind::EmptyReply)
                n = 0;
            // The fault can shorten the reply but not lengthen it: a length of 4 turns 18 bytes
            // into 4, and a negative length counts as 0.
            if (fault && fault->kind == orvsim::FaultKind::ShortReply)
                n = std::min<std::size_t>(n, static_cast<std::size_t>(std::max(0, fault->length)));
            if (n)
                std::memcpy(t->buffer + LIBUSB_CONTROL_SETUP_SIZE, data.data(), n);
            decided(LIBUSB_TRANSFER_COMPLETED, static_cast<int>(n));
        } else {
            // An OUT request that the device accepts counts as sent in full, whatever non-negative
            // number the device returned.
            decided(LIBUSB_TRANSFER_COMPLETED, setup.length);
        }
    } else if (!in) {
        std::vector<std::uint8_t> taken = r.data; // a short or empty fault: the device takes less
        if (fault && fault->kind == orvsim::FaultKind::ShortReply)
            taken.resize(
                std::min<std::size_t>(taken.size(), static_cast<std::size_t>(std::max(0, fault->length))));
        if (fault && fault->kind == orvsim::FaultKind::EmptyReply)
            taken.clear();
        // The record made above keeps all the bytes, while the device sees the shortened data. Of
        // 512 bytes under a short fault of 100, it is handed 100.
        const int rc = h->dev->device->bulkOut(t->endpoint, taken);
        if (rc == LIBUSB_ERROR_TIMEOUT) {
        } else if (rc < 0)
            decided(statusOfError(rc), 0);
        else
            decided(LIBUSB_TRANSFER_COMPLETED, std::min(rc, t->length));
    } else if (fault && fault->kind == orvsim::FaultKind::EmptyReply) {
        decided(LIBUSB_TRANSFER_COMPLETED, 0); // a zero-length packet, sent at once
    } else {
        // The device is not asked for data here. collectDue() polls it on each pass and applies
        // the stored fault when data arrives.
        b->pollIn = true;
        b->fault = fault;
    }
    // These three steps are the ones finish() undoes. changed() follows them so that a thread
    // waiting in handleEvents() takes the new transfer into account.
    b->inFlight = true;
    b->ctx->inflight.push_back(b);
    h->inflight++;
    s.changed();
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_cancel_transfer(struct libusb_transfer* t) {
    auto l = Bus::instance().lock();
    TransferBlock* b = blockOf(t);
    // A transfer that has ended, or is already being cancelled, is not found. One whose result is
    // ready but not yet delivered can still be cancelled.
    if (!b->inFlight || b->cancelling)
        return LIBUSB_ERROR_NOT_FOUND;
    // Just a mark: the transfer stays in flight, and its buffer in use, until an event pass calls
    // back with the cancelled status.
    b->cancelling = true;
    bus().changed();
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_transfer_set_stream_id(struct libusb_transfer* t, uint32_t id) {
    // The id is kept for reading back; libusb_submit_transfer does not use it.
    blockOf(t)->streamId = id;
}

uint32_t LIBUSB_CALL libusb_transfer_get_stream_id(struct libusb_transfer* t) {
    return blockOf(t)->streamId;
}

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle* h, uint8_t requestType, uint8_t request,
                                        uint16_t value, uint16_t index, unsigned char* data, uint16_t length,
                                        unsigned int timeout) {
    // The asynchronous form wants setup and data in one block, so the caller's data goes through a
    // temporary buffer 8 bytes longer.
    std::vector<unsigned char> buffer(LIBUSB_CONTROL_SETUP_SIZE + length);
    libusb_fill_control_setup(buffer.data(), requestType, request, value, index, length);
    if (!(requestType & LIBUSB_ENDPOINT_IN) && length)
        std::memcpy(buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, data, length);
    int actual = 0;
    const int r = syncTransfer(h, 0, LIBUSB_TRANSFER_TYPE_CONTROL, buffer.data(),
                               static_cast<int>(buffer.size()), timeout, actual);
    // Copies just the bytes that arrived. The rest of the caller's buffer keeps its content, and
    // so does all of it after an error.
    if (r >= 0 && (requestType & LIBUSB_ENDPOINT_IN) && actual)
        std::memcpy(data, buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, static_cast<std::size_t>(actual));
    // On success this is the number of data bytes, without the 8 setup bytes.
    return r;
}

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle* h, unsigned char endpoint, unsigned char* data,
                                     int length, int* transferred, unsigned int timeout) {
    int actual = 0;
    const int r = syncTransfer(h, endpoint, LIBUSB_TRANSFER_TYPE_BULK, data, length, timeout, actual);
    // Written on failure too: after an overflow it gives the bytes that fitted, after a time-out
    // 0.
    if (transferred)
        *transferred = actual;
    // syncTransfer() returns a byte count on success, while this call reports success as 0.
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
        // The lock ends before handleEvents() takes it again. The mutex is recursive, and a wait
        // there would release just one level, leaving other threads shut out.
        auto l = Bus::instance().lock();
        c = resolve(ctx);
    }
    return handleEvents(c, tv, completed);
}

int LIBUSB_CALL libusb_handle_events_timeout(libusb_context* ctx, struct timeval* tv) {
    return libusb_handle_events_timeout_completed(ctx, tv, nullptr);
}

int LIBUSB_CALL libusb_handle_events_completed(libusb_context* ctx, int* completed) {
    // A quiet bus makes the call return 0 after 60 seconds, so callers are expected to loop.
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
        // Without this, handleEvents() would wait for the handler to leave, and the handler is
        // this very thread.
        c->handler = std::thread::id();
    }
    const int r = handleEvents(c, tv, nullptr);
    auto l = Bus::instance().lock();
    // handleEvents() left the handler empty; the caller still expects to hold the events lock and
    // to release it itself.
    c->handler = std::this_thread::get_id();
    return r;
}

int LIBUSB_CALL libusb_try_lock_events(libusb_context* ctx) {
    auto l = Bus::instance().lock();
    ctx = resolve(ctx);
    // 1 means the lock was not obtained, 0 that it was. The lock is not recursive: a thread that
    // already holds it gets 1 as well.
    if (ctx->handler != std::thread::id())
        return 1;
    ctx->handler = std::this_thread::get_id();
    return 0;
}

void LIBUSB_CALL libusb_lock_events(libusb_context* ctx) {
    auto l = Bus::instance().lock();
    ctx = resolve(ctx);
    // The wait lets go of the bus lock while it sleeps. The test is repeated because another
    // thread may have taken the events lock first.
    while (ctx->handler != std::thread::id())
        bus().cv.wait(l);
    ctx->handler = std::this_thread::get_id();
}

void LIBUSB_CALL libusb_unlock_events(libusb_context* ctx) {
    auto l = Bus::instance().lock();
    ctx = resolve(ctx);
    ctx->handler = std::thread::id();
    // Threads waiting in libusb_lock_events or handleEvents() have to look at the handler again.
    bus().changed();
}

int LIBUSB_CALL libusb_event_handling_ok(libusb_context*) {
    return 1;
}

int LIBUSB_CALL libusb_event_handler_active(libusb_context* ctx) {
    auto l = Bus::instance().lock();
    // Also true while a thread is inside handleEvents(), which uses the same field.
    return resolve(ctx)->handler != std::thread::id();
}

void LIBUSB_CALL libusb_interrupt_event_handler(libusb_context* ctx) {
    auto l = Bus::instance().lock();
    // The flag stays set until a pass of handleEvents() sees it, so an interrupt sent while nobody
    // handles events ends the next call early.
    resolve(ctx)->interrupted = true;
    bus().changed();
}

void LIBUSB_CALL libusb_lock_event_waiters(libusb_context*) {}

void LIBUSB_CALL libusb_unlock_event_waiters(libusb_context*) {}

int LIBUSB_CALL libusb_wait_for_event(libusb_context* ctx, struct timeval* tv) {
    auto l = Bus::instance().lock();
    // Called for its check of a null context; the wait itself is on the whole bus.
    resolve(ctx);
    if (!tv) {
        // Any change on the bus can end the wait, so the caller has to test its own condition
        // again.
        bus().cv.wait(l);
        return 0;
    }
    const auto until =
        Clock::now() + std::chrono::seconds(tv->tv_sec) + std::chrono::microseconds(tv->tv_usec);
    // 1 means the time ran out, 0 that something woke the thread.
    return bus().cv.wait_until(l, until) == std::cv_status::timeout ? 1 : 0;
}

int LIBUSB_CALL libusb_get_next_timeout(libusb_context* ctx, struct timeval* tv) {
    auto l = Bus::instance().lock();
    ctx = resolve(ctx);
    Clock::time_point next = Clock::time_point::max();
    for (TransferBlock* b : ctx->inflight)
        next = std::min(next, b->deadline);
    // No transfer has a limit: 0 is returned and tv is left alone.
    if (next == Clock::time_point::max())
        return 0;
    // A deadline already past gives zero, meaning "handle events now". With 2.5 seconds left, us
    // is 2500000 and tv becomes 2 and 500000.
    const auto left = std::max(Clock::duration::zero(), next - Clock::now());
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
    tv->tv_sec = static_cast<time_t>(us / 1000000);
    tv->tv_usec = static_cast<suseconds_t>(us % 1000000);
    return 1;
}

int LIBUSB_CALL libusb_pollfds_handle_timeouts(libusb_context*) {
    return 1;
}

// One zeroed pointer makes an empty, null-terminated list, which the caller returns through
// libusb_free_pollfds.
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
    // The callback handle is not written, so there is nothing for the next two calls to act on.
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

void LIBUSB_CALL libusb_hotplug_deregister_callback(libusb_context*, libusb_hotplug_callback_handle) {}

void* LIBUSB_CALL libusb_hotplug_get_user_data(libusb_context*, libusb_hotplug_callback_handle) {
    return nullptr;
}

} // extern "C"

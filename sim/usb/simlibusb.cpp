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

#include "simlibusb_standin.h"

using orvsim::Bus;
using orvsim::Clock;
using orvsim::DeviceId;
using orvsim::TransferKind;
using namespace standin;

extern "C" {

// ---- Library and contexts.

int LIBUSB_CALL libusb_init(libusb_context** ctx) {
    // The bus lock also guards the default context and the reference counts, so contexts can be
    // made and ended from several threads.
    auto l = Bus::instance().lock();
    // A non-zero `initError` makes the call fail with that code before anything is allocated;
    // `*ctx` is left as it was.
    if (bus().initError)
        return bus().initError;
    // A null `ctx` asks for the shared default context. The first such call creates it and later
    // ones add a reference, so each needs its own libusb_exit(nullptr).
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

// With null, gives back one reference to the default context and goes on to the teardown when the
// last is gone. A context passed by pointer has no such count here and is torn down at once.
void LIBUSB_CALL libusb_exit(libusb_context* ctx) {
    auto l = Bus::instance().lock();
    if (!ctx) {
        if (!defaultContext)
            return;
        if (--defaultContext->refs > 0)
            return;
        ctx = defaultContext;
        // Cleared before the delete below, so that a later null libusb_init makes a new context
        // and does not find a dangling pointer.
        defaultContext = nullptr;
    }
    // A transfer in flight still refers to this context, so this ends the process, while open
    // handles below only earn a warning.
    if (!ctx->inflight.empty())
        misuse("libusb_exit while transfers are still in flight");
    if (ctx->openHandles)
        std::fprintf(stderr, "simulated libusb: libusb_exit with %d device handle(s) still open\n",
                     ctx->openHandles);
    // Device objects can outlive the context when the program still holds references. The null
    // pointer tells libusb_unref_device not to touch the map that goes with the context.
    for (auto& [id, d] : ctx->deviceObjects)
        d->ctx = nullptr; // leaked device objects stay readable
    delete ctx;
}

// The variable argument is read for the log level alone; the other options answer from their
// number.
int LIBUSB_CALL libusb_set_option(libusb_context* ctx, enum libusb_option option, ...) {
    auto l = Bus::instance().lock();
    if (option == LIBUSB_OPTION_LOG_LEVEL) {
        va_list ap;
        va_start(ap, option);
        const int level = va_arg(ap, int);
        va_end(ap);
        if (level < LIBUSB_LOG_LEVEL_NONE || level > LIBUSB_LOG_LEVEL_DEBUG)
            return LIBUSB_ERROR_INVALID_PARAM;
        // Before any context exists there is nothing to store the level in: it is checked,
        // dropped, and the call still succeeds.
        if (ctx || defaultContext)
            resolve(ctx)->logLevel = level;
        return LIBUSB_SUCCESS;
    }
    if (option == LIBUSB_OPTION_USE_USBDK)
        return LIBUSB_ERROR_NOT_SUPPORTED;
    // Accepted without effect, so programs that set it before libusb_init can go on.
    if (option == LIBUSB_OPTION_NO_DEVICE_DISCOVERY)
        return LIBUSB_SUCCESS;
    return LIBUSB_ERROR_INVALID_PARAM;
}

void LIBUSB_CALL libusb_set_debug(libusb_context* ctx, int level) {
    auto l = Bus::instance().lock();
    resolve(ctx)->logLevel = level;
}

// The callback is not kept; the warning in libusb_exit, for one, goes straight to standard error.
void LIBUSB_CALL libusb_set_log_cb(libusb_context*, libusb_log_cb, int) {}

// Static storage keeps the returned pointer valid for the life of the process, as callers do not
// free it.
const struct libusb_version* LIBUSB_CALL libusb_get_version(void) {
    static const libusb_version version = {1, 0, 26, 0, "", "simulated bus"};
    return &version;
}

// Hotplug is not among the capabilities, so a program that asks for it gets 0 and has to find
// arrivals and departures by listing devices again.
int LIBUSB_CALL libusb_has_capability(uint32_t capability) {
    return capability == LIBUSB_CAP_HAS_CAPABILITY || capability == LIBUSB_CAP_SUPPORTS_DETACH_KERNEL_DRIVER;
}

// Takes both the negative error codes and the positive transfer statuses. The two sets share the
// value 0, hence the double name for it.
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

// Accepts a two-letter language followed by the end of the string, '-', '_' or '.'. "en_GB"
// succeeds, "de" is well formed but not found, and "eng" is an invalid parameter.
int LIBUSB_CALL libusb_setlocale(const char* locale) {
    // The length test comes first so that `locale[2]` is at worst the terminator and never past
    // it.
    if (!locale || std::strlen(locale) < 2 ||
        (locale[2] != '\0' && locale[2] != '-' && locale[2] != '_' && locale[2] != '.'))
        return LIBUSB_ERROR_INVALID_PARAM;
    return (locale[0] == 'e' || locale[0] == 'E') && (locale[1] == 'n' || locale[1] == 'N')
               ? LIBUSB_SUCCESS
               : LIBUSB_ERROR_NOT_FOUND;
}

// Covers error codes alone, unlike libusb_error_name: a positive transfer status gives "Unknown
// error". The texts are in English whatever the locale, which is why libusb_setlocale accepts no
// other language.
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
    // Scheduled arrivals and departures that are due happen now, so a program that only polls the
    // list still sees them on time.
    s.applySchedule(Clock::now());
    // One slot more than there are devices: calloc zeroes it and it becomes the null that ends the
    // list. Three devices take four slots, and an empty bus gives a list of just the null. The
    // memory must come from the malloc family because libusb_free_device_list uses free.
    auto** out = static_cast<libusb_device**>(std::calloc(s.order.size() + 1, sizeof(libusb_device*)));
    std::size_t n = 0;
    // Follows `order` and not the map. Every id in it must have an entry in `devices`, or `at`
    // throws.
    for (DeviceId id : s.order)
        out[n++] = deviceObject(ctx, id, s.devices.at(id));
    *list = out;
    return static_cast<ssize_t>(n);
}

// Without `unrefDevices` only the array goes, and the caller still owes one unref for each device
// in it.
void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int unrefDevices) {
    if (!list)
        return;
    // Walks to the closing null, so the caller must not have overwritten entries with null; this
    // has to come before the array is freed.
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

// Null is accepted. The last reference takes the object out of its context's map before deleting
// it, so that a later look-up by id cannot return a dead pointer.
void LIBUSB_CALL libusb_unref_device(libusb_device* dev) {
    if (!dev)
        return;
    auto l = Bus::instance().lock();
    if (--dev->refs > 0)
        return;
    // Null once libusb_exit has run for the context; the map is gone by then and there is nothing
    // to erase.
    if (dev->ctx)
        dev->ctx->deviceObjects.erase(dev->id);
    delete dev;
}

// Hubs are not offered as devices, so every device answers as one without a parent, whatever its
// port path.
libusb_device* LIBUSB_CALL libusb_get_parent(libusb_device*) {
    return nullptr;
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device* dev) {
    return dev->where.busNumber;
}

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device* dev) {
    return dev->address;
}

// The last number of the path is the port the device itself sits in: for the path 1, 4 the result
// is 4. An empty path gives 0.
uint8_t LIBUSB_CALL libusb_get_port_number(libusb_device* dev) {
    return dev->where.portNumbers.empty() ? 0 : dev->where.portNumbers.back();
}

// Returns how many ports were written. The path 1, 4 with a length of 7 writes two bytes and
// returns 2; with a length of 1 it returns the overflow error.
int LIBUSB_CALL libusb_get_port_numbers(libusb_device* dev, uint8_t* ports, int length) {
    const std::vector<std::uint8_t>& p = dev->where.portNumbers;
    if (length <= 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    // Tested before the copy, so `ports` is never partly filled.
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
    // The encoded form serves for the length and type bytes. The other fields come from the
    // struct, because 16-bit values are little-endian on the wire while libusb hands them out in
    // host order.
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

// `index` counts from 0 and is a position in the list, not the configuration's own value, which is
// what libusb_get_config_descriptor_by_value looks for. On success the caller owns the result and
// returns it through libusb_free_config_descriptor; on failure `*config` is not written.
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
    // The lock keeps the active configuration from changing while it is read. If no configuration
    // has that value, the result is "not found".
    auto l = Bus::instance().lock();
    return libusb_get_config_descriptor_by_value(dev, static_cast<uint8_t>(dev->activeConfiguration), config);
}

// Works from the leaves up, as each level holds the only pointers to the one below. It relies on
// makeConfig allocating every array and every `extra` block separately with the malloc family.
// Null blocks are harmless to free.
void LIBUSB_CALL libusb_free_config_descriptor(struct libusb_config_descriptor* config) {
    if (!config)
        return;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& iface = config->interface[i];
        for (int a = 0; a < iface.num_altsetting; ++a) {
            const libusb_interface_descriptor& d = iface.altsetting[a];
            for (int e = 0; e < d.bNumEndpoints; ++e)
                std::free(const_cast<unsigned char*>(d.endpoint[e].extra));
            // The casts are needed because libusb declares these members as pointers to const.
            std::free(const_cast<libusb_endpoint_descriptor*>(d.endpoint));
            std::free(const_cast<unsigned char*>(d.extra));
        }
        std::free(const_cast<libusb_interface_descriptor*>(iface.altsetting));
    }
    std::free(const_cast<libusb_interface*>(config->interface));
    std::free(const_cast<unsigned char*>(config->extra));
    std::free(config);
}

// Searches every alternate setting of the active configuration, not just the selected ones, and
// the first endpoint with this address wins.
int LIBUSB_CALL libusb_get_max_packet_size(libusb_device* dev, unsigned char endpoint) {
    auto l = Bus::instance().lock();
    const orvsim::ConfigDescriptor* c = configByValue(dev, dev->activeConfiguration);
    if (!c)
        return LIBUSB_ERROR_NOT_FOUND;
    // The low 11 bits hold the packet size and the bits above them the extra transactions per
    // microframe: 0x1400 gives 0x400, that is 1024.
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

// Matches the getter above, which hands out no descriptor; null is fine here, as it is for the
// other free functions below.
void LIBUSB_CALL libusb_free_bos_descriptor(struct libusb_bos_descriptor* bos) {
    std::free(bos);
}

// A capability can only come from a BOS descriptor, and none is handed out here, so whatever is
// passed is refused and the output pointer stays unwritten. The SuperSpeed and container id
// getters below follow the same rule.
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

// "Not found" is libusb's usual answer for an endpoint without a companion descriptor, so callers
// can treat it as a plain USB 2.0 endpoint.
int LIBUSB_CALL
libusb_get_ss_endpoint_companion_descriptor(libusb_context*, const struct libusb_endpoint_descriptor*,
                                            struct libusb_ss_endpoint_companion_descriptor**) {
    return LIBUSB_ERROR_NOT_FOUND;
}

void LIBUSB_CALL
libusb_free_ss_endpoint_companion_descriptor(struct libusb_ss_endpoint_companion_descriptor* d) {
    std::free(d);
}

// A system device handle has no counterpart on the simulated bus; programs must reach devices
// through the device list. The handle pointer is not written.
int LIBUSB_CALL libusb_wrap_sys_device(libusb_context*, intptr_t, libusb_device_handle**) {
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

} // extern "C"

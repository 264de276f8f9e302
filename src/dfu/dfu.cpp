/*
 * Finds a USB DFU boot loader through libusb, opens it, brings it to dfuIDLE and sends it DFU
 * class requests. dfu_device_init scans the bus; for a match, open_candidate finds the interface,
 * opens the device, configures it and claims the interface, then dfu_make_idle polls the status
 * and sends corrective requests until the device is idle or has been reset. The request functions
 * check their parameters and share dfu_transfer, which needs the handle and interface_number
 * stored while opening. Downloads and uploads also share transaction_num, which advances with each
 * one sent.
 */
#include "dfu.h"

#include "engine_output.h"

namespace {

// Row type shared by the three name tables, so that one lookup serves states, statuses and libusb
// errors.
struct code_name {
    int code;
    const char* name;
};

constexpr code_name kStateNames[] = {
    {STATE_APP_IDLE, "appIDLE"},
    {STATE_APP_DETACH, "appDETACH"},
    {STATE_DFU_IDLE, "dfuIDLE"},
    {STATE_DFU_DOWNLOAD_SYNC, "dfuDNLOAD-SYNC"},
    {STATE_DFU_DOWNLOAD_BUSY, "dfuDNBUSY"},
    {STATE_DFU_DOWNLOAD_IDLE, "dfuDNLOAD-IDLE"},
    {STATE_DFU_MANIFEST_SYNC, "dfuMANIFEST-SYNC"},
    {STATE_DFU_MANIFEST, "dfuMANIFEST"},
    {STATE_DFU_MANIFEST_WAIT_RESET, "dfuMANIFEST-WAIT-RESET"},
    {STATE_DFU_UPLOAD_IDLE, "dfuUPLOAD-IDLE"},
    {STATE_DFU_ERROR, "dfuERROR"},
};

constexpr code_name kStatusNames[] = {
    {DFU_STATUS_OK, "OK"},
    {DFU_STATUS_ERROR_TARGET, "errTARGET"},
    {DFU_STATUS_ERROR_FILE, "errFILE"},
    {DFU_STATUS_ERROR_WRITE, "errWRITE"},
    {DFU_STATUS_ERROR_ERASE, "errERASE"},
    {DFU_STATUS_ERROR_CHECK_ERASED, "errCHECK_ERASED"},
    {DFU_STATUS_ERROR_PROG, "errPROG"},
    {DFU_STATUS_ERROR_VERIFY, "errVERIFY"},
    {DFU_STATUS_ERROR_ADDRESS, "errADDRESS"},
    {DFU_STATUS_ERROR_NOTDONE, "errNOTDONE"},
    {DFU_STATUS_ERROR_FIRMWARE, "errFIRMWARE"},
    {DFU_STATUS_ERROR_VENDOR, "errVENDOR"},
    {DFU_STATUS_ERROR_USBR, "errUSBR"},
    {DFU_STATUS_ERROR_POR, "errPOR"},
    {DFU_STATUS_ERROR_UNKNOWN, "errUNKNOWN"},
    {DFU_STATUS_ERROR_STALLEDPKT, "errSTALLEDPKT"},
};

constexpr code_name kLibusbErrorTexts[] = {
    {LIBUSB_ERROR_IO, "LIBUSB_ERROR_IO: Input/output error."},
    {LIBUSB_ERROR_INVALID_PARAM, "LIBUSB_ERROR_INVALID_PARAM: Invalid parameter."},
    {LIBUSB_ERROR_ACCESS, "LIBUSB_ERROR_ACCESS: Access denied (insufficient permissions)"},
    {LIBUSB_ERROR_NO_DEVICE, "LIBUSB_ERROR_NO_DEVICE: No such device (it may have been disconnected)"},
    {LIBUSB_ERROR_NOT_FOUND, "LIBUSB_ERROR_NOT_FOUND: Entity not found."},
    {LIBUSB_ERROR_BUSY, "LIBUSB_ERROR_BUSY: Resource busy."},
    {LIBUSB_ERROR_TIMEOUT, "LIBUSB_ERROR_TIMEOUT: Operation timed out."},
    {LIBUSB_ERROR_OVERFLOW, "LIBUSB_ERROR_OVERFLOW: Overflow."},
    {LIBUSB_ERROR_PIPE, "LIBUSB_ERROR_PIPE: Pipe error."},
    {LIBUSB_ERROR_INTERRUPTED, "LIBUSB_ERROR_INTERRUPTED: System call interrupted (perhaps due to signal)"},
    {LIBUSB_ERROR_NO_MEM, "LIBUSB_ERROR_NO_MEM: Insufficient memory."},
    {LIBUSB_ERROR_NOT_SUPPORTED,
     "LIBUSB_ERROR_NOT_SUPPORTED: Operation not supported or unimplemented on this platform."},
    {LIBUSB_ERROR_OTHER, "LIBUSB_ERROR_OTHER: Other error."},
};

// Takes the table by reference so its length N is deduced and cannot go out of step with the rows.
// A linear search is enough for tables this small; an unlisted code yields the fallback, so the
// result is fit for a %s as long as the fallback is not null.
template <size_t N> const char* lookup(const code_name (&table)[N], int code, const char* fallback) {
    for (const code_name& entry : table) {
        if (entry.code == code)
            return entry.name;
    }
    return fallback;
}

// Two trace categories: TRACE_CALL logs a function's entry with its arguments, TRACE_STEP what
// happens inside it.
#define TRACE_STEP(...) ENGINE_TRACE(ENGINE_TRACE_REQUEST_STEP, __VA_ARGS__)
#define TRACE_CALL(...) ENGINE_TRACE(ENGINE_TRACE_REQUEST_CALL, __VA_ARGS__)

const char* flag_text(bool flag) {
    return flag ? "true" : "false";
}

// Guards the request functions, since dfu_transfer uses the device and its handle without a check
// of its own.
bool has_handle(const dfu_device* device) {
    if (device == nullptr || device->handle == nullptr) {
        TRACE_STEP("Invalid parameter\n");
        return false;
    }
    return true;
}

// One class request on the DFU interface; every result is reported.
int dfu_transfer(const char* function, dfu_device* device, uint8_t request_type, uint8_t request,
                 uint16_t value, uint8_t* data, uint16_t length) {
    // The interface number goes out as wIndex, which is how a class request addresses one
    // interface. The result is the number of bytes moved, or a negative libusb error.
    const int result = libusb_control_transfer(device->handle, request_type, request, value,
                                               static_cast<uint16_t>(device->interface_number), data, length,
                                               DFU_TIMEOUT_MS);
    dfu_msg_response_output(function, result);
    return result;
}

// The requests without a data stage.
int dfu_plain_request(const char* function, dfu_device* device, uint8_t request, uint16_t value) {
    // With no data stage, success is 0 bytes moved, so callers see 0 for success and a negative
    // value for failure.
    if (!has_handle(device))
        return -1;
    return dfu_transfer(function, device, DFU_REQUEST_OUT, request, value, nullptr, 0);
}

// A control transfer carries at most 65535 bytes; a longer buffer would be
// cut silently, so it is refused like any other bad parameter.
bool fits_control_transfer(unsigned int length) {
    // The limit is that of the uint16_t length field: 65535 passes, while 65536 would become 0 in
    // the callers' cast.
    if (length > 0xFFFFu) {
        TRACE_STEP("length %u does not fit one control transfer\n", length);
        return false;
    }
    return true;
}

// Returns the number to use now and stores the following one; after 65535 it wraps to 0. The
// callers evaluate it only after their parameter checks, so a refused call uses up no number, but
// a transfer that fails on the bus does.
uint16_t next_transaction(dfu_device* device) {
    return device->transaction_num++;
}

} // namespace

const char* dfu_state_name(int state) {
    return lookup(kStateNames, state, "unknown state");
}

const char* dfu_status_name(int status) {
    return lookup(kStatusNames, status, "unknown status");
}

const char* dfu_libusb_error_text(int result) {
    return lookup(kLibusbErrorTexts, result, "Unknown error");
}

// The code is shown as unsigned hex and as signed decimal: a timeout, -7, appears as 0xfffffff9
// (-7).
void dfu_msg_response_output(const char* function, int result) {
    if (result >= 0)
        return;
    TRACE_STEP("%s ERR: %s 0x%08x (%d)\n", function, dfu_libusb_error_text(result),
               static_cast<unsigned>(result), result);
}

// The next download or upload sends exactly this value as its wValue and counts on from there. The
// device must not be null.
void dfu_set_transaction_num(dfu_device* device, uint16_t value) {
    TRACE_CALL("%s( %u )\n", __func__, value);
    TRACE_STEP("wValue set to %d\n", value);
    device->transaction_num = value;
}

uint16_t dfu_get_transaction_num(const dfu_device* device) {
    TRACE_CALL("%s( %u )\n", __func__, device->transaction_num);
    return device->transaction_num;
}

// The timeout travels in wValue, in milliseconds. It tells the device how long to wait for a bus
// reset, and is separate from the libusb transfer timeout.
int dfu_detach(dfu_device* device, int timeout) {
    TRACE_CALL("%s( %p, %d )\n", __func__, static_cast<void*>(device), timeout);
    return dfu_plain_request(__func__, device, DFU_DETACH, static_cast<uint16_t>(timeout));
}

// In DFU this is the request that takes a device out of dfuERROR and back to dfuIDLE.
int dfu_clear_status(dfu_device* device) {
    TRACE_CALL("%s( %p )\n", __func__, static_cast<void*>(device));
    return dfu_plain_request(__func__, device, DFU_CLRSTATUS, 0);
}

int dfu_abort(dfu_device* device) {
    TRACE_CALL("%s( %p )\n", __func__, static_cast<void*>(device));
    return dfu_plain_request(__func__, device, DFU_ABORT, 0);
}

int dfu_download(dfu_device* device, unsigned int length, const uint8_t* data) {
    TRACE_CALL("%s( %p, %u, %p )\n", __func__, static_cast<void*>(device), length,
               static_cast<const void*>(data));
    if (!has_handle(device))
        return -1;
    // Pointer and length must agree. Null with length 0 passes both checks and goes out as the
    // empty DFU_DNLOAD with which DFU marks the end of a download.
    if (data == nullptr && length != 0) {
        TRACE_STEP("data was NULL, but length != 0\n");
        return -2;
    }
    if (data != nullptr && length == 0) {
        TRACE_STEP("data was not NULL, but length == 0\n");
        return -3;
    }
    if (!fits_control_transfer(length))
        return -2;
    // Runs before the transfer, so the trace holds the bytes even when sending them fails. For an
    // empty download the loop does not run and the null pointer is not touched.
    for (unsigned int i = 0; i < length; ++i)
        ENGINE_TRACE(ENGINE_TRACE_DOWNLOAD_BYTE, "Message: m[%u] = 0x%02x\n", i, data[i]);
    // libusb takes a mutable buffer for both directions; an OUT transfer
    // only reads it.
    return dfu_transfer(__func__, device, DFU_REQUEST_OUT, DFU_DNLOAD, next_transaction(device),
                        const_cast<uint8_t*>(data), static_cast<uint16_t>(length));
}

int dfu_upload(dfu_device* device, unsigned int length, uint8_t* buffer) {
    TRACE_CALL("%s( %p, %u, %p )\n", __func__, static_cast<void*>(device), length,
               static_cast<void*>(buffer));
    if (!has_handle(device))
        return -1;
    // Unlike a download, an upload has no use for an empty buffer, so length 0 is refused even
    // with a valid pointer.
    if (buffer == nullptr || length == 0) {
        TRACE_STEP("data was NULL, or length is 0\n");
        return -2;
    }
    if (!fits_control_transfer(length))
        return -2;
    // The device may answer with fewer bytes than asked for, so callers must go by the returned
    // count and not by length.
    return dfu_transfer(__func__, device, DFU_REQUEST_IN, DFU_UPLOAD, next_transaction(device), buffer,
                        static_cast<uint16_t>(length));
}

int dfu_get_status(dfu_device* device, dfu_status* status) {
    TRACE_CALL("%s( %p, %p )\n", __func__, static_cast<void*>(device), static_cast<void*>(status));
    if (!has_handle(device) || status == nullptr)
        return -1;

    // A failed read leaves an error the callers treat like any the device
    // could report.
    status->bStatus = DFU_STATUS_ERROR_UNKNOWN;
    status->bwPollTimeout = 0;
    status->bState = STATE_DFU_ERROR;
    status->iString = 0;

    uint8_t reply[DFU_STATUS_LENGTH] = {};
    const int result =
        dfu_transfer(__func__, device, DFU_REQUEST_IN, DFU_GETSTATUS, 0, reply, DFU_STATUS_LENGTH);
    // Only a complete six-byte answer is decoded; otherwise the preset error values stay in place.
    if (result == DFU_STATUS_LENGTH) {
        status->bStatus = reply[0];
        // The poll timeout is 24 bits, low byte first: 0x10, 0x27, 0x00 gives 0x10 + 0x2700 =
        // 0x2710, or 10000 ms. The casts widen each byte before it is shifted.
        status->bwPollTimeout = static_cast<uint32_t>(reply[1]) | (static_cast<uint32_t>(reply[2]) << 8) |
                                (static_cast<uint32_t>(reply[3]) << 16);
        status->bState = reply[4];
        status->iString = reply[5];
        TRACE_STEP("==============================\n");
        TRACE_STEP("status->bStatus: %s (0x%02x)\n", dfu_status_name(status->bStatus), status->bStatus);
        TRACE_STEP("status->bwPollTimeout: 0x%04x ms\n", status->bwPollTimeout);
        TRACE_STEP("status->bState: %s (0x%02x)\n", dfu_state_name(status->bState), status->bState);
        TRACE_STEP("status->iString: 0x%02x\n", status->iString);
        TRACE_STEP("------------------------------\n");
        return 0;
    }
    // One to five bytes are a malformed answer, which gets its own code.
    if (result > 0) {
        TRACE_STEP("result: %d\n", result);
        return -2;
    }
    // A transfer error or an empty answer also returns 0. The caller then finds the preset
    // dfuERROR state, and dfu_make_idle answers that with a clear-status request as it would for a
    // real error.
    return 0;
}

// Each pass reads the state and sends at most one request to move it on; success is only declared
// by a later read. A device in dfuERROR is cleared in the first pass and, if that worked, found in
// dfuIDLE in the second.
int dfu_make_idle(dfu_device* device, bool initial_abort) {
    // The abort's result is ignored because the status read that follows shows where the device
    // really is.
    if (initial_abort)
        dfu_abort(device);

    for (int pass = 0; pass < 4; ++pass) {
        dfu_status status;
        // A short answer says nothing reliable about the state, so the status is cleared and the
        // pass is spent.
        if (dfu_get_status(device, &status) != 0) {
            dfu_clear_status(device);
            continue;
        }
        TRACE_STEP("State: %s (%d)\n", dfu_state_name(status.bState), status.bState);

        switch (status.bState) {
        // The device is still running its application. After the detach, the next pass should find
        // appDETACH, which leads to the reset below.
        case STATE_APP_IDLE:
            dfu_detach(device, DFU_DETACH_TIMEOUT_MS);
            break;
        // In both states DFU expects a bus reset to go on. The reset may make the device enumerate
        // anew, so 1 tells the caller to drop this handle and search again.
        case STATE_APP_DETACH:
        case STATE_DFU_MANIFEST_WAIT_RESET:
            TRACE_STEP("Resetting the device\n");
            libusb_reset_device(device->handle);
            return 1;
        case STATE_DFU_IDLE:
            // Being in dfuIDLE is not enough: an old error status is cleared first and the next
            // pass checks again.
            if (status.bStatus == DFU_STATUS_OK)
                return 0;
            dfu_clear_status(device);
            break;
        // These states belong to a transfer that was started and not finished; an abort is sent to
        // drop it.
        case STATE_DFU_DOWNLOAD_SYNC:
        case STATE_DFU_DOWNLOAD_BUSY:
        case STATE_DFU_DOWNLOAD_IDLE:
        case STATE_DFU_MANIFEST_SYNC:
        case STATE_DFU_MANIFEST:
        case STATE_DFU_UPLOAD_IDLE:
            dfu_abort(device);
            break;
        case STATE_DFU_ERROR:
            dfu_clear_status(device);
            break;
        // An unlisted state gets no request, only another status read in the next pass.
        default:
            break;
        }
    }
    TRACE_STEP("Not able to transition the device into the dfuIDLE state.\n");
    return -2;
}

int dfu_find_interface(libusb_device* device, bool honor_interface_class, uint8_t configuration_count) {
    TRACE_CALL("%s()\n", __func__);
    for (int c = 0; c < configuration_count; ++c) {
        libusb_config_descriptor* config = nullptr;
        // On failure there is no descriptor to free, and the search ends without trying later
        // configurations.
        if (libusb_get_config_descriptor(device, static_cast<uint8_t>(c), &config) != 0) {
            TRACE_STEP("can't get_config_descriptor: %d\n", c);
            return -1;
        }
        TRACE_STEP("config %d: MaxPower=%d*2 mA\n", c, config->MaxPower);

        for (int i = 0; i < config->bNumInterfaces; ++i) {
            // Not named "interface": Windows headers define that as a macro.
            const libusb_interface& usb_interface = config->interface[i];
            TRACE_STEP("interface %d\n", i);
            for (int s = 0; s < usb_interface.num_altsetting; ++s) {
                const libusb_interface_descriptor& setting = usb_interface.altsetting[s];
                TRACE_STEP("setting %d: class:%d, subclass %d, protocol:%d\n", s, setting.bInterfaceClass,
                           setting.bInterfaceSubClass, setting.bInterfaceProtocol);
                // Class 0xFE is the USB application-specific class, and subclass 1 within it is
                // DFU. Without honor_interface_class this test is bypassed and the very first
                // setting is taken, for devices that do not declare the class.
                const bool is_dfu = setting.bInterfaceClass == 0xFE && setting.bInterfaceSubClass == 1;
                if (!honor_interface_class || is_dfu) {
                    // Copied out first, because setting points into the descriptor that is about
                    // to be freed.
                    const int number = setting.bInterfaceNumber;
                    TRACE_STEP("Found DFU Interface: %d\n", number);
                    libusb_free_config_descriptor(config);
                    return number;
                }
            }
        }
        libusb_free_config_descriptor(config);
    }
    return -1;
}

namespace {

// Tells the search how to go on: opened ends it, reset calls for a new device list, and failed
// moves on to the next candidate.
enum class open_outcome { opened, reset, failed };

// Bus 0 means that any bus will do, and the address is then ignored as well. Otherwise both must
// match, which singles out one of several devices with the same ids.
bool matches(const libusb_device_descriptor& descriptor, libusb_device* candidate, uint16_t vendor,
             uint16_t product, uint16_t bus, uint16_t address) {
    if (descriptor.idVendor != vendor || descriptor.idProduct != product)
        return false;
    if (bus == 0)
        return true;
    return libusb_get_bus_number(candidate) == bus && libusb_get_device_address(candidate) == address;
}

// Pass release only once the interface has been claimed; it has to be given back while the handle
// is still open. Nulling the handle makes has_handle refuse later requests.
void close_device(dfu_device* device, bool release) {
    if (release)
        libusb_release_interface(device->handle, device->interface_number);
    libusb_close(device->handle);
    device->handle = nullptr;
}

// Opens, configures, claims and idles one matching device.
open_outcome open_candidate(libusb_device* candidate, const libusb_device_descriptor& descriptor,
                            dfu_device* device, bool initial_abort, bool honor_interface_class) {
    const int interface_number =
        dfu_find_interface(candidate, honor_interface_class, descriptor.bNumConfigurations);
    // Interface 0 is valid, so only a negative number means that none was found.
    if (interface_number < 0) {
        TRACE_STEP("Failed to find interface.\n");
        return open_outcome::failed;
    }
    // Stored before any request is made, since dfu_transfer takes its wIndex from here.
    device->interface_number = interface_number;
    TRACE_STEP("opening interface %d...\n", interface_number);
    const int opened = libusb_open(candidate, &device->handle);
    TRACE_STEP("returned %d...\n", opened);
    if (opened != 0) {
        TRACE_STEP("failed to open device\n");
        device->handle = nullptr;
        return open_outcome::failed;
    }
    TRACE_STEP("opened interface %d...\n", opened);
    // The configuration is set before the claim, because libusb does not allow it to change while
    // interfaces are claimed.
    if (libusb_set_configuration(device->handle, 1) != 0) {
        TRACE_STEP("Failed to set configuration.\n");
        close_device(device, false);
        return open_outcome::failed;
    }
    TRACE_STEP("set configuration %d...\n", 1);
    if (libusb_claim_interface(device->handle, interface_number) != 0) {
        TRACE_STEP("Failed to claim the DFU interface.\n");
        close_device(device, false);
        return open_outcome::failed;
    }
    TRACE_STEP("claimed interface %d...\n", interface_number);

    switch (dfu_make_idle(device, initial_abort)) {
    case 0:
        return open_outcome::opened;
    // The handle belongs to the device as it was before the reset, so it is closed here and the
    // caller looks for the device afresh.
    case 1:
        close_device(device, true);
        return open_outcome::reset;
    default:
        TRACE_STEP("Failed to put the device in dfuIDLE mode.\n");
        close_device(device, true);
        return open_outcome::failed;
    }
}

} // namespace

libusb_device* dfu_device_init(uint16_t vendor, uint16_t product, uint16_t bus, uint16_t address,
                               dfu_device* device, bool initial_abort, bool honor_interface_class,
                               libusb_context* context) {
    TRACE_CALL("%s( %u, %u, %p, %s, %s )\n", __func__, vendor, product, static_cast<void*>(device),
               flag_text(initial_abort), flag_text(honor_interface_class));
    TRACE_STEP("%s(%08x, %08x)\n", __func__, vendor, product);

    // One search plus at most DFU_MAX_RESET_SEARCHES repeats: with 4 that is five scans. A device
    // still asking for a reset in the fifth ends as not found.
    for (int search = 0; search <= DFU_MAX_RESET_SEARCHES; ++search) {
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context, &list);
        bool search_again = false;

        // A negative count, which is how libusb reports an error, skips the loop. Setting
        // search_again also ends it, since the list is out of date after a reset.
        for (ssize_t i = 0; i < count && !search_again; ++i) {
            libusb_device* candidate = list[i];
            libusb_device_descriptor descriptor;
            if (libusb_get_device_descriptor(candidate, &descriptor) != 0) {
                TRACE_STEP("Failed in libusb_get_device_descriptor\n");
                break;
            }
            TRACE_STEP("%2d: 0x%04x, 0x%04x\n", static_cast<int>(i), descriptor.idVendor,
                       descriptor.idProduct);
            if (!matches(descriptor, candidate, vendor, product, bus, address))
                continue;
            TRACE_STEP("found device at USB:%d,%d\n", libusb_get_bus_number(candidate),
                       libusb_get_device_address(candidate));

            // A failed candidate has already been closed again, so the scan can go on to another
            // device with the same ids.
            switch (open_candidate(candidate, descriptor, device, initial_abort, honor_interface_class)) {
            case open_outcome::opened:
                // The open handle keeps its own reference to the device.
                libusb_free_device_list(list, 1);
                return candidate;
            case open_outcome::reset:
                search_again = true;
                break;
            case open_outcome::failed:
                break;
            }
        }
        // The list stays null when libusb could not build it. Freeing with 1 also drops the list's
        // reference to each device.
        if (list != nullptr)
            libusb_free_device_list(list, 1);
        if (!search_again)
            break;
    }
    // Failed attempts may have left an interface number behind, so both fields are reset to leave
    // no half-opened device.
    device->handle = nullptr;
    device->interface_number = 0;
    return nullptr;
}

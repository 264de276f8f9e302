#pragma once
// The engine's lowest layer: finding, opening and idling a USB DFU boot
// loader, and the six DFU 1.0 class requests every memory operation is made
// of. Everything it says goes through engine_trace; it never prints.

#include <cstdint>

#include <libusb.h>

// The open boot loader of one engine run. The command layer zeroes it,
// dfu_device_init fills it, and the command layer releases and closes it.
struct dfu_device {
    libusb_device_handle* handle;
    int interface_number;     // the claimed DFU interface; wIndex of every request
    int type;                 // device family code, kept for the memory operations
    int security;             // security state, kept for the command layer
    uint16_t transaction_num; // wValue of the next DFU_DNLOAD or DFU_UPLOAD
};

// The answer of DFU_GETSTATUS.
struct dfu_status {
    uint8_t bStatus;
    uint32_t bwPollTimeout; // 24 bits on the wire, in milliseconds
    uint8_t bState;
    uint8_t iString;
};

enum dfu_state_code {
    STATE_APP_IDLE = 0,
    STATE_APP_DETACH = 1,
    STATE_DFU_IDLE = 2,
    STATE_DFU_DOWNLOAD_SYNC = 3,
    STATE_DFU_DOWNLOAD_BUSY = 4,
    STATE_DFU_DOWNLOAD_IDLE = 5,
    STATE_DFU_MANIFEST_SYNC = 6,
    STATE_DFU_MANIFEST = 7,
    STATE_DFU_MANIFEST_WAIT_RESET = 8,
    STATE_DFU_UPLOAD_IDLE = 9,
    STATE_DFU_ERROR = 10
};

enum dfu_status_code {
    DFU_STATUS_OK = 0,
    DFU_STATUS_ERROR_TARGET = 1,
    DFU_STATUS_ERROR_FILE = 2,
    DFU_STATUS_ERROR_WRITE = 3,
    DFU_STATUS_ERROR_ERASE = 4,
    DFU_STATUS_ERROR_CHECK_ERASED = 5,
    DFU_STATUS_ERROR_PROG = 6,
    DFU_STATUS_ERROR_VERIFY = 7,
    DFU_STATUS_ERROR_ADDRESS = 8,
    DFU_STATUS_ERROR_NOTDONE = 9,
    DFU_STATUS_ERROR_FIRMWARE = 10,
    DFU_STATUS_ERROR_VENDOR = 11,
    DFU_STATUS_ERROR_USBR = 12,
    DFU_STATUS_ERROR_POR = 13,
    DFU_STATUS_ERROR_UNKNOWN = 14,
    DFU_STATUS_ERROR_STALLEDPKT = 15
};

// Class request numbers, also what the simulated boot loader answers.
enum dfu_request_code {
    DFU_DETACH = 0,
    DFU_DNLOAD = 1,
    DFU_UPLOAD = 2,
    DFU_GETSTATUS = 3,
    DFU_CLRSTATUS = 4,
    DFU_GETSTATE = 5,
    DFU_ABORT = 6
};

constexpr uint8_t DFU_REQUEST_OUT = 0x21; // class, interface, host to device
constexpr uint8_t DFU_REQUEST_IN = 0xA1;  // class, interface, device to host
constexpr unsigned int DFU_TIMEOUT_MS = 20000;
constexpr uint16_t DFU_DETACH_TIMEOUT_MS = 1000;
constexpr int DFU_STATUS_LENGTH = 6;
// Fresh bus searches after resets before dfu_device_init gives up, so a
// device that asks for a reset after every reset cannot hold it for ever.
constexpr int DFU_MAX_RESET_SEARCHES = 4;

// Opens the first device with these ids (and, when bus is not 0, this bus
// and address) that can be opened, configured, claimed and made idle.
// Returns that device, or null with `device->handle` null.
libusb_device* dfu_device_init(uint16_t vendor, uint16_t product, uint16_t bus, uint16_t address,
                               dfu_device* device, bool initial_abort, bool honor_interface_class,
                               libusb_context* context);

// The interface number of the first alternate setting met (or, with
// honor_interface_class, the first DFU setting), or -1.
int dfu_find_interface(libusb_device* device, bool honor_interface_class, uint8_t configuration_count);

// 0 in dfuIDLE with status OK, 1 after resetting the device (look for it
// again), -2 when the device could not be brought there.
int dfu_make_idle(dfu_device* device, bool initial_abort);

// Bytes sent or received, or a negative libusb code; parameter errors send
// nothing and leave transaction_num alone.
int dfu_download(dfu_device* device, unsigned int length, const uint8_t* data);
int dfu_upload(dfu_device* device, unsigned int length, uint8_t* buffer);

// 0 when `status` holds an answer (a failed or empty read leaves the preset
// errUNKNOWN in dfuERROR), -1 without a device, -2 for a short answer.
int dfu_get_status(dfu_device* device, dfu_status* status);

int dfu_clear_status(dfu_device* device);
int dfu_abort(dfu_device* device);
int dfu_detach(dfu_device* device, int timeout);

void dfu_set_transaction_num(dfu_device* device, uint16_t value);
uint16_t dfu_get_transaction_num(const dfu_device* device);

// Traces a negative transfer result with its libusb error text.
void dfu_msg_response_output(const char* function, int result);

const char* dfu_state_name(int state);
const char* dfu_status_name(int status);
const char* dfu_libusb_error_text(int result);

// A plain libusb client, linked against the system's libusb and run with the
// drop-in on LD_LIBRARY_PATH: it prints what it finds, one fact a line.
#include <libusb.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// Lists the bus until a device of `vendor` shows (at most about 5 s).
bool appears(libusb_context* ctx, uint16_t vendor) {
    for (int tries = 0; tries < 100; ++tries) {
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(ctx, &list);
        bool found = false;
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device_descriptor d;
            libusb_get_device_descriptor(list[i], &d);
            found = found || d.idVendor == vendor;
        }
        libusb_free_device_list(list, 1);
        if (found)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace

// With the argument "bootloader" it also sends the instrument into its boot
// loader and reports whether one appears.
int main(int argc, char** argv) {
    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) != 0)
        return 1;
    const libusb_version* v = libusb_get_version();
    std::printf("describe %s\n", v->describe);
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    std::printf("devices %zd\n", n);
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor d;
        libusb_get_device_descriptor(list[i], &d);
        std::printf("device %04x:%04x bcd %04x\n", d.idVendor, d.idProduct, d.bcdDevice);
    }
    libusb_free_device_list(list, 1);
    libusb_device_handle* h = libusb_open_device_with_vid_pid(ctx, 0x16D0, 0x06F9);
    if (h) {
        unsigned char b[64] = {};
        int r = libusb_control_transfer(h, 0xC0, 'a', 0, 0, b, 4, 1000);
        std::printf("version %d %.4s\n", r, reinterpret_cast<const char*>(b));
        r = libusb_control_transfer(h, 0xC0, 'u', 0, 14, b, 64, 1000);
        std::printf("registers %d %d\n", r, r > 0 ? b[0] : -1);
        if (argc > 1 && std::strcmp(argv[1], "bootloader") == 0) {
            r = libusb_control_transfer(h, 0xC0, 0xBB, 0, 0, b, 64, 1000);
            std::printf("bootloader request %d\n", r);
            std::printf("bootloader %s\n", appears(ctx, 0x03EB) ? "appeared" : "missing");
        }
        libusb_close(h);
    }
    libusb_exit(ctx);
    return 0;
}

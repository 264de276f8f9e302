// The runner's USB diagnosis: can the boot loader be opened, and if not,
// which driver holds it.
#include "dfurunner.h"

#include <libusb.h>

#include "usb_driver_match.h"

#ifdef Q_OS_WIN
#include <cstring>

#include <setupapi.h>
#include <windows.h>
#endif

int DfuRunner::probeBootloader(quint16 vid, quint16 pid, QString* detail) {
    libusb_context* context = nullptr;
    const int init = libusb_init(&context);
    if (init != LIBUSB_SUCCESS) {
        if (detail)
            *detail = QString::fromLatin1(libusb_error_name(init));
        return ProbeOpenFailed;
    }
    int result = ProbeAbsent;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) != LIBUSB_SUCCESS)
            continue;
        if (descriptor.idVendor != vid || descriptor.idProduct != pid)
            continue;
        libusb_device_handle* handle = nullptr;
        const int open = libusb_open(list[i], &handle);
        if (open == LIBUSB_SUCCESS) {
            libusb_close(handle);
            result = ProbeOpens;
            if (detail)
                detail->clear();
            break;
        }
        result = UsbDriverMatch::resultForOpenError(open);
        if (detail)
            *detail = QString::fromLatin1(libusb_error_name(open));
    }
    if (count >= 0)
        libusb_free_device_list(list, 1);
    libusb_exit(context);

    if (result >= ProbeNoDriver) {
        QString service;
        const bool found = findUsbDriver(vid, pid, &service);
        result = UsbDriverMatch::applyDriverService(result, found, service, detail);
    }
    return result;
}

#ifdef Q_OS_WIN

namespace {

// Reads one registry property of a device node as UTF-16 into a zeroed
// buffer of which only `offered` bytes are offered, so the text always
// ends in zero characters however long the property is.
bool readProperty(HDEVINFO set, SP_DEVINFO_DATA* node, DWORD property, char16_t* buffer, DWORD bytes,
                  DWORD offered) {
    std::memset(buffer, 0, bytes);
    return SetupDiGetDeviceRegistryPropertyW(set, node, property, nullptr, reinterpret_cast<PBYTE>(buffer),
                                             offered, nullptr) != FALSE;
}

} // namespace

bool DfuRunner::findUsbDriver(quint16 vid, quint16 pid, QString* service) {
    if (service)
        service->clear();
    const QString pattern = UsbDriverMatch::hardwareIdPattern(vid, pid);
    HDEVINFO set = SetupDiGetClassDevsW(nullptr, L"USB", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return false;
    QList<UsbDriverMatch::DeviceNode> nodes;
    SP_DEVINFO_DATA node{};
    node.cbSize = sizeof node;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &node); ++index) {
        // A list of strings: two zero characters must stay at its end.
        char16_t ids[1024];
        if (!readProperty(set, &node, SPDRP_HARDWAREID, ids, sizeof ids, sizeof ids - 4))
            continue;
        UsbDriverMatch::DeviceNode entry;
        entry.hardwareIds = UsbDriverMatch::splitMultiString(ids, 1024);
        if (entry.hardwareIds.isEmpty())
            continue;
        char16_t name[256];
        entry.serviceRead = readProperty(set, &node, SPDRP_SERVICE, name, sizeof name, sizeof name - 2);
        if (entry.serviceRead)
            entry.service = QString::fromUtf16(name);
        nodes.append(entry);
    }
    SetupDiDestroyDeviceInfoList(set);
    return UsbDriverMatch::findDriver(nodes, pattern, service);
}

#else

// Only Windows binds drivers per device in a way the probe can read; here
// the libusb result always stands.
bool DfuRunner::findUsbDriver(quint16 vid, quint16 pid, QString* service) {
    (void)vid;
    (void)pid;
    if (service)
        service->clear();
    return false;
}

#endif

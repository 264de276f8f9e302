// The runner's USB diagnosis: can the boot loader be opened, and if not,
// which driver holds it.
#include "dfurunner.h"

#include <libusb.h>

#include "usb_driver_match.h"
#include "usb_holder.h"

#ifdef Q_OS_WIN
#include <cstring>

#include <setupapi.h>
#include <windows.h>
#endif

namespace {

// The DFU interface: the first interface of the first configuration that
// has an alternate setting; -1 without one.
int dfuInterface(libusb_device* device) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_config_descriptor(device, 0, &config) != LIBUSB_SUCCESS)
        return -1;
    int number = -1;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        if (config->interface[i].num_altsetting > 0) {
            number = config->interface[i].altsetting[0].bInterfaceNumber;
            break;
        }
    }
    libusb_free_config_descriptor(config);
    return number;
}

// Opens the device and claims its DFU interface, as the engine will: on
// Linux any number of programs may open a device, and another program's
// hold shows only at the claim.
int openAndClaim(libusb_device* device) {
    libusb_device_handle* handle = nullptr;
    int result = libusb_open(device, &handle);
    if (result != LIBUSB_SUCCESS)
        return result;
    const int interface = dfuInterface(device);
    if (interface >= 0) {
        result = libusb_claim_interface(handle, interface);
        if (result == LIBUSB_SUCCESS)
            libusb_release_interface(handle, interface);
    }
    libusb_close(handle);
    return result;
}

// Calls `visit` with each listed device of those ids, in list order, until
// it answers false. False when libusb could not start (`error` set).
template <typename Visit> bool forEachDevice(quint16 vid, quint16 pid, int* error, Visit visit) {
    libusb_context* context = nullptr;
    *error = libusb_init(&context);
    if (*error != LIBUSB_SUCCESS)
        return false;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) != LIBUSB_SUCCESS)
            continue;
        if (descriptor.idVendor == vid && descriptor.idProduct == pid && !visit(list[i]))
            break;
    }
    if (count >= 0)
        libusb_free_device_list(list, 1);
    libusb_exit(context);
    return true;
}

} // namespace

int DfuRunner::probeBootloader(quint16 vid, quint16 pid, QString* detail) {
    int result = ProbeAbsent;
    int initError = 0;
    const bool started = forEachDevice(vid, pid, &initError, [&](libusb_device* device) {
        const int open = openAndClaim(device);
        if (open == LIBUSB_SUCCESS) {
            result = ProbeOpens;
            if (detail)
                detail->clear();
            return false;
        }
        result = UsbDriverMatch::resultForOpenError(open);
        if (detail)
            *detail = QString::fromLatin1(libusb_error_name(open));
        return true;
    });
    if (!started) {
        if (detail)
            *detail = QString::fromLatin1(libusb_error_name(initError));
        return ProbeOpenFailed;
    }

    if (result >= ProbeNoDriver) {
        QString service;
        const bool found = findUsbDriver(vid, pid, &service);
        result = UsbDriverMatch::applyDriverService(result, found, service, detail);
    }
    return result;
}

QStringList DfuRunner::bootloaderHolders(quint16 vid, quint16 pid, const QString& systemRoot) {
    QStringList found;
#ifdef Q_OS_LINUX
    int initError = 0;
    forEachDevice(vid, pid, &initError, [&](libusb_device* device) {
        for (const QString& holder : UsbHolder::holders(systemRoot, libusb_get_bus_number(device),
                                                        libusb_get_device_address(device))) {
            if (!found.contains(holder))
                found << holder;
        }
        return true;
    });
#else
    (void)vid;
    (void)pid;
    (void)systemRoot;
#endif
    return found;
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

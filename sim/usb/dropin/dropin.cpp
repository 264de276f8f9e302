// Start-up of the drop-in libusb-1.0.so.0: puts the devices of the
// configuration file (or one default instrument) on the bus as soon as the
// library is loaded, before the program calls libusb_init.
#include "simconfig.h"
#include "siminstrument.h"
#if ORV_SIM_HAS_BOOTLOADER
#include "simbootloader.h"
#endif

namespace {

struct DropIn {
    DropIn() {
#if ORV_SIM_HAS_BOOTLOADER
        orvsim::registerBootloaderFactory();
#endif
        orvsim::registerInstrumentFactory();
        // Nobody reads the recorder in this process; the [log] file sees
        // every request all the same.
        orvsim::Bus::instance().setRecordLimit(1000);
        orvsim::configureFromEnvironment();
    }
};

const DropIn dropIn;

} // namespace

// Start-up of the drop-in libusb-1.0.so.0: puts the devices of the
// configuration file (or one default instrument) on the bus as soon as the
// library is loaded, before the program calls libusb_init.
#include "simconfig.h"
#include "siminstrument.h"

namespace {

struct DropIn {
    DropIn()
    {
        orvsim::registerInstrumentFactory();
        orvsim::configureFromEnvironment();
    }
};

const DropIn dropIn;

} // namespace

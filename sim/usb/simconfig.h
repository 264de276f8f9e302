// Set-up of the simulated bus from a text file, for the drop-in library: a
// person or a test starts the real program against a chosen instrument with
//   ORV_SIM_CONFIG=/path/to/file LD_LIBRARY_PATH=<build>/sim-libusb program
//
// The file is a list of sections, each "[name]" followed by "key = value"
// lines; "#" starts a comment. Devices are plugged in the order of their
// sections; "[fault]" sections add faults. An empty file gives an empty bus.
//
//   [instrument]            any name registered with registerDeviceFactory
//   model = 0x20            keys are the factory's (see siminstrument.h)
//   firmware = 2.05
//
//   [fault]
//   kind = stall            stall, error, timeout, short, empty, unplug
//   transfer = control      control, bulk, interrupt
//   request = 'u'           bRequest: a number or a quoted character
//   endpoint = 0x81
//   nth = 3                 times = 1   length = 10   device = 1
//
//   [log]
//   file = /tmp/requests.txt  every request appended as one line of text
#pragma once

#include "simbus.h"

#include <string>
#include <vector>

namespace orvsim {

inline constexpr const char* ConfigEnvironmentVariable = "ORV_SIM_CONFIG";

// One "[name]" of the file with its keys; `line` is where it starts.
struct ConfigSection {
    std::string name;
    int line = 0;
    Settings settings;
};

// Splits the text into its sections, in order; false with `error` naming
// the line when the text is not made of sections and "key = value" lines.
bool parseConfigSections(const std::string& text, std::vector<ConfigSection>& sections, std::string& error);
bool readConfigFile(const std::string& path, std::string& text, std::string& error);

// Applies the configuration text to the bus (which should be reset first).
// False with `error` naming the line when the text is bad; then nothing of
// it is applied.
bool configureBus(const std::string& text, std::string& error);
bool configureBusFromFile(const std::string& path, std::string& error);

// The drop-in's set-up: the file named by ORV_SIM_CONFIG, or, without the
// variable, one instrument with its default settings. A bad file ends the
// process with a message on standard error.
void configureFromEnvironment();

// Number parsing for factories: decimal, 0x hexadecimal, or a quoted
// character ('u'). False when `text` is none of these or outside [min, max].
bool parseInteger(const std::string& text, long long min, long long max, long long& value);

} // namespace orvsim

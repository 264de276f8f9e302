// The simulated instrument made from a section of the configuration file:
// its model, firmware, stream and faults, and the boot loader it restarts
// into.

#include "simconfig.h"
#include "siminstrument.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace orvsim {

namespace {

// A comma-separated list of one or more numbers.
bool realList(const std::string& text, std::vector<double>& out) {
    // Collected apart from out, so that a list with one bad item leaves the caller's values as
    // they were.
    std::vector<double> values;
    std::size_t from = 0;
    while (true) {
        const std::size_t comma = text.find(',', from);
        const std::string item =
            text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        char* end = nullptr;
        const double v = std::strtod(item.c_str(), &end);
        // strtod skips blanks before a number but not after it, so "1.5 , 2" needs this loop to
        // pass.
        while (end && (*end == ' ' || *end == '\t'))
            ++end;
        // An item without any number is refused, since strtod would return 0 for it: "1,,2" and a
        // trailing comma as in "1," both fail. So does text after the number, as in "5V".
        if (item.find_first_not_of(" \t") == std::string::npos || !end || *end != '\0')
            return false;
        values.push_back(v);
        if (comma == std::string::npos)
            break;
        // After a final comma this equals the text's length, which substr accepts; the empty item
        // then fails the test above.
        from = comma + 1;
    }
    out = std::move(values);
    return true;
}

// Returns a pointer into f, so the caller can test the key and store the value in one step. Null
// means the key is not a meter field, and the caller goes on to its other keys.
int* meterField(MeterFields& f, const std::string& key) {
    if (key == "meter_status")
        return &f.status;
    if (key == "meter_rate")
        return &f.rate;
    if (key == "meter_bin1")
        return &f.bin1;
    if (key == "meter_bin2")
        return &f.bin2;
    if (key == "meter_gain1")
        return &f.gain1;
    if (key == "meter_gain2")
        return &f.gain2;
    return nullptr;
}

} // namespace

// The factory reads the settings twice: first the boot loader's keys, which must all be gathered
// before its factory can be tried, then the instrument's own. On a bad value it fills error and
// returns null, so no half-configured device comes out.
void registerInstrumentFactory() {
    registerDeviceFactory(
        "instrument", [](const Settings& settings, std::string& error) -> std::shared_ptr<Device> {
            InstrumentConfig c;
            // 0xBB brings up whatever the "bootloader" factory makes (if one is
            // registered) from the keys "bootloader.KEY"; "bootloader = none": nothing.
            Settings loader;
            bool withLoader = true;
            for (const auto& [key, text] : settings) {
                if (key == "bootloader") {
                    if (text != "none") {
                        error = "bad value for bootloader (only none): " + text;
                        return nullptr;
                    }
                    withLoader = false;
                } else if (key.rfind("bootloader.", 0) == 0) {
                    // The prefix is cut off, so "bootloader.KEY" reaches the other factory as
                    // plain "KEY".
                    loader[key.substr(std::strlen("bootloader."))] = text;
                }
            }
            // An empty factory counts as false, so "bootloader = none" skips the whole block and
            // leaves c.bootloader unset, whatever other boot loader keys were given.
            if (DeviceFactory factory = withLoader ? deviceFactory("bootloader") : DeviceFactory()) {
                std::string why;
                // A trial run whose device is thrown away: a wrong boot loader key is reported
                // while the configuration loads, not much later when 0xBB asks for the device.
                if (!factory(loader, why)) {
                    error = "bootloader: " + why;
                    return nullptr;
                }
                // Captures copies, because the lambda outlives these locals. Each call makes a new
                // device from the same keys.
                c.bootloader = [factory, loader] {
                    std::string ignored;
                    return factory(loader, ignored);
                };
            }
            for (const auto& [key, text] : settings) {
                if (key.rfind("bootloader", 0) == 0)
                    continue;
                // Fresh for each key; number() leaves its result here, and the branches read it
                // after number() has returned true, when it is known to fit the range they asked
                // for.
                long long v = 0;
                auto number = [&](long long min, long long max) {
                    if (parseInteger(text, min, max, v))
                        return true;
                    error = "bad value for " + key + ": " + text;
                    return false;
                };
                auto real = [&](double& out) {
                    char* end = nullptr;
                    out = std::strtod(text.c_str(), &end);
                    // The whole text has to be consumed, so "20ms" is refused; the test for empty
                    // text is needed because strtod would stop at once at its end and look
                    // successful.
                    if (end && *end == '\0' && !text.empty())
                        return true;
                    error = "bad value for " + key + ": " + text;
                    return false;
                };
                if (key == "model") {
                    if (!number(0, 255))
                        return nullptr;
                    c.modelCode = static_cast<std::uint8_t>(v);
                } else if (key == "revision") {
                    if (!number(0, 255))
                        return nullptr;
                    c.revision = static_cast<std::uint8_t>(v);
                } else if (key == "firmware") {
                    c.firmwareVersion = text;
                } else if (key == "display_bitmap") {
                    std::ifstream file(text, std::ios::binary);
                    c.displayBitmap.assign(std::istreambuf_iterator<char>(file), {});
                    // An empty file is refused as well as an unreadable one, because an empty
                    // bitmap means the screen the instrument draws itself.
                    if (!file.is_open() || c.displayBitmap.empty()) {
                        error = "cannot read the display bitmap " + text;
                        return nullptr;
                    }
                } else if (key == "frame_period_ms") {
                    double ms = 0;
                    if (!real(ms))
                        return nullptr;
                    // Rounded to whole microseconds: 0.5 becomes 500 and -1 becomes -1000, which
                    // bulkIn() takes as manual release. A value that rounds to 0 gives a frame for
                    // each transfer without waiting.
                    c.framePeriod = std::chrono::microseconds(std::llround(ms * 1000));
                } else if (key == "meter_length") {
                    // The same range that setMeterReplyLength() clamps to; here a value outside it
                    // is an error instead.
                    if (!number(0, 19))
                        return nullptr;
                    c.meterReplyLength = static_cast<int>(v);
                } else if (key == "ch1_vpp" || key == "ch2_vpp" || key == "ch1_dc" || key == "ch2_dc" ||
                           key == "counter_hz") {
                    // A reference to the chosen list, so the parsed values replace it directly;
                    // the last alternative is counter_hz, the one key left by the condition above.
                    std::vector<double>& target = key == "ch1_vpp"   ? c.meter.ch1PeakToPeak
                                                  : key == "ch2_vpp" ? c.meter.ch2PeakToPeak
                                                  : key == "ch1_dc"  ? c.meter.ch1Dc
                                                  : key == "ch2_dc"  ? c.meter.ch2Dc
                                                                     : c.meter.counterHz;
                    if (!realList(text, target)) {
                        error = "bad value for " + key + ": " + text;
                        return nullptr;
                    }
                } else if (int* field = meterField(c.meterFields, key)) {
                    // -1 stays allowed because it means the field is worked out rather than fixed.
                    if (!number(-1, 255))
                        return nullptr;
                    *field = static_cast<int>(v);
                } else if (key.rfind("register.", 0) == 0 || key.rfind("stored.", 0) == 0) {
                    // The first letter is enough, as this branch admits just the two prefixes.
                    const bool stored = key[0] == 's';
                    long long reg = 0;
                    // The register number is checked before the value, so "register.44" is
                    // reported as no such register even if its value is bad too. The check also
                    // keeps the index below inside the 44-byte array.
                    if (!parseInteger(key.substr(key.find('.') + 1), 0, InstrumentRegisterCount - 1, reg)) {
                        error = "no such register: " + key;
                        return nullptr;
                    }
                    if (!number(0, 255))
                        return nullptr;
                    (stored ? c.storedRegisters : c.registers)[static_cast<std::size_t>(reg)] =
                        static_cast<std::uint8_t>(v);
                } else {
                    // Unknown keys are errors, so a misspelt setting does not silently leave a
                    // default in force.
                    error = "unknown key: " + key;
                    return nullptr;
                }
            }
            return std::make_shared<Instrument>(c);
        });
}

} // namespace orvsim

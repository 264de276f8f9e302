// The simulated instrument made from a section of the configuration file:
// its model, firmware, stream and faults, and the boot loader it restarts
// into.

#include "simconfig.h"
#include "siminstrument.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace orvsim {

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
                    loader[key.substr(std::strlen("bootloader."))] = text;
                }
            }
            if (DeviceFactory factory = withLoader ? deviceFactory("bootloader") : DeviceFactory()) {
                std::string why;
                if (!factory(loader, why)) {
                    error = "bootloader: " + why;
                    return nullptr;
                }
                c.bootloader = [factory, loader] {
                    std::string ignored;
                    return factory(loader, ignored);
                };
            }
            for (const auto& [key, text] : settings) {
                if (key.rfind("bootloader", 0) == 0)
                    continue;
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
                } else if (key == "frame_period_ms") {
                    double ms = 0;
                    if (!real(ms))
                        return nullptr;
                    c.framePeriod = std::chrono::microseconds(std::llround(ms * 1000));
                } else if (key == "meter_length") {
                    if (!number(0, 19))
                        return nullptr;
                    c.meterReplyLength = static_cast<int>(v);
                } else if (key == "ch1_vpp" || key == "ch2_vpp" || key == "ch1_dc" || key == "ch2_dc" ||
                           key == "counter_hz") {
                    double& target = key == "ch1_vpp"   ? c.ch1PeakToPeak
                                     : key == "ch2_vpp" ? c.ch2PeakToPeak
                                     : key == "ch1_dc"  ? c.ch1Dc
                                     : key == "ch2_dc"  ? c.ch2Dc
                                                        : c.counterHz;
                    if (!real(target))
                        return nullptr;
                } else if (key.rfind("register.", 0) == 0 || key.rfind("stored.", 0) == 0) {
                    const bool stored = key[0] == 's';
                    long long reg = 0;
                    if (!parseInteger(key.substr(key.find('.') + 1), 0, InstrumentRegisterCount - 1, reg)) {
                        error = "no such register: " + key;
                        return nullptr;
                    }
                    if (!number(0, 255))
                        return nullptr;
                    (stored ? c.storedRegisters : c.registers)[static_cast<std::size_t>(reg)] =
                        static_cast<std::uint8_t>(v);
                } else {
                    error = "unknown key: " + key;
                    return nullptr;
                }
            }
            return std::make_shared<Instrument>(c);
        });
}

} // namespace orvsim

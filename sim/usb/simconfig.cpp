/*
 * Turns configuration text into devices, faults and a request log on the simulated bus. The text
 * is read whole, split into sections, and each section is turned into a local object; the bus is
 * locked and changed once every section has been accepted and the log file is open. Failures
 * travel upwards as false with a message in the caller's string, and the set-up from the
 * environment is where such a message is printed and ends the process.
 */
#include "simconfig.h"

#include "simbus_state.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace orvsim {

namespace {

// The carriage return is in the set so that files with Windows line ends parse the same; text of
// nothing but these characters gives an empty string.
std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    // For " ab " the first kept index is 1 and the last is 2, so the length is 2 - 1 + 1 = 2.
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// Keys that are not given keep the values `f` came with. On failure `f` may be partly filled, so
// the caller must drop it.
bool parseFault(const ConfigSection& section, Fault& f, std::string& error) {
    static const std::map<std::string, FaultKind> kinds = {
        {"stall", FaultKind::Stall},      {"error", FaultKind::Error},      {"timeout", FaultKind::Timeout},
        {"short", FaultKind::ShortReply}, {"empty", FaultKind::EmptyReply}, {"unplug", FaultKind::Unplug}};
    static const std::map<std::string, TransferKind> transfers = {{"control", TransferKind::Control},
                                                                  {"bulk", TransferKind::Bulk},
                                                                  {"interrupt", TransferKind::Interrupt}};
    // Each setter writes through a reference to `f`. The range is checked before the setter runs,
    // and the limits all fit an int, so the narrowing casts lose nothing.
    struct NumberKey {
        const char* name;
        long long min, max;
        std::function<void(long long)> set;
    };
    const NumberKey numbers[] = {
        {"request", -1, 255, [&](long long v) { f.request = static_cast<int>(v); }},
        {"endpoint", -1, 255, [&](long long v) { f.endpoint = static_cast<int>(v); }},
        {"nth", 1, 1 << 30, [&](long long v) { f.nth = static_cast<int>(v); }},
        {"times", 0, 1 << 30, [&](long long v) { f.times = static_cast<int>(v); }},
        {"length", 0, 65535, [&](long long v) { f.length = static_cast<int>(v); }},
        {"device", 0, 1 << 30, [&](long long v) { f.device = static_cast<DeviceId>(v); }},
    };
    const std::string where = "line " + std::to_string(section.line) + ": ";
    for (const auto& [key, value] : section.settings) {
        bool known = false;
        bool ok = false;
        if (key == "kind") {
            known = true;
            auto it = kinds.find(value);
            // `known` is already set here, so a wrong word is reported as a bad value and not as
            // an unknown key.
            if ((ok = it != kinds.end()))
                f.kind = it->second;
        } else if (key == "transfer") {
            known = true;
            auto it = transfers.find(value);
            if ((ok = it != transfers.end()))
                f.transfer = it->second;
        }
        // Also runs after "kind" and "transfer"; no row has those names, so their result stands.
        for (const NumberKey& n : numbers) {
            long long v = 0;
            if (key != n.name)
                continue;
            known = true;
            if ((ok = parseInteger(value, n.min, n.max, v)))
                n.set(v);
        }
        if (!known) {
            error = where + "unknown fault key: " + key;
            return false;
        }
        if (!ok) {
            error = where + "bad value for " + key + ": " + value;
            return false;
        }
    }
    return true;
}

} // namespace

// `value` is written on success alone. Base 0 lets the prefix choose: "0x20" gives 32, "32" gives
// 32, and a leading 0 means octal, so "010" gives 8.
bool parseInteger(const std::string& text, long long min, long long max, long long& value) {
    const std::string t = trim(text);
    long long v = 0;
    if (t.size() == 3 && t.front() == '\'' && t.back() == '\'') {
        // 'u' gives 117. The cast keeps bytes above 127 positive where char is signed.
        v = static_cast<unsigned char>(t[1]);
    } else {
        // Without this test an empty string would pass as 0, since strtoll would stop at once on
        // the terminator.
        if (t.empty())
            return false;
        char* end = nullptr;
        // strtoll sets errno on overflow but does not clear it on success, so an old error would
        // reject a good number.
        errno = 0;
        v = std::strtoll(t.c_str(), &end, 0);
        // The end test refuses trailing text such as "12x", and text with no digits at all.
        if (errno || !end || *end != '\0')
            return false;
    }
    if (v < min || v > max)
        return false;
    value = v;
    return true;
}

bool parseConfigSections(const std::string& text, std::vector<ConfigSection>& sections, std::string& error) {
    sections.clear();
    std::istringstream in(text);
    std::string raw;
    for (int line = 1; std::getline(in, raw); ++line) {
        // Everything from the first '#' goes, even inside quotes, so a value cannot contain that
        // character.
        const std::string s = trim(raw.substr(0, raw.find('#')));
        if (s.empty())
            continue;
        if (s.front() == '[') {
            if (s.back() != ']' || s.size() < 3) {
                error = "line " + std::to_string(line) + ": bad section: " + s;
                return false;
            }
            sections.push_back({trim(s.substr(1, s.size() - 2)), line, {}});
            continue;
        }
        const auto eq = s.find('=');
        // A setting before the first section has nowhere to go, and `sections.back()` below needs
        // a section to exist.
        if (eq == std::string::npos || sections.empty()) {
            error = "line " + std::to_string(line) + ": expected [section] or key = value: " + s;
            return false;
        }
        // The first '=' splits the line, so "file = a=b" gives the value "a=b". A key repeated
        // within a section keeps its last value.
        sections.back().settings[trim(s.substr(0, eq))] = trim(s.substr(eq + 1));
    }
    return true;
}

bool configureBus(const std::string& text, std::string& error) {
    std::vector<ConfigSection> sections;
    if (!parseConfigSections(text, sections, error))
        return false;

    // Build everything first, so a bad file changes nothing.
    std::vector<std::shared_ptr<Device>> devices;
    std::vector<Fault> faults;
    std::string logPath;
    for (const ConfigSection& section : sections) {
        // "fault" and "log" are tested before the factories, so a device registered under either
        // name cannot be reached from a file.
        if (section.name == "fault") {
            Fault f;
            if (!parseFault(section, f, error))
                return false;
            faults.push_back(f);
        } else if (section.name == "log") {
            auto it = section.settings.find("file");
            if (it == section.settings.end() || section.settings.size() != 1) {
                error = "line " + std::to_string(section.line) + ": [log] takes one key, file";
                return false;
            }
            // With several [log] sections the last path wins.
            logPath = it->second;
        } else {
            DeviceFactory factory = deviceFactory(section.name);
            if (!factory) {
                error = "line " + std::to_string(section.line) + ": unknown device: " + section.name;
                return false;
            }
            std::string why;
            // A null device is the factory's sign of failure; `why` then supplies the end of the
            // message.
            std::shared_ptr<Device> d = factory(section.settings, why);
            if (!d) {
                error = "line " + std::to_string(section.line) + ": [" + section.name + "] " + why;
                return false;
            }
            devices.push_back(std::move(d));
        }
    }
    std::FILE* log = nullptr;
    // The last step that can fail, still ahead of any change to the bus. Append mode keeps what
    // earlier runs wrote.
    if (!logPath.empty() && !(log = std::fopen(logPath.c_str(), "a"))) {
        error = "cannot open the request log " + logPath;
        return false;
    }

    Bus& bus = Bus::instance();
    // Held to the end of the function, so other threads that take this lock never see half of the
    // configuration.
    auto l = bus.lock();
    for (std::shared_ptr<Device>& d : devices)
        bus.plug(std::move(d));
    for (const Fault& f : faults)
        bus.addFault(f);
    // The bus state takes over the open file, and the one it held is closed first. Without a [log]
    // section the current log stays in use.
    if (log) {
        if (bus.state().logFile)
            std::fclose(bus.state().logFile);
        bus.state().logFile = log;
    }
    return true;
}

bool readConfigFile(const std::string& path, std::string& text, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::stringstream content;
    // An empty file makes this insertion set the fail bit on `content`, which is not tested:
    // `text` is then empty and the read still succeeds.
    content << in.rdbuf();
    text = content.str();
    return true;
}

bool configureBusFromFile(const std::string& path, std::string& error) {
    std::string text;
    return readConfigFile(path, text, error) && configureBus(text, error);
}

void configureFromEnvironment() {
    std::string error;
    const char* path = std::getenv(ConfigEnvironmentVariable);
    // A variable set to nothing counts as unset and gives the default instrument, whereas a named
    // but empty file gives a bus with no devices added.
    const bool ok = path && *path ? configureBusFromFile(path, error) : configureBus("[instrument]\n", error);
    if (!ok) {
        std::fprintf(stderr, "simulated libusb: %s: %s\n", path && *path ? path : "default set-up",
                     error.c_str());
        std::exit(2);
    }
}

} // namespace orvsim

/*
 * Parses the set-up text into sections and turns them into an instrument and a line configuration.
 * The result is built in a local set-up that reaches the caller only on success, so an error
 * leaves the caller's set-up as it was. The first section that fails ends the work with its
 * message.
 */
#include "serialsetup.h"

#include "simconfig.h"

#include <cstdlib>

namespace orvsim {

namespace {

bool parseReal(const std::string& text, double& out) {
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    // The whole text must be a number: 11.52 passes, while an empty text or 11.52x does not.
    return !text.empty() && end && *end == '\0';
}

bool applySerialKeys(const ConfigSection& section, SerialConfig& c, std::string& error) {
    // Errors name the line of the section, not that of the key.
    const std::string where = "line " + std::to_string(section.line) + ": [serial] ";
    // Values are stored before ok is tested, so after a failure c may hold a rejected one; the
    // caller then discards the whole config. An unknown key is an error and is not passed over.
    for (const auto& [key, text] : section.settings) {
        long long v = 0;
        double real = 0;
        bool ok = true;
        if (key == "bytes_per_ms") {
            ok = parseReal(text, real) && real > 0;
            c.bytesPerMs = real;
        } else if (key == "frame_gap_ms") {
            ok = parseInteger(text, 0, 60000, v);
            c.frameGap = std::chrono::milliseconds(v);
        } else if (key == "roll_triplet_us") {
            ok = parseInteger(text, -1, 10000000, v);
            c.rollTripletPeriod = std::chrono::microseconds(v);
        } else if (key == "stream_at_start" || key == "pause_mid_frame") {
            ok = parseInteger(text, 0, 1, v);
            (key == "stream_at_start" ? c.streamAtStart : c.faults.pauseMidFrame) = v != 0;
        } else if (key == "register_reply_length") {
            ok = parseInteger(text, 0, InstrumentRegisterCount, v);
            c.faults.registerReplyLength = static_cast<int>(v);
        } else if (key == "reply_delay_ms") {
            ok = parseInteger(text, 0, 60000, v);
            c.faults.replyDelay = std::chrono::milliseconds(v);
        } else if (key == "meter_split_at") {
            // The full meter reply is 19 bytes long, hence the upper limit.
            ok = parseInteger(text, 0, 19, v);
            c.faults.meterSplitAt = static_cast<int>(v);
        } else if (key == "meter_split_pause_ms") {
            ok = parseInteger(text, 0, 60000, v);
            c.faults.meterSplitPause = std::chrono::milliseconds(v);
        } else if (key == "upload_ready" || key == "upload_done") {
            // A byte (a number or a quoted character), or none: withheld.
            ok = text == "none" || parseInteger(text, 0, 255, v);
            (key == "upload_ready" ? c.faults.uploadReadyReply : c.faults.uploadDoneReply) =
                text == "none" ? NoReply : static_cast<int>(v);
        } else if (key == "upload_done_delay_ms") {
            ok = parseInteger(text, 0, 60000, v);
            c.faults.uploadDoneDelay = std::chrono::milliseconds(v);
        } else {
            error = where + "unknown key: " + key;
            return false;
        }
        if (!ok) {
            error = where + "bad value for " + key + ": " + text;
            return false;
        }
    }
    return true;
}

} // namespace

bool serialSetupFromText(const std::string& text, SerialSetup& setup, std::string& error) {
    std::vector<ConfigSection> sections;
    if (!parseConfigSections(text, sections, error))
        return false;
    SerialSetup made;
    for (const ConfigSection& section : sections) {
        // Each [serial] section works on the same config, so a value in a later one replaces an
        // earlier one.
        if (section.name == "serial") {
            if (!applySerialKeys(section, made.config, error))
                return false;
        } else if (section.name == "instrument" && !made.instrument) {
            // Looked up only when a section asks for it, so a text without [instrument] needs no
            // registered factory.
            const DeviceFactory factory = deviceFactory("instrument");
            if (!factory) {
                error = "no instrument factory registered";
                return false;
            }
            std::string why;
            // The cast gives null when the factory made nothing and also when it made another kind
            // of device; both end as an error.
            made.instrument = std::dynamic_pointer_cast<Instrument>(factory(section.settings, why));
            if (!made.instrument) {
                error = "line " + std::to_string(section.line) + ": [instrument] " + why;
                return false;
            }
        }
    }
    // With no [instrument] section a default instrument is made, so setup.instrument is set on
    // every success.
    if (!made.instrument)
        made.instrument = std::make_shared<Instrument>();
    setup = std::move(made);
    return true;
}

} // namespace orvsim

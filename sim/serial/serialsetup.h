// The serial simulator's set-up from the drop-in's set-up file (format in
// simconfig.h), so one file describes the instrument on either link: the
// first [instrument] section makes the instrument, with the keys of the
// simulated bus (siminstrument.h), and a [serial] section sets the line:
//
//   [serial]
//   bytes_per_ms = 11.52        line speed (115200 baud)
//   frame_gap_ms = 0            pause between two streamed frames
//   roll_triplet_us = -1        roll mode pace; -1: the time base's own
//   stream_at_start = 1         streams until the first 'p'
//   register_reply_length = 44  bytes of the 'u' reply
//   reply_delay_ms = 0          every reply leaves this late
//   pause_mid_frame = 0         'p' cuts the frame on the wire
//   meter_split_at = 0          a meter reply leaves in two parts: this many
//   meter_split_pause_ms = 0    bytes, this pause, then the rest
//   upload_ready = 'G'          the waveform upload's ready byte; none: withheld
//   upload_done = 'T'           its done byte; none: withheld
//   upload_done_delay_ms = 0    the done byte leaves this much later
//
// Sections that mean something only on a USB bus ([fault], [log], other
// devices) are passed over.
#pragma once

#include "simserial.h"

#include <memory>
#include <string>

namespace orvsim {

struct SerialSetup {
    std::shared_ptr<Instrument> instrument;
    SerialConfig config;
};

// False with `error` naming the line when the text or a key is bad. Needs
// registerInstrumentFactory() to have run.
bool serialSetupFromText(const std::string& text, SerialSetup& setup, std::string& error);

} // namespace orvsim

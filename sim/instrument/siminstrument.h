// The simulated instrument: one device on the simulated USB bus that answers
// the instrument's vendor requests, streams sample frames on bulk IN 0x81 and
// takes the custom waveform on bulk OUT 0x01.
//
// Its state is guarded by the bus lock (simbus.h); every public function
// takes it, so tests may call them from any thread.
#pragma once

#include "simbus.h"
#include "simmeter.h"
#include "simsniffer.h"

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace orvsim {

inline constexpr std::uint16_t InstrumentVendorId = 0x16D0;
inline constexpr std::uint16_t InstrumentProductId = 0x06F9;
inline constexpr int InstrumentRegisterCount = 44;
inline constexpr int ScopeFrameLength = 770;
inline constexpr int WaveformLength = 256;

using RegisterBlock = std::array<std::uint8_t, InstrumentRegisterCount>;

// A plausible scope set-up: running, scope display, auto trigger.
RegisterBlock defaultRegisters();

struct InstrumentConfig {
    std::uint8_t modelCode = 0x10;        // low byte of bcdDevice
    std::uint8_t revision = 0x01;         // high byte of bcdDevice
    std::string firmwareVersion = "2.98"; // the 'a' reply (its first four bytes); the latest release
    // Time between two frames on bulk IN. Zero: a frame for every transfer
    // at once. Negative: frames only as releaseFrames() allows (tests).
    std::chrono::microseconds framePeriod = std::chrono::milliseconds(20);
    RegisterBlock registers = defaultRegisters();
    RegisterBlock storedRegisters = defaultRegisters(); // what 'k' restores
    int meterReplyLength = 19; // 19: full layout; 4..18: the shorter layout, cut to this length
    MeterInputs meter;         // what the meter measures
    MeterFields meterFields;   // reply fields a test fixes
    SnifferTraffic sniffer = defaultSnifferTraffic();
    // What 0xBB puts on the bus after the instrument has left it (null:
    // nothing); the boot loader's simulation sets this.
    std::function<std::shared_ptr<Device>()> bootloader;
    std::chrono::milliseconds bootloaderLeaveDelay{20};
    std::chrono::milliseconds bootloaderAppearDelay{200};
    // What 'C' serves, chunk by chunk: empty for the screen the instrument
    // draws itself (a 128 x 64 1-bit BMP); any bytes otherwise.
    std::vector<std::uint8_t> displayBitmap;
};

class Instrument : public Device {
public:
    explicit Instrument(InstrumentConfig config = {});

    // Set-up and observation (thread-safe). A libusb context reads the
    // descriptor when it first lists the device: change the model before
    // plugging, or unplug and plug again.
    void setModel(std::uint8_t modelCode, std::uint8_t revision);
    void setFirmwareVersion(const std::string& version);
    void setFramePeriod(std::chrono::microseconds period);
    void releaseFrames(int count); // with a negative frame period
    void setRegister(int number, std::uint8_t value);
    std::uint8_t registerValue(int number) const;
    RegisterBlock registers() const;
    void setStoredRegisters(const RegisterBlock& block);
    void setMeterReplyLength(int length);
    void setMeterInputs(const MeterInputs& inputs); // from the next reading on
    void setMeterFields(const MeterFields& fields);
    void setSnifferTraffic(const SnifferTraffic& traffic); // from the next run on
    // Frames sent on bulk IN before anything else, as they stand (any
    // length), one a transfer; not in meter mode.
    void injectFrame(const std::vector<std::uint8_t>& frame);
    void setBootloader(std::function<std::shared_ptr<Device>()> factory);
    void setDisplayBitmap(std::vector<std::uint8_t> bytes); // empty: the drawn screen

    std::uint32_t framesSent() const;                   // frames sent on any stream
    std::uint8_t frameCounter() const;                  // byte 768 of the last frame
    std::vector<std::uint8_t> uploadedWaveform() const; // last bulk OUT on 0x01
    std::vector<std::uint8_t> customWaveform() const;   // what 'e' kept
    int leaveCount() const;                             // 'd' requests seen
    bool acquisitionStopped() const;                    // register 11 bit 4
    // The picture as the last read from chunk 0 on received it, and
    // register 7 as it stood at each of its chunks.
    std::vector<std::uint8_t> servedDisplayBitmap() const;
    std::vector<std::uint8_t> displayChunkRegister7() const;

    // Pure content generators, for tests that check what arrived.
    static std::vector<std::uint8_t> scopeFrame(std::uint8_t counter, std::uint8_t writeIndex);
    static int snifferFrameLength(std::uint8_t modelCode);
    // The whole BMP file that 'C' serves now. A running scope view redraws
    // its screen between two chunks, so a read that does not stop it first
    // gets a torn picture.
    std::vector<std::uint8_t> displayBitmap() const;
    std::vector<std::uint8_t> meterReply() const; // what 'm' answers now

    // One command of the instrument, as any front end delivers it (USB: a
    // vendor request; a serial front end maps its command bytes here): sets
    // `answer` to the full reply and returns 0, or a negative libusb error
    // (PIPE: an unknown command).
    int command(std::uint8_t code, std::uint16_t value, std::uint16_t index,
                std::vector<std::uint8_t>& answer);
    // The next frame for any stream, at the front end's own pace: a scope or
    // sniffer frame as the registers say (a stopped instrument repeats the
    // frame it holds); empty in meter mode. Counts in framesSent().
    std::vector<std::uint8_t> acquire();

    // The next acquisition as a serial front end streams it: the 768 sample
    // bytes of a scope frame (CH1, CH2, logic), or empty while the instrument
    // is in meter mode or runs the sniffer, neither of which the serial
    // stream carries. Counts as a frame sent.
    std::vector<std::uint8_t> serialFrame();
    bool slowTimeBase() const; // the time-base register selects roll mode

    // Device.
    DeviceDescriptor descriptor() const override;
    std::string stringDescriptor(std::uint8_t index) const override;
    int control(const ControlSetup& setup, std::vector<std::uint8_t>& data) override;
    int bulkOut(std::uint8_t endpoint, const std::vector<std::uint8_t>& data) override;
    int bulkIn(std::uint8_t endpoint, std::size_t maxLength, std::vector<std::uint8_t>& data,
               Clock::time_point now, Clock::time_point& retryAt) override;
    ResetResult reset() override;

private:
    bool meterMode() const;
    bool snifferRunning() const;
    std::vector<std::uint8_t> nextFrame();
    std::vector<std::uint8_t> snifferFrame();
    void autoSetup();

    InstrumentConfig config_;
    RegisterBlock regs_;
    Clock::time_point nextFrameAt_{};
    int frameCredits_ = 0;
    std::uint32_t framesSent_ = 0;
    std::uint8_t counter_ = 0;
    std::uint8_t writeIndex_ = 0;
    bool singleDone_ = false;
    bool forceOne_ = false;
    std::vector<std::uint8_t> heldFrame_;
    std::vector<std::uint8_t> uploaded_;
    std::vector<std::uint8_t> custom_;
    int leaves_ = 0;
    MeterModel meter_;
    SnifferCapture sniffer_;
    std::deque<std::vector<std::uint8_t>> injectedFrames_;
    std::uint32_t screenPhase_ = 0;
    std::vector<std::uint8_t> served_;
    std::vector<std::uint8_t> chunkRegister7_;
    bool snifferPaused_ = false;
};

// Registers the "instrument" factory of the configuration file. Keys: model,
// revision, firmware, frame_period_ms (may be fractional; negative: manual),
// meter_length, register.N (0..43), stored.N; the meter inputs ch1_vpp,
// ch2_vpp, ch1_dc, ch2_dc, counter_hz (a comma-separated list: one value a
// reading, in turn); the reply fields meter_status, meter_rate, meter_bin1,
// meter_bin2, meter_gain1, meter_gain2 (-1: worked out); bootloader.KEY (keys of the "bootloader" factory,
// for the device that 0xBB brings up) or bootloader = none.
void registerInstrumentFactory();

} // namespace orvsim

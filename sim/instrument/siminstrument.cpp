/*
 * Plays an instrument on the simulated USB bus around one block of register bytes. Vendor requests
 * pass through control() into command(), which reads or changes those registers, while bulkIn()
 * and serialFrame() get their frames from acquire(). The registers decide what acquire() yields:
 * nothing in meter mode, otherwise a sniffer frame or a scope frame. A waveform taken by bulkOut()
 * waits until a later 'e' keeps it. The state is shared under the bus lock, and calls nest while
 * holding it (command() draws the screen through displayBitmap()), so that lock has to allow a
 * second take by the same thread.
 */
#include "siminstrument.h"

#include "simconfig.h"

#include <libusb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace orvsim {

namespace {

// Register numbers and bits the instrument acts on.
constexpr int RegSampling = 0;
constexpr int RegTrigger = 5;
constexpr int RegCursor = 6;
constexpr int RegDisplay = 7;
constexpr int RegFft = 8;
constexpr int RegStatus = 11;
constexpr int RegGainCh1 = 12;
constexpr int RegGainCh2 = 13;
constexpr int RegPostTrigger = 22;
constexpr int RegProtocol = 32;
constexpr int RegAwgFrequency = 40;
constexpr std::uint8_t StatusSniffer = 0x08;
// While the sniffer runs this bit does not mean a stop, so snifferPaused_ carries the pause
// separately.
constexpr std::uint8_t StatusStopped = 0x10;
constexpr std::uint8_t DisplayModeBits = 0xE0; // register 8: scope, XY, FFT; none = meter mode
constexpr int SlowTimeBase = 11;
constexpr int WriteIndexStep = 16; // samples a slow acquisition adds per frame

constexpr std::uint8_t EndpointIn = 0x81;
constexpr std::uint8_t EndpointOut = 0x01;

constexpr int SineSamples = 64;   // CH1 period in samples: frequency bin 4
constexpr int SquareSamples = 32; // CH2 period: bin 8

constexpr int BitmapWidth = 128;
constexpr int BitmapHeight = 64;
constexpr int BitmapOffset = 62;
constexpr int ChunkLength = 64;
constexpr int RegisterReplyLength = 64;

void put16(std::vector<std::uint8_t>& v, std::size_t at, std::uint16_t x) {
    v[at] = static_cast<std::uint8_t>(x & 0xFF);
    v[at + 1] = static_cast<std::uint8_t>(x >> 8);
}

void put32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
    put16(v, at, static_cast<std::uint16_t>(x & 0xFFFF));
    put16(v, at + 2, static_cast<std::uint16_t>(x >> 16));
}

// Centre 128, swing 96, so results stay within 32 to 224 and never clip: i = 16 gives 224, i = 48
// gives 32. The argument may run past one period, as the sine repeats every 64.
std::uint8_t sineSample(int i) {
    return static_cast<std::uint8_t>(std::lround(128 + 96 * std::sin(2 * M_PI * i / SineSamples)));
}

} // namespace

// Registers not set here are zero. That matters for register 11, where zero means running with the
// sniffer off. Register 8 must keep one of its top three bits set, or the instrument would start
// in meter mode and stream nothing.
RegisterBlock defaultRegisters() {
    RegisterBlock r{};
    r[0] = 8;    // time base
    r[1] = 0x01; // CH1 on
    r[2] = 0x01; // CH2 on
    r[3] = 0x03; // logic on, pull position 0
    r[4] = 0xFF; // all logic bits shown
    r[5] = 0x84; // auto trigger, rising edge
    r[6] = 0x20; // time cursors shown
    r[7] = 0x02; // grid lines
    r[8] = 0x20; // scope display
    r[12] = 2;
    r[13] = 2;
    r[15] = 32;
    r[16] = 96;
    r[17] = 32;
    r[18] = 96;
    r[19] = 32;
    r[20] = 96;
    r[22] = 128; // post-trigger count 128
    r[25] = 128;
    r[26] = 160;
    r[27] = 96;
    r[28] = 24;
    r[29] = 0xC0; // channel positions 0
    r[30] = 0xC0;
    r[34] = 255;
    r[35] = 16;
    r[36] = 0xE0; // 1 V amplitude
    r[37] = 1;    // sine
    r[38] = 128;
    const std::uint32_t hz100 = 100000; // 1000 Hz
    // Low byte first: 100000 is 0x000186A0, so registers 40 to 43 become A0, 86, 01, 00. The 'c'
    // command stores its frequency in the same order.
    for (int i = 0; i < 4; ++i)
        r[static_cast<std::size_t>(RegAwgFrequency + i)] = static_cast<std::uint8_t>(hz100 >> (8 * i));
    return r;
}

// regs_ is filled from the member config_, not from the parameter, which has been moved from by
// then. This relies on config_ being declared before regs_ in the class. The meter and sniffer
// models get copies, so later changes to them go through the setters.
Instrument::Instrument(InstrumentConfig config) : config_(std::move(config)), regs_(config_.registers) {
    meter_.inputs = config_.meter;
    meter_.fields = config_.meterFields;
    meter_.replyLength = config_.meterReplyLength;
    sniffer_.traffic = config_.sniffer;
}

// ---- Set-up and observation.

void Instrument::setModel(std::uint8_t modelCode, std::uint8_t revision) {
    auto l = Bus::instance().lock();
    config_.modelCode = modelCode;
    config_.revision = revision;
}

void Instrument::setFirmwareVersion(const std::string& version) {
    auto l = Bus::instance().lock();
    config_.firmwareVersion = version;
}

void Instrument::setFramePeriod(std::chrono::microseconds period) {
    auto l = Bus::instance().lock();
    config_.framePeriod = period;
    // The zero time point means "no schedule yet", so bulkIn() starts the new pace at its next
    // call instead of waiting for a time set by the old period.
    nextFrameAt_ = {};
    Bus::instance().notify();
}

void Instrument::releaseFrames(int count) {
    auto l = Bus::instance().lock();
    // Credits add up over several calls; a negative count is taken as zero and cannot withdraw
    // frames already granted.
    frameCredits_ += std::max(count, 0);
    Bus::instance().notify();
}

// Sets the bare value, with none of the side effects of command 'b': clearing the sniffer bit here
// does not restart the capture. Numbers outside 0 to 43 change nothing.
void Instrument::setRegister(int number, std::uint8_t value) {
    auto l = Bus::instance().lock();
    if (number >= 0 && number < InstrumentRegisterCount)
        regs_[static_cast<std::size_t>(number)] = value;
    Bus::instance().notify();
}

std::uint8_t Instrument::registerValue(int number) const {
    auto l = Bus::instance().lock();
    return number >= 0 && number < InstrumentRegisterCount ? regs_[static_cast<std::size_t>(number)] : 0;
}

RegisterBlock Instrument::registers() const {
    auto l = Bus::instance().lock();
    return regs_;
}

// The running registers stay as they are until a 'k' command copies this block over them.
void Instrument::setStoredRegisters(const RegisterBlock& block) {
    auto l = Bus::instance().lock();
    config_.storedRegisters = block;
}

void Instrument::setMeterReplyLength(int length) {
    auto l = Bus::instance().lock();
    config_.meterReplyLength = std::clamp(length, 0, 19);
    // The meter model works from its own copy of the length, so both have to change together.
    meter_.replyLength = config_.meterReplyLength;
}

void Instrument::setMeterInputs(const MeterInputs& inputs) {
    auto l = Bus::instance().lock();
    meter_.inputs = inputs;
}

void Instrument::setMeterFields(const MeterFields& fields) {
    auto l = Bus::instance().lock();
    meter_.fields = fields;
}

void Instrument::setSnifferTraffic(const SnifferTraffic& traffic) {
    auto l = Bus::instance().lock();
    sniffer_.traffic = traffic;
}

void Instrument::injectFrame(const std::vector<std::uint8_t>& frame) {
    auto l = Bus::instance().lock();
    injectedFrames_.push_back(frame);
    Bus::instance().notify();
}

void Instrument::setBootloader(std::function<std::shared_ptr<Device>()> factory) {
    auto l = Bus::instance().lock();
    config_.bootloader = std::move(factory);
}

std::uint32_t Instrument::framesSent() const {
    auto l = Bus::instance().lock();
    return framesSent_;
}

std::uint8_t Instrument::frameCounter() const {
    auto l = Bus::instance().lock();
    return counter_;
}

std::vector<std::uint8_t> Instrument::uploadedWaveform() const {
    auto l = Bus::instance().lock();
    return uploaded_;
}

std::vector<std::uint8_t> Instrument::customWaveform() const {
    auto l = Bus::instance().lock();
    return custom_;
}

int Instrument::leaveCount() const {
    auto l = Bus::instance().lock();
    return leaves_;
}

bool Instrument::acquisitionStopped() const {
    auto l = Bus::instance().lock();
    return (regs_[RegStatus] & StatusStopped) != 0;
}

// Takes no lock itself; command() and acquire() call it with the lock already held. Meter mode is
// the absence of all three display bits, so register 8 = 0x20 is not meter mode, whereas 0x1F is.
bool Instrument::meterMode() const {
    return (regs_[RegFft] & DisplayModeBits) == 0;
}

bool Instrument::snifferRunning() const {
    return (regs_[RegStatus] & StatusSniffer) != 0;
}

// ---- Content.

std::vector<std::uint8_t> Instrument::scopeFrame(std::uint8_t counter, std::uint8_t writeIndex) {
    // Three blocks of 256 samples (CH1, CH2, logic), then the counter at 768 and the write index
    // at 769. The result depends on the two arguments alone, so a test can rebuild a received
    // frame from its last two bytes.
    std::vector<std::uint8_t> f(ScopeFrameLength);
    for (int i = 0; i < 256; ++i) {
        const auto k = static_cast<std::size_t>(i);
        // Each count moves the sine 4 samples on, so successive frames differ and the pattern
        // returns after 16 frames.
        f[k] = sineSample(i + 4 * counter);
        // Half a period is 16 samples: with counter 0, samples 0 to 15 are 56 and samples 16 to 31
        // are 200. Each count shifts the square by 2 samples.
        f[256 + k] = ((i + 2 * counter) / (SquareSamples / 2)) % 2 ? 200 : 56;
        // A ramp that wraps at 256 and starts at the counter, so the first logic byte equals byte
        // 768.
        f[512 + k] = static_cast<std::uint8_t>(counter + i);
    }
    f[768] = counter;
    f[769] = writeIndex;
    return f;
}

int Instrument::snifferFrameLength(std::uint8_t modelCode) {
    return modelCode >= 0x20 && modelCode <= 0x2F ? 2569 : 1289;
}

// The modes are gathered from the registers afresh for each frame, so a change to the protocol,
// circular or single setting reaches the capture with the next frame.
std::vector<std::uint8_t> Instrument::snifferFrame() {
    SnifferModes modes;
    modes.protocol = regs_[RegProtocol];
    modes.circular = (regs_[RegTrigger] & 0x10) != 0;
    modes.single = (regs_[RegCursor] & 0x80) != 0;
    modes.paused = snifferPaused_;
    bool filled = false;
    std::vector<std::uint8_t> f = sniffer_.frame(snifferFrameLength(config_.modelCode), modes, filled);
    if (filled) { // single mode: the run ends with a full ring, as a stop would
        snifferPaused_ = true;
        regs_[RegStatus] = static_cast<std::uint8_t>(regs_[RegStatus] | StatusStopped);
    }
    return f;
}

// The caller holds the lock. The sniffer is tested first because it runs with the stopped bit set;
// the other way round, a sniffing instrument would repeat an old scope frame.
std::vector<std::uint8_t> Instrument::nextFrame() {
    if (snifferRunning())
        return snifferFrame();
    const bool stopped = (regs_[RegStatus] & StatusStopped) != 0;
    // Three things must hold to repeat: stopped, no forced acquisition pending, and a frame to
    // hold. An instrument stopped before its first frame therefore still acquires one.
    if (stopped && !forceOne_ && !heldFrame_.empty())
        return heldFrame_; // a stopped instrument repeats the frame it holds
    // One 'h' buys one acquisition; with the flag left set, a stopped instrument would keep
    // producing new frames.
    forceOne_ = false;
    ++counter_;
    const bool slow = regs_[RegSampling] >= SlowTimeBase || (regs_[RegCursor] & 0x01);
    // The index grows by 16 a frame and wraps to 0 after 16 frames, as 256 does not fit the byte.
    // A fast time base puts it back to 0, so the next slow run starts at 16.
    writeIndex_ = slow ? static_cast<std::uint8_t>(writeIndex_ + WriteIndexStep) : 0;
    heldFrame_ = scopeFrame(counter_, writeIndex_);
    // The stopped bit is set after the frame is built, so this frame still goes out as new and
    // later calls repeat it until 'g' or 'h'.
    if ((regs_[RegTrigger] & 0x07) == 0x03) // single: one acquisition, then stop
        regs_[RegStatus] = static_cast<std::uint8_t>(regs_[RegStatus] | StatusStopped);
    return heldFrame_;
}

// Holds the lock over both the sniffer test and acquire(), so that the mode cannot change between
// them. A refused sniffer frame is not acquired, so it neither advances the capture nor counts as
// sent.
std::vector<std::uint8_t> Instrument::serialFrame() {
    auto l = Bus::instance().lock();
    if (snifferRunning())
        return {};
    std::vector<std::uint8_t> f = acquire();
    // Cuts the counter and write index off the 770 bytes; an empty frame stays empty rather than
    // growing into 768 zeros.
    if (!f.empty())
        f.resize(3 * 256);
    return f;
}

bool Instrument::slowTimeBase() const {
    auto l = Bus::instance().lock();
    return regs_[RegSampling] >= SlowTimeBase;
}

void Instrument::setDisplayBitmap(std::vector<std::uint8_t> bytes) {
    auto l = Bus::instance().lock();
    config_.displayBitmap = std::move(bytes);
}

std::vector<std::uint8_t> Instrument::servedDisplayBitmap() const {
    auto l = Bus::instance().lock();
    return served_;
}

std::vector<std::uint8_t> Instrument::displayChunkRegister7() const {
    auto l = Bus::instance().lock();
    return chunkRegister7_;
}

// Draws the picture anew on each call unless fixed bytes were configured, which are served
// unchecked for format. It depends on screenPhase_ but does not advance it; command 'C' does that.
std::vector<std::uint8_t> Instrument::displayBitmap() const {
    auto l = Bus::instance().lock();
    if (!config_.displayBitmap.empty())
        return config_.displayBitmap;
    // BMP rows are padded to 4 bytes: 128 pixels give 159 / 32 = 4 words, or 16 bytes. The file is
    // then 62 + 16 * 64 = 1086 bytes, where 62 is the 14-byte file header, the 40-byte info header
    // and two 4-byte palette entries.
    const int rowBytes = (BitmapWidth + 31) / 32 * 4;
    const int size = BitmapOffset + rowBytes * BitmapHeight;
    std::vector<std::uint8_t> b(static_cast<std::size_t>(size));
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, static_cast<std::uint32_t>(size));
    put32(b, 10, BitmapOffset);
    put32(b, 14, 40);
    put32(b, 18, BitmapWidth);
    put32(b, 22, BitmapHeight);
    put16(b, 26, 1);
    put16(b, 28, 1);
    put32(b, 34, static_cast<std::uint32_t>(rowBytes * BitmapHeight));
    put32(b, 38, 2835);
    put32(b, 42, 2835);
    put32(b, 46, 2);
    put32(b, 50, 2);
    // Palette: 0 white paper, 1 dark ink.
    b[54] = b[55] = b[56] = 0xFF;
    // Palette entries are stored blue, green, red, so the ink is a dark blue. The fourth byte of
    // each entry stays zero from the vector's construction.
    b[58] = 0x40;
    b[59] = 0x20;
    b[60] = 0x10;
    auto set = [&](int x, int y) { // y from the top
        if (x < 0 || x >= BitmapWidth || y < 0 || y >= BitmapHeight)
            return;
        // A positive BMP height means the bottom row comes first: y = 0 lands in file row 63, at
        // byte 62 + 63 * 16 = 1070. The leftmost pixel is the top bit of its byte.
        const std::size_t row = static_cast<std::size_t>(BitmapOffset + (BitmapHeight - 1 - y) * rowBytes);
        b[row + static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    };
    for (int x = 0; x < BitmapWidth; ++x) {
        set(x, 0);
        set(x, BitmapHeight - 1);
        set(x, (255 - sineSample(2 * x + 4 * int(screenPhase_))) / 4); // the CH1 trace as the screen shows it
    }
    for (int y = 0; y < BitmapHeight; ++y) {
        set(0, y);
        set(BitmapWidth - 1, y);
    }
    return b;
}

std::vector<std::uint8_t> Instrument::meterReply() const {
    auto l = Bus::instance().lock();
    return meter_.peek(regs_);
}

// The caller holds the lock. In the trigger register just the low three bits change: 0x83 becomes
// 0x84, so a single-shot set-up turns into auto trigger while the upper bits are kept.
void Instrument::autoSetup() {
    regs_[RegSampling] = 6;
    regs_[RegGainCh1] = 2;
    regs_[RegGainCh2] = 2;
    regs_[14] = 0;
    regs_[25] = 128;
    regs_[29] = 0xC0;
    regs_[30] = 0xC0;
    regs_[RegTrigger] = static_cast<std::uint8_t>((regs_[RegTrigger] & ~0x07) | 0x04);
}

// ---- Device.

DeviceDescriptor Instrument::descriptor() const {
    DeviceDescriptor d;
    d.idVendor = InstrumentVendorId;
    d.idProduct = InstrumentProductId;
    // Revision in the high byte, model in the low one: revision 0x01 with model 0x10 gives 0x0110.
    d.bcdDevice = static_cast<std::uint16_t>((config_.revision << 8) | config_.modelCode);
    d.iManufacturer = 1;
    d.iProduct = 2;
    d.iSerialNumber = 3;
    AltSetting a;
    a.endpoints = {{EndpointIn, LIBUSB_TRANSFER_TYPE_BULK, 64, 0, {}},
                   {EndpointOut, LIBUSB_TRANSFER_TYPE_BULK, 64, 0, {}}};
    ConfigDescriptor c;
    c.interfaces = {Interface{{a}}};
    d.configurations = {c};
    return d;
}

std::string Instrument::stringDescriptor(std::uint8_t index) const {
    switch (index) {
    case 1:
        return "Quenlix";
    case 2:
        return "Tellurine (simulated)";
    case 3:
        return "SIM00001";
    default:
        return {};
    }
}

int Instrument::control(const ControlSetup& s, std::vector<std::uint8_t>& data) {
    // Bits 5 and 6 of the request type tell the kind of request; anything but a vendor request is
    // refused with a stall.
    if ((s.requestType & 0x60) != LIBUSB_REQUEST_TYPE_VENDOR)
        return LIBUSB_ERROR_PIPE;
    std::vector<std::uint8_t> answer;
    const int r = command(s.request, s.value, s.index, answer);
    if (r < 0)
        return r;
    // An OUT request has nowhere to put a reply, so the answer is dropped and the whole data stage
    // reported as taken. The command has already had its effect.
    if (!s.isIn())
        return static_cast<int>(data.size());
    // A host may ask for less than the full reply and gets its beginning; asking for more does not
    // pad it.
    answer.resize(std::min<std::size_t>(answer.size(), s.length));
    data = std::move(answer);
    return static_cast<int>(data.size());
}

int Instrument::command(std::uint8_t code, std::uint16_t value, std::uint16_t index,
                        std::vector<std::uint8_t>& answer) {
    auto lock = Bus::instance().lock();
    auto reply = [&](std::vector<std::uint8_t> bytes) {
        answer = std::move(bytes);
        return 0;
    };
    auto registerBlock = [&] {
        std::vector<std::uint8_t> b(regs_.begin(), regs_.end());
        // The 44 registers are followed by 20 zero bytes to fill the 64-byte reply.
        b.resize(RegisterReplyLength);
        return b;
    };
    switch (code) {
    case 'a': {
        std::vector<std::uint8_t> v(config_.firmwareVersion.begin(), config_.firmwareVersion.end());
        v.resize(std::min<std::size_t>(v.size(), 4));
        return reply(v);
    }
    case 'b':
        if (index < InstrumentRegisterCount) {
            regs_[index] = static_cast<std::uint8_t>(value & 0xFF);
            // Writing register 11 without the sniffer bit ends the run, so the next one begins
            // with an empty pause state and a restarted capture, even if no run was active.
            if (index == RegStatus && !(regs_[RegStatus] & StatusSniffer)) {
                sniffer_.restart();
                snifferPaused_ = false;
            }
        }
        return reply({});
    case 'c': {
        // The 32-bit frequency, in hundredths of a hertz, is split over two request fields: value
        // 0x0001 and index 0x86A0 make 100000, or 1000 Hz.
        const std::uint32_t hz100 = (static_cast<std::uint32_t>(value) << 16) | index;
        for (int i = 0; i < 4; ++i)
            regs_[static_cast<std::size_t>(RegAwgFrequency + i)] =
                static_cast<std::uint8_t>(hz100 >> (8 * i));
        return reply(registerBlock());
    }
    case 'C': {
        const bool scopeView = (regs_[RegFft] & DisplayModeBits) != 0;
        // The phase moves before the picture is drawn, once for each chunk request. Stopping first
        // freezes it, so that all chunks come from the same picture.
        if (scopeView && !(regs_[RegStatus] & StatusStopped))
            ++screenPhase_;
        const std::vector<std::uint8_t> bmp = displayBitmap();
        if (index == 0) {
            served_.clear();
            chunkRegister7_.clear();
        }
        // Recorded before the range check, so a request past the end of the picture leaves an
        // entry too.
        chunkRegister7_.push_back(regs_[RegDisplay]);
        const std::size_t from = static_cast<std::size_t>(index) * ChunkLength;
        if (from >= bmp.size())
            return reply({});
        // The last chunk may be short: of 1086 bytes, chunk 16 covers 1024 to 1085 and has 62
        // bytes. Chunk 17 would start at 1088 and gets an empty reply.
        const std::size_t to = std::min(bmp.size(), from + ChunkLength);
        const std::vector<std::uint8_t> chunk(bmp.begin() + static_cast<std::ptrdiff_t>(from),
                                              bmp.begin() + static_cast<std::ptrdiff_t>(to));
        // Grows but never shrinks, so chunks may come in any order; a skipped one leaves zeros in
        // its place.
        if (served_.size() < to)
            served_.resize(to);
        std::copy(chunk.begin(), chunk.end(), served_.begin() + static_cast<std::ptrdiff_t>(from));
        return reply(chunk);
    }
    case 'd':
        ++leaves_;
        return reply({});
    case 'e':
        custom_ = uploaded_;
        return reply({});
    case 'f':
        // The sniffer runs with the stopped bit set; a stop pauses its capture.
        snifferPaused_ = snifferRunning();
        regs_[RegStatus] = static_cast<std::uint8_t>(regs_[RegStatus] | StatusStopped);
        return reply({});
    case 'g':
        snifferPaused_ = false;
        regs_[RegStatus] = static_cast<std::uint8_t>(regs_[RegStatus] & ~StatusStopped);
        return reply({});
    case 'h':
        forceOne_ = true;
        return reply({});
    case 'i':
        autoSetup();
        return reply({});
    case 'j':
        // Low byte in register 22, high byte in 23: value 0x0180 is stored as 80, 01.
        regs_[RegPostTrigger] = static_cast<std::uint8_t>(value & 0xFF);
        regs_[RegPostTrigger + 1] = static_cast<std::uint8_t>(value >> 8);
        return reply(registerBlock());
    case 'k':
        // Replaces the whole block, status and display registers included, so this can also change
        // the mode or stop the stream.
        regs_ = config_.storedRegisters;
        return reply({});
    case 'm':
        return reply(meter_.read(regs_, meterMode()));
    case 'u':
        return reply(registerBlock());
    case 0xBB: {
        // The next device is made now, with the lock held, and handed to the bus, which brings it
        // up after the configured delays. Without a factory, nothing follows the instrument.
        std::shared_ptr<Device> next = config_.bootloader ? config_.bootloader() : nullptr;
        Bus::instance().scheduleUnplug(busId(), config_.bootloaderLeaveDelay, std::move(next),
                                       config_.bootloaderAppearDelay);
        return reply(std::vector<std::uint8_t>(RegisterReplyLength));
    }
    default:
        return LIBUSB_ERROR_PIPE;
    }
}

int Instrument::bulkOut(std::uint8_t endpoint, const std::vector<std::uint8_t>& data) {
    if (endpoint != EndpointOut)
        return LIBUSB_ERROR_PIPE;
    // Each transfer replaces the previous upload, whatever its length; customWaveform() does not
    // change until 'e'.
    uploaded_ = data;
    return static_cast<int>(data.size());
}

// retryAt is set just when the pace makes the host wait; the other pending results depend on a
// state change, not on time. The length the host asks for is ignored and the full frame handed
// over. Meter mode is tested first, so waiting there costs neither a credit nor a place in the
// schedule.
int Instrument::bulkIn(std::uint8_t endpoint, std::size_t, std::vector<std::uint8_t>& data,
                       Clock::time_point now, Clock::time_point& retryAt) {
    if (endpoint != EndpointIn)
        return LIBUSB_ERROR_PIPE;
    if (meterMode())
        return InPending; // until a register write ends meter mode
    const auto period = config_.framePeriod;
    if (period.count() < 0) {
        if (frameCredits_ == 0)
            return InPending;
        --frameCredits_;
    } else if (period.count() > 0) {
        if (nextFrameAt_ == Clock::time_point{})
            nextFrameAt_ = now;
        if (now < nextFrameAt_) {
            retryAt = nextFrameAt_;
            return InPending;
        }
        // Keep the pace, but a host that fell behind gets no burst.
        nextFrameAt_ = now - nextFrameAt_ > period ? now + period : nextFrameAt_ + period;
    }
    // Injected frames come after the pacing, so they use up a credit or a time slot like others.
    // They leave the frame counter and the held frame alone, so the regular stream resumes where
    // it was.
    if (!injectedFrames_.empty()) {
        data = std::move(injectedFrames_.front());
        injectedFrames_.pop_front();
        ++framesSent_;
        return InReady;
    }
    data = acquire();
    return InReady;
}

std::vector<std::uint8_t> Instrument::acquire() {
    auto l = Bus::instance().lock();
    if (meterMode())
        return {};
    // Repeats of a held frame count here too, so framesSent_ can run ahead of counter_.
    ++framesSent_;
    return nextFrame();
}

// Returns a default result and touches no state: registers, counters and the held frame survive a
// USB reset.
ResetResult Instrument::reset() {
    return {};
}

} // namespace orvsim

/*
 * Presents a simulated boot loader as a USB device. The constructor picks a chip memory and a
 * command set and plugs them into the DFU state machine; control() then feeds class requests to
 * that machine and afterwards checks whether it asked for the application to start. If so, the
 * memory is saved and the bus is told to replace this device with the application. Queries and
 * setters such as state() and setMode() take the bus lock, while device callbacks such as
 * control() and reset() use the machine without taking it. The last part parses text settings into
 * a configuration and registers that parser as the "bootloader" factory.
 */
#include "simbootloader.h"

#include "simconfig.h"

#include <libusb.h>

#include <fstream>
#include <iterator>

namespace orvsim {

namespace {

constexpr std::uint8_t kDfuClass = 0xFE;
constexpr std::uint8_t kDfuSubClass = 0x01;
// The protocol number is what tells a host whether it sees a running application or a device
// already in DFU mode.
constexpr std::uint8_t kRuntimeProtocol = 0x01;
constexpr std::uint8_t kDfuModeProtocol = 0x02;
constexpr std::uint8_t kFunctionalDescriptorType = 0x21;
// Equal to the descriptor type above by coincidence; this one is compared with a request type
// whose bit 0x80 has been masked off.
constexpr std::uint8_t kClassInterfaceRequest = 0x21; // without the direction bit
constexpr int kDfuInterface = 0;
constexpr std::uint8_t kLayoutString = 3; // the DfuSe alternate setting's name
constexpr std::uint16_t kDfuseVersion = 0x011A;
constexpr std::uint8_t kDfuWillDetach = 0x08;

// The memory file's bytes when it holds exactly `size` of them, else none.
std::vector<std::uint8_t> readMemoryFile(const std::string& path, std::size_t size) {
    // A missing file yields no bytes, so it ends like one of the wrong size: the caller gets an
    // empty vector and keeps the memory as built.
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    if (bytes.size() != size)
        bytes.clear();
    return bytes;
}

// The parts follow one another without header or lengths, so the reader must split them by the
// same sizes and in the same order. An existing file is replaced whole.
void writeMemoryFile(const std::string& path, const std::vector<const std::vector<std::uint8_t>*>& parts) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const std::vector<std::uint8_t>* part : parts)
        out.write(reinterpret_cast<const char*>(part->data()), static_cast<std::streamsize>(part->size()));
}

} // namespace

// Two-byte fields go out low byte first, as USB wants: a transfer size of 2048 (0x0800) becomes 00
// 08, and version 0x011A becomes 1A 01. The leading 9 is the descriptor's own length and must
// match the number of bytes listed.
std::vector<std::uint8_t> dfuFunctionalDescriptor(std::uint8_t attributes, std::uint16_t detachTimeout,
                                                  std::uint16_t transferSize, std::uint16_t bcdDfu) {
    return {9,
            kFunctionalDescriptorType,
            attributes,
            static_cast<std::uint8_t>(detachTimeout & 0xFF),
            static_cast<std::uint8_t>(detachTimeout >> 8),
            static_cast<std::uint8_t>(transferSize & 0xFF),
            static_cast<std::uint8_t>(transferSize >> 8),
            static_cast<std::uint8_t>(bcdDfu & 0xFF),
            static_cast<std::uint8_t>(bcdDfu >> 8)};
}

// Keeps the layout by pointer, and the boot loader still reads its name when asked for strings, so
// the layout must outlive both.
BootloaderConfig BootloaderConfig::dfuse(const Stm32Layout* layout) {
    BootloaderConfig config;
    config.vendorId = StVendorId;
    config.productId = DfuseProductId;
    config.chip = nullptr;
    config.stm32 = layout;
    config.mode = DfuMode::Strict;
    return config;
}

// The mode is read from config_, since the parameter has been moved from; this relies on config_
// being declared before machine_. The machine starts on the null handler, so it has one even when
// no branch below plugs in a command set.
Bootloader::Bootloader(BootloaderConfig config)
    : config_(std::move(config)), machine_(&nullHandler_, config_.mode) {
    if (config_.stm32) {
        // An STM32 layout wins over an XMEGA chip: clearing the chip skips the second branch, so
        // just one memory and one command set exist.
        config_.chip = nullptr;
        stm32Memory_.emplace(*config_.stm32);
        stm32Memory_->setReadProtected(config_.readProtected);
        if (!config_.memoryFile.empty()) {
            const std::vector<std::uint8_t> bytes =
                readMemoryFile(config_.memoryFile, stm32Memory_->flash().size());
            if (!bytes.empty())
                stm32Memory_->load(Stm32FlashBase, bytes);
        }
        // The command set keeps a reference to the memory, so the memory has to be built first and
        // must not be replaced afterwards.
        dfuse_ = std::make_unique<DfuseCommandSet>(*stm32Memory_);
        dfuse_->setTiming(config_.dfuseTiming);
        machine_.setHandler(dfuse_.get());
        // Erase and program outcomes carry real poll times here; a host that asks too early is
        // made to wait instead of getting a stall.
        machine_.setHoldWhileBusy(true);
    }
    if (config_.chip) {
        memory_.emplace(*config_.chip);
        memory_->setEraseClearsEeprom(config_.eraseClearsEeprom);
        if (!config_.memoryFile.empty()) {
            // The file holds flash first and EEPROM directly after it, so the flash size is both
            // the split point and part of the length check.
            const std::size_t flashSize = memory_->flash().size();
            const std::vector<std::uint8_t> bytes =
                readMemoryFile(config_.memoryFile, flashSize + memory_->eeprom().size());
            if (!bytes.empty()) {
                memory_->loadFlash(0,
                                   {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(flashSize)});
                memory_->loadEeprom(0, {bytes.begin() + static_cast<std::ptrdiff_t>(flashSize), bytes.end()});
            }
        }
        // Without the Atmel commands the memory still exists and can be reached through
        // withMemory(), but downloads go to the null handler and do not touch it.
        if (config_.atmelCommands) {
            atmel_ = std::make_unique<AtmelCommandSet>(*memory_);
            atmel_->setFaults(config_.atmelFaults);
            atmel_->setTiming(config_.timing);
            machine_.setHandler(atmel_.get());
        }
    }
    // From appIDLE the device describes itself with the run-time protocol, so a host has to detach
    // and reset it first.
    if (config_.startInApplication)
        machine_.force(DfuState::AppIdle);
    machine_.faults() = config_.dfuFaults;
}

// The lock keeps a test thread from reading the machine in the middle of a bus request; the other
// accessors take it for the same reason.
DfuState Bootloader::state() const {
    auto lock = Bus::instance().lock();
    return machine_.state();
}

std::uint8_t Bootloader::status() const {
    auto lock = Bus::instance().lock();
    return machine_.status();
}

void Bootloader::force(DfuState state, std::uint8_t status) {
    auto lock = Bus::instance().lock();
    machine_.force(state, status);
}

void Bootloader::setMode(DfuMode mode) {
    auto lock = Bus::instance().lock();
    machine_.setMode(mode);
}

void Bootloader::setFaults(const DfuFaults& faults) {
    auto lock = Bus::instance().lock();
    machine_.faults() = faults;
}

// Zero means normal behaviour; another value is returned in place of the call's own result, from
// the next call on.
void Bootloader::setDeviceResults(int open, int setConfiguration, int claim) {
    auto lock = Bus::instance().lock();
    config_.openResult = open;
    config_.setConfigurationResult = setConfiguration;
    config_.claimResult = claim;
}

void Bootloader::setDfuClock(DfuMachine::Clock clock, DfuMachine::Sleep sleep) {
    auto lock = Bus::instance().lock();
    machine_.setClock(std::move(clock));
    // The STM32 hold must stay on, and setHoldWhileBusy() takes the flag and the sleep together.
    // Other devices get the sleep alone, so that holding is not switched on for them as a side
    // effect.
    if (stm32Memory_)
        machine_.setHoldWhileBusy(true, std::move(sleep));
    else
        machine_.setSleep(std::move(sleep));
}

// The handler is not owned and must outlive its use here. Null selects the null handler; it does
// not bring back the chip's own command set.
void Bootloader::setCommandHandler(DfuCommandHandler* handler) {
    auto lock = Bus::instance().lock();
    machine_.setHandler(handler ? handler : &nullHandler_);
}

// Runs `f` with the bus lock held, so no request changes the memory meanwhile. Without an XMEGA
// memory `f` is not called at all.
void Bootloader::withMemory(const std::function<void(XmegaMemory&)>& f) {
    auto lock = Bus::instance().lock();
    if (memory_)
        f(*memory_);
}

void Bootloader::withStm32Memory(const std::function<void(Stm32Memory&)>& f) {
    auto lock = Bus::instance().lock();
    if (stm32Memory_)
        f(*stm32Memory_);
}

// Returned by value, so the caller's list stays valid after the lock is released. A device without
// the DfuSe command set gives an empty list.
std::vector<std::string> Bootloader::dfuseProtocolErrors() const {
    auto lock = Bus::instance().lock();
    return dfuse_ ? dfuse_->protocolErrors() : std::vector<std::string>{};
}

int Bootloader::dfuseMassErases() const {
    auto lock = Bus::instance().lock();
    return dfuse_ ? dfuse_->massErases() : 0;
}

void Bootloader::setAtmelFaults(const AtmelFaults& faults) {
    auto lock = Bus::instance().lock();
    if (atmel_)
        atmel_->setFaults(faults);
}

// Stored in the configuration too, but a running command set has its own timing and must be told
// separately.
void Bootloader::setTiming(const XmegaTiming& timing) {
    auto lock = Bus::instance().lock();
    config_.timing = timing;
    if (atmel_)
        atmel_->setTiming(timing);
}

std::vector<std::string> Bootloader::atmelProtocolErrors() const {
    auto lock = Bus::instance().lock();
    return atmel_ ? atmel_->protocolErrors() : std::vector<std::string>{};
}

int Bootloader::atmelErases() const {
    auto lock = Bus::instance().lock();
    return atmel_ ? atmel_->erases() : 0;
}

int Bootloader::resetCount() const {
    auto lock = Bus::instance().lock();
    return resets_;
}

bool Bootloader::applicationStarted() const {
    auto lock = Bus::instance().lock();
    return applicationStarted_;
}

int Bootloader::openings() const {
    auto lock = Bus::instance().lock();
    return openings_;
}

std::int64_t Bootloader::workedMs() const {
    auto lock = Bus::instance().lock();
    return machine_.workedMs();
}

// The version comes from the XMEGA flash as it is at this moment, so new firmware shows in the
// device that appears. For other memories the string is empty, and the factory function decides
// what that means.
std::shared_ptr<Device> Bootloader::startedApplication() const {
    if (!config_.application)
        return nullptr;
    return config_.application(memory_ ? memory_->flashedVersion() : std::string());
}

bool Bootloader::inApplication() const {
    const DfuState state = machine_.state();
    return state == DfuState::AppIdle || state == DfuState::AppDetach;
}

// Built from the machine's present state on each call, so the same object describes itself as an
// application before the detach and as a boot loader after it.
DeviceDescriptor Bootloader::descriptor() const {
    AltSetting setting;
    setting.interfaceNumber = kDfuInterface;
    setting.interfaceClass = kDfuClass;
    setting.interfaceSubClass = kDfuSubClass;
    setting.interfaceProtocol = inApplication() ? kRuntimeProtocol : kDfuModeProtocol;
    if (stm32Memory_) {
        // DfuSe hosts learn the sector layout from the name of the alternate setting; this index
        // leads stringDescriptor() to layoutString().
        setting.iInterface = kLayoutString;
        setting.extra = dfuFunctionalDescriptor(DfuCanDownload | DfuCanUpload | kDfuWillDetach,
                                                DfuDetachTimeout, DfuTransferSize, kDfuseVersion);
    } else {
        setting.extra =
            dfuFunctionalDescriptor(DfuCanDownload | DfuCanUpload, DfuDetachTimeout, DfuTransferSize);
    }

    ConfigDescriptor configuration;
    // One interface with a single alternate setting, so a host has no choice of memory to make.
    configuration.interfaces.push_back(Interface{{setting}});

    DeviceDescriptor device;
    device.idVendor = config_.vendorId;
    device.idProduct = config_.productId;
    device.bcdDevice = config_.bcdDevice;
    device.iManufacturer = 1;
    device.iProduct = 2;
    device.configurations.push_back(configuration);
    return device;
}

// Indexes 1 and 2 are the maker and product numbers set in descriptor(); change them in both
// places together.
std::string Bootloader::stringDescriptor(std::uint8_t index) const {
    switch (index) {
    case 1:
        return "Simulated chip maker";
    case 2:
        if (config_.stm32)
            return std::string(config_.stm32->name) + " DfuSe";
        return config_.chip ? std::string(config_.chip->name) + " DFU" : std::string("DFU boot loader");
    case kLayoutString:
        return stm32Memory_ ? stm32Memory_->layoutString() : std::string();
    default:
        return {};
    }
}

int Bootloader::open() {
    // A configured failure comes first, so Device::open() is not run and the base class does not
    // count as opened.
    const int result = config_.openResult != 0 ? config_.openResult : Device::open();
    if (result != 0)
        return result;
    // Failed openings return before this, so `opening` in a fault counts successes from 1: a fault
    // armed for 2 strikes after the second successful open.
    ++openings_;
    for (const OpeningFault& armed : config_.openingFaults) {
        if (armed.opening != openings_)
            continue;
        // Works on a copy: the bus id is filled in here, and the configured fault stays as it was
        // given.
        Fault fault = armed.fault;
        fault.device = busId();
        Bus::instance().addFault(fault);
    }
    return result;
}

void Bootloader::close() {
    saveMemory();
    Device::close();
}

// Flash before EEPROM, the order in which the constructor splits the file. With no path set, the
// contents last as long as the object.
void Bootloader::saveMemory() const {
    if (config_.memoryFile.empty())
        return;
    if (memory_)
        writeMemoryFile(config_.memoryFile, {&memory_->flash(), &memory_->eeprom()});
    else if (stm32Memory_)
        writeMemoryFile(config_.memoryFile, {&stm32Memory_->flash()});
}

// A configured result replaces the call entirely; the base class then does not learn of the new
// configuration. claimInterface() works the same way.
int Bootloader::setConfiguration(int configurationValue) {
    return config_.setConfigurationResult != 0 ? config_.setConfigurationResult
                                               : Device::setConfiguration(configurationValue);
}

int Bootloader::claimInterface(int interfaceNumber) {
    return config_.claimResult != 0 ? config_.claimResult : Device::claimInterface(interfaceNumber);
}

int Bootloader::control(const ControlSetup& setup, std::vector<std::uint8_t>& data) {
    // Masking 0x80 lets both directions through: 0x21 (to the device) and 0xA1 (from it) both
    // compare as 0x21. Other requests stall without reaching the machine.
    if ((setup.requestType & 0x7F) != kClassInterfaceRequest || setup.index != kDfuInterface)
        return LIBUSB_ERROR_PIPE;

    // The machine writes straight into this buffer, so it must have the full requested length
    // beforehand. Afterwards it is cut to what was transferred: 64 asked and a result of 6 leaves
    // 6 bytes, an error leaves none.
    if (setup.isIn())
        data.assign(setup.length, 0);
    const DfuSetup dfuSetup{setup.requestType, setup.request, setup.value, setup.index, setup.length};
    const int result = machine_.control(dfuSetup, data.data());
    if (setup.isIn())
        data.resize(result > 0 ? static_cast<std::size_t>(result) : 0);

    // Checked after the request is answered, so the host still receives the reply to the request
    // that set off the start.
    if (machine_.applicationRequested())
        leaveForApplication();
    return result;
}

// Starting the application ends the boot loader: it leaves the bus and the
// application (the instrument) appears in its place.
void Bootloader::leaveForApplication() {
    // Cleared first; otherwise the next request, arriving before the device has left, would
    // schedule a second unplug.
    machine_.clearApplicationRequest();
    applicationStarted_ = true;
    saveMemory();
    // startedApplication() runs now, not when the delay ends, so the replacement carries the flash
    // contents of this moment.
    Bus::instance().scheduleUnplug(busId(), config_.leaveDelay, startedApplication(),
                                   config_.applicationAppearDelay);
}

ResetResult Bootloader::reset() {
    ++resets_;
    // Must be read before busReset(), which may move the machine out of appDETACH.
    const bool detached = machine_.state() == DfuState::AppDetach;
    // Reports the same result as a detach every time and leaves before busReset(), so the
    // machine's state does not change.
    if (machine_.faults().resetForever)
        return {true, nullptr};
    // Two ways out: an application that can be made is handed back with the result and takes this
    // device's place; otherwise the device is unplugged with no delay and no successor.
    if (machine_.busReset()) {
        machine_.clearApplicationRequest();
        applicationStarted_ = true;
        saveMemory();
        if (std::shared_ptr<Device> application = startedApplication())
            return {true, application};
        Bus::instance().scheduleUnplug(busId(), std::chrono::milliseconds(0));
        return {};
    }
    // A detached application comes back with the boot loader's descriptors.
    return {detached, nullptr};
}

namespace {

// The instrument's models carry one of two chips: the models from code 0x20
// on the larger one.
const XmegaLayout* chipForModel(long long model) {
    return xmegaLayout(model >= 0x20 ? "atxmega256a3u" : "atxmega32a4u");
}

// One row per integer setting. The range is checked before `apply` runs, so it must be narrow
// enough for the cast in `apply`: 0xFFFF for a 16-bit id, 15 for a status byte.
struct IntegerKey {
    const char* name;
    long long min;
    long long max;
    void (*apply)(BootloaderConfig& config, long long value);
};

// A new integer setting needs just a row here. The *_result keys stop at 0 because libusb errors
// are negative and 0 means no override.
const IntegerKey kIntegerKeys[] = {
    {"vendor", 0, 0xFFFF,
     [](BootloaderConfig& c, long long v) { c.vendorId = static_cast<std::uint16_t>(v); }},
    {"product", 0, 0xFFFF,
     [](BootloaderConfig& c, long long v) { c.productId = static_cast<std::uint16_t>(v); }},
    {"application", 0, 1, [](BootloaderConfig& c, long long v) { c.startInApplication = v != 0; }},
    {"erase_clears_eeprom", 0, 1, [](BootloaderConfig& c, long long v) { c.eraseClearsEeprom = v != 0; }},
    {"reset_forever", 0, 1, [](BootloaderConfig& c, long long v) { c.dfuFaults.resetForever = v != 0; }},
    {"open_result", -99, 0, [](BootloaderConfig& c, long long v) { c.openResult = static_cast<int>(v); }},
    {"set_configuration_result", -99, 0,
     [](BootloaderConfig& c, long long v) { c.setConfigurationResult = static_cast<int>(v); }},
    {"claim_result", -99, 0, [](BootloaderConfig& c, long long v) { c.claimResult = static_cast<int>(v); }},
    {"erase_polls", 0, 1000,
     [](BootloaderConfig& c, long long v) { c.atmelFaults.eraseBusyPolls = static_cast<int>(v); }},
    {"flip_read_address", -1, 0xFFFFFF,
     [](BootloaderConfig& c, long long v) { c.atmelFaults.flipReadAddress = static_cast<long>(v); }},
    {"short_read_by", 0, 1024,
     [](BootloaderConfig& c, long long v) { c.atmelFaults.shortReadBy = static_cast<int>(v); }},
    {"erase_status", 0, 15,
     [](BootloaderConfig& c, long long v) { c.atmelFaults.eraseStatus = static_cast<std::uint8_t>(v); }},
    {"refuse_program", 0, 1, [](BootloaderConfig& c, long long v) { c.atmelFaults.refuseProgram = v != 0; }},
    {"refuse_eeprom_program", 0, 1,
     [](BootloaderConfig& c, long long v) { c.atmelFaults.refuseEepromProgram = v != 0; }},
    {"flash_page_ms", 0, 60000, [](BootloaderConfig& c, long long v) { c.timing.flashPageMs = v; }},
    {"eeprom_page_ms", 0, 60000, [](BootloaderConfig& c, long long v) { c.timing.eepromPageMs = v; }},
    {"leave_ms", 0, 60000,
     [](BootloaderConfig& c, long long v) { c.leaveDelay = std::chrono::milliseconds(v); }},
    {"appear_ms", 0, 60000,
     [](BootloaderConfig& c, long long v) { c.applicationAppearDelay = std::chrono::milliseconds(v); }},
    {"read_protected", 0, 1, [](BootloaderConfig& c, long long v) { c.readProtected = v != 0; }},
    {"erase_ms", 0, 60000,
     [](BootloaderConfig& c, long long v) {
         // One key serves both chip families; the command set that gets built reads its own copy.
         c.dfuseTiming.massEraseMs = v;
         c.timing.eraseMs = v;
     }},
    {"sector_erase_ms", 0, 60000, [](BootloaderConfig& c, long long v) { c.dfuseTiming.sectorEraseMs = v; }},
    {"program_ms", 0, 60000, [](BootloaderConfig& c, long long v) { c.dfuseTiming.programMs = v; }},
};

// Returns null with a text in `error` at the first bad entry. Chip and model are handled before
// the loop because they set defaults (product id, mode, command set) that other keys may override;
// that way the order of the keys does not matter.
std::shared_ptr<Device> bootloaderFromSettings(const Settings& settings, std::string& error) {
    BootloaderConfig config;
    Settings instrument; // what the application looks like when it comes back
    const auto chip = settings.find("chip");
    const auto model = settings.find("model");
    if (model != settings.end()) {
        long long code = 0;
        if (!parseInteger(model->second, 0, 0xFF, code)) {
            error = "bad value for model: " + model->second;
            return nullptr;
        }
        config.chip = chipForModel(code);
        // Passed on to the application, so the instrument that appears is of the same model.
        instrument["model"] = model->second;
    }
    if (chip != settings.end()) {
        if (const Stm32Layout* stm32 = stm32Layout(chip->second)) {
            // Replaces the whole configuration, including a chip chosen by `model`. Nothing is
            // lost beyond that, as the other keys are applied further down.
            config = BootloaderConfig::dfuse(stm32);
        } else {
            // An explicit chip beats the one derived from the model. "none" gives a boot loader
            // without memory and must not be mistaken for an unknown name, which also yields null.
            config.chip = chip->second == "none" ? nullptr : xmegaLayout(chip->second);
            if (chip->second != "none" && config.chip == nullptr) {
                error = "unknown chip: " + chip->second;
                return nullptr;
            }
        }
    }
    // A default only; a `product` key in the loop below overrides it.
    if (config.chip)
        config.productId = config.chip->productId;
    // A boot loader with memories speaks the chip maker's command set
    // unless the file says otherwise.
    config.atmelCommands = config.chip != nullptr;

    for (const auto& [key, text] : settings) {
        if (key == "chip" || key == "model")
            continue;
        if (key == "memory_file") {
            config.memoryFile = text;
            continue;
        }
        if (key == "commands") {
            if (text != "atmel" && text != "none") {
                error = "commands must be atmel or none: " + text;
                return nullptr;
            }
            // Asking for atmel without an XMEGA chip is accepted but has no effect, since that
            // command set needs a memory to work on.
            config.atmelCommands = text == "atmel" && config.chip != nullptr;
            continue;
        }
        if (key == "mode") {
            if (text != "strict" && text != "lenient") {
                error = "mode must be strict or lenient: " + text;
                return nullptr;
            }
            // Also overrides the strict mode that an STM32 chip brings with it.
            config.mode = text == "strict" ? DfuMode::Strict : DfuMode::Lenient;
            continue;
        }
        const IntegerKey* found = nullptr;
        for (const IntegerKey& k : kIntegerKeys) {
            if (key == k.name)
                found = &k;
        }
        long long value = 0;
        // An unknown key fails the whole device, so a misspelt setting shows up instead of leaving
        // a default in force.
        if (found == nullptr) {
            error = "unknown key: " + key;
            return nullptr;
        }
        if (!parseInteger(text, found->min, found->max, value)) {
            error = "bad value for " + key + ": " + text;
            return nullptr;
        }
        found->apply(config, value);
    }

    // Starting the application brings the instrument back, when the bus
    // knows how to make one.
    config.application = [instrument](const std::string& flashedVersion) -> std::shared_ptr<Device> {
        const DeviceFactory factory = deviceFactory("instrument");
        Settings restarted = instrument;
        // With no version in flash the key is left out, so the instrument factory falls back on
        // its own choice.
        if (!flashedVersion.empty())
            restarted["firmware"] = flashedVersion;
        std::string ignored;
        return factory ? factory(restarted, ignored) : nullptr;
    };
    return std::make_shared<Bootloader>(config);
}

} // namespace

void registerBootloaderFactory() {
    registerDeviceFactory("bootloader", bootloaderFromSettings);
}

} // namespace orvsim

namespace {

// The drop-in library builds its bus from the configuration file while it
// loads; a prioritised constructor makes "[bootloader]" known before that.
__attribute__((constructor(200))) void registerBootloaderAtLoad() {
    // Lower priorities run earlier, and constructors without one run after the numbered ones.
    // Whatever the registration uses must therefore work before this library's ordinary global
    // objects are constructed.
    orvsim::registerBootloaderFactory();
}

} // namespace

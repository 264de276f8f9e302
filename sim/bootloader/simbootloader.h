#pragma once
// The simulated USB DFU boot loader: a device on the simulated bus with one
// configuration, one interface with one alternate setting and a DFU
// functional descriptor, answering the DFU class requests through
// DfuMachine. An XMEGA personality carries the chip's memories; the vendor
// command set plugs in as the machine's command handler. A DfuSe
// personality carries an STM32's flash behind the DfuSe command set.
//
// Its state is guarded by the bus lock (simbus.h); every public function
// takes it, so tests may call them from any thread.

#include "atmelcommands.h"
#include "dfumachine.h"
#include "dfusecommands.h"
#include "simbus.h"
#include "stm32memory.h"
#include "xmegamemory.h"

#include <functional>
#include <memory>
#include <optional>

namespace orvsim {

// A bus fault armed when the host opens the boot loader for the nth time
// (an engine run opens it once, so this aims at one step of an update): its
// own nth counts from that opening, on this device.
struct OpeningFault {
    int opening = 1;
    Fault fault;
};

struct BootloaderConfig {
    std::uint16_t vendorId = AtmelVendorId;
    std::uint16_t productId = 0x2FE4;
    std::uint16_t bcdDevice = 0x0000;
    // The chip whose memories the boot loader carries (null: none, for the
    // other targets, which are identities only).
    const XmegaLayout* chip = xmegaLayout("atxmega32a4u");
    DfuMode mode = DfuMode::Lenient;
    // Answer the chip maker's command set (needs a chip) instead of
    // accepting every download; and its faults.
    bool atmelCommands = false;
    AtmelFaults atmelFaults;
    XmegaTiming timing; // the chip's erase and page writes
    // Where the chip's memories live between processes (empty: nowhere):
    // the flash with its boot section, then the EEPROM, as raw bytes (an
    // STM32's flash alone). Read
    // when the boot loader is made if it holds exactly that many bytes,
    // written when the host closes it and when it leaves for the application.
    std::string memoryFile;
    // Start as an application that knows DFU (appIDLE); DFU_DETACH and a bus
    // reset bring it back as the boot loader in dfuIDLE.
    bool startInApplication = false;
    bool eraseClearsEeprom = false;
    DfuFaults dfuFaults;
    // Results the host sees for libusb_open, libusb_set_configuration and
    // libusb_claim_interface (0: accepted), for several devices with the
    // same ids of which only some work.
    int openResult = 0;
    int setConfigurationResult = 0;
    int claimResult = 0;
    std::vector<OpeningFault> openingFaults;
    // What appears on the bus when the application is started (null: the
    // boot loader just leaves), told the version the flashed image carries
    // (XmegaMemory::flashedVersion; empty when none).
    std::function<std::shared_ptr<Device>(const std::string& flashedVersion)> application;
    // The request that starts the application completes before the boot
    // loader leaves, as a real one acknowledges it before it resets.
    std::chrono::milliseconds leaveDelay{20};
    std::chrono::milliseconds applicationAppearDelay{0};

    // The DfuSe personality: an STM32 whose flash the boot loader carries
    // (then `chip` and the Atmel keys are not used), the time its erases
    // and blocks take, and its read protection (uploads stall, errVENDOR).
    const Stm32Layout* stm32 = nullptr;
    DfuseTiming dfuseTiming;
    bool readProtected = false;

    // The DfuSe personality of `layout` with the chip's ids, strict as the
    // chip is.
    static BootloaderConfig dfuse(const Stm32Layout* layout);
};

// Functional descriptor attributes.
inline constexpr std::uint8_t DfuCanDownload = 0x01;
inline constexpr std::uint8_t DfuCanUpload = 0x02;
inline constexpr std::uint8_t DfuManifestationTolerant = 0x04;
inline constexpr std::uint16_t DfuTransferSize = 2048;
inline constexpr std::uint16_t DfuDetachTimeout = 1000;

class Bootloader : public Device {
public:
    explicit Bootloader(BootloaderConfig config = {});

    // Set-up and observation (thread-safe).
    DfuState state() const;
    std::uint8_t status() const;
    void force(DfuState state, std::uint8_t status = StatusOk);
    void setMode(DfuMode mode);
    void setFaults(const DfuFaults& faults);
    void setDeviceResults(int open, int setConfiguration, int claim);
    // The clock on which busy steps take their time, and the wait of a
    // request held until one is over (DfuSe); tests make them virtual.
    void setDfuClock(DfuMachine::Clock clock, DfuMachine::Sleep sleep);
    // The vendor command set; null: every download accepted, uploads zeros.
    // The handler must outlive its use by the device.
    void setCommandHandler(DfuCommandHandler* handler);
    // Runs `f` on the chip's memories under the bus lock (nothing without a chip).
    void withMemory(const std::function<void(XmegaMemory&)>& f);
    void withStm32Memory(const std::function<void(Stm32Memory&)>& f);
    // The DfuSe command set's refused messages and mass erases (nothing
    // without an STM32).
    std::vector<std::string> dfuseProtocolErrors() const;
    int dfuseMassErases() const;
    bool hasMemory() const { return memory_.has_value(); }
    // The command set's faults and the malformed messages it refused
    // (nothing without atmelCommands).
    void setAtmelFaults(const AtmelFaults& faults);
    void setTiming(const XmegaTiming& timing);
    std::vector<std::string> atmelProtocolErrors() const;
    int atmelErases() const;
    int resetCount() const;
    bool applicationStarted() const;
    // Successful opens by the host so far.
    int openings() const;
    // The time the chip spent on its own work (erases, page writes), on the
    // machine's clock.
    std::int64_t workedMs() const;

    // Device.
    DeviceDescriptor descriptor() const override;
    std::string stringDescriptor(std::uint8_t index) const override;
    int open() override;
    void close() override;
    int setConfiguration(int configurationValue) override;
    int claimInterface(int interfaceNumber) override;
    int control(const ControlSetup& setup, std::vector<std::uint8_t>& data) override;
    ResetResult reset() override;

    // Only for a command handler running inside a request (lock held).
    XmegaMemory* memory() { return memory_ ? &*memory_ : nullptr; }
    DfuMachine& machine() { return machine_; }

private:
    bool inApplication() const;
    void leaveForApplication();
    std::shared_ptr<Device> startedApplication() const;
    void saveMemory() const;

    BootloaderConfig config_;
    std::optional<XmegaMemory> memory_;
    std::optional<Stm32Memory> stm32Memory_;
    NullCommandHandler nullHandler_;
    std::unique_ptr<AtmelCommandSet> atmel_;
    std::unique_ptr<DfuseCommandSet> dfuse_;
    DfuMachine machine_;
    int resets_ = 0;
    int openings_ = 0;
    bool applicationStarted_ = false;
};

// The DFU functional descriptor bytes of the boot loader.
std::vector<std::uint8_t> dfuFunctionalDescriptor(std::uint8_t attributes, std::uint16_t detachTimeout,
                                                  std::uint16_t transferSize, std::uint16_t bcdDfu = 0x0100);

// Registers the "bootloader" factory of the configuration file (done by
// itself when the library loads). Keys: chip (atxmega32a4u, atxmega256a3u,
// stm32f4_B, stm32f4_C, stm32f4_E, stm32f4_G for the DfuSe personality, or
// none for an identity without memories), model (an instrument model
// code: picks its chip, and the instrument that comes back on starting the
// application has that model), vendor, product, mode (strict or lenient),
// application (1: start in appIDLE), erase_clears_eeprom, reset_forever,
// commands (atmel, the default with a chip, or none), flash_page_ms,
// eeprom_page_ms, leave_ms, appear_ms (the XMEGA's timings; erase_ms is the
// erase of either personality), erase_polls,
// flip_read_address, short_read_by, erase_status, refuse_program, refuse_eeprom_program (the command
// set's faults), read_protected, erase_ms, sector_erase_ms, program_ms (the
// DfuSe personality's), memory_file (a path, see BootloaderConfig::memoryFile),
// open_result, set_configuration_result, claim_result (libusb error codes).
// The instrument could call this factory with {"model", code} on 0xBB.
void registerBootloaderFactory();

} // namespace orvsim

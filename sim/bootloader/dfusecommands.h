#pragma once
// DfuSe, the STM32 system boot loader's command set, for the STM32
// personality of the simulated boot loader: at wValue 0 the commands set
// address pointer (0x21 + address), mass erase (0x41) and sector erase
// (0x41 + address); at wValue n >= 2 data blocks at pointer + (n - 2) * 2048
// both ways. A command runs at the first status read after it, and erasing
// and programming take time on the machine's clock. A malformed message is
// refused with a DFU status and counted, so a test sees the fault.
//
// Runs inside DfuMachine, under the bus lock.

#include "dfumachine.h"
#include "stm32memory.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvsim {

// How long the chip takes, in milliseconds of the machine's clock.
struct DfuseTiming {
    int64_t massEraseMs = 40;
    int64_t sectorEraseMs = 10;
    int64_t programMs = 1; // one block
};

class DfuseCommandSet : public DfuCommandHandler {
public:
    static constexpr std::size_t TransferSize = 2048;
    static constexpr std::uint8_t SetAddress = 0x21;
    static constexpr std::uint8_t Erase = 0x41;
    static constexpr std::uint8_t ReadUnprotect = 0x92;
    static constexpr std::uint8_t GetCommands = 0x00;

    explicit DfuseCommandSet(Stm32Memory& memory);

    DownloadOutcome download(uint16_t block, const uint8_t* data, size_t length) override;
    DownloadOutcome execute() override;
    UploadOutcome upload(uint16_t block, uint8_t* data, size_t length) override;
    ManifestAction manifest() override { return ManifestAction::LeaveAfterStatus; }
    void reset() override { pending_.clear(); }

    void setTiming(const DfuseTiming& timing) { timing_ = timing; }

    std::uint32_t pointer() const { return pointer_; }
    const std::vector<std::string>& protocolErrors() const { return protocolErrors_; }
    int massErases() const { return massErases_; }
    int sectorErases() const { return sectorErases_; }
    int blocksProgrammed() const { return blocksProgrammed_; }

private:
    DownloadOutcome refuse(const std::string& why, uint8_t status = StatusErrStalledPacket);
    DownloadOutcome command(const std::vector<std::uint8_t>& message);
    std::uint32_t blockAddress(uint16_t block) const {
        return pointer_ + static_cast<std::uint32_t>(block - 2) * static_cast<std::uint32_t>(TransferSize);
    }

    Stm32Memory& memory_;
    DfuseTiming timing_;
    std::uint32_t pointer_ = Stm32FlashBase;
    uint16_t pendingBlock_ = 0;
    std::vector<std::uint8_t> pending_; // the payload awaiting its status read
    std::vector<std::string> protocolErrors_;
    int massErases_ = 0;
    int sectorErases_ = 0;
    int blocksProgrammed_ = 0;
};

} // namespace orvsim

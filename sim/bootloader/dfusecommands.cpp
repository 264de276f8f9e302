/*
 * Interprets DfuSe messages against a simulated STM32 flash. A download is merely stored;
 * execute() later takes it as a command at block 0 or as data from block 2 on, and its outcome
 * carries the time the host must poll. Uploads are answered at once from the same flash. Both
 * directions turn a block number into an address through the pointer that the last accepted
 * set-address command left, so that command must run before the blocks that rely on it.
 */
#include "dfusecommands.h"

#include <algorithm>
#include <cstring>

namespace orvsim {

namespace {

std::uint32_t littleEndian32(const std::uint8_t* bytes) {
    // Each byte is widened before its shift, so a top byte of 0x80 or more never reaches an int's
    // sign bit. 00 40 00 08 gives 0x08004000.
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

} // namespace

DfuseCommandSet::DfuseCommandSet(Stm32Memory& memory) : memory_(memory) {}

// The host sees one busy answer without delay, then the status; errorState keeps its default, so
// the machine ends in dfuERROR.
DfuCommandHandler::DownloadOutcome DfuseCommandSet::refuse(const std::string& why, uint8_t status) {
    protocolErrors_.push_back(why);
    DownloadOutcome outcome;
    outcome.status = status;
    outcome.busyPolls = 1;
    outcome.pollMs = 0;
    return outcome;
}

// The chip takes the payload now and looks at it at the next status read.
DfuCommandHandler::DownloadOutcome DfuseCommandSet::download(uint16_t block, const uint8_t* data,
                                                             size_t length) {
    pendingBlock_ = block;
    pending_.assign(data, data + length);
    DownloadOutcome outcome;
    outcome.deferred = true;
    return outcome;
}

DfuCommandHandler::DownloadOutcome DfuseCommandSet::execute() {
    // A moved-from vector has no specified content, hence the clear() that follows.
    const std::vector<std::uint8_t> payload = std::move(pending_);
    pending_.clear();
    if (pendingBlock_ == 0)
        return command(payload);
    if (pendingBlock_ == 1)
        return refuse("a download at wValue 1");
    if (payload.size() > TransferSize)
        return refuse("a block of " + std::to_string(payload.size()) + " bytes");
    // Blocks 0 and 1 are gone by here, so block - 2 cannot go negative. With the pointer at
    // 0x08004000, block 3 lands at 0x08004800.
    const std::uint32_t address = blockAddress(pendingBlock_);
    if (!memory_.contains(address, payload.size()))
        return refuse("a block outside the flash at " + std::to_string(address), StatusErrAddress);
    memory_.program(address, payload.data(), payload.size());
    ++blocksProgrammed_;
    DownloadOutcome outcome;
    outcome.busyPolls = 1;
    outcome.pollMs = timing_.programMs;
    return outcome;
}

DfuCommandHandler::DownloadOutcome DfuseCommandSet::command(const std::vector<std::uint8_t>& message) {
    DownloadOutcome outcome;
    outcome.busyPolls = 1;
    outcome.pollMs = 0;
    if (message.empty())
        return refuse("an empty command");
    switch (message[0]) {
    case SetAddress: {
        if (message.size() != 5)
            return refuse("set address pointer of " + std::to_string(message.size()) + " bytes");
        const std::uint32_t address = littleEndian32(&message[1]);
        if (!memory_.contains(address, 1))
            return refuse("address pointer outside the flash", StatusErrAddress);
        pointer_ = address;
        return outcome;
    }
    case Erase:
        // Length alone tells the two erases apart: one byte wipes everything, five name a sector.
        // Other lengths must be refused, not taken for a mass erase.
        if (message.size() == 1) {
            memory_.massErase();
            ++massErases_;
            outcome.pollMs = timing_.massEraseMs;
            return outcome;
        }
        if (message.size() == 5) {
            if (memory_.eraseSector(littleEndian32(&message[1])) != StatusOk)
                return refuse("sector erase outside the flash", StatusErrAddress);
            ++sectorErases_;
            outcome.pollMs = timing_.sectorEraseMs;
            return outcome;
        }
        return refuse("erase of " + std::to_string(message.size()) + " bytes");
    default:
        return refuse("unknown command " + std::to_string(message[0]));
    }
}

DfuCommandHandler::UploadOutcome DfuseCommandSet::upload(uint16_t block, uint8_t* data, size_t length) {
    UploadOutcome outcome;
    if (block == 0) {
        const std::uint8_t commands[] = {GetCommands, SetAddress, Erase, ReadUnprotect};
        outcome.length = static_cast<int>(std::min(length, sizeof commands));
        std::memcpy(data, commands, static_cast<std::size_t>(outcome.length));
        return outcome;
    }
    if (block == 1 || length > TransferSize) {
        protocolErrors_.push_back("an upload at wValue " + std::to_string(block) + " of " +
                                  std::to_string(length) + " bytes");
        outcome.status = StatusErrStalledPacket;
        return outcome;
    }
    // Tested after block 0, so the command list stays readable on a protected chip. The message is
    // well formed, so it is not logged as a protocol error.
    if (memory_.readProtected()) {
        outcome.status = StatusErrVendor;
        return outcome;
    }
    const std::uint32_t address = blockAddress(block);
    if (!memory_.contains(address, 1)) {
        outcome.status = StatusErrAddress;
        return outcome;
    }
    // A read that runs past the end of the flash ends there, short.
    const std::size_t end = memory_.flash().size() + Stm32FlashBase;
    // With 512 bytes left before the end, a request for 2048 returns 512, and the short count ends
    // the upload.
    const std::size_t available = std::min<std::size_t>(length, end - address);
    memory_.read(address, data, available);
    outcome.length = static_cast<int>(available);
    return outcome;
}

} // namespace orvsim

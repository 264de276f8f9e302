/*
 * Decodes the vendor messages that the DFU machine hands over as download data and carries them
 * out on the simulated XMEGA memory. A selection of unit or page stays in force for later messages
 * until another replaces it. The result of a read or blank check waits in pending_ for one upload,
 * while a refusal leaves its status in pendingError_. A start request sets a flag, which
 * manifest() turns into a start when the host ends the download phase.
 */
#include "atmelcommands.h"

#include <algorithm>
#include <cstring>

namespace orvsim {

namespace {

constexpr std::size_t kHeaderLine = 64;
constexpr std::size_t kSuffixLength = 16;
constexpr std::size_t kMaxTransfer = 1024;
constexpr int kLastXmegaUnit = 16;
constexpr std::uint8_t kEraseAll = 0xFF;
constexpr std::uint8_t kSuffix[kSuffixLength] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x44, 0x46, 0x55,
                                                 0x01, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Big-endian: the bytes 0x12 0x34 give 0x1234.
std::uint32_t word(const uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 8 | p[1];
}

} // namespace

AtmelCommandSet::AtmelCommandSet(XmegaMemory& memory) : memory_(memory) {}

// Keeps unit_ and page_, so a selection outlives the host's abort or clear-status request; a start
// request does not.
void AtmelCommandSet::reset() {
    pending_.clear();
    pendingError_ = StatusOk;
    startRequested_ = false;
}

// The true asks the DFU machine for its error state. The status is also kept for an upload that
// follows without a reset.
DfuCommandHandler::DownloadOutcome AtmelCommandSet::refuse(const std::string& why, uint8_t status) {
    protocolErrors_.push_back(why);
    pendingError_ = status;
    return {status, 0, true};
}

// A new message drops the reply to the one before, so a host must upload a read's bytes before it
// sends another command.
DfuCommandHandler::DownloadOutcome AtmelCommandSet::download(uint16_t, const uint8_t* data, size_t length) {
    pending_.clear();
    pendingError_ = StatusOk;
    if (length < 2)
        return refuse("message of " + std::to_string(length) + " bytes");
    switch (data[0]) {
    case 0x01:
        return program(data, length);
    case 0x03:
        return readOrCheck(data, length);
    case 0x04:
        return control(data, length);
    case 0x06:
        return select(data, length);
    default:
        return refuse("unknown command group " + std::to_string(data[0]));
    }
}

DfuCommandHandler::DownloadOutcome AtmelCommandSet::select(const uint8_t* data, size_t length) {
    if (data[1] != 0x03)
        return refuse("unknown selection");
    if (length == 4 && data[2] == 0x00) {
        if (data[3] > kLastXmegaUnit)
            return refuse("memory unit " + std::to_string(data[3]), StatusErrAddress);
        unit_ = data[3];
        return {};
    }
    // The page becomes address bits 16 and up: after page 1, offset 0x0200 means address 0x10200.
    if (length == 5 && data[2] == 0x01) {
        page_ = static_cast<int>(word(data + 3));
        return {};
    }
    return refuse("selection of " + std::to_string(length) + " bytes");
}

DfuCommandHandler::DownloadOutcome AtmelCommandSet::readOrCheck(const uint8_t* data, size_t length) {
    if (length != 6 || (data[1] != 0x00 && data[1] != 0x01))
        return refuse("read message of " + std::to_string(length) + " bytes, mode " +
                      std::to_string(data[1]));
    const std::uint32_t start = word(data + 2);
    const std::uint32_t end = word(data + 4);
    if (end < start)
        return refuse("read range ends before it starts");
    const std::uint32_t first = address(start);
    // The end is inclusive: 0x0100 to 0x01FF is 0xFF + 1 = 256 bytes, and equal bounds mean one
    // byte.
    const std::size_t count = end - start + 1;

    // Looks at the flash whichever unit is selected, and may cover a whole page, as kMaxTransfer
    // limits reads and program blocks.
    if (data[1] == 0x01) {
        if (first + count > memory_.flash().size())
            return refuse("blank check outside the flash", StatusErrAddress);
        const long found = memory_.firstNonBlank(first, first + static_cast<std::uint32_t>(count) - 1);
        if (found < 0)
            return {};
        // The first non-blank offset within the page, for the next upload.
        const std::uint32_t offset = static_cast<std::uint32_t>(found) & 0xFFFF;
        // High byte first: a find at 0x10234 uploads as 0x02 0x34. The outcome's false keeps the
        // DFU machine out of its error state, so the host can fetch this offset without clearing
        // the status, which would discard it.
        pending_ = {static_cast<std::uint8_t>(offset >> 8), static_cast<std::uint8_t>(offset & 0xFF)};
        return {StatusErrCheckErased, 0, false};
    }

    if (count > kMaxTransfer)
        return refuse("read of " + std::to_string(count) + " bytes");
    pending_.assign(count, 0);
    if (memory_.read(unit_, first, pending_.data(), count) != StatusOk) {
        pending_.clear();
        return refuse("read outside memory unit " + std::to_string(unit_), StatusErrAddress);
    }
    if (unit_ == UnitFlash && faults_.flipReadAddress >= 0) {
        const auto flipped = static_cast<std::uint32_t>(faults_.flipReadAddress);
        if (flipped >= first && flipped < first + count)
            pending_[flipped - first] ^= 0x01;
    }
    return {};
}

DfuCommandHandler::DownloadOutcome AtmelCommandSet::control(const uint8_t* data, size_t length) {
    if (data[1] == 0x00 && length == 3) {
        if (data[2] != kEraseAll)
            return refuse("erase mode " + std::to_string(data[2]));
        if (faults_.eraseStatus != StatusOk)
            return {faults_.eraseStatus, faults_.eraseBusyPolls, true};
        memory_.erase();
        ++erases_;
        DownloadOutcome erased{StatusOk, faults_.eraseBusyPolls, true};
        erased.holdMs = timing_.eraseMs;
        return erased;
    }
    // Takes effect at manifest(); download() leaves the flag alone, so messages in between do not
    // cancel it.
    if (data[1] == 0x03 && ((length == 3 && data[2] == 0x00) || (length == 5 && data[2] == 0x01))) {
        startRequested_ = true;
        return {};
    }
    return refuse("control message of " + std::to_string(length) + " bytes");
}

DfuCommandHandler::DownloadOutcome AtmelCommandSet::program(const uint8_t* data, size_t length) {
    // Layout: a 64-byte header, padding of start % 64 bytes, the data, a 16-byte suffix. This
    // minimum keeps the header reads and the suffix comparison inside the message.
    if (length < kHeaderLine + kSuffixLength)
        return refuse("program message of " + std::to_string(length) + " bytes");
    if (data[1] != 0x00)
        return refuse("program header byte 1 is " + std::to_string(data[1]) + " on XMEGA");
    for (std::size_t i = 6; i < kHeaderLine; ++i) {
        if (data[i] != 0)
            return refuse("program header byte " + std::to_string(i) + " is not zero");
    }
    const std::uint32_t start = word(data + 2);
    const std::uint32_t end = word(data + 4);
    if (end < start)
        return refuse("program range ends before it starts");
    const std::size_t count = end - start + 1;
    // For start 0x0110 and end 0x012F: 32 data bytes and 272 % 64 = 16 padding bytes, so the
    // message must be 64 + 16 + 32 + 16 = 128 bytes long.
    const std::size_t padding = start % kHeaderLine;
    if (count > kMaxTransfer)
        return refuse("program block of " + std::to_string(count) + " bytes");
    if (length != kHeaderLine + padding + count + kSuffixLength)
        return refuse("program message of " + std::to_string(length) + " bytes for " + std::to_string(count) +
                      " data bytes at offset " + std::to_string(start));
    for (std::size_t i = 0; i < padding; ++i) {
        if (data[kHeaderLine + i] != 0)
            return refuse("padding byte " + std::to_string(i) + " is not zero");
    }
    if (std::memcmp(data + length - kSuffixLength, kSuffix, kSuffixLength) != 0)
        return refuse("wrong program suffix");
    const std::uint32_t first = address(start);
    const bool eeprom = unit_ == UnitEeprom;
    const bool refusedBlock = unit_ == UnitFlash && faults_.refuseFlashAddress >= first &&
                              faults_.refuseFlashAddress < static_cast<long>(first + count);
    // Injected refusals come after the format checks and bypass refuse(), so they do not show up
    // in protocolErrors(). Memory stays untouched.
    if (faults_.refuseProgram || (eeprom && faults_.refuseEepromProgram) || refusedBlock)
        return {StatusErrWrite, 0, true};
    if (first + count > memory_.unitSize(unit_))
        return refuse("program block outside memory unit " + std::to_string(unit_), StatusErrAddress);
    DownloadOutcome outcome{memory_.program(unit_, first, data + kHeaderLine + padding, count), 0, true};
    const std::uint32_t page = eeprom ? memory_.layout().eepromPageSize : memory_.layout().flashPageSize;
    // Counts pages touched: with 256-byte pages, 32 bytes from 496 end at 527, so 527 / 256 - 496
    // / 256 + 1 = 2 pages.
    const std::uint32_t pages = (first + static_cast<std::uint32_t>(count) - 1) / page - first / page + 1;
    outcome.holdMs = pages * (eeprom ? timing_.eepromPageMs : timing_.flashPageMs);
    return outcome;
}

DfuCommandHandler::UploadOutcome AtmelCommandSet::upload(uint16_t, uint8_t* data, size_t length) {
    // Nothing to deliver: stalls with the status of the refused message, once, and with
    // StatusErrFile after that.
    if (pending_.empty()) {
        const uint8_t status =
            pendingError_ != StatusOk ? pendingError_ : static_cast<uint8_t>(StatusErrFile);
        pendingError_ = StatusOk;
        return {0, status};
    }
    std::size_t count = std::min(length, pending_.size());
    // Capped at count so the subtraction cannot wrap: with 4 bytes ready and shortReadBy 10, the
    // upload delivers 0.
    count -= std::min<std::size_t>(count, static_cast<std::size_t>(std::max(0, faults_.shortReadBy)));
    std::memcpy(data, pending_.data(), count);
    // Bytes beyond the asked length are lost; a second upload needs a new read message.
    pending_.clear();
    return {static_cast<int>(count), StatusOk};
}

ManifestAction AtmelCommandSet::manifest() {
    if (!startRequested_)
        return ManifestAction::StayInBootloader;
    startRequested_ = false;
    return ManifestAction::StartApplication;
}

} // namespace orvsim

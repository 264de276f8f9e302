#pragma once
// The chip maker's boot-loader command set for the XMEGA personality of the
// simulated boot loader: memory unit and 64 KiB page selection, reads, blank
// checks, the chip erase, program messages and starting the application.
// Every message is checked the way the boot loader reads it; a malformed
// one is refused with a DFU status and counted, so a test sees the fault.
//
// Runs inside DfuMachine, under the bus lock.

#include "dfumachine.h"
#include "xmegamemory.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvsim {

struct AtmelFaults {
    int eraseBusyPolls = 3;           // status polls answered "busy" after an erase
    long flipReadAddress = -1;        // flash address whose lowest bit reads inverted (-1: none)
    int shortReadBy = 0;              // uploads deliver this many bytes fewer than asked
    bool refuseProgram = false;       // program messages end with errWRITE
    bool refuseEepromProgram = false; // the same, for the EEPROM only
    long refuseFlashAddress = -1;     // the flash block holding this address ends with errWRITE (-1: none)
    std::uint8_t eraseStatus = 0;     // the status an erase ends with (not OK: nothing erased)
};

// How long the chip works on a command, on the DFU machine's clock (0: at
// once). A program message costs each page it touches.
struct XmegaTiming {
    int64_t eraseMs = 0;
    int64_t flashPageMs = 0;
    int64_t eepromPageMs = 0;
};

class AtmelCommandSet : public DfuCommandHandler {
public:
    explicit AtmelCommandSet(XmegaMemory& memory);

    DownloadOutcome download(uint16_t block, const uint8_t* data, size_t length) override;
    UploadOutcome upload(uint16_t block, uint8_t* data, size_t length) override;
    ManifestAction manifest() override;
    void reset() override;

    void setFaults(const AtmelFaults& faults) { faults_ = faults; }
    void setTiming(const XmegaTiming& timing) { timing_ = timing; }
    const AtmelFaults& faults() const { return faults_; }

    // Messages refused as malformed, and why (newest last).
    const std::vector<std::string>& protocolErrors() const { return protocolErrors_; }
    int selectedUnit() const { return unit_; }
    int selectedPage() const { return page_; }
    int erases() const { return erases_; }

private:
    DownloadOutcome refuse(const std::string& why, uint8_t status = StatusErrFile);
    DownloadOutcome select(const uint8_t* data, size_t length);
    DownloadOutcome readOrCheck(const uint8_t* data, size_t length);
    DownloadOutcome control(const uint8_t* data, size_t length);
    DownloadOutcome program(const uint8_t* data, size_t length);
    std::uint32_t address(std::uint32_t offset) const {
        return static_cast<std::uint32_t>(page_) << 16 | offset;
    }

    XmegaMemory& memory_;
    AtmelFaults faults_;
    XmegaTiming timing_;
    int unit_ = UnitFlash;
    int page_ = 0;
    bool startRequested_ = false;
    int erases_ = 0;
    // What the next upload returns: a read's bytes or a blank check's
    // offset; or the status with which it stalls.
    std::vector<std::uint8_t> pending_;
    std::uint8_t pendingError_ = StatusOk;
    std::vector<std::string> protocolErrors_;
};

} // namespace orvsim

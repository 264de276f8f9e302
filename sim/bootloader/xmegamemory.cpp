/*
 * Holds an XMEGA's memories as byte vectors: flash with the boot section directly behind the
 * application, EEPROM, and two small identity blocks. Programming and reading pick a vector by
 * unit number through unitMemory, then check the range before touching a byte, so a refused
 * request changes nothing. Flash programming only clears bits and therefore relies on an earlier
 * erase, while EEPROM bytes are simply replaced. The boot section can be read but neither
 * programmed nor erased through these calls; loadFlash can overwrite it.
 */
#include "xmegamemory.h"

#include "dfumachine.h"

#include <algorithm>
#include <cstring>

namespace orvsim {

namespace {

constexpr XmegaLayout kLayouts[] = {
    {"atxmega32a4u", 0x2FE4, 0x8000, 0x1000, 0x100, 0x20, 0x400, {0x1E, 0x95, 0x41}},
    {"atxmega256a3u", 0x2FEC, 0x40000, 0x2000, 0x200, 0x20, 0x1000, {0x1E, 0x98, 0x42}},
};

constexpr std::uint8_t kErased = 0xFF;

// Subtracting after the first test can't underflow, and no sum can wrap. With size 0x9000, address
// 0x8FF0 and length 0x20, only 0x10 bytes are left, so the range is refused.
bool inRange(std::size_t size, std::uint32_t address, std::size_t length) {
    return address <= size && length <= size - address;
}

} // namespace

const XmegaLayout* xmegaLayout(const std::string& name) {
    for (const XmegaLayout& layout : kLayouts) {
        if (name == layout.name)
            return &layout;
    }
    return nullptr;
}

// The first match wins, so product ids in the table must stay distinct for each chip to be found.
const XmegaLayout* xmegaLayout(std::uint16_t productId) {
    for (const XmegaLayout& layout : kLayouts) {
        if (layout.productId == productId)
            return &layout;
    }
    return nullptr;
}

std::vector<std::uint8_t> XmegaMemory::calibrationPattern(std::size_t size) {
    // A header the eye finds in a dump, then values no erased or zeroed
    // memory can look like.
    static const char kHeader[] = "CAL1";
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] =
            i < 4 ? static_cast<std::uint8_t>(kHeader[i]) : static_cast<std::uint8_t>((i * 37 + 11) & 0xFF);
    return bytes;
}

std::vector<std::uint8_t> XmegaMemory::oldFirmwarePattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 13 + 0x5A) & 0xFF);
    return bytes;
}

std::vector<std::uint8_t> XmegaMemory::bootSectionPattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    // Each group of four bytes is 0xB0 followed by the group's number three times, so bytes 4 to 7
    // are B0 01 01 01. The number wraps after 256 groups.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i % 4 == 0 ? 0xB0 : (i >> 2) & 0xFF);
    return bytes;
}

XmegaMemory::XmegaMemory(const XmegaLayout& layout)
    : layout_(layout), flash_(layout.flashSize + layout.bootSize, kErased),
      eeprom_(calibrationPattern(layout.eepromSize)), bootloaderId_{BootloaderVersion, BootloaderId1,
                                                                    BootloaderId2},
      signature_{layout.signature[0], layout.signature[1], layout.signature[2], Revision} {
    // The cap keeps the old application out of the boot section should a layout have less than
    // 0x1000 bytes of application flash.
    const std::vector<std::uint8_t> old =
        oldFirmwarePattern(std::min<std::uint32_t>(0x1000, layout.flashSize));
    std::copy(old.begin(), old.end(), flash_.begin());
    const std::vector<std::uint8_t> boot = bootSectionPattern(layout.bootSize);
    std::copy(boot.begin(), boot.end(), flash_.begin() + layout.flashSize);
}

// Maps a unit number to its backing vector. An unknown unit gives null, which unitSize turns into
// 0 and program and read into errADDRESS.
std::vector<std::uint8_t>* XmegaMemory::unitMemory(int unit) {
    switch (unit) {
    case UnitFlash:
        return &flash_;
    case UnitEeprom:
        return &eeprom_;
    case UnitBootloader:
        return &bootloaderId_;
    case UnitSignature:
        return &signature_;
    default:
        return nullptr;
    }
}

const std::vector<std::uint8_t>* XmegaMemory::unitMemory(int unit) const {
    // The cast lets both overloads share one switch; the other overload just picks an address and
    // modifies nothing, and the result is const again.
    return const_cast<XmegaMemory*>(this)->unitMemory(unit);
}

std::size_t XmegaMemory::unitSize(int unit) const {
    const std::vector<std::uint8_t>* memory = unitMemory(unit);
    return memory ? memory->size() : 0;
}

std::uint8_t XmegaMemory::program(int unit, std::uint32_t address, const std::uint8_t* data,
                                  std::size_t length) {
    std::vector<std::uint8_t>* memory = unitMemory(unit);
    // This test covers the boot section too, so an address there gets past it and is refused below
    // with a different status.
    if (memory == nullptr || !inRange(memory->size(), address, length))
        return StatusErrAddress;
    switch (unit) {
    case UnitFlash:
        // A write that merely runs into the boot section is refused whole. On the atxmega32a4u,
        // 0x20 bytes at 0x7FF0 give errWRITE, while one byte at 0x9000 has already failed with
        // errADDRESS.
        if (address + length > layout_.flashSize)
            return StatusErrWrite; // the boot section protects itself
        for (std::size_t i = 0; i < length; ++i)
            flash_[address + i] &= data[i];
        return StatusOk;
    case UnitEeprom:
        // The EEPROM erases each page as it writes it.
        std::memcpy(eeprom_.data() + address, data, length);
        return StatusOk;
    default:
        return StatusErrWrite; // identity bytes are read-only
    }
}

std::uint8_t XmegaMemory::read(int unit, std::uint32_t address, std::uint8_t* data,
                               std::size_t length) const {
    const std::vector<std::uint8_t>* memory = unitMemory(unit);
    if (memory == nullptr || !inRange(memory->size(), address, length))
        return StatusErrAddress;
    std::memcpy(data, memory->data() + address, length);
    return StatusOk;
}

void XmegaMemory::erase() {
    // Stops at the application's end, so the boot section survives a chip erase.
    std::fill(flash_.begin(), flash_.begin() + layout_.flashSize, kErased);
    if (eraseClearsEeprom_)
        std::fill(eeprom_.begin(), eeprom_.end(), kErased);
}

std::string XmegaMemory::flashedVersion() const {
    constexpr char tag[] = "ORVFW";
    // Leaves out the literal's terminating zero, which would otherwise have to match in flash as
    // well.
    constexpr std::size_t tagLength = sizeof tag - 1;
    constexpr std::size_t versionLength = 4;
    const auto end = flash_.begin() + layout_.flashSize;
    const auto found = std::search(flash_.begin(), end, tag, tag + tagLength);
    // Covers two cases at once: with no tag, found equals end and the difference is 0; a tag too
    // close to the end lacks room for its four version characters. Both give an empty string. Only
    // the first tag is looked at.
    if (end - found < static_cast<std::ptrdiff_t>(tagLength + versionLength))
        return {};
    return std::string(found + tagLength, found + tagLength + versionLength);
}

long XmegaMemory::firstNonBlank(std::uint32_t start, std::uint32_t end) const {
    // Here end is inclusive, unlike the ranges elsewhere. Clamping it to the last flash byte, boot
    // section included, keeps the loop inside the vector and lets it finish even for an end of
    // 0xFFFFFFFF. A start beyond it gives -1, as a blank range does.
    const std::uint32_t last = std::min<std::uint32_t>(end, static_cast<std::uint32_t>(flash_.size() - 1));
    for (std::uint32_t a = start; a <= last; ++a) {
        if (flash_[a] != kErased)
            return static_cast<long>(a);
    }
    return -1;
}

// Replaces bytes outright, without the bit-clearing of program; a range that doesn't fit is
// ignored without notice.
void XmegaMemory::loadFlash(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    if (inRange(flash_.size(), address, bytes.size()))
        std::copy(bytes.begin(), bytes.end(), flash_.begin() + address);
}

void XmegaMemory::loadEeprom(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    if (inRange(eeprom_.size(), address, bytes.size()))
        std::copy(bytes.begin(), bytes.end(), eeprom_.begin() + address);
}

} // namespace orvsim

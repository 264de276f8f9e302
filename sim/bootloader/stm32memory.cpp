/*
 * Models the flash of a simulated STM32F4 as one byte vector, indexed by bus address less
 * Stm32FlashBase. A single sector table, worked out from the chip's size, feeds both the layout
 * string a host reads and the lookup that sector erases use, so the two agree. Programming,
 * reading and sector erases check their range before touching a byte and answer with DFU status
 * codes, while load drops a bad range silently.
 */
#include "stm32memory.h"

#include "dfumachine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace orvsim {

namespace {

constexpr Stm32Layout kLayouts[] = {
    {"stm32f4_B", 0x20000},
    {"stm32f4_C", 0x40000},
    {"stm32f4_E", 0x80000},
    {"stm32f4_G", 0x100000},
};

constexpr std::uint8_t kErased = 0xFF;
constexpr std::uint32_t kKiB = 1024;

// The sectors of the family from the flash's start: four of 16 KiB, one of
// 64 KiB, then 128 KiB ones up to the chip's size.
struct SectorGroup {
    std::uint32_t count;
    std::uint32_t size;
};

std::vector<SectorGroup> sectorGroups(std::uint32_t flashSize) {
    std::vector<SectorGroup> groups{{4, 16 * kKiB}, {1, 64 * kKiB}};
    // The first five sectors make 128 KiB, the whole of stm32f4_B, which therefore gets no third
    // group. With 512 KiB, (512 - 128) / 128 gives 3 large sectors. A new size must be a multiple
    // of 128 KiB, or the division loses its tail.
    const std::uint32_t small = 4 * 16 * kKiB + 64 * kKiB;
    if (flashSize > small)
        groups.push_back({(flashSize - small) / (128 * kKiB), 128 * kKiB});
    return groups;
}

} // namespace

const Stm32Layout* stm32Layout(const std::string& name) {
    for (const Stm32Layout& layout : kLayouts) {
        if (name == layout.name)
            return &layout;
    }
    return nullptr;
}

std::vector<std::uint8_t> Stm32Memory::oldFirmwarePattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 11 + 0x3C) & 0xFF);
    return bytes;
}

Stm32Memory::Stm32Memory(const Stm32Layout& layout) : layout_(layout), flash_(layout.flashSize, kErased) {
    const std::vector<std::uint8_t> old = oldFirmwarePattern(0x1000);
    std::copy(old.begin(), old.end(), flash_.begin());
}

std::string Stm32Memory::layoutString() const {
    std::string text = "@Internal Flash  /0x08000000/";
    bool first = true;
    for (const SectorGroup& group : sectorGroups(layout_.flashSize)) {
        char item[32];
        std::snprintf(item, sizeof item, "%s%02u*%03uKg", first ? "" : ",", group.count, group.size / kKiB);
        text += item;
        first = false;
    }
    return text;
}

bool Stm32Memory::contains(std::uint32_t address, std::size_t length) const {
    if (address < Stm32FlashBase)
        return false;
    // Comparing with the space left, rather than adding address and length, keeps a huge length
    // from wrapping round. An empty range right at the flash's end passes.
    const std::uint32_t offset = address - Stm32FlashBase;
    return offset <= flash_.size() && length <= flash_.size() - offset;
}

bool Stm32Memory::sector(std::uint32_t address, std::uint32_t& first, std::uint32_t& end) const {
    if (!contains(address, 1))
        return false;
    // Walks the sectors upwards until one ends beyond the address: 0x08010000 skips the four of 16
    // KiB and yields [0x08010000, 0x08020000).
    std::uint32_t start = Stm32FlashBase;
    for (const SectorGroup& group : sectorGroups(layout_.flashSize)) {
        for (std::uint32_t i = 0; i < group.count; ++i, start += group.size) {
            if (address < start + group.size) {
                first = start;
                end = start + group.size;
                return true;
            }
        }
    }
    return false;
}

std::uint8_t Stm32Memory::program(std::uint32_t address, const std::uint8_t* data, std::size_t length) {
    if (!contains(address, length))
        return StatusErrAddress;
    std::uint8_t* cells = flash_.data() + (address - Stm32FlashBase);
    // Bits only go from 1 to 0: writing 0xF0 over 0x3C leaves 0x30.
    for (std::size_t i = 0; i < length; ++i)
        cells[i] &= data[i];
    return StatusOk;
}

// Takes no account of the read-protection switch; a caller that honours it must test readProtected
// first.
std::uint8_t Stm32Memory::read(std::uint32_t address, std::uint8_t* data, std::size_t length) const {
    if (!contains(address, length))
        return StatusErrAddress;
    std::memcpy(data, flash_.data() + (address - Stm32FlashBase), length);
    return StatusOk;
}

// Any address inside a sector erases all of it, not just from that address on.
std::uint8_t Stm32Memory::eraseSector(std::uint32_t address) {
    std::uint32_t first = 0;
    std::uint32_t end = 0;
    if (!sector(address, first, end))
        return StatusErrAddress;
    std::fill(flash_.begin() + (first - Stm32FlashBase), flash_.begin() + (end - Stm32FlashBase), kErased);
    return StatusOk;
}

void Stm32Memory::massErase() {
    std::fill(flash_.begin(), flash_.end(), kErased);
}

void Stm32Memory::load(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    if (contains(address, bytes.size()))
        std::copy(bytes.begin(), bytes.end(), flash_.begin() + (address - Stm32FlashBase));
}

} // namespace orvsim

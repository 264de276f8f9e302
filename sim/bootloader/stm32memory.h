#pragma once
// The flash of a simulated STM32F4 behind its DfuSe system boot loader: 16,
// 64 and 128 KiB sectors from 0x08000000, erased sector by sector or all at
// once, and a read-protection switch.
//
// Flash keeps real flash semantics: programming can only clear bits, so a
// host that forgets to erase first reads back the AND of old and new data.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvsim {

struct Stm32Layout {
    const char* name; // the engine's target name, a literal
    std::uint32_t flashSize;
};

inline constexpr std::uint16_t StVendorId = 0x0483;
inline constexpr std::uint16_t DfuseProductId = 0xDF11;
inline constexpr std::uint32_t Stm32FlashBase = 0x08000000;

// "stm32f4_B", "stm32f4_C", "stm32f4_E" or "stm32f4_G"; null for any other.
const Stm32Layout* stm32Layout(const std::string& name);

class Stm32Memory {
public:
    explicit Stm32Memory(const Stm32Layout& layout);

    const Stm32Layout& layout() const { return layout_; }
    const std::vector<std::uint8_t>& flash() const { return flash_; }

    // The interface string that names the flash and its sectors, as DfuSe
    // hosts read it: "@Internal Flash  /0x08000000/04*016Kg,01*064Kg,...".
    std::string layoutString() const;

    // True when [address, address + length) lies in the flash.
    bool contains(std::uint32_t address, std::size_t length) const;
    // The sector holding `address` as [first, end) bus addresses; false
    // outside the flash.
    bool sector(std::uint32_t address, std::uint32_t& first, std::uint32_t& end) const;

    // Status codes of the DFU standard: 0 OK, errADDRESS outside the flash.
    std::uint8_t program(std::uint32_t address, const std::uint8_t* data, std::size_t length);
    std::uint8_t read(std::uint32_t address, std::uint8_t* data, std::size_t length) const;
    std::uint8_t eraseSector(std::uint32_t address);
    void massErase();

    bool readProtected() const { return readProtected_; }
    void setReadProtected(bool on) { readProtected_ = on; }

    // Test set-up: overwrite the flash directly from a bus address.
    void load(std::uint32_t address, const std::vector<std::uint8_t>& bytes);

    // What a fresh chip carries: an old application in its first sector.
    static std::vector<std::uint8_t> oldFirmwarePattern(std::size_t size);

private:
    Stm32Layout layout_;
    std::vector<std::uint8_t> flash_;
    bool readProtected_ = false;
};

} // namespace orvsim

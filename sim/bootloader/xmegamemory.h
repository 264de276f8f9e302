#pragma once
// The memories of a simulated XMEGA chip behind its boot loader: the
// application flash with the write-protected boot section above it, the
// EEPROM holding the instrument's calibration, and the identity bytes.
//
// Flash keeps real flash semantics: programming can only clear bits, so a
// host that forgets to erase first reads back the AND of old and new data.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvsim {

struct XmegaLayout {
    const char* name; // a literal, so the table needs no start-up code
    std::uint16_t productId;
    std::uint32_t flashSize; // application flash, from address 0
    std::uint32_t bootSize;  // boot section, right after the flash
    std::uint32_t flashPageSize;
    std::uint32_t eepromPageSize;
    std::uint32_t eepromSize;
    std::uint8_t signature[3]; // manufacturer, family, product
};

inline constexpr std::uint16_t AtmelVendorId = 0x03EB;

// "atxmega32a4u" or "atxmega256a3u"; null for any other name.
const XmegaLayout* xmegaLayout(const std::string& name);
const XmegaLayout* xmegaLayout(std::uint16_t productId);

// Memory units as the boot loader's command set numbers them.
enum XmegaUnit : int {
    UnitFlash = 0,
    UnitEeprom = 1,
    UnitBootloader = 4, // boot loader version and its two id bytes
    UnitSignature = 5,  // manufacturer, family, product, revision
};

class XmegaMemory {
public:
    explicit XmegaMemory(const XmegaLayout& layout);

    const XmegaLayout& layout() const { return layout_; }

    // The whole flash: application, then boot section.
    const std::vector<std::uint8_t>& flash() const { return flash_; }
    const std::vector<std::uint8_t>& eeprom() const { return eeprom_; }

    // Status codes of the DFU standard: 0 OK, errWRITE for the boot section,
    // errADDRESS outside the unit. Nothing is written unless the result is OK.
    std::uint8_t program(int unit, std::uint32_t address, const std::uint8_t* data, std::size_t length);
    std::uint8_t read(int unit, std::uint32_t address, std::uint8_t* data, std::size_t length) const;
    std::size_t unitSize(int unit) const;

    // Chip erase: the application flash, and the EEPROM when the switch says so.
    void erase();
    void setEraseClearsEeprom(bool clears) { eraseClearsEeprom_ = clears; }
    bool eraseClearsEeprom() const { return eraseClearsEeprom_; }

    // The version an application image carries: the four characters of the
    // instrument's version reply after the tag "ORVFW" ("ORVFW3.01"), as test
    // images hold it; empty without the tag.
    std::string flashedVersion() const;

    // First address in [start, end] of the flash that is not 0xFF, or -1.
    long firstNonBlank(std::uint32_t start, std::uint32_t end) const;

    // Test set-up: overwrite memory directly, whatever its state.
    void loadFlash(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
    void loadEeprom(std::uint32_t address, const std::vector<std::uint8_t>& bytes);

    // What a fresh instrument carries: a calibration block in EEPROM, an old
    // application image, and the boot loader's own code.
    static std::vector<std::uint8_t> calibrationPattern(std::size_t size);
    static std::vector<std::uint8_t> oldFirmwarePattern(std::size_t size);
    static std::vector<std::uint8_t> bootSectionPattern(std::size_t size);

    static constexpr std::uint8_t BootloaderVersion = 0x10;
    static constexpr std::uint8_t BootloaderId1 = 0x00;
    static constexpr std::uint8_t BootloaderId2 = 0x00;
    static constexpr std::uint8_t Revision = 0x00;

private:
    std::vector<std::uint8_t>* unitMemory(int unit);
    const std::vector<std::uint8_t>* unitMemory(int unit) const;

    XmegaLayout layout_;
    std::vector<std::uint8_t> flash_;
    std::vector<std::uint8_t> eeprom_;
    std::vector<std::uint8_t> bootloaderId_;
    std::vector<std::uint8_t> signature_;
    bool eraseClearsEeprom_ = false;
};

} // namespace orvsim

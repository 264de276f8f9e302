#pragma once
// Images as the update tests write them, and the chip's memories as bytes.

#include "../intel_hex/hex_test_support.h"

#include <QByteArray>

#include <cstdint>
#include <vector>

// Data from address 0 in records of 16 bytes, then the end record.
inline QByteArray intelHexImage(const QByteArray& data) {
    QByteArray text;
    for (qsizetype at = 0; at < data.size(); at += 16)
        text += hexLine(0, int(at), data.mid(at, 16)) + '\n';
    return text + ":00000001FF\n";
}

// An application image of `size` bytes from `seed`, carrying its version
// ("3.01") as test images do: "ORVFW" and the version at offset 0x40.
inline QByteArray firmwareImage(int size, char seed, const QByteArray& version) {
    QByteArray data(size, '\0');
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char((i * 7 + seed) & 0x7F);
    data.replace(0x40, 9, "ORVFW" + version);
    return data;
}

inline std::vector<std::uint8_t> memoryBytes(const QByteArray& data) {
    return {data.begin(), data.end()};
}

// The first `count` bytes of a memory.
inline QByteArray memoryStart(const std::vector<std::uint8_t>& memory, qsizetype count) {
    return QByteArray(reinterpret_cast<const char*>(memory.data()), count);
}

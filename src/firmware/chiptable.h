#pragma once
// The microcontrollers of the instruments, by engine target name.

#include <QString>
#include <QtGlobal>

struct ChipInfo {
    const char* name; // engine target name
    quint32 flashSize;
    quint32 bootloaderSize; // the boot section above the flash
    quint32 eepromSize;
};

// The row named exactly `name` (case-sensitive), or null.
const ChipInfo* findChip(const QString& name);

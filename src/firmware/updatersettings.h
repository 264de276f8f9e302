#pragma once
// Keys of the firmware updater in the application's settings store.

#include <QString>

namespace UpdaterKey {
inline constexpr char workingDir[] = "workingDir";
inline constexpr char lastDeviceCode[] = "lastDeviceCode";
inline constexpr char readBackDir[] = "readBackDir";
// Written by earlier versions; removed when the updater is built.
inline constexpr char lastHexFile[] = "lastHEXFile";
inline constexpr char lastEepFile[] = "lastEEPFile";

// "Firmware/<code in lower-case hex, two digits at least>/flash" or ".../eeprom".
inline QString firmwarePath(int code, bool eeprom) {
    return QStringLiteral("Firmware/%1/%2")
        .arg(code, 2, 16, QLatin1Char('0'))
        .arg(eeprom ? QStringLiteral("eeprom") : QStringLiteral("flash"));
}
} // namespace UpdaterKey

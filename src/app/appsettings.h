#pragma once

// Keys of the main window in the application's settings store. Other owners
// keep their own: the theme editor's group "Theme", the firmware updater's keys.
namespace SettingsKey {
inline constexpr char migratedOldSettings[] = "migratedOldSettings";
inline constexpr char size[] = "size";
inline constexpr char wasMaximized[] = "wasMaximized";
inline constexpr char theme[] = "theme";
inline constexpr char defaultDir[] = "defaultDir";
inline constexpr char chdPosition[] = "chdPosition";
} // namespace SettingsKey

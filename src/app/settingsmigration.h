#pragma once

// Copies the settings kept under the program's earlier settings name into the
// current store, once: keys the current store already has are never
// overwritten, and the earlier theme store lands in the group "Theme".
void migrateOldSettings();

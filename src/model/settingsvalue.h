#pragma once

#include <QSize>
#include <QVariant>

#include <optional>

// Values read back from the settings store, which a person or another
// version of the program may have edited: a value that is not of the kind
// its key holds reads as absent, so the key's default applies, rather than
// whatever a lenient conversion makes of it ("banana" is not true).
namespace SettingsValue {

// A bool, or the texts and numbers a store writes for one: true, false, 1, 0.
std::optional<bool> toBool(const QVariant& stored);
std::optional<QSize> toSize(const QVariant& stored);
// A whole number (or its text) from `lowest` to `highest`.
std::optional<int> toInt(const QVariant& stored, int lowest, int highest);

} // namespace SettingsValue

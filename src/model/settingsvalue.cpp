/*
 * Reads stored settings strictly and returns an empty optional for whatever does not fit. Apart
 * from a real bool, toBool and toInt work on the text form, so a number and its text pass the same
 * checks.
 */
#include "settingsvalue.h"

#include <QString>

namespace SettingsValue {

namespace {

// A store keeps what it read from its file as text; what the program set in
// this run keeps its own type.
bool isTextOrNumber(const QVariant& stored) {
    switch (stored.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::QString:
    case QMetaType::QByteArray:
        return true;
    default:
        return false;
    }
}

} // namespace

std::optional<bool> toBool(const QVariant& stored) {
    if (stored.typeId() == QMetaType::Bool)
        return stored.toBool();
    if (!isTextOrNumber(stored))
        return std::nullopt;
    // " TRUE " reads as true and the number 1 as "1", while 2 matches neither pair and reads as
    // absent.
    const QString text = stored.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return std::nullopt;
}

std::optional<QSize> toSize(const QVariant& stored) {
    if (stored.typeId() != QMetaType::QSize)
        return std::nullopt;
    return stored.toSize();
}

std::optional<int> toInt(const QVariant& stored, int lowest, int highest) {
    if (!isTextOrNumber(stored))
        return std::nullopt;
    bool ok = false;
    // Parsed in 64 bits, so 4294967297 fails the range check instead of wrapping to 1 in an int.
    const qlonglong value = stored.toString().trimmed().toLongLong(&ok);
    if (!ok || value < lowest || value > highest)
        return std::nullopt;
    return int(value);
}

} // namespace SettingsValue

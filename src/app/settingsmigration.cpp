#include "settingsmigration.h"

#include "appsettings.h"

#include <QSettings>
#include <QStringList>

namespace {

const char* const oldOrganization = "Quenlix Orvantis";
const char* const oldSettingsApplication = "Settings";
const char* const oldThemeApplication = "Theme";

void copyMissing(QSettings& from, QSettings& to, const QString& prefix) {
    const QStringList keys = from.allKeys();
    for (const QString& key : keys) {
        // A store file can hold a line with an empty key, listed as "" or as
        // "group/". It names no value; written, it would become a key of the
        // group's name.
        if (key.isEmpty() || key.endsWith(QLatin1Char('/')))
            continue;
        const QString target = prefix + key;
        if (!to.contains(target))
            to.setValue(target, from.value(key));
    }
}

} // namespace

void migrateOldSettings() {
    QSettings current;
    if (current.value(QLatin1String(SettingsKey::migratedOldSettings), false).toBool())
        return;
    QSettings oldSettings{QLatin1String(oldOrganization), QLatin1String(oldSettingsApplication)};
    copyMissing(oldSettings, current, QString());
    QSettings oldTheme{QLatin1String(oldOrganization), QLatin1String(oldThemeApplication)};
    copyMissing(oldTheme, current, QStringLiteral("Theme/"));
    current.setValue(QLatin1String(SettingsKey::migratedOldSettings), true);
}

/*
 * Starts the program in a fixed order: application object, light colours, identity, settings
 * migration, then the window and the event loop.
 */
#include "mainroutine.h"

#include "appsettings.h"
#include "downloadsource.h"
#include "settingsmigration.h"
#include "settingsvalue.h"
#include "tellurineinterface.h"

#include <QApplication>
#include <QSettings>
#include <QStyle>
#include <QStyleHints>

void setApplicationIdentity() {
    QCoreApplication::setOrganizationName(QStringLiteral("Quenlix"));
    QCoreApplication::setOrganizationDomain(QLatin1String(makerHost));
    QCoreApplication::setApplicationName(QStringLiteral("Orvantis Interface"));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.0"));
}

int orvantisMain(int argc, char* argv[]) {
    QApplication app(argc, argv);
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QGuiApplication::styleHints()->setColorScheme(Qt::ColorScheme::Light);
#else
    // No colour-scheme request before Qt 6.8: the style's own palette is the
    // light one, whatever the desktop's theme.
    QApplication::setPalette(QApplication::style()->standardPalette());
#endif
    // Must come before the default-constructed QSettings below, which finds its store by the
    // organization and application names.
    setApplicationIdentity();
    migrateOldSettings();

    TellurineInterface window;
    // The signal comes as the event loop ends, while the window, a local of this function, still
    // exists.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &window, &TellurineInterface::writeAppSettings);
    // When the stored value yields no boolean, the window is shown unmaximized.
    if (SettingsValue::toBool(QSettings().value(QLatin1String(SettingsKey::wasMaximized))).value_or(false))
        window.showMaximized();
    else
        window.show();
    return app.exec();
}

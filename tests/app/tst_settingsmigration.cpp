/*
 * Checks that migrateOldSettings() copies two old settings stores into the current one and does so
 * only once. The data-driven tests fill the old and current stores, run the migration, then
 * compare the whole current store with an expected map, so a surplus key fails as surely as a
 * missing one. The stores outlive a single row, so each test has to reset them before it migrates.
 * The key migratedOldSettings marks a finished migration and belongs to each expected result.
 */
#include "isolatedsession.h"
#include "settingsmigration.h"

#include <QFile>
#include <QSettings>
#include <QTest>

namespace {

using Store = QVariantMap;

const QString oldOrganization = QStringLiteral("Quenlix Orvantis");

// Clearing first matters because rows share the same stores: a migratedOldSettings key left by the
// previous row would stop the next migration. sync() writes the values out before the migration
// runs.
void fill(QSettings& settings, const Store& values) {
    settings.clear();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.setValue(it.key(), it.value());
    settings.sync();
}

Store contents(QSettings& settings) {
    Store values;
    // allKeys() returns full paths such as Firmware/model, so groups are flattened into one map.
    // It also lists keys from fallback stores, which would then show up as surplus.
    const QStringList keys = settings.allKeys();
    for (const QString& key : keys)
        values.insert(key, settings.value(key));
    return values;
}

} // namespace

class TestSettingsMigration : public QObject {
    Q_OBJECT

private slots:
    // If this check fails, Qt Test runs none of the test functions, so no store is touched without
    // a valid session.
    void initTestCase() { QVERIFY(session.isValid()); }

    void migration_data() {
        QTest::addColumn<Store>("oldSettings");
        QTest::addColumn<Store>("oldTheme");
        QTest::addColumn<Store>("current");
        QTest::addColumn<Store>("expected");

        const QVariant yes(true);
        QTest::newRow("nothing anywhere: only the marker")
            << Store{} << Store{} << Store{} << Store{{"migratedOldSettings", yes}};
        QTest::newRow("old keys copied as they are, groups included")
            << Store{{"theme", 1}, {"defaultDir", "/data"}, {"Firmware/model", 3}} << Store{} << Store{}
            << Store{{"theme", 1},
                     {"defaultDir", "/data"},
                     {"Firmware/model", 3},
                     {"migratedOldSettings", yes}};
        // Keys are decided one by one: theme stays 2 although the old store says 1, while size is
        // missing from the current store and is copied.
        QTest::newRow("a current key is never overwritten")
            << Store{{"theme", 1}, {"size", QSize(800, 600)}} << Store{} << Store{{"theme", 2}}
            << Store{{"theme", 2}, {"size", QSize(800, 600)}, {"migratedOldSettings", yes}};
        QTest::newRow("theme store lands under Theme/")
            << Store{} << Store{{"ch1", "#ff0000"}, {"grid", "#101010"}} << Store{}
            << Store{{"Theme/ch1", "#ff0000"}, {"Theme/grid", "#101010"}, {"migratedOldSettings", yes}};
        QTest::newRow("a current theme colour is kept")
            << Store{} << Store{{"ch1", "#ff0000"}, {"ch2", "#00ff00"}} << Store{{"Theme/ch1", "#0000ff"}}
            << Store{{"Theme/ch1", "#0000ff"}, {"Theme/ch2", "#00ff00"}, {"migratedOldSettings", yes}};
        // The prefix applies even when the name matches a top-level key: the old theme=2 becomes
        // Theme/theme, and the current theme stays 0.
        QTest::newRow("an old theme key does not land outside Theme/")
            << Store{} << Store{{"theme", 2}} << Store{{"theme", 0}}
            << Store{{"theme", 0}, {"Theme/theme", 2}, {"migratedOldSettings", yes}};
        QTest::newRow("already migrated: nothing copied")
            << Store{{"theme", 1}} << Store{{"ch1", "#ff0000"}} << Store{{"migratedOldSettings", yes}}
            << Store{{"migratedOldSettings", yes}};
    }

    void migration() {
        QFETCH(Store, oldSettings);
        QFETCH(Store, oldTheme);
        QFETCH(Store, current);
        QFETCH(Store, expected);
        QSettings oldSettingsStore(oldOrganization, QStringLiteral("Settings"));
        QSettings oldThemeStore(oldOrganization, QStringLiteral("Theme"));
        // Built without names, so it opens the store for the organization and application names
        // set on QCoreApplication.
        QSettings currentStore;
        fill(oldSettingsStore, oldSettings);
        fill(oldThemeStore, oldTheme);
        fill(currentStore, current);

        migrateOldSettings();

        currentStore.sync();
        QCOMPARE(contents(currentStore), expected);
        // The old stores are read, never changed.
        oldSettingsStore.sync();
        QCOMPARE(contents(oldSettingsStore), oldSettings);
    }

    // Stores as files of text, for what the program itself never writes.
    void storeTexts_data() {
        QTest::addColumn<QByteArray>("oldSettings");
        QTest::addColumn<QByteArray>("oldTheme");
        QTest::addColumn<Store>("expected");
        const QVariant yes(true);
        // Keys under [General] have no group, so ch1 becomes Theme/ch1. An empty name after the
        // prefix would give "Theme/", which QSettings normalizes to "Theme".
        QTest::newRow("an empty key in the theme store makes no key \"Theme\"")
            << QByteArray() << QByteArray("[General]\n=x\nch1=#ff0000\n")
            << Store{{"Theme/ch1", "#ff0000"}, {"migratedOldSettings", yes}};
        // Values parsed from text come back as strings, hence "1" here and not the number 1.
        QTest::newRow("an empty key in the settings store is passed over")
            << QByteArray("[General]\n=x\ntheme=1\n") << QByteArray()
            << Store{{"theme", "1"}, {"migratedOldSettings", yes}};
        QTest::newRow("an empty key in a group makes no key of the group's name")
            << QByteArray("[Firmware]\n=x\nmodel=3\n") << QByteArray("[Colors]\n=y\n")
            << Store{{"Firmware/model", "3"}, {"migratedOldSettings", yes}};
    }

    void storeTexts() {
        QFETCH(QByteArray, oldSettings);
        QFETCH(QByteArray, oldTheme);
        QFETCH(Store, expected);
        const auto write = [](const QString& application, const QByteArray& text) {
            QSettings store(oldOrganization, application);
            // Clear and sync come before the raw write, so the destructor of store has no pending
            // change to write after the text.
            store.clear();
            store.sync();
            QFile file(store.fileName());
            return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
        };
        QVERIFY(write(QStringLiteral("Settings"), oldSettings));
        QVERIFY(write(QStringLiteral("Theme"), oldTheme));
        QSettings currentStore;
        fill(currentStore, {});

        migrateOldSettings();

        currentStore.sync();
        QCOMPARE(contents(currentStore), expected);
    }

    void secondStartCopiesNothing() {
        QSettings oldSettingsStore(oldOrganization, QStringLiteral("Settings"));
        QSettings oldThemeStore(oldOrganization, QStringLiteral("Theme"));
        QSettings currentStore;
        fill(oldSettingsStore, {{"theme", 1}});
        fill(oldThemeStore, {});
        fill(currentStore, {});
        migrateOldSettings();
        // With theme gone, a check for missing keys alone would copy it back; only the marker
        // prevents that.
        currentStore.remove(QStringLiteral("theme")); // the user's store changes later
        fill(oldSettingsStore, {{"theme", 1}, {"defaultDir", "/late"}});
        fill(oldThemeStore, {{"ch1", "#ff0000"}});

        migrateOldSettings();

        currentStore.sync();
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(contents(currentStore), (Store{{"migratedOldSettings", true}}));
    }

private:
    // As a member it lives from before initTestCase() until after the last test, so all rows run
    // in the same session.
    IsolatedSession session;
};

QTEST_GUILESS_MAIN(TestSettingsMigration)
#include "tst_settingsmigration.moc"

// The settings migration on stores of any text, each input in a throw-away
// folder of its own: the earlier settings store, the earlier theme store and
// the current store are cut from the input. Afterwards the current store
// holds what it held, then every earlier key it lacked with the earlier
// value (theme keys under "Theme/"), and the marker; a store already marked
// is left alone.
#include "fuzz_support.h"

#include "settingsmigration.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QVariantMap>

#include <cmath>

namespace {

QVariantMap contents(const QString& path) {
    QSettings settings(path, QSettings::IniFormat);
    QVariantMap values;
    const QStringList keys = settings.allKeys();
    for (const QString& key : keys) {
        if (!key.isEmpty())
            values.insert(key, settings.value(key));
    }
    return values;
}

// An empty key ("" or "group/") names no value and is not copied.
void addMissing(QVariantMap& to, const QVariantMap& from, const QString& prefix) {
    for (auto it = from.cbegin(); it != from.cend(); ++it) {
        const bool names = !it.key().isEmpty() && !it.key().endsWith(QLatin1Char('/'));
        if (names && !to.contains(prefix + it.key()))
            to.insert(prefix + it.key(), it.value());
    }
}

// Equal, taking NaN as equal to itself.
bool same(const QVariant& a, const QVariant& b) {
    if (a == b)
        return true;
    return a.typeId() == QMetaType::Double && b.typeId() == QMetaType::Double && std::isnan(a.toDouble()) &&
           std::isnan(b.toDouble());
}

// Keys as a line of text, NUL and other odd characters escaped.
QByteArray shown(const QStringList& keys) {
    QByteArray text;
    for (const QString& key : keys)
        text += '"' + key.toUtf8().toPercentEncoding("/ ") + "\" ";
    return text;
}

unsigned runs = 0;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Qt's warnings about odd store lines would flood the run.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QCoreApplication::setOrganizationName(QStringLiteral("Quenlix"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvantis Interface"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader input(data, size);
    const size_t oldLength = input.word();
    const size_t themeLength = input.word();
    const std::string_view oldText = input.take(oldLength);
    const std::string_view themeText = input.take(themeLength);
    const std::string_view currentText = input.rest();

    // A folder per input: QSettings keeps files it has read in a cache by path.
    const QString dir = QString::fromStdString(fuzzScratchDir()) + QStringLiteral("/%1").arg(++runs);
    QDir().mkpath(dir + QStringLiteral("/Quenlix Orvantis"));
    QDir().mkpath(dir + QStringLiteral("/Quenlix"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir);
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, dir + QStringLiteral("/system"));
    const auto write = [&dir](const char* name, std::string_view text) {
        const QString path = dir + QLatin1Char('/') + QLatin1String(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(text.data(), qint64(text.size())) != qint64(text.size()))
            std::abort();
        return path;
    };
    const QVariantMap oldSettings = contents(write("Quenlix Orvantis/Settings.conf", oldText));
    const QVariantMap oldTheme = contents(write("Quenlix Orvantis/Theme.conf", themeText));
    const QString currentPath = write("Quenlix/Orvantis Interface.conf", currentText);
    const QVariantMap before = contents(currentPath);

    QVariantMap expected = before;
    if (!before.value(QStringLiteral("migratedOldSettings"), false).toBool()) {
        addMissing(expected, oldSettings, QString());
        addMissing(expected, oldTheme, QStringLiteral("Theme/"));
        // As the store file spells it when read back.
        expected.insert(QStringLiteral("migratedOldSettings"), QStringLiteral("true"));
    }

    migrateOldSettings();

    const QVariantMap after = contents(currentPath);
    FUZZ_CHECK(after.keys() == expected.keys(), "keys after: %s\n  expected: %s",
               shown(after.keys()).constData(), shown(expected.keys()).constData());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        FUZZ_CHECK(same(after.value(it.key()), it.value()), "key %s: %s, expected %s", qPrintable(it.key()),
                   qPrintable(after.value(it.key()).toString()), qPrintable(it.value().toString()));
    QDir(dir).removeRecursively();
    return 0;
}

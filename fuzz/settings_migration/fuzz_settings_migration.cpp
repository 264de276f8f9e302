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
#include <QSet>
#include <QSettings>
#include <QVariantMap>

#include <cmath>

namespace {

// A key as a lookup takes it: "/a//b" is "a/b".
QString normalised(const QString& key) {
    return key.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

// The store as the program can look it up. A file can spell keys that no
// lookup reaches: "" and "group/" (an empty key), "/a" or "a//b" (a lookup
// of those finds "a" and "a/b"); they are left out.
// Where such a key was met, the key a lookup of it reaches is noted in
// `odd`: what it holds depends on which spelling a lookup finds.
QVariantMap contents(const QString& path, QSet<QString>& odd) {
    QSettings settings(path, QSettings::IniFormat);
    QVariantMap values;
    const QStringList keys = settings.allKeys();
    for (const QString& key : keys) {
        if (!key.isEmpty() && key == normalised(key))
            values.insert(key, settings.value(key));
        else
            odd.insert(normalised(key));
    }
    return values;
}

void dropKeys(QVariantMap& values, const QSet<QString>& keys) {
    for (const QString& key : keys)
        values.remove(key);
}

void addMissing(QVariantMap& to, const QVariantMap& from, const QString& prefix) {
    for (auto it = from.cbegin(); it != from.cend(); ++it) {
        const QString key = prefix + it.key();
        if (!to.contains(key))
            to.insert(key, it.value());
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
    QSet<QString> odd;
    QSet<QString> oddTheme;
    const QVariantMap oldSettings = contents(write("Quenlix Orvantis/Settings.conf", oldText), odd);
    const QVariantMap oldTheme = contents(write("Quenlix Orvantis/Theme.conf", themeText), oddTheme);
    for (const QString& key : std::as_const(oddTheme))
        odd.insert(QStringLiteral("Theme/") + key);
    const QString currentPath = write("Quenlix/Orvantis Interface.conf", currentText);
    const QVariantMap before = contents(currentPath, odd);

    QVariantMap expected = before;
    if (!before.value(QStringLiteral("migratedOldSettings"), false).toBool()) {
        addMissing(expected, oldSettings, QString());
        addMissing(expected, oldTheme, QStringLiteral("Theme/"));
        // As the store file spells it when read back.
        expected.insert(QStringLiteral("migratedOldSettings"), QStringLiteral("true"));
    }

    migrateOldSettings();

    QSet<QString> ignored;
    QVariantMap after = contents(currentPath, ignored);
    dropKeys(after, odd);
    dropKeys(expected, odd);
    FUZZ_CHECK(after.keys() == expected.keys(), "keys after: %s\n  expected: %s",
               shown(after.keys()).constData(), shown(expected.keys()).constData());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        FUZZ_CHECK(same(after.value(it.key()), it.value()), "key %s: %s, expected %s", qPrintable(it.key()),
                   qPrintable(after.value(it.key()).toString()), qPrintable(it.value().toString()));
    QDir(dir).removeRecursively();
    return 0;
}

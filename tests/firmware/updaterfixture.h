#pragma once
// What the updater's tests share: a settings store of their own, the
// dialog's widgets by name, and its log as lines.

#include "bootloader.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>

#include <memory>

// Every QSettings of the process lands in a temporary folder.
class UpdaterSession {
public:
    UpdaterSession() {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, store.path());
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope,
                           store.path() + QStringLiteral("/system"));
        QCoreApplication::setOrganizationName(QStringLiteral("Quenlix"));
        QCoreApplication::setApplicationName(QStringLiteral("Orvantis Interface Updater Test"));
    }
    bool isValid() const { return store.isValid(); }
    // The whole store as key -> value.
    static QVariantMap contents() {
        QSettings settings;
        QVariantMap map;
        for (const QString& key : settings.allKeys())
            map.insert(key, settings.value(key));
        return map;
    }
    static void clear() { QSettings().clear(); }

private:
    QTemporaryDir store;
};

template <typename T> T* widget(QObject& dialog, const char* name) {
    T* found = dialog.findChild<T*>(QLatin1String(name));
    if (!found)
        qFatal("no %s in the dialog", name);
    return found;
}

inline QStringList logLines(Bootloader& dialog) {
    const QString text = widget<QTextEdit>(dialog, "textEdit")->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// Answers the next file dialog through its widget: `path` chosen and
// accepted, or the dialog rejected when it is empty. Records what it showed.
// `unchecked` hands the path over as the dialog would once it took it, past
// the checks a dialog makes (a folder in the file's place).
struct FileDialogAnswer {
    QString path;
    bool unchecked = false;
    QString title;
    QString acceptLabel;
    QString folder;
    // Ends the watch with this answer, when no dialog came.
    std::unique_ptr<QObject> watch = std::make_unique<QObject>();

    void arm() {
        QTimer::singleShot(0, watch.get(), [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(w);
                if (!dialog || !dialog->isVisible())
                    continue;
                title = dialog->windowTitle();
                acceptLabel = dialog->labelText(QFileDialog::Accept);
                folder = dialog->directory().absolutePath();
                if (path.isEmpty()) {
                    dialog->reject();
                } else {
                    dialog->selectFile(path);
                    if (unchecked)
                        QMetaObject::invokeMethod(dialog, "done", Q_ARG(int, QDialog::Accepted));
                    else
                        static_cast<QDialog*>(dialog)->accept();
                }
                return;
            }
            arm(); // not shown yet
        });
    }
};

#pragma once
// Finding the main window's widgets by object name in tests: a missing one
// ends the test at once with its name, instead of a null pointer later.
#include <QLabel>
#include <QLatin1String>
#include <QPixmap>
#include <QWidget>

template <typename T> T* child(QWidget& window, const char* name) {
    T* found = window.findChild<T*>(QLatin1String(name));
    if (!found)
        qFatal("no %s in the window", name);
    return found;
}

inline bool showsPicture(QLabel* label, const char* resource) {
    return label->pixmap().toImage() == QPixmap(QLatin1String(resource)).toImage();
}

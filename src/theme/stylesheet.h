#pragma once

#include <QString>

// A style sheet from the resources, as UTF-8 text; empty (and a warning on the
// debug output) when it cannot be read, so its widget stays unstyled.
QString loadStyleSheet(const QString& path);

#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QString>

// Recolours a picture's coloured parts (channels spread by more than 48) in
// `color`, each shaded by its own brightness against the brightest coloured
// pixel; grey, white, black and transparent pixels stay as drawn. The result
// is 32-bit ARGB.
QImage tintImage(const QImage& image, const QColor& color);

// The picture at `path`, tinted. A picture that cannot be loaded gives a null
// pixmap.
QPixmap tintPixmap(const QString& path, const QColor& color);

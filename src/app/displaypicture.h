#pragma once

// The instrument's display picture as the window shows it: the BMP file as a
// monochrome image, and the side of the square label that shows it twice
// enlarged without resampling.

#include <QByteArray>
#include <QImage>

// A null image on any field a 1-bit picture cannot have.
QImage decodeDisplayBitmap(const QByteArray& data);

// The label's side in device-independent pixels at a device pixel ratio: the
// first at or above 256 / ratio whose physical size is whole.
int screenshotLabelSide(double ratio);

#pragma once

#include <QString>

// The instrument's version reply (four bytes, each one character) as the
// connection road reads it.

// The version as shown: up to the first NUL the instrument pads with,
// without surrounding blanks.
QString firmwareVersionText(QString reply);

// The version as a number to compare; a text that is no finite number
// counts as 0, so it asks for an upgrade.
double firmwareVersionNumber(const QString& text);

#pragma once
// The updater's own checks of an Intel HEX image, run before the device is
// touched: bytes in, verdict out. They refuse everything the engine's reader
// would refuse, and more (a file for another chip), so that the update never
// meets a refusal after the erase. They stay apart from the engine's reader,
// which prints through state that a running engine owns.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// What an image must fit.
struct HexTarget {
    QString name;          // named in the reason of an image too large
    quint64 capacity = 0;  // bytes from address 0; 0: no limit
    quint64 dataBelow = 0; // some data must lie below this address; 0: no rule
};

// True when `text` is an Intel HEX image that fits `target`; otherwise the
// reason receives why not. On success `end` receives one past the highest
// byte the image holds.
bool checkIntelHex(const QByteArray& text, const HexTarget& target, QString* reason, quint64* end = nullptr);

// True when no data record of the text holds anything but 0xFF (a text with
// no data record included): an erased memory read back.
bool isBlankHex(const QByteArray& text);

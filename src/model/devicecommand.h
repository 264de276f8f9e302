#pragma once

#include <QString>
#include <QtGlobal>

// The instrument's one-byte commands. Over USB the code is the bRequest of a
// vendor control-IN request; over the serial port the same byte is the
// command byte, followed by the command's argument bytes.
enum DeviceCommand : quint8 {
    CommandReadFirmwareVersion = 'a',
    CommandWriteRegister = 'b',
    CommandSetAwgFrequency = 'c',
    CommandReadDisplayChunk = 'C', // USB only
    CommandDisconnect = 'd',
    CommandSaveCustomWaveform = 'e',
    CommandStopAcquisition = 'f',
    CommandStartAcquisition = 'g',
    CommandForceTrigger = 'h',
    CommandAutoSetup = 'i',
    CommandSetPostTrigger = 'j',
    CommandRestoreSettings = 'k',
    CommandReadMeter = 'm',
    CommandReadRegisters = 'u',
    CommandStartBootloader = 0xBB, // USB only
    CommandPauseStream = 'p',      // serial only
    CommandResumeStream = 'q',     // serial only
    CommandUploadWaveform = 'x',   // serial only
};

// A command as the serial port takes it: its byte, as a one-character text.
inline QString serialCommandText(DeviceCommand command) {
    return QString(QLatin1Char(static_cast<char>(command)));
}

// Replies of the serial waveform upload handshake.
enum DeviceReply : quint8 {
    ReplyUploadReady = 'G',
    ReplyUploadDone = 'T',
};

// wIndex of the register read: the settings read (and the run-state refresh
// and display capture) asks with 14, the meter context with 0.
constexpr quint16 RegisterReadSettingsIndex = 14;
constexpr quint16 RegisterReadMeterIndex = 0;

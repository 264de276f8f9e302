#pragma once

#include "deviceregisters.h"
#include "registerstate.h"

#include <QList>

// What every register means, in both directions. A register group's writer
// gathers the logical state of its controls (RegisterMap::gather), encodes
// the register's value and writes it. A read-back takes the registers in
// number order and, for each, gathers its group, decodes the value into the
// state and shows it (RegisterMap::apply): gathering each group just before
// its register keeps what the slots fired by earlier registers changed.
// Values that a register cannot hold are quantised on the way in; read-back
// values the controls cannot show leave the state as it was.
namespace RegisterMap {

// The value to write to the register starting at `number` (16 bits for the
// post-trigger count, 32 for the AWG frequency); 0 for a number that starts
// no register.
quint32 encode(int number, const RegisterState& state, const RegisterContext& context = {});

// Puts a read-back value of the register starting at `number` into the state.
void decode(int number, quint32 value, RegisterState& state, const RegisterContext& context = {});

// Every register in number order, as a full read-back loads them.
void decodeAll(const DeviceRegisters& registers, RegisterState& state, const RegisterContext& context = {});

// The fields a register's coding reads or writes, in the order its controls
// are to be set on a read-back.
QList<RegisterField> groupFields(int number);

// The logic channels position as the instrument counts it: from the top,
// limited by the number of logic bits shown.
quint8 chdDevicePosition(int position, int shownBits);

// Tab pages that some codings look at.
constexpr int meterTabIndex = 2;   // the Meter page of the main tabs
constexpr int snifferTabIndex = 3; // the Sniffer page of the main tabs
constexpr int snifferSpiPage = 0;  // the SPI page of the sniffer's protocol tabs

} // namespace RegisterMap

#pragma once

#include <QtGlobal>

// The bytes of telnet (RFC 854, 855, 856) and of its COM-PORT-OPTION (RFC 2217) that the
// client speaks, in one place for the protocol core and the device over it.
namespace devices::rfc2217 {

// Telnet.
constexpr quint8 Iac = 255;
constexpr quint8 Dont = 254;
constexpr quint8 Do = 253;
constexpr quint8 Wont = 252;
constexpr quint8 Will = 251;
constexpr quint8 Sb = 250;
constexpr quint8 Se = 240;
constexpr quint8 Binary = 0;
constexpr quint8 SuppressGoAhead = 3;

// The COM-PORT-OPTION. The server answers a command with its code plus ServerAnswer.
constexpr quint8 ComPortOption = 44;
constexpr quint8 SetBaudRate = 1;
constexpr quint8 SetDataSize = 2;
constexpr quint8 SetParity = 3;
constexpr quint8 SetStopSize = 4;
constexpr quint8 SetControl = 5;
constexpr quint8 SetModemStateMask = 11;
constexpr quint8 ServerAnswer = 100;
constexpr quint8 NotifyModemState = ServerAnswer + 7;

// Values of SET-PARITY, SET-STOPSIZE and SET-CONTROL.
constexpr quint8 ParityNone = 1;
constexpr quint8 OneStopBit = 1;
constexpr quint8 NoFlowControl = 1;
constexpr quint8 DtrOff = 9;
constexpr quint8 RtsOn = 11;
constexpr quint8 RtsOff = 12;

// Bits of the modem state.
constexpr quint8 CtsOn = 0x10;
constexpr quint8 CtsChanged = 0x01;

} // namespace devices::rfc2217

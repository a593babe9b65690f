#pragma once

// Gives a pseudo-terminal the modem lines a real UART has. Linking modemlines.cpp into
// an executable replaces ioctl() for the whole process: QSerialPort's modem-line
// requests on the descriptor it opened last are answered from these lines, every other
// request goes to the system unchanged.
namespace modemlines {

// TIOCM_* bits. Every opening raises DTR and RTS, as the kernel does for a real tty.
int lines();
void setLines(int bits);
void setCts(bool on);
bool dtr();
bool rts();

// Makes TIOCMGET (reads) or TIOCMBIS/TIOCMBIC/TIOCMSET (writes) fail with this errno;
// 0 lets them succeed again.
void failReads(int error);
void failWrites(int error);

// Forgets the port and every scripted failure; CTS on.
void reset();

} // namespace modemlines

#pragma once

// Gives a pseudo-terminal the modem lines a real UART has. Linking modemlines.cpp into
// an executable replaces ioctl() for the whole process: QSerialPort's modem-line
// requests on the descriptor it opened last are answered from these lines, every other
// request goes to the system unchanged. TIOCMIWAIT waits, as a UART driver's does,
// until one of the lines it names changes, or a signal comes (EINTR).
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

// Whether TIOCMIWAIT is answered (the default), or left to the pseudo-terminal, which
// refuses it, as drivers without it do.
void setChangeEvents(bool on);
// Whether a TIOCMIWAIT is waiting now: a change made before it began is not its to see,
// as with a driver's.
bool changeAwaited();

// Forgets the port and every scripted failure; CTS on, TIOCMIWAIT answered.
void reset();

} // namespace modemlines

#pragma once

#include <QAbstractSocket>

namespace devices {

// Ends this side's sending on a connected socket (TCP FIN) and leaves its receiving
// open, so that the server can read to the end before the connection goes. Qt closes a
// socket whole, and a socket closed with unread incoming bytes is reset: the server may
// then throw away what it had not read yet. Returns 0, or the system's error number.
int shutDownSending(qintptr descriptor);

} // namespace devices
